/*
 * Opens, shares and shuts down the catalogue service of a database, and opens frozen sessions from
 * a manifest. open_catalogue normalizes the path, returns the live service registered for it or
 * builds one: connections, writer, reader directory, content indexing and an optional folder
 * watch. Changes seen by the watch go to the content indexer and the writer, and are announced
 * through a shared change counter. Failures of the essential parts end the open; trouble with an
 * old snapshot, content indexing or the watch becomes a notice. stop() and release_service_state()
 * take the parts down in a fixed order.
 */
#include "platform/catalogue_service/catalogue_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "foundation/json/record.h"
#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/snapshot.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/installed_apps.h"

namespace halvo::catalogue_service {

namespace cat = catalogue;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSnapshotWillRebuild = "; filename snapshot will rebuild";

// One service per database in the process, keyed by its normalized path.
struct SourceRegistry {
  // Held for the whole of an open, so two callers with the same path cannot each build a service.
  std::mutex lock;
  // Weak pointers, so the registry does not keep a service alive. Expired entries stay until the
  // next open sweeps them out.
  std::map<std::string, std::weak_ptr<CatalogueService>> services;
};
SourceRegistry& source_registry() {
  static SourceRegistry* made = new SourceRegistry();  // outlives every service released at exit
  return *made;
}

// A value that is not text, null included, becomes an empty string and not an error.
std::string text_of(const cat::SqlValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return {};
}

// An unknown name gives no value, and saved_configuration turns that into a failure so that a
// scope is not indexed under a guessed kind.
std::optional<records::SourceKind> kind_of(std::string_view name) {
  using records::SourceKind;
  if (name == "note") return SourceKind::note;
  if (name == "snippet") return SourceKind::snippet;
  if (name == "document") return SourceKind::document;
  if (name == "journal") return SourceKind::journal;
  return std::nullopt;
}

// The configuration saved in the database, with the revision it was saved under.
Result<std::pair<records::SourceConfiguration, std::uint64_t>> saved_configuration(cat::Connection& db) {
  // The revision may be absent; it is then taken as 1 at the end, the number a first save starts
  // from.
  auto revision = HALVO_TRY(db.query_int("SELECT revision FROM catalogue_revisions WHERE domain='source-configuration'"));
  records::SourceConfiguration configuration;
  // The pattern keeps rows whose root is a path and leaves out sources named by a scheme, such as
  // the installed applications.
  auto files = HALVO_TRY(db.query("SELECT root FROM source_state WHERE names_enabled=1 AND root LIKE '/%' ORDER BY root"));
  for (const auto& row : files) configuration.file_roots.emplace_back(text_of(row[0]));
  auto content = HALVO_TRY(db.query("SELECT root,kind FROM content_scopes WHERE enabled=1 ORDER BY root"));
  for (const auto& row : content) {
    auto kind = kind_of(text_of(row[1]));
    if (!kind) return fail("Unsupported saved content scope");
    configuration.content_roots.push_back({text_of(row[0]), *kind});
  }
  // The eight folder names every search leaves out are the exclusion rule's own list; the
  // excluded directories hold absolute paths only.
  return std::pair{std::move(configuration), static_cast<std::uint64_t>(revision.value_or(1))};
}

// Asks the content thread for a pass over `paths` (everything: all scopes).
void request_content(const std::shared_ptr<cat::content::ContentIndexState>& state, const std::vector<std::string>& paths,
                     bool everything) {
  // Without this return an empty list would still count as a request and wake the thread for a
  // pass with nothing to do.
  if (!state || (paths.empty() && !everything)) return;
  {
    std::lock_guard lock(state->mutex);
    if (everything) state->full_refresh = true;
    for (const auto& p : paths) {
      // At the cap the remaining paths are given up for a full refresh, which covers them too, so
      // the list stays bounded and no change is lost.
      if (state->queued_paths.size() >= cat::kMaxQueuedContentPaths) {
        state->full_refresh = true;
        break;
      }
      state->queued_paths.push_back(p);
    }
    // Counted once per call, however many paths it brought. The indexer's completed number is
    // compared with this one to tell whether work is outstanding.
    ++state->requested;
  }
  // Sent after the lock is released, so a woken thread does not run straight into the held mutex.
  state->changed.notify_all();
}

std::uint64_t now_nanoseconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

// An absolute HOME is required even when XDG_CACHE_HOME is set. With HOME=/home/u and no usable
// cache variable the result is /home/u/.cache/halvo/object-catalogue.sqlite; a relative
// XDG_CACHE_HOME is ignored.
Result<fs::path> database_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') return fail(std::string(kHomeUnavailable));
  fs::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') cache = xdg;
  else cache = fs::path(home) / ".cache";
  return cache / "halvo" / "object-catalogue.sqlite";
}

