#pragma once
// Keeping what filename search sees in step with the database: changed paths become small
// overlay snapshots over the base snapshot until too much has changed, then the base is
// rebuilt whole by the producer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue/crawl.h"
#include "platform/catalogue/owner_helper.h"
#include "platform/catalogue/snapshot.h"

namespace halvo::catalogue::service {

inline constexpr std::size_t kMaxOverlayNames = 8192;
inline constexpr std::size_t kMaxOverlays = 16;
inline constexpr std::size_t kConsolidateOverlays = 8;

struct Overlay {
  std::vector<std::string> paths;
  std::shared_ptr<const snapshot::NamesSnapshot> snapshot;
};

struct NamesState {
  std::shared_mutex lock;
  std::vector<Overlay> overlays;
  Configuration configuration;
  std::optional<std::string> status;
  std::shared_ptr<const snapshot::NamesSnapshot> base_snapshot;
  std::uint64_t epoch = 0;
  bool rebuild_pending = false;
  // Written by the writer service and the application publication.
  std::uint64_t configuration_generation = 0;
  std::optional<std::string> configuration_error;
  std::optional<std::string> apps_error;
  std::set<std::int64_t> enabled_source_ids;
  std::shared_ptr<const snapshot::NamesSnapshot> apps_snapshot;
  std::int64_t apps_source_id = 0;  // of `apps_snapshot`
  bool apps_pending = false;
  bool settling = false;  // observation paths pending or a full reconciliation owed
};

// What filename search sees of the state, as values that differ whenever it moved: the epoch,
// the overlays, the snapshots in use, the configuration applied and the settling flags. Read
// under the state's lock by the caller.
std::vector<std::uint64_t> names_fingerprint(const NamesState& state);

// A full build of the database's names snapshot (normally the packaged producer).
using NamesBuilder = std::function<Result<HelperReply>(const std::string& database_path, const Configuration&,
                                                       std::uint64_t generation,
                                                       const std::atomic<std::uint64_t>& current_generation)>;

Result<snapshot::NamesSnapshot> build_overlay(WriterContext& context, const std::string& path, std::uint64_t generation,
                                              const std::vector<std::string>& paths);

bool replay_names(WriterContext& context, std::uint64_t generation, const std::atomic<std::uint64_t>& current,
                  NamesState& state, const std::string& names_path, const std::optional<std::string>& status,
                  const NamesBuilder& builder);

bool apply_names_events(WriterContext& context, std::uint64_t generation, const std::atomic<std::uint64_t>& current,
                        NamesState& state, const std::string& names_path, const std::vector<std::string>& changed,
                        const std::optional<std::string>& earlier_failure, const NamesBuilder& builder);

}  // namespace halvo::catalogue::service
