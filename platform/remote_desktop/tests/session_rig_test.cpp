// The remote desktop session against a real remote machine on loopback (testing/remote_rig):
// sshd, headless sway, WayVNC behind its wrapper, and the systemd stand-ins.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "foundation/thread_name.h"
#include "platform/remote_desktop/session.h"
#include "testing/remote_rig/remote_rig.h"
#include "testing/run_program.h"
#include "testing/wait_for.h"

namespace halvo::remote_desktop {
namespace {

using halvo::testing::RemoteRig;
using halvo::testing::wait_for;

// Returns null and fills `reason` when the rig cannot be had. The environment is changed before
// the test starts its session thread, since changing it while another thread reads it is not safe.
RemoteRig* rig_or_skip(std::string& reason) {
  ::unsetenv("XDG_RUNTIME_DIR");  // the session directory is the /tmp one, inside the rig's /tmp
  auto rig = RemoteRig::get();
  if (!rig) {
    reason = rig.error().message;
    return nullptr;
  }
  return *rig;
}

// A macro because `GTEST_SKIP` returns from the function it stands in, which has to be the test
// itself. It leaves `rig` declared in the test's scope, so it comes first and once.
#define RIG_OR_SKIP()                                                      \
  std::string skip_reason;                                                 \
  RemoteRig* rig = rig_or_skip(skip_reason);                               \
  if (!rig) GTEST_SKIP() << "remote desktop rig unavailable: " << skip_reason

// The panel's side: the three shared objects and the session thread.
class Panel {
 public:
  // Copying the sender makes two of them for a moment; the one in `channel` goes away at the end
  // of the constructor and leaves `sender_` as the only one. The lambda is `mutable` so that the
  // receiver can be moved on into the session.
  Panel() {
    auto channel = make_input_channel();
    sender_ = channel.sender;
    thread_ = std::thread([this, receiver = std::move(channel.receiver)]() mutable {
      set_current_thread_name(kSessionThreadName);
      run_session(std::move(receiver), display_, cancel_);
      ended_ = true;
    });
  }
  ~Panel() { disconnect(); }

  // The flag is set before the last sender goes, so a session woken by the closed channel already
  // finds itself cancelled. The join returns only after the session's teardown. A second call, as
  // from the destructor after a test disconnected by itself, finds nothing left to join.
  void disconnect() {
    cancel_->store(true);
    sender_ = InputSender();
    if (thread_.joinable()) thread_.join();
  }
  bool ended() const { return ended_; }
  // Leaves the sender in place, so a test using this shows that the flag alone ends the session.
  void cancel() { cancel_->store(true); }
  // Asks for nothing: it blocks until the session ends, so it belongs after a cancel or a
  // published failure.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  Status send(RemoteInput event) { return sender_.send(event); }
  RemoteDisplayValue value() {
    // Copies the value under the session's lock, and with it the whole frame: 1280 x 720 x 4 =
    // 3,686,400 bytes a call.
    std::lock_guard lock(display_->mutex);
    return display_->value;
  }
  // The next published frame for which `accept` holds.
  template <typename Accept>
  std::optional<RemoteFrame> wait_frame(Accept accept, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    // Polls the latest value every 20 ms, so a frame replaced between two polls is never seen;
    // `accept` should hold for a state that lasts. A published failure ends the wait early with an
    // empty result.
    std::optional<RemoteFrame> found;
    wait_for([&] {
      auto v = value();
      if (auto* frame = std::get_if<RemoteFrame>(&v); frame && accept(*frame)) found = *frame;
      return found.has_value() || std::holds_alternative<RemoteFailed>(v);
    }, deadline, std::chrono::milliseconds(20));
    return found;
  }
  // Frames do not end this wait, only a failure or the deadline, and after the deadline the result
  // is empty.
  std::optional<std::string> wait_failure(std::chrono::seconds deadline) {
    std::optional<std::string> message;
    wait_for([&] {
      auto v = value();
      if (auto* failed = std::get_if<RemoteFailed>(&v)) message = failed->message;
      return message.has_value();
    }, deadline, std::chrono::milliseconds(20));
    return message;
  }

