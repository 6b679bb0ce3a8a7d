/*
 * Runs prepare_turn against a temporary state directory and a model catalogue held by the fixture.
 * A test adjusts the shared inputs, saves a credential if it needs one, then reads either the
 * prepared turn or the refusal text. Steps within a test reuse the same inputs, so a value set to
 * provoke one refusal has to be cleared or corrected before the next is tried.
 */
#include "ui/chat/prepare_turn.h"

#include <gtest/gtest.h>

#include "platform/accounts/credential_store.h"
#include "testing/temp_dir.h"

namespace halvo::ui::chat {
namespace {
namespace prepare_turn_test {

namespace pc = platform::chat;

ChatMessage user(std::string text) { return {ChatRole::user, std::move(text), std::nullopt, {}}; }

class PrepareTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    inputs.profile = {ProviderKind::open_ai_compatible, "https://api.example.com/v1", "", "provider-key", true, false, ""};
    inputs.state_directory = dir.path();
    inputs.system_prompt = "SYSTEM";
    inputs.submitted_text = "hello";
    // The lambda reads the fixture's catalogue when it is called, so a test can change the
    // catalogue after SetUp and the next prepare_turn sees it.
    inputs.list_models = [this](const pc::ChatConnection&) -> ::halvo::ServiceResult<pc::ModelCatalogue> { return catalogue; };
    catalogue.models = {{"m1", "M1"}, {"m2", "M2"}};
  }
  // Saves under the key that the profile names, inside the state directory given to prepare_turn.
  // A failed ASSERT leaves this helper but not the calling test.
  void store_credential(const std::string& text) {
    auto store = PrivateCredentialStore::open(dir / "secrets");
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE((*store)->put("provider-key", text).has_value());
  }
  // An empty result means that the turn was prepared.
  std::string refusal() {
    auto prepared = prepare_turn(inputs);
    return prepared ? std::string() : prepared.error();
  }

  testing::TempDir dir;
  TurnInputs inputs;
  pc::ModelCatalogue catalogue;
};

TEST_F(PrepareTurn, BuildsTheRequestForTheCurrentConnection) {
  store_credential("sk-1");
  // One earlier message without a recorded identity is accepted here; RefusesInItsOrder has two
  // such messages refused.
  inputs.history = {user("earlier")};
  auto prepared = prepare_turn(inputs);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_EQ(prepared->model, "m1");
  EXPECT_EQ(prepared->identity.account, "credential:" + sha256_hex("sk-1"));
  EXPECT_EQ(prepared->identity.origin, "https://api.example.com");
  // The account digest covers the credential alone, the namespace digest the origin, a line feed
  // and the credential, so one key used at two origins gives two namespaces.
  EXPECT_EQ(prepared->connection_namespace, "compatible." + sha256_hex("https://api.example.com\nsk-1"));
  EXPECT_NE(prepared->request.body.find(R"("content":"SYSTEM")"), std::string::npos);
  EXPECT_NE(prepared->request.body.find(R"("content":"hello")"), std::string::npos);
  EXPECT_NE(prepared->request.body.find(R"("model":"m1")"), std::string::npos);

  // A catalogue default displaces the first entry, m1, and the profile's own model, trimmed of
  // spaces, displaces that default.
  catalogue.default_model = "m2";
  EXPECT_EQ(prepare_turn(inputs)->model, "m2");
  inputs.profile.model = " m1 ";
  EXPECT_EQ(prepare_turn(inputs)->model, "m1");
}

// The request opens with the system prompt as built, whatever it holds, then the new message.
TEST_F(PrepareTurn, TheSystemPromptAlwaysOpensTheRequest) {
  store_credential("sk-1");
  for (const char* prompt : {"", "SYSTEM"}) {
    inputs.system_prompt = prompt;
    auto prepared = prepare_turn(inputs);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    const std::string& body = prepared->request.body;
    const auto system = body.find(std::string(R"({"role":"system","content":")") + prompt + "\"");
    EXPECT_NE(system, std::string::npos) << body;
    EXPECT_LT(system, body.find(R"("content":"hello")")) << body;
  }
}

TEST_F(PrepareTurn, RefusesInItsOrder) {
  inputs.gate_open = [] { return false; };
  EXPECT_EQ(refusal(), kStoppedBeforeSent);
  inputs.gate_open = nullptr;
  inputs.check_sources = [] { return std::optional<std::string>("The Sources attachment has no passages"); };
  EXPECT_EQ(refusal(), "The Sources attachment has no passages");
  inputs.check_sources = nullptr;

  inputs.send_namespace = "compatible.other";
  EXPECT_EQ(refusal(), kCredentialChanged);
  inputs.send_namespace.reset();

  inputs.history = {user("a"), user("b")};
  EXPECT_EQ(refusal(), kForeignConversation);
  // No credential is saved in this test, so the current account is anonymous: credential:x is
  // foreign, and the same identity with anonymous passes.
  inputs.identity = ConnectionIdentity{ProviderKind::open_ai_compatible, "https://api.example.com",
                                       "https://api.example.com/v1", "credential:x"};
  EXPECT_EQ(refusal(), kForeignConversation);
  inputs.identity->account = "anonymous";
  EXPECT_EQ(refusal(), "");

  inputs.profile.model = "m9";
  EXPECT_EQ(refusal(), kChooseAdvertisedModel);
  inputs.profile.model.clear();
  catalogue.models.clear();
  EXPECT_EQ(refusal(), kNoRunnableModel);

  TurnInputs gateway = inputs;
  gateway.identity.reset();
  gateway.history.clear();
  gateway.profile = default_provider_profile();
  inputs = gateway;
  EXPECT_EQ(refusal(), kConnectHalvoAccount);
  // The account is still not connected, so getting the key's sentence shows that the key is
  // checked first.
  inputs.profile.credential_key = "../outside";
  EXPECT_EQ(refusal(), kUnsafeCredentialKey);
}

}  // namespace prepare_turn_test
}  // namespace
}  // namespace halvo::ui::chat
