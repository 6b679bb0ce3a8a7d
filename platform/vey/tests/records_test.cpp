/*
 * Feeds literal event lines, turn payloads and hand-filled snapshots through the record functions
 * and compares results, error texts and changed state. The event tests keep a snapshot, an event
 * memory and limits in a small helper, so what a line does depends on the lines applied before it.
 * Other tests build values directly, then check them, encode them or read them back. The default
 * limits are pinned to numbers in one test and serve as bounds in another, where a value at the
 * limit must pass and one more must fail.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/vey/records.h"

namespace halvo::platform::vey {
namespace {
namespace records_test {

// Pastes `id`, `text` and `turn` into the JSON without escaping, so they must not hold quotes or
// backslashes. `delta` picks the key: messageDelta carries a piece to append, messageSoFar the
// whole text up to now.
std::string appended(std::string id, std::string text, std::string turn = "t1", int step = 0, bool delta = true) {
  return R"({"type":"message.appended","meta":{"id":")" + id + R"("},"data":{"turnId":")" + turn +
         R"(","stepIndex":)" + std::to_string(step) + (delta ? R"(,"messageDelta":")" : R"(,"messageSoFar":")") + text +
         R"("}})";
}

// Carries one stream's state from line to line: each `apply` hands the same snapshot and memory to
// apply_event, so replays and cursor steps can be observed. A test may change `version`, `limits`
// or the snapshot between two lines.
struct Stream {
  VeySnapshot snapshot;
  EventMemory memory;
  VeyLimits limits;
  std::optional<int> version = 25;
  Stream() { snapshot.session_id = "s1"; }
  ServiceResult<std::optional<Boundary>> apply(std::string_view line) {
    return apply_event(snapshot, memory, line, version, limits);
  }
};

TEST(VeyRecords, EventTypeAndIdentityRules) {
  Stream s;
  EXPECT_EQ(s.apply(R"({"type":""})").error().message, kInvalidStream);
  // The type may be 80 characters long at most: 81 is refused here, while 80 passes on the next
  // line even though the type is unknown.
  EXPECT_FALSE(s.apply(R"({"type":")" + std::string(81, 'x') + "\"}"));
  EXPECT_TRUE(s.apply(R"({"type":")" + std::string(80, 'x') + "\"}"));
  // Three lines were applied and the cursor stands at 1, so the two refused ones did not move it.
  EXPECT_EQ(s.snapshot.cursor, 1u);  // unknown types move the cursor only
  // A complete object followed by more text is refused as a whole; the valid front part is not
  // applied.
  EXPECT_FALSE(s.apply("{\"type\":\"x\"} trailing"));
  EXPECT_FALSE(s.apply(R"({"type":"message.appended","data":{"turnId":"t1","stepIndex":0,"messageDelta":"a"}})"))
      << "version 25 needs an event identifier";
  s.version.reset();
  EXPECT_FALSE(s.apply(appended("e1", "a")));  // without a version the text comes as messageSoFar
  // The id e1 was just used by a refused line, and its text still arrives here, so a refusal must
  // not make the next line with that id count as a replay.
  EXPECT_TRUE(s.apply(appended("e1", "whole", "t1", 0, false)));
  EXPECT_EQ(s.snapshot.messages.at(0).text, "whole");
  // Two lines were accepted in this test, the 80-character type and the whole message. The five
  // refused ones left no step in the cursor.
  EXPECT_EQ(s.snapshot.cursor, 2u);
}

TEST(VeyRecords, ReplayedAppendChangesTheTranscriptOnce) {
  Stream s;
  ASSERT_TRUE(s.apply(appended("e1", "Hel")));
  // Same id and same text as the line before: the call succeeds but adds nothing, otherwise the
  // text below would read "HelHello".
  ASSERT_TRUE(s.apply(appended("e1", "Hel")));
  ASSERT_TRUE(s.apply(appended("e2", "lo")));
  ASSERT_EQ(s.snapshot.messages.size(), 1u);
  EXPECT_EQ(s.snapshot.messages[0].text, "Hello");
  // The number after "vey:" is the length of the session id: 2 for "s1", and 3 for "a:b" further
  // down. With it, a colon inside the session id cannot be mistaken for a separator.
  EXPECT_EQ(s.snapshot.messages[0].id, "vey:2:s1:t1:0");
  // Three accepted lines give cursor 3: the replay counts as a position in the stream although it
  // left the transcript alone.
  EXPECT_EQ(s.snapshot.cursor, 3u);

  Stream colon;
  colon.snapshot.session_id = "a:b";
  // A step index of -1 is valid and appears with its sign in the message id.
  ASSERT_TRUE(colon.apply(appended("e1", "x", "t", -1)));
  EXPECT_EQ(colon.snapshot.messages[0].id, "vey:3:a:b:t:-1");
}

TEST(VeyRecords, BoundariesAndTheirConditions) {
  Stream s;
  s.snapshot.awaiting_turn = true;
  // The star opens the ServiceResult, leaving the optional boundary to compare. The line is
  // accepted, yet it reports no boundary.
  EXPECT_EQ(*s.apply(R"({"type":"session.waiting"})"), std::nullopt);  // a turn is still awaited
  ASSERT_TRUE(s.apply(R"({"type":"turn.started","data":{"turnId":"t1"}})"));
  EXPECT_TRUE(s.snapshot.active);
  // The started turn ends the wait, which is what lets the later session.waiting count as a
  // boundary.
  EXPECT_FALSE(s.snapshot.awaiting_turn);
  EXPECT_EQ(s.snapshot.turn_id, "t1");
  ASSERT_TRUE(s.apply(R"({"type":"input.requested","data":{"requests":[{"requestId":"r1","kind":"choice","prompt":"Pick",)"
                      R"("options":[{"id":"o1","label":"One"}],"allowFreeform":false}]}})"));
  ASSERT_EQ(s.snapshot.requests.size(), 1u);
  // Unlike r1, this request has neither options nor allowFreeform, and it is refused.
  EXPECT_FALSE(s.apply(R"({"type":"input.requested","data":{"requests":[{"requestId":"r2","kind":"c","prompt":"p"}]}})"));
  // The first star opens the ServiceResult and the second the optional inside it, so this line
  // needs both an accepted event and a boundary.
  EXPECT_EQ(**s.apply(R"({"type":"session.waiting"})"), Boundary::parked);
  EXPECT_TRUE(s.snapshot.confirmed_parked);
  EXPECT_FALSE(s.snapshot.active);

  s.snapshot.cancellation_requested = true;
  s.snapshot.cancellation_accepted = true;
  // With the cursor at c this stores c + 1. The first session.waiting brings the cursor to c + 1,
  // which is not past the mark; the second brings it to c + 2 and reports the cancellation.
  s.snapshot.cancellation_after_cursor = s.snapshot.cursor + 1;
  EXPECT_EQ(*s.apply(R"({"type":"session.waiting"})"), std::nullopt);  // not beyond the cancel's cursor
  EXPECT_EQ(**s.apply(R"({"type":"session.waiting"})"), Boundary::cancelled);
  // The cancelled boundary also drops the open request r1 and clears the cancellation flag, so a
  // later session.waiting is not taken for the same cancellation.
  EXPECT_TRUE(s.snapshot.requests.empty());
  EXPECT_FALSE(s.snapshot.cancellation_requested);

  // A failed turn comes back as an error, but unlike a refused line it leaves traces: the memory
  // flag is set and the audit gains the entry f1.
  auto failed = s.apply(R"({"type":"turn.failed","meta":{"id":"f1"},"data":{"turnId":"t1"}})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, kFailedTurn);
  EXPECT_FALSE(failed.error().unconfirmed);
  EXPECT_TRUE(s.memory.service_failure);
  EXPECT_EQ(s.snapshot.audit.back().id, "f1");
  // The stream can go on after a failed turn, and its completion is still reported.
  EXPECT_EQ(**s.apply(R"({"type":"session.completed"})"), Boundary::completed);
  EXPECT_TRUE(s.snapshot.ended);
  // The completion line had no meta id, so its audit entry is named after the cursor instead.
  EXPECT_EQ(s.snapshot.audit.back().id, "cursor:" + std::to_string(s.snapshot.cursor));
}

TEST(VeyRecords, LimitsKeepTheSnapshotUnchanged) {
  Stream s;
  // With a limit of 4 bytes, "abc" fits. Appending "de" would make 5, so the second line is
  // refused.
  s.limits.message_bytes = 4;
  ASSERT_TRUE(s.apply(appended("e1", "abc")));
  VeySnapshot before = s.snapshot;
  auto over = s.apply(appended("e2", "de"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, ServiceErrorKind::limit);
  // Compares the whole snapshot, so the refused line may not have left a moved cursor, a new audit
  // entry or part of the text.
  EXPECT_EQ(s.snapshot, before);
}

TEST(VeyRecords, TurnPayloadShapes) {
  struct Case {
    std::string payload;
    // The error text, or an empty string when the payload must be accepted.
    std::string expected;
  } cases[] = {
      {R"({"message":"hi"})", ""},
      {R"({"message":""})", std::string(kEmptyMessage)},
      {R"({"inputResponses":[]})", std::string(kInvalidStream)},
      {R"({"inputResponses":[{"requestId":"r1","optionId":"o1"}]})", ""},
      {R"({"inputResponses":[{"requestId":"r1"}]})", std::string(kInvalidStream)},
      {R"({"inputResponses":[{"requestId":"r1","text":"x","extra":1}]})", std::string(kInvalidStream)},
      {R"({"inputResponses":[{"requestId":"r1","text":""}]})", std::string(kInvalidStream)},
      {"", std::string(kOverLimit)},
      {"[1]", std::string(kInvalidStream)},
  };
  for (const auto& c : cases) {
    auto result = validate_turn_payload(c.payload, 262'144, 128);
    EXPECT_EQ(result ? std::string() : result.error().message, c.expected) << c.payload;
  }
  // The payload is 16 bytes long, so a bound of 5 refuses it although its shape is valid.
  EXPECT_EQ(validate_turn_payload(R"({"message":"hi"})", 5, 128).error().kind, ServiceErrorKind::limit);
}

TEST(VeyRecords, SnapshotEncodingWritesEveryKeyInOrder) {
  VeySnapshot empty;
  // Pins the exact bytes of a default snapshot. Empty values are written as null, [] or "" and not
  // left out, so a reordered, renamed or dropped key fails here.
  EXPECT_EQ(*encode_snapshot(empty),
            R"({"invitation_id":"","endpoint":"","session_id":null,"turn_id":null,"cursor":0,"messages":[],)"
            R"("requests":[],"audit":[],"applied_append_ids":[],"applied_append_through_cursor":0,)"
            R"("completed_message_ids":[],"receipt":null,"active":false,"awaiting_turn":false,)"
            R"("confirmed_parked":false,"ended":false,"cancellation_requested":false,"cancellation_accepted":false,)"
            R"("cancellation_after_cursor":0,"requires_authorization":false})");
  // Keys that are absent take their defaults, so a stored snapshot with fewer keys can still be
  // read.
  EXPECT_EQ(*decode_snapshot("{}"), empty);

  Stream s;
  std::string payload = R"({"message":"x"})";
  // The receipt keeps its payload as bytes, copied from the string, so the round trip below also
  // covers that conversion.
  s.snapshot.receipt = VeyReceipt{{payload.begin(), payload.end()}, "key-1", true, false};
  ASSERT_TRUE(s.apply(R"({"type":"input.requested","data":{"requests":[{"requestId":"r1","kind":"c","prompt":"p",)"
                      R"("options":[{"id":"o","label":"l","description":null}],"allowFreeform":true}]}})"));
  ASSERT_TRUE(s.apply(appended("e1", "x")));
  auto text = encode_snapshot(s.snapshot);
  ASSERT_TRUE(text);
  // The concatenation makes a temporary string that is gone after this statement, so the decoded
  // snapshot has to stand without its input.
  auto back = decode_snapshot(*text + "");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s.snapshot);
  // Repeated append ids are dropped on decoding, and the first occurrences keep their order.
  auto repeated = decode_snapshot(R"({"applied_append_ids":["a","a","b"]})");
  EXPECT_EQ(repeated->applied_append_ids, (std::vector<std::string>{"a", "b"}));
}

}  // namespace records_test
}  // namespace
}  // namespace halvo::platform::vey

namespace halvo::platform::vey {
namespace {
namespace records_test {

TEST(VeyRecords, SubmissionsAreBuiltAndChecked) {
  VeyLimits limits;
  // The quotes inside the message must come out escaped, otherwise the submission would not be
  // valid JSON.
  EXPECT_EQ(*build_submission(VeyPayload{std::string("hi \"there\"")}, limits), R"({"message":"hi \"there\""})");
  EXPECT_EQ(build_submission(VeyPayload{std::string()}, limits).error().message, kEmptyMessage);
  // The first answer picks an option and the second gives text. The unset member is left out of
  // the JSON and not written as null.
  std::vector<VeyAnswer> answers = {{"r1", "o1", std::nullopt}, {"r2", std::nullopt, "free text"}};
  EXPECT_EQ(*build_submission(VeyPayload{answers}, limits),
            R"({"inputResponses":[{"requestId":"r1","optionId":"o1"},{"requestId":"r2","text":"free text"}]})");
  EXPECT_FALSE(build_submission(VeyPayload{std::vector<VeyAnswer>{}}, limits));
  // An answer with neither an option nor a text is refused, as is an empty list of answers.
  EXPECT_FALSE(build_submission(VeyPayload{std::vector<VeyAnswer>{{"r1", std::nullopt, std::nullopt}}}, limits));
}

}  // namespace records_test
}  // namespace
}  // namespace halvo::platform::vey

namespace halvo::platform::vey {
namespace {
namespace records_test {

// The ten transport limits, in their field order, with the values every loaded invitation gets.
TEST(VeyRecords, TheTenTransportLimits) {
  const VeyLimits l;
  EXPECT_EQ(l.payload_bytes, 262'144u);
  EXPECT_EQ(l.stream_body_bytes, 33'554'432u);
  EXPECT_EQ(l.body_bytes, 262'144u);
  EXPECT_EQ(l.transcript_bytes, 8'388'608u);
  EXPECT_EQ(l.message_bytes, 1'048'576u);
  EXPECT_EQ(l.messages, 4'096u);
  EXPECT_EQ(l.audit, 16'384u);
  EXPECT_EQ(l.requests, 128u);
  EXPECT_EQ(l.options, 32u);
  EXPECT_EQ(l.request_time, std::chrono::seconds(125));
}

// Each limit that bounds a snapshot or a payload: a value at the limit passes, one past it fails.
TEST(VeyRecords, SnapshotAndPayloadLimitsHoldAtTheirBounds) {
  auto message = [](std::size_t i, std::size_t bytes) {
    return VeyMessage{"m" + std::to_string(i), "assistant", std::string(bytes, 'x')};
  };
  struct Case {
    std::string what;
    std::function<void(VeySnapshot&, std::size_t)> fill;  // fills `n` of the bounded thing
    std::size_t limit;
    std::string_view over_message;
  };
  // The fill functions below capture this object and `message` by reference, so both must outlive
  // `cases`.
  const VeyLimits l;
  const std::vector<Case> cases = {
      {"messages", [&](VeySnapshot& s, std::size_t n) { for (std::size_t i = 0; i < n; ++i) s.messages.push_back(message(i, 1)); },
       l.messages, kOverLimit},
      {"message bytes", [&](VeySnapshot& s, std::size_t n) { s.messages.push_back(message(0, n)); }, l.message_bytes,
       kOverLimit},
      {"transcript bytes",
       [&](VeySnapshot& s, std::size_t n) {
         // Splits n bytes into messages that each stay within message_bytes, so just the
         // transcript total can break. At the limit that makes 8,388,608 / 1,048,576 = 8 full
         // messages; one byte more adds a ninth message of one byte.
         for (std::size_t i = 0; n > 0; ++i) {
           std::size_t take = std::min(n, l.message_bytes);
           s.messages.push_back(message(i, take));
           n -= take;
         }
       },
       l.transcript_bytes, kOverLimit},
      {"audit", [](VeySnapshot& s, std::size_t n) { for (std::size_t i = 0; i < n; ++i) s.audit.push_back({"a" + std::to_string(i), "k", std::nullopt}); },
       l.audit, kOverLimit},
      {"requests",
       [](VeySnapshot& s, std::size_t n) { for (std::size_t i = 0; i < n; ++i) s.requests.push_back({"r" + std::to_string(i), "text", "p", std::nullopt, true}); },
       l.requests, kOverLimit},
      {"options",
       [](VeySnapshot& s, std::size_t n) {
         std::vector<VeyInputOption> options;
         for (std::size_t i = 0; i < n; ++i) options.push_back({"o" + std::to_string(i), "label", std::nullopt});
         // Puts the options into a single request, so the requests bound is not touched. One
         // option too many is reported as an invalid stream, unlike the other cases.
         s.requests.push_back({"r1", "choice", "p", std::move(options), std::nullopt});
       },
       l.options, kInvalidStream},
      {"payload bytes",
       [](VeySnapshot& s, std::size_t n) {
         // The JSON around the text takes 14 bytes, 12 before it and 2 after, so the body is
         // exactly n bytes long. n must be at least 14, or the unsigned subtraction wraps around.
         std::string body = R"({"message":")" + std::string(n - 14, 'x') + R"("})";
         s.receipt = VeyReceipt{{body.begin(), body.end()}, std::nullopt, false, false};
       },
       l.payload_bytes, kOverLimit},
  };
  for (const auto& c : cases) {
    VeySnapshot at;
    c.fill(at, c.limit);
    EXPECT_TRUE(check_snapshot(at, l).has_value()) << c.what;
    // Starts from a new snapshot, so the refused value holds limit + 1 in total and not the
    // earlier fill on top.
    VeySnapshot over;
    c.fill(over, c.limit + 1);
    auto refused = check_snapshot(over, l);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().message, c.over_message) << c.what;
  }
  // Input responses in one payload share the requests bound.
  std::vector<VeyAnswer> answers;
  // Gives each answer its own request id, so the refusal of the 129th below comes from the count
  // and not from a repeated id.
  for (std::size_t i = 0; i < l.requests; ++i) answers.push_back({"r" + std::to_string(i), "o", std::nullopt});
  EXPECT_TRUE(build_submission(VeyPayload{answers}, l).has_value());
  answers.push_back({"r-last", "o", std::nullopt});
  EXPECT_FALSE(build_submission(VeyPayload{answers}, l).has_value());
}

}  // namespace records_test
}  // namespace
}  // namespace halvo::platform::vey
