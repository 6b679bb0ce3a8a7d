#pragma once
// The approved snippet sources a quicklink template reaches through "{snippet:…}": the snippet
// folders of the live catalogue's installed source configuration, and the snippets indexed
// there. Preparing a template takes the approvals' revision and a digest of the snippet bodies
// it was shown; opening it later checks both again, so a link never opens with snippet text the
// user did not review. Its calls run on background workers.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "platform/catalogue_service/source_operations.h"

namespace halvo::catalogue_service {
class CatalogueService;
}

namespace halvo::quicklinks {

inline constexpr std::string_view kNoSnippetOwner = "The approved snippet source owner is unavailable.";
inline constexpr std::string_view kApprovalsPending = "Wait for saved source approvals to reach the real source owner.";
inline constexpr std::string_view kApprovalChangePending =
    "Wait for the pending source approval change before opening this template.";
inline constexpr std::string_view kTemplatesIncomplete = "Approved snippet templates are incomplete: ";
inline constexpr std::string_view kApprovalsChanged = "Source approvals changed; select the quicklink again.";
inline constexpr std::string_view kSnippetBodiesChanged =
    "The approved snippet bodies changed; review the current template again.";

struct SnippetSourceOwner {
  // The revision of the approvals the owner holds; none while saved approvals have not reached it.
  std::function<Result<std::optional<std::uint64_t>>()> approvals;
  // The approved snippets by name, with what could not be used.
  std::function<Result<catalogue_service::ExpandedTemplates>()> expand;
};

// Over the live catalogue: its approvals arrive when a source configuration is installed, and
// their revision is the catalogue's source policy generation.
std::shared_ptr<const SnippetSourceOwner> catalogue_snippet_owner(
    std::shared_ptr<catalogue_service::CatalogueService> service);

// What a prepared template was shown: the approvals' revision and the SHA-256 (hexadecimal) of
// the snippet bodies in name order, each name and body preceded by its length as an unsigned
// 64-bit little-endian number.
struct SnippetApprovals {
  std::uint64_t revision = 0;
  std::string digest;
  friend bool operator==(const SnippetApprovals&, const SnippetApprovals&) = default;
};
std::string snippet_digest(const std::map<std::string, std::string>& templates);

}  // namespace halvo::quicklinks
