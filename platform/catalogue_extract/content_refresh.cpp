/*
 * Keeps the text of documents under the configured content folders in step with the disk, on a
 * thread that loops until it is stopped. refresh_content takes the queued paths and a
 * configuration snapshot under the state mutex, releases it, and has a Pass work through one
 * content root after another: targets are walked depth first, documents are indexed as they are
 * met, and a directory's vanished entries are retired once it has been read. Database writes for
 * documents, pruning and links take the commit lock, check for cancellation and yield to
 * foreground work first. Afterwards the loop publishes the outcome or queues the paths again.
 */
#include "platform/catalogue_extract/content_refresh.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "foundation/utf8.h"
#include "platform/catalogue/crawl.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/exclusion.h"
#include "platform/catalogue/sqlite.h"
#include "platform/catalogue_extract/document_index.h"

namespace halvo::catalogue::content {
namespace {

// Matched against the end of each listed name, whatever kind of entry it is, so these folders are
// not entered. The path a walk starts from is not tested.
constexpr const char* kSkippedSuffixes[] = {".app", ".bundle", ".framework", ".photoslibrary"};

// Problems that should not end the scope, such as one unreadable file. Beyond kMaxScopeFailures
// further texts are dropped, which bounds the error stored for a source.
struct Failures {
  std::vector<std::string> texts;
  void add(std::string text) {
    if (texts.size() < kMaxScopeFailures) texts.push_back(std::move(text));
  }
};

// The work of one pass over one connection. Its methods report in two ways: a text in Failures
// lets the walk go on, while an error Status ends the current scope, and from run() the whole
// pass. The shared cancel flag is raised from outside when the pass is superseded.
struct Pass {
  RefreshContext& context;
  Connection& db;
  Configuration configuration;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::uint64_t target = 0;
  throttle::HeadroomWait headroom;

  bool cancelled() const { return cancel->load(); }

  Status yield() { return priority::yield_to_foreground(context.database_path); }

  // One document, under the commit lock: superseded or not, then foreground work goes first,
  // then the writes, so no other content writer gets in between the yield and the document.
  Status document(std::int64_t source, const std::string& path, const ContentScope& scope, Failures& failures) {
    std::lock_guard lock(context.state->commit);
    if (cancelled()) return fail("Content refresh superseded");
    HALVO_TRY_STATUS(yield());
    WriterContext writer{db, context.database_path, std::nullopt};
    auto object = service::observe_path(writer, source, path, static_cast<std::int64_t>(target));
    // An observation that failed is recorded and the walk continues; one that succeeds without an
    // object leaves nothing to extract.
    if (!object) {
      failures.add(object.error().message);
      return {};
    }
    if (!*object) return {};
    if (auto indexed = extract_document_text(db, **object, path, scope, cancel.get()); !indexed)
      failures.add(indexed.error().message);
    return {};
  }

