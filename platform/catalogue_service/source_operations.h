#pragma once
// What the Sources side asks of a catalogue service besides retrieval: citations re-read under
// the current search policy, a content revision's complete body, and the installation of a new
// source configuration followed by a content pass over it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue_query/records.h"
#include "platform/catalogue_query/service.h"
#include "platform/records/source_configuration_record.h"

namespace halvo::catalogue_service {

class CatalogueService;

inline constexpr std::size_t kMaxCitationPassages = 200;

// The current versions of the passages still approved and eligible (possibly fewer, possibly
// none); "Too many citation passages" above 200.
Result<std::vector<catalogue::Passage>> citations(CatalogueService& service,
                                                  const std::vector<catalogue::Passage>& passages);

struct SourceBody {
  std::string body;
  bool truncated = false;
  std::string revision;
};
// The ready, enabled content revision `revision` of an object; "Source body is unavailable"
// when there is none.
Result<SourceBody> read_source_body(CatalogueService& service, std::int64_t object_id, const std::string& revision);

struct InstalledSources {
  std::uint64_t revision = 0;
  records::SourceConfiguration configuration;
};
// Installs `configuration` (content scopes enabled); with `expected_revision` the install is
// refused when the installed configuration moved on.
Result<InstalledSources> install_source_configuration(CatalogueService& service,
                                                      const records::SourceConfiguration& configuration,
                                                      std::optional<std::uint64_t> expected_revision = std::nullopt);

struct ContentRefresh {
  std::uint64_t revision = 0;
  std::vector<std::string> skipped;  // the folders the pass could not index, with the reason
};
// Asks the content indexing for a pass over the installed configuration and waits for it.
Result<ContentRefresh> refresh_content_index(CatalogueService& service, const catalogue::CancelFlag& cancel);

}  // namespace halvo::catalogue_service
