#pragma once
// The Diagnose panel's private folder per owner: the last report with its question
// ("review.v1.json") and the reports the user exported. Each operation runs off the interface
// thread and reads what it wrote back before it reports success.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "platform/diagnostics/saved_review.h"
#include "platform/private_storage/private_storage.h"

namespace halvo::diagnose {

inline constexpr std::uint64_t kReviewEntryLimit = 262'144;
inline constexpr char kDiagnoseFolder[] = "Diagnose";

using ReviewStore = std::shared_ptr<const private_storage::PrivateStore>;

struct OpenedReview {
  ReviewStore store;
  diagnostics::SavedDiagnose review;  // empty when nothing was saved yet
};

// "Invalid diagnostic ownership key." unless the key is 64 hexadecimal digits.
bool valid_ownership_key(std::string_view key);

// Opens <state root>/Diagnose/<key> and loads its saved review; a file that cannot be read or
// lies outside its bounds keeps the store closed, so nothing can overwrite it.
Result<OpenedReview> open_review_store(const std::string& state_root, const std::string& ownership_key);

// Writes the review unless the stored one is unreadable or outside its bounds, then reads it back.
Status save_review(const private_storage::PrivateStore& store, const diagnostics::SavedDiagnose& review);

// Writes the report as a new "Diagnose-<uuid>.md" and returns its full path once read back.
Result<std::string> export_report(const private_storage::PrivateStore& store, std::string_view report);

}  // namespace halvo::diagnose