// Gives one spelling per database folder, since the result is the registry key, and works before
// the folder exists. If /data/link points to /srv and nothing below it exists,
// /data/link/new/x/c.sqlite climbs past x and new, resolves the link and becomes
// /srv/new/x/c.sqlite. The last component is kept as written, so a link in that place is not
// followed.
Result<std::string> normalize_database_path(std::string_view text) {
  if (text.empty() || text.front() != '/') return fail("Catalogue database path must be absolute");
  fs::path path(text);
  if (!path.has_filename()) return fail("Invalid catalogue database path");
  fs::path parent = path.parent_path();
  if (parent.empty()) return fail("Invalid catalogue database parent");
  std::vector<fs::path> missing;
  for (;;) {
    std::error_code error;
    fs::path canonical = fs::canonical(parent, error);
    if (!error) {
      // The components were collected from the innermost outwards, so they are put back in
      // reverse.
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) canonical /= *it;
      return (canonical / path.filename()).string();
    }
    // Only a missing folder is climbed over. Another error, such as a denied permission, says
    // nothing about the parent and ends the search.
    if (error != std::errc::no_such_file_or_directory) return fail(error.message());
    if (!parent.has_filename() || parent == parent.root_path()) return fail("Invalid catalogue database parent");
    missing.push_back(parent.filename());
    parent = parent.parent_path();
    if (parent.empty()) return fail("Invalid catalogue database parent");
  }
}

// Opens a saved catalogue for reading: bounded read of the manifest, decoding, both data files,
// then a comparison of the snapshot with the manifest. The reader is returned only if all of this
// succeeds; on an early return the shared pointer releases whatever was already opened.
Result<std::shared_ptr<cat::query::ReadOnlyCatalogue>> open_frozen_session(const std::string& manifest_path) {
  std::string text;
  {
    std::ifstream in(manifest_path, std::ios::binary);
    if (!in) return fail(fmt::format("Cannot read {}: {}", manifest_path, std::strerror(errno)));
    // One byte more than the limit is asked for, so a file that is too long shows itself without
    // being read to its end.
    text.resize(kMaxManifestBytes + 1);
    // A file shorter than the buffer sets the stream's fail and end flags, which is the normal
    // case here. So only bad() counts as an error, and gcount() gives the real length.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return fail(fmt::format("Cannot read {}", manifest_path));
    text.resize(static_cast<std::size_t>(in.gcount()));
  }
  // A manifest comes from outside the program: its size is bounded like every other input.
  if (text.size() > kMaxManifestBytes) return fail("Frozen catalogue manifest exceeds 65536 bytes");
  auto manifest = json::decode<cat::SessionManifest>(text);
  if (!manifest) return fail("Invalid frozen catalogue manifest: " + manifest.error().message);
  if (manifest->schema_version != 1) return fail("Unsupported frozen catalogue manifest version");
  fs::path base = fs::path(manifest_path).parent_path();
  // A bare file name has no parent path; relative entries are then taken from the current folder.
  if (base.empty()) base = ".";
  // Relative paths in a manifest start from the manifest's own folder, so the three files can be
  // moved together.
  const auto resolve = [&](const std::string& p) { return p.starts_with('/') ? p : (base / p).string(); };
  const std::string database = resolve(manifest->database);
  const std::string names = resolve(manifest->names);
  if (manifest->configuration.roots.empty()) return fail("Frozen catalogue requires explicit search roots");

  auto reader = std::make_shared<cat::query::ReadOnlyCatalogue>();
  reader->mode = cat::query::ViewMode::frozen;
  // The defensive read-only opening: immutable, no write-ahead log, only the catalogue's own
  // tables and indexes.
  reader->database = HALVO_TRY(cat::readonly::open_read_only(database, true));
  reader->names.snapshot = HALVO_TRY(cat::snapshot::open_names_snapshot(names));
  auto [event, replay] = HALVO_TRY(cat::readonly::names_revisions(reader->database));
  reader->view.database_path = database;
  reader->view.names_event = event;
  reader->view.names_replay = replay;
  reader->names_path = names;
  reader->manifest_path = manifest_path;
  // Taken from the event number just read from the database, so a manifest without an epoch can be
  // opened as well.
  reader->event_epoch = static_cast<std::uint64_t>(event);
  reader->policy.roots = manifest->configuration.roots;
  reader->policy.ignored_patterns = manifest->configuration.ignored_patterns;
  reader->policy.excluded_directories = manifest->configuration.excluded_directories;
  // The built-in folder names are matched as components and would not pass as excluded
  // directories, so they are added to the policy separately.
  for (const char* name : cat::sources::kAlwaysExcludedNames) reader->policy.excluded_names.emplace_back(name);
  const auto& snapshot = reader->names.snapshot;
  // Generation, row count and byte size must all agree, which catches a snapshot file that was
  // replaced or belongs to another manifest.
  if (snapshot.generation() != manifest->generation || snapshot.location_count() != manifest->rows ||
      snapshot.bytes().size() != manifest->snapshot_bytes)
    return fail("Frozen catalogue manifest does not match filename snapshot");
  return reader;
}

