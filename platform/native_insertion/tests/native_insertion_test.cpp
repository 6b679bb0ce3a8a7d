#include "platform/native_insertion/native_insertion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/child_process.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::linux_voice {
namespace {

// The desktop integration's answers, as the test sets them.
struct FakeDesktop : DesktopIdentity {
  // Handed back unchanged, even when it is the test's own pid; refusing that pid is left to
  // check_process_identity.
  std::optional<std::uint32_t> focused;
  // Matches the start value in the RememberedTarget{1234, 4242} handles; changing it makes the
  // same pid look like another process.
  std::uint64_t start = 1234;
  bool readable = true;
  // Runs at the start of each identity check, while an insertion request is still being handled,
  // which lets a test send a second request from inside the first.
  std::function<void()> during_check;
  Result<std::optional<std::uint32_t>> focused_external_pid() override { return focused; }
  Result<std::uint64_t> check_process_identity(std::int64_t pid) override {
    if (during_check) during_check();
    // This comes before the readable test, so pid 0 and the test's own pid are refused whatever
    // the other fields say.
    if (pid <= 0 || pid == ::getpid()) return fail("Choose an external application owned by your user.");
    if (!readable) return fail("The original process start identity cannot be read.");
    return start;
  }
};

// One table covers the text checks; the two requests after it change the fake's answers to cover
// the process check.
TEST(NativeInsertion, ChecksTheTextThenDeclines) {
  FakeDesktop desktop;
  auto none = NativeInsertion::create(std::nullopt);
  auto remembered = NativeInsertion::create(RememberedTarget{1234, 4242});
  struct Case {
    std::string text;
    bool multiline;
    std::shared_ptr<NativeInsertion> handle;
    FailureKind kind;
    std::string_view message;
  };
  // Exactly kMaxSingleLineClusters, 256, which still passes; the case with one more "a" has 257
  // and gets kEventLimit.
  const std::string a256(256, 'a');
  std::string emoji4096;  // 16,384 bytes in 4,096 clusters
  // Each emoji is 4 UTF-8 bytes and one cluster, so the string meets kMaxInsertionBytes and
  // kMaxMultilineClusters exactly. One more "a" exceeds both, and the expected kMultilineRefusal
  // shows that the byte limit answers before the cluster limit.
  for (int i = 0; i < 4096; ++i) emoji4096 += "\xF0\x9F\x98\x80";
  // The last case is a single cluster: "e" plus 256 combining accents makes 257 UTF-16 units, one
  // above kMaxClusterUtf16Units.
  const Case cases[] = {
      {"hello", false, none, FailureKind::Unavailable, kNoCaret},
      {"a\tb", false, remembered, FailureKind::Refused, kSingleLineRefusal},
      {"a\tb", true, remembered, FailureKind::Refused, kMultilineRefusal},
      {"a\nb", false, remembered, FailureKind::Refused, kSingleLineRefusal},
      {"a\nb", true, remembered, FailureKind::Unavailable, kNoProvider},
      {"", false, remembered, FailureKind::Refused, kSingleLineRefusal},
      {a256, false, remembered, FailureKind::Unavailable, kNoProvider},
      {a256 + "a", false, remembered, FailureKind::Refused, kEventLimit},
      {emoji4096, true, remembered, FailureKind::Unavailable, kNoProvider},
      {emoji4096 + "a", true, remembered, FailureKind::Refused, kMultilineRefusal},
      {"e" + [] { std::string s; for (int i = 0; i < 256; ++i) s += "\xCC\x81"; return s; }(), true, remembered,
       FailureKind::Refused, kGraphemeLimit},
  };
  for (const auto& c : cases) {
    auto failure = insert_text(*c.handle, c.text, c.multiline, desktop);
    EXPECT_EQ(failure.kind, c.kind) << c.text.substr(0, 20);
    EXPECT_EQ(failure.message, c.message) << c.text.substr(0, 20);
    // Most cases share one handle, so a flag left raised would turn the next answer into
    // kSettling.
    EXPECT_FALSE(c.handle->in_flight());
  }
  desktop.start = 99;  // the pid was reused by another process
  EXPECT_EQ(insert_text(*remembered, "hello", false, desktop).message, kProcessChanged);
  // An unreadable start value gets the same answer as a changed one: the process counts as
  // unverified either way.
  desktop.readable = false;
  EXPECT_EQ(insert_text(*remembered, "hello", false, desktop).message, kProcessChanged);
}

TEST(NativeInsertion, ASecondRequestWhileOneRunsIsRefusedWithoutTouchingItsFlag) {
  FakeDesktop desktop;
  auto handle = NativeInsertion::create(RememberedTarget{1234, 4242});
  std::optional<InsertionFailure> inner;
  desktop.during_check = [&] {
    // Only the first identity check sends the nested request; a later check in the outer request
    // must not send another.
    if (inner) return;
    inner = insert_text(*handle, "second", false, desktop);
    // The flag belongs to the outer request, so the refused inner one must leave it raised.
    EXPECT_TRUE(handle->in_flight());
  };
  auto outer = insert_text(*handle, "first", false, desktop);
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->message, kSettling);
  EXPECT_EQ(outer.message, kNoProvider);
  EXPECT_FALSE(handle->in_flight());

