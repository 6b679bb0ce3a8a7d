/*
 * Brings filename search up to date with the database after paths change. The paths are first
 * recorded for replay in one transaction, then built into an overlay snapshot that joins the
 * state; when the overlays would hold too much, the builder makes a new base that replaces them.
 * Snapshots are built without holding the state's lock. The generation is checked before the work
 * and again under the lock, so a superseded run publishes no snapshot.
 */
#include "platform/catalogue/names_events.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/catalogue/catalogue_file.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/sources.h"

namespace halvo::catalogue::service {
namespace {

// A failure to read the summary becomes the text shown; none means there is nothing to report.
std::optional<std::string> error_summary(Connection& db) {
  auto summary = source_error_summary(db);
  if (!summary) return summary.error().message;
  return *summary;
}

}  // namespace

// Replacing one overlay by another leaves their count unchanged, but the epoch, raised here with
// each overlay or base change, still shows it. Snapshot addresses stand for identity.
std::vector<std::uint64_t> names_fingerprint(const NamesState& n) {
  return {n.epoch,
          n.overlays.size(),
          reinterpret_cast<std::uintptr_t>(n.base_snapshot.get()),
          reinterpret_cast<std::uintptr_t>(n.apps_snapshot.get()),
          n.configuration_generation,
          n.settling ? 1u : 0u,
          n.rebuild_pending ? 1u : 0u};
}

Result<snapshot::NamesSnapshot> build_overlay(WriterContext& context, const std::string& path, std::uint64_t generation,
                                              const std::vector<std::string>& paths) {
  HALVO_TRY(snapshot::build_names_snapshot(context.db, context.database_path, path, generation, paths));
  return snapshot::open_names_snapshot(path);
}

bool replay_names(WriterContext& context, std::uint64_t generation, const std::atomic<std::uint64_t>& current,
                  NamesState& state, const std::string& names_path, const std::optional<std::string>& status,
                  const NamesBuilder& builder) {
  if (current.load() != generation) return false;
  Configuration configuration;
  {
    // Copied so that the builder runs without the lock; `rebuild_only` is then set on the copy
    // alone.
    std::shared_lock lock(state.lock);
    configuration = state.configuration;
  }
  configuration.rebuild_only = true;
  auto reply = builder(context.database_path, configuration, generation, current);
  std::optional<snapshot::NamesSnapshot> opened;
  std::optional<std::string> failure;
  if (!reply) {
    failure = reply.error().message;
  } else if (reply->error) {
    failure = *reply->error;
  } else if (auto snapshot = snapshot::open_names_snapshot(reply->snapshot_path); !snapshot) {
    failure = snapshot.error().message;
  } else {
    opened = std::move(*snapshot);
  }
  // Replay rows up to this cursor are deleted once the new base is in place: with 12, a row at 13
  // stays.
  std::uint64_t event_epoch = reply && !failure ? reply->event_epoch : 0;
  {
    std::unique_lock lock(state.lock);
    // The generation may have moved while the builder ran; its file is then removed instead of
    // becoming the base.
    if (current.load() != generation) {
      if (reply && !failure) (void)::unlink(reply->snapshot_path.c_str());
      return false;
    }
    state.rebuild_pending = false;
    if (failure) {
      state.status = failure;
      return false;
    }
    if (::rename(reply->snapshot_path.c_str(), names_path.c_str()) != 0) {
      state.status = os_error(errno);
      return false;
    }
    ++state.epoch;
    state.overlays.clear();
    state.base_snapshot = std::make_shared<const snapshot::NamesSnapshot>(std::move(*opened));
    state.status = status ? status : error_summary(context.db);
  }
  (void)context.db.run("DELETE FROM names_replay WHERE event_cursor<=?1", {static_cast<std::int64_t>(event_epoch)});
  return true;
}

bool apply_names_events(WriterContext& context, std::uint64_t generation, const std::atomic<std::uint64_t>& current,
                        NamesState& state, const std::string& names_path, const std::vector<std::string>& changed,
                        const std::optional<std::string>& earlier_failure, const NamesBuilder& builder) {
  if (current.load() != generation) return false;
  std::vector<std::string> paths = changed;
  {
    std::shared_lock lock(state.lock);
    // With 8 overlays held, their paths join the new one. It then covers them all, so on success
    // the list shrinks to one.
    if (state.overlays.size() >= kConsolidateOverlays)
      for (const auto& overlay : state.overlays) paths.insert(paths.end(), overlay.paths.begin(), overlay.paths.end());
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::vector<std::string> kept;
  for (const auto& p : paths)
    if (sources::is_outermost_root(paths, p)) kept.push_back(p);

  Connection& db = context.db;
  auto record = [&]() -> Status {
    // Takes the write lock at once, so the revision read back is the one raised here.
    HALVO_TRY_STATUS(db.exec_batch("BEGIN IMMEDIATE"));
    HALVO_TRY_STATUS(db.run("UPDATE catalogue_revisions SET revision=revision+1 WHERE domain='names-event'"));
    std::int64_t revision =
        HALVO_TRY(db.query_int("SELECT revision FROM catalogue_revisions WHERE domain='names-event'")).value_or(0);
    for (const auto& p : kept) HALVO_TRY_STATUS(record_names_replay(context, p, revision));
    return db.exec_batch("COMMIT");
  };
  if (auto recorded = record(); !recorded) {
    // A failed BEGIN leaves no transaction open, and SQLite may have rolled back by itself; there
    // is nothing to undo in either case.
    if (!sqlite3_get_autocommit(db.handle())) (void)db.exec_batch("ROLLBACK");
    std::unique_lock lock(state.lock);
    state.status = recorded.error().message;
    return false;
  }
  std::string overlay_path = with_extension(names_path, "overlay");
  // An earlier failure skips the build and becomes the status, but the paths are already recorded
  // for replay.
  Result<snapshot::NamesSnapshot> overlay =
      earlier_failure ? Result<snapshot::NamesSnapshot>(fail(*earlier_failure)) : build_overlay(context, overlay_path, generation, kept);
  {
    std::unique_lock lock(state.lock);
    if (current.load() != generation) return false;
    if (!overlay) {
      state.status = overlay.error().message;
      return false;
    }
    std::uint64_t held = 0;
    for (const auto& o : state.overlays) held += o.snapshot->name_count();
    // Past these limits the base is rebuilt instead: 8,000 names held and 300 new ones exceed
    // 8,192.
    if (overlay->name_count() <= kMaxOverlayNames && state.overlays.size() < kMaxOverlays &&
        held + overlay->name_count() <= kMaxOverlayNames) {
      std::erase_if(state.overlays, [&](const Overlay& o) { return !sources::any_path_outside(kept, o.paths); });
      ++state.epoch;
      state.overlays.push_back({kept, std::make_shared<const snapshot::NamesSnapshot>(std::move(*overlay))});
      state.status = error_summary(db);
      (void)::unlink(overlay_path.c_str());
      return true;
    }
    // A full rebuild is already pending, so no other is started here.
    if (state.rebuild_pending) {
      state.status = "Filename updates require full reconciliation";
      (void)db.run("UPDATE catalogue_revisions SET revision=revision+1 WHERE domain='names-replay'");
      return false;
    }
  }
  // The lock was released above because replay_names takes it itself, and a shared_mutex isn't
  // recursive.
  return replay_names(context, generation, current, state, names_path, std::nullopt, builder);
}

}  // namespace halvo::catalogue::service
