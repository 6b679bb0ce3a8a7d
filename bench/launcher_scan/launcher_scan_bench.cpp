// The launcher's applications scan of the machine's /usr/share/applications, warm, against
// find with grep listing the same folder's application entries: medians of a few rounds and
// the ratio. The scan reads every entry, resolves its icon (up to 25 probes) and sorts at most
// 2,048 rows with ICU lower-casing; the bare tools only match one line per file.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/support/median_time.h"
#include "foundation/child_process.h"
#include "testing/temp_dir.h"
#include "ui/launcher_preview/discovery.h"

namespace {

using halvo::bench::median_ms;

}  // namespace

int main() {
  namespace lp = halvo::launcher_preview;
  halvo::testing::TempDir state;
  lp::DiscoveryRoots roots;
  roots.application_dirs = {"/usr/share/applications"};
  std::size_t rows = 0;
  // Warm: the first round fills the page cache for both sides.
  (void)lp::scan(state.path(), lp::LauncherPreviewMode::Applications, {}, {}, roots);
  const double ours = median_ms(15, [&] {
    auto scanned = lp::scan(state.path(), lp::LauncherPreviewMode::Applications, {}, {}, roots);
    rows = scanned.size();
    benchmark::DoNotOptimize(scanned);
  });
  halvo::ChildSpec find;
  find.program = "find";
  find.args = {"/usr/share/applications", "-name", "*.desktop", "-exec", "grep", "-l", "^Type=Application", "{}", "+"};
  const double bare = median_ms(15, [&] { benchmark::DoNotOptimize(halvo::run_child(find, "")); });
  std::printf("applications scan (%zu rows)   halvo %8.2f ms   find+grep %8.2f ms   ratio %5.2fx\n", rows, ours, bare,
              ours / bare);
  return 0;
}
