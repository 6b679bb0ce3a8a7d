/*
 * Reads the machine and its processes from a /proc tree and turns tick counters into CPU
 * percentages by comparing them with the reading before. sample() holds the lock throughout: it
 * reads the machine totals, then each process, stores the new counters for the next call, and only
 * then sorts, caps and validates the rows. A first sample therefore has no CPU figures, nor has
 * one taken too soon or too long after the last.
 */
#include "platform/system_sampler/system_sampler.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "foundation/utf8.h"

namespace halvo::system_sampler {
namespace {

// The whole token must be digits: "12kB", "-1", an empty token and a value too large for 64 bits
// all give none.
std::optional<std::uint64_t> number(std::string_view token) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

// The words are views into `line` and must not outlive its text. Runs of blanks give no empty
// words.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// A last line without a newline is still passed on, and a final newline adds no empty line: "a\nb"
// and "a\nb\n" both give a and b.
template <typename Each>
void for_each_line(std::string_view text, Each&& each) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    each(text.substr(at, end - at));
    at = end + 1;
  }
}

struct MachineFigures {
  std::uint64_t busy_ticks = 0, total_ticks = 0;
  std::uint64_t cpu_count = 0;
  std::uint64_t boot_time = 0;
  std::uint64_t memory_total = 0, memory_available = 0, swap_total = 0, swap_free = 0;
};

MachineFigures read_machine(const process_table::ProcRoot& root) {
  MachineFigures m;
  if (auto stat = process_table::read_proc_file(root.path + "/stat")) {
    for_each_line(*stat, [&](std::string_view line) {
      auto w = words(line);
      if (w.empty()) return;
      if (w[0] == "cpu") {
        std::uint64_t total = 0, idle = 0;
        // Only the first eight figures count, because the guest times after them are already
        // contained in user and nice. With "cpu 100 0 50 800 50 0 0 0" the total is 1000, idle is
        // 850 and busy is 150.
        for (std::size_t i = 1; i < w.size() && i <= 8; ++i) {
          std::uint64_t value = number(w[i]).value_or(0);
          total += value;
          if (i == 4 || i == 5) idle += value;  // idle and iowait
        }
        m.total_ticks = total;
        m.busy_ticks = total - idle;
      } else if (w[0].starts_with("cpu") && w[0].size() > 3) {
        // Lines such as cpu0 and cpu1 stand for one core each.
        ++m.cpu_count;
      } else if (w[0] == "btime" && w.size() > 1) {
        m.boot_time = number(w[1]).value_or(0);
      }
    });
  }
  if (auto info = process_table::read_proc_file(root.path + "/meminfo")) {
    for_each_line(*info, [&](std::string_view line) {
      auto w = words(line);
      if (w.size() < 2) return;
      // The kB in meminfo are units of 1024 bytes.
      std::uint64_t bytes = number(w[1]).value_or(0) * 1024;
      if (w[0] == "MemTotal:") m.memory_total = bytes;
      else if (w[0] == "MemAvailable:") m.memory_available = bytes;
      else if (w[0] == "SwapTotal:") m.swap_total = bytes;
      else if (w[0] == "SwapFree:") m.swap_free = bytes;
    });
  }
  // Used when no per-core line was read. sysconf may return -1, and the count must stay at least
  // 1.
  if (m.cpu_count == 0) m.cpu_count = std::max<long>(1, ::sysconf(_SC_NPROCESSORS_ONLN));
  return m;
}

std::optional<std::uint32_t> real_uid(const std::string& status) {
  auto line = process_table::parse_uid_line(status);
  if (!line.ids || line.ids->empty()) return std::nullopt;
  return line.ids->front();
}

std::optional<std::string> executable_of(const std::string& link) {
  char buffer[4096];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  // readlink cuts a long path without an error, so a full buffer may hold only part of it and
  // counts as unknown.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  return replace_invalid_utf8(std::string_view(buffer, static_cast<std::size_t>(n)));
}

}  // namespace

std::optional<float> process_cpu_share(bool reading_available, std::uint64_t logical_cores, double usage) {
  if (!reading_available || !std::isfinite(usage)) return std::nullopt;
  // A usage of 200 on 8 cores gives 25.
  const double share = usage / static_cast<double>(std::max<std::uint64_t>(1, logical_cores));
  return static_cast<float>(std::clamp(share, 0.0, 100.0));
}

SystemSampler::SystemSampler(process_table::ProcRoot root, std::function<Clock::time_point()> clock)
    : root_(std::move(root)), clock_(std::move(clock)) {}

void SystemSampler::set_generation_for_test(std::uint64_t generation) {
  auto guard = mutex_.lock();
  generation_ = generation;
}

void SystemSampler::hold_lock_for_test(const std::function<void()>& during) {
  auto guard = mutex_.lock();
  during();
}