// Reads the roots over a connection of its own that closes on return. The call migrates the
// database first, so it is not a pure read; sources whose root is no path are skipped.
Result<std::vector<std::string>> saved_file_roots(const std::string& database_path) {
  auto db = HALVO_TRY(cat::schema::open_and_migrate(database_path));
  auto rows = HALVO_TRY(db.connection.query(
      "SELECT root FROM source_state WHERE enabled=1 AND names_enabled=1 ORDER BY root"));
  std::vector<std::string> roots;
  for (auto& row : rows)
    if (auto* root = std::get_if<std::string>(&row[0]); root && root->starts_with('/')) roots.push_back(std::move(*root));
  return roots;
}

// Returns the one running service for the database, or builds it. The service is registered only
// at the very end, so a failed open leaves nothing behind for later callers to find. Parts are
// connected in the order they depend on each other: database, writer, catalogue handle, content
// indexing, watch.
Result<std::shared_ptr<CatalogueService>> open_catalogue(std::string_view path, ServiceStart start) {
  const std::string key = HALVO_TRY(normalize_database_path(path));
  SourceRegistry& reg = source_registry();
  std::lock_guard registry_lock(reg.lock);
  std::size_t live = 0;
  // Clears expired entries and counts the live ones in the same walk; erase returns the next
  // position, so the iterator is advanced in one branch only.
  for (auto it = reg.services.begin(); it != reg.services.end();) {
    if (it->second.expired()) it = reg.services.erase(it);
    else ++it, ++live;
  }
  // The last owner may let go between the sweep and this line. lock() then gives null and a new
  // service is built.
  if (auto found = reg.services.find(key); found != reg.services.end())
    if (auto service = found->second.lock()) return service;
  // Tested after the lookup, so a database that is already open can still be shared when the limit
  // is reached.
  if (live >= kMaxCatalogueDatabases) return fail(std::string(kTooManyDatabases));

  // From here on an early return destroys a half-built service, and its destructor runs stop().
  // That is why the shutdown code tests whether the writer, content indexing and directory exist.
  std::shared_ptr<CatalogueService> service(new CatalogueService());
  CatalogueService& s = *service;
  s.database_path_ = key;
  std::error_code made;
  fs::create_directories(fs::path(key).parent_path(), made);
  if (made) return fail(made.message());
  // The query connection first: it creates and migrates the file the writer then opens.
  auto query = HALVO_TRY(cat::schema::open_and_migrate(key));
  s.sources_.database = HALVO_TRY(cat::schema::open_and_migrate(key));
  HALVO_TRY_STATUS(cat::content::ensure_content_schema(s.sources_.database.connection));
  auto [configuration, revision] = HALVO_TRY(saved_configuration(s.sources_.database.connection));
  configuration = HALVO_TRY(cat::sources::validate_configuration(configuration));
  s.roots_ = HALVO_TRY(saved_file_roots(key));

  // A names snapshot that no longer verifies never fails the open: the writer builds a new one,
  // and the service says so meanwhile.
  if (const std::string names = cat::names_path_for(key); fs::exists(names))
    if (auto snapshot = cat::snapshot::open_names_snapshot(names); !snapshot)
      s.notices_.push_back(snapshot.error().message + std::string(kSnapshotWillRebuild));

  auto builder = std::move(start.builder);
  if (!builder) return fail("Catalogue names builder missing");
  // A copy is kept before the original is moved into the writer on the next line.
  s.names_builder_ = builder;
  s.writer_ = std::make_unique<cat::service::OpenWriter>(HALVO_TRY(cat::service::open_writer(key, std::move(builder))));
  auto& w = *s.writer_;
  // What the writer's passes change reaches the panels without their looking for it.
  s.writer_moved_->set([changes = s.changes_] { changes->bump(); });
  (void)w.names_changed->add_waiter(s.writer_moved_);
  // Takes over the query connection. The sources below keep a pointer to this handle, so it must
  // not be replaced while they are in use.
  s.handle_.emplace(std::move(query), w.shared);

  // The reader directory keeps the follower's private snapshot copies.
  s.reader_directory_ = (fs::path(key).parent_path() / fmt::format(".halvo-source-reader-{}-{}", ::getpid(), now_nanoseconds())).string();
  // mkdir fails if the name is taken, so the folder is known to be new and is open to this user
  // only.
  if (::mkdir(s.reader_directory_.c_str(), 0700) != 0) {
    std::string error = std::error_code(errno, std::generic_category()).message();
    // Cleared so that the destructor does not remove a folder this open did not create.
    s.reader_directory_.clear();
    return fail(std::move(error));
  }

  s.sources_.configuration = configuration;
  s.sources_.applied_revision = revision;
  // Plain pointers to members are handed out here and below. They stay valid because the service
  // is allocated once and then shared, never moved.
  s.sources_.catalogue = &*s.handle_;
  s.sources_.observations = w.observations;
  s.sources_.wake = w.shared.channel;
  s.sources_.changes = s.changes_;
  s.sources_.live = &s.live_;
  {
    std::lock_guard queue(s.sources_.queue.mutex);
    // The configuration saved in the database is the one installed.
    s.sources_.queue.installed = true;
  }
  s.live_.database_path = key;
  s.live_.reader_directory = s.reader_directory_;
  s.live_.queue = &s.sources_.queue;
  s.live_.changes = s.changes_;
  s.live_.exclusion.ignored_patterns = configuration.ignored_patterns;
  for (const auto& d : configuration.excluded_directories) s.live_.exclusion.excluded_directories.push_back(d.string());
  // A raw pointer on purpose: live_ belongs to the service, so a shared pointer kept in it would
  // make the service own itself and never be destroyed.
  s.live_.status = [raw = service.get()] { return raw->status(); };

  // Content the indexer changed may lack embeddings: the held semantic job runs again.
  auto content = cat::content::start_content_indexing(
      key, w, [semantic = s.semantic_, changes = s.changes_] { wake_semantic_worker(*semantic, *changes); });
  // Names can be searched without content indexing, so a failure here leaves a notice and the open
  // goes on.
  if (content) {
    s.content_ = std::move(*content);
    // The saved content scopes are indexed once at open; the folder watch asks for the rest.
    request_content(s.content_->state, {}, true);
    // Holds the indexer's state and not the service, so the callback creates no ownership cycle.
    s.sources_.request_content = [state = s.content_->state](const std::vector<std::string>& paths, bool all) {
      request_content(state, paths, all);
    };
  } else {
    s.notices_.push_back(std::string(kContentIndexUnavailable) + content.error().message);
  }

  cat::Configuration names;
  names.roots = s.roots_;
  // The watch's own configuration starts as a copy of this one and adds the content folders, which
  // the writer is not given as names roots.
  if (auto sent = s.handle_->reconfigure(names); !sent) s.notices_.push_back(sent.error().message);
  if (start.watch) {
    std::vector<std::string> watched = s.roots_;
    for (const auto& r : configuration.content_roots) watched.push_back(r.path.string());
    // unique() removes neighbouring repeats only, so the list is sorted first. A folder that
    // serves both names and content is then watched once.
    std::sort(watched.begin(), watched.end());
    watched.erase(std::unique(watched.begin(), watched.end()), watched.end());
    auto observe = cat::source_watch::observe_batch(w.observations, w.shared.channel);
    std::shared_ptr<cat::content::ContentIndexState> state = s.content_ ? s.content_->state : nullptr;
    // The watch follows the content folders as much as the names roots: both are its roots.
    cat::Configuration watched_configuration = names;
    for (const auto& r : configuration.content_roots) watched_configuration.roots.push_back(r.path.string());
    auto watch = cat::source_watch::start_source_watch(
        watched, {}, std::move(watched_configuration),
        [observe = std::move(observe), changes = s.changes_, state](cat::source_watch::SourceChanges batch) {
          // Comes before observe(), which takes the batch by move. After an overflow the paths are
          // incomplete, so the whole content is requested.
          if (state) request_content(state, batch.paths, batch.overflow);
          observe(std::move(batch));
          changes->bump();
        });
    if (watch) {
      // The watch is published under the lock that watch_failure() and retire_open_watch() take.
      std::lock_guard lock(s.watch_lock_);
      s.watch_ = std::move(*watch);
    }
    else s.notices_.push_back(std::string(kSourceWatchUnavailable) + watch.error().message);
  }

  reg.services[key] = service;
  return service;
}

