/*
 * Pins the wire format of the records: exact bytes on writing, and defaults, limits and error
 * texts on reading. Most tests run a table of inputs in which an empty error string means the
 * input must be accepted. Base64, the snapshot writer and the reply shortcut are checked against
 * fixed texts or against the general path they must match. A change to a key, its order or a
 * message shows up here as a failed comparison.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "jux/tolv_records/chat_records.h"
#include "jux/tolv_records/protocol.h"
#include "jux/tolv_records/session_records.h"
#include "jux/tolv_records/snapshot_text.h"

namespace jux::tolv_records {
namespace {

using halvo::json::parse;
using halvo::json::Value;

// Gives "" for success, so accepted and refused lines can share one table.
std::string error_of(const halvo::Result<Request>& r) { return r ? "" : r.error().message; }

TEST(TolvRecordsRequest, DecodesAsTheDaemonReadsIt) {
  auto only_op = parse_request(R"({"op":"ping"})");
  ASSERT_TRUE(only_op);
  EXPECT_EQ(only_op->v, 1u);
  EXPECT_FALSE(only_op->id);
  EXPECT_TRUE(only_op->args.is_null());
  // The request had no id, so the reply carries no "id" key at all, not a null one.
  EXPECT_EQ(encode_response(Response::success(only_op->id, Value::object({{"pong", true}}))).value(),
            R"({"v":1,"ok":true,"data":{"pong":true}})");

  // The unknown "extra" is skipped whatever its shape. The repeated "k" inside `args` is taken,
  // while a repeated member of the request itself is an error, as the second case below shows.
  auto extra = parse_request(R"({"op":"x","extra":[1,{"a":2}],"args":{"k":1,"k":2}})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->args.find("k")->as_unsigned(), 2u);  // a JSON value keeps the last

  struct Case {
    std::string line;
    std::string error;
  };
  // Columns count from 1 and name the byte at which the reader gave up: the second "op" ends at
  // column 14, and the 1 of -1 stands at column 7. Unknown members are still checked as JSON, so
  // the broken array under "junk" fails. A trailing line feed is accepted, other trailing text is
  // not.
  const std::vector<Case> cases = {
      {R"({})", "missing field `op` at line 1 column 2"},
      {R"({"op":"x","op":"y"})", "duplicate field `op` at line 1 column 14"},
      {R"({"v":-1,"op":"x"})", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {R"({"v":1.0,"op":"x"})", "invalid type: floating point `1.0`, expected u32 at line 1 column 8"},
      {R"({"op":"x"} x)", "trailing characters at line 1 column 12"},
      {"{\"op\":\"x\"} \n", ""},
      {R"({"op":"x","junk":[1,}})", "expected value at line 1 column 21"},
      {R"("ping")", "invalid type: string \"ping\", expected struct Request at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(parse_request(c.line)), c.error) << c.line;

  // The request's own object counts as a level. With 126 arrays inside it the depth is 127 and
  // passes; one array more makes 128 and is refused.
  std::string deep_ok = R"({"op":"x","args":)" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_EQ(error_of(parse_request(deep_ok)), "");
  std::string too_deep = R"({"op":"x","args":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(error_of(parse_request(too_deep)).starts_with("recursion limit exceeded"));
}

TEST(TolvRecordsEnvelope, WritesRepliesAndEventsByteForByte) {
  EXPECT_EQ(encode_response(Response::failure(std::string("a"), ProtocolError::conflict("busy"))).value(),
            R"({"v":1,"id":"a","ok":false,"error":{"code":"conflict","message":"busy"}})");
  // The value is built with "seq" first but written with "data" first: a JSON value sorts its
  // keys, while the envelope around it keeps its table's order.
  Value data = Value::object({{"seq", std::uint64_t{1}}, {"data", "x"}});
  EXPECT_EQ(encode_response(Response::success(std::string("b"), data)).value(),
            R"({"v":1,"id":"b","ok":true,"data":{"data":"x","seq":1}})");

  // Without a status the key is absent; with one, negative numbers included, it comes last.
  EXPECT_EQ(encode_event(ExitEvent{.session = "s1"}).value(), R"({"event":"session.exit","v":1,"session":"s1"})");
  EXPECT_EQ(encode_event(ExitEvent{.session = "s1", .status = -2}).value(),
            R"({"event":"session.exit","v":1,"session":"s1","status":-2})");
  // "hi" is 0x68 0x69, cut into 26, 6 and 36 with two zero bits added: "aGk" and one "=".
  EXPECT_EQ(encode_event(OutputEvent{.session = "s1", .seq = 7, .data = base64_encode("hi")}).value(),
            R"({"event":"session.output","v":1,"session":"s1","seq":7,"data":"aGk="})");
  EXPECT_EQ(encode_event(ResizeEvent{.session = "s1", .rows = 30, .cols = 100}).value(),
            R"({"event":"session.resize","v":1,"session":"s1","rows":30,"cols":100})");
}

// A plain success gives its data as it stands in the line; everything else is left for the full
// reader, which knows refusals, events and what is wrong with a line.
TEST(TolvRecordsEnvelope, FindsTheDataOfAPlainSuccessWithoutParsingIt) {
  const std::string capture = R"({"cells":[[{"c":"a"},{"c":"\u00e9","fg":[1,2,3]}]],"seq":4})";
  struct Case {
    std::string line;
    std::optional<std::string> data;
  };
  // Key order, blanks and a final line feed make no difference, and the blanks around the data are
  // not part of the result. After the first three cases every line gives none, for one departure
  // from the plain form or another: a different id or version, a missing id, a refusal, an extra
  // key even if null, data that is no object, a repeated key, an event, or broken JSON. The \xff
  // in the raw string is four characters, an escape that JSON does not have.
  const std::vector<Case> cases = {
      {R"({"v":1,"id":"7","ok":true,"data":)" + capture + "}", capture},
      {R"({"data":)" + capture + R"(,"ok":true,"id":"7","v":1})" + "\n", capture},
      {R"( { "v" : 1 , "id" : "7" , "ok" : true , "data" : {"a":[]} } )", R"({"a":[]})"},
      {R"({"v":1,"id":"8","ok":true,"data":{}})", std::nullopt},
      {R"({"v":2,"id":"7","ok":true,"data":{}})", std::nullopt},
      {R"({"v":1,"ok":true,"data":{}})", std::nullopt},
      {R"({"v":1,"id":"7","ok":false,"error":{"code":"conflict","message":"busy"}})", std::nullopt},
      {R"({"v":1,"id":"7","ok":true,"data":{},"error":null})", std::nullopt},
      {R"({"v":1,"id":"7","ok":true,"data":[1]})", std::nullopt},
      {R"({"v":1,"id":"7","ok":true,"data":null})", std::nullopt},
      {R"({"v":1,"id":"7","ok":true,"data":{},"data":{}})", std::nullopt},
      {R"({"event":"session.output","v":1,"session":"s","seq":1,"data":"aGk="})", std::nullopt},
      {R"({"v":1,"id":"7","ok":true,"data":{"a":[1,}})", std::nullopt},
      {R"({"v":1,"id":"7","ok":true,"data":{"a":"\xff"}})", std::nullopt},
      {R"({"v":1,"id":"7","ok":true,"data":{}} x)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto data = success_data_text(c.line, "7");
    // Copied into a string so that the comparison is by content and can be printed.
    EXPECT_EQ(data ? std::optional<std::string>(*data) : std::nullopt, c.data) << c.line;
  }
}

TEST(TolvRecordsBase64, IsStandardAndStrict) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  // Bytes above 0x7f: 0xff 0xfe cut into 63, 63 and 56 gives "//4=". Sign extension of char would
  // spoil this result.
  EXPECT_EQ(base64_encode("\xff\xfe"), "//4=");
  EXPECT_EQ(base64_decode("Zm9vYg==").value(), "foob");
  // Two of these look nearly right. "Zh==" has good padding, but its second digit sets a bit that
  // no byte uses; "Zg=a" has a digit after the padding. The others fail on length, on "=" in the
  // second place, or on a character outside the alphabet.
  for (std::string bad : {"Zm9", "Zm9v=", "Z===", "Zg=a", "Zh==", "Zm8*", "====="}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(TolvRecordsSession, WritesSnapshotsWithSortedKeys) {
  SessionSnapshot snapshot{.id = "s1", .name = "main", .agent_type = "Shell", .status = "Running", .rows = 24,
                           .cols = 80, .cwd = "/home/u", .command = {"bash", "-l"}, .process_id = 42,
                           .created_at = "2025-03-01T12:00:05Z", .exit_code = std::nullopt, .seq = 3};
  EXPECT_EQ(halvo::json::write(to_value(snapshot).value()).value(),
            R"({"agent_type":"Shell","cols":80,"command":["bash","-l"],"created_at":"2025-03-01T12:00:05Z",)"
            R"("cwd":"/home/u","exit_code":null,"id":"s1","name":"main","process_id":42,"rows":24,"seq":3,"status":"Running"})");
  // The text written straight is the value's text, whatever is present or escaped.
  SessionSnapshot ended = snapshot;
  // An exit code of 0 is present and must be written as 0, not taken for a missing one. The
  // process id goes the other way and becomes null, and the command becomes an empty array.
  ended.process_id.reset(), ended.exit_code = 0, ended.command.clear(), ended.status = "Terminated";
  SessionSnapshot quoted = snapshot;
  // Covers what a writer has to escape: tab, quote, backslash and a control byte, beside text
  // beyond ASCII that is allowed in names and paths. 4294967295 is the largest exit code the
  // member holds.
  quoted.name = "tab\t \"q\" \\ \u00e9\x01", quoted.cwd = "/h/\u00e5 b", quoted.exit_code = 4294967295u;
  // The hand-written text is compared with the general path and not with a literal, so a member
  // added to the table but forgotten in snapshot_text fails here. The default snapshot covers
  // empty texts and zero numbers.
  for (const SessionSnapshot& each : {snapshot, ended, quoted, SessionSnapshot{}})
    EXPECT_EQ(snapshot_text(each).value(), halvo::json::write(to_value(each).value()).value());
  // A lone 0xff byte is never valid UTF-8. Both writers must refuse the path, and with the same
  // message, so that a caller can use either one.
  snapshot.cwd = std::string("/bad\xff");
  auto refused = to_value(snapshot);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "path contains invalid UTF-8 characters");
  ASSERT_FALSE(snapshot_text(snapshot));
  EXPECT_EQ(snapshot_text(snapshot).error().message, refused.error().message);

  EXPECT_EQ(halvo::json::write(to_value(InputLease{"s1", "ab"}).value()).value(), R"({"session_id":"s1","token":"ab"})");
  // One second with four fractions, for the four widths: none, 3, 6 and 9 digits. The third has
  // leading zeros, which the padding must keep.
  EXPECT_EQ(format_session_time({1740830405, 0}), "2025-03-01T12:00:05Z");
  EXPECT_EQ(format_session_time({1740830405, 250'000'000}), "2025-03-01T12:00:05.250Z");
  EXPECT_EQ(format_session_time({1740830405, 250'000}), "2025-03-01T12:00:05.000250Z");
  EXPECT_EQ(format_session_time({1740830405, 7}), "2025-03-01T12:00:05.000000007Z");
}

TEST(TolvRecordsSession, ClientReadsRepliesWithItsDefaults) {
  // Holds the required keys and one unknown key. Each member left out must then take its default:
  // an empty path and command, no numbers, and a seq of 0.
  auto minimal = decode_session_snapshot(
      parse(R"({"id":"s","name":"n","agent_type":"Shell","status":"Running","rows":1,"cols":2,"created_at":"t","x":[1]})")
          .value());
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_TRUE(minimal->cwd.empty());
  EXPECT_TRUE(minimal->command.empty());
  EXPECT_FALSE(minimal->process_id);
  EXPECT_FALSE(minimal->exit_code);
  EXPECT_EQ(minimal->seq, 0u);

  // Left open and without "rows", so that each tail completes the object and decides how that
  // member looks.
  std::string base = R"({"id":"s","name":"n","agent_type":"Shell","status":"Running","cols":2,"created_at":"t",)";
  struct Case {
    std::string tail;
    std::string error;
  };
  // The limits come in pairs: 65535 fits u16 and 65536 does not. Null is good for the optional
  // exit code but not for `cwd`, whose default stands in for an absent key alone. In the last case
  // "cols2" is skipped as unknown, so the complaint is about `rows`.
  const std::vector<Case> cases = {
      {R"("rows":1,"exit_code":null})", ""},
      {R"("rows":1,"exit_code":-1})", "invalid value: integer `-1`, expected u32"},
      {R"("rows":1,"cwd":null})", "invalid type: null, expected path string"},
      {R"("rows":65535})", ""},
      {R"("rows":65536})", "invalid value: integer `65536`, expected u16"},
      {R"("rows":"1"})", "invalid type: string \"1\", expected u16"},
      {R"("cols2":1})", "missing field `rows`"},
  };
  for (const auto& c : cases) {
    // The text is parsed first and decoded from the value, so these messages carry no line or
    // column, unlike those of parse_request.
    auto decoded = decode_session_snapshot(parse(base + c.tail).value());
    EXPECT_EQ(decoded ? "" : decoded.error().message, c.error) << c.tail;
  }

  EXPECT_TRUE(decode_session_list(parse(R"({"sessions":[]})").value()).value().sessions.empty());
  EXPECT_EQ(decode_session_list(parse("{}").value()).error().message, "missing field `sessions`");
  EXPECT_EQ(decode_written(parse(R"({"written":16384})").value()).value().written, 16384u);
  EXPECT_EQ(decode_command_receipt(parse(R"({"id":"c1","queue_position":2})").value()).value().queue_position, 2u);
  EXPECT_TRUE(decode_history_copy(parse(R"({"text":"x","truncated":false})").value()));
  EXPECT_EQ(decode_output_chunk(parse(R"({"seq":1})").value()).error().message, "missing field `data`");
}

TEST(TolvRecordsSession, ClientAcceptsOnlyWellFormedLeases) {
  // 32 digits in both letter cases, so the good token also shows that case doesn't matter.
  const std::string digits = "0123456789abcdef0123456789ABCDEF";
  EXPECT_TRUE(check_input_lease({"s1", digits}));
  // 31 digits, 33 digits, and 32 characters with a "g" at the end. The last has the right length,
  // so it can fail on the alphabet alone.
  for (std::string token : {digits.substr(1), digits + "0", digits.substr(1) + "g"}) {
    auto refused = check_input_lease({"s1", token});
    ASSERT_FALSE(refused) << token;
    EXPECT_EQ(refused.error().message, "terminal owner returned an invalid input lease");
  }
  EXPECT_FALSE(check_input_lease({"", digits}));
  // Decoding accepts a token of one letter that is no hexadecimal digit; judging its shape is left
  // to check_input_lease, which the client must call itself.
  auto lease = decode_input_lease(parse(R"({"session_id":"s","token":"t"})").value());
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->token, "t");
}

TEST(TolvRecordsSession, ChecksCommandAndEnvironment) {
  // Generic, because the two functions return different value types with the same error type.
  auto message = [](const auto& result) { return result ? std::string() : result.error().message; };
  EXPECT_EQ(message(session_command_argv(parse(R"(["sh","-c","x"])").value())), "");
  EXPECT_EQ(message(session_command_argv(parse(R"([])").value())), "'command' cannot be empty");
  EXPECT_EQ(message(session_command_argv(parse(R"("ls")").value())), "'command' must be an array of strings");
  EXPECT_EQ(message(session_command_argv(parse(R"(["a",1])").value())), "'command' must be an array of strings");
  EXPECT_EQ(message(session_command_argv(parse(R"(["a","b","c\u0000d"])").value())),
            "'command' must contain strings without NUL");

  // An empty value is a good entry, but an empty name is not, as the cases below show. A number as
  // value gets a message of its own, apart from the one for bad names and NUL.
  EXPECT_EQ(message(session_environment(parse(R"({"A":"1","B":""})").value())), "");
  EXPECT_EQ(message(session_environment(parse(R"(["A"])").value())), "'env' must be an object of strings");
  EXPECT_EQ(message(session_environment(parse(R"({"A=B":"1"})").value())), "invalid environment entry");
  EXPECT_EQ(message(session_environment(parse(R"({"":"1"})").value())), "invalid environment entry");
  EXPECT_EQ(message(session_environment(parse(R"({"A":"x\u0000"})").value())), "invalid environment entry");
  EXPECT_EQ(message(session_environment(parse(R"({"A":1})").value())), "environment values must be strings");
}

TEST(TolvRecordsChat, DecodesClientFrames) {
  auto hello = decode_client_frame(R"({"op":"hello"})");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->v, 1u);
  EXPECT_FALSE(hello->id || hello->text || hello->device || hello->resume);

  // A frame may also come as an array, with the members in declaration order: v, op, id, text. The
  // two left off at the end read as none.
  auto array = decode_client_frame(R"([1,"message","7","hi"])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->text.value(), "hi");
  EXPECT_FALSE(array->device);

  struct Case {
    std::string text;
    std::string error;
  };
  // The default of `v` serves a missing key, so null is refused there, while null for the optional
  // `id` is the same as leaving it out. Unknown keys pass. For the empty array the message says
  // length 1, not 0: `v` may be absent, and `op` after it is the first member that may not.
  const std::vector<Case> cases = {
      {R"({"v":1,"op":"message","text":"hi","colour":"red"})", ""},
      {R"({"v":1})", "missing field `op` at line 1 column 7"},
      {R"({"v":null,"op":"hello"})", "invalid type: null, expected u32 at line 1 column 9"},
      {R"({"v":1,"op":"hello","id":null})", ""},
      {R"({"op":"hello","op":"close"})", "duplicate field `op` at line 1 column 18"},
      {R"([])", "invalid length 1, expected struct ClientFrame with 6 elements at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_client_frame(c.text);
    EXPECT_EQ(decoded ? "" : decoded.error().message, c.error) << c.text;
  }
}

TEST(TolvRecordsChat, DecodesStartConfigs) {
  // Stops right after "terminal_backend": so each case supplies that value, any further members
  // and the closing brace.
  std::string head = R"({"session":"s","base_url":"https://x","api_key":"k","model":"m","terminal_backend":)";
  auto plain = decode_start_config(head + R"({"kind":"embedded","x":1}})");
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->max_tokens, 2048u);
  EXPECT_FALSE(plain->ask_consent);
  EXPECT_TRUE(std::holds_alternative<EmbeddedBackend>(plain->terminal_backend));

  // The tag may follow the members it governs, so the reader cannot count on seeing "kind" first.
  auto daemon = decode_start_config(head + R"({"socket":"/run/t.sock","kind":"daemon"}})");
  ASSERT_TRUE(daemon) << daemon.error().message;
  EXPECT_EQ(std::get<DaemonBackend>(daemon->terminal_backend).socket, "/run/t.sock");

  auto message = [](const halvo::Result<StartConfig>& r) {
    if (r) return std::string();
    auto text = r.error().message;
    // Cuts off the position, which would shift with the length of `head`. If there is no position,
    // find gives npos and the whole text stays.
    return text.substr(0, text.find(" at line"));
  };
  EXPECT_EQ(message(decode_start_config(head + R"({"kind":"daemon"}})")), "missing field `socket`");
  // Strictness differs by place: the embedded backend above let "x" pass, but the daemon backend
  // refuses it, and so does the start record itself with `retention_policy` below. A new start
  // member must therefore be known to the reader before anything sends it.
  EXPECT_EQ(message(decode_start_config(head + R"({"kind":"daemon","socket":"/s","x":1}})")),
            "unknown field `x`, expected `socket`");
  EXPECT_EQ(message(decode_start_config(head + R"({"kind":"Daemon"}})")),
            "unknown variant `Daemon`, expected `embedded` or `daemon`");
  // 4294967296 is 2 to the 32nd, one more than `max_tokens` can hold; it is refused, not wrapped
  // to 0.
  EXPECT_EQ(message(decode_start_config(head + R"({"kind":"embedded"},"max_tokens":4294967296})")),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(message(decode_start_config(head + R"({"kind":"embedded"},"retention_policy":1})")),
            "unknown field `retention_policy`, expected one of `session`, `resume`, `ask_consent`, `base_url`, "
            "`api_key`, `model`, `max_tokens`, `terminal_backend`");
  EXPECT_EQ(message(decode_start_config(head + R"(5})")),
            "invalid type: integer `5`, expected internally tagged enum TerminalBackend");
  // The array form: the tag first, then the variant's members.
  EXPECT_EQ(message(decode_start_config(head + R"([]})")), "missing field `kind`");
  // The tag is taken off before the rest is counted, so one element leaves length 0 for the
  // daemon's single member.
  EXPECT_EQ(message(decode_start_config(head + R"(["daemon"]})")),
            "invalid length 0, expected struct variant TerminalBackend::Daemon with 1 element");
  auto listed = decode_start_config(head + R"(["daemon","/run/t.sock"]})");
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(std::get<DaemonBackend>(listed->terminal_backend).socket, "/run/t.sock");
}

TEST(TolvRecordsChat, WritesEventsWithSortedKeys) {
  // "v" and "event" are sorted in among the members, so their place changes with the kind: "event"
  // comes first here but third for a terminal run.
  EXPECT_EQ(encode_repl_event(DeltaEvent{"a\"b"}), "{\"event\":\"delta\",\"text\":\"a\\\"b\",\"v\":1}\n");
  EXPECT_EQ(encode_repl_event(DoneEvent{}), "{\"event\":\"done\",\"usage\":null,\"v\":1}\n");
  EXPECT_EQ(encode_repl_event(ReadyEvent{"c", "s", "m"}),
            "{\"conversation\":\"c\",\"event\":\"ready\",\"model\":\"m\",\"session\":\"s\",\"v\":1}\n");
  EXPECT_EQ(encode_repl_event(TerminalRunEvent{"ls", "out", -1, 5, true}),
            "{\"command\":\"ls\",\"duration_ms\":5,\"event\":\"terminal\",\"exit_code\":-1,\"stdout\":\"out\","
            "\"truncated\":true,\"v\":1}\n");
  EXPECT_EQ(encode_repl_event(CommandEvent{"ls", true}), "{\"auto\":true,\"command\":\"ls\",\"event\":\"command\",\"v\":1}\n");
  // encode_repl_event returns a plain string and has no way to report failure. Text that is not
  // UTF-8 therefore becomes a complete error event, and the reader still gets one valid line.
  EXPECT_EQ(encode_repl_event(DeltaEvent{"bad\xff"}), "{\"event\":\"error\",\"message\":\"encode failed\",\"v\":1}\n");

  // A journal record differs from an event line: role before content, no version and no line feed.
  // Reading takes the two keys in either order.
  EXPECT_EQ(encode_journal_record({"user", "hi"}), R"({"role":"user","content":"hi"})");
  EXPECT_TRUE(decode_journal_record(R"({"content":"x","role":"user"})"));
  EXPECT_TRUE(decode_journal_record(R"({"role":"user"})").error().message.starts_with("missing field `content`"));
}

TEST(TolvRecordsChat, RuntimeReadsEventsOfEveryKind) {
  auto message = [](std::string_view text) {
    auto r = decode_repl_event(text);
    if (r) return std::string();
    auto m = r.error().message;
    return m.substr(0, m.find(" at line"));
  };
  // Stored events have no "v", and these are read without one. Unknown members pass, and the tag
  // may come after the text.
  EXPECT_EQ(message(R"({"event":"done","usage":{"x":1},"other":2})"), "");
  EXPECT_EQ(message(R"({"event":"user","text":"hi"})"), "");
  EXPECT_EQ(message(R"({"text":"late tag","event":"delta"})"), "");
  EXPECT_EQ(message(R"({"event":"delta"})"), "missing field `text`");
  EXPECT_EQ(message(R"({"event":"terminal","command":"c","stdout":"","exit_code":-1,"duration_ms":0,"truncated":false})"), "");
  // 2147483648 is one more than the largest i32. The exit code is signed, so -1 passes above,
  // while the unsigned duration refuses it below.
  EXPECT_EQ(message(R"({"event":"terminal","command":"c","stdout":"","exit_code":2147483648,"duration_ms":0,"truncated":false})"),
            "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(message(R"({"event":"terminal","command":"c","stdout":"","exit_code":0,"duration_ms":-1,"truncated":false})"),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(message(R"({"event":"Ready"})"),
            "unknown variant `Ready`, expected one of `user`, `ready`, `delta`, `command`, `terminal`, `propose`, "
            "`done`, `error`");
  EXPECT_EQ(message("null"), "invalid type: null, expected internally tagged enum ReplEvent");
  // The array form works for events too: the tag first, then command and reason in declaration
  // order.
  EXPECT_EQ(message(R"(["propose","rm","danger"])"), "");

  auto event = decode_repl_event(R"({"text":"x","event":"delta"})");
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<DeltaEvent>(*event).text, "x");
}

}  // namespace
}  // namespace jux::tolv_records
