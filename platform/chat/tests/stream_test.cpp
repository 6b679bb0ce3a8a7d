/*
 * Checks a streamed Chat exchange from the bytes up: splitting server-sent events, folding them
 * into a reply, then whole HTTP exchanges against a scripted local server. The parser and
 * assembler tests feed strings directly, while the exchange tests go through one helper that
 * prepares a connection, builds a request, runs it to the end and then drains the output queue. A
 * harness shares the generation cell, queue and reply snapshot with the emitter it hands out, so a
 * test can look at them or change them in the middle of a turn. Expected error messages are
 * compared word for word, so rewording one in the product breaks these tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/chat/stream.h"
#include "platform/chat/worker.h"
#include "testing/chat_server/chat_server.h"
#include "testing/wait_for.h"

namespace halvo::platform::chat {
namespace {
namespace stream_test {

using halvo::testing::ChatServer;
using halvo::testing::ScriptedResponse;

// Sent as the bearer token by every exchange that uses transport_for, and searched for in error
// messages to show that the credential does not leak into them.
constexpr std::string_view kKey = "sk-test-secret-key";

// One turn's publishing state and what it published.
struct Harness {
  // Shared with the emitter, which also keeps the number it saw when it was made. Storing 2 here
  // during a turn leaves that emitter holding 1, and so out of date.
  std::shared_ptr<GenerationCell> generation = std::make_shared<GenerationCell>(1);
  std::shared_ptr<OutputQueue> queue;
  // Holds the reply as published so far. It stays readable after a failed exchange, which is how
  // the tests see the partial text.
  std::shared_ptr<ReplySnapshot> snapshot = std::make_shared<ReplySnapshot>();
  // Looked up again at each notification and may stay empty. Tests use it to act at an exact point
  // inside a running exchange.
  std::function<void()> on_notify;

  // Nothing drains the queue while run() is working, so the capacity has to cover a whole turn's
  // events. A test passes 1 to get a consumer that has stopped reading.
  explicit Harness(std::size_t capacity = 4096) : queue(std::make_shared<OutputQueue>(capacity)) {}

  // Copies the current generation into the emitter, so a later change to the shared cell makes it
  // stale. The notify callback captures this harness by address: the harness must stay in place
  // and outlive the emitter.
  ChatEmitter emitter() {
    ChatEmitter e;
    e.shared_generation = generation;
    e.generation = generation->load();
    e.queue = queue;
    e.snapshot = snapshot;
    e.notify = [this] {
      if (on_notify) on_notify();
    };
    return e;
  }
};

// Points at the server's /v1 prefix, under which the tests register their chat route. The 20
// second limit bounds a test whose stream stalls without another reason to end. The credential is
// a callback that returns the headers to send, not a stored header.
ChatTransport transport_for(const ChatServer& server) {
  ChatTransport transport;
  transport.kind = ProviderKind::open_ai_compatible;
  transport.base_url = server.base_url() + "/v1";
  transport.model = "scripted-model";
  transport.request_timeout = std::chrono::milliseconds(20'000);
  transport.credential = ChatCredential{[](std::string_view) -> ServiceResult<std::vector<HeaderField>> {
    return std::vector<HeaderField>{{"Authorization", "Bearer " + std::string(kKey)}};
  }};
  return transport;
}

// What one call to run() leaves behind: the final result, the events queued on the way and whether
// the delivery mark was set. Events are kept for failed exchanges too.
struct Exchange {
  ServiceResult<ChatReply> result;
  std::vector<ChatStreamEvent> events;
  bool delivered = false;
};

// Runs one exchange on the calling thread and returns when it is over. A test that wants to
// interfere has to do so through on_notify, a stop signal or the scripted response.
Exchange run(const ChatTransport& transport, Harness& harness, bool stream = true, StopSignal* stop = nullptr,
             std::optional<std::string> key = std::nullopt) {
  auto connection = prepare_connection(transport);
  // The checks here are EXPECT and not ASSERT because a fatal assertion expands to a plain return,
  // which does not compile in a function that returns a value.
  EXPECT_TRUE(connection);
  RequestOptions options;
  options.stream = stream;
  options.idempotency_key = key;
  // Not part of the request body. It comes back as the detail of an error, where the failure tests
  // look for it.
  options.detail = "turn 1";
  auto request = build_request(*connection, {ChatMessage{Role::user, "hello", std::nullopt, {}}}, options);
  EXPECT_TRUE(request);
  auto runtime = build_worker_runtime();
  EXPECT_TRUE(runtime);
  // Made just before the exchange, so the generation it carries is current at the start and goes
  // stale if a callback raises the shared one.
  auto emitter = harness.emitter();
  DeliveryMark delivered{false};
  Exchange out{exchange(**runtime, *connection, *request, emitter, stop, &delivered), {}, false};
  // Drained after the exchange has returned, so the list is complete and in publication order.
  out.events = harness.queue->drain();
  out.delivered = delivered.load();
  return out;
}

// Joins the text deltas in queue order and skips other payloads such as Dispatched, giving the
// text a consumer of the events would have built.
std::string texts(const std::vector<ChatStreamEvent>& events) {
  std::string out;
  for (const auto& event : events)
    if (auto* delta = std::get_if<TextDelta>(&event.payload)) out += delta->text;
  return out;
}

// Mixes the forms the parser must accept: a comment, event and id fields, CRLF and LF line ends,
// data with and without a space after the colon, one event spread over two data lines, and a stray
// blank line. The deltas are "Hel", "lo é" and "!", so the reply reads "Hello é!". The "after"
// delta follows [DONE] and must never show up.
const std::string kStream = ": comment line\r\n"
                            "event: message\n"
                            "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"Hel\"}}]}\r\n\r\n"
                            "id: 7\n"
                            "data:{\"choices\":[{\"index\":0,\"delta\":{\"content\":\"lo \\u00e9\"}}]}\n\n"
                            "data: {\"choices\":[{\"index\":0,\n"
                            "data: \"delta\":{\"content\":\"!\"}}]}\n\n"
                            "\n"
                            "data: {\"choices\":[],\"usage\":{\"total_tokens\":5}}\n\n"
                            "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
                            "data: [DONE]\n\n"
                            "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"after\"}}]}\n\n";

// Event boundaries must not depend on how the network cuts the bytes. The unsplit parse is the
// reference, and every two-part split and a byte-by-byte feed must match it.
TEST(SseParser, EverySplitGivesTheSameEvents) {
  // A new parser for each list of chunks, so no half-read line carries over. Each feed must
  // succeed, including those that arrive after [DONE].
  auto split_events = [](const std::vector<std::string_view>& chunks) {
    SseParser parser(4096);
    std::vector<std::string> events;
    for (auto chunk : chunks) EXPECT_TRUE(parser.feed(chunk, events));
    return events;
  };
  auto whole = split_events({kStream});
  // Three text deltas, the usage event, the finish event and [DONE]. The comment, the event and id
  // fields and the extra blank line yield nothing.
  ASSERT_EQ(whole.size(), 6u);
  // Two data lines of one event are joined with a newline. It falls between JSON members here, so
  // the joined text still parses.
  EXPECT_EQ(whole[2], "{\"choices\":[{\"index\":0,\n\"delta\":{\"content\":\"!\"}}]}");
  EXPECT_EQ(whole.back(), "[DONE]");  // nothing after the boundary is split
  // Both ends are included, so an empty chunk is fed first at 0 and last at the full size. Splits
  // inside a CRLF pair, a field name or the blank line between events are covered as well.
  for (std::size_t i = 0; i <= kStream.size(); ++i) {
    std::string_view text = kStream;
    EXPECT_EQ(split_events({text.substr(0, i), text.substr(i)}), whole) << "split at " << i;
  }
  std::vector<std::string_view> bytes;
  // The view has to be taken before substr: on the string itself substr returns a temporary, and
  // the stored view would dangle.
  for (std::size_t i = 0; i < kStream.size(); ++i) bytes.push_back(std::string_view(kStream).substr(i, 1));
  EXPECT_EQ(split_events(bytes), whole);
}

TEST(SseParser, DataPrefixSpacesAndEventLimit) {
  SseParser parser(4096);
  std::vector<std::string> events;
  // One space after the colon belongs to the syntax and is dropped. A second one is data, so two
  // spaces leave " a".
  ASSERT_TRUE(parser.feed("data:a\n\ndata: a\n\ndata:  a\n\n", events));
  EXPECT_EQ(events, (std::vector<std::string>{"a", "a", " a"}));

  // The first line leaves 4 bytes of data waiting. The next line is 14 bytes and would fit in 16
  // alone, but 4 + 14 = 18 does not.
  SseParser small(16);
  events.clear();
  EXPECT_TRUE(small.feed("data:1234\n", events));
  auto over = small.feed("data:123456789\n", events);  // this line and the data collected before it
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "A Chat stream event exceeded its byte limit.");
  // The line has no newline yet and is already refused at 15 bytes against 8, so a line that never
  // ends cannot grow the buffer without bound.
  SseParser line_limit(8);
  EXPECT_EQ(line_limit.feed("data: 123456789", events).error().kind, ServiceErrorKind::limit);
  SseParser utf8(64);
  EXPECT_EQ(utf8.feed("data: \xff\n\n", events).error().message, "A Chat stream event is not UTF-8.");
  // The terminal harness's parser keeps the event, with the bad byte replaced, in both the
  // in-place and the collected path.
  SseParser lossy(64, SseParser::InvalidUtf8::replace);
  events.clear();
  // The literal is cut after \xff because a hex escape would otherwise swallow the "b", which is
  // also a hex digit. In the second event the lone lead byte \xc3 ends its line and is replaced
  // there, without eating the newline that joins the two data lines.
  ASSERT_TRUE(lossy.feed("data: a\xff" "b\n\ndata: c\xc3\ndata: d\n\n", events));
  EXPECT_EQ(events, (std::vector<std::string>{"a\xEF\xBF\xBD" "b", "c\xEF\xBF\xBD\nd"}));
}

// Each case replays a short event list into a new assembler and names the exact refusal it must
// end in. An empty expectation means every event is accepted.
TEST(StreamAssembler, StreamRulesRefuseWithTheirOwnMessages) {
  // Wraps a delta in the single choice with index 0. The extra text goes after the delta inside
  // the same choice, which is where a finish reason belongs.
  auto choice = [](std::string delta, std::string extra = "") {
    return R"({"choices":[{"index":0,"delta":)" + delta + extra + "}]}";
  };
  // Some cases pin which rule wins. Tool index 1 with no call 0 is a gap, while 64 is reported as
  // invalid and not as skipped. Arguments "[1" and "]" join to valid JSON that is an array, and
  // are refused; "{\"k\":" and "1}" join to an object and pass. After the finish reason a text
  // delta is refused, but a null content is accepted.
  struct Case {
    std::vector<std::string> events;
    std::string expected;
  } cases[] = {
      {{"[DONE]"}, "The Chat stream ended without a finish reason."},
      {{"not json"}, "A Chat stream event is not valid JSON."},
      {{R"({"error":{"code":"overloaded"}})"}, "The Chat service returned an error instead of a confirmed reply."},
      {{R"({"object":"chunk"})"}, "A Chat stream event has no choices."},
      {{R"({"choices":[{"index":1,"delta":{}}]})"}, "The Chat stream returned an unexpected choice index."},
      {{R"({"choices":[{"index":0}]})"}, "A Chat stream event has no typed delta."},
      {{choice(R"({"role":"user"})")}, "The Chat stream returned a non-assistant role."},
      {{choice(R"({"content":5})")}, "A Chat text delta has the wrong type."},
      {{choice("{}", R"(,"finish_reason":"stop")"), choice(R"({"content":"x"})")},
       "The Chat stream appended content after its finish reason."},
      {{choice("{}", R"(,"finish_reason":"stop")"), choice("{}", R"(,"finish_reason":"length")")},
       "The Chat stream changed its finish reason."},
      {{choice("{}", R"(,"finish_reason":"")")}, "The Chat stream has an invalid finish reason."},
      {{choice(R"({"tool_calls":[{"index":1,"function":{}}]})")}, "The Chat stream skipped a tool-call index."},
      {{choice(R"({"tool_calls":[{"index":64,"function":{}}]})")}, "A Chat tool delta has an invalid index."},
      {{choice(R"({"tool_calls":[{"index":0,"id":"a","function":{}}]})"),
        choice(R"({"tool_calls":[{"index":0,"id":"b","function":{}}]})")},
       "A Chat tool delta changed its call identity."},
      {{choice(R"({"tool_calls":[{"index":0,"type":"code","function":{}}]})")}, "The Chat stream returned an unsupported tool type."},
      {{choice(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"[1"}}]})"),
        choice(R"({"tool_calls":[{"index":0,"id":"a","function":{"arguments":"]"}}]})", R"(,"finish_reason":"tool_calls")"),
        "[DONE]"},
       "Chat tool content is malformed or exceeds its limit."},
      {{choice(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"{\"k\":"}}]})"),
        choice(R"({"tool_calls":[{"index":0,"id":"a","function":{"arguments":"1}"}}]})", R"(,"finish_reason":"tool_calls")"),
        choice(R"({"content":null})"), "[DONE]"},
       ""},
  };
  for (const auto& c : cases) {
    Harness harness;
    ChatTransport transport;
    transport.tool_content = true;
    auto emitter = harness.emitter();
    StreamAssembler assembler(transport, emitter);
    // Stays empty as long as events are accepted. The loop stops at the first refusal, so an
    // earlier event that fails by mistake shows up as the wrong message.
    std::string outcome;
    for (const auto& text : c.events) {
      auto applied = assembler.apply(text);
      if (!applied) {
        outcome = applied.error().message;
        break;
      }
    }
    EXPECT_EQ(outcome, c.expected) << c.events.front();
    // The accepted case sends its arguments in two pieces under one index and id, and must end as
    // a single call holding the joined text.
    if (c.expected.empty()) {
      ASSERT_EQ(assembler.reply().tool_calls.size(), 1u);
      EXPECT_EQ(assembler.reply().tool_calls[0].function.arguments, "{\"k\":1}");
    }
  }
}

// Text deltas read the same whatever the event's member order, escapes, extra or repeated
// members (the last one counts) and surrounding shapes.
TEST(StreamAssembler, TextDeltasReadTheSameInEveryShape) {
  // For repeated members the last one replaces the earlier ones: two contents "a" and "b" give
  // "b", not "ab", and two choices arrays give "c" alone. An index written 0.0 is refused although
  // it equals zero, and so is a null role, while a null content simply adds no text.
  struct Case {
    std::vector<std::string> events;
    std::string text;
    std::optional<std::string> refusal;
    std::string outcome;  // the error, or "" for a reply
  } cases[] = {
      {{R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"\u00e9\n\"x\""}}]})"}, "\u00e9\n\"x\"", {}, ""},
      {{R"({"id":"c","choices":[{"delta":{"x":[1,{"b":2}],"content":"a"},"logprobs":null,"index":0}],"created":1})"},
       "a", {}, ""},
      {{R"({"choices":[{"index":0,"delta":{"content":"a","content":"b"}}]})"}, "b", {}, ""},
      {{R"({"choices":[{"index":0,"delta":{"content":"a"}}],"choices":[{"index":0,"delta":{"content":"c"}}]})"},
       "c", {}, ""},
      {{R"({"choices":[{"index":0,"delta":{"content":null,"refusal":"no"}}]})"}, "", "no", ""},
      {{R"({"choices":[]})", R"({"choices":[{"index":0,"delta":{"content":"a"},"finish_reason":null}]})"}, "a", {}, ""},
      {{R"({"choices":[{"index":0.0,"delta":{"content":"a"}}]})"}, "", {}, "The Chat stream returned an unexpected choice index."},
      {{R"({"choices":[{"index":0,"delta":{"content":"a"}},{"index":0,"delta":{}}]})"}, "", {},
       "The Chat stream returned an unexpected choice index."},
      {{R"({"choices":[{"index":0,"delta":{"role":null,"content":"a"}}]})"}, "", {},
       "The Chat stream returned a non-assistant role."},
      {{R"({"choices":[{"index":0,"delta":{"content":"a"}}]} x)"}, "", {}, "A Chat stream event is not valid JSON."},
      {{R"({"choices":[{"index":0,"delta":{"content":"a"},"finish_reason":7}]})"}, "", {},
       "The Chat stream has an invalid finish reason."},
  };
  for (const auto& c : cases) {
    Harness harness;
    ChatTransport transport;
    auto emitter = harness.emitter();
    StreamAssembler assembler(transport, emitter);
    std::string outcome;
    auto events = c.events;
    // The accepted cases list just their deltas. They get a finish reason and [DONE] here, because
    // a stream that reaches [DONE] without a finish reason is refused. Usage rides on the finish
    // event this time, not on one with empty choices.
    if (c.outcome.empty()) {
      events.push_back(R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"total_tokens":3}})");
      events.push_back("[DONE]");
    }
    for (const auto& text : events) {
      auto applied = assembler.apply(text);
      if (!applied) {
        outcome = applied.error().message;
        break;
      }
    }
    EXPECT_EQ(outcome, c.outcome) << c.events.front();
    // A refused stream has no finished reply to compare, so the checks below are for accepted
    // cases.
    if (!c.outcome.empty()) continue;
    EXPECT_EQ(assembler.reply().text, c.text) << c.events.front();
    EXPECT_EQ(assembler.reply().refusal, c.refusal) << c.events.front();
    EXPECT_EQ(assembler.reply().finish_reason, "stop");
    // The published snapshot must equal the assembled reply, so a reader that follows the snapshot
    // misses nothing. It also shows that text from an overridden member was not published.
    EXPECT_EQ(harness.snapshot->read(), assembler.reply());
    ASSERT_TRUE(assembler.reply().usage);
    EXPECT_EQ(assembler.reply().usage->find("total_tokens")->as_unsigned(), 3u);
  }
}

TEST(ChatExchange, StreamsDeltasAndSendsTheRequestOnce) {
  ChatServer server;
  ScriptedResponse response = ChatServer::sse({kStream});
  // One chunk for each byte, so the whole exchange and not just the parser has to cope with events
  // and UTF-8 sequences arriving in pieces.
  std::vector<std::string> one_byte;
  for (char c : kStream) one_byte.emplace_back(1, c);
  // Read by the handler on each request, so one route can give both answers without being
  // registered again.
  std::atomic<int> variant{0};
  server.route("POST", "/v1/chat/completions", [&](const auto&) {
    return variant.load() == 0 ? ChatServer::sse({kStream}) : ChatServer::sse(one_byte);
  });
  for (int v : {0, 1}) {
    variant = v;
    Harness harness;
    auto out = run(transport_for(server), harness, true, nullptr, std::string("idem-key-0123456789"));
    ASSERT_TRUE(out.result) << out.result.error().message;
    EXPECT_EQ(out.result->text, "Hello \u00e9!");
    EXPECT_EQ(out.result->finish_reason, "stop");
    EXPECT_EQ(out.result->usage, json::parse(R"({"total_tokens":5})").value());
    EXPECT_EQ(harness.snapshot->read(), *out.result);
    ASSERT_FALSE(out.events.empty());
    // The dispatch notice comes before any text, so a consumer learns that the request has left
    // before it sees a reply.
    EXPECT_TRUE(std::holds_alternative<Dispatched>(out.events.front().payload));
    EXPECT_EQ(texts(out.events), "Hello \u00e9!");
    // Sequence numbers start at 1 with Dispatched and rise by one without a gap.
    for (std::size_t i = 0; i < out.events.size(); ++i) EXPECT_EQ(out.events[i].sequence, i + 1);
    EXPECT_TRUE(out.delivered);
  }
  auto requests = server.requests();
  // Two exchanges, two requests: neither run was sent a second time.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(requests[0].header("accept"), "text/event-stream");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("idempotency-key"), "idem-key-0123456789");
  // Compared as exact text, which fixes the member order too. The idempotency key travels as a
  // header and does not appear in the body.
  EXPECT_EQ(requests[0].body,
            R"({"model":"scripted-model","messages":[{"role":"user","content":"hello"}],"stream":true})");
}

// The reply is complete at [DONE]. What follows in the same chunk is malformed and very long, and
// the connection then stays open, so a reader that went on would fail or wait.
TEST(ChatExchange, BytesAfterDoneAreNotRead) {
  ChatServer server;
  server.route("POST", "/v1/chat/completions", [](const auto&) {
    auto response = ChatServer::sse({ChatServer::delta_event("ok"), ChatServer::finish_event("stop"),
                                     ChatServer::done_event() + "data: {broken\n\n" + std::string(100'000, 'x')});
    response.ending = ScriptedResponse::Ending::stall;  // a reader that waited for the end would hang here
    return response;
  });
  Harness harness;
  auto transport = transport_for(server);
  // Far below the 100,000 bytes after [DONE], so treating them as part of the stream would end in
  // a limit error. The real events fit easily.
  transport.event_byte_limit = 1'000;
  auto out = run(transport, harness);
  ASSERT_TRUE(out.result) << out.result.error().message;
  EXPECT_EQ(out.result->text, "ok");
}

TEST(ChatExchange, RedirectIsNotFollowed) {
  ChatServer server;
  // Status 307 asks the client to repeat the same method and body at the new address, so following
  // it would send the message and its credential a second time.
  server.route("POST", "/v1/chat/completions",
               [&](const auto&) { return ChatServer::redirect(307, server.base_url() + "/elsewhere"); });
  // Gives the redirect a target that answers, so a client that followed it would be seen in the
  // request count below.
  server.route("POST", "/elsewhere", [](const auto&) { return ChatServer::sse({ChatServer::done_event()}); });
  Harness harness;
  auto out = run(transport_for(server), harness);
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().message,
            "The Chat service returned a redirect. Credentials were not forwarded. Check the configured origin.");
  EXPECT_EQ(out.result.error().kind, ServiceErrorKind::refused);
  EXPECT_EQ(out.result.error().status, 307);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/v1/chat/completions");
}

TEST(ChatExchange, ErrorStatusesMapToKindsAndConfirmation) {
  // Kind, reauthenticate and unconfirmed are separate answers: what failed, whether to ask for a
  // new credential, and whether the message may have been acted on. Status alone does not decide
  // the last one: a 500 with an empty body is unconfirmed, while a 500 that carries the code
  // request_too_large is a definite refusal. The code is found both inside "error" and at the top
  // level.
  struct Case {
    int status;
    std::string body;
    ServiceErrorKind kind;
    bool reauthenticate;
    bool unconfirmed;
    std::string prefix;
  } cases[] = {
      {401, "{}", ServiceErrorKind::credential, true, false, "The Chat service rejected this credential."},
      {403, "{}", ServiceErrorKind::credential, true, false, "The Chat service rejected this credential."},
      {404, "{}", ServiceErrorKind::not_found, false, false, "The configured Chat route was not found."},
      {429, "{}", ServiceErrorKind::refused, false, true, "The Chat service is rate limited."},
      {500, R"({"error":{"code":"request_too_large"}})", ServiceErrorKind::refused, false, false, "The Chat service refused"},
      {500, "{}", ServiceErrorKind::refused, false, true, "The Chat service refused"},
      {400, R"({"code":"invalid_request"})", ServiceErrorKind::refused, false, false, "The Chat service refused"},
  };
  ChatServer server;
  std::atomic<std::size_t> index{0};
  server.route("POST", "/v1/chat/completions",
               [&](const auto&) { return ChatServer::json(cases[index].status, cases[index].body); });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    index = i;
    Harness harness;
    auto out = run(transport_for(server), harness);
    ASSERT_FALSE(out.result);
    const auto& error = out.result.error();
    EXPECT_EQ(error.kind, cases[i].kind) << cases[i].status;
    EXPECT_EQ(error.reauthenticate, cases[i].reauthenticate) << cases[i].status;
    EXPECT_EQ(error.unconfirmed, cases[i].unconfirmed) << cases[i].status << cases[i].body;
    EXPECT_TRUE(error.message.starts_with(cases[i].prefix)) << error.message;
    EXPECT_EQ(error.status, cases[i].status);
    // The label given in the request options comes back with the error, so a failure can be tied
    // to its turn.
    EXPECT_EQ(error.detail, "turn 1");
    EXPECT_EQ(error.message.find(kKey), std::string::npos);
  }
}

TEST(ChatExchange, BrokenStreamsKeepThePartialReply) {
  // A dropped connection counts as unreachable, while a stream that ends in an orderly way without
  // [DONE] is unexpected, even if a finish reason had arrived. In the third case the last event is
  // cut off before its blank line, so its "x" is not added to the text.
  struct Case {
    ScriptedResponse response;
    std::string expected;
    ServiceErrorKind kind;
  };
  auto abrupt = ChatServer::sse({ChatServer::delta_event("part")});
  abrupt.ending = ScriptedResponse::Ending::abrupt_close;
  auto wrong_type = ChatServer::json(200, ChatServer::completion("x"));
  std::vector<Case> cases = {
      {abrupt, "The Chat stream ended before its reply was confirmed.", ServiceErrorKind::unreachable},
      {ChatServer::sse({ChatServer::delta_event("part"), ChatServer::finish_event("stop")}),
       "The Chat stream ended without its explicit completion boundary.", ServiceErrorKind::unexpected},
      {ChatServer::sse({ChatServer::delta_event("part"), "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"x"}),
       "The Chat stream ended without its explicit completion boundary.", ServiceErrorKind::unexpected},
      {wrong_type, "The streaming Chat endpoint did not return text/event-stream.", ServiceErrorKind::unexpected},
  };
  ChatServer server;
  std::atomic<std::size_t> index{0};
  server.route("POST", "/v1/chat/completions", [&](const auto&) { return cases[index].response; });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    index = i;
    Harness harness;
    auto out = run(transport_for(server), harness);
    ASSERT_FALSE(out.result) << i;
    EXPECT_EQ(out.result.error().message, cases[i].expected) << i;
    EXPECT_EQ(out.result.error().kind, cases[i].kind) << i;
    // The service answered in every case, so the turn may have been carried out and must not be
    // reported as never sent.
    EXPECT_TRUE(out.result.error().unconfirmed) << i;
    // The first three responses deliver "part" before they break. The fourth has the wrong content
    // type and publishes no text.
    if (i < 3) {
      EXPECT_EQ(harness.snapshot->read().text, "part") << i;
    }
  }
}

TEST(ChatExchange, CompletionModeReadsOneJsonReply) {
  ChatServer server;
  server.route("POST", "/v1/chat/completions",
               [](const auto&) { return ChatServer::json(200, ChatServer::completion("whole reply", "length")); });
  Harness harness;
  auto out = run(transport_for(server), harness, false);
  ASSERT_TRUE(out.result) << out.result.error().message;
  EXPECT_EQ(out.result->text, "whole reply");
  // A reply cut short by length is still a successful exchange. The reason is handed on for the
  // caller to judge.
  EXPECT_EQ(out.result->finish_reason, "length");
  EXPECT_EQ(server.requests()[0].header("accept"), "application/json");
  ASSERT_EQ(out.events.size(), 1u);  // only Dispatched: no deltas in this mode

  auto transport = transport_for(server);
  // The whole JSON reply is longer than 10 bytes, so the exchange must give up on size instead of
  // returning a shortened reply.
  transport.response_byte_limit = 10;
  transport.event_byte_limit = 10;
  transport.tool_argument_byte_limit = 10;
  Harness small;
  EXPECT_EQ(run(transport, small, false).result.error().message, "The Chat response exceeded its byte limit.");
}

TEST(ChatExchange, UnreachableServiceIsUnconfirmedDelivery) {
  // Borrows a port from a server that is destroyed before the exchange starts, so that nothing is
  // expected to listen there.
  int port;
  { ChatServer gone; port = gone.port(); }
  ChatTransport transport;
  transport.base_url = "http://127.0.0.1:" + std::to_string(port);
  transport.model = "m";
  Harness harness;
  auto out = run(transport, harness);
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().message,
            "Chat delivery was not confirmed. Check the connection and account receipts before submitting another message.");
  EXPECT_TRUE(out.result.error().unconfirmed);
  EXPECT_EQ(out.result.error().detail, "turn 1");
}

TEST(ChatExchange, PlainHttpReachesOnlyLoopbackAddresses) {
  EXPECT_TRUE(http::usable_url("http://127.0.0.2:80/v1"));
  EXPECT_TRUE(http::usable_url("http://[::1]:80/"));
  EXPECT_TRUE(http::usable_url("https://models.example/"));
  EXPECT_FALSE(http::usable_url("http://models.example/"));
  EXPECT_FALSE(http::usable_url("http://10.0.0.1/"));
  EXPECT_FALSE(http::usable_url("ftp://127.0.0.1/"));

  // Accepts whatever arrives, so a refusal in this test cannot come from the sink.
  struct Sink : http::ResponseSink {
    bool on_response(const http::Response&) override { return true; }
    bool on_body(std::string_view) override { return true; }
  } sink;
  auto runtime = http::Runtime::create();
  ASSERT_TRUE(runtime);
  http::Request request{"POST", "http://models.example/v1/chat/completions", {{"Authorization", "Bearer k"}}, "{}",
                        std::chrono::milliseconds(1000)};
  EXPECT_EQ((*runtime)->run(request, sink).outcome, http::Outcome::refused_locally);
  // The URL is now an accepted loopback one, so the refusal has to come from the header. A CR LF
  // inside a value would end that header early and begin another one.
  request.url = "http://127.0.0.1:1/";
  request.headers = {{"X-Injected", "a\r\nB: c"}};
  EXPECT_EQ((*runtime)->run(request, sink).outcome, http::Outcome::refused_locally);
}

// A stream that delivers one delta and then stalls.
ScriptedResponse slow_stream() {
  auto response = ChatServer::sse({ChatServer::delta_event("first")});
  response.ending = ScriptedResponse::Ending::stall;
  return response;
}

// The same stalled stream is ended in four ways, and each must report its own reason. Without one
// of them the exchange would sit until its 20 second limit.
TEST(ChatWorker, StopTimeoutSupersessionAndStalledQueueEndASlowStream) {
  ChatServer server;
  server.route("POST", "/v1/chat/completions", [](const auto&) { return slow_stream(); });

  {  // A local stop.
    Harness harness;
    auto stop = std::make_shared<StopSignal>();
    // Waits for the text itself, because the notification for the dispatch comes earlier, when the
    // snapshot is still empty. Stopping then would leave no partial reply to check.
    harness.on_notify = [&] {
      if (harness.snapshot->read().text == "first") stop->request_stop();
    };
    auto out = run(transport_for(server), harness, true, stop.get());
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().message, "Chat stopped locally.");
    EXPECT_EQ(out.result.error().kind, ServiceErrorKind::stopped);
    EXPECT_EQ(harness.snapshot->read().text, "first");
  }
  {  // The exchange's deadline.
    Harness harness;
    auto transport = transport_for(server);
    // Long enough for the first delta to arrive and short enough to keep the test quick. Running
    // out of time gives the same message as a dropped connection, not the one for a local stop.
    transport.request_timeout = std::chrono::milliseconds(1500);
    auto out = run(transport, harness);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().message, "The Chat stream ended before its reply was confirmed.");
    EXPECT_EQ(harness.snapshot->read().text, "first");
  }
  {  // A newer turn: the next publication fails and nothing more is queued.
    Harness harness;
    // At size 1 the queue holds just Dispatched. Raising the cell to 2 while the emitter carries 1
    // makes the "first" delta fail to publish, so the queue still has one event at the end.
    harness.on_notify = [&] {
      if (harness.queue->size() == 1) harness.generation->store(2);
    };
    auto out = run(transport_for(server), harness);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().message, "A newer Chat request superseded this worker.");
    EXPECT_EQ(out.events.size(), 1u);
  }
  {  // An interface that does not drain.
    // Dispatched takes the single place and run() does not drain until the exchange is over, so
    // the next event finds the queue full.
    Harness harness(1);
    auto out = run(transport_for(server), harness);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().kind, ServiceErrorKind::unconsumed);
    EXPECT_EQ(out.result.error().message,
              "Chat stopped because its output queue was not being consumed. The partial reply remains available.");
  }
}

TEST(ChatWorker, ThreadBodyRunsTheTurn) {
  ChatServer server;
  server.route("POST", "/v1/chat/completions", [](const auto&) {
    return ChatServer::sse({ChatServer::delta_event("hi"), ChatServer::finish_event("stop"), ChatServer::done_event()});
  });
  auto connection = prepare_connection(transport_for(server));
  ASSERT_TRUE(connection);
  Harness harness;
  // Everything the worker needs moves in with the turn. Its notify callback still points at the
  // harness, which therefore has to outlive the thread.
  ChatTurn turn{*connection,
                *build_request(*connection, {ChatMessage{Role::user, "x", std::nullopt, {}}}, {}),
                harness.emitter(), std::make_shared<StopSignal>(), std::make_shared<DeliveryMark>(false)};
  // Starts as a failure, so a worker that never assigned its result could not pass as a success.
  ServiceResult<ChatReply> outcome = service_fail(ServiceErrorKind::invalid, "not run");
  std::thread thread([&] { outcome = chat_worker_main(std::move(turn)); });
  // The thread writes outcome through a reference, so it must be joined before outcome is read.
  thread.join();
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->text, "hi");
}

}  // namespace stream_test
}  // namespace
}  // namespace halvo::platform::chat
