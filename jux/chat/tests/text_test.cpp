// The harness's pure text rules and its frames, start records and journal files.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "jux/chat/model.h"
#include "jux/chat/parse.h"
#include "jux/chat/protocol.h"
#include "testing/temp_dir.h"

namespace jux::chat {
namespace {
namespace text_test {

TEST(CommandBlocks, ExtractsDollarLinesOfEveryBlock) {
  auto reply = extract_terminal_blocks("Sure.\n```terminal\n$ ls -la\n```");
  EXPECT_EQ(reply.visible, "Sure.");
  EXPECT_EQ(reply.commands, std::vector<std::string>{"ls -la"});
  auto open = extract_terminal_blocks("```terminal\nls\n$    \n  $ pwd\n$ a\n```\nmid\n```terminal\n$ b");
  EXPECT_EQ(open.commands, (std::vector<std::string>{"pwd", "a", "b"}));
  EXPECT_EQ(open.visible, "mid");
}

// A model that proposes the same command again later in the turn does not get it run twice.
TEST(CommandBlocks, EachRoundRunsOnlyTheCommandsNotYetTakenThisTurn) {
  std::vector<std::string> taken;
  EXPECT_EQ(new_turn_commands({"ls", "  ", "pwd", "ls"}, taken), (std::vector<std::string>{"ls", "pwd"}));
  EXPECT_EQ(new_turn_commands({" pwd ", "date"}, taken), std::vector<std::string>{"date"});
  EXPECT_EQ(taken, (std::vector<std::string>{"ls", "pwd", "date"}));
}

struct ReasonCase {
  const char* command;
  const char* reason;  // null: none
};

template <std::size_t N>
void expect_reasons(const ReasonCase (&cases)[N]) {
  for (const auto& c : cases) {
    auto reason = destructive_reason(c.command);
    if (c.reason)
      EXPECT_EQ(reason, std::optional<std::string>(c.reason)) << c.command;
    else
      EXPECT_FALSE(reason) << c.command;
  }
}

TEST(DestructivePolicy, MatchesNormalisedSubstrings) {
  const ReasonCase cases[] = {
      {"RM -RF /", "recursive force delete at root is blocked"},
      {"rm -rf /tmp/x", "recursive force delete at root is blocked"},
      // Separate flags delete as surely as combined ones.
      {"rm -r -f /", "recursive force delete at root is blocked"},
      {"sudo  SHUTDOWN -h now", "power management is blocked"},
      {"echo reboot later", "power management is blocked"},
      {"echo halting", "power management is blocked"},
      {":(){ :|:& };:", "fork bombs are blocked"},
      {"dd if=/dev/zero of=x", "raw disk writes are blocked"},
      {"ls -la", nullptr},
  };
  expect_reasons(cases);
}

// The deletion rows hold however the command is spelt; what is not in the table still runs.
TEST(DestructivePolicy, MatchesDeletionsByTheirWords) {
  constexpr const char* kRoot = "recursive force delete at root is blocked";
  constexpr const char* kHome = "recursive force delete of the home directory is blocked";
  const ReasonCase cases[] = {
      {"rm -fr /tmp/x", kRoot},
      {"rm -rf -- /tmp/x", kRoot},
      {"rm -rf \"/tmp/x\"", kRoot},
      {"rm -Rf '/tmp/x'", kRoot},
      {"rm --recursive --force /srv/data", kRoot},
      {"rm -f -R /srv", kRoot},
      {"/bin/rm -fr /srv", kRoot},
      {"sudo -u root rm -fr /srv", kRoot},
      {"env LC_ALL=C rm -fr /srv", kRoot},
      {"command rm -fr /srv", kRoot},
      {"cd /tmp && rm -fr /tmp/x", kRoot},
      {"true; rm -fr /a", kRoot},
      {"false || rm -fr /a", kRoot},
      {"find /tmp/x -delete", kRoot},
      {"find -L /tmp/x -name '*.o' -exec rm {} \\;", kRoot},
      {"ls /tmp | xargs -0 rm -rf", kRoot},
      {"rm -fr ~/x", kHome},
      {"rm -fr \"$HOME\"", kHome},
      {"find ~ -delete", kHome},
      {"dd bs=1M if=/dev/zero of=x", "raw disk writes are blocked"},
      {"chmod 777 -R /etc", "recursive permission resets are blocked"},
      {"chown --recursive me:me /srv", "recursive ownership resets are blocked"},
      {"kill -s KILL -1", "killing init is blocked"},
      // Not in the table: relative paths, no recursion, no deletion, or only quoted text.
      {"rm -rf build", nullptr},
      {"rm -f /tmp/x.o", nullptr},
      {"rm -r /tmp/x", nullptr},
      {"find /tmp -name x", nullptr},
      {"echo 'rm -fr /tmp/x'", nullptr},
      {"grep -r rm /etc", nullptr},
      {"chmod -R 755 /srv", nullptr},
  };
  expect_reasons(cases);
}

TEST(OutputShaping, DropsEchoesAndEndsAtTheMarker) {
  EXPECT_EQ(marker_command("__X__"), "printf '%s:%d\\n' '__X__' $?\n");
  auto shaped = shape_command_output("ls\r\na b\r\n__X__:0\r\n$ ", "ls", "__X__", 0);
  EXPECT_EQ(shaped.text, "a b");
  EXPECT_FALSE(shaped.truncated);
  // What bash prints around a typed command, bracketed-paste switches included.
  EXPECT_EQ(shape_command_output("echo hi\r\n\x1b[?2004l\rhi\r\n\x1b[?2004hbash-5.2# printf '%s:%d\\n' '__X__' $?\r\n"
                                 "\x1b[?2004l\r__X__:0\r\n\x1b[?2004hbash-5.2# ",
                                 "echo hi", "__X__", 0)
                .text,
            "hi");
  // Another exit status does not end the output; a wrapped echo of the marker command is
  // dropped up to its "$?".
  EXPECT_EQ(shape_command_output("a\n__X__:1\n$?\nb\n__X__:0\n", "x", "__X__", 0).text, "a\nb");
  EXPECT_EQ(find_exit_code("noise __X__:42\r\nmore", "__X__"), 42);
  EXPECT_FALSE(find_exit_code("__X__ 42", "__X__"));
  // The echoed marker command comes first; a status whose line is still open may grow.
  EXPECT_EQ(find_exit_code("$ printf '%s:%d\\n' '__X__' $?\r\n__X__:7\r\n", "__X__"), 7);
  EXPECT_FALSE(find_exit_code("$ printf '%s:%d\\n' '__X__' $?\r\n__X__:1", "__X__"));
  EXPECT_EQ(strip_control_sequences("\x1b[1;31mred\x1b[0m \x1b]0;title\a!\x1b" "c"), "red !");
}

TEST(OutputShaping, ElidesAfterStrippingSoTheMarkerSurvives) {
  auto shape = [](const std::string& raw) { return shape_command_output(raw, "cmd", "__M__", 0); };
  EXPECT_FALSE(shape(std::string(kOutputLimitBytes, 'a')).truncated);
  auto cut = shape(std::string(kOutputLimitBytes + 1, 'a'));
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.text.size(), 2 * kOutputKeptHalfBytes + kElisionMarker.size());
  // An escape sequence that spans the cut point would swallow the marker if eliding came first.
  std::string raw = std::string(kOutputKeptHalfBytes - 2, 'h') + "\x1b[" + std::string(30'000, '1') + "m" +
                    std::string(kOutputLimitBytes, 't');
  auto shaped = shape(raw);
  EXPECT_TRUE(shaped.truncated);
  EXPECT_NE(shaped.text.find(kElisionMarker), std::string::npos);
  EXPECT_EQ(shaped.text.find('\x1b'), std::string::npos);
  EXPECT_EQ(clean_terminal_output("\x1b[32mok\x1b[0m \r\n\u00a0"), "ok");
}

TEST(OutputShaping, CommandResultText) {
  EXPECT_EQ(command_result_text("ls", "a\nb", 0, 12, false), "$ ls\na\nb\n[exit 0 in 12ms]");
  EXPECT_EQ(command_result_text("x", "", 2, 5, true), "$ x\n[output truncated]\n[exit 2 in 5ms]");
}

TEST(Frames, BecomeCommandsOrTheirErrors) {
  auto command = [](std::string_view text) {
    auto item = parse_frame(text);
    return frame_to_command(std::get<ClientFrame>(item.value));
  };
  EXPECT_EQ(command(R"({"op":"message","text":"  "})").error().message, "message text is empty");
  auto message = command(R"({"op":"message","text":"  hi  "})");
  ASSERT_TRUE(message);
  EXPECT_EQ(std::get<Message>(*message).id, "0");
  EXPECT_EQ(std::get<Message>(*message).text, "  hi  ");
  EXPECT_TRUE(std::holds_alternative<Hello>(*command(R"({"op":"hello","extra":1})")));
  EXPECT_EQ(command(R"({"op":"Hello"})").error().message, "unknown op 'Hello'");
  auto invalid = parse_frame("nope");
  ASSERT_TRUE(std::holds_alternative<std::string>(invalid.value));
  EXPECT_TRUE(std::get<std::string>(invalid.value).starts_with("invalid frame: "));
}

TEST(StartConfig, RefusesUnknownKeysAndRelativeSockets) {
  std::string base = R"("session":"s","base_url":"http://127.0.0.1:1","api_key":"k","model":")" +
                     std::string(70, 'm') + "\"";
  auto config = config_from_start("{" + base + R"(,"terminal_backend":{"kind":"embedded"}})");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->max_tokens, 2048u);
  EXPECT_FALSE(config->ask_consent);
  EXPECT_EQ(config->model_label, std::string(64, 'm'));
  EXPECT_FALSE(config->daemon_socket);
  EXPECT_FALSE(config_from_start("{" + base + R"(,"temperature":1,"terminal_backend":{"kind":"embedded"}})"));
  EXPECT_FALSE(config_from_start("{" + base + R"(,"terminal_backend":{"kind":"daemon","socket":"rel.sock"}})"));
}

TEST(ModelTask, ACallThatThrowsEndsAsAFailedTaskWithItsReason) {
  auto failed = run_model_task([]() -> std::expected<ModelReply, ModelError> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().interrupted);
  EXPECT_EQ(failed.error().text, "model task failed: boom");
  auto fine = run_model_task([] { return std::expected<ModelReply, ModelError>(ModelReply{.text = "hi"}); });
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->text, "hi");
}

TEST(Journal, PrivateFilesAndAReplayOfEveryLine) {
  halvo::testing::TempDir temp;
  std::string dir = temp / "state/tolv/chat";
  ASSERT_TRUE(write_conversation_pointer(dir, "my session", "conv-1"));
  EXPECT_EQ(read_conversation_pointer(dir, "my session"), "conv-1");
  temp.write("state/tolv/chat/session-bad.pointer", "a/b\n");
  EXPECT_FALSE(read_conversation_pointer(dir, "bad"));
  // More lines than any count bound would keep, each short: all of them come back.
  constexpr std::size_t kLines = 5'000;
  {
    auto journal = open_journal(dir, "conv-1");
    ASSERT_TRUE(journal) << journal.error().message;
    for (std::size_t i = 0; i < kLines; ++i)
      append_journal(journal->file.get(), "user", std::to_string(i));
  }
  struct stat info{};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir + "/conv-1.jsonl").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto again = open_journal(dir, "conv-1");
  ASSERT_TRUE(again);
  ASSERT_EQ(again->history.size(), kLines);
  EXPECT_EQ(again->history.records().front().content, "0");
  EXPECT_EQ(again->history.records().back().content, std::to_string(kLines - 1));
  // Every character outside letters, digits and "-" is one "_" in the file name, however long.
  ASSERT_TRUE(open_journal(dir, "ab/c.d\u00e9"));
  EXPECT_EQ(::stat((dir + "/ab_c_d_.jsonl").c_str(), &info), 0);
}

