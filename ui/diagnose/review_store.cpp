/*
 * Opens, saves and exports the Diagnose data of one owner inside a private folder. Opening checks
 * the ownership key, opens the store under it and loads the saved review, and the caller gets
 * store and review together. Saving and exporting work on such an open store. Both finish through
 * one shared read-back that compares the stored bytes with the written ones, so a success means
 * the content was read again and matched.
 */
#include "ui/diagnose/review_store.h"

#include "foundation/uuid/uuid.h"

namespace halvo::diagnose {

namespace {

// The entry as written, or the sentence for a missing or different one.
Status read_back(const private_storage::PrivateStore& store, std::string_view key, std::string_view written,
                 std::string_view missing, std::string_view different) {
  // The result has two layers: the outer one fails when the read itself fails, the inner one is
  // empty when no entry exists under the key. Both are checked before the bytes are compared.
  auto bytes = private_store::read_private_data(store, key);
  if (!bytes) return fail(bytes.error().message);
  if (!*bytes) return fail(std::string(missing));
  if ((*bytes)->view() != written) return fail(std::string(different));
  return {};
}

}  // namespace

// The key becomes a folder name in open_review_store, so the digit check also keeps separators and
// dots out of the path.
bool valid_ownership_key(std::string_view key) {
  return key.size() == 64 && key.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

Result<OpenedReview> open_review_store(const std::string& state_root, const std::string& ownership_key) {
  if (!valid_ownership_key(ownership_key)) return fail("Invalid diagnostic ownership key.");
  auto store = private_storage::PrivateStore::open(state_root + "/" + kDiagnoseFolder + "/" + ownership_key,
                                                   kReviewEntryLimit);
  if (!store) return fail(store.error().message);
  auto shared = std::make_shared<const private_storage::PrivateStore>(std::move(*store));
  auto loaded = HALVO_TRY(diagnostics::load_saved_review(*shared));
  return OpenedReview{std::move(shared), loaded ? std::move(*loaded) : diagnostics::SavedDiagnose{}};
}

Status save_review(const private_storage::PrivateStore& store, const diagnostics::SavedDiagnose& review) {
  // An unreadable or oversized file is never replaced: the user may still want it.
  if (auto stored = diagnostics::load_saved_review(store); !stored) return fail(stored.error().message);
  // Counted in bytes, not characters: 8192 pass, 8193 are refused before anything is written.
  if (review.question.size() > diagnostics::kMaxQuestionBytes) return fail("Diagnostic question exceeds 8192 bytes.");
  const std::string text = HALVO_TRY(diagnostics::encode_saved_review(review));
  if (auto written = private_storage::write_private(store, diagnostics::kSavedReviewKey, text); !written)
    return fail(written.error().message);
  return read_back(store, diagnostics::kSavedReviewKey, text, "Diagnostic save has no receipt.",
                   "Diagnostic save did not match its receipt.");
}

Result<std::string> export_report(const private_storage::PrivateStore& store, std::string_view report) {
  // Accepts 1 to 262144 bytes, the same limit open_review_store gives the store.
  if (report.empty() || report.size() > kReviewEntryLimit) return fail("No bounded report is ready to export.");
  const Uuid id = HALVO_TRY(Uuid::random_v4());
  const std::string name = "Diagnose-" + id.to_string() + ".md";
  if (auto written = private_storage::write_private(store, name, report); !written) return fail(written.error().message);
  HALVO_TRY_STATUS(read_back(store, name, report, "Export has no receipt.", "Export receipt did not match."));
  return store.directory() + "/" + name;
}

}  // namespace halvo::diagnose