  // The decline arrives as an already settled outcome, not as a PendingInsertion, and the
  // Unavailable failure is carried as Refused with its message unchanged.
  auto outcome = begin_insertion(handle, "x", false, desktop);
  ASSERT_TRUE(std::holds_alternative<NativeInsertionOutcome>(outcome));
  EXPECT_EQ(std::get<Refused>(std::get<NativeInsertionOutcome>(outcome)).reason, kNoProvider);
}

TEST(NativeInsertion, TheCaretProviderDeclinesEveryRequestAlike) {
  // The empty text is included because insert_at_caret does not judge the text: it gets the same
  // decline, where insert_text would refuse it.
  for (const auto& [text, multiline] : {std::pair{"hello", false}, std::pair{"two\nlines", true}, std::pair{"", false}}) {
    const auto result = insert_at_caret({RememberedTarget{42.0, 4242}, text, multiline});
    // Index 2 is CaretInputUnavailable, the third alternative of CaretInputResult.
    ASSERT_EQ(result.index(), 2u) << text;
    EXPECT_EQ(std::get<CaretInputUnavailable>(result).message, kCaretProviderUnavailable);
  }
}

TEST(NativeInsertion, RemembersOnlyAVerifiedExternalProcess) {
  FakeDesktop desktop;
  EXPECT_FALSE(remember_focused_external(desktop).has_value());
  // The fake reports the test's own process as focused, so only the identity check can keep it
  // from being remembered.
  desktop.focused = static_cast<std::uint32_t>(::getpid());
  EXPECT_FALSE(remember_focused_external(desktop).has_value());
  desktop.focused = 4242;
  auto target = remember_focused_external(desktop);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->pid, 4242u);
  EXPECT_EQ(target->start, 1234.0);
  // The source handle is a temporary that ends with this statement, so the pid read below must
  // come from what the fork itself holds.
  auto forked = NativeInsertion::fork(*NativeInsertion::create(target));
  EXPECT_EQ(forked->target()->pid, 4242u);
}

