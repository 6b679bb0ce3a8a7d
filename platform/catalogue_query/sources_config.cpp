/*
 * Turns source configurations into one canonical form, queues content refreshes and works out
 * whether the name index is still busy. Validation normalises each root as text, then sorts and
 * removes duplicates by path component, so two configurations that mean the same compare equal
 * when update_source_configuration looks for a change. The queue functions share one mutex and
 * collapse a large backlog into a single full refresh. The status function copies what the writer
 * has published, taking its locks one after another.
 */
#include "platform/catalogue_query/sources_config.h"

#include <algorithm>
#include <shared_mutex>

#include "foundation/utf8.h"
#include "platform/catalogue_query/internal.h"

namespace halvo::catalogue {
namespace {

// Component order: "/a/b" and "/a/b/" are equal, and "/a" sorts before "/a/b" and "/a-b".
bool component_less(const std::string& a, const std::string& b) { return detail::path_components(a) < detail::path_components(b); }
bool component_equal(const std::string& a, const std::string& b) { return detail::path_components(a) == detail::path_components(b); }

}  // namespace

namespace sources {

// Works on the text alone and never touches the disk, so symbolic links are not resolved and the
// folder need not exist. "/a//b/./../c/" keeps a and b, drops b at "..", adds c and gives "/a/c".
// A ".." at the top is ignored, so "/../.." gives "/". The length limit applies to the input,
// before it is shortened.
Result<std::string> normalize_root(std::string_view path) {
  if (path.empty() || path[0] != '/' || !is_valid_utf8(path) || path.size() > kMaxSourcePathBytes ||
      path.find('\0') != std::string_view::npos)
    return fail("Source roots must be absolute UTF-8 paths of at most 4096 bytes");
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // The bound includes path.size() so that a trailing slash yields one last empty part, which is
  // skipped. When no slash is left, end becomes the size and start moves past it, ending the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (auto part : kept) {
    out += '/';
    out += part;
  }
  return out.empty() ? std::string("/") : out;
}

// The result doesn't depend on the order or repetition of the input: file roots /b, /a, /a/ come
// out as /a, /b. The limits count entries before duplicates are removed, so 200 file roots and 57
// content roots are refused even if some coincide.
Result<records::SourceConfiguration> validate_configuration(const records::SourceConfiguration& configuration) {
  if (configuration.file_roots.size() + configuration.content_roots.size() > kMaxSourceEntries ||
      configuration.ignored_patterns.size() > kMaxSourceEntries ||
      configuration.excluded_directories.size() > kMaxSourceEntries)
    return fail("Too many source roots or exclusions");
  records::SourceConfiguration out;
  for (const auto& root : configuration.file_roots) out.file_roots.emplace_back(HALVO_TRY(normalize_root(root.string())));
  for (const auto& root : configuration.content_roots) {
    auto path = normalize_root(root.path.string());
    if (!path) return std::unexpected(std::move(path).error());
    // Tested after normalising, so "/.." is refused as well. File roots have no such check, and
    // "/" is accepted there.
    if (*path == "/") return fail("Whole-system content ingestion is not supported");
    out.content_roots.push_back({std::move(*path), root.kind});
  }
  for (const auto& dir : configuration.excluded_directories)
    out.excluded_directories.emplace_back(HALVO_TRY(normalize_root(dir.string())));
  // Patterns are kept exactly as written; only their length and embedded NUL bytes are checked,
  // not their syntax.
  for (const auto& pattern : configuration.ignored_patterns) {
    if (pattern.size() > kMaxSourcePathBytes || pattern.find('\0') != std::string::npos)
      return fail("Invalid source exclusion pattern");
    out.ignored_patterns.push_back(pattern);
  }
  auto sort_paths = [](std::vector<std::filesystem::path>& paths) {
    std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return component_less(a, b); });
    paths.erase(std::unique(paths.begin(), paths.end(),
                            [](const auto& a, const auto& b) { return component_equal(a, b); }),
                paths.end());
  };
  sort_paths(out.file_roots);
  std::stable_sort(out.content_roots.begin(), out.content_roots.end(),
                   [](const auto& a, const auto& b) { return component_less(a.path, b.path); });
  // Sorting has put equal paths side by side, so comparing with the last kept entry finds every
  // duplicate. The same folder with the same kind collapses to one entry; with two kinds the
  // configuration is refused, since content_scopes holds one kind per root.
  std::vector<records::SourceRoot> content;
  for (const auto& root : out.content_roots) {
    if (!content.empty() && component_equal(content.back().path, root.path)) {
      if (content.back().kind != root.kind) return fail("A content folder cannot have two source kinds");
      continue;
    }
    content.push_back(root);
  }
  out.content_roots = std::move(content);
  sort_paths(out.excluded_directories);
  std::sort(out.ignored_patterns.begin(), out.ignored_patterns.end());
  out.ignored_patterns.erase(std::unique(out.ignored_patterns.begin(), out.ignored_patterns.end()),
                             out.ignored_patterns.end());
  return out;
}

