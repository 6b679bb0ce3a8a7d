/*
 * Pushes JSON texts through the decoder and encoder of the chat records and compares what comes
 * out with an exact expected text. Most cases are rows of a table handed to one template helper,
 * which decodes, encodes and decodes again; a row with no expected text must fail to decode. The
 * larger archive rows splice in the default settings text, which is built once at start-up by the
 * settings writer. The last test skips the table and sends one full archive through the archive
 * functions, expecting the same bytes back. No state is changed by a test, so their order does not
 * matter.
 */
#include "ui/chat/chat_records.h"

#include <gtest/gtest.h>

#include <string>

namespace halvo::ui::chat {
namespace {
namespace chat_records_test {

// One record read from `input` and written again: `output` exactly, or undecodable when empty.
struct RoundTrip {
  // Shown by SCOPED_TRACE next to a failing check, since all rows share the same check lines.
  const char* name;
  std::string input;
  std::string output;
};

// K picks the stored form that is read and written, for records whose form is not the default one
// of their type. The ASSERT checks return from this helper only: the rows after a failed one are
// skipped, while the calling test goes on with its next table.
template <class T, class K = json::DefaultKind<T>>
void check_round_trips(const std::vector<RoundTrip>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = json::decode<T, K>(c.input);
    // A row that expects rejection ends here, because there is no value to write back. The input
    // is printed if it was accepted after all.
    if (c.output.empty()) {
      EXPECT_FALSE(decoded.has_value()) << c.input;
      continue;
    }
    // Has to be an ASSERT, because the next step dereferences the decoded value.
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    auto written = json::encode<T, K>(*decoded);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, c.output);
    // What the writer gives reads back as the same record.
    auto again = json::decode<T, K>(*written);
    ASSERT_TRUE(again.has_value());
    // Equality of the records catches what equal text cannot: a field that the writer leaves out
    // or writes in a form the reader takes differently.
    EXPECT_EQ(*again, *decoded);
  }
}

TEST(ChatRecords, MessagesKeepTheirStoredForm) {
  // Fields come out in a fixed order whatever order they were read in, as the tool reply shows. A
  // missing content is written as null, while a null tool_call_id and absent tool calls are left
  // out. The known key "role" given twice rejects the message, yet the unknown key "extra" may
  // appear twice and is dropped. In the array form the third value is required even when it is
  // null: ["user","hi",null] reads, ["user","hi"] does not.
  check_round_trips<ChatMessage, StoredMessage>({
      {"user text", R"({"role":"user","content":"hi"})", R"({"role":"user","content":"hi"})"},
      {"tool-only assistant", R"({"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}]})",
       R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}]})"},
      {"no role", R"({"content":"hi"})", ""},
      {"capital role", R"({"role":"User","content":"hi"})", ""},
      {"role as unit object", R"({"role":{"user":null},"content":"hi"})", R"({"role":"user","content":"hi"})"},
      {"content as parts", R"({"role":"user","content":[{"type":"text"}]})", ""},
      {"content as object", R"({"role":"user","content":{}})", ""},
      {"role twice", R"({"role":"user","role":"user","content":"hi"})", ""},
      {"unknown key dropped", R"({"extra":[1,{"a":2}],"role":"user","content":"hi","extra":3})",
       R"({"role":"user","content":"hi"})"},
      {"tool reply", R"({"content":"ok","tool_call_id":"c1","role":"tool"})", R"({"role":"tool","content":"ok","tool_call_id":"c1"})"},
      {"null tool call id", R"({"role":"tool","content":"ok","tool_call_id":null})", R"({"role":"tool","content":"ok"})"},
      {"three positional values", R"(["user","hi",null])", R"({"role":"user","content":"hi"})"},
      {"two positional values", R"(["user","hi"])", ""},
      {"escapes and non-ASCII", "{\"role\":\"user\",\"content\":\"a\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\xc3\xa9\"}",
       "{\"role\":\"user\",\"content\":\"a\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\xc3\xa9\"}"},
      {"foreign tool type kept", R"({"role":"assistant","content":"","tool_calls":[{"id":"c","type":"custom","function":{"name":"n","arguments":"x"}}]})",
       R"({"role":"assistant","content":"","tool_calls":[{"id":"c","type":"custom","function":{"name":"n","arguments":"x"}}]})"},
  });
}