  // Retires active locations directly or deeper under a directory when the child they belong to is
  // gone from disk. The commit lock is held for the whole directory, so cancellation is tested on
  // each round.
  Status prune(const std::string& directory, std::int64_t source, Failures& failures) {
    std::lock_guard lock(context.state->commit);
    if (cancelled()) return fail("Content refresh superseded");
    HALVO_TRY_STATUS(yield());
    // "0" is the character right after "/" in ASCII, so the half-open range holds the paths
    // beneath the directory: for "/n" it runs from "/n/" up to "/n0", which takes in "/n/a.md" and
    // leaves out "/n2/a.md" and "/n-old/a.md".
    std::string lower = directory + "/", upper = directory + "0";
    auto step = [&]() -> Status {
      for (;;) {
        if (cancelled()) return fail("Content refresh superseded");
        auto rows = HALVO_TRY(db.query(
            "SELECT l.path FROM locations l WHERE l.active=1 AND l.path>=?1 AND l.path<?2 AND EXISTS(SELECT 1 FROM "
            "location_sources ls WHERE ls.path=l.path AND ls.source_id=?3) ORDER BY l.path LIMIT 1",
            {lower, upper, source}));
        if (rows.empty()) return {};
        std::string path = std::get<std::string>(rows[0][0]);
        std::string prefix = directory + "/";
        if (!path.starts_with(prefix)) return fail("Invalid content location boundary");
        std::string rest = path.substr(prefix.size());
        // The row is cut back to the immediate child: under "/n", "/n/a/x.md" gives "/n/a". One
        // lstat of that child then answers for everything below it.
        std::string child = prefix + rest.substr(0, rest.find('/'));
        struct stat st {};
        int examined = ::lstat(child.c_str(), &st);
        // Saved at once, because the string building that follows may change errno.
        int error = errno;
        // Moves the lower bound past what was just examined, or the query would return the same
        // row forever. After "/n/a/x.md" it is "/n/a0", beyond the whole of "/n/a"; after the
        // plain file "/n/b.md" it is that path plus a zero byte, the smallest string that sorts
        // after it.
        lower = (path.size() > child.size() || (examined == 0 && S_ISDIR(st.st_mode))) ? child + "0"
                                                                                         : path + std::string(1, '\0');
        if (examined != 0) {
          // Absence alone counts as deletion. Any other error, such as a refused permission, ends
          // the prune and leaves the rows active.
          if (error != ENOENT) return fail(fmt::format("Content location unavailable {}: {}", child, std::strerror(error)));
          HALVO_TRY_STATUS(deactivate_subtree(db, child));
        }
      }
    };
    // Even a superseded prune is recorded here rather than returned; the caller's next
    // cancellation test ends the walk.
    if (auto pruned = step(); !pruned) failures.add(pruned.error().message);
    return {};
  }

  // A directory being read. The frame's listing is an open handle that must be closed exactly
  // once, either when the directory is finished or by close_all.
  struct Frame {
    std::string path;
    DIR* listing;
    bool prune;
  };

  // Depth first without recursion: each turn handles the pending path, if there is one, then reads
  // one entry from the innermost open directory and makes it pending. A directory is pruned after
  // its last entry, so its subdirectories come first.
  Status walk(const std::string& start, std::int64_t source, const ContentScope& scope, Failures& failures) {
    const sources::ExclusionConfiguration exclusion = sources::installed_exclusion(
        configuration.roots, configuration.content_roots, configuration.excluded_directories,
        configuration.ignored_patterns);
    std::vector<Frame> stack;
    auto close_all = [&] {
      for (auto& frame : stack) ::closedir(frame.listing);
      stack.clear();
    };
    std::optional<std::string> pending = start;
    for (;;) {
      if (pending) {
        std::string path = std::move(*pending);
        // Moving out of an optional leaves it engaged, so it has to be emptied or the next turn
        // would handle a moved-from path.
        pending.reset();
        // Waits before each path is touched, so a busy machine slows the walk down; the wait also
        // ends with an error once the pass is cancelled.
        if (auto waited = throttle::wait_for_headroom(headroom); !waited) {
          close_all();
          return waited;
        }
        if (cancelled()) {
          close_all();
          return fail("Content refresh superseded");
        }
        bool is_root = path == scope.root;
        // A root was chosen explicitly, so exclusion rules do not apply to it; a queued path below
        // it is still tested.
        if (is_root || !sources::is_excluded(path, exclusion)) {
          struct stat st {};
          // lstat does not follow links, so a link cannot lead the walk out of its root or round
          // in a circle. Links below the root are passed over silently.
          if (::lstat(path.c_str(), &st) != 0) {
            failures.add(path + ": " + std::strerror(errno));
          } else if (S_ISDIR(st.st_mode)) {
            // Each level keeps one directory open, so this bounds both depth and descriptors. The
            // deeper folder is reported and its siblings are still visited.
            if (stack.size() >= kMaxOpenDirectories) {
              failures.add("Directory depth limit reached: " + path);
            } else if (DIR* listing = ::opendir(path.c_str())) {
              stack.push_back({path, listing, true});
            } else {
              failures.add(path + ": " + std::strerror(errno));
            }
          } else if (S_ISLNK(st.st_mode)) {
            if (is_root) failures.add("Select the physical content folder, not a symbolic-link root");
          } else if (document_kind(path)) {
            Status handled = document(source, path, scope, failures);
            if (!handled) {
              close_all();
              return handled;
            }
          }
        }
      }
      if (stack.empty()) return {};
      Frame& top = stack.back();
      // readdir returns null both at the end and on an error; errno tells them apart only if it
      // was zero beforehand.
      errno = 0;
      dirent* entry = ::readdir(top.listing);
      if (!entry) {
        if (errno != 0) {
          failures.add(std::strerror(errno));
          // A directory that could not be read properly is closed later without retiring anything
          // under it.
          top.prune = false;
          continue;
        }
        // A copy, because pop_back destroys the frame that top refers to.
        Frame done = top;
        stack.pop_back();
        ::closedir(done.listing);
        if (done.prune) {
          Status pruned = prune(done.path, source, failures);
          if (!pruned) {
            close_all();
            return pruned;
          }
        }
        continue;
      }
      std::string name = entry->d_name;
      if (name == "." || name == ".." || name.starts_with(".")) continue;
      bool skipped = false;
      for (const char* suffix : kSkippedSuffixes) skipped |= name.ends_with(suffix);
      if (skipped) continue;
      pending = top.path == "/" ? "/" + name : top.path + "/" + name;
    }
  }