CatalogueService::~CatalogueService() { stop(); }

std::optional<std::string> CatalogueService::watch_failure() const {
  std::lock_guard lock(watch_lock_);
  return watch_ ? watch_->failure() : std::nullopt;
}

// The watch is swapped out under the lock and stopped after its release, so a caller of
// watch_failure() does not wait for the stop. A second call finds nothing left to stop.
void CatalogueService::retire_open_watch() {
  std::optional<cat::source_watch::SourceWatch> retired;
  {
    std::lock_guard lock(watch_lock_);
    retired.swap(watch_);
  }
  if (retired) retired->stop();
}

// The destructor calls this too, so after an explicit stop it runs twice, and every step has to
// bear that.
void CatalogueService::stop() {
  // Whoever still waits for a change learns that none will come.
  changes_->close();
  // The semantic worker reads through this service's connection: it ends first.
  if (semantic_) stop_semantic(*semantic_);
  retire_open_watch();
  release_service_state();
}

void CatalogueService::release_service_state() {
  {
    // The sources of change end first, then the content indexer, then the writer. The reader is
    // dropped before the directory is removed, because its private snapshot copies are kept there.
    std::lock_guard lock(sources_.lock);
    if (sources_.watch) sources_.watch->stop();
  }
  if (content_) content_->stop();
  if (writer_) writer_->service.stop();
  {
    std::lock_guard lock(live_.lock);
    live_.reader.reset();
  }
  // A removal that fails leaves only a private folder of this process behind.
  if (!reader_directory_.empty()) {
    std::error_code ignored;
    fs::remove_all(reader_directory_, ignored);
  }
}

