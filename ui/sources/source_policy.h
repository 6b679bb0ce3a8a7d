#pragma once
// The background steps of a source configuration edit: the check that the edit was made from
// the configuration the catalogue holds now, and the save into the preferences that refuses to
// write over a file another program changed since the edit's snapshot was taken.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "platform/catalogue_query/records.h"
#include "platform/catalogue_service/catalogue_service.h"
#include "platform/records/preferences_record.h"
#include "platform/records/source_configuration_record.h"
#include "platform/settings/settings.h"

namespace halvo::sources {

inline constexpr std::string_view kApprovalsChanged = "Source approvals changed; review the current configuration again.";
inline constexpr std::string_view kPreferencesChangedOnDisk =
    "Preferences changed on disk. The source edit was not saved; reload before applying it.";

// What the Settings panel held when a change of its folders was noticed: the preferences and
// the workspace settings (absent until they were read).
struct ObservedSources {
  records::Preferences preferences;
  std::optional<settings::WorkspaceYamlSettings> workspace;
  friend bool operator==(const ObservedSources&, const ObservedSources&) = default;
};

// The configuration the settings' own folders describe: the file search folders (and, with the
// workspace's file access on, the documents folder) as file roots, the note and snippet folders
// as content roots of those kinds, the ignored patterns; validated as the catalogue takes it.
// `home` stands in for the documents folder named "workspace".
Result<records::SourceConfiguration> build_source_configuration(const ObservedSources& observed, std::string_view home);

// A three-way update of `stored`: what `before` produced and `now` no longer produces leaves it,
// what `now` produces and it lacks joins it, everything else it holds (sources approved in the
// Sources panel, for one) stays. A joining folder inside one already listed for the same use is
// left out; folders already listed are never dropped for it.
records::SourceConfiguration reconcile_sources(const records::SourceConfiguration& stored,
                                               const std::optional<records::SourceConfiguration>& before,
                                               const records::SourceConfiguration& now);

// The configuration an observed change of the settings asks for: derived from `now` (and from
// `applied`, the settings last installed), reconciled with the configuration the preferences
// store, else the one the catalogue holds.
Result<records::SourceConfiguration> observed_source_edit(catalogue_service::CatalogueService& service,
                                                          const ObservedSources& now,
                                                          const std::optional<ObservedSources>& applied);

// The edit's configuration, validated, when `base_revision` (if any) is still the installed one.
Result<records::SourceConfiguration> check_source_edit(catalogue_service::CatalogueService& service,
                                                       const records::SourceConfiguration& configuration,
                                                       std::optional<std::uint64_t> base_revision);

struct SourceSave {
  enum class Kind { saved, conflict, failed } kind = Kind::failed;
  records::Preferences preferences;  // saved: the record written; conflict: the one on disk
  std::string message;
};
// Puts `configuration` into the preferences under `state_directory`, only while the file still
// holds `snapshot`; a file changed meanwhile is left exactly as it is.
SourceSave save_source_configuration(const std::string& state_directory,
                                     const records::SourceConfiguration& configuration,
                                     const records::Preferences& snapshot);

// A copy or open request from the panel checked once more against the live catalogue: the
// refusal, the path to open, or the complete text to copy.
struct Revalidated {
  enum class Kind { refused, open, copy } kind = Kind::refused;
  std::string text;
};
Revalidated revalidate_passage(catalogue_service::CatalogueService& service, const catalogue::Passage& passage, bool copy);

// The background steps of the source policies now running. A policy's own task goes on from the
// main thread, which no longer turns once the application quits; the quit waits for these steps
// instead, so that what they write (the preferences, the installed configuration and its index)
// is whole when Halvo ends.
struct PolicySteps {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;  // guarded by `mutex`
};
// Counts a step as running until the returned token is released (when the step has ended).
std::shared_ptr<void> enter_policy_step(const std::shared_ptr<PolicySteps>& steps);
// Blocks until no step runs.
void wait_for_policy_steps(PolicySteps& steps);

}  // namespace halvo::sources
