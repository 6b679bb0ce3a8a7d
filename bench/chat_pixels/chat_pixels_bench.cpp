// A streamed chat reply from the write of each chunk to its pixels: `halvo-glaze`'s Chat panel
// (Alt+H) on a private Xvfb (openbox, Mesa's software Vulkan) talks to a loopback OpenAI-style server that
// streams 200 chunks of server-sent events. Each chunk is written only once the window has drawn
// the one before and rested; from the instant its bytes go to the socket, the window's damage is
// followed and the damaged area read back from the X server until its pixels differ from the
// picture before the write. Prints p50 and p99 over the 200 chunks against the goal of one frame
// (60 Hz) plus 5 ms.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "glaze/renderer/tests/png_image.h"

#include "platform/accounts/credential_store.h"
#include "testing/chat_server/chat_server.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/window_damage.h"
#include "testing/xvfb/workspace_program.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/provider_profile.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using halvo::testing::ChatServer;

constexpr int kChunks = 200;
constexpr double kFrameMs = 1000.0 / 60.0;
constexpr double kGoalMs = kFrameMs + 5.0;
// The window has rested once it drew nothing for this long: a frame still in flight from the
// last chunk must not be taken for the next one's.
constexpr auto kQuiet = 120ms;
constexpr auto kChunkDeadline = 10s;

// The chunks the server may write, and when each was written. Shared with the server's
// connection thread, which may outlive a failed run.
struct Pacing {
  std::mutex mutex;
  std::condition_variable changed;
  int allowed = 0;
  bool ending = false;
  std::vector<std::optional<Clock::time_point>> written = std::vector<std::optional<Clock::time_point>>(kChunks);

  void allow(int count) {
    {
      std::lock_guard lock(mutex);
      allowed = count;
    }
    changed.notify_all();
  }
  void end() {
    {
      std::lock_guard lock(mutex);
      ending = true;
    }
    changed.notify_all();
  }
  std::optional<Clock::time_point> written_at(int chunk, Clock::duration deadline) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, deadline, [&] { return written[chunk].has_value(); });
    return written[chunk];
  }
};

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  void add(const Box& other) {
    if (other.empty()) return;
    if (empty()) {
      *this = other;
      return;
    }
    const int right = std::max(x + width, other.x + other.width), bottom = std::max(y + height, other.y + other.height);
    x = std::min(x, other.x);
    y = std::min(y, other.y);
    width = right - x;
    height = bottom - y;
  }
};

