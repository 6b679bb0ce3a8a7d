/*
 * Runs the thread that applies configurations and observed file changes to the catalogue database
 * and keeps the names snapshot in step with them. Commands arrive through a channel; each turn of
 * the loop takes at most one, makes a work pass and tells waiters if the visible state moved. Full
 * filename builds run on a second thread and answer through a mutex-guarded slot that the passes
 * poll. Generation counters tie this together: a result for an overtaken generation is dropped
 * instead of installed. WriterService owns the thread and joins it when stopped.
 */
#include "platform/catalogue/writer.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <variant>

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/sources.h"

namespace halvo::catalogue::service {
namespace {

using Clock = std::chrono::steady_clock;

// A failed query and a missing row both come back as nullopt, and the callers take either as 0.
std::optional<std::int64_t> revision_of(Connection& db, const char* domain) {
  auto value = db.query_int("SELECT revision FROM catalogue_revisions WHERE domain=?1", {std::string(domain)});
  if (!value) return std::nullopt;
  return *value;
}

// A killed build's exit text without the empty reply text after it.
std::string_view exit_text(std::string_view failure) {
  while (!failure.empty() && (failure.back() == ' ' || failure.back() == ':')) failure.remove_suffix(1);
  return failure;
}

void remove_pending_file(const std::optional<Result<HelperReply>>& reply) {
  // Tests in turn that there is a reply, that it succeeded and that it names a file. Code that
  // discards a finished build has to come through here, or the snapshot file stays on disk.
  if (reply && *reply && !(*reply)->snapshot_path.empty()) (void)::unlink((*reply)->snapshot_path.c_str());
}

// Holds its own copies and shared pointers, because the builder thread runs on after the
// references given to spawn_names_builder may have ended.
struct BuilderThreadArgs {
  std::string database_path;
  Configuration configuration;
  std::uint64_t generation = 0;
  NamesBuilder builder;
  std::shared_ptr<std::atomic<std::uint64_t>> counter;
  std::shared_ptr<BuildReplySlot> slot;
};

void* builder_thread_main(void* raw) {
  std::unique_ptr<BuilderThreadArgs> args(static_cast<BuilderThreadArgs*>(raw));
  set_current_thread_name("halvo-names-builder");
  Result<HelperReply> reply = args->builder(args->database_path, args->configuration, args->generation, *args->counter);
  // Declared after `args`, so it is released first: the mutex lives in the slot, and `args` may be
  // the last owner of that slot.
  std::lock_guard lock(args->slot->mutex);
  args->slot->reply = std::move(reply);
  args->slot->ended = true;
  return nullptr;
}

// The writer thread's own state between wake-ups.
struct PendingConfiguration {
  Configuration configuration;
  std::uint64_t generation = 0;
  Clock::time_point due;
};

// Used from the one thread that calls run, so its own fields need no lock; what others see sits in
// NamesState behind that object's lock. `names_only_builder_` captures `this`, so a Writer must
// stay where it was constructed.
class Writer {
 public:
  Writer(WriterStart start, CatalogueDatabase database)
      : start_(std::move(start)),
        database_(std::move(database)),
        context_{database_.connection, start_.database_path, std::nullopt},
        artifacts_(catalogue_artifacts(start_.database_path)) {
    if (start_.names_path.empty()) start_.names_path = names_path_for(start_.database_path);
    names_only_builder_ = [this](const std::string& database, const Configuration& configuration,
                                 std::uint64_t generation, const std::atomic<std::uint64_t>& current) {
      return build_names_only(database, configuration, generation, current);
    };
  }

  void loop() {
    for (;;) {
      // Unfinished work shortens the wait to the poll interval, because neither a build's end nor
      // a due time sends a command.
      bool pending = configuration_ || publication_ || build_ || !pending_paths_.empty() || reconcile_;
      auto command = start_.commands->receive(pending ? kWriterPollInterval : std::chrono::hours(24 * 365));
      // An empty result may be a mere timeout, which still leads to a work pass, so it ends the
      // loop only when the channel is closed as well.
      if (!command && start_.commands->closed()) break;
      if (command) {
        if (std::holds_alternative<Shutdown>(*command)) break;
        if (auto* configure = std::get_if<Configure>(&*command)) accept(std::move(*configure));
        if (auto* publish = std::get_if<PublishApplications>(&*command)) accept(std::move(*publish));
      }
      work_pass();
      announce_names();
    }
    // Both ways out of the loop come here, so a running builder thread is joined before the Writer
    // goes away.
    cancel_names_build(build_);
  }