Result<SystemSample> SystemSampler::sample() {
  const auto started = Clock::now();
  // try_lock refuses an overlapping call at once instead of making it wait.
  auto guard = mutex_.try_lock();
  if (!guard) return fail(kBusy);
  if (guard->poisoned()) return fail(kFailed);

  const auto now = clock_();
  std::optional<double> elapsed_seconds;
  if (last_refresh_) {
    auto since = now - *last_refresh_;
    // Both limits are included. Outside them the CPU figures stay absent, but the reading is still
    // stored as the base for the next sample.
    if (since >= kMinCpuInterval && since <= kMaxCpuInterval)
      elapsed_seconds = std::chrono::duration<double>(since).count();
  }
  const MachineFigures machine = read_machine(root_);
  const double ticks_per_second = static_cast<double>(std::max<long>(1, ::sysconf(_SC_CLK_TCK)));
  const long page_size = std::max<long>(1, ::sysconf(_SC_PAGESIZE));

  std::vector<ProcessSample> rows;
  std::map<std::uint32_t, Reading> readings;
  for (pid_t pid : process_table::list_process_ids(root_)) {
    auto fields = process_table::read_stat(pid, root_);
    if (!fields) continue;  // ended while the table was read
    const std::string base = root_.path + "/" + std::to_string(pid);
    ProcessSample row;
    row.pid = static_cast<std::uint32_t>(pid);
    row.name = replace_invalid_utf8(fields->command);
    // Start ticks count from boot. With boot time 1000, 550 ticks and 100 ticks per second, the
    // fraction is dropped and the start is 1005.
    row.start_time = machine.boot_time + static_cast<std::uint64_t>(static_cast<double>(fields->start_ticks) / ticks_per_second);
    row.resident_memory = fields->resident_pages > 0 ? static_cast<std::uint64_t>(fields->resident_pages) * page_size : 0;
    row.virtual_memory = fields->virtual_bytes;
    if (fields->parent > 0) row.parent_pid = static_cast<std::uint32_t>(fields->parent);
    row.executable_path = executable_of(base + "/exe").value_or("");
    if (auto status = process_table::read_proc_file(base + "/status"))
      if (auto uid = real_uid(*status)) {
        // The owner is the numeric form here; unknown (absent) when the status names no uid.
        row.owner = *uid;
        row.second_uid = *uid;
      }
    const std::uint64_t cpu_ticks = fields->user_ticks + fields->system_ticks;
    readings[row.pid] = Reading{fields->start_ticks, cpu_ticks};
    if (elapsed_seconds) {
      auto before = previous_.find(row.pid);
      // A pid can be reused, so the start ticks must match as well. The last condition keeps the
      // unsigned subtraction from wrapping.
      if (before != previous_.end() && before->second.start_ticks == fields->start_ticks &&
          cpu_ticks >= before->second.cpu_ticks) {
        double used = static_cast<double>(cpu_ticks - before->second.cpu_ticks) / ticks_per_second;
        // 50 ticks more at 100 per second over 2 seconds is 25 percent of one core, or 6.25
        // percent of a machine with 4.
        row.cpu_percent = process_cpu_share(true, machine.cpu_count, used / *elapsed_seconds * 100.0);
      }
    }
    rows.push_back(std::move(row));
  }

  std::optional<float> machine_cpu;
  // The total must have grown, or the division would be by zero, and a busy count that went down
  // would wrap. A total up by 400 with busy up by 100 gives 25 percent.
  if (elapsed_seconds && previous_machine_ && machine.total_ticks > previous_machine_->total &&
      machine.busy_ticks >= previous_machine_->busy) {
    double percent = static_cast<double>(machine.busy_ticks - previous_machine_->busy) /
                     static_cast<double>(machine.total_ticks - previous_machine_->total) * 100.0;
    if (std::isfinite(percent)) machine_cpu = static_cast<float>(std::min(100.0, percent));
  }
  // Stored before the refusals below, so even a refused sample serves as the base for the next.
  // Replacing the whole map also forgets processes that have ended.
  last_refresh_ = now;
  previous_ = std::move(readings);
  previous_machine_ = MachineTicks{machine.busy_ticks, machine.total_ticks};

  // The counter never wraps: at its maximum this and later calls are refused.
  if (generation_ == std::numeric_limits<std::uint64_t>::max()) return fail(kGenerationExhausted);
  ++generation_;

  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  // Taken before the cut, so process_total gives the full number. The cut keeps the lowest pids.
  const std::uint64_t found = rows.size();
  if (rows.size() > kMaxRows) rows.resize(kMaxRows);
  if (rows.empty()) return fail(kNoProcesses);

  SystemSample sample;
  sample.processes = std::move(rows);
  sample.machine_cpu = machine_cpu;
  sample.generation = generation_;
  // Wall-clock time, unlike the steady clock used for the intervals.
  sample.sampled_at = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  sample.boot_time = machine.boot_time;
  sample.collection_time_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  sample.logical_cpu_count = machine.cpu_count;
  sample.memory_total = machine.memory_total;
  // More available than total, as when MemTotal was not read, gives 0 instead of a wrapped
  // unsigned value.
  sample.memory_used = machine.memory_total > machine.memory_available ? machine.memory_total - machine.memory_available : 0;
  sample.swap_used = machine.swap_total > machine.swap_free ? machine.swap_total - machine.swap_free : 0;
  sample.process_total = found;
  sample.truncated = found > kMaxRows;
  HALVO_TRY_STATUS(system::validate_sample(sample));
  return sample;
}

// Created on the first call. All callers share its previous reading, so a call 100 ms after
// another caller's sample gets no CPU figures.
SystemSampler& shared_sampler() {
  static SystemSampler sampler;
  return sampler;
}

}  // namespace halvo::system_sampler
