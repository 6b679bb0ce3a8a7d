// The sampler against a test proc root with an injected clock, and against the real one.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "platform/system_sampler/system_sampler.h"
#include "testing/temp_dir.h"

namespace halvo::system_sampler {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvo::testing::TempDir;

// A proc root of four CPUs with processes whose CPU ticks the test sets.
struct FakeProc {
  TempDir root;
  // The sampler's clock returns this value, so time moves only when a test adds to it. It starts
  // an hour past the clock's epoch.
  Clock::time_point now = Clock::time_point() + 1h;
  FakeProc() {
    // Each "cpuN" line counts as one logical CPU, which is where the expected count of 4 comes
    // from.
    root.write("stat",
               "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 0 1 1 0 0 0 0 0 0\ncpu1 1 0 1 1 0 0 0 0 0 0\n"
               "cpu2 1 0 1 1 0 0 0 0 0 0\ncpu3 1 0 1 1 0 0 0 0 0 0\nbtime 1700000000\n");
    // Used memory is expected as total minus available, 16000 - 4000 = 12000 kB. The small MemFree
    // would give 15999 if it were read instead. Used swap is 2000 - 500 = 1500 kB.
    root.write("meminfo", "MemTotal:       16000 kB\nMemFree:  1 kB\nMemAvailable:    4000 kB\nSwapTotal: 2000 kB\nSwapFree: 500 kB\n");
  }
  // Writes the process's stat file, replacing an earlier one, so a second call for the same pid
  // moves its CPU total. The ticks go into field 14 (utime) and stime stays 0. The start time is
  // fixed at 5000, so a rewritten file still describes the same process.
  void process(int pid, std::uint64_t cpu_ticks, const std::string& name = "worker") {
    const std::string dir = root / std::to_string(pid);
    fs::create_directories(dir);
    std::ofstream(dir + "/stat") << fmt::format(
        "{} ({}) S 1 {} {} 0 -1 0 0 0 0 0 {} 0 0 0 20 0 1 0 5000 81920 10 0\n", pid, name, pid, pid, cpu_ticks);
  }
  // The clock lambda holds a pointer to this FakeProc, which must therefore stay in place and
  // outlive the sampler.
  SystemSampler sampler() {
    return SystemSampler(process_table::ProcRoot{root.path()}, [this] { return now; });
  }
};

TEST(SystemSampler, CpuFiguresOnlyWithinTheValidityWindow) {
  FakeProc proc;
  // Tick totals below are multiples of this rate, so the expected percentages don't depend on the
  // machine's setting.
  const long hz = ::sysconf(_SC_CLK_TCK);
  proc.process(10, 0);
  proc.process(11, 0);
  auto sampler = proc.sampler();
  auto first = sampler.sample();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->generation, 1u);
  // A percentage needs two readings, and the first sample has nothing to compare with.
  EXPECT_FALSE(first->processes[0].cpu_percent);
  EXPECT_EQ(first->logical_cpu_count, 4u);
  EXPECT_EQ(first->boot_time, 1700000000u);
  EXPECT_EQ(first->memory_total, 16000u * 1024);
  EXPECT_EQ(first->memory_used, 12000u * 1024);
  EXPECT_EQ(first->swap_used, 1500u * 1024);
  // The stat file gives resident memory in pages but virtual memory in bytes, so just the first is
  // scaled.
  EXPECT_EQ(first->processes[0].resident_memory, 10u * ::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(first->processes[0].virtual_memory, 81920u);
  EXPECT_EQ(first->processes[0].parent_pid, 1u);

  struct Step {
    std::chrono::milliseconds after;
    std::uint64_t ticks_10, ticks_11;  // totals at this step
    std::optional<float> cpu_10, cpu_11;
  };
  // 3.5 CPU-seconds in one second on four CPUs is 87.5 %; 8 is capped at 100.
  const Step steps[] = {
      {100ms, 0, 0, std::nullopt, std::nullopt},
      {1000ms, static_cast<std::uint64_t>(3.5 * hz), static_cast<std::uint64_t>(8 * hz), 87.5f, 100.0f},
      {7000ms, static_cast<std::uint64_t>(4.5 * hz), static_cast<std::uint64_t>(9 * hz), std::nullopt, std::nullopt},
      {200ms, static_cast<std::uint64_t>(4.5 * hz), static_cast<std::uint64_t>(9 * hz), 0.0f, 0.0f},
  };
  // The 100 ms step is too short for a figure, yet it becomes the next baseline: 3.5 CPU-seconds
  // over 1.0 s on four CPUs gives 87.5, while measuring from the first sample (1.1 s) would give
  // about 79.5. The 7 s step is too long for a figure and also becomes the baseline, so the
  // unchanged totals 200 ms later read 0 and not "unknown".
  for (const auto& step : steps) {
    proc.now += step.after;
    proc.process(10, step.ticks_10);
    proc.process(11, step.ticks_11);
    auto sample = sampler.sample();
    ASSERT_TRUE(sample) << sample.error().message;
    EXPECT_EQ(sample->processes[0].cpu_percent, step.cpu_10) << step.after.count();
    EXPECT_EQ(sample->processes[1].cpu_percent, step.cpu_11) << step.after.count();
  }
}

TEST(SystemSampler, BoundedRowsSmallestPidsFirst) {
  FakeProc proc;
  // One process more than the row limit, created from the highest pid down, so creation order
  // cannot pass for the expected order. Pid 10001 is the one left out, but it still counts in
  // process_total.
  for (int pid = 10'001; pid >= 1; --pid) proc.process(pid, 0);
  auto sampler = proc.sampler();
  auto sample = sampler.sample();
  ASSERT_TRUE(sample) << sample.error().message;
  EXPECT_EQ(sample->processes.size(), 10'000u);
  EXPECT_EQ(sample->process_total, 10'001u);
  EXPECT_TRUE(sample->truncated);
  EXPECT_EQ(sample->processes.front().pid, 1u);
  EXPECT_EQ(sample->processes.back().pid, 10'000u);
}

TEST(SystemSampler, RefusalsAndOddFiles) {
  FakeProc proc;
  auto empty = proc.sampler();
  // The root has its stat and meminfo files but no process directory yet, and that is an error,
  // not an empty list.
  EXPECT_EQ(empty.sample().error().message, kNoProcesses);
  // The name holds a byte that is not valid UTF-8 and a ") (" of its own. The row must end the
  // name at the last parenthesis and turn the bad byte into U+FFFD, encoded as EF BF BD.
  proc.process(5, 0, "bad\xff name) (x");
  // Without a closing parenthesis the line cannot be parsed. The process is dropped and the sample
  // still succeeds.
  proc.root.write("6/stat", "6 (truncated");
  auto sampler = proc.sampler();
  auto sample = sampler.sample();
  ASSERT_TRUE(sample) << sample.error().message;
  ASSERT_EQ(sample->processes.size(), 1u);
  EXPECT_EQ(sample->processes[0].name, "bad\xEF\xBF\xBD name) (x");

  Result<SystemSample> during;
  // Asked from another thread while one sample holds the lock.
  sampler.hold_lock_for_test([&] {
    // The join is inside the callback, so the second call has to return while the lock is held. A
    // sampler that waited for the lock would hang here. The join also makes it safe to read the
    // result afterwards.
    std::thread other([&] { during = sampler.sample(); });
    other.join();
  });
  EXPECT_EQ(during.error().message, kBusy);
  // No generation number follows the largest one, so the sampler must refuse and not wrap to 0.
  sampler.set_generation_for_test(UINT64_MAX);
  EXPECT_EQ(sampler.sample().error().message, kGenerationExhausted);
  // The generation is still exhausted at this point, so this also shows that the failed state is
  // reported first.
  sampler.poison_for_test();
  EXPECT_EQ(sampler.sample().error().message, kFailed);
}

TEST(SystemSampler, CpuSharesOfTheMachine) {
  struct Case {
    bool reading;
    std::uint64_t cores;
    double usage;
    std::optional<float> share;
  };
  // 350 over 4 cores is 87.5, and 800 over 4 is 200, capped at 100. A negative usage becomes 0,
  // but NaN and infinity give no share at all, so infinity is not treated as a full machine.
  const Case cases[] = {
      {true, 4, 350, 87.5f},
      {true, 4, 800, 100.0f},
      {true, 0, 42, 42.0f},  // no core count: divided by 1
      {true, 4, -5, 0.0f},
      {true, 4, std::nan(""), std::nullopt},
      {true, 4, INFINITY, std::nullopt},
      {false, 4, 350, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(process_cpu_share(c.reading, c.cores, c.usage), c.share) << c.usage << " over " << c.cores;
}

TEST(SystemSampler, AnOwnerIsItsRealUserIdOrUnknown) {
  FakeProc proc;
  proc.process(10, 0, "known");
  // The first Uid column is the real user ID; the effective, saved and filesystem IDs after it are
  // 0, so reading a wrong column would show up as 0.
  proc.root.write("10/status", "Name:\tknown\nUid:\t1000\t0\t0\t0\nGid:\t1000\t1000\t1000\t1000\n");
  proc.process(11, 0, "kthread");  // no status, no executable
  auto sampler = proc.sampler();
  auto sample = sampler.sample();
  ASSERT_TRUE(sample) << sample.error().message;
  ASSERT_EQ(sample->processes.size(), 2u);
  const auto& known = sample->processes[0];
  ASSERT_TRUE(known.owner.has_value());
  EXPECT_EQ(std::get<std::uint32_t>(*known.owner), 1000u);
  EXPECT_EQ(known.second_uid, 1000u);
  const auto& unknown = sample->processes[1];
  EXPECT_FALSE(unknown.owner.has_value());
  EXPECT_FALSE(unknown.second_uid.has_value());
  EXPECT_EQ(unknown.executable_path, "");
}

// The CPU time the kernel charged `pid` so far, in clock ticks (user and system).
double charged_ticks(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A process name may itself contain ')', so the name ends at the last one. Skipping it and the
  // space makes the next field number 3.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field && i <= 15; ++i)  // utime is field 14, stime 15
    if (i >= 14) ticks += std::stod(field);
  return ticks;
}

TEST(SystemSampler, BusyChildShowsItsShareOfTheMachine) {
  ChildSpec launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", "while :; do :; done"};
  auto child = spawn_child(launch).value();
  SystemSampler sampler;
  // The clock and the ticks are read just outside the two samples, so this measurement spans
  // slightly more time than the sampler's own.
  const auto started = std::chrono::steady_clock::now();
  const double ticks_before = charged_ticks(child.pid);
  ASSERT_TRUE(sampler.sample());
  std::this_thread::sleep_for(1s);
  auto sample = sampler.sample();
  // Read before the child is killed and reaped; after that its /proc entry is gone and
  // charged_ticks would return 0.
  const double ticks_after = charged_ticks(child.pid);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  ::kill(child.pid, SIGKILL);
  (void)wait_child(child.pid, 5s);
  ASSERT_TRUE(sample) << sample.error().message;
  const ProcessSample* busy = nullptr;
  for (const auto& row : sample->processes)
    if (row.pid == static_cast<std::uint32_t>(child.pid)) busy = &row;
  ASSERT_NE(busy, nullptr);
  ASSERT_TRUE(busy->cpu_percent);
  const double cpus = static_cast<double>(sample->logical_cpu_count);
  // What one fully used CPU amounts to, such as 25 % on four CPUs. The loop has a single thread
  // and cannot exceed it.
  const double share = 100.0 / cpus;
  // A shared machine may give the loop less than a whole CPU, never more; whatever it got, the
  // sample says what the kernel charged it over the same second (within a tick's rounding).
  const double charged =
      (ticks_after - ticks_before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / elapsed.count() * share;
  EXPECT_LE(*busy->cpu_percent, share * 1.1);
  // With 90 ticks at 100 Hz over 1.0 s on four CPUs, charged is 22.5 and the tolerance 7.9. The
  // second term keeps the tolerance from shrinking to nothing when the loop got little CPU time.
  EXPECT_NEAR(*busy->cpu_percent, charged, std::max(charged * 0.35, share * 0.05));
  EXPECT_TRUE(sample->machine_cpu);
}

}  // namespace
}  // namespace halvo::system_sampler
