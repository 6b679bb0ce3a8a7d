// The cost of the conflict-checked preference save next to the least a safe writer does: the
// same lock file taken with flock, the same bytes written to a temporary file, synced and
// renamed over preferences.json. Prints the ratio of the two times (the medians under
// --benchmark_repetitions).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>

#include "bench/support/ratio_reporter.h"

#include "platform/records/preferences_record.h"
#include "platform/settings/settings.h"
#include "testing/temp_dir.h"
#include "ui/settings/settings_jobs.h"

namespace {

namespace hs = halvo::settings;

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

}  // namespace

int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(
      argc, argv, {{"preference save / plain locked write", "BM_PreferencesSave", "BM_PlainLockedWrite"}});
}