// Turns silent progress of the workers into a bump of the change counter. It gathers the names
// fingerprint and the content state into one list and compares it with the list of the previous
// call: if completed went from 3 to 4 in between, the counter moves. The workers' locks are
// released before the comparison.
std::uint64_t CatalogueService::sync_changes() {
  std::vector<std::uint64_t> now;
  if (writer_) {
    std::shared_lock lock(writer_->names->lock);
    now = cat::service::names_fingerprint(*writer_->names);
  }
  if (content_ && content_->state) {
    std::lock_guard lock(content_->state->mutex);
    now.push_back(content_->state->completed);
    now.push_back(content_->state->running ? 1u : 0u);
  }
  std::lock_guard lock(sync_lock_);
  // The first call has nothing to compare with, so it only records the state.
  if (!seen_.empty() && now != seen_) changes_->bump();
  seen_ = std::move(now);
  return changes_->load();
}

std::uint64_t CatalogueService::policy_generation() {
  std::lock_guard lock(sources_.lock);
  return sources_.policy_generation;
}

Result<cat::CatalogueStatus> CatalogueService::status() {
  // Before the writer exists the inputs are null pointers, so a status can be asked for at that
  // stage.
  cat::NameIndexInputs inputs{.observations = writer_ ? writer_->observations.get() : nullptr,
                              .names = writer_ ? writer_->names.get() : nullptr,
                              .applications_generation = writer_ ? writer_->applications_generation.get() : nullptr};
  auto out = HALVO_TRY(cat::sources::catalogue_status(sources_, inputs));
  if (content_ && content_->state) {
    std::lock_guard lock(content_->state->mutex);
    // Requests and finished passes are numbered alike: with 5 requested and 4 completed the
    // catalogue counts as indexing even if the thread has not started yet.
    if (content_->state->running || content_->state->completed != content_->state->requested) out.indexing = true;
    // The list may already hold the same text from the sources, so a message is added only once.
    for (const auto& e : content_->state->last_outcome)
      if (std::find(out.errors.begin(), out.errors.end(), e) == out.errors.end()) out.errors.push_back(e);
  }
  if (watch_)
    if (auto failure = watch_->failure())
      if (std::find(out.errors.begin(), out.errors.end(), *failure) == out.errors.end()) out.errors.push_back(*failure);
  return out;
}

