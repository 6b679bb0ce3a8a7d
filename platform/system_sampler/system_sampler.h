#pragma once
// The process-wide sampler behind the System and Diagnose panels: the process table from our
// own /proc reader, bounded and sorted by pid, with CPU figures normalised to the machine when
// the previous reading is recent enough to make them meaningful. One sample at a time; an
// overlapping request is refused at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "domain/system/system_sample.h"
#include "foundation/poisonable_mutex.h"
#include "foundation/result.h"
#include "platform/process_table/process_table.h"

namespace halvo::system_sampler {

inline constexpr auto kMinCpuInterval = std::chrono::milliseconds(200);
inline constexpr auto kMaxCpuInterval = std::chrono::milliseconds(6000);
inline constexpr std::size_t kMaxRows = system::kMaxSampledProcesses;

inline constexpr char kBusy[] = "A sample is still running. Wait for the next refresh.";
inline constexpr char kFailed[] = "The sampler failed. Restart halvo to resume inspection.";
inline constexpr char kGenerationExhausted[] = "System sampler generation exhausted.";
inline constexpr char kNoProcesses[] = "The process table could not be collected.";

using Clock = std::chrono::steady_clock;

// A process's CPU share of the machine in percent: `usage` (percent of one core) over the
// logical cores (0 counts as 1), kept within 0 to 100. None without a reading to compare with,
// or when the usage is not finite.
std::optional<float> process_cpu_share(bool reading_available, std::uint64_t logical_cores, double usage);

class SystemSampler {
 public:
  explicit SystemSampler(process_table::ProcRoot root = {}, std::function<Clock::time_point()> clock = Clock::now);

  Result<SystemSample> sample();

  // Kept for tests: a sampler whose generation counter stands at `generation` (its "exhausted"
  // refusal), and one whose lock a failed holder left poisoned.
  void set_generation_for_test(std::uint64_t generation);
  void poison_for_test() { mutex_.lock().poison(); }
  // Kept for tests: holds the lock while `during` runs, so a second sample meets a busy sampler.
  void hold_lock_for_test(const std::function<void()>& during);

 private:
  struct Reading {
    std::uint64_t start_ticks = 0;
    std::uint64_t cpu_ticks = 0;
  };
  struct MachineTicks {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
  };

  process_table::ProcRoot root_;
  std::function<Clock::time_point()> clock_;
  PoisonableMutex mutex_;
  // Guarded by mutex_:
  std::optional<Clock::time_point> last_refresh_;
  std::map<std::uint32_t, Reading> previous_;
  std::optional<MachineTicks> previous_machine_;
  std::uint64_t generation_ = 0;
};

// The process-wide sampler.
SystemSampler& shared_sampler();
inline Result<SystemSample> sample() { return shared_sampler().sample(); }

}  // namespace halvo::system_sampler