 private:
  NamesState& shared() { return *start_.shared; }

  // Those who wait for the catalogue to move are told once per pass that moved it, never on a
  // pass that changed nothing they could see.
  void announce_names() {
    if (!start_.names_changed) return;
    std::vector<std::uint64_t> now;
    {
      // The lock covers just the reading of the fingerprint. Waiters are woken after it is
      // released, so they do not run into it.
      std::shared_lock lock(shared().lock);
      now = names_fingerprint(shared());
    }
    if (now == announced_) return;
    announced_ = std::move(now);
    start_.names_changed->bump();
  }
  std::uint64_t current() const { return start_.configuration_generation->load(); }
  std::string overlay_path() const { return with_extension(start_.names_path, "overlay"); }

  void accept(Configure command) {
    // A command overtaken while it was queued must not cancel the build or drop the paths that
    // belong to a newer request.
    if (command.generation != current()) return;
    // Cancelling joins the builder thread, which can take a while, so it is done before the shared
    // lock is taken.
    cancel_names_build(build_);
    pending_paths_.clear();
    reconcile_ = false;
    {
      // The handle's reconfigure records the request in its own state; the names side
      // (replay, rebuilds and the overlay size rule) reads it from here.
      std::unique_lock lock(shared().lock);
      shared().configuration = command.configuration;
      shared().configuration_generation = command.generation;
      shared().rebuild_pending = true;
    }
    configuration_ = PendingConfiguration{std::move(command.configuration), command.generation, Clock::now()};
  }

  void accept(PublishApplications command) {
    if (command.generation != start_.applications_generation->load()) return;
    // Replaces a publication that is still waiting, so at most one is kept, the latest accepted.
    publication_ = Publication{std::move(command.applications), command.generation, Clock::now()};
    std::unique_lock lock(shared().lock);
    shared().apps_pending = true;
  }

  void set_status(std::optional<std::string> text) {
    std::unique_lock lock(shared().lock);
    shared().status = std::move(text);
  }
  void set_settling(bool value) {
    std::unique_lock lock(shared().lock);
    shared().settling = value;
  }

  // ---- configuration stage ----

  void configuration_stage() {
    if (!configuration_ || configuration_->due > Clock::now()) return;
    PendingConfiguration taken = std::move(*configuration_);
    configuration_.reset();
    if (taken.generation != current()) return;
    Connection& db = database_.connection;
    // BEGIN IMMEDIATE takes the write lock up front, so contention shows here, before anything is
    // changed, and the same request can be tried again after kBusyRetry. Any other error is
    // reported as the configuration's failure.
    if (Status begun = db.exec_batch("BEGIN IMMEDIATE"); !begun) {
      if (is_lock_contention(begun.error().message)) {
        taken.due = Clock::now() + kBusyRetry;
        configuration_ = std::move(taken);
      } else {
        configuration_failed(taken.generation, begun.error().message);
      }
      return;
    }
    Result<std::vector<std::int64_t>> enabled = fail("");
    {
      std::lock_guard lock(*start_.source_configuration);
      // The counter can move while this thread waits for the mutex, so it is read again before any
      // source is touched.
      if (taken.generation != current()) {
        (void)db.exec_batch("ROLLBACK");
        return;
      }
      enabled = sources::enable_names_sources(db, taken.configuration.roots);
      if (enabled) {
        if (Status committed = db.exec_batch("COMMIT"); !committed) enabled = fail(committed.error());
      }
      // Some SQLite errors roll back by themselves. Autocommit still being off shows that the
      // transaction is open and has to be closed, or the next BEGIN would fail.
      if (!enabled && !sqlite3_get_autocommit(db.handle())) (void)db.exec_batch("ROLLBACK");
    }
    if (!enabled) {
      configuration_failed(taken.generation, enabled.error().message);
      return;
    }
    // The database now holds this configuration. The two fields are set together, since later
    // stages compare `applied_generation_` with the live counter and then work from `applied_`.
    applied_ = taken.configuration;
    applied_generation_ = taken.generation;
    std::set<std::int64_t> ids(enabled->begin(), enabled->end());
    if (auto apps = db.query_int("SELECT id FROM source_state WHERE root='halvo://apps' AND enabled=1"); apps && *apps)
      ids.insert(**apps);
    {
      std::unique_lock lock(shared().lock);
      shared().configuration_error.reset();
      shared().enabled_source_ids = std::move(ids);
    }
    if (current() == applied_generation_) start_for_configuration();
  }

