/*
 * Builds a complete signed-in environment around a local server: credential store, account service
 * and the CubboGateway that the calls under test receive. The constructor fixes the origin first,
 * since the account transport, the gateway and later the stored session all depend on it. Tests
 * then call sign_in, set a handler with script and read the traffic through operation_requests.
 * The handler is shared between the test's thread and the server's request handling, and a mutex
 * guards it.
 */
#pragma once
// A loopback stand-in for the account's Cubbo gateway with a signed-in native-bearer session:
// the account route answers for "acct-1", everything else goes to `operations`, which a test
// scripts. Shared by the account-call tests and the extraction tests. With `tls` the gateway
// is reached over HTTPS: a test CA (made with the openssl program) signs a certificate for
// 127.0.0.1 and a small Python TLS front relays to the plain stand-in.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/child_process.h"
#include "testing/run_program.h"

#include "platform/accounts/account_requests.h"
#include "platform/accounts/credential_store.h"
#include "platform/settings_account_cubbo/account_calls.h"
#include "testing/chat_server/chat_server.h"
#include "testing/temp_dir.h"

namespace halvo::testing {

// Parentheses matter here: they give 43 letters, while braces would build a string of two
// characters.
inline const std::string kCubboSessionValue(43, 'v');

// An operation reply: {"ok":true,"operation":{...}}.
inline std::string operation_reply(std::string_view id, std::string_view state, std::string_view extra = "") {
  return fmt::format(R"({{"ok":true,"operation":{{"id":"{}","state":"{}","url":"https://example.com/"{}}}}})", id,
                     state, extra);
}

class CubboGatewayFixture {
 public:
  using Handler = std::function<ScriptedResponse(const ServerRequest&)>;

  explicit CubboGatewayFixture(bool tls = false) {
    server_.route("GET", std::string(settings_account::kAccountPath), [](const ServerRequest&) {
      return ChatServer::json(200, R"({"ok":true,"workspaceId":"acct-1"})");
    });
    server_.fallback([this](const ServerRequest& request) {
      // The handler is copied under the lock and run after it is released, so a slow handler does
      // not hold up a call to script.
      Handler handler;
      {
        std::lock_guard guard(mutex_);
        handler = operations_;
      }
      // Before a test has set a script, an operation request gets a 500 without a code, which
      // decode_reply maps to unavailable.
      if (!handler) return ChatServer::json(500, "{}");
      return handler(request);
    });
    origin_ = server_.base_url();
    http::ClientOptions options;
    if (tls) {
      // Must come before the transport and the gateway are built: it replaces origin_ with the
      // HTTPS address and writes the ca.pem that both are given.
      start_tls_front();
      options.ca_bundle = temp_ / "ca.pem";
    }
    store_ = *PrivateCredentialStore::open(temp_ / "secrets");
    service_ = std::make_shared<AccountService>(
        *settings_account::build_account_transport(origin_, store_, settings_account::kSettingsSessionKey, options));
    gateway_ = std::make_shared<settings_account_cubbo::CubboGateway>();
    gateway_->origin = *Url::parse(origin_);
    gateway_->ca_bundle = options.ca_bundle;
    gateway_->accounts = service_;
    gateway_->receipts_root = temp_ / "receipts";
  }

  ~CubboGatewayFixture() {
    // The check matters: with front_ still at -1, kill would signal every process the user may
    // reach. waitpid then reaps the child so that no zombie remains.
    if (front_ > 0) {
      ::kill(front_, SIGKILL);
      ::waitpid(front_, nullptr, 0);
    }
  }
  // The server's fallback captures `this`, so a copy would leave it pointing at the first object.
  CubboGatewayFixture(const CubboGatewayFixture&) = delete;
  CubboGatewayFixture& operator=(const CubboGatewayFixture&) = delete;

  // "http://127.0.0.1:<port>", or the HTTPS front's "https://127.0.0.1:<port>".
  const std::string& origin() const { return origin_; }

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
    // The cookie name follows the scheme of the origin, so a session for the HTTPS front is stored
    // under another name than a plain one.
    session.cookie_name = origin_.starts_with("https:") ? std::string(kSecureCookieName) : std::string(kPlainCookieName);
    session.value = value;
    // One hour ahead, moved from Unix time by kReferenceEpochOffset.
    session.expires_at = now_unix_seconds() + 3600 - kReferenceEpochOffset;
    session.account_id = "acct-1";
    session.transport = transport;
    // Held until the function returns, so that the save does not run alongside a gateway call,
    // which holds the same lock.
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
  void start_tls_front() {
    auto openssl = [&](std::vector<std::string> args) {
      ProgramOptions options;
      options.args = std::move(args);
      options.working_directory = temp_.path();
      auto run = run_program("/usr/bin/openssl", options);
      ASSERT_EQ(run.exit_code, 0) << run.err;
    };
    // Clients check an IP address against the certificate's subjectAltName, so the common name
    // alone would not match 127.0.0.1.
    temp_.write("leaf.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    // The order is fixed: the last command signs leaf.csr with ca.key, and both come from the
    // commands before it. -nodes leaves the keys unencrypted, so nothing asks for a passphrase.
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
             "-subj", "/CN=Halvo test CA"});
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=127.0.0.1"});
    openssl({"x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
             "leaf.pem", "-days", "2", "-extfile", "leaf.ext"});
    ChildSpec launch;
    launch.program = "/usr/bin/python3";
    launch.search_path = false;
    launch.args = {HALVO_CUBBO_TLS_PROXY, temp_ / "leaf.pem", temp_ / "leaf.key", std::to_string(server_.port())};
    launch.stdout_spec = StdioPipe{};
    auto child = spawn_child(launch);
    ASSERT_TRUE(child) << child.error().message;
    // Stored before the output is read, so the destructor also ends a front that started but
    // printed nothing.
    front_ = child->pid;
    // The front's first output line is its port. Reading up to the newline also waits until it has
    // started; if it exits early, the read ends and the line stays empty.
    std::string line;
    char c = 0;
    while (::read(child->stdout_fd.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    ASSERT_FALSE(line.empty()) << "the TLS front did not start";
    origin_ = "https://127.0.0.1:" + line;
  }

  // Declared first and so destroyed last, after the members that use files below it.
  TempDir temp_;
  ChatServer server_;
  std::string origin_;
  pid_t front_ = -1;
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
