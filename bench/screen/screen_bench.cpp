// The terminal's headline figures, each against a named peer in the same run:
//   parser and screen model throughput (MB/s) against libvterm, on a generated session corpus
//   and on base64 text;
//   a viewport capture at 120x32 with full scrollback, both sides holding the same session
//   output: our session.viewport reply (every visible cell with its attributes as JSON,
//   the cursor, modes and history window) against tmux answering for the same things,
//   `capture-pane -e -p` (the visible rows as text with SGR attributes) and a
//   `display-message -p` of the cursor, modes and history position (asked over one tmux
//   control-mode client, so no process start is counted).
// The ratios are printed at the end; above 1 means this model is faster.

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include <vterm.h>

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "bench/screen/tmux_peer.h"
#include "jux/screen/screen.h"
#include "jux/screen/session_capture.h"
#include "testing/vt_corpus.h"

namespace {

using halvo::bench::TmuxPeer;

constexpr int kRows = 32;
constexpr int kCols = 120;
constexpr std::size_t kCorpusBytes = 8 << 20;
constexpr std::size_t kScrollbackRows = 10000;

const std::string& session_corpus() {
  static const std::string corpus = halvo::testing::VtCorpus(7).generate(kCorpusBytes, kRows, kCols);
  return corpus;
}

const std::string& base64_corpus() {
  static const std::string corpus = [] {
    std::string out;
    std::uint64_t x = 88172645463325252ull;
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    while (out.size() < kCorpusBytes) {
      for (int i = 0; i < 76; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        out.push_back(alphabet[x % 64]);
      }
      out += "\r\n";
    }
    return out;
  }();
  return corpus;
}

void feed_in_chunks(const std::string& corpus, auto&& feed) {
  constexpr std::size_t kChunk = 8192;  // what the pty reader hands over at most
  for (std::size_t at = 0; at < corpus.size(); at += kChunk) feed(std::string_view(corpus).substr(at, kChunk));
}

void run_jux(benchmark::State& state, const std::string& corpus) {
  for (auto _ : state) {
    jux::screen::Screen screen(kRows, kCols, kScrollbackRows);
    feed_in_chunks(corpus, [&](std::string_view piece) { screen.feed(piece); });
    benchmark::DoNotOptimize(screen.cursor_row());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}

// libvterm with a scrollback that keeps the same 10,000 rows as cell copies.
struct VtermScrollback {
  std::deque<std::vector<VTermScreenCell>> rows;
  static int push(int cols, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<VtermScrollback*>(user);
    self->rows.emplace_back(cells, cells + cols);
    if (self->rows.size() > kScrollbackRows) self->rows.pop_front();
    return 1;
  }
};

void run_vterm(benchmark::State& state, const std::string& corpus) {
  for (auto _ : state) {
    VTerm* vt = vterm_new(kRows, kCols);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    VtermScrollback scrollback;
    static VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = &VtermScrollback::push;
    vterm_screen_set_callbacks(screen, &callbacks, &scrollback);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    feed_in_chunks(corpus, [&](std::string_view piece) { vterm_input_write(vt, piece.data(), piece.size()); });
    vterm_free(vt);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}

void BM_JuxScreen_Session(benchmark::State& state) { run_jux(state, session_corpus()); }
void BM_Libvterm_Session(benchmark::State& state) { run_vterm(state, session_corpus()); }
void BM_JuxScreen_Base64(benchmark::State& state) { run_jux(state, base64_corpus()); }
void BM_Libvterm_Base64(benchmark::State& state) { run_vterm(state, base64_corpus()); }
// The whole per-chunk path of a session: screen, sequences, base64 and retention.
void BM_JuxSessionRecord_Base64(benchmark::State& state) {
  const std::string& corpus = base64_corpus();
  for (auto _ : state) {
    jux::screen::SessionCapture capture(kRows, kCols, false);
    feed_in_chunks(corpus, [&](std::string_view piece) { benchmark::DoNotOptimize(capture.record_output(piece)); });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}
BENCHMARK(BM_JuxSessionRecord_Base64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JuxScreen_Session)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libvterm_Session)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JuxScreen_Base64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libvterm_Base64)->Unit(benchmark::kMillisecond);

// Coloured lines that fill the scrollback and the screen.
std::string scrollback_fill() {
  std::string out;
  for (std::size_t i = 0; i < kScrollbackRows + kRows; ++i) {
    out += fmt::format("\x1b[3{}m{:06}\x1b[0m \x1b[1m", i % 8, i);
    out.append(60 + i % 40, static_cast<char>('a' + i % 26));
    out += "\x1b[0m\r\n";
  }
  return out;
}

// The screen-only reply: no replay of the retained output, which tmux has no counterpart for.
void BM_JuxViewport(benchmark::State& state) {
  jux::screen::SessionCapture capture(kRows, kCols, false);
  const std::string fill = scrollback_fill();
  feed_in_chunks(fill, [&](std::string_view piece) { (void)capture.record_output(piece); });
  const jux::screen::CaptureRequest request{capture.sequence(), 0, true, false};
  const jux::screen::CaptureContext context{R"({"id":"bench"})"};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto data = capture.capture(request, context);
    bytes += data->size();
    benchmark::DoNotOptimize(data);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  state.SetLabel("session.viewport JSON: cells with attributes, cursor, modes, history");
}
BENCHMARK(BM_JuxViewport)->Unit(benchmark::kMicrosecond);

void BM_TmuxViewport(benchmark::State& state) {
  TmuxPeer peer;
  if (!peer.start(scrollback_fill(), kCols, kRows, kScrollbackRows)) {
    state.SkipWithError("tmux could not be started");
    return;
  }
  // What our reply holds beside the cells, by tmux's names for it.
  const std::vector<std::string> viewport = {
      "capture-pane -e -p",
      "display-message -p '#{cursor_x} #{cursor_y} #{cursor_flag} #{alternate_on} #{keypad_cursor_flag} "
      "#{keypad_flag} #{mouse_any_flag} #{mouse_sgr_flag} #{history_size} #{history_limit} #{scroll_position} "
      "#{pane_width} #{pane_height}'"};
  // The last filled line is on screen, so both sides show the same rows.
  if (peer.ask(viewport).find(fmt::format("{:06}", kScrollbackRows + kRows - 1)) == std::string::npos) {
    state.SkipWithError("tmux does not show the filled screen");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string reply = peer.ask(viewport);
    bytes += reply.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  state.SetLabel("capture-pane -e -p and display-message of cursor, modes, history");
}
BENCHMARK(BM_TmuxViewport)->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(argc, argv,
                                       {
                                           {"parser and model, session corpus: libvterm / jux", "BM_Libvterm_Session", "BM_JuxScreen_Session"},
                                           {"parser and model, base64 text: libvterm / jux", "BM_Libvterm_Base64", "BM_JuxScreen_Base64"},
                                           {"viewport 120x32 with full scrollback (cells, cursor, modes, history): tmux / jux", "BM_TmuxViewport", "BM_JuxViewport"}},
                                       halvo::bench::Clock::Real);
}