TEST(FocusedWindow, ReadsTheHyprlandAnswer) {
  // A negative position is valid, as the -5 shows; a window may start left of the origin.
  auto full = parse_hyprland_window(R"({"pid":42,"class":"kitty","title":"t","at":[-5,10],"size":[800,600]})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->class_name, "kitty");
  EXPECT_EQ(full->geometry, (Geometry{-5, 10, 800, 600}));
  // A malformed position costs only the geometry, and the absent class and title are tolerated.
  // The negative width and the pid given as a string below reject the whole answer.
  auto three = parse_hyprland_window(R"({"pid":42,"at":[1,2,3],"size":[800,600]})");
  ASSERT_TRUE(three.has_value());
  EXPECT_FALSE(three->geometry.has_value());
  EXPECT_FALSE(parse_hyprland_window(R"({"pid":42,"at":[1,2],"size":[-1,600]})").has_value());
  EXPECT_FALSE(parse_hyprland_window(R"({"pid":"42"})").has_value());
}

TEST(FocusedWindow, ComesFromHyprctlOrElseXdotool) {
  testing::TempDir answers;
  answers.write("activewindow_-j", R"({"pid":77,"class":"foot","title":"shell","at":[0,0],"size":[10,20]})");
  const auto stand_in = std::filesystem::path(HALVO_HYPRCTL_STAND_IN).parent_path().string();
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (stand_in + ":" + path).c_str(), 1);
  ::setenv("HYPRCTL_STAND_IN_ANSWERS", answers.path().c_str(), 1);
  ::setenv("HYPRLAND_INSTANCE_SIGNATURE", "test", 1);
  auto hyprland = focused_window();
  ASSERT_TRUE(hyprland.has_value());
  EXPECT_EQ(hyprland->pid, 77u);
  EXPECT_EQ(hyprland->class_name, "foot");

  // hyprctl failing falls through to xdotool on X.
  answers.write("activewindow_-j.status", "1");
  const auto& x = testing::shared_xvfb();
  ::setenv("DISPLAY", x.display().c_str(), 1);
  auto xterm = spawn_child({.program = "xterm", .args = {"-class", "HalvoTestTerm", "-title", "dictation target"},
                            .stdout_spec = StdioNull{}, .stderr_spec = StdioNull{}});
  ASSERT_TRUE(xterm.has_value());
  std::optional<FocusedWindow> window;
  // The xterm needs time to appear and take the focus, so the query is repeated for up to 20
  // seconds until it reports the child's pid.
  ASSERT_TRUE(testing::wait_for([&] {
    window = focused_window();
    return window && window->pid == static_cast<std::uint32_t>(xterm->pid);
  }, std::chrono::seconds(20)));
  EXPECT_EQ(window->title, "dictation target");
  ASSERT_TRUE(window->geometry.has_value());
  // The window manager frames the terminal: its position is where the X server puts its corner
  // on the screen, not shifted by the frame a second time (a crop from that misses its top lines).
  auto shown = run_child({.program = "xwininfo", .args = {"-name", "dictation target"},
                          .environment = std::vector<std::string>{"DISPLAY=" + x.display()}},
                         "", {.deadline = std::chrono::seconds(10), .max_output_bytes = 65'536});
  ASSERT_TRUE(shown && shown->exit.success());
  // Reads the number after a label in the xwininfo output; atoi skips the spaces between them. A
  // missing label gives -1.
  auto field = [&](std::string_view name) {
    const auto at = shown->standard_output.find(name);
    return at == std::string::npos ? -1 : std::atoi(shown->standard_output.c_str() + at + name.size());
  };
  // Without a frame the relative offset would be 0, and the position checks below could not tell a
  // single shift from a double one.
  EXPECT_GT(field("Relative upper-left Y:"), 0) << "framed by the window manager";
  EXPECT_EQ(window->geometry->x, field("Absolute upper-left X:"));
  EXPECT_EQ(window->geometry->y, field("Absolute upper-left Y:"));
  EXPECT_EQ(static_cast<int>(window->geometry->width), field("Width:"));
  // The start value is 0 rather than one read from the process, and a name is still expected.
  auto handle = NativeInsertion::create(RememberedTarget{0, static_cast<std::uint32_t>(xterm->pid)});
  // This xdotool may lack getwindowclassname: then the class is empty and the name is the comm.
  if (window->class_name.empty())
    EXPECT_EQ(process_name(*handle), "xterm");
  else
    EXPECT_EQ(process_name(*handle), "HalvoTestTerm");
  ::kill(xterm->pid, SIGTERM);
  (void)wait_child(xterm->pid, std::chrono::seconds(5));
  // The child has to be reaped first: an exited process that nobody has waited for still has a
  // readable comm.
  EXPECT_FALSE(process_name(*handle).has_value()) << "gone: its comm cannot be read";
  ::unsetenv("HYPRLAND_INSTANCE_SIGNATURE");
}

}  // namespace
}  // namespace halvo::linux_voice
