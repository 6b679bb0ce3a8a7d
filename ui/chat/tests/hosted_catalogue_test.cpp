// The hosted catalogue of the account gateway, fetched from a loopback stand-in through the
// hosted panel of a headless application.

#include "ui/chat/hosted_catalogue.h"

#include <gtest/gtest.h>

#include <thread>

#include "ui/chat/chat_actions.h"
#include "ui/chat/tests/gateway_panel_fixture.h"

namespace halvo::ui::chat {
namespace {
namespace hosted_catalogue_test {

using namespace std::chrono_literals;
using halvo::testing::ChatServer;

// Leaves starting the panel to each test, so the routes can be registered first.
class HostedCatalogueTest : public GatewayPanelTest {
 protected:
  void start() { start_panel(); }
  // Waits in real time for the refresh flag to clear and does not advance virtual timers. False
  // means 15 seconds passed without an end.
  bool refreshed() {
    auto end = std::chrono::steady_clock::now() + 15s;
    for (;;) {
      platform->dispatcher()->run_until_parked();
      if (!update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.hosted_refreshing; })) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

};

TEST_F(HostedCatalogueTest, RefreshListsThreadsAndBotsOfTheAccount) {
  server.route("GET", "/halvo/v1/chat/threads", [](const auto&) {
    // The second thread has an empty title and the second bot is unavailable; both still count in
    // the lists checked below.
    return ChatServer::json(200, R"({"threads":[{"id":"t1","title":"Trips","botId":"b1"},{"id":"t2","title":"","botId":"b2"}]})");
  });
  server.route("GET", "/halvo/v1/chat/bots", [](const auto&) {
    return ChatServer::json(200, R"({"bots":[{"id":"b1","name":"Bexa","available":true,"worker":false},{"id":"b2","name":"Pivra","available":false,"worker":false}]})");
  });
  start();
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return handle_action(p, "chat.groups.refresh", cx); }),
            std::nullopt);
  // The event loop has not run since the first call, so that refresh is certainly still in
  // progress and the second must be turned away.
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return handle_action(p, "chat.groups.refresh", cx); }),
            "Finish the current operation before refreshing hosted conversations.");
  ASSERT_TRUE(refreshed());
  auto [threads, bots, name, space, status] = update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    return std::tuple{p.hosted_threads.size(), p.hosted_recipients.size(), p.hosted_namespace, p.connection_namespace, p.status};
  });
  EXPECT_EQ(threads, 2u) << status.value_or("");
  EXPECT_EQ(bots, 2u);
  // The catalogue is stored with the namespace it was fetched for, here the current connection.
  EXPECT_EQ(name, space);
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer sk-account-key");
}

TEST_F(HostedCatalogueTest, MalformedOrInvalidCataloguesKeepThePreviousOne) {
  // Both threads carry the id "t1", and a repeated id makes the whole catalogue invalid.
  std::string threads = R"({"threads":[{"id":"t1","title":"a","botId":"b1"},{"id":"t1","title":"b","botId":"b1"}]})";
  server.route("GET", "/halvo/v1/chat/threads", [&](const auto&) { return ChatServer::json(200, threads); });
  server.route("GET", "/halvo/v1/chat/bots", [](const auto&) {
    return ChatServer::json(200, R"({"bots":[{"id":"b1","name":"Bexa","available":true,"worker":false}]})");
  });
  start();
  // Planted so that a refused catalogue can be told from one that was applied or cleared: "old"
  // must survive.
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) { p.hosted_threads = {{"old", "Old", "b0"}}; });
  ASSERT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return refresh_hosted_catalogue(p, cx); }), std::nullopt);
  ASSERT_TRUE(refreshed());
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; }),
            "The hosted catalogue contains invalid conversations.");
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.hosted_threads.front().id; }), "old");

  // A conversation may have an empty title, but a recipient needs a name. An id of two dots, a
  // title of 1,025 bytes and an id with a line feed are refused. The 257 recipients are all the
  // same entry, yet the count is what gets reported.
  const std::pair<HostedCatalogue, std::optional<std::string>> cases[] = {
      {{{{"t", "", "b"}}, {{"b", "Bot", true, false}}}, std::nullopt},
      {{{{"..", "", "b"}}, {}}, "The hosted catalogue contains invalid conversations."},
      {{{{"t", std::string(1025, 'x'), "b"}}, {}}, "The hosted catalogue contains invalid conversations."},
      {{{}, {{"b", "", true, false}}}, "The hosted catalogue contains invalid recipients."},
      {{{}, {{"b\n", "Bot", true, false}}}, "The hosted catalogue contains invalid recipients."},
      {{{}, std::vector<records::hosted::CloudRecipient>(257, {"b", "Bot", true, false})}, "The hosted catalogue exceeds its limit."},
  };
  for (const auto& [catalogue, expected] : cases) EXPECT_EQ(check_hosted_catalogue(catalogue), expected);

  // The namespace passed in is the one the caller expects; the saved credential yields another, so
  // the call fails before any request.
  EXPECT_EQ(hosted_account_connection(profile, dir.path(), "someone-else").error(),
            "The account changed. Reconcile the connection before continuing; no request was sent.");
  ProviderProfile compatible = profile;
  // The namespace "x" would not match either, but the provider kind is reported first.
  compatible.provider = ProviderKind::open_ai_compatible;
  EXPECT_EQ(hosted_account_connection(compatible, dir.path(), "x").error(),
            "Hosted groups and the native REPL require the Halvo account connection.");
  // A saved account credential that is not text is refused before any request is built.
  auto secrets = PrivateCredentialStore::open(dir / "secrets");
  ASSERT_TRUE(secrets.has_value());
  // Replaces the saved key with two bytes that are not valid UTF-8. The length is given
  // explicitly. The credential error comes ahead of the mismatch with "x".
  ASSERT_TRUE((*secrets)->put(profile.credential_key, std::string("\xff\xfe", 2)).has_value());
  EXPECT_EQ(hosted_account_connection(profile, dir.path(), "x").error(), "The account credential is invalid.");
}

}  // namespace hosted_catalogue_test
}  // namespace
}  // namespace halvo::ui::chat