  void configuration_failed(std::uint64_t generation, const std::string& text) {
    std::unique_lock lock(shared().lock);
    // A failure that belongs to an overtaken generation must not clear the pending mark or show
    // its text for the newer request.
    if (generation != current()) return;
    shared().rebuild_pending = false;
    shared().configuration_error = text;
    ++shared().epoch;
  }

  // ---- names build supervision ----

  Configuration build_configuration(std::optional<bool> rebuild_only) {
    Configuration c = applied_;
    auto cursor = revision_of(database_.connection, "names-event");
    // The stored revision is signed and the cursor is not, so a missing row or a negative value
    // becomes 0 instead of a huge number.
    c.crawl_cursor = static_cast<std::uint64_t>(std::max<std::int64_t>(0, cursor.value_or(0)));
    // With nullopt the configured value stands; start_restart passes false and so overrides a
    // rebuild-only configuration.
    if (rebuild_only) c.rebuild_only = *rebuild_only;
    return c;
  }

  void start_for_configuration() {
    Configuration c = build_configuration(std::nullopt);
    // Paths recorded in names_replay are applied to the present names first, so they need not wait
    // for the full build. The build goes ahead whether or not this works, so the result is
    // ignored. `c` was made before this step, so its cursor does not include events recorded
    // during it.
    if (auto replay = load_replay()) {
      std::vector<std::string> paths;
      for (auto& [path, cursor] : *replay) paths.push_back(path);
      if (!paths.empty())
        (void)apply_names_events(context_, applied_generation_, *start_.configuration_generation, shared(),
                                 start_.names_path, paths, std::nullopt, names_only_builder_);
    }
    // The generation is checked and the build spawned under one hold of the mutex, so whoever
    // changes the counter under the same mutex cannot come in between.
    std::lock_guard lock(*start_.source_configuration);
    if (current() != applied_generation_) return;
    auto started = spawn_names_builder(start_.database_path, c, applied_generation_, start_.builder);
    if (!started) {
      std::unique_lock state(shared().lock);
      if (current() == applied_generation_) {
        shared().rebuild_pending = false;
        shared().status = started.error().message;
      }
      return;
    }
    cancel_names_build(build_);
    build_ = std::move(*started);
  }

  bool start_restart() {
    auto started = spawn_names_builder(start_.database_path, build_configuration(false), applied_generation_,
                                       start_.builder);
    // The old build is cancelled after the new one has been spawned, so a failed spawn leaves it
    // running. The cancel must still come before the assignment, which would otherwise overwrite a
    // thread that nobody has joined.
    if (!started) return false;
    cancel_names_build(build_);
    build_ = std::move(*started);
    return true;
  }

  Result<std::vector<std::pair<std::string, std::int64_t>>> load_replay() {
    auto rows = HALVO_TRY(database_.connection.query(
        "SELECT path,event_cursor FROM names_replay ORDER BY path LIMIT 8192"));
    std::vector<std::pair<std::string, std::int64_t>> out;
    // A row whose path is not text is skipped, and a cursor that is not an integer counts as 0.
    for (auto& row : rows)
      if (std::holds_alternative<std::string>(row[0]))
        out.emplace_back(std::get<std::string>(row[0]),
                         std::holds_alternative<std::int64_t>(row[1]) ? std::get<std::int64_t>(row[1]) : 0);
    return out;
  }

  // The reply of the build in flight, when it has finished.
  std::optional<Result<HelperReply>> poll_build() {
    if (!build_) return std::nullopt;
    std::optional<Result<HelperReply>> reply;
    {
      std::lock_guard lock(build_->slot->mutex);
      // Returning here keeps a pass from blocking on a running builder. Once `ended` is set, the
      // join below waits just for the thread to unlock the slot and free its arguments.
      if (!build_->slot->ended) return std::nullopt;
      reply = std::move(build_->slot->reply);
      build_->slot->reply.reset();
    }
    if (!reply) reply = Result<HelperReply>(fail("Filename builder disconnected"));
    if (build_->joinable) ::pthread_join(build_->thread, nullptr);
    build_.reset();
    return reply;
  }

