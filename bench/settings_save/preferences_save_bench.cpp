// The cost of the conflict-checked preference save next to the least a safe writer does: the
// same lock file taken with flock, the same bytes written to a temporary file, synced and
// renamed over preferences.json. Prints the ratio of the two means.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/records/preferences_record.h"
#include "platform/settings/settings.h"
#include "testing/temp_dir.h"
#include "ui/settings/settings_jobs.h"

namespace {

namespace hs = halvo::settings;

double g_save_ns = 0;
double g_plain_ns = 0;

void plain_write(const std::string& directory, const std::string& bytes) {
  const std::string lock_path = directory + "/Settings/preferences.lock";
  const std::string target = directory + "/Settings/preferences.json";
  const std::string temporary = target + ".tmp";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ::flock(lock, LOCK_EX);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  (void)!::write(fd, bytes.data(), bytes.size());
  ::fsync(fd);
  ::close(fd);
  ::rename(temporary.c_str(), target.c_str());
  ::flock(lock, LOCK_UN);
  ::close(lock);
}

void BM_PreferencesSave(benchmark::State& state) {
  halvo::testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0700);
  auto baseline = hs::default_preferences();
  std::uint32_t lines = 256;
  for (auto _ : state) {
    auto next = baseline;
    next.terminal_scrollback = lines = lines == 100'000 ? 256 : lines + 1;
    auto result = halvo::ui::settings::run_preferences_save(dir.path(), next, baseline);
    if (!std::holds_alternative<halvo::ui::settings::save_result::Saved>(result)) {
      state.SkipWithError("the save did not write");
      break;
    }
    baseline = next;
  }
}

void BM_PlainLockedWrite(benchmark::State& state) {
  halvo::testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0700);
  ::mkdir((dir.path() + "/Settings").c_str(), 0700);
  const std::string bytes = halvo::records::encode_preferences(hs::default_preferences()).value();
  for (auto _ : state) plain_write(dir.path(), bytes);
}

BENCHMARK(BM_PreferencesSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLockedWrite)->Unit(benchmark::kMicrosecond);

// Keeps each run's mean real time, then prints their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const double ns = run.GetAdjustedRealTime();
      if (run.benchmark_name().starts_with("BM_PreferencesSave")) g_save_ns = ns;
      if (run.benchmark_name().starts_with("BM_PlainLockedWrite")) g_plain_ns = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_save_ns > 0 && g_plain_ns > 0)
    std::printf("preference save / plain locked write: %.2f\n", g_save_ns / g_plain_ns);
  return 0;
}
