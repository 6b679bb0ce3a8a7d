/*
 * Turns the folders and patterns observed in the preferences into a source configuration, merges
 * changes into the stored one and saves the result. observed_source_edit builds the configuration
 * for the present and the last applied observation, and reconcile_sources applies their difference
 * to what is stored. save_source_configuration writes only if the preferences on disk still equal
 * the caller's snapshot. revalidate_passage asks the catalogue again before a passage is opened or
 * copied, and PolicySteps counts running steps so that a caller can wait until none is left.
 */
#include "ui/sources/source_policy.h"
#include "platform/catalogue/path_prefix.h"

#include "platform/catalogue_query/sources_config.h"
#include "platform/catalogue_service/source_channels.h"
#include "platform/catalogue_service/source_operations.h"
#include "platform/settings/preferences_check.h"
#include "platform/settings/settings.h"

#include <algorithm>
#include <cstdlib>

namespace halvo::sources {

namespace {

namespace fs = std::filesystem;

// `path` is `folder` or lies below it, compared component by component.
bool inside(const fs::path& path, const fs::path& folder) { return paths::any_starts_with({path}, folder); }

template <class T>
bool listed(const std::vector<T>& list, const T& item) {
  return std::ranges::find(list, item) != list.end();
}

// Every item of `before` that `now` no longer has leaves `out`; every item of `now` that `out`
// lacks joins it at the end, unless `covered` says a folder already listed (or another one
// joining) holds it.
template <class T, class Covered>
void three_way(std::vector<T>& out, const std::vector<T>* before, const std::vector<T>& now, Covered covered) {
  // Without an earlier state nothing can be known to have been removed, so the list only grows.
  if (before)
    for (const T& item : *before)
      if (!listed(now, item)) std::erase(out, item);
  // Taken after the removals and before the additions, so a folder that has just left no longer
  // covers anything. With before {/a} and now {/b, /b/c}, /a goes, /b joins and /b/c is skipped
  // because /b holds it.
  const std::vector<T> kept = out;
  for (const T& item : now) {
    if (listed(out, item)) continue;
    // A folder lies inside itself by the path test, so an equal entry is excluded; otherwise each
    // new item would be covered by its own entry in now.
    const auto holds = [&](const T& other) { return !(other == item) && covered(item, other); };
    if (std::ranges::any_of(kept, holds) || std::ranges::any_of(now, holds)) continue;
    out.push_back(item);
  }
}

}  // namespace

Result<records::SourceConfiguration> build_source_configuration(const ObservedSources& observed, std::string_view home) {
  const records::Preferences& p = observed.preferences;
  records::SourceConfiguration out;
  for (const auto& folder : p.file_search_folders) out.file_roots.emplace_back(folder);
  // With file access on, a documents folder the user named is searched by name too. The default
  // one ("workspace") is the home folder itself, which the file search folders already offer to
  // keep or remove; adding it here would make their Remove do nothing.
  if (observed.workspace && observed.workspace->filesystem_enabled) {
    // Only an absolute path is added, and only when the file search folders do not already list
    // it.
    std::string documents = settings::workspace_folder_label(observed.workspace->documents_directory, "");
    if (!documents.empty() && documents.front() == '/' && !listed(out.file_roots, fs::path(documents)))
      out.file_roots.emplace_back(std::move(documents));
  }
  // The preferences are checked before their note and snippet folders are turned into roots; the
  // assembled configuration is validated once more at the end.
  HALVO_TRY_STATUS(settings::validate_source_settings(p));
  for (const auto& folder : p.note_folders) out.content_roots.push_back({folder, records::SourceKind::note});
  for (const auto& folder : p.snippet_folders) out.content_roots.push_back({folder, records::SourceKind::snippet});
  if (home.empty()) return fail("Home directory is unavailable");
  out.ignored_patterns = p.ignored_patterns;
  return catalogue::sources::validate_configuration(out);
}

records::SourceConfiguration reconcile_sources(const records::SourceConfiguration& stored,
                                               const std::optional<records::SourceConfiguration>& before,
                                               const records::SourceConfiguration& now) {
  records::SourceConfiguration out = stored;
  // A folder inside one already listed for the same use adds nothing to the search.
  const auto file_inside = [](const fs::path& root, const fs::path& other) { return inside(root, other); };
  // The kind has to match: a note folder /a does not cover a snippet folder /a/b, which is
  // therefore still added.
  const auto content_inside = [](const records::SourceRoot& root, const records::SourceRoot& other) {
    return other.kind == root.kind && inside(root.path, other.path);
  };
  // Patterns are compared as text only; none can contain another, so each new one joins.
  const auto never = [](const std::string&, const std::string&) { return false; };
  three_way(out.file_roots, before ? &before->file_roots : nullptr, now.file_roots, file_inside);
  three_way(out.content_roots, before ? &before->content_roots : nullptr, now.content_roots, content_inside);
  three_way(out.ignored_patterns, before ? &before->ignored_patterns : nullptr, now.ignored_patterns, never);
  return out;
}

Result<records::SourceConfiguration> observed_source_edit(catalogue_service::CatalogueService& service,
                                                          const ObservedSources& now,
                                                          const std::optional<ObservedSources>& applied) {
  auto states = HALVO_TRY(catalogue_service::source_states(service));
  const char* env_home = std::getenv("HOME");
  // A HOME that is unset or not absolute becomes empty, which the build below refuses.
  const std::string home = env_home && *env_home == '/' ? env_home : "";
  auto wanted = HALVO_TRY(build_source_configuration(now, home));
  std::optional<records::SourceConfiguration> before;
  // If the earlier observation no longer builds, its error is dropped and before stays empty: new
  // folders still join, but none is removed.
  if (applied)
    if (auto earlier = build_source_configuration(*applied, home)) before = std::move(*earlier);
  const auto& saved = now.preferences.source_configuration;
  // A configuration saved in the preferences takes precedence over the one the catalogue holds.
  const records::SourceConfiguration& stored = saved ? *saved : states.configuration;
  return catalogue::sources::validate_configuration(reconcile_sources(stored, before, wanted));
}

Result<records::SourceConfiguration> check_source_edit(catalogue_service::CatalogueService& service,
                                                       const records::SourceConfiguration& configuration,
                                                       std::optional<std::uint64_t> base_revision) {
  auto states = HALVO_TRY(catalogue_service::source_states(service));
  // The edit was based on a certain revision; a different one now means the approvals changed in
  // between. A caller that gives none skips this comparison.
  if (base_revision && *base_revision != states.revision) return fail(std::string(kApprovalsChanged));
  return catalogue::sources::validate_configuration(configuration);
}

SourceSave save_source_configuration(const std::string& state_directory, const records::SourceConfiguration& configuration,
                                     const records::Preferences& snapshot) {
  auto store = settings::open_settings_store(state_directory);
  if (!store) return {SourceSave::Kind::failed, {}, store.error().message};
  auto loaded = settings::load_preferences(*store);
  if (!loaded) return {SourceSave::Kind::failed, {}, loaded.error().message};
  // Any difference in the preferences counts, not just in the sources. The conflict carries what
  // is on disk, so the caller can continue from there.
  if (!(*loaded == snapshot)) return {SourceSave::Kind::conflict, *loaded, std::string(kPreferencesChangedOnDisk)};
  // The notes and snippets folders of the applications named as source channels join the
  // folders picked by hand before the whole is checked.
  records::SourceConfiguration candidate = configuration;
  if (!loaded->source_channels.empty()) {
    const auto home = catalogue_service::channel_home();
    // The home folder matters only when channels are named; without them this step cannot fail the
    // save.
    if (home.empty()) return {SourceSave::Kind::failed, {}, "Home directory is unavailable"};
    auto channels = catalogue_service::source_channels(home, loaded->source_channels);
    if (!channels) return {SourceSave::Kind::failed, {}, channels.error().message};
    catalogue_service::add_channel_roots(candidate, *channels);
  }
  auto valid = catalogue::sources::validate_configuration(candidate);
  if (!valid) return {SourceSave::Kind::failed, {}, valid.error().message};
  // Starts from the loaded preferences so that every other setting is written back as it was.
  records::Preferences updated = *loaded;
  updated.source_configuration = std::move(*valid);
  // The loaded state goes along as the expected one, which lets the store report a change made
  // between the load above and this write; that too ends as a conflict.
  auto outcome = settings::save_preferences(*store, *loaded, updated);
  if (std::holds_alternative<settings::Saved>(outcome)) return {SourceSave::Kind::saved, std::move(updated), {}};
  if (auto* elsewhere = std::get_if<settings::ChangedElsewhere>(&outcome))
    return {SourceSave::Kind::conflict, elsewhere->stored, std::string(kPreferencesChangedOnDisk)};
  return {SourceSave::Kind::failed, {}, std::get<settings::SaveFailed>(outcome).message};
}

Revalidated revalidate_passage(catalogue_service::CatalogueService& service, const catalogue::Passage& passage, bool copy) {
  using Kind = Revalidated::Kind;
  auto current = catalogue_service::citations(service, {passage});
  if (!current) return {Kind::refused, current.error().message};
  if (current->empty())
    return {Kind::refused, copy ? "The snippet is no longer approved." : "The source passage is no longer approved."};
  const catalogue::Passage& now = current->front();
  // Opening uses the path the catalogue gives now, not the one kept in the passage, and needs no
  // comparison of the text.
  if (!copy) return {Kind::open, now.path};
  // The body is read at the revision just cited and then compared with the selected passage, so a
  // copy needs the same revision and the same text.
  auto body = catalogue_service::read_cited_body(service, now.object_id, now.revision);
  if (!body) return {Kind::refused, body.error().message};
  // Only the whole snippet as it was selected leaves: a cut or since re-indexed one never does.
  if (body->truncated || now.truncated || body->revision != passage.revision || body->body != passage.text)
    return {Kind::refused, "The complete snippet changed or is truncated; select it again."};
  return {Kind::copy, std::move(body->body)};
}

// The returned token holds a null pointer but still runs its deleter when the last copy goes, so
// it tests as false while it is active. The deleter keeps its own share of steps, so the counter
// outlives the caller's.
std::shared_ptr<void> enter_policy_step(const std::shared_ptr<PolicySteps>& steps) {
  {
    std::lock_guard lock(steps->mutex);
    ++steps->running;
  }
  return std::shared_ptr<void>(nullptr, [steps](void*) {
    {
      std::lock_guard lock(steps->mutex);
      --steps->running;
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    steps->idle.notify_all();
  });
}

// Returns at once when nothing is running. A caller that still holds a token of its own would wait
// forever.
void wait_for_policy_steps(PolicySteps& steps) {
  std::unique_lock lock(steps.mutex);
  // The condition is tested under the lock after each wake, so one step ending while others still
  // run does not release the waiter.
  steps.idle.wait(lock, [&] { return steps.running == 0; });
}

}  // namespace halvo::sources