  // Returns true when the pass must go straight to its end (a replay-loss restart).
  bool finish_build(Result<HelperReply> reply) {
    // `r` refers into `held`, so `held` has to keep its value until the end; remove_pending_file
    // merely reads it.
    std::optional<Result<HelperReply>> held(std::move(reply));
    const Result<HelperReply>& r = *held;
    std::uint64_t generation = r ? r->generation : applied_generation_;
    // A successful reply carries the generation it was built for, while a failed one is taken to
    // belong to the applied one. A reply for 7 that arrives when 8 is applied or requested is
    // discarded together with its file.
    if (r && (generation != applied_generation_ || generation != current())) {
      remove_pending_file(held);
      return false;
    }
    if (!r && applied_generation_ != current()) return false;
    std::int64_t lost = revision_of(database_.connection, "names-replay").value_or(0);
    // A nonzero counter marks a loss that this build may not cover, so its snapshot is thrown away
    // and a new build started. The counter is cleared only if it still has the value read here, so
    // a loss recorded meanwhile stays marked.
    if (lost != 0) {
      remove_pending_file(held);
      if (start_restart())
        (void)database_.connection.run(
            "UPDATE catalogue_revisions SET revision=0 WHERE domain='names-replay' AND revision=?1", {lost});
      return true;
    }
    // A build whose producer was killed is started again, a bounded number of times, and the
    // status says so meanwhile: a killed producer must not leave the names half built.
    const bool killed = !r && producer::builder_was_killed(r.error().message);
    if (!killed) builder_restarts_ = 0;
    // Any ending other than a kill has just cleared the count, so the limit applies to kills in a
    // row. If the new build cannot be spawned, control falls through and the killed build's own
    // error becomes the status.
    if (killed && builder_restarts_ < kMaxBuilderRestarts) {
      say_started_again(r.error().message);
      if (start_restart()) {
        ++builder_restarts_;
        return false;
      }
    }
    std::optional<std::string> failure;
    std::optional<snapshot::NamesSnapshot> opened;
    std::optional<Overlay> overlay;
    if (killed && builder_restarts_ >= kMaxBuilderRestarts) {
      failure = stays_stopped(r.error().message);
    } else if (!r) {
      failure = r.error().message;
    } else if (auto snapshot = snapshot::open_names_snapshot(r->snapshot_path); !snapshot) {
      failure = snapshot.error().message;
    } else {
      // Opened before it is renamed into place, so a file that cannot be opened does not replace
      // the installed one.
      opened = std::move(*snapshot);
      auto replay = load_replay();
      if (!replay) {
        failure = replay.error().message;
      } else {
        // With an event epoch of 40, rows at 38 and 40 are taken as covered by the snapshot, while
        // one at 41 goes into an overlay on top of it.
        std::vector<std::string> later;
        for (auto& [path, cursor] : *replay)
          if (cursor > static_cast<std::int64_t>(r->event_epoch)) later.push_back(path);
        if (!later.empty()) {
          auto built = build_overlay(context_, overlay_path(), applied_generation_, later);
          if (!built)
            failure = built.error().message;
          else
            overlay = Overlay{later, std::make_shared<const snapshot::NamesSnapshot>(std::move(*built))};
        }
      }
    }
    bool installed = false;
    {
      std::unique_lock lock(shared().lock);
      // Opening the snapshot and building the overlay took time without the lock, so the
      // generation is checked once more before anything is installed.
      if (generation != current()) {
        remove_pending_file(held);
        return false;
      }
      shared().rebuild_pending = false;
      if (failure) {
        shared().status = failure;
        if (r) remove_pending_file(held);
      } else if (::rename(r->snapshot_path.c_str(), start_.names_path.c_str()) != 0) {
        shared().status = std::string(std::strerror(errno));
        remove_pending_file(held);
      } else {
        // The file and the snapshot in memory change under one hold of the lock, so nobody holding
        // it sees one without the other. The old overlays go too, as they were laid over the
        // previous base.
        shared().base_snapshot = std::make_shared<const snapshot::NamesSnapshot>(std::move(*opened));
        shared().overlays.clear();
        if (overlay) shared().overlays.push_back(std::move(*overlay));
        shared().status = r->error;
        ++shared().epoch;
        installed = true;
      }
    }
    // The opened overlay stays readable without its file.
    if (overlay) (void)::unlink(overlay_path().c_str());
    // Replay rows go only after the snapshot that covers them is installed, so a failed install
    // leaves them for the next build. Rows past the epoch stay, since the new base does not
    // contain them.
    if (installed)
      (void)database_.connection.run("DELETE FROM names_replay WHERE event_cursor<=?1",
                                     {static_cast<std::int64_t>(r->event_epoch)});
    return false;
  }

