/*
 * Turns a saved diagnostic review to and from JSON text and reads it back from the private store.
 * Loading fetches the bytes, decodes them and then checks the bounds, so a review that comes back
 * has passed both steps. Encoding does no bounds check.
 */
#include "platform/diagnostics/saved_review.h"

#include "foundation/json/record.h"

namespace halvo::diagnostics {

constexpr auto json_table(std::type_identity<SavedDiagnose>) {
  using namespace json;
  return record<SavedDiagnose>("SavedDiagnose", lenient, required("snapshot", &SavedDiagnose::snapshot),
                               required("question", &SavedDiagnose::question));
}

Result<SavedDiagnose> decode_saved_review(std::string_view text) {
  auto review = json::decode<SavedDiagnose>(text);
  if (!review) return fail("Saved diagnostic review is unreadable; not overwritten.");
  if (!within_bounds(*review)) return fail("Saved diagnostic review exceeds its bounds; not overwritten.");
  return std::move(*review);
}

bool within_bounds(const SavedDiagnose& review) {
  // Counts bytes, not characters: a question of 8,192 bytes passes and one of 8,193 fails.
  if (review.question.size() > kMaxQuestionBytes) return false;
  if (!review.snapshot) return true;
  const auto& snapshot = *review.snapshot;
  return snapshot.errors.size() <= kMaxReviewErrors && snapshot.sites.size() <= kMaxReviewSites &&
         (!snapshot.search || snapshot.search->failures.size() <= kMaxSearchFailures);
}

Result<std::string> encode_saved_review(const SavedDiagnose& review) { return json::encode(review); }

Result<std::optional<SavedDiagnose>> load_saved_review(const private_storage::PrivateStore& store) {
  auto bytes = private_store::read_private_data(store, kSavedReviewKey);
  if (!bytes) return fail(bytes.error().message);
  // A missing review is a success holding an empty optional, so callers test the result first and
  // the optional second.
  if (!*bytes) return std::optional<SavedDiagnose>();
  return std::optional<SavedDiagnose>(HALVO_TRY(decode_saved_review((*bytes)->view())));
}

}  // namespace halvo::diagnostics