  // One target: walked, retired when it vanished, or a failure.
  Status check(const std::string& target, std::int64_t source, const ContentScope& scope, Failures& failures) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) return walk(target, source, scope, failures);
    int error = errno;
    struct stat parent {};
    std::string folder = target.substr(0, target.rfind('/'));
    // A missing target is retired only when its parent folder can still be reached. If the parent
    // is gone too, or the target is the root itself, as with an unmounted drive, the index is kept
    // and a failure is recorded.
    if (error == ENOENT && target != scope.root && !folder.empty() && ::stat(folder.c_str(), &parent) == 0) {
      std::lock_guard lock(context.state->commit);
      if (cancelled()) return fail("Query interrupted by cancellation");
      HALVO_TRY_STATUS(yield());
      return deactivate_subtree(db, target);
    }
    failures.add(fmt::format("Content folder unavailable {}: {}", target, std::strerror(error)));
    return {};
  }

  // Runs every scope; an error ends the pass (its text is the outcome).
  Status run(const std::vector<std::string>& queued, bool full, std::vector<std::string>& outcome) {
    // A root at or below a queued path is refreshed whole; compared by components, so a path
    // written with a repeated or trailing "/" still names the folders it names.
    const std::vector<std::filesystem::path> roots(configuration.content_roots.begin(), configuration.content_roots.end());
    // Roots to refresh whole: with "/home/u" queued, the root "/home/u/notes" belongs here, though
    // no queued path lies inside it.
    std::set<std::string> whole_roots;
    for (const auto& path : queued) {
      auto within = sources::roots_within(roots, path);
      while (auto root = within.next()) whole_roots.insert(root->string());
    }
    for (const auto& root : configuration.content_roots) {
      if (cancelled()) return {};
      ContentScope scope{root, "document", false};
      // The scope's kind is stored beside it; a failed read is this scope's failure, not the pass's.
      auto stored = db.query("SELECT kind,journal FROM content_scopes WHERE root=?1", {root});
      if (stored && !stored->empty()) {
        if (auto* kind = std::get_if<std::string>(&(*stored)[0][0])) scope.kind = *kind;
        scope.journal = scope.kind == "journal";
      }
      std::vector<std::string> targets;
      if (full || whole_roots.contains(root)) {
        targets = {root};
      } else {
        for (const auto& path : queued)
          if (path_within(path, root)) targets.push_back(path);
        // Nothing queued touches this root, so its stored last_error stays as it is.
        if (targets.empty()) continue;
      }
      if (cancelled()) return {};
      Failures failures;
      std::optional<std::string> text;
      auto source = db.query_int(
          "SELECT s.id FROM source_state s JOIN content_scopes cs ON cs.root=s.root WHERE s.root=?1 AND "
          "s.content_enabled=1 AND cs.enabled=1",
          {root});
      // The failures are told apart in order: the scope's kind could not be read, the source could
      // not be read, or no enabled source exists for this root. Each becomes the scope's text and
      // skips the walk.
      if (!stored) {
        text = stored.error().message;
      } else if (!source) {
        text = source.error().message;
      } else if (!*source) {
        text = "Query returned no rows";
      } else {
        for (const auto& target : targets) {
          if (auto checked = check(target, **source, scope, failures); !checked) {
            text = checked.error().message;
            break;
          }
        }
        if (!text) {
          // Runs once the targets finished without an error Status; failures collected on the way
          // do not prevent it. Links go first: those without a target are resolved to active
          // documents, because the next two statements read target_object to drop relationships no
          // link supports and to add those now supported. None of the three is limited to this
          // source, and OR IGNORE lets repeated passes insert the same pairs.
          auto close = [&]() -> Status {
            std::lock_guard lock(context.state->commit);
            if (cancelled()) return fail("Query interrupted by cancellation");
            HALVO_TRY_STATUS(yield());
            for (const char* sql :
                 {"UPDATE source_links SET target_object=(SELECT l.object_id FROM locations l JOIN objects o ON "
                  "o.id=l.object_id WHERE l.path=source_links.target_path AND l.active=1 AND o.deleted=0 LIMIT 1) WHERE "
                  "target_object IS NULL",
                  "DELETE FROM relationships WHERE provenance='source' AND NOT EXISTS(SELECT 1 FROM source_links sl "
                  "WHERE sl.object_id=relationships.source_object AND sl.target_object=relationships.target_object)",
                  "INSERT OR IGNORE INTO relationships(source_object,target_object,kind,provenance) SELECT "
                  "object_id,target_object,'references_document','source' FROM source_links WHERE target_object IS NOT "
                  "NULL"})
              HALVO_TRY_STATUS(db.run(sql));
            SqlValue joined = failures.texts.empty() ? SqlValue{} : SqlValue{fmt::format("{}", fmt::join(failures.texts, "\n"))};
            return db.run("UPDATE source_state SET last_error=?1 WHERE id=?2", {joined, **source});
          };
          if (auto closed = close(); !closed)
            text = closed.error().message;
          else if (!failures.texts.empty())
            text = fmt::format("{}", fmt::join(failures.texts, "\n"));
        }
      }
      if (cancelled()) return {};
      HALVO_TRY_STATUS(yield());
      // Matched by root, since the source id may be what could not be read. An empty text stores
      // NULL and so clears an earlier error.
      HALVO_TRY_STATUS(db.run("UPDATE source_state SET last_error=?1 WHERE root=?2",
                              {text ? SqlValue{*text} : SqlValue{}, root}));
      if (text && outcome.size() < kMaxPassFailures) outcome.push_back(*text);
    }
    return {};
  }
};

