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

#include "foundation/child_process.h"
#include "jux/screen/screen.h"
#include "jux/screen/session_capture.h"
#include "testing/vt_corpus.h"

namespace {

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

// One tmux server on a private socket and one control-mode client to ask it.
class TmuxPeer {
 public:
  bool start() {
    char dir_template[] = "/tmp/jux-bench-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return false;
    dir_ = dir_template;
    socket_ = dir_ + "/tmux.sock";
    const std::string fill_path = dir_ + "/fill.txt";
    std::FILE* f = std::fopen(fill_path.c_str(), "wb");
    const std::string fill = scrollback_fill();
    std::fwrite(fill.data(), 1, fill.size(), f);
    std::fclose(f);
    const std::string conf_path = dir_ + "/tmux.conf";
    std::FILE* conf = std::fopen(conf_path.c_str(), "wb");
    std::fputs(("set-option -g history-limit " + std::to_string(kScrollbackRows) + "\n").c_str(), conf);
    std::fclose(conf);
    if (!tmux({"-f", conf_path, "new-session", "-d", "-x", std::to_string(kCols), "-y", std::to_string(kRows),
               "cat " + fill_path + "; tmux -S " + socket_ + " wait-for -S filled; exec sleep 3600"}))
      return false;
    if (!tmux({"wait-for", "filled"})) return false;
    halvo::ChildSpec launch;
    launch.program = "tmux";
    launch.args = {"-S", socket_, "-C", "attach"};
    launch.stdin_spec = halvo::StdioPipe{};
    launch.stdout_spec = halvo::StdioPipe{};
    launch.stderr_spec = halvo::StdioNull{};
    auto child = halvo::spawn_child(launch);
    if (!child) return false;
    control_ = std::move(*child);
    // The attach itself answers with an empty block first.
    const std::string line = "display-message -p ready\n";
    if (::write(control_.stdin_fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    for (int i = 0; i < 4; ++i)
      if (read_block().find("ready") != std::string::npos) return true;
    return false;
  }

  // Sends the commands at once and reads their reply blocks, one per command.
  std::string ask(const std::vector<std::string>& commands) {
    std::string lines;
    for (const std::string& command : commands) lines += command + "\n";
    if (::write(control_.stdin_fd.get(), lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) return {};
    std::string replies;
    for (std::size_t i = 0; i < commands.size(); ++i) replies += read_block();
    return replies;
  }

  std::string read_block() {
    std::string reply;
    char buffer[65536];
    while (true) {
      const std::size_t end = pending_.find("\n%end ");
      const std::size_t error = pending_.find("\n%error ");
      const std::size_t stop = std::min(end, error);
      if (stop != std::string::npos) {
        const std::size_t line_end = pending_.find('\n', stop + 1);
        if (line_end != std::string::npos) {
          reply = pending_.substr(0, line_end + 1);
          pending_.erase(0, line_end + 1);
          return reply;
        }
      }
      const ssize_t n = ::read(control_.stdout_fd.get(), buffer, sizeof buffer);
      if (n <= 0) return reply;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  ~TmuxPeer() {
    if (!socket_.empty()) tmux({"kill-server"});
    if (control_.pid > 0) (void)halvo::wait_child(control_.pid, std::chrono::milliseconds(5000));
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

 private:
  bool tmux(std::vector<std::string> args) {
    halvo::ChildSpec launch;
    launch.program = "tmux";
    launch.args = {"-S", socket_};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    auto done = halvo::run_child(launch, {}, halvo::RunLimits{std::chrono::milliseconds(120000)});
    return done && done->exit.success();
  }

  std::string dir_, socket_, pending_;
  halvo::Child control_;
};

void BM_TmuxViewport(benchmark::State& state) {
  TmuxPeer peer;
  if (!peer.start()) {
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
