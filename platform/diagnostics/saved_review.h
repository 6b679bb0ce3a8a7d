#pragma once
// The saved diagnostic review: the last question with the snapshot it was asked about, kept in
// the Diagnose panel's private store as "review.v1.json". Reading never changes the file.

#include <optional>
#include <string>

#include "foundation/result.h"
#include "platform/private_storage/private_storage.h"
#include "platform/records/diagnostics_records.h"

namespace halvo::diagnostics {

inline constexpr char kSavedReviewKey[] = "review.v1.json";
inline constexpr std::size_t kMaxQuestionBytes = 8'192;
inline constexpr std::size_t kMaxReviewErrors = 16;
inline constexpr std::size_t kMaxReviewSites = 6;
inline constexpr std::size_t kMaxSearchFailures = 16;

struct SavedDiagnose {
  std::optional<records::diagnostics::DiagnoseSnapshot> snapshot;  // null until a collection
  std::string question;
  friend bool operator==(const SavedDiagnose&, const SavedDiagnose&) = default;
};

// The review in its JSON text, with its bounds checked.
Result<SavedDiagnose> decode_saved_review(std::string_view text);
// The compact JSON text, every optional member written (null when absent).
Result<std::string> encode_saved_review(const SavedDiagnose& review);
// Whether the review lies within the question, site, error and search-failure bounds.
bool within_bounds(const SavedDiagnose& review);
// None when the store holds no review.
Result<std::optional<SavedDiagnose>> load_saved_review(const private_storage::PrivateStore& store);

}  // namespace halvo::diagnostics
