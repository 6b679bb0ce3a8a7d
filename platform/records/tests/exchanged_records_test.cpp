/*
 * Checks records exchanged with other programs and services: what each decoder accepts, what it
 * refuses and the exact words of the refusal. Records that arrive as parsed values go through
 * value_of and value_error, and their messages carry no position. Those read straight from text go
 * through json::decode or a decoder of their own, and their messages end in a line and column.
 * Full messages are compared, so a change of wording in the JSON layer shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/records/control_records.h"
#include "platform/records/device_grant_record.h"
#include "platform/records/hosted_conversation_records.h"
#include "platform/records/music_snapshot_record.h"
#include "platform/records/service_identity_record.h"
#include "platform/records/tests/record_test_support.h"
#include "platform/records/web_tool_records.h"
#include "platform/records/window_action_records.h"

namespace halvo::records::test {
namespace {
namespace exchanged_records_test {

// The text must be valid JSON: value() is taken without a check, so a broken literal stops the
// test here and never reaches the record under test.
json::Value value_of(std::string_view text) { return json::parse(text).value(); }

// Returns "ok" on success, so one comparison covers both outcomes. It is the counterpart, for
// parsed values, of decode_error in the support header.
template <class T>
std::string value_error(std::string_view text) {
  auto result = json::decode_value<T>(value_of(text));
  return result ? std::string("ok") : result.error().message;
}

TEST(WebToolRecords, RepliesFromParsedValues) {
  // An empty object is a valid reply equal to a default one, so none of the reply's members is
  // required.
  auto empty = web_tools::decode_reply(value_of("{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, web_tools::Reply{});
  // Latitude 59 is an integer literal read into a floating point field, the two omitted strings
  // become empty, and null for tools counts as absent.
  auto places = web_tools::decode_reply(value_of(R"({"places":[{"name":"Oslo","latitude":59,"longitude":10.75}],"tools":null})"));
  ASSERT_TRUE(places.has_value()) << places.error().message;
  EXPECT_EQ((*places->places)[0], (web_tools::Place{"Oslo", "", "", 59, 10.75}));
  EXPECT_FALSE(places->tools.has_value());
  // A string that may be left out may still not be null: the place above omits region and reads as
  // "", while null is refused here.
  EXPECT_EQ(value_error<web_tools::Reply>(R"({"places":[{"name":"Oslo","region":null,"latitude":1,"longitude":2}]})"),
            "invalid type: null, expected a string");
  EXPECT_EQ(value_error<web_tools::Reply>(R"({"links":[{"url":"u"}]})"), "missing field `title`");
  EXPECT_EQ(value_error<web_tools::Reply>(R"({"tools":[{"id":"x","network":1}]})"),
            "invalid type: integer `1`, expected a boolean");
}

TEST(HostedConversationRecords, EnvelopesAndTheirOwnMessages) {
  // The first turn omits assistantMessage and sessionId and the second gives them as null; both
  // compare equal to a turn with empty fields. The unknown "next" is skipped.
  auto turns = hosted::decode_turns(value_of(
      R"({"turns":[{"id":"t","userMessage":"hi","state":"done"},{"id":"u","userMessage":"x","assistantMessage":null,"sessionId":null,"state":"s"}],"next":1})"));
  ASSERT_TRUE(turns.has_value());
  ASSERT_EQ(turns->turns.size(), 2u);
  EXPECT_EQ(turns->turns[0], (hosted::CloudTurn{"t", "hi", {}, {}, "done"}));
  EXPECT_EQ(turns->turns[1], (hosted::CloudTurn{"u", "x", {}, {}, "s"}));
  // The envelope decoders replace the cause with one fixed sentence. Decoding the same turn
  // directly, just below, shows the cause they drop: the missing state.
  EXPECT_EQ(hosted::decode_turns(value_of(R"({"turns":[{"id":"t","userMessage":"hi"}]})")).error().message,
            "The hosted replies are malformed.");
  EXPECT_EQ(value_error<hosted::CloudTurn>(R"({"id":"t","userMessage":"hi"})"), "missing field `state`");
  EXPECT_EQ(hosted::decode_turns(value_of("{}")).error().message, "The hosted replies are malformed.");
  // One entry with a string where a boolean belongs refuses the whole catalogue; the entry is not
  // skipped.
  EXPECT_EQ(hosted::decode_bots(value_of(R"({"bots":[{"id":"b","name":"n","available":"true","worker":false}]})"))
                .error()
                .message,
            "The hosted recipient catalogue is malformed.");
  // An empty list is a valid answer, unlike a missing one, which fails for turns above.
  EXPECT_TRUE(hosted::decode_bots(value_of(R"({"bots":[]})"))->bots.empty());
  EXPECT_EQ(hosted::decode_submitted(value_of("[]")).error().message, "The hosted submission receipt is malformed.");
  EXPECT_EQ(hosted::decode_threads(value_of(R"({"threads":[{"id":"c","title":"t","botId":"b"}]})"))->threads[0].bot_id,
            "b");
  EXPECT_EQ(hosted::decode_threads(value_of(R"({"threads":5})")).error().message,
            "The hosted conversation catalogue is malformed.");
}

TEST(DeviceGrantRecord, SkipsAddedMembersAndNeverQuotesTheCodes) {
  // Left without its closing brace so that each case can append members, or just the brace.
  const std::string grant =
      R"({"device_code":"SECRET-DEVICE","user_code":"ABCD-EFGH","verification_uri":"https://a/auth/device/verify",)"
      R"("verification_uri_complete":"https://a/auth/device/verify?c=1","expires_in":900,"interval":5)";
  auto decoded = decode_device_grant(value_of(grant + "}"));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->interval, 5u);
  auto with_added = decode_device_grant(value_of(grant + R"(,"message":{"a":[1]}})"));
  ASSERT_TRUE(with_added.has_value()) << with_added.error().message;
  EXPECT_EQ(*with_added, *decoded);
  // Works because interval is the last member: cutting at its comma and adding the brace leaves
  // valid JSON.
  std::string without_interval = grant.substr(0, grant.find(R"(,"interval")")) + "}";
  EXPECT_EQ(decode_device_grant(value_of(without_interval)).error().message, "missing field `interval`");
  std::string negative = grant;
  negative.replace(negative.find("900"), 3, "-1");
  EXPECT_EQ(decode_device_grant(value_of(negative + "}")).error().message,
            "invalid value: integer `-1`, expected u64");
  std::string code_as_interval = grant;
  // Puts the code where a number belongs. The refusal gives only the type, "string", whereas other
  // records quote the text they refuse; the -1 above is quoted because it is a number.
  code_as_interval.replace(code_as_interval.find("900"), 3, R"("SECRET-DEVICE")");
  auto refused = decode_device_grant(value_of(code_as_interval + "}"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "invalid type: string, expected u64");
  // A record also reads from an array by position, here four strings followed by two numbers, with
  // no key names.
  EXPECT_TRUE(json::decode_value<DeviceGrant>(value_of(R"(["d","u","v","w",1,2])")).has_value());
}

TEST(ControlRecords, InvitationAndShutdown) {
  const std::string invitation = R"({"version":1,"id":"i","name":"n","endpoint":"https://gw","token":"tok-secret")";
  auto read = decode_invitation(invitation + R"(,"extra":{"a":1}})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->token, "tok-secret");
  // Column 48 is the closing brace: a field is known to be missing only once the object ends.
  EXPECT_EQ(decode_invitation(R"({"version":1,"id":"i","name":"n","endpoint":"e"})").error().message,
            "missing field `token` at line 1 column 48");
  // 256 is one more than a u8 holds, and column 14 is its last digit.
  EXPECT_EQ(decode_invitation(R"({"version":256,"id":"i","name":"n","endpoint":"e","token":"t"})").error().message,
            "invalid value: integer `256`, expected u8 at line 1 column 14");
  auto secret = decode_invitation(R"({"version":"tok-secret","id":"i","name":"n","endpoint":"e","token":"t"})");
  ASSERT_FALSE(secret.has_value());
  // The token sits in the version slot, so a message quoting the refused value would reveal it.
  EXPECT_EQ(secret.error().message.find("tok-secret"), std::string::npos) << secret.error().message;

  expect_golden(Shutdown{}, R"({"version":1,"operation":"shutdown"})");
  EXPECT_TRUE(is_known_shutdown(json::decode<Shutdown>(R"({"version":1,"operation":"shutdown"})").value()));
  // A wrong version or operation still decodes. Refusing it is left to is_known_shutdown, so a
  // caller has to ask both.
  EXPECT_FALSE(is_known_shutdown(json::decode<Shutdown>(R"({"version":2,"operation":"shutdown"})").value()));
  EXPECT_FALSE(is_known_shutdown(json::decode<Shutdown>(R"({"version":1,"operation":"restart"})").value()));
  // Shutdown is strict about unknown keys, while the invitation above skips "extra". Column 39 is
  // the end of the key "x".
  EXPECT_EQ(decode_error<Shutdown>(R"({"version":1,"operation":"shutdown","x":1})"),
            "unknown field `x`, expected `version` or `operation` at line 1 column 39");
}

TEST(MusicSnapshotRecord, AllSeventeenMembersAlwaysWritten) {
  music::Snapshot nothing;
  EXPECT_EQ(json::encode(nothing).value(),
            R"({"ok":false,"running":null,"state":null,"title":null,"artist":null,"album":null,"artworkUrl":null,)"
            R"("spotifyUrl":null,"durationMs":null,"positionSeconds":null,"volume":null,"volumeAvailable":null,)"
            R"("shuffle":null,"shuffleAvailable":null,"repeat":null,"repeatAvailable":null,"error":null})");
  music::Snapshot playing;
  playing.ok = true;
  playing.state = music::PlaybackState::paused;
  playing.durationMs = 200000;
  // JSON has no NaN, so an unknown position is written as null, the same as an unset one. The
  // whole number 200000 keeps a ".0" because the field is floating point.
  playing.positionSeconds = std::nan("");
  std::string text = json::encode(playing).value();
  EXPECT_NE(text.find(R"("state":"paused")"), std::string::npos);
  EXPECT_NE(text.find(R"("durationMs":200000.0,"positionSeconds":null)"), std::string::npos);
  EXPECT_EQ(music::read_playback_state("stopped").value(), music::PlaybackState::stopped);
  // Variant names match by case, so "Playing" is not "playing".
  EXPECT_EQ(music::read_playback_state("Playing").error().message,
            "unknown variant `Playing`, expected one of `playing`, `paused`, `stopped`");
}

TEST(WindowActionRecords, CompositorListsAndFrames) {
  using namespace window_actions;
  // Open-ended like the grant text above; each case closes it.
  const std::string client = R"({"address":"0x1","pid":42,"at":[-10,20],"size":[800,600])";
  // An array that is too long fails at the first extra element, the 3 at column 37, as trailing
  // characters. One that is too short, as in the Monitor cases below, fails at its closing bracket
  // with its length.
  expect_errors<Client>({
      {client + "}", "ok"},
      {client + R"(,"fullscreen":2,"workspace":{"id":1},"focusHistoryID":0})", "ok"},
      {R"({"address":"0x1","pid":42,"at":[1,2,3],"size":[1,1]})", "trailing characters at line 1 column 37"},
      {R"({"address":"0x1","at":[1,2],"size":[1,1]})", "missing field `pid` at line 1 column 41"},
  });
  auto full = json::decode<Client>(client + R"(,"fullscreen":true,"mapped":null})").value();
  // The field keeps the raw JSON value, because both a number (2 above) and a boolean are
  // accepted; null reads as absent.
  EXPECT_EQ(full.fullscreen, json::Value(true));
  EXPECT_FALSE(full.mapped.has_value());
  EXPECT_EQ(json::decode<Client>(client + R"(,"fullscreen":null})")->fullscreen, std::nullopt);
  EXPECT_EQ(full.at[0], -10);
  expect_errors<Monitor>({
      {R"({"x":0,"y":0,"width":1920,"height":1080,"scale":1.25,"transform":0,"reserved":[0,30,0,0]})", "ok"},
      {R"({"x":0,"y":0,"width":1,"height":1,"scale":1,"transform":0,"reserved":[0,0,0]})",
       "invalid length 3, expected an array of length 4 at line 1 column 76"},
  });
  expect_golden(WindowRect{-5, 10.5, 640, 480}, R"({"x":-5.0,"y":10.5,"width":640.0,"height":480.0})");
}

TEST(ServiceIdentityEnvelope, MemberAbsentOrNullIsNoIdentity) {
  struct Probe {
    std::string role;
    std::uint32_t pid = 0;
  };
  // The table is passed explicitly through json::With, as Probe has no json_table. It has to be
  // constexpr to serve as a template argument.
  static constexpr auto kProbe =
      json::record<Probe>("ExecutableIdentity", json::lenient, json::required("role", &Probe::role),
                          json::required("pid", &Probe::pid));
  using Kind = json::With<kProbe>;
  // The extra parentheses are needed: without them the comma in decode_member<Probe, Kind> would
  // split the macro's arguments.
  EXPECT_FALSE((json::decode_member<Probe, Kind>(value_of(R"({"role":"x"})"), "serviceIdentity").value()));
  EXPECT_FALSE((json::decode_member<Probe, Kind>(value_of(R"({"serviceIdentity":null})"), "serviceIdentity").value()));
  auto found = json::decode_member<Probe, Kind>(value_of(R"({"serviceIdentity":{"role":"r","pid":7,"x":1}})"),
                                                "serviceIdentity");
  ASSERT_TRUE(found.has_value());
  // Two layers are opened: the star takes the result, the arrow the optional identity inside it. A
  // bad identity is an error in the outer layer, an absent one an empty inner layer.
  EXPECT_EQ((*found)->pid, 7u);
  EXPECT_EQ((json::decode_member<Probe, Kind>(value_of(R"({"serviceIdentity":{"role":"r","pid":-1}})"),
                                              "serviceIdentity")
                 .error()
                 .message),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ((json::decode_member<Probe, Kind>(value_of(R"({"serviceIdentity":"r"})"), "serviceIdentity").error().message),
            "invalid type: string \"r\", expected struct ExecutableIdentity");
}

TEST(ServiceIdentityEnvelope, ReadsTheNineMembersInTableOrder) {
  // Eight members without braces; each case adds pid, the ninth, and may add more.
  const std::string identity =
      R"("role":"display-helper","protocolVersion":1,"sourceDigest":"d","sourceRevision":"r",)"
      R"("executablePath":"/usr/lib/halvo/halvo-display","executableSha256":"ab","os":"linux","arch":"x86_64")";
  auto read = read_service_identity(value_of(R"({"ok":true,"serviceIdentity":{)" + identity + R"(,"pid":42,"x":1}})"));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->executable_path, "/usr/lib/halvo/halvo-display");
  EXPECT_EQ((*read)->pid, 42u);
  // A reply without the member succeeds with no identity, so callers must test both the result and
  // the optional in it.
  EXPECT_FALSE(read_service_identity(value_of(R"({"ok":true})")).value().has_value());
  std::string without_os = identity;
  // 13 is the length of the removed text including its comma, which keeps the rest valid JSON.
  without_os.replace(without_os.find(R"("os":"linux",)"), 13, "");
  EXPECT_EQ(read_service_identity(value_of(R"({"serviceIdentity":{)" + without_os + R"(,"pid":1}})")).error().message,
            "missing field `os`");
  EXPECT_EQ(read_service_identity(value_of(R"({"serviceIdentity":{)" + identity + R"(,"pid":-1}})")).error().message,
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_service_identity(value_of(R"({"serviceIdentity":7})")).error().message,
            "invalid type: integer `7`, expected struct ExecutableIdentity");
}

}  // namespace exchanged_records_test
}  // namespace
}  // namespace halvo::records::test