// The busy timeout waits up to two seconds for another connection's lock before reporting it.
// SQLite keeps these settings per connection, so they are applied at each open; a negative
// cache_size counts KiB, here 4 MiB.
Result<Connection> open_connection(const std::string& path) {
  auto db = HALVO_TRY(Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  sqlite3_busy_timeout(db.handle(), 2000);
  HALVO_TRY_STATUS(db.exec_batch("PRAGMA foreign_keys=ON; PRAGMA cache_size=-4096; PRAGMA mmap_size=0;"));
  return db;
}

}  // namespace

// The state mutex is held while requests are taken and results published, but not during the pass,
// so new paths can be queued and the running pass cancelled meanwhile.
void refresh_content(RefreshContext context) {
  set_current_thread_name(kContentThreadName);
  auto& state = *context.state;
  std::chrono::milliseconds busy_pause{0};
  for (;;) {
    std::unique_lock lock(state.mutex);
    // After a pass that met a lock, the other writer gets a moment before the next try.
    if (busy_pause.count() > 0) state.changed.wait_for(lock, busy_pause, [&] { return state.stopped; });
    // The pause above is cut short by a stop alone; this wait then returns at once if a request is
    // outstanding.
    state.changed.wait(lock, [&] { return state.stopped || (state.enabled && state.requested != state.completed); });
    if (state.stopped) return;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    state.cancel = cancel;
    bool full = std::exchange(state.full_refresh, false);
    state.running = true;
    std::vector<std::string> queued = std::move(state.queued_paths);
    // A moved-from vector has no guaranteed contents, so it is emptied explicitly before others
    // append to it.
    state.queued_paths.clear();
    Configuration configuration = state.configuration;
    std::uint64_t target = state.requested;
    lock.unlock();

    std::vector<std::string> outcome;
    std::optional<std::string> error;
    auto db = open_connection(context.database_path);
    if (!db) {
      error = db.error().message;
    } else {
      Pass pass{context, *db, configuration, cancel, target,
                {.stop_test = [cancel]() -> Status {
                   return cancel->load() ? Status(fail("Background indexing superseded")) : Status{};
                 },
                 .sample = context.sample}};
      if (auto ran = pass.run(queued, full, outcome); !ran) error = ran.error().message;
    }

    lock.lock();
    state.running = false;
    state.cancel.reset();
    // Set to the number read at the start, not the current one: if requested rose from 4 to 5
    // during the pass, completed becomes 4 and the loop runs again.
    state.completed = target;
    // A document (or the whole pass) that met another connection's lock under a busy machine is
    // not a failure of that document: the same paths are asked for again, so that a note
    // indexed while the names writer held the database still reaches the search.
    bool contended = error && service::mentions_lock_contention(*error);
    for (const auto& text : outcome) contended = contended || service::mentions_lock_contention(text);
    if (contended && !cancel->load()) {
      // Paths queued during the pass are kept and duplicates skipped. Once the list is full, a
      // full refresh stands in for the paths that no longer fit.
      for (auto& path : queued) {
        if (state.queued_paths.size() >= kMaxRetriedContentPaths) {
          full = true;
          break;
        }
        if (std::find(state.queued_paths.begin(), state.queued_paths.end(), path) == state.queued_paths.end())
          state.queued_paths.push_back(path);
      }
      state.full_refresh = state.full_refresh || full;
      // Needed because completed has already caught up; without it the loop would sleep with the
      // retried paths still queued.
      ++state.requested;
      // Doubles from kContentBusyRetry up to the longest pause, and returns to zero after a pass
      // that ends uncancelled and without contention.
      busy_pause = busy_pause.count() == 0 ? kContentBusyRetry
                                           : std::min<std::chrono::milliseconds>(busy_pause * 2, kContentBusyRetryLongest);
    } else if (!cancel->load()) {
      busy_pause = std::chrono::milliseconds(0);
      // An error that ended the pass replaces the texts of individual scopes. A contended or
      // superseded pass leaves the previous outcome standing.
      state.last_outcome = error ? std::vector<std::string>{*error} : outcome;
    } else {
      // A superseded pass gives its paths back, or those documents would stay stale until
      // they change again.
      std::vector<std::string> back = queued;
      // The older paths keep their place in front, and paths queued during the pass follow unless
      // already present.
      for (auto& path : state.queued_paths)
        if (std::find(back.begin(), back.end(), path) == back.end()) back.push_back(path);
      state.queued_paths = std::move(back);
      state.full_refresh = state.full_refresh || full;
    }
    state.changed.notify_all();
    lock.unlock();
    if (context.queue && context.wake) queue_observations(*context.queue, *context.wake, {}, false);
    // Counted before the callback, so on_change sees the new number, and after the unlock, so it
    // may take the state mutex itself.
    ++*context.changes;
    context.on_change();
  }
}

}  // namespace halvo::catalogue::content
