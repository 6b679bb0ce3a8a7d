/*
 * Connects the catalogue service to the quicklink code through two callbacks, one giving the
 * approval revision and one the expanded snippet bodies, and computes the digest by which two sets
 * of bodies are compared. Both callbacks hold a shared reference, so the service lives at least as
 * long as the owner.
 */
#include "ui/quicklinks/snippet_owner.h"

#include <atomic>

#include "foundation/file_digest.h"
#include "platform/catalogue_query/sources_config.h"
#include "platform/catalogue_service/catalogue_service.h"

namespace halvo::quicklinks {

namespace {

void append_length(std::string& out, std::uint64_t n) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

}  // namespace

std::shared_ptr<const SnippetSourceOwner> catalogue_snippet_owner(
    std::shared_ptr<catalogue_service::CatalogueService> service) {
  if (!service) return nullptr;
  auto owner = std::make_shared<SnippetSourceOwner>();
  owner->approvals = [service]() -> Result<std::optional<std::uint64_t>> {
    // An empty optional is a success value meaning no usable approval yet, distinct from an error;
    // prepare_template answers it with kApprovalsPending.
    if (!catalogue::content::require_installed_configuration(service->sources().queue))
      return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(service->policy_generation());
  };
  owner->expand = [service]() -> Result<catalogue_service::ExpandedTemplates> {
    return catalogue_service::read_expanded_templates(
        HALVO_TRY(catalogue_service::expand_snippet_templates(*service, std::make_shared<std::atomic<bool>>(false))));
  };
  return owner;
}

std::string snippet_digest(const std::map<std::string, std::string>& templates) {
  std::string bytes;
  // Lengths keep the boundaries apart: {"ab": "c"} and {"a": "bc"} would otherwise both hash
  // "abc". The map iterates in key order, so insertion order does not matter.
  for (const auto& [name, body] : templates) {
    append_length(bytes, name.size());
    bytes += name;
    append_length(bytes, body.size());
    bytes += body;
  }
  return sha256_hex(bytes);
}

}  // namespace halvo::quicklinks
