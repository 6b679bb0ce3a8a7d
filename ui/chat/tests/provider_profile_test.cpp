/*
 * Pins down the rules for a provider profile: which addresses, models and keys validation accepts,
 * how the stored JSON is read and written, and how origin and account become namespaces and
 * identities. Three small builders give a valid starting profile for each provider kind, and the
 * tests vary one part at a time. Refusals are compared with their exact sentences, so a change in
 * which rule fires first shows up as a failure.
 */
#include "ui/chat/provider_profile.h"

#include <gtest/gtest.h>

#include <string>

namespace halvo::ui::chat {
namespace {
namespace provider_profile_test {

ProviderProfile compatible(std::string base_url) {
  return {ProviderKind::open_ai_compatible, std::move(base_url), "", "openai-key", true, true, ""};
}
ProviderProfile gateway(std::string base_url) {
  return {ProviderKind::halvo_gateway, std::move(base_url), "", "xausu-mrnpeqb-kkvsc", false, false, ""};
}
ProviderProfile computer(std::string base_url) {
  return {ProviderKind::halvo_computer, std::move(base_url), "", "computer-key", false, false, ""};
}

TEST(ProviderChecks, RefuseWithTheirSentences) {
  struct Case {
    const char* name;
    ProviderProfile profile;
    // No value here means that the profile must be accepted.
    std::optional<std::string_view> refusal;
  };
  // Takes the profile by value and returns the changed copy, so a table row can alter one field in
  // place.
  auto with = [](ProviderProfile p, auto change) {
    change(p);
    return p;
  };
  const std::vector<Case> cases = {
      {"https with a path", compatible("https://api.example.com/v1"), std::nullopt},
      {"trailing space", compatible("https://api.example.com/v1 "), kProviderUrlInvalid},
      {"control character", compatible("https://api.example.com/\x01"), kProviderUrlInvalid},
      {"over 2,048 bytes", compatible("https://a.example/" + std::string(2031, 'a')), kProviderUrlInvalid},
      {"model with a line feed", with(compatible("https://a.example/"), [](auto& p) { p.model = "m\n"; }), kProviderUrlInvalid},
      {"model of 257 bytes", with(compatible("https://a.example/"), [](auto& p) { p.model = std::string(257, 'm'); }), kProviderUrlInvalid},
      {"not a URL", compatible("api.example.com"), kEnterValidBaseUrl},
      {"http on localhost with a port", compatible("http://localhost:8080/v1"), std::nullopt},
      {"http on [::1]", compatible("http://[::1]:9/v1"), std::nullopt},
      {"http on a private address", compatible("http://192.168.1.2/v1"), kBaseUrlRules},
      {"complete route", compatible("https://api.example.com/v1/chat/completions/"), kBaseUrlRules},
      {"inline user", compatible("https://user@api.example.com/v1"), kBaseUrlRules},
      {"inline password", compatible("https://u:p@api.example.com/v1"), kBaseUrlRules},
      {"query", compatible("https://api.example.com/v1?x=1"), kBaseUrlRules},
      {"fragment", compatible("https://api.example.com/v1#f"), kBaseUrlRules},
      {"port 0", compatible("https://api.example.com:0/v1"), kBaseUrlRules},
      {"percent in path", compatible("https://api.example.com/v%31"), kBaseUrlRules},
      {"double slash in path", compatible("https://api.example.com/v1//x"), kBaseUrlRules},
      {"ftp", compatible("ftp://api.example.com/"), kBaseUrlRules},
      {"gateway origin", gateway("https://cloud.example/"), std::nullopt},
      {"gateway with a path", gateway("https://cloud.example/v1"), kGatewayRules},
      {"gateway on localhost", gateway("http://localhost/"), kGatewayRules},
      {"gateway on 127.0.0.1", gateway("http://127.0.0.1/"), std::nullopt},
      {"gateway streaming", with(gateway("https://cloud.example/"), [](auto& p) { p.stream = true; }), kGatewayRules},
      {"gateway with tools", with(gateway("https://cloud.example/"), [](auto& p) { p.allow_tools = true; }), kGatewayRules},
      {"computer", computer("halvo-computer://local"), std::nullopt},
      {"computer over https", computer("https://local"), kComputerSchemeRequired},
      {"computer with a trailing space", computer("halvo-computer://local "), kComputerAddressInvalid},
      {"computer model with a tab", with(computer("halvo-computer://local"), [](auto& p) { p.model = "a\tb"; }), kComputerAddressInvalid},
      // The key names the secrets entry the session's credential is read from.
      {"computer with a path as key", with(computer("halvo-computer://local"), [](auto& p) { p.credential_key = "../../.ssh/id_ed25519"; }), kUnsafeCredentialKey},
      {"computer command at the bound", with(computer("halvo-computer://local"), [](auto& p) { p.computer_command = std::string(4096, 'c'); }), std::nullopt},
      {"computer command over the bound", with(computer("halvo-computer://local"), [](auto& p) { p.computer_command = std::string(4097, 'c'); }), kComputerCommandTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refusal = validate_provider_profile(c.profile);
    // The table holds views, so the sentence is copied into a string to match the type of the
    // returned optional.
    if (c.refusal)
      EXPECT_EQ(refusal, std::optional<std::string>(std::string(*c.refusal)));
    else
      EXPECT_EQ(refusal, std::nullopt);
  }
}

TEST(ProviderChecks, CredentialKeysAreSingleSafeNames) {
  // A key starts with a letter or digit, and dots may separate parts but not double up or come
  // last. The length bound sits between 100, accepted, and 101, refused.
  const std::vector<std::pair<std::string, bool>> keys = {
      {"openai-key", true}, {"a.b_c-D9", true}, {"9start", true}, {std::string(100, 'k'), true},
      {"", false}, {".hidden", false}, {"trailing.", false}, {"a..b", false}, {"a/b", false},
      {std::string(101, 'k'), false}, {"-dash", false}, {"sp ace", false},
  };
  for (const auto& [key, accepted] : keys) {
    SCOPED_TRACE(key);
    // The key rule holds for both kinds, so each key is tried on a compatible and a computer
    // profile. The loop variable is a copy, which leaves the builders' results untouched.
    for (ProviderProfile profile : {compatible("https://api.example.com/v1"), computer("halvo-computer://local")}) {
      profile.credential_key = key;
      EXPECT_EQ(!validate_provider_profile(profile).has_value(), accepted);
    }
  }
}

TEST(ProviderProfileFile, ReadsItsOneForm) {
  // The last three fields are left out here and take their defaults; encoding then writes them
  // out, so a decoded short form comes back as the full seven-key form.
  auto minimal = decode_provider_profile(
      R"({"provider":"open_ai_compatible","base_url":"https://a/","model":"m","credential_key":"k"})");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_FALSE(minimal->stream);
  EXPECT_FALSE(minimal->allow_tools);
  EXPECT_EQ(minimal->computer_command, "");
  EXPECT_EQ(*encode_provider_profile(*minimal),
            R"({"provider":"open_ai_compatible","base_url":"https://a/","model":"m","credential_key":"k","stream":false,"allow_tools":false,"computer_command":""})");
  // An array is read by position, in the same order in which the encoder writes the keys.
  // Reordering the fields would change the meaning of such text.
  auto positional = decode_provider_profile(R"(["halvo_computer","halvo-computer://x","","k",false,true,"run"])");
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(positional->computer_command, "run");
  EXPECT_TRUE(positional->allow_tools);

  // An unknown key, a missing key, a repeated key and an unknown provider name are told apart
  // nowhere: they share one error.
  for (const char* corrupt : {
           R"({"provider":"open_ai_compatible","base_url":"https://a/","model":"m","credential_key":"k","chat_template_kwargs":{}})",
           R"({"provider":"open_ai_compatible","base_url":"https://a/","model":"m"})",
           R"({"provider":"open_ai_compatible","provider":"open_ai_compatible","base_url":"https://a/","model":"m","credential_key":"k"})",
           R"({"provider":"anthropic","base_url":"https://a/","model":"m","credential_key":"k"})",
           "",
       }) {
    SCOPED_TRACE(corrupt);
    auto decoded = decode_provider_profile(corrupt);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), kCorruptProvider);
  }
  // The built-in default has to pass the same validation as a profile that a user enters.
  EXPECT_EQ(validate_provider_profile(default_provider_profile()), std::nullopt);
}

TEST(Namespaces, AreDigestsOfOriginAndAccount) {
  // A known SHA-256 test vector checks the hash itself, since the expectations below are built
  // with the same function.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The line feed between the parts keeps the pair ab and c distinct from a and bc, which would
  // hash alike if simply joined.
  EXPECT_EQ(scoped_digest_key("p.", "ab", "c"), "p." + sha256_hex("ab\nc"));

  // The origin is normalized before hashing: the host is lowercased, and port 443, the https
  // default, is dropped along with the path. Without this, two spellings of one server would get
  // separate namespaces.
  auto profile = compatible("https://API.example.com:443/v1/");
  EXPECT_EQ(derive_namespace(profile, std::nullopt).value(),
            "compatible." + sha256_hex("https://api.example.com\nanonymous"));
  EXPECT_EQ(derive_namespace(profile, "sk-1").value(), "compatible." + sha256_hex("https://api.example.com\nsk-1"));
  EXPECT_EQ(current_identity(profile, std::nullopt).value()->account, "anonymous");
  EXPECT_EQ(current_identity(profile, "sk-1").value()->account, "credential:" + sha256_hex("sk-1"));
  // The single byte 0xFF is never valid UTF-8, so the credential is refused instead of being
  // hashed.
  EXPECT_EQ(derive_namespace(profile, std::string_view("\xff", 1)).error(), kInvalidSavedCredential);

  // Port 8080 is not the http default, so it stays in the origin.
  auto local = compatible("http://localhost:8080/v1");
  EXPECT_EQ(derive_namespace(local, std::nullopt).value(),
            "compatible." + sha256_hex("http://localhost:8080\nanonymous"));

  auto session = computer("halvo-computer://local");
  // The computer scheme has no web origin, so the text null takes its place. The namespace counts
  // the account as anonymous although the identity below calls it local-computer.
  EXPECT_EQ(derive_namespace(session, std::nullopt).value(), "computer." + sha256_hex("null\nanonymous"));
  auto session_identity = current_identity(session, std::nullopt).value();
  EXPECT_EQ(session_identity->account, "local-computer");
  EXPECT_EQ(session_identity->origin, "null");

  auto cloud = gateway("https://cloud.example/");
  // Before sign-in the digest covers the base URL as written, trailing slash included, and the
  // credential key's name. After sign-in it covers the origin and the credential.
  std::string unbound = "unbound.gateway." + sha256_hex("https://cloud.example/\nxausu-mrnpeqb-kkvsc");
  EXPECT_EQ(unbound_namespace(cloud), unbound);
  EXPECT_EQ(derive_namespace(cloud, std::nullopt).value(), unbound);
  // A signed-out gateway is a success that holds no identity, not an error, so callers have to
  // test both layers.
  EXPECT_EQ(current_identity(cloud, std::nullopt).value(), std::nullopt);
  // A saved key without an account id: the credential stands in for the account.
  std::string signed_in = "halvo." + sha256_hex("https://cloud.example\nsk-account") + ".completions";
  EXPECT_EQ(derive_namespace(cloud, "sk-account").value(), signed_in);
  EXPECT_EQ(current_identity(cloud, "sk-account").value()->account, "credential:" + sha256_hex("sk-account"));
  // The model plays no part in the namespace, so switching models keeps the same one.
  auto other_model = cloud;
  other_model.model = "other";
  EXPECT_EQ(derive_namespace(other_model, "sk-account").value(), signed_in);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(unbound_namespace(computer("halvo-computer://x")).rfind("unbound.computer.", 0), 0u);
}

TEST(Namespaces, ReadTheSessionsAccountId) {
  EXPECT_EQ(saved_account_id(R"({"origin":"o","accountId":"acct-1","value":"v"})"), "acct-1");
  // In the array form the account id comes first, although the object above lists it second.
  EXPECT_EQ(saved_account_id(R"(["acct-2"])"), "acct-2");
  // Text that cannot give one usable id yields no value, not an error. Among these are an id with
  // a line feed, one of 257 bytes, a repeated key, trailing text after the object, and a plain key
  // that is not JSON.
  for (std::string text : {std::string(R"({"accountId":""})"), std::string(R"({"accountId":"a\nb"})"),
                           R"({"accountId":")" + std::string(257, 'a') + R"("})", std::string(R"({"accountId":"a","accountId":"b"})"),
                           std::string(R"({"accountId":"a"} x)"), std::string(R"({"origin":"o"})"), std::string("sk-plain")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(saved_account_id(text), std::nullopt);
  }
}

TEST(Namespaces, InvitationNamespace) {
  InvitationSummary a{"ABCdef-12", "N", "https://one.example"};
  InvitationSummary b{"ABCdef-12", "N", "https://two.example"};
  // The code is lowercased and the digest covers the origin, so the same code from two servers
  // does not collide. The length is 10 characters of prefix plus 64 hex digits, 74 in all.
  EXPECT_EQ(invitation_namespace(a), "abcdef-12." + sha256_hex("https://one.example"));
  EXPECT_NE(invitation_namespace(a), invitation_namespace(b));
  EXPECT_EQ(invitation_namespace(a).size(), std::string("abcdef-12.").size() + 64);
}

}  // namespace provider_profile_test
}  // namespace
}  // namespace halvo::ui::chat
