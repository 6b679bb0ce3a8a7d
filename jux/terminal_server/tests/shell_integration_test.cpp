/*
 * Drives the shell integration's frame parser without a real shell: the tests build READY, BEGIN
 * and END control frames by hand, feed them in as terminal output and compare the events that come
 * back. Each parse call appends to the caller's event vector, so several calls can be judged as
 * one stream. A turn has a fixed order: READY makes the shell ready, starting a queued command
 * yields its script, BEGIN marks it running and END completes it. The last test carries those same
 * states over to the rule on raw input.
 */
#include "jux/terminal_server/shell_integration.h"

#include <gtest/gtest.h>

#include "jux/terminal_server/hub.h"
#include "jux/tolv_records/protocol.h"

namespace jux::terminal_server {
namespace {
namespace shell_integration_test {

// Joins the output bytes and skips other events, so a test need not know how the parser split the
// text into pieces.
std::string outputs(const std::vector<ShellEvent>& events) {
  std::string text;
  for (const auto& e : events)
    if (const auto* o = std::get_if<ShellOutput>(&e)) text += o->bytes;
  return text;
}

// Gives the first failure's message, or nullopt when the events hold none.
std::optional<std::string> failure(const std::vector<ShellEvent>& events) {
  for (const auto& e : events)
    if (const auto* f = std::get_if<ShellFailed>(&e)) return f->message;
  return std::nullopt;
}

// Builds the marker, a colon, the folder in base64 and the frame end; for "/" the payload is
// "Lw==".
std::string ready_frame(const ShellIntegration& shell, std::string_view cwd) {
  return shell.ready_marker() + ":" + tolv_records::base64_encode(cwd) + std::string(kFrameEnd);
}

// The fixed 64-character value gives every instance the same ready marker, so a frame built from
// one instance is recognised by another. The split test depends on that.
ShellIntegration bash() { return ShellIntegration(ShellDialect::Bash, std::string(64, 'f')); }

TEST(TolvShellIntegration, DetectsOnlyQuietShells) {
  EXPECT_FALSE(ShellIntegration::detect_shell({"bash", "-x"}));
  EXPECT_FALSE(ShellIntegration::detect_shell({"/bin/fish"}));
  EXPECT_FALSE(ShellIntegration::detect_shell({}));
  auto zsh = ShellIntegration::detect_shell({"/usr/bin/zsh", "-l"});
  ASSERT_TRUE(zsh);
  // zsh gets its extra options after the caller's own. The bash case below puts them before "-l",
  // because bash accepts its long options only ahead of the single-letter ones.
  EXPECT_EQ(zsh->launch_argv({"/usr/bin/zsh", "-l"}), (std::vector<std::string>{"/usr/bin/zsh", "-l", "-f", "-i", "-o", "no_zle"}));
  auto shell = ShellIntegration::detect_shell({"bash", "-l"});
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->launch_argv({"bash", "-l"}),
            (std::vector<std::string>{"bash", "--noprofile", "--norc", "--noediting", "-l", "-i"}));
  EXPECT_EQ(shell->ready_marker().size(), kReadyPrefix.size() + 64);
}

TEST(TolvShellIntegration, QuotesEveryByteOutsidePrintableAscii) {
  // Non-printable bytes become three octal digits: newline is 012, escape is 033, and the two
  // UTF-8 bytes c3 a9 become 303 and 251. The quote and the backslash are printable but still need
  // a backslash inside $'...'.
  EXPECT_EQ(shell_quote("a'b\\c\n\x1b\xc3\xa9"), "$'a\\'b\\\\c\\012\\033\\303\\251'");
}

TEST(TolvShellIntegration, FindsAReadyMarkerSplitAnywhere) {
  std::string frame = "before" + ready_frame(bash(), "/tmp") + "after";
  // Both ends count: cut 0 and cut frame.size() each hand the parser one empty piece.
  for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
    auto shell = bash();
    std::vector<ShellEvent> first, second;
    shell.parse_shell_frame(frame.substr(0, cut), first);
    // Held-back bytes never come out in between.
    std::size_t frame_end = frame.size() - 5;
    // "before" is 6 bytes and "after" is 5. A cut at 3 yields "bef", a cut anywhere inside the
    // frame yields just "before", and a cut two bytes past the frame yields "beforeaf".
    std::string expected = cut <= 6 ? frame.substr(0, cut) : cut < frame_end ? "before" : "before" + frame.substr(frame_end, cut - frame_end);
    EXPECT_EQ(outputs(first), expected) << cut;
    shell.parse_shell_frame(frame.substr(cut), second);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(outputs(first), "beforeafter") << cut;
    ASSERT_EQ(std::count_if(first.begin(), first.end(), [](auto& e) { return std::holds_alternative<ShellReady>(e); }), 1)
        << cut;
    EXPECT_TRUE(shell.ready());
  }
}

TEST(TolvShellIntegration, PassesLookAlikesThroughInOrder) {
  auto shell = bash();
  std::vector<ShellEvent> events;
  // The piece stops inside a word that could still become a marker; the next piece settles that it
  // is not one. Only the joined text is checked, not which call released which bytes.
  shell.parse_shell_frame("x HALVO_REA", events);
  shell.parse_shell_frame("D y HALVO_BEGIN_abc__ HALVO_END_x", events);
  shell.parse_shell_frame(" z", events);
  EXPECT_EQ(outputs(events), "x HALVO_READ y HALVO_BEGIN_abc__ HALVO_END_x z");
  EXPECT_FALSE(failure(events));
}

TEST(TolvShellIntegration, RefusesBadFrames) {
  struct Case {
    std::string name;
    std::function<std::string(ShellIntegration&)> text;
    std::string message;
  };
  // Takes the shell as far as a started command awaiting its BEGIN, and returns that BEGIN without
  // the closing "__", which callers add. One case drops the result and wants only the change of
  // state.
  auto with_command = [](ShellIntegration& shell) {
    shell.queue().push_back({"c1", std::string(64, 'a'), "true", "o"});
    std::vector<ShellEvent> ignored;
    shell.parse_shell_frame(ready_frame(shell, "/"), ignored);
    EXPECT_TRUE(shell.start_next_command());
    return std::string(kBeginPrefix) + std::string(64, 'a');
  };
  // The status is text rather than a number so that cases can send "", "1a" and "-1".
  auto end_frame = [](std::string status) {
    return std::string(kEndPrefix) + std::string(64, 'a') + ":" + status + ":" + tolv_records::base64_encode("/") +
           std::string(kFrameEnd);
  };
  // The oversized payload is 65,537 bytes, one more than 64 KiB, with no frame end. Status 256 is
  // one past the largest exit status; the command turn test covers 255 as valid.
  const std::vector<Case> cases = {
      {"duplicate ready", [](auto& s) { return ready_frame(s, "/tmp") + ready_frame(s, "/tmp") + "rest"; },
       "unexpected duplicate shell READY frame"},
      {"no colon", [](auto& s) { return s.ready_marker() + "x"; }, "malformed or oversized shell control frame"},
      {"oversized", [](auto& s) { return s.ready_marker() + ":" + std::string(65'537, 'A'); },
       "malformed or oversized shell control frame"},
      {"bad cwd", [](auto& s) { return s.ready_marker() + ":!!!" + std::string(kFrameEnd); },
       "invalid cwd in shell READY frame"},
      {"end before begin", [&](auto& s) { with_command(s); return end_frame("0"); },
       "shell END frame without a running command"},
      {"second begin", [&](auto& s) { auto b = with_command(s); return b + "__" + b + "__"; }, "unexpected shell BEGIN frame"},
      {"status 256", [&](auto& s) { return with_command(s) + "__" + end_frame("256"); },
       "invalid exit status or cwd in shell END frame"},
      {"status -1", [&](auto& s) { return with_command(s) + "__" + end_frame("-1"); },
       "invalid exit status or cwd in shell END frame"},
      {"status empty", [&](auto& s) { return with_command(s) + "__" + end_frame(""); },
       "invalid exit status or cwd in shell END frame"},
      {"status 1a", [&](auto& s) { return with_command(s) + "__" + end_frame("1a"); },
       "invalid exit status or cwd in shell END frame"},
  };
  for (const auto& c : cases) {
    auto shell = bash();
    // Must run before the parse below, since building the text may also queue and start a command
    // on this shell.
    std::string text = c.text(shell);
    std::vector<ShellEvent> events;
    shell.parse_shell_frame(text, events);
    EXPECT_EQ(failure(events).value_or("<none>"), c.message) << c.name;
    EXPECT_TRUE(shell.failure()) << c.name;
    // Several cases had reached ready before the bad frame, so this also shows that a failure
    // takes readiness away.
    EXPECT_FALSE(shell.ready()) << c.name;
  }
}

TEST(TolvShellIntegration, RunsACommandTurn) {
  auto shell = bash();
  std::vector<ShellEvent> events;
  shell.queue().push_back({"c1", std::string(64, 'b'), std::string(400, 'x'), "o"});
  // The refused start leaves the command queued: the start after READY hands out this same one.
  EXPECT_FALSE(shell.start_next_command());  // not ready yet
  shell.parse_shell_frame(ready_frame(shell, "/tmp"), events);
  auto script = shell.start_next_command();
  ASSERT_TRUE(script);
  // The 400-byte command is appended in pieces of at most 192 bytes: 192 + 192 + 16.
  EXPECT_NE(script->find(" __halvo_command+=$'" + std::string(192, 'x') + "'\n __halvo_command+=$'" +
                         std::string(192, 'x') + "'\n __halvo_command+=$'" + std::string(16, 'x') + "'\n"),
            std::string::npos);
  EXPECT_EQ(shell.command_snapshot().phase, CommandPhase::awaiting_begin);
  std::string begin = std::string(kBeginPrefix) + std::string(64, 'b') + "__";
  std::string end = std::string(kEndPrefix) + std::string(64, 'b') + ":255:" + tolv_records::base64_encode("/home") +
                    std::string(kFrameEnd);
  // One call carries both frames with text before, between and after them; all three texts must
  // survive.
  shell.parse_shell_frame("out1" + begin + "out2" + end + "out3", events);
  EXPECT_FALSE(failure(events));
  EXPECT_EQ(outputs(events), "out1out2out3");
  auto snapshot = shell.command_snapshot();
  EXPECT_EQ(snapshot.phase, CommandPhase::completed);
  EXPECT_EQ(snapshot.exit_code, 255);
  // "out3" follows the END frame and is the last event, which puts the END event second from the
  // end.
  const auto& last_end = std::get<ShellEnd>(events[events.size() - 2]);
  EXPECT_EQ(last_end.cwd, "/home");
}

TEST(TolvShellIntegration, FailureReleasesTheHeldFrame) {
  auto shell = bash();
  std::vector<ShellEvent> events;
  // The frame has no end yet, so the parser is holding these bytes when the failure comes.
  shell.parse_shell_frame(shell.ready_marker() + ":AAA", events);
  shell.fail_integration("gone", events);
  // Stops the test here if events are lacking, as size() - 2 would otherwise wrap around.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(std::get<ShellFailed>(events[events.size() - 2]).message, "gone");
  // The held bytes come out after the failure event, unchanged, so no terminal output is lost.
  EXPECT_EQ(std::get<ShellOutput>(events.back()).bytes, shell.ready_marker() + ":AAA");
  events.clear();
  shell.parse_shell_frame("plain", events);
  EXPECT_EQ(outputs(events), "plain");
}

// Raw keys reach an idle structured shell only when something other than the shell reads them.
TEST(TolvShellIntegration, RawKeysGoOnlyWhereAProgramReadsThem) {
  constexpr std::int32_t kShell = 100, kOther = 200;
  const std::string begin = std::string(kBeginPrefix) + std::string(64, 'b') + "__";
  enum class State { plain, failed, starting, idle, awaiting_begin, running };
  // Walks the session forward and returns at the wanted state, so the order of the steps matters.
  // A plain session has no integration; a failed one has an integration that gave up before READY.
  auto put_in = [&](Session& s, State state) {
    s.shell_group = kShell;
    if (state == State::plain) return;
    s.integration = bash();
    std::vector<ShellEvent> events;
    if (state == State::failed) s.integration->fail_integration("gone", events);
    if (state == State::starting || state == State::failed) return;
    s.integration->parse_shell_frame(ready_frame(*s.integration, "/tmp"), events);
    if (state == State::idle) return;
    // The 64 'b' characters must match those in `begin`, or the BEGIN frame would not belong to
    // this command.
    s.integration->queue().push_back({"c1", std::string(64, 'b'), "cat", "o"});
    (void)s.integration->start_next_command();
    if (state == State::running) s.integration->parse_shell_frame(begin, events);
  };
  struct Case {
    State state;
    // nullopt stands for an unknown foreground group; at an idle shell it is refused just as the
    // shell's own group is.
    std::optional<std::int32_t> foreground;
    bool allowed;
  } cases[] = {
      {State::plain, kShell, true},           {State::failed, kShell, true},
      {State::idle, kShell, false},           {State::idle, std::nullopt, false},
      {State::idle, kOther, true},            {State::starting, kShell, false},
      {State::starting, kOther, true},        {State::awaiting_begin, kShell, false},
      {State::awaiting_begin, kOther, true},  {State::running, kShell, true},
  };
  for (const auto& c : cases) {
    // A new session for each case, because put_in only moves a session forward from its initial
    // state.
    Session s("s1");
    put_in(s, c.state);
    EXPECT_EQ(raw_input_allowed(s, c.foreground), c.allowed)
        << static_cast<int>(c.state) << " in front: " << c.foreground.value_or(-1);
  }
}

}  // namespace shell_integration_test
}  // namespace
}  // namespace jux::terminal_server
