#pragma once
// What the Sources side asks of a catalogue service besides retrieval: citations re-read under
// the current search policy, a content revision's complete body, and the installation of a new
// source configuration followed by a content pass over it.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue_query/followers.h"
#include "platform/catalogue_query/records.h"
#include "platform/catalogue_query/service.h"
#include "platform/records/source_configuration_record.h"

namespace halvo::catalogue_service {

class CatalogueService;

inline constexpr std::size_t kMaxCitationPassages = 200;
// How long a content refresh waits, after its own pass, for the names writer and the content
// queue to be idle, and how often it looks.
inline constexpr std::chrono::milliseconds kRefreshIdleStep{50};

// The current versions of the cited passages, in order, or the first refusal (a source excluded,
// no longer approved, changed or gone); "Too many citation passages" above 200.
Result<std::vector<catalogue::Passage>> citations(CatalogueService& service,
                                                  const std::vector<catalogue::Passage>& passages,
                                                  const catalogue::CancelFlag& cancel = {});

struct SourceBody {
  std::string body;
  bool truncated = false;
  std::string revision;
};
// The ready, enabled content revision `revision` of an object whose source the current search
// policy still approves; "Source body is unavailable" when there is none, "Citation source is
// excluded by the current search policy" when its path is excluded.
Result<SourceBody> read_cited_body(CatalogueService& service, std::int64_t object_id, const std::string& revision);

// The user's indexed snippets by name, for quicklinks and the Sources panel: each eligible snippet
// under its title, its keyword and its file stem, the newest snippet winning a name. A template
// that cannot be used is only counted and (the first 20) described; a broken catalogue read
// fails the whole expansion.
inline constexpr std::uint64_t kTemplateContextBytes = 33'554'432;
inline constexpr std::size_t kTemplateErrorsKept = 20;
struct ExpandedTemplates {
  std::map<std::string, std::string> templates;
  std::vector<std::string> errors;
  std::uint64_t failure_count = 0;
};
// The expansion's JSON form, {"templates":{...},"errors":[...],"failureCount":n}.
Result<std::string> expand_snippet_templates(CatalogueService& service, const catalogue::CancelFlag& cancel);
Result<std::string> templates_json(const ExpandedTemplates& expanded);
// The record back from that form, for the panels that show it.
Result<ExpandedTemplates> read_expanded_templates(std::string_view text);

// The passages of the objects related to `anchor` (relationships count in both directions, the
// anchor's own object never among them), then those the query itself finds for other objects,
// each object once. With no stored embedding for the anchor and no question, none, with the
// status "no-current-embeddings".
struct RelatedPassages {
  std::vector<catalogue::Passage> passages;
  std::string status;
};
Result<RelatedPassages> related_passages(CatalogueService& service, const catalogue::Passage& anchor,
                                         const catalogue::QueryRequest& query);

// A user relationship between two catalogue objects, added or taken away in one transaction
// after both objects were found to be exactly what the caller was shown. Only relationships
// the user made are ever removed here. The source object's refreshed metadata and the
// metadata generation after the edit.
inline constexpr std::string_view kRelationshipKinds[] = {"belongs_to_project", "attached_to_journal",
                                                          "references_document", "related_note"};
struct EditedRelationship {
  catalogue::ObjectMetadata metadata;
  std::uint64_t generation = 0;
};
Result<EditedRelationship> edit_relationship(CatalogueService& service, const catalogue::ObjectHit& source,
                                             const catalogue::ObjectHit& target, std::string_view kind, bool add,
                                             const catalogue::CancelFlag& cancel);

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
  catalogue::CatalogueStatus status;  // the service's status once indexing caught up
};
// Asks the content indexing for a pass over the installed configuration and waits for it, then
// for the names writer and the content queue to be idle; only the cancel flag ends it early.
Result<ContentRefresh> refresh_content_index(CatalogueService& service, const catalogue::CancelFlag& cancel);
// The same refresh, answering with the service's status once indexing has caught up.
Result<catalogue::CatalogueStatus> refresh_content_status(CatalogueService& service,
                                                          const catalogue::CancelFlag& cancel);

// The semantic model's MIT licence as published with it, kept beside the model file.
inline constexpr std::string_view kModelLicenseName = "bge-small-en-v1.5-LICENSE.txt";
inline constexpr std::string_view kModelLicense =
    "MIT License\n\nCopyright (c) 2022 staoxiao\n\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy\n"
    "of this software and associated documentation files (the \"Software\"), to deal\n"
    "in the Software without restriction, including without limitation the rights\n"
    "to use, copy, modify, merge, publish, distribute, sublicense, and/or sell\n"
    "copies of the Software, and to permit persons to whom the Software is\n"
    "furnished to do so, subject to the following conditions:\n\n"
    "The above copyright notice and this permission notice shall be included in all\n"
    "copies or substantial portions of the Software.\n\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\n"
    "IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,\n"
    "FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE\n"
    "AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER\n"
    "LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,\n"
    "OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE\n"
    "SOFTWARE.\n";
// An existing licence file must be a regular file holding exactly that text.
Status verify_model_licence(const std::string& path);

}  // namespace halvo::catalogue_service