 private:
  std::shared_ptr<RemoteDisplayState> display_ = std::make_shared<RemoteDisplayState>();
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  InputSender sender_;
  // Started in the constructor body, when `ended_` below is initialised as well, so the thread can
  // write to it.
  std::thread thread_;
  std::atomic<bool> ended_{false};
};

// For assertion messages: empty unless the session failed.
std::string failure_text(const RemoteDisplayValue& value) {
  if (auto* failed = std::get_if<RemoteFailed>(&value)) return failed->message;
  return {};
}

// grim's capture of the output as blue, green, red, 255 bytes.
std::vector<std::uint8_t> grim_capture(RemoteRig& rig, unsigned& width, unsigned& height) {
  auto ppm = rig.sway().run_client("/usr/bin/grim", {"-t", "ppm", "-"});
  if (!ppm) return {};
  unsigned max = 0;
  int consumed = 0;
  // `%n` stores how many characters the header took and is not counted in the result, so three
  // matches are complete. A maximum other than 255 would mean other sample sizes.
  if (std::sscanf(ppm->c_str(), "P6 %u %u %u%n", &width, &height, &max, &consumed) != 3 || max != 255) return {};
  // Exactly one whitespace byte separates the header from the pixels; skipping more could swallow
  // pixel data that happens to look like whitespace.
  const std::uint8_t* rgb = reinterpret_cast<const std::uint8_t*>(ppm->data()) + consumed + 1;
  if (ppm->size() < static_cast<std::size_t>(consumed) + 1 + std::size_t{width} * height * 3) return {};
  std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    bgra[i * 4] = rgb[i * 3 + 2];
    bgra[i * 4 + 1] = rgb[i * 3 + 1];
    bgra[i * 4 + 2] = rgb[i * 3];
    bgra[i * 4 + 3] = 255;
  }
  return bgra;
}

// The log keeps the lines of earlier sessions, so the last match is the latest unit. The result is
// empty when no unit was started.
std::string unit_of(const std::string& log) {
  std::smatch match;
  std::string last;
  static const std::regex unit("--unit=(halvo-eye-[0-9a-f]{24})");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), unit); it != std::sregex_iterator(); ++it)
    last = (*it)[1];
  return last;
}

// What tesseract reads in the top left of a published frame, where the terminal's first lines
// are: grey on black at 8 pixels a letter, so the region goes to it inverted and four times larger.
std::string frame_text(const RemoteFrame& frame) {
  constexpr unsigned kLeft = 0, kTop = 28, kWidth = 320, kHeight = 72, kScale = 4;
  std::string pgm = "P5\n" + std::to_string(kWidth * kScale) + " " + std::to_string(kHeight * kScale) + "\n255\n";
  for (unsigned y = 0; y < kHeight * kScale; ++y)
    for (unsigned x = 0; x < kWidth * kScale; ++x) {
      // Dividing by `kScale` repeats each source pixel in a 4 x 4 block, so the picture is 1280 x
      // 288. The frame must be at least 320 wide and 28 + 72 = 100 high, as nothing here checks
      // it.
      const std::size_t i = (std::size_t{kTop + y / kScale} * frame.width + kLeft + x / kScale) * 4;
      const unsigned grey = (frame.bytes[i] + frame.bytes[i + 1] + frame.bytes[i + 2]) / 3;
      pgm.push_back(static_cast<char>(255 - grey));
    }
  // Handed over on standard input: the rig's tmpfs over /tmp hides a build tree that lives there.
  halvo::testing::ProgramOptions options;
  options.args = {"stdin", "stdout", "--psm", "6"};
  options.input = std::move(pgm);
  options.env["OMP_THREAD_LIMIT"] = "1";
  options.deadline = std::chrono::seconds(30);
  auto read = halvo::testing::run_program("/usr/bin/tesseract", options);
  // A failed or timed-out reading says so, rather than looking like an empty terminal.
  if (read.exit_code != 0) return "(tesseract exit " + std::to_string(read.exit_code) + ": " + read.err + ")";
  return read.out;
}

void type_text(Panel& panel, const std::string& text) {
  for (char c : text) {
    // Printable ASCII characters have their own code as keysym; the newline has to become the
    // Return key.
    std::uint32_t keysym = c == '\n' ? 0xff0d : static_cast<unsigned char>(c);
    // Two events a character in a channel that holds 128 and refuses more without waiting, so long
    // texts could fail here. "echo hi" with its newline takes 16.
    ASSERT_TRUE(panel.send(KeyInput{true, keysym}));
    ASSERT_TRUE(panel.send(KeyInput{false, keysym}));
  }
}

