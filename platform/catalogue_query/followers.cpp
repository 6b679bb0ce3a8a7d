/*
 * Answers a live name search from one cached reader, bringing it up to date first when the change
 * counter has moved. refresh_follower holds the service lock while it uses the reader; it builds
 * one if there is none, and otherwise refresh_reader compares revisions and file stamps to decide
 * how much to redo. A full refresh replaces the main snapshot, while a lighter one covers just the
 * changed paths with an overlay. The listing comes from query::list_names, and the counter,
 * indexing state and service errors are added afterwards.
 */
#include "platform/catalogue_query/followers.h"

#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "platform/catalogue/snapshot.h"
#include "platform/catalogue/views.h"
#include "platform/catalogue_query/internal.h"

namespace halvo::catalogue::followers {
namespace {

std::uint64_t now_nanoseconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string follower_path(const LiveService& service, std::optional<std::uint64_t> sequence) {
  // Process id, sequence and clock together keep the names of different processes and builds
  // apart. Process 812, sequence 3 and clock 99 give follower-812-3-99.names.
  std::string name = sequence ? fmt::format("follower-{}-{}-{}.names", ::getpid(), *sequence, now_nanoseconds())
                              : fmt::format("follower-{}-{}.names", ::getpid(), now_nanoseconds());
  return service.reader_directory + "/" + name;
}

// Builds a snapshot into a follower copy, opens and verifies it, and removes its name at once.
Result<snapshot::NamesSnapshot> build_copy(query::ReadOnlyCatalogue& reader, const std::string& path,
                                           std::uint64_t generation,
                                           const std::optional<std::vector<std::string>>& scope) {
  auto built = snapshot::build_names_snapshot(reader.database, path, generation, scope);
  if (!built) {
    ::unlink(path.c_str());
    return fail(built.error());
  }
  // The open must come before the unlink. On POSIX an open or mapped file outlives its name and
  // its space is released with the last use, so nothing is left to tidy up when the process ends.
  auto opened = snapshot::open_names_snapshot(path);
  ::unlink(path.c_str());
  return opened;
}

Result<std::vector<std::string>> replay_paths(CatalogueDatabase& db, std::int64_t event) {
  // The comparison is strict: a path recorded at the given event counts as already covered. With
  // rows at 40, 41 and 42 and event 41, just the path at 42 comes back.
  auto rows = HALVO_TRY(db.connection.query("SELECT path FROM names_replay WHERE event_cursor>?1 ORDER BY path", {event}));
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(detail::value_text(r[0]));
  return out;
}

Status open_apps(query::ReadOnlyCatalogue& reader) {
  auto apps = HALVO_TRY(readonly::open_apps_snapshot(reader.database, apps_path_for(reader.database.path)));
  // Reset first, so a catalogue without an applications snapshot ends up with none. apps_source_id
  // then keeps its old value and means something only while apps is set.
  reader.apps.reset();
  if (apps) {
    reader.apps.emplace();
    reader.apps->snapshot = std::move(apps->snapshot);
    reader.apps_source_id = apps->source_id;
  }
  return {};
}

// The producer's stamped snapshot when it still matches the database, else a private copy.
Result<snapshot::NamesSnapshot> adopt_or_build(LiveService& service, query::ReadOnlyCatalogue& reader,
                                               std::optional<std::uint64_t> sequence) {
  // The revisions are read on both sides of opening the file, so the producer's snapshot is
  // adopted only if the database stood still meanwhile.
  auto before = HALVO_TRY(readonly::names_revisions(reader.database));
  auto stamped = readonly::open_stamped_names_snapshot(reader.database.path, reader.view.names_stamp);
  if (stamped) {
    auto after = HALVO_TRY(readonly::names_revisions(reader.database));
    if (after == before) return std::move(*stamped);
  }
  return build_copy(reader, follower_path(service, sequence), reader.reader_generation, std::nullopt);
}

// The name roots the catalogue has enabled now.
Result<std::vector<std::string>> enabled_name_roots(CatalogueDatabase& db) {
  auto rows = HALVO_TRY(db.connection.query(
      "SELECT root FROM source_state WHERE enabled=1 AND names_enabled=1 AND root LIKE '/%' ORDER BY root"));
  std::vector<std::string> roots;
  for (const auto& r : rows) roots.push_back(detail::value_text(r[0]));
  return roots;
}

Result<std::unique_ptr<FollowerReader>> build_reader(LiveService& service) {
  auto follower = std::make_unique<FollowerReader>();
  query::ReadOnlyCatalogue& reader = follower->catalogue;
  reader.mode = query::ViewMode::follower;
  reader.database = HALVO_TRY(readonly::open_read_only(service.database_path, false));
  reader.policy.roots = HALVO_TRY(enabled_name_roots(reader.database));
  reader.policy.ignored_patterns = service.exclusion.ignored_patterns;
  reader.policy.excluded_directories = service.exclusion.excluded_directories;
  for (const char* name : sources::kAlwaysExcludedNames) reader.policy.excluded_names.emplace_back(name);
  // Revisions and stamps are recorded before the snapshots are opened. A change that lands during
  // the build then differs from the view, and the next refresh picks it up instead of taking it
  // for covered.
  auto [event, replay] = HALVO_TRY(readonly::names_revisions(reader.database));
  reader.view.database_path = service.database_path;
  reader.view.reader_directory = service.reader_directory;
  reader.view.names_event = event;
  reader.view.names_replay = replay;
  reader.view.names_stamp = readonly::file_stamp(names_path_for(service.database_path));
  reader.view.apps_stamp = readonly::file_stamp(apps_path_for(service.database_path));
  reader.names_path = names_path_for(service.database_path);
  HALVO_TRY_STATUS(open_apps(reader));
  reader.names.snapshot = HALVO_TRY(adopt_or_build(service, reader, std::nullopt));
  reader.event_epoch = static_cast<std::uint64_t>(event);
  reader.replay_paths = HALVO_TRY(replay_paths(reader.database, event));
  return follower;
}

Status refresh_reader(LiveService& service, FollowerReader& follower) {
  std::lock_guard lock(follower.refresh);
  query::ReadOnlyCatalogue& reader = follower.catalogue;
  // The roots move without a new configuration too: the writer and its names builder enable the
  // configured roots on their own thread, after the configuration change dropped the reader, so
  // a reader built in between would otherwise search without them for as long as it lives.
  reader.policy.roots = HALVO_TRY(enabled_name_roots(reader.database));
  auto revisions = HALVO_TRY(readonly::names_revisions(reader.database));
  auto names_stamp = readonly::file_stamp(names_path_for(service.database_path));
  auto apps_stamp = readonly::file_stamp(apps_path_for(service.database_path));
  if (apps_stamp != reader.view.apps_stamp) {
    HALVO_TRY_STATUS(open_apps(reader));
    // Stored only after open_apps succeeded, so a failed attempt is made again at the next
    // refresh.
    reader.view.apps_stamp = apps_stamp;
    ++reader.reader_generation;
  }
  if (revisions.first == reader.view.names_event && revisions.second == reader.view.names_replay &&
      names_stamp == reader.view.names_stamp)
    return {};
  // The replay paths are those beyond the event the main snapshot was taken at, which stays put
  // while an overlay covers the newer events.
  auto replay = HALVO_TRY(replay_paths(reader.database, static_cast<std::int64_t>(reader.event_epoch)));
  std::uint64_t sequence = reader.reader_generation + 1;
  // The main snapshot is renewed when the producer's file changed, the replay revision moved, or
  // no replay path accounts for the newer event. Otherwise an overlay over the replayed paths is
  // enough.
  if (names_stamp != reader.view.names_stamp || revisions.second != reader.view.names_replay || replay.empty()) {
    reader.view.names_stamp = names_stamp;
    reader.names.snapshot = HALVO_TRY(adopt_or_build(service, reader, sequence));
    reader.names.caches = std::make_shared<query::SnapshotCaches>();
    reader.overlay.reset();
    reader.replay_paths = HALVO_TRY(replay_paths(reader.database, revisions.first));
    reader.event_epoch = static_cast<std::uint64_t>(revisions.first);
  } else {
    // The new overlay replaces the old one, so its scope must hold the earlier paths as well. With
    // a and c replayed and b and c held before, the result is a, b, c; unique drops the second c
    // only because the sort made the two adjacent.
    std::vector<std::string> scope = replay;
    for (const auto& p : reader.replay_paths) scope.push_back(p);
    std::sort(scope.begin(), scope.end());
    scope.erase(std::unique(scope.begin(), scope.end()), scope.end());
    query::NamesSource overlay;
    overlay.snapshot = HALVO_TRY(build_copy(reader, follower_path(service, sequence), sequence, scope));
    reader.overlay = std::move(overlay);
    reader.replay_paths = std::move(scope);
  }
  // The view now answers for these revisions; an overlay leaves the main snapshot's own event
  // in `event_epoch`, so a later answer is not taken for pending work.
  reader.view.names_event = revisions.first;
  reader.view.names_replay = revisions.second;
  reader.reader_generation = sequence;
  return {};
}

}  // namespace

Result<query::ListingResult> refresh_follower(LiveService& service, const QueryRequest& request) {
  HALVO_TRY_STATUS(content::require_installed_configuration(*service.queue));
  if (request.cancelled()) return fail("Query interrupted by cancellation");
  CatalogueStatus status = HALVO_TRY(service.status());
  std::lock_guard lock(service.lock);
  // Read before the reader is brought up to date. A change arriving during the work leaves the
  // stored counter behind the live one, so this result is marked settling and the next search
  // refreshes again.
  std::uint64_t counter = service.changes->load();
  if (!service.reader) {
    service.reader = HALVO_TRY(build_reader(service));
    service.reader->last_counter = counter;
  } else if (service.reader->last_counter != counter) {
    HALVO_TRY_STATUS(refresh_reader(service, *service.reader));
    // Moved only after success, so a failed refresh is retried by the next search.
    service.reader->last_counter = counter;
  }
  if (!service.reader) return fail("Catalogue reader unavailable");
  query::ListingResult result = HALVO_TRY(query::list_names(service.reader->catalogue, request));
  result.generation = counter;
  result.indexing = status.indexing;
  if (service.changes->load() != counter) result.settling = true;
  std::string message = result.notice.value_or("");
  for (const auto& e : status.errors) message += (message.empty() ? "" : "\n") + e;
  if (message.empty())
    result.notice.reset();
  else
    result.notice = message;
  return result;
}

}  // namespace halvo::catalogue::followers