// The journal is replayed line by line: a line with a carriage return before its line feed, and
// a last line without a line feed, are records like any other; a line that does not parse (not
// JSON, not UTF-8, empty) is skipped and the lines after it still count.
TEST(Journal, ReplaySkipsOnlyTheLinesThatDoNotParse) {
  halvo::testing::TempDir temp;
  std::string dir = temp / "chat";
  ASSERT_TRUE(open_journal(dir, "c"));
  auto line = [](std::string content) {
    return tolv_records::encode_journal_record(JournalRecord{"user", std::move(content)});
  };
  temp.write("chat/c.jsonl", line("first") + "\r\n" + "not json\n" + "{\"role\":\"user\",\"content\":\"bad \xff byte\"}" +
                                 "\n\n" + line("second") + "\n" + line("last"), 0600);
  auto journal = open_journal(dir, "c");
  ASSERT_TRUE(journal) << journal.error().message;
  std::vector<std::string> contents;
  for (const auto& record : journal->history.records()) contents.push_back(record.content);
  EXPECT_EQ(contents, (std::vector<std::string>{"first", "second", "last"}));
}

// The memory bound is in bytes and lets go only of the oldest records, never the newest one.
TEST(Journal, HistoryLetsGoOfTheOldestRecordsPastItsByteBound) {
  ChatHistory history;
  const std::string quarter(kMaxHistoryBytesKept / 4, 'x');
  for (int i = 0; i < 4; ++i) history.push(JournalRecord{"user", quarter});
  EXPECT_EQ(history.size(), 4u);
  history.push(JournalRecord{"assistant", "past the bound"});
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history.records().back().content, "past the bound");
  EXPECT_LE(history.bytes(), kMaxHistoryBytesKept);
  history.push(JournalRecord{"user", std::string(kMaxHistoryBytesKept + 1, 'y')});
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history.records().front().role, "user");
}

}  // namespace text_test
}  // namespace
}  // namespace jux::chat