TEST(RemoteDesktopRig, FramesMatchTheRemoteOutputAndKeysReachItsTerminal) {
  RIG_OR_SKIP();
  Panel panel;
  auto first = panel.wait_frame([](const RemoteFrame&) { return true; });
  ASSERT_TRUE(first) << failure_text(panel.value());
  EXPECT_EQ(first->width, 1280);
  EXPECT_EQ(first->height, 720);
  unsigned width = 0, height = 0;
  // Taken after the first frame arrived, so the comparison relies on the empty desktop not
  // changing in between.
  const auto reference = grim_capture(*rig, width, height);
  ASSERT_EQ(width, 1280u);
  ASSERT_EQ(height, 720u);
  std::size_t differing = 0;
  // Counted by hand, since a failed comparison of the vectors themselves would try to describe
  // millions of bytes.
  for (std::size_t i = 0; i < reference.size(); ++i) differing += reference[i] != first->bytes[i];
  EXPECT_EQ(differing, 0u) << "bytes differing from grim's capture";

  // The start-up line the remote shell ran, as the systemd-run stand-in logged it.
  const std::string unit = unit_of(rig->units_log());
  ASSERT_FALSE(unit.empty()) << rig->units_log();
  const std::string runtime = "/run/user/" + std::to_string(rig->remote_uid());
  EXPECT_NE(rig->units_log().find("systemd-run --user --quiet --unit=" + unit +
                                  " --collect --property=UMask=0077 --property=RuntimeMaxSec=43200 /usr/bin/wayvnc "
                                  "--config=/dev/null --socket=" + runtime + "/" + unit +
                                  "-control.sock --unix-socket --exit-on-disconnect --disable-resizing --max-fps=60 " +
                                  runtime + "/" + unit + ".sock\n"),
            std::string::npos)
      << rig->units_log();

  // A terminal on the remote desktop; once it settles, type into it.
  ASSERT_TRUE(rig->sway().message({"exec", "/usr/bin/weston-terminal"}));
  auto with_terminal = panel.wait_frame([&](const RemoteFrame& f) { return f.bytes != first->bytes; });
  ASSERT_TRUE(with_terminal) << failure_text(panel.value());
  std::vector<std::uint8_t> settled;
  // Settled means two equal samples 700 ms apart. Without this, the terminal's own start-up
  // drawing could pass for the effect of the typing below.
  ASSERT_TRUE(wait_for([&] {
    auto before = std::get<RemoteFrame>(panel.value()).bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    settled = std::get<RemoteFrame>(panel.value()).bytes;
    return before == settled;
  }, std::chrono::seconds(20)));
  type_text(panel, "echo hi\n");
  auto typed = panel.wait_frame([&](const RemoteFrame& f) { return f.bytes != settled; });
  ASSERT_TRUE(typed) << failure_text(panel.value());
  // The shell echoed the command and ran it: "hi" on a line of its own below it.
  std::string text;
  // The pattern wants a second "hi" at the start of the next line, so the echoed command alone is
  // not enough. Each try runs tesseract, hence the longer pause between polls.
  EXPECT_TRUE(wait_for([&] {
    text = frame_text(std::get<RemoteFrame>(panel.value()));
    return std::regex_search(text, std::regex("echo hi\\s*\\n\\s*hi\\b"));
  }, std::chrono::seconds(30), std::chrono::milliseconds(500)))
      << "the remote terminal shows: " << text;

  // Called by hand and not left to the destructor, because the stop line is certain to be in the
  // log only once the session thread has been joined.
  panel.disconnect();
  EXPECT_TRUE(std::holds_alternative<RemoteFrame>(panel.value())) << "a disconnect publishes nothing";
  EXPECT_NE(rig->units_log().find("systemctl --user stop " + unit + "\n"), std::string::npos) << rig->units_log();
}

