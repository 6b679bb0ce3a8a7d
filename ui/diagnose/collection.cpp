/*
 * Builds one diagnostic snapshot in a fixed order: system sample, volume capacity, the folders,
 * then the values copied from the context. A source that fails leaves its fields at their defaults
 * and can add a classified error, so a partial snapshot still counts as success. The raised cancel
 * flag, checked between the steps, is what makes the collection return a failure.
 */
#include "ui/diagnose/collection.h"

#include <algorithm>
#include <chrono>

#include "platform/diagnostics/report.h"
#include "platform/diagnostics/saved_review.h"
#include "platform/diagnostics/site_walk.h"
#include "platform/diagnostics/volume_capacity.h"

namespace halvo::diagnose {

using records::diagnostics::ErrorSource;
using records::diagnostics::Signals;

Result<DiagnoseSnapshot> collect_snapshot(const DiagnoseContext& context, const CollectionSources& sources,
                                          const std::atomic<bool>& cancelled) {
  HALVO_TRY_STATUS(diagnostics::check_cancelled(cancelled));
  DiagnoseSnapshot snapshot;
  // An empty std::function throws when called, so a missing sampler is turned into a failed result
  // and takes the same path as one that fails.
  auto sample = sources.sample ? sources.sample() : Result<SystemSample>(fail("The sampler is unavailable."));
  if (sample) {
    snapshot.signals = Signals{sample->sampled_at, sample->boot_time,    sample->machine_cpu, sample->logical_cpu_count,
                               sample->memory_used, sample->memory_total, sample->swap_used};
  } else if (auto error = diagnostics::classify_error(ErrorSource::system_sampler, sample.error().message)) {
    snapshot.errors.push_back(*error);
  }
  HALVO_TRY_STATUS(diagnostics::check_cancelled(cancelled));
  if (auto capacity = diagnostics::volume_capacity(context.workspace_root)) {
    snapshot.disk_total = capacity->total_bytes;
    snapshot.disk_available = capacity->available_bytes;
  } else if (auto error = diagnostics::classify_error(ErrorSource::volume, capacity.error().message)) {
    snapshot.errors.push_back(*error);
  }

  const std::optional<std::string> home = sources.home ? sources.home() : std::nullopt;
  // One budget serves the walks of all folders, and it carries the cancel flag so that a long walk
  // can see it too.
  diagnostics::WalkBudget budget;
  budget.cancelled = &cancelled;
  // With eight folders in the context, the first six are observed and the rest are passed over.
  const std::size_t observed = std::min(context.sites.size(), kMaxSites);
  for (std::size_t i = 0; i < observed; ++i) {
    HALVO_TRY_STATUS(diagnostics::check_cancelled(cancelled));
    snapshot.sites.push_back(diagnostics::observe_site(context.sites[i].kind, context.sites[i].path, home, budget));
  }
  HALVO_TRY_STATUS(diagnostics::check_cancelled(cancelled));

  snapshot.search = context.search;
  // Trims the snapshot's copy, keeping the first failures; the context is const and stays whole.
  if (snapshot.search && snapshot.search->failures.size() > diagnostics::kMaxSearchFailures)
    snapshot.search->failures.resize(diagnostics::kMaxSearchFailures);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which is stored as 0.
  snapshot.captured_at = std::max(0.0, std::chrono::duration<double>(now).count());
  snapshot.os = diagnostics::operating_system_text(sources.release_file);
  snapshot.app_version = kAppVersion;
  snapshot.source_revision = kSourceRevision;
  snapshot.accessibility = context.accessibility;
  snapshot.microphone = context.microphone;
  snapshot.speech = context.speech;
  return snapshot;
}

}  // namespace halvo::diagnose