  void say_started_again(std::string_view failure) {
    {
      // The inner block releases this lock before announce_names takes it again. The lock is not
      // recursive, so calling with it held would hang the thread.
      std::unique_lock lock(shared().lock);
      // The callers raise the count after this call, so `+ 1` gives the number of the attempt
      // about to start: a count of 0 reads as attempt 1.
      shared().status = fmt::format("{}. The filename builder was started again (attempt {} of {}).",
                                    exit_text(failure), builder_restarts_ + 1, kMaxBuilderRestarts);
      ++shared().epoch;
    }
    // A names-only rebuild runs again within this pass: the status is told now, not after it.
    announce_names();
  }
  // Its last restart ended as the first did: the status says it stays stopped.
  std::string stays_stopped(std::string_view failure) const {
    return fmt::format("{}. The filename builder was not started again after {} attempts.", exit_text(failure),
                       builder_restarts_);
  }

  // A names-only rebuild (the replay after an overflow, a consolidation or abandoned dirty rows)
  // runs on this thread; a killed producer is started again the same bounded way as a full
  // build's, counted in the same row of restarts.
  Result<HelperReply> build_names_only(const std::string& database, const Configuration& configuration,
                                       std::uint64_t generation, const std::atomic<std::uint64_t>& current) {
    // Each turn blocks the writer thread until the builder answers. The loop ends on any result
    // but a kill, on an overtaken generation or at the restart limit.
    for (;;) {
      Result<HelperReply> reply = start_.builder(database, configuration, generation, current);
      if (reply || !producer::builder_was_killed(reply.error().message)) {
        builder_restarts_ = 0;
        return reply;
      }
      // `current` is the parameter here, not the member function. A restart after it has moved on
      // would build for an overtaken configuration.
      if (current.load() != generation) return reply;
      // The count is not cleared on giving up, so a later build that is killed is not restarted
      // either until some build ends another way.
      if (builder_restarts_ >= kMaxBuilderRestarts) return fail(stays_stopped(reply.error().message));
      say_started_again(reply.error().message);
      ++builder_restarts_;
    }
  }

  // ---- the work pass ----