// The window's damage as bounding boxes, and its pixels read back, over a connection of its own.
class WindowWatch {
 public:
  WindowWatch(const std::string& display, xcb_window_t window) : window_(window) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) return;
    const auto reports = halvo::testing::start_damage_reports(c_, window_, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    if (!reports) return;
    event_ = reports->event;
    damage_ = reports->damage;
    // The server reads back only what lies on the screen: the window goes to its top left corner.
    const std::uint32_t origin[] = {0, 0};
    xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, origin);
    xcb_flush(c_);
    if (auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window_), nullptr)) {
      width_ = geometry->width;
      height_ = geometry->height;
      std::free(geometry);
    }
  }
  ~WindowWatch() {
    if (damage_ != 0) xcb_damage_destroy(c_, damage_);
    xcb_disconnect(c_);
  }
  bool ready() const { return damage_ != 0 && width_ > 0 && height_ > 0; }

  // The area damaged since the last call (empty when none), and the damage taken back.
  Box take() {
    Box box;
    xcb_flush(c_);
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      if ((event->response_type & 0x7f) == event_) {
        const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
        box.add({notify->area.x, notify->area.y, notify->area.width, notify->area.height});
      }
      std::free(event);
    }
    if (!box.empty()) {
      xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);
      xcb_flush(c_);
    }
    return clip(box);
  }
  // Waits until nothing was drawn for `quiet`; false when the window never rested.
  bool rest(Clock::duration quiet, Clock::duration deadline) {
    const auto started = Clock::now();
    auto last = started;
    while (Clock::now() - started < deadline) {
      if (!take().empty()) last = Clock::now();
      if (Clock::now() - last >= quiet) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // The window's pixels in `box` (the whole window when empty), four bytes each, row by row.
  std::vector<std::uint8_t> read(Box box = {}) {
    if (box.empty()) {
      // A whole read takes the window's size anew: the window may have been resized meanwhile.
      if (auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window_), nullptr)) {
        width_ = geometry->width;
        height_ = geometry->height;
        std::free(geometry);
      }
      box = {0, 0, width_, height_};
    }
    std::vector<std::uint8_t> out;
    auto* image = xcb_get_image_reply(c_,
                                      xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, static_cast<std::int16_t>(box.x),
                                                    static_cast<std::int16_t>(box.y), static_cast<std::uint16_t>(box.width),
                                                    static_cast<std::uint16_t>(box.height), ~0u),
                                      nullptr);
    if (!image) return out;
    const std::uint8_t* data = xcb_get_image_data(image);
    out.assign(data, data + xcb_get_image_data_length(image));
    std::free(image);
    return out;
  }
  // Whether `box` of the window, read now, differs from the same area of `whole` (a full read).
  bool differs(const std::vector<std::uint8_t>& whole, const Box& box) {
    const auto part = read(box);
    const std::size_t row = std::size_t(box.width) * 4;
    if (part.size() < row * box.height || whole.size() < std::size_t(width_) * height_ * 4) return false;
    for (int y = 0; y < box.height; ++y) {
      const std::uint8_t* before = &whole[(std::size_t(box.y + y) * width_ + box.x) * 4];
      const std::uint8_t* now = &part[std::size_t(y) * row];
      for (int x = 0; x < box.width; ++x)  // the fourth byte of a 24-bit visual is padding
        if (std::memcmp(before + x * 4, now + x * 4, 3) != 0) return true;
    }
    return false;
  }

 private:
  Box clip(Box box) const {
    const int right = std::min(box.x + box.width, width_), bottom = std::min(box.y + box.height, height_);
    box.x = std::max(box.x, 0);
    box.y = std::max(box.y, 0);
    box.width = right - box.x;
    box.height = bottom - box.y;
    return box.empty() ? Box{} : box;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_;
  std::uint8_t event_ = 0;
  xcb_damage_damage_t damage_ = 0;
  int width_ = 0, height_ = 0;
};

