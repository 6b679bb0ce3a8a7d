// Reflow of a long session when its pane narrows and widens again: 100,000 lines of scrollback,
// some wider than the narrow pane, rewrapped from 160 to 80 columns and back, each step followed
// by reading the visible screen. The peer is tmux holding the same output, `resize-window` to the
// same widths, each timed to the reply of the `capture-pane -p` that follows it (asked over one
// control-mode client). The ratio is printed at the end; at most 1 means this model is as fast.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <thread>

#include "bench/screen/tmux_peer.h"
#include "bench/support/ratio_reporter.h"
#include "jux/screen/screen.h"

namespace {

using halvo::bench::TmuxPeer;

constexpr int kRows = 50;
constexpr int kWide = 160;
constexpr int kNarrow = 80;
constexpr std::size_t kLines = 100000;
// Room for every line at the narrow width too, on both sides.
constexpr std::size_t kHistory = 3 * kLines;

// Numbered lines of 20 to 159 characters, every fourth one coloured.
const std::string& session_output() {
  static const std::string out = [] {
    std::string text;
    std::uint64_t x = 0x2545F4914F6CDD1Dull;
    for (std::size_t i = 0; i < kLines; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      const std::size_t length = 20 + x % 140;
      std::string line = fmt::format("{:06} ", i);
      if (i % 4 == 0) line += fmt::format("\x1b[3{}m", i % 8);
      while (line.size() < length) line += static_cast<char>('a' + (x >> 8) % 26), x = x * 6364136223846793005ull + 1;
      text += line;
      text += "\x1b[0m\r\n";
    }
    return text;
  }();
  return out;
}

// What `capture-pane -p` hands back: the visible rows as text.
std::string visible_text(const jux::screen::Screen& screen) {
  std::string out;
  for (std::uint16_t r = 0; r < screen.rows(); ++r) {
    const jux::screen::RowRef row = screen.screen_row(r);
    for (std::size_t c = 0; c < row.used; ++c) {
      if (row.cells[c].wide_continuation()) continue;
      if (row.cells[c].has_text()) row.cells[c].append_text(out); else out += ' ';
    }
    out += '\n';
  }
  return out;
}

void BM_JuxReflow(benchmark::State& state) {
  jux::screen::Screen screen(kRows, kWide, kHistory);
  screen.feed(session_output());
  std::size_t bytes = 0;
  for (auto _ : state) {
    screen.resize(kRows, kNarrow);
    bytes += visible_text(screen).size();
    screen.resize(kRows, kWide);
    bytes += visible_text(screen).size();
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["scrollback_rows"] = static_cast<double>(screen.scrollback_rows());
  state.SetLabel("160 -> 80 -> 160 columns, visible rows read after each");
}
BENCHMARK(BM_JuxReflow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TmuxReflow(benchmark::State& state) {
  TmuxPeer peer;
  if (!peer.start(session_output(), kWide, kRows, kHistory)) {
    state.SkipWithError("tmux could not be started");
    return;
  }
  // The whole output is in tmux's history before the timing starts.
  // (tmux may still be reading the output when `cat` has ended.)
  const std::string last = fmt::format("{:06}", kLines - 1);
  bool shown = false;
  for (int attempt = 0; attempt < 240 && !shown; ++attempt) {
    shown = peer.ask({"capture-pane -p"}).find(last) != std::string::npos;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  if (!shown) {
    state.SkipWithError("tmux does not show the last line");
    return;
  }
  const std::vector<std::string> narrow = {fmt::format("resize-window -x {} -y {}", kNarrow, kRows), "capture-pane -p"};
  const std::vector<std::string> wide = {fmt::format("resize-window -x {} -y {}", kWide, kRows), "capture-pane -p"};
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes += peer.ask(narrow).size();
    bytes += peer.ask(wide).size();
  }
  benchmark::DoNotOptimize(bytes);
  // The reply block is "%begin ...", the value, "%end ..."; notifications may come before it.
  const std::string history = peer.ask({"display-message -p '#{history_size}'"});
  const std::size_t begin = history.find("%begin ");
  const std::size_t value = begin == std::string::npos ? begin : history.find('\n', begin);
  state.counters["history_size"] = value == std::string::npos ? 0 : std::strtod(history.c_str() + value + 1, nullptr);
  state.SetLabel("resize-window 160 -> 80 -> 160, capture-pane -p after each");
}
BENCHMARK(BM_TmuxReflow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(
      argc, argv,
      {{"reflow of 100,000 lines 160 -> 80 -> 160 columns: jux / tmux (goal at most 1x)", "BM_JuxReflow/real_time",
        "BM_TmuxReflow/real_time"}},
      halvo::bench::Clock::Real);
}