  void work_pass() {
    // The configuration comes first so that the generation test below sees its outcome. The
    // publication stands before that test because it may go out even when no names configuration
    // applies.
    configuration_stage();
    if (publication_ && publication_->due <= Clock::now()) {
      PublicationContext p{context_, *start_.applications_generation, *start_.application_publication, shared(),
                           apps_path_for(start_.database_path), applied_generation_};
      // Moved out before the call, so that whatever publish_applications hands back becomes the
      // publication still to be done.
      Publication taken = std::move(*publication_);
      publication_.reset();
      publication_ = publish_applications(p, std::move(taken));
    }
    // Generation 0 means that no configuration has been applied yet. Returning here leaves the
    // observations undrained for a later pass.
    if (applied_generation_ == 0 || applied_generation_ != current()) return;

    // Polled before the intake, so an overflow found there can throw away a build that has just
    // finished as well as one still running.
    std::optional<Result<HelperReply>> finished = poll_build();

    // Intake.
    auto [queued, overflowed] = start_.observations->drain();
    pending_paths_.insert(pending_paths_.end(), std::make_move_iterator(queued.begin()),
                          std::make_move_iterator(queued.end()));
    if (overflowed) reconcile_ = true;
    // After an overflow the queued paths no longer tell everything that changed. If a build is
    // running or has just finished, a fresh one replaces it; otherwise this pass goes through all
    // the roots.
    if (reconcile_) {
      (void)database_.connection.run(
          "UPDATE catalogue_revisions SET revision=revision+1 WHERE domain='names-replay'");
      if (build_ || finished) {
        cancel_names_build(build_);
        remove_pending_file(finished);
        finished.reset();
        if (start_restart()) {
          (void)database_.connection.run("UPDATE catalogue_revisions SET revision=0 WHERE domain='names-replay'");
          std::unique_lock lock(shared().lock);
          shared().rebuild_pending = true;
        }
        if (build_) pending_paths_.clear();
      } else {
        pending_paths_ = applied_.roots;
      }
    }
    // Artifacts.
    std::erase_if(pending_paths_, [&](const std::string& p) { return is_catalogue_artifact(artifacts_, p); });
    // Copied because the pass clears `pending_paths_` as it works; a pass stopped by a locked
    // database puts these back at its end.
    std::vector<std::string> pass_paths = pending_paths_;
    bool pass_reconcile = reconcile_;
    if (!pending_paths_.empty() || reconcile_) set_settling(true);

    bool crawl_all = reconcile_ && !build_;
    // Held until this function returns, so it also covers the names update and the dirty rows. A
    // full crawl goes without it: flock conflicts between separate opens even within one process,
    // so a yield_to_foreground on this thread would wait for this very hold.
    std::optional<UniqueFd> hold;
    std::optional<std::string> failure;
    if (!crawl_all) {
      auto held = priority::hold_priority(start_.database_path);
      if (!held) {
        // The paths stay pending for a later pass rather than being lost with this one.
        failure = held.error().message;
      } else {
        hold = std::move(*held);
      }
    }
    // Observation work.
    std::vector<std::string> changed;
    std::vector<std::string> skipped;
    if (!failure) {
      if (crawl_all) {
        pending_paths_.clear();
        CrawlRequest request{.configuration = applied_,
                             .roots = applied_.roots,
                             .generation = applied_generation_,
                             .current_generation = start_.configuration_generation.get(),
                             .artifacts = artifacts_,
                             .sample = start_.sample};
        if (auto crawled = crawl_sources_reporting(context_, request); !crawled) {
          failure = crawled.error().message;
        } else {
          changed = applied_.roots;
          // Faults of single paths are told, while everything else the crawl saw is used.
          if (*crawled) skipped.push_back(std::move(**crawled));
        }
      } else if (!pending_paths_.empty()) {
        auto paths = std::move(pending_paths_);
        pending_paths_.clear();
        auto outcome = apply_observations(context_, applied_, paths, applied_generation_,
                                          *start_.configuration_generation, start_.sample);
        if (!outcome) {
          failure = outcome.error().message;
        } else {
          changed = std::move(outcome->changed);
          skipped = std::move(outcome->skipped);
        }
      }
    }
    // Names update.
    bool locked = false;
    if (failure) {
      set_status(failure);
      locked = is_lock_contention(*failure);
    } else if (!changed.empty()) {
      set_settling(true);
      bool ok = reconcile_ ? replay_names(context_, applied_generation_, *start_.configuration_generation, shared(),
                                          start_.names_path, std::nullopt, names_only_builder_)
                           : apply_names_events(context_, applied_generation_, *start_.configuration_generation,
                                                shared(), start_.names_path, changed, std::nullopt, names_only_builder_);
      if (!ok) {
        // The calls report failure just as false, so contention is recognised from the status
        // text. This has to come before a skipped path overwrites that status.
        std::shared_lock lock(shared().lock);
        locked = shared().status && is_lock_contention(*shared().status);
      }
    }
    // An unreadable path left only its own observation out; it is still worth a look.
    if (!skipped.empty()) set_status(skipped.front());

    bool to_end = false;
    // A build finished earlier is installed only now, after this pass's observations. When a loss
    // forced a restart instead, the dirty rows are left for a later pass.
    if (finished) to_end = finish_build(std::move(*finished));
    if (!to_end) dirty_locations();

    // End of pass.
    if (locked) {
      // Contention passes, so the paths are put back beside any that are left over. Sorting brings
      // duplicates together for unique: /b, /a and /a become /a and /b.
      pending_paths_.insert(pending_paths_.end(), pass_paths.begin(), pass_paths.end());
      std::sort(pending_paths_.begin(), pending_paths_.end());
      pending_paths_.erase(std::unique(pending_paths_.begin(), pending_paths_.end()), pending_paths_.end());
      std::size_t bytes = 0;
      for (const auto& p : pending_paths_) bytes += p.size();
      // Beyond either limit the single paths are given up for the roots and a reconcile, which
      // bounds what is kept while the database stays locked.
      if (pending_paths_.size() > kMaxPendingObservations || bytes > kMaxPendingObservationBytes) {
        pending_paths_ = applied_.roots;
        reconcile_ = true;
      } else {
        reconcile_ = pass_reconcile;
      }
    } else {
      reconcile_ = false;
    }
    set_settling(!pending_paths_.empty() || reconcile_);
  }