// A state folder whose chat streams from `base_url`: what failed, or empty.
std::string streaming_state(const std::string& state, const std::string& base_url) {
  namespace chat = halvo::ui::chat;
  ::mkdir(state.c_str(), 0700);
  auto secrets = halvo::PrivateCredentialStore::open(state + "/secrets");
  if (!secrets || !(*secrets)->put("provider-key", "sk-loopback")) return "the provider key was not stored";
  auto store = chat::open_chat_store(state);
  if (!store) return store.error();
  chat::ProviderProfile profile{chat::ProviderKind::open_ai_compatible, base_url + "/v1", "", "provider-key", true, false, ""};
  if (!(*store)->credentials->put(chat::kProviderEntry, chat::encode_provider_profile(profile).value()))
    return "the chat profile was not stored";
  return {};
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void BM_ChatChunkToPixels(benchmark::State& state) {
  for (auto _ : state) {
    auto pacing = std::make_shared<Pacing>();
    ChatServer server;
    server.route("POST", "/v1/chat/completions", [pacing](const halvo::testing::ServerRequest&) {
      std::vector<std::string> events;
      for (int i = 0; i < kChunks; ++i) events.push_back(ChatServer::delta_event(fmt::format("w{} ", i)));
      events.push_back(ChatServer::finish_event("stop"));
      events.push_back(ChatServer::done_event());
      auto response = ChatServer::sse(std::move(events));
      for (int i = 0; i < kChunks; ++i)
        response.pieces[i].before = [pacing, i] {
          std::unique_lock lock(pacing->mutex);
          pacing->changed.wait_for(lock, 120s, [&] { return pacing->allowed > i || pacing->ending; });
          pacing->written[i] = Clock::now();
          lock.unlock();
          pacing->changed.notify_all();
        };
      return response;
    });
    halvo::testing::TempDir root;
    if (auto failed = streaming_state(root / "state", server.base_url()); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
    halvo::testing::WorkspaceProgram program({.root = root.path()});
    if (!program.shown()) {
      state.SkipWithError(("no window: " + program.errors()).c_str());
      return;
    }
    // Alt+H shows the Chat panel in the workspace window; a window just mapped may miss a key.
    bool chat_shown = false;
    for (int attempt = 0; attempt < 3 && !chat_shown; ++attempt) {
      program.key("alt+h");
      const std::string receipt = program.receipt();
      chat_shown = halvo::testing::receipt_member(receipt, "mode") == "chat" &&
                   halvo::testing::receipt_member(receipt, "presentation") == "Workspace";
    }
    if (!chat_shown) {
      state.SkipWithError(("Alt+H did not show the Chat panel: " + program.receipt()).c_str());
      return;
    }
    WindowWatch watch(program.display(), program.window());
    if (!watch.ready()) {
      state.SkipWithError("the window's damage cannot be followed");
      return;
    }
    program.type("Stream two hundred chunks", 20);
    program.key("Return");
    if (!halvo::testing::wait_for([&] { return server.stalled() > 0 || server.request_count() > 0; }, 60s) ||
        !watch.rest(300ms, 30s)) {
      pacing->end();
      state.SkipWithError("the request never came, or the window never rested after it");
      return;
    }
    std::vector<double> latencies_ms, readback_ms;
    std::string failure;
    for (int chunk = 0; chunk < kChunks && failure.empty(); ++chunk) {
      if (!watch.rest(kQuiet, 10s)) {
        failure = fmt::format("the window kept drawing before chunk {}", chunk);
        break;
      }
      const auto read_started = Clock::now();
      const auto before = watch.read();
      readback_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - read_started).count());
      (void)watch.take();
      pacing->allow(chunk + 1);
      const auto written = pacing->written_at(chunk, kChunkDeadline);
      if (!written) {
        failure = fmt::format("chunk {} was never written", chunk);
        break;
      }
      // The area damaged since the write is read back until it differs from the picture before:
      // at each report, and again for a while after one, since a report may come before the
      // last of a frame's pixels have landed.
      std::optional<Clock::time_point> shown, last_report;
      Box damaged;
      int damages = 0;
      while (!shown && Clock::now() - *written < kChunkDeadline) {
        const Box reported = watch.take();
        if (!reported.empty()) {
          damaged.add(reported);
          last_report = Clock::now();
          ++damages;
        }
        if (!last_report || Clock::now() - *last_report > 200ms) {
          std::this_thread::sleep_for(100us);
          continue;
        }
        if (watch.differs(before, damaged)) shown = Clock::now();
        else std::this_thread::sleep_for(reported.empty() ? 1ms : 100us);
      }
      if (!shown) {
        failure = fmt::format("chunk {} never reached the window ({} damage reports with no change; {} bytes read before)",
                              chunk, damages, before.size());
        // Whether the panel took the chunk at all: the conversation is written about once a second.
        std::this_thread::sleep_for(2s);
        const std::string word = fmt::format("w{} ", chunk);
        std::ifstream saved(root / "state/Chat/conversations.json");
        const std::string stored{std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()};
        failure += stored.find(word) != std::string::npos ? "; the conversation holds it" : "; the conversation lacks it";
        if (auto shot = program.grab()) glaze::gpu::testing::write_png(root / "unchanged.png", *shot);
        if (const char* keep = std::getenv("HALVO_BENCH_KEEP_SHOT"))
          std::filesystem::copy_file(root / "unchanged.png", keep, std::filesystem::copy_options::overwrite_existing);
        break;
      }
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(*shown - *written).count());
    }
    pacing->end();
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    const double p50 = percentile(latencies_ms, 0.5), p99 = percentile(latencies_ms, 0.99);
    state.SetIterationTime(p50 / 1000.0);
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    state.counters["p90_ms"] = percentile(latencies_ms, 0.9);
    state.counters["max_ms"] = percentile(latencies_ms, 1.0);
    state.counters["min_ms"] = percentile(latencies_ms, 0.0);
    state.counters["full_readback_ms"] = percentile(readback_ms, 0.5);
    std::printf(
        "chat chunk to pixels over %d chunks: p50 %.1f ms, p99 %.1f ms; p50 / goal (one frame + 5 ms = %.1f ms after "
        "the chunk is read, goal at most 1x): %.2fx, %s\n",
        kChunks, p50, p99, kGoalMs, p50 / kGoalMs, p50 <= kGoalMs ? "met" : "missed");
  }
}

BENCHMARK(BM_ChatChunkToPixels)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