TEST(RemoteDesktopRig, CancellingDuringRuntimeDiscoveryReturnsAtOnceAndPublishesNothing) {
  RIG_OR_SKIP();
  rig->set_flag("slow-shell", true);
  const std::string log_before = rig->units_log();
  Panel panel;
  // The marker shows that the remote shell is already running, so the cancel lands in the middle
  // of the discovery and not before the connection.
  ASSERT_TRUE(wait_for([&] { return rig->exists("shell-entered"); }, std::chrono::seconds(20)));
  const auto cancelled = std::chrono::steady_clock::now();
  panel.cancel();
  panel.join();
  const auto took = std::chrono::steady_clock::now() - cancelled;
  rig->set_flag("slow-shell", false);
  std::printf("session returned %lld ms after the cancel\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LT(took, std::chrono::milliseconds(500));
  EXPECT_TRUE(std::holds_alternative<RemoteWaiting>(panel.value()));
  // An unchanged log also means no stop line: there was no unit yet that could be stopped.
  EXPECT_EQ(rig->units_log(), log_before) << "nothing was started remotely";
}

TEST(RemoteDesktopRig, CancellingWhileWaitingForTheDisplayStopsTheUnit) {
  RIG_OR_SKIP();
  rig->set_flag("slow-wayvnc", true);
  Panel panel;
  // By now the unit has been started remotely, so unlike in the discovery case the cancel has
  // something to take down.
  ASSERT_TRUE(wait_for([&] { return rig->exists("wayvnc-entered"); }, std::chrono::seconds(20)));
  panel.cancel();
  panel.join();
  rig->set_flag("slow-wayvnc", false);
  EXPECT_TRUE(std::holds_alternative<RemoteWaiting>(panel.value()));
  const std::string unit = unit_of(rig->units_log());
  ASSERT_FALSE(unit.empty());
  EXPECT_NE(rig->units_log().find("systemctl --user stop " + unit + "\n"), std::string::npos) << rig->units_log();
}

TEST(RemoteDesktopRig, AServerThatSendsNoFrameFailsAfterTwelveSeconds) {
  RIG_OR_SKIP();
  rig->set_flag("mute-server", true);
  Panel panel;
  const auto start = std::chrono::steady_clock::now();
  // The sixty seconds leave room for connecting and for the teardown on top of the twelve.
  auto message = panel.wait_failure(std::chrono::seconds(60));
  // Cleared ahead of the assertions, since a failing `ASSERT_TRUE` returns at once and would leave
  // the flag set.
  rig->set_flag("mute-server", false);
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, kNoFirstFrame);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kFirstFrameTimeout);
  panel.join();
  const std::string unit = unit_of(rig->units_log());
  EXPECT_NE(rig->units_log().find("systemctl --user stop " + unit + "\n"), std::string::npos) << rig->units_log();
}

TEST(RemoteDesktopRig, TheRemoteClosingWhileLiveIsPublishedAfterTheTeardown) {
  RIG_OR_SKIP();
  Panel panel;
  ASSERT_TRUE(panel.wait_frame([](const RemoteFrame&) { return true; })) << failure_text(panel.value());
  const std::string unit = unit_of(rig->units_log());
  const pid_t wayvnc = rig->unit_pid(unit);
  // Has to be checked before the kill: a pid of 0 would signal the test's own process group, and
  // -1 every process it may signal.
  ASSERT_GT(wayvnc, 0);
  ::kill(wayvnc, SIGKILL);
  auto message = panel.wait_failure(std::chrono::seconds(30));
  ASSERT_TRUE(message);
  // SIGKILL leaves the server no chance to say anything, so the client sees only the stream
  // ending.
  EXPECT_EQ(*message, rfb::kEndOfData);
  panel.join();
  EXPECT_NE(rig->units_log().find("systemctl --user stop " + unit + "\n"), std::string::npos);
}

TEST(RemoteDesktopRig, ASessionDirectoryMadeFirstByAnotherUserIsRefused) {
  RIG_OR_SKIP();
  const std::string directory = "/tmp/halvo-devices-" + std::to_string(::getuid());
  // Earlier sessions may have left the directory behind, and then the other user's mkdir would
  // fail.
  std::filesystem::remove_all(directory);
  // The mode is already the private 0700, so the owner is the only thing wrong with the directory.
  ASSERT_TRUE(rig->run_as_remote_user({"/bin/mkdir", "-m", "0700", directory}));
  const std::string log_before = rig->units_log();
  Panel panel;
  auto message = panel.wait_failure(std::chrono::seconds(20));
  panel.join();
  std::filesystem::remove_all(directory);
  ASSERT_TRUE(message);
  // Only the start is compared, because the rest of the path differs from session to session.
  EXPECT_TRUE(message->starts_with(std::string(transport::kUnsafeDirectory) + kLogSeparator + directory +
                                   "/halvo-eye-"))
      << *message;
  // The refusal came before anything was started on the remote side.
  EXPECT_EQ(rig->units_log(), log_before);
}

}  // namespace
}  // namespace halvo::remote_desktop