  void dirty_locations() {
    Connection& db = database_.connection;
    // value_or appears twice because a failed query and a missing row are separate layers; either
    // counts as nothing abandoned.
    std::int64_t abandoned =
        db.query_int("SELECT revision FROM catalogue_revisions WHERE domain='dirty'").value_or(std::nullopt).value_or(0);
    if (abandoned != 0) {
      set_settling(true);
      // Put off while a build is in flight. The mark is cleared only after a successful replay and
      // only if it still holds the value read above, so one raised during the replay is kept.
      if (!build_ && replay_names(context_, applied_generation_, *start_.configuration_generation, shared(),
                                  start_.names_path, std::nullopt, names_only_builder_))
        (void)db.run("UPDATE catalogue_revisions SET revision=0 WHERE domain='dirty' AND revision=?1", {abandoned});
      return;
    }
    auto rows = db.query("SELECT path,object_id FROM dirty_locations ORDER BY path LIMIT 512");
    if (!rows || rows->empty()) return;
    set_settling(true);
    std::vector<std::string> paths;
    for (auto& row : *rows)
      if (std::holds_alternative<std::string>(row[0])) paths.push_back(std::get<std::string>(row[0]));
    if (!apply_names_events(context_, applied_generation_, *start_.configuration_generation, shared(),
                            start_.names_path, paths, std::nullopt, names_only_builder_))
      return;
    // Rows are deleted after their names are applied, and only while they still hold the object
    // that was read, so a row rewritten meanwhile survives. IS also matches a NULL object_id,
    // which = would not.
    for (auto& row : *rows) (void)db.run("DELETE FROM dirty_locations WHERE path=?1 AND object_id IS ?2", {row[0], row[1]});
  }

