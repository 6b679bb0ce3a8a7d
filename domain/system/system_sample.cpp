#include "domain/system/system_sample.h"

#include <unordered_set>

namespace halvo::system {
namespace {

bool is_percent(float value) { return std::isfinite(value) && value >= 0.0f && value <= 100.0f; }

}  // namespace

Status validate_sample(const SystemSample& sample) {
  const std::uint64_t listed = sample.processes.size();
  if (sample.kind != SystemSample::kSupportedKind || sample.generation == 0 || sample.logical_cpu_count == 0 ||
      !std::isfinite(sample.sampled_at) || !std::isfinite(sample.collection_time_ms) ||
      sample.collection_time_ms < 0 || sample.memory_total == 0 || listed > kMaxSampledProcesses ||
      sample.process_total < listed || sample.truncated != (sample.process_total > listed))
    return fail("Unsupported or incomplete system sample.");

  std::unordered_set<std::uint32_t> seen;
  seen.reserve(sample.processes.size());
  for (const ProcessSample& process : sample.processes) {
    if (!seen.insert(process.pid).second || (process.cpu_percent && !is_percent(*process.cpu_percent)))
      return fail("Invalid process identity or CPU sample.");
  }
  if (sample.machine_cpu && !is_percent(*sample.machine_cpu)) return fail("Invalid machine CPU sample.");
  return {};
}

}  // namespace halvo::system