ExclusionConfiguration installed_exclusion(const records::SourceConfiguration& configuration) {
  std::vector<std::string> roots, content_roots, excluded;
  for (const auto& root : configuration.file_roots) roots.push_back(root.string());
  for (const auto& root : configuration.content_roots) content_roots.push_back(root.path.string());
  for (const auto& dir : configuration.excluded_directories) excluded.push_back(dir.string());
  return installed_exclusion(roots, content_roots, std::move(excluded), configuration.ignored_patterns);
}

// An empty excluded value differs from every object, so nothing is excluded then. With excluded 7
// and seen {3}, objects 7 and 3 are rejected and 5 is kept. The set is not updated here; the
// caller must insert what it keeps.
bool keeps_new_object(std::optional<std::int64_t> excluded, const std::unordered_set<std::int64_t>& seen,
                      std::int64_t object) {
  return excluded != object && !seen.contains(object);
}

}  // namespace sources

namespace content {

// Returns the request's number, which catalogue_status compares with completed to tell whether
// work is outstanding. The number rises even when all the paths were already queued.
Result<std::uint64_t> request_refresh(ContentQueue& queue, const RefreshRequest& request) {
  std::lock_guard lock(queue.mutex);
  if (queue.stopped) return fail("Content indexing stopped");
  // The sum is taken before duplicates are removed: 250 queued and 7 new paths make 257, over the
  // limit of 256, and become a full refresh. Once everything is set, later paths are not stored
  // because the full pass covers them.
  if (request.everything || queue.paths.size() + request.paths.size() > kMaxQueuedContentPaths) {
    queue.everything = true;
    queue.paths.clear();
  } else if (!queue.everything) {
    for (const auto& path : request.paths)
      if (std::none_of(queue.paths.begin(), queue.paths.end(),
                       [&](const std::string& queued) { return component_equal(queued, path); }))
        queue.paths.push_back(path);
  }
  if (queue.requested != UINT64_MAX) ++queue.requested;
  queue.wake.notify_all();
  return queue.requested;
}

// The flag is set by update_source_configuration after its commit, so indexed operations are
// refused until a configuration has been stored.
Status require_installed_configuration(ContentQueue& queue) {
  std::lock_guard lock(queue.mutex);
  if (!queue.installed) return fail("Owning source configuration must be installed before indexed operations");
  return {};
}

}  // namespace content

// The catalogue's state is copied first and compared with the writer's account afterwards. Without
// inputs.names, a pending configuration simply counts as busy.
Result<NameIndexStatus> name_index_status(const Catalogue& catalogue, const NameIndexInputs& inputs) {
  CatalogueState state = catalogue.state();
  NameIndexStatus out;
  bool configuring = state.configuration_pending;
  bool applications = false;
  bool observing = false;
  if (inputs.names) {
    // The writer worker keeps its own account in its names state: its current failure, a
    // configuration it could not apply and an applications list it could not publish, in that
    // order of rank; whether a publication is waiting and whether observed changes are being
    // applied.
    std::shared_lock lock(inputs.names->lock);
    for (const auto* text : {&inputs.names->status, &inputs.names->configuration_error, &inputs.names->apps_error})
      if (*text && !out.error) out.error = *text;
    applications = inputs.names->apps_pending;
    observing = inputs.names->settling;
    // A handed configuration counts until the writer took it and either published its first
    // build or failed at it: a failure is told, not waited for.
    const bool failed = inputs.names->status || inputs.names->configuration_error;
    // With generation 5 handed over and 4 in the names state, the index is still configuring. Once
    // both are 5 it is done when no rebuild is pending and there is either a base snapshot or a
    // recorded failure; without the failure case a broken first build would look busy forever.
    if (configuring)
      configuring = inputs.names->configuration_generation != state.generation || inputs.names->rebuild_pending ||
                    (!inputs.names->base_snapshot && !failed);
  }
  out.busy = applications || configuring || observing;
  if (inputs.observations) {
    // The names lock has been released by now, so the two locks are never held together. An
    // overflow counts as busy even with no pending paths, as changes are known to be missing from
    // the list.
    std::lock_guard lock(inputs.observations->mutex);
    if (!inputs.observations->pending.empty() || inputs.observations->overflowed) out.busy = true;
  }
  if (inputs.applications_generation) out.applications_generation = inputs.applications_generation->load();
  return out;
}

}  // namespace halvo::catalogue