  // `context_` and `artifacts_` are built from the first two members, and members are initialised
  // in the order they are declared, so `start_` and `database_` have to stay ahead of them.
  WriterStart start_;
  CatalogueDatabase database_;
  WriterContext context_;
  CatalogueArtifacts artifacts_;
  std::optional<PendingConfiguration> configuration_;
  std::optional<Publication> publication_;
  Configuration applied_;
  std::uint64_t applied_generation_ = 0;
  std::optional<NamesBuild> build_;
  unsigned builder_restarts_ = 0;  // builds started again in a row after their producers were killed
  NamesBuilder names_only_builder_;  // `start_.builder` with the restarts of `build_names_only`
  std::vector<std::string> pending_paths_;
  bool reconcile_ = false;
  std::vector<std::uint64_t> announced_;
};

void* writer_thread_main(void* raw) {
  std::unique_ptr<WriterStart> start(static_cast<WriterStart*>(raw));
  set_current_thread_name("halvo-names");
  run(std::move(*start));
  return nullptr;
}

}  // namespace

// Starts the builder on its own thread with a private generation counter, so one build can be
// cancelled without touching the live configuration counter. The result has to be joined in the
// end, through poll_build or cancel_names_build.
Result<NamesBuild> spawn_names_builder(const std::string& database_path, const Configuration& configuration,
                                       std::uint64_t generation, const NamesBuilder& builder) {
  NamesBuild build;
  build.generation = std::make_shared<std::atomic<std::uint64_t>>(generation);
  build.slot = std::make_shared<BuildReplySlot>();
  auto args = std::make_unique<BuilderThreadArgs>(
      BuilderThreadArgs{database_path, configuration, generation, builder, build.generation, build.slot});
  pthread_attr_t attr;
  if (int e = ::pthread_attr_init(&attr); e != 0) return fail(std::strerror(e));
  ::pthread_attr_setstacksize(&attr, kNamesBuilderStackBytes);
  int e = ::pthread_create(&build.thread, &attr, builder_thread_main, args.get());
  ::pthread_attr_destroy(&attr);
  if (e != 0) return fail(std::strerror(e));
  // From here the thread owns the arguments. After a failed create the unique_ptr still frees
  // them.
  args.release();
  build.joinable = true;
  return build;
}

void cancel_names_build(std::optional<NamesBuild>& build) {
  if (!build) return;
  // 0 differs from the nonzero generation the build was started with, so a builder that watches
  // the counter finds itself overtaken. The join still waits until the builder returns, and a
  // snapshot it finished in the meantime is deleted below.
  build->generation->store(0);
  if (build->joinable) ::pthread_join(build->thread, nullptr);
  std::optional<Result<HelperReply>> reply;
  {
    std::lock_guard lock(build->slot->mutex);
    reply = std::move(build->slot->reply);
  }
  remove_pending_file(reply);
  build.reset();
}

NamesBuilder producer_names_builder(producer::Provenance provenance, std::string directory) {
  // The returned function owns its provenance and directory, since it is called after this one has
  // returned. The producer is verified again for each build, not once for the writer's lifetime.
  return [provenance = std::move(provenance), directory = std::move(directory)](
             const std::string& database_path, const Configuration& configuration, std::uint64_t generation,
             const std::atomic<std::uint64_t>& current) -> Result<HelperReply> {
    auto verified = HALVO_TRY(directory.empty() ? producer::verify_producer(provenance)
                                                : producer::verify_producer_in(directory, provenance));
    return producer::run_filename_builder(verified, database_path, configuration, generation, current);
  };
}

void run(WriterStart start) {
  auto opened = schema::open_and_migrate(start.database_path);
  if (!opened) {
    {
      // Without a database there is no loop: the error is left in the status for the handle's
      // side, and the channel is closed.
      std::unique_lock lock(start.shared->lock);
      start.shared->status = opened.error().message;
    }
    start.commands->close();
    return;
  }
  // Copied before `start` is moved away, because the channel is closed only after the Writer and
  // its database connection have been destroyed.
  std::shared_ptr<WriterChannel> commands = start.commands;
  {
    Writer writer(std::move(start), std::move(*opened));
    writer.loop();
  }
  commands->close();
}

Result<OpenWriter> open_writer(const std::string& database_path, NamesBuilder builder,
                               std::function<throttle::IndexingPressure()> sample) {
  // The handle and the thread hold the same state objects through shared pointers, so a counter
  // raised or a command sent on one side is seen on the other.
  OpenWriter open;
  open.shared.names = open.names;
  WriterStart start{.commands = open.shared.channel,
                    .database_path = database_path,
                    .names_path = names_path_for(database_path),
                    .shared = open.names,
                    .configuration_generation = open.shared.generation,
                    .applications_generation = open.applications_generation,
                    .source_configuration = open.shared.source_configuration,
                    .application_publication = open.application_publication,
                    .observations = open.observations,
                    .names_changed = open.names_changed,
                    .builder = std::move(builder),
                    .sample = std::move(sample)};
  open.service = HALVO_TRY(WriterService::start(std::move(start)));
  return open;
}

Result<WriterService> WriterService::start(WriterStart start) {
  WriterService service;
  // Kept before `start` is moved into the thread's argument, as stop needs both the channel and
  // the counter.
  service.commands_ = start.commands;
  service.configuration_generation_ = start.configuration_generation;
  auto args = std::make_unique<WriterStart>(std::move(start));
  if (int e = ::pthread_create(&service.thread_, nullptr, writer_thread_main, args.get()); e != 0)
    return fail(std::strerror(e));
  args.release();
  service.joinable_ = true;
  return service;
}

// Relies on `joinable_` starting as false; otherwise the assignment would try to join a thread
// that was never started.
WriterService::WriterService(WriterService&& other) noexcept { *this = std::move(other); }

WriterService& WriterService::operator=(WriterService&& other) noexcept {
  if (this != &other) {
    // The thread held so far is joined before its handle is overwritten. Clearing the other
    // object's flag then leaves its destructor nothing to join.
    stop();
    commands_ = std::move(other.commands_);
    configuration_generation_ = std::move(other.configuration_generation_);
    thread_ = other.thread_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

WriterService::~WriterService() { stop(); }

void WriterService::stop() {
  if (!joinable_) return;
  // Raising the counter first makes work in progress count as overtaken, so it can end early,
  // before the loop takes up Shutdown. The join waits for the pass in hand and for any builder
  // thread the loop still has to cancel.
  if (configuration_generation_) configuration_generation_->fetch_add(1);
  (void)commands_->send(Shutdown{});
  ::pthread_join(thread_, nullptr);
  joinable_ = false;
}

}  // namespace halvo::catalogue::service