TEST(ChatRecords, ReceiptsSourcesAndIdentities) {
  // The last four fields may be missing and then read as null, empty, false and true, in that
  // order, so a receipt without them still loads. Payload elements are numbers that fit a byte: 0
  // and 255 pass, 256 and "a" reject the whole receipt. The history length takes neither -1 nor
  // 1.5. In the array form the values may stop after the fourth, but not before it:
  // ["k",[1],"sending",null] reads and ["k",[1],"sending"] does not.
  check_round_trips<SubmissionReceipt>({
      {"old receipt", R"({"idempotency_key":"k","exact_payload":[],"delivery":"staged","route_error":null})",
       R"({"idempotency_key":"k","exact_payload":[],"delivery":"staged","route_error":null,"history_len_before":null,"submitted_text":"","draft_released":false,"consumes_composer":true})"},
      {"full receipt", R"({"idempotency_key":"k","exact_payload":[0,255],"delivery":"unconfirmed","route_error":"e","history_len_before":3,"submitted_text":"t","draft_released":true,"consumes_composer":false})",
       R"({"idempotency_key":"k","exact_payload":[0,255],"delivery":"unconfirmed","route_error":"e","history_len_before":3,"submitted_text":"t","draft_released":true,"consumes_composer":false})"},
      {"payload element 256", R"({"idempotency_key":"k","exact_payload":[256],"delivery":"staged"})", ""},
      {"payload string element", R"({"idempotency_key":"k","exact_payload":["a"],"delivery":"staged"})", ""},
      {"payload as string", R"({"idempotency_key":"k","exact_payload":"ab","delivery":"staged"})", ""},
      {"negative history", R"({"idempotency_key":"k","exact_payload":[],"delivery":"staged","history_len_before":-1})", ""},
      {"fractional history", R"({"idempotency_key":"k","exact_payload":[],"delivery":"staged","history_len_before":1.5})", ""},
      {"unknown delivery", R"({"idempotency_key":"k","exact_payload":[],"delivery":"Sent"})", ""},
      {"positional, history left out", R"(["k",[1],"sending",null])",
       R"({"idempotency_key":"k","exact_payload":[1],"delivery":"sending","route_error":null,"history_len_before":null,"submitted_text":"","draft_released":false,"consumes_composer":true})"},
      {"positional, route error left out", R"(["k",[1],"sending"])", ""},
  });
  // Content is required, while is_vision and metadata fall back to false and an empty text and are
  // then written out in full.
  check_round_trips<SelectedChatSource>({
      {"defaults", R"({"title":"t","source_identifier":"s","content":"c"})",
       R"({"title":"t","source_identifier":"s","content":"c","is_vision":false,"metadata":""})"},
      {"no content", R"({"title":"t","source_identifier":"s"})", ""},
  });
  // A missing base_url reads as an empty text, but a missing account is an error. The provider
  // must be one of the known names, so "halvo" is rejected although longer names begin with it.
  check_round_trips<ConnectionIdentity>({
      {"no base url", R"({"provider":"open_ai_compatible","origin":"https://a","account":"anonymous"})",
       R"({"provider":"open_ai_compatible","origin":"https://a","base_url":"","account":"anonymous"})"},
      {"no account", R"({"provider":"halvo_gateway","origin":"https://a","base_url":""})", ""},
      {"unknown kind", R"({"provider":"halvo","origin":"o","account":"a"})", ""},
  });
}

TEST(ChatRecords, VeyRecords) {
  // What the writer gives for a snapshot with nothing set: each field is present, with null, zero,
  // false or an empty list. Rows whose input holds nothing the reader knows expect exactly this
  // text.
  const std::string empty_snapshot =
      R"({"invitation_id":"","endpoint":"","session_id":null,"turn_id":null,"cursor":0,"messages":[],"requests":[],"audit":[],"applied_append_ids":[],"applied_append_through_cursor":0,"completed_message_ids":[],"receipt":null,"active":false,"awaiting_turn":false,"confirmed_parked":false,"ended":false,"cancellation_requested":false,"cancellation_accepted":false,"cancellation_after_cursor":0,"requires_authorization":false})";
  // Any field of the snapshot itself may be missing, but a list given as null is an error, not an
  // empty list. Snapshot keys are in snake_case, so "sessionId" is ignored, while the nested
  // requests do use "requestId" and "allowFreeform". The applied ids behave as a set that keeps
  // first-seen order: a, b, a becomes a, b. Nested records are stricter than the snapshot around
  // them: a request needs its id, a receipt its dispatched flag and a message its text.
  check_round_trips<VeySnapshot, StoredSnapshot>({
      {"empty object", "{}", empty_snapshot},
      {"camelCase key is unknown", R"({"sessionId":"s"})", empty_snapshot},
      {"repeated set member", R"({"applied_append_ids":["a","b","a"]})",
       R"({"invitation_id":"","endpoint":"","session_id":null,"turn_id":null,"cursor":0,"messages":[],"requests":[],"audit":[],"applied_append_ids":["a","b"],"applied_append_through_cursor":0,"completed_message_ids":[],"receipt":null,"active":false,"awaiting_turn":false,"confirmed_parked":false,"ended":false,"cancellation_requested":false,"cancellation_accepted":false,"cancellation_after_cursor":0,"requires_authorization":false})"},
      {"null list", R"({"messages":null})", ""},
      {"request without options", R"({"requests":[{"requestId":"r","kind":"choice","prompt":"p"}]})",
       R"({"invitation_id":"","endpoint":"","session_id":null,"turn_id":null,"cursor":0,"messages":[],"requests":[{"requestId":"r","kind":"choice","prompt":"p","options":null,"allowFreeform":null}],"audit":[],"applied_append_ids":[],"applied_append_through_cursor":0,"completed_message_ids":[],"receipt":null,"active":false,"awaiting_turn":false,"confirmed_parked":false,"ended":false,"cancellation_requested":false,"cancellation_accepted":false,"cancellation_after_cursor":0,"requires_authorization":false})"},
      {"request without id", R"({"requests":[{"kind":"choice","prompt":"p"}]})", ""},
      {"receipt without dispatched", R"({"receipt":{"payload":[],"accepted":false}})", ""},
      {"message without text", R"({"messages":[{"id":"m","role":"anything"}]})", ""},
      {"positional, trailing left out", R"(["inv","https://e"])",
       R"({"invitation_id":"inv","endpoint":"https://e","session_id":null,"turn_id":null,"cursor":0,"messages":[],"requests":[],"audit":[],"applied_append_ids":[],"applied_append_through_cursor":0,"completed_message_ids":[],"receipt":null,"active":false,"awaiting_turn":false,"confirmed_parked":false,"ended":false,"cancellation_requested":false,"cancellation_accepted":false,"cancellation_after_cursor":0,"requires_authorization":false})"},
  });
  // The missing key is written back as null rather than left out, unlike the tool_call_id of a
  // chat message.
  check_round_trips<VeyReceipt>({
      {"no key", R"({"payload":[1],"dispatched":true,"accepted":false})",
       R"({"payload":[1],"idempotency_key":null,"dispatched":true,"accepted":false})"},
  });
  // Unlike the snapshot, an option given as an array may not stop early, even when the value left
  // out would be null.
  check_round_trips<VeyInputOption>({
      {"positional needs every value", R"(["o","l"])", ""},
      {"positional full", R"(["o","l",null])", R"({"id":"o","label":"l","description":null})"},
  });
}

// Taken from the real settings writer instead of being spelled out, so the expected archives
// follow a change of the default settings without being edited here.
const std::string kDefaultSettings = [] {
  auto text = ::halvo::chat::write_conversation_settings({});
  return text ? *text : std::string();
}();

TEST(ChatRecords, ArchiveDocument) {
  // The written form of a conversation that was read with only a title and a message list. The
  // other fields get their defaults, and the configuration becomes the default settings.
  const std::string minimal_conversation =
      R"({"title":"T","messages":[],"identity":null,"partial":"","refusal":null,"partial_tools":[],"error":null,"receipt":null,"namespace":"","configuration":)" +
      kDefaultSettings + R"(,"source":null,"vey":null,"recipient":null})";
  // Only the conversations map is required at the top level. Maps are written in key order, so
  // input b, a comes out as a, b. A repeated key inside a map is allowed and the later value wins,
  // n:a then n:b giving b, whereas a repeated field of a record is rejected in the message cases.
  // One bad nested record, such as a group without its draft, rejects the entire archive.
  check_round_trips<Archive>({
      {"only conversations", R"({"conversations":{}})",
       R"({"conversations":{},"selected":null,"selected_by_namespace":{},"groups":{},"group_selection":{},"repl":{},"hosted_configurations":{}})"},
      {"no conversations", R"({"selected":null})", ""},
      {"conversation with title and messages, map order", R"({"conversations":{"b":{"title":"T","messages":[]},"a":{"title":"T","messages":[],"future":{"x":1}}}})",
       R"({"conversations":{"a":)" + minimal_conversation + R"(,"b":)" + minimal_conversation +
           R"(},"selected":null,"selected_by_namespace":{},"groups":{},"group_selection":{},"repl":{},"hosted_configurations":{}})"},
      {"repeated map key keeps the later", R"({"conversations":{},"selected_by_namespace":{"n":"a","n":"b"}})",
       R"({"conversations":{},"selected":null,"selected_by_namespace":{"n":"b"},"groups":{},"group_selection":{},"repl":{},"hosted_configurations":{}})"},
      {"conversation without title", R"({"conversations":{"a":{"messages":[]}}})", ""},
      {"conversation without messages", R"({"conversations":{"a":{"title":"T"}}})", ""},
      {"group missing draft", R"({"conversations":{},"groups":{"g":{"id":"g","namespace":"n","title":"t","members":[],"messages":[]}}})", ""},
      {"delivery without configuration",
       R"({"conversations":{},"groups":{"g":{"id":"g","namespace":"n","title":"t","members":[],"messages":[{"id":"m","text":"x","deliveries":[{"member_id":"a","state":"Pending","reply":null,"error":null,"request_message":null}]}],"draft":""}}})", ""},
      {"delivery state Failed",
       R"({"conversations":{},"groups":{"g":{"id":"g","namespace":"n","title":"t","members":[],"messages":[{"id":"m","text":"x","deliveries":[{"member_id":"a","state":"Failed","configuration":{}}]}],"draft":""}}})", ""},
      {"transcript without bytes", R"({"conversations":{},"repl":{"n":{"entries":[],"interrupted":true}}})",
       R"({"conversations":{},"selected":null,"selected_by_namespace":{},"groups":{},"group_selection":{},"repl":{"n":{"entries":[],"interrupted":true,"bytes":0}},"hosted_configurations":{}})"},
      {"transcript without interrupted", R"({"conversations":{},"repl":{"n":{"entries":[]}}})", ""},
      {"zero bytes", "", ""},
  });
}

TEST(ChatRecords, GroupsAndVeyConversationsRoundTripByteForByte) {
  // Must already be in the writer's own form, with its field order, no spaces and defaults spelled
  // out, or the byte comparison at the end would fail on layout alone. The payload 104, 105 is the
  // text "hi" as bytes, in step with submitted_text.
  const std::string document =
      R"({"conversations":{"c":{"title":"V","messages":[{"role":"user","content":"q"}],"identity":{"provider":"halvo_computer","origin":"halvo-computer://local","base_url":"halvo-computer://local","account":"local-computer"},"partial":"p","refusal":"r","partial_tools":[],"error":"e","receipt":{"idempotency_key":"k","exact_payload":[104,105],"delivery":"completed","route_error":null,"history_len_before":0,"submitted_text":"hi","draft_released":true,"consumes_composer":true},"namespace":"computer.x","configuration":)" +
      kDefaultSettings +
      R"(,"source":{"title":"t","source_identifier":"s","content":"c","is_vision":false,"metadata":"m"},"vey":{"connection":{"id":"I","name":"N","endpoint":"https://e"},"snapshot":{"invitation_id":"I","endpoint":"https://e","session_id":"s","turn_id":null,"cursor":4,"messages":[{"id":"m","role":"assistant","text":"a"}],"requests":[],"audit":[{"id":"a","kind":"k","turn_id":null}],"applied_append_ids":[],"applied_append_through_cursor":0,"completed_message_ids":["m"],"receipt":null,"active":true,"awaiting_turn":false,"confirmed_parked":false,"ended":false,"cancellation_requested":false,"cancellation_accepted":false,"cancellation_after_cursor":0,"requires_authorization":false},"response_drafts":{"r":"d"},"staged_before":null},"recipient":"Pivra"}},"selected":"c","selected_by_namespace":{"computer.x":"c"},"groups":{"g":{"id":"g","namespace":"halvo.n","title":"G","members":[{"id":"a","title":"A","botId":"x"},{"id":"b","title":"B","botId":"y"}],"messages":[{"id":"m","text":"hello","deliveries":[{"member_id":"a","state":"NeedsCheck","turn_id":"t","reply":null,"error":"e","request_message":"r","configuration":)" +
      kDefaultSettings + R"(}]}],"draft":"d"}},"group_selection":{"halvo.n":"g"},"repl":{},"hosted_configurations":{"halvo.n:t":)" +
      kDefaultSettings + "}}";
  auto archive = decode_archive(document);
  ASSERT_TRUE(archive.has_value()) << archive.error().message;
  // Checks the enumerator itself, because equal bytes at the end would not show which value the
  // name was read as.
  EXPECT_EQ(archive->conversations.at("c")->recipient, ChatRecipient::Pivra);
  auto written = encode_archive(*archive);
  ASSERT_TRUE(written.has_value());
  // A field that was read and then lost, or written under another key, shows up here as a
  // difference in the text.
  EXPECT_EQ(*written, document);
}

}  // namespace chat_records_test
}  // namespace
}  // namespace halvo::ui::chat
