#pragma once
// A loopback stand-in for the account's Cubbo gateway with a signed-in native-bearer session:
// the account route answers for "acct-1", everything else goes to `operations`, which a test
// scripts. Shared by the account-call tests and the extraction tests.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/accounts/account_requests.h"
#include "platform/accounts/credential_store.h"
#include "platform/settings_account_cubbo/account_calls.h"
#include "testing/chat_server/chat_server.h"
#include "testing/temp_dir.h"

namespace halvo::testing {

inline const std::string kCubboSessionValue(43, 'v');

// An operation reply: {"ok":true,"operation":{...}}.
inline std::string operation_reply(std::string_view id, std::string_view state, std::string_view extra = "") {
  return fmt::format(R"({{"ok":true,"operation":{{"id":"{}","state":"{}","url":"https://example.com/"{}}}}})", id,
                     state, extra);
}

class CubboGatewayFixture {
 public:
  using Handler = std::function<ScriptedResponse(const ServerRequest&)>;

  CubboGatewayFixture() {
    server_.route("GET", std::string(settings_account::kAccountPath), [](const ServerRequest&) {
      return ChatServer::json(200, R"({"ok":true,"workspaceId":"acct-1"})");
    });
    server_.fallback([this](const ServerRequest& request) {
      Handler handler;
      {
        std::lock_guard guard(mutex_);
        handler = operations_;
      }
      if (!handler) return ChatServer::json(500, "{}");
      return handler(request);
    });
    store_ = *PrivateCredentialStore::open(temp_ / "secrets");
    service_ = std::make_shared<AccountService>(
        *settings_account::build_account_transport(server_.base_url(), store_, settings_account::kSettingsSessionKey));
    gateway_ = std::make_shared<settings_account_cubbo::CubboGateway>();
    gateway_->origin = *Url::parse(server_.base_url());
    gateway_->accounts = service_;
    gateway_->receipts_root = temp_ / "receipts";
  }

  void script(Handler handler) {
    std::lock_guard guard(mutex_);
    operations_ = std::move(handler);
  }

  // Stores a session; `transport` none stores an imported (cookie) session.
  void sign_in(std::optional<std::string> transport = std::string(kNativeBearerTransport),
               const std::string& value = kCubboSessionValue) {
    ManagedSession session;
    session.version = 1;
    session.origin = service_->origin();
    session.cookie_name = "halvo_session";
    session.value = value;
    session.expires_at = now_unix_seconds() + 3600 - kReferenceEpochOffset;
    session.account_id = "acct-1";
    session.transport = transport;
    auto guard = service_->lock();
    auto saved = settings_account::save_session(*service_, session, !transport);
    ASSERT_TRUE(saved) << saved.error().message;
  }

  ChatServer& server() { return server_; }
  const ChatServer& server() const { return server_; }
  const TempDir& temp() const { return temp_; }
  const std::shared_ptr<settings_account_cubbo::CubboGateway>& gateway() const { return gateway_; }
  std::vector<ServerRequest> operation_requests() const {
    std::vector<ServerRequest> out;
    for (auto& request : server_.requests())
      if (request.path != settings_account::kAccountPath) out.push_back(request);
    return out;
  }

 private:
  TempDir temp_;
  ChatServer server_;
  std::mutex mutex_;
  Handler operations_;
  std::shared_ptr<PrivateCredentialStore> store_;
  std::shared_ptr<AccountService> service_;
  std::shared_ptr<settings_account_cubbo::CubboGateway> gateway_;
};

}  // namespace halvo::testing

namespace halvo::cubbo {
// Failures print as their message.
inline void PrintTo(const CubboError& error, std::ostream* out) { *out << error.message(); }
}  // namespace halvo::cubbo