// Mixes borrowed and copied parts. Queue, lock and database are pointers into this service, which
// must outlive the result; the configuration and exclusion rule are copies made under the lock, so
// a later update does not reach them.
cat::retrieval::ServiceAccess CatalogueService::retrieval_access() {
  cat::retrieval::ServiceAccess access;
  access.queue = &sources_.queue;
  access.lock = &sources_.lock;
  access.db = &sources_.database.connection;
  std::lock_guard lock(sources_.lock);
  access.installed = sources_.configuration;
  access.exclusion = cat::sources::installed_exclusion(sources_.configuration);
  return access;
}

// Requests a full pass and returns its number for wait_content_pass(). Without content indexing
// there is nothing to wait for and no number is given.
std::optional<std::uint64_t> CatalogueService::request_content_pass(const records::SourceConfiguration& configuration) {
  if (!content_ || !content_->state) return std::nullopt;
  auto& state = *content_->state;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state.mutex);
    // As at open: the pass walks the content scopes; the exclusions are the database's.
    state.configuration.content_roots.clear();
    for (const auto& root : configuration.content_roots) state.configuration.content_roots.push_back(root.path.string());
    state.full_refresh = true;
    // The full refresh covers these paths, so keeping them would only repeat work.
    state.queued_paths.clear();
    // The number after the increment is the one returned: with 7 requests so far this pass is
    // number 8.
    generation = ++state.requested;
  }
  state.changed.notify_all();
  return generation;
}

// Waits for the pass with the given number and returns the messages it left. An error means the
// wait itself did not succeed; what the pass reported arrives as the returned list.
Result<std::vector<std::string>> CatalogueService::wait_content_pass(std::uint64_t generation,
                                                                     const cat::CancelFlag& cancel) {
  if (!content_ || !content_->state) return fail("Content indexing stopped");
  std::vector<std::string> outcome;
  HALVO_TRY_STATUS(cat::content::wait_for_content_index(*content_->state, generation, cancel.get(), &outcome));
  return outcome;
}

std::optional<std::string> CatalogueService::application_status() const {
  std::lock_guard lock(application_status_->mutex);
  return application_status_->text;
}

void CatalogueService::set_application_status(std::optional<std::string> text) {
  std::lock_guard lock(application_status_->mutex);
  // Setting the same text again ends here, so those waiting for changes are not woken for nothing.
  if (application_status_->text == text) return;
  application_status_->text = std::move(text);
  changes_->bump();
}

bool source_configuration_installed(CatalogueService& service) {
  auto& queue = service.sources().queue;
  std::lock_guard lock(queue.mutex);
  return queue.installed;
}

// The source list is read under the service's own lock, so an update cannot change it halfway
// through.
Result<cat::sources::SourceStatusList> source_states(CatalogueService& service) {
  std::lock_guard lock(service.sources().lock);
  return cat::sources::source_status(service.sources());
}

std::optional<std::string> application_provider_status(CatalogueService& service) { return service.application_status(); }

void set_application_provider_status(CatalogueService& service, std::optional<std::string> text) {
  service.set_application_status(std::move(text));
}

// A successful refresh clears the provider status, which also removes an earlier failure; a failed
// one stores its message. Without a writer the status stays as it was.
void refresh_installed_applications(CatalogueService& service) {
  if (!service.writer_) return;
  auto refreshed =
      cat::apps::refresh_installed_applications(*service.writer_, cat::apps::ApplicationEnvironment::from_process());
  set_application_provider_status(service, refreshed ? std::nullopt : std::optional<std::string>(refreshed.error().message));
}

}  // namespace halvo::catalogue_service
