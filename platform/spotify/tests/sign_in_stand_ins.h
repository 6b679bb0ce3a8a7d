#pragma once
// The sign-in's outside world for tests: the accounts service and the Web API on loopback HTTPS
// behind a throwaway authority, and the stand-in browser script that plays the redirect
// (HALVO_TEST_BROWSER_MODE picks how; its log is "browser.log" in the folder).

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/spotify/sign_in.h"
#include "testing/chat_server/chat_server.h"
#include "testing/chat_server/test_certificates.h"

namespace halvo::spotify::testing {

inline constexpr double kSignInNow = 800'000'000.0;

struct SignInStandIns {
  explicit SignInStandIns(const std::string& folder) {
    certificates = halvo::testing::make_test_certificates(folder, {"accounts.spotify.test", "api.spotify.test"});
    server.emplace(halvo::testing::TlsIdentity{certificates.certificate_file, certificates.key_file});
    server->route("POST", "/api/token", [this](const halvo::testing::ServerRequest&) {
      return halvo::testing::ChatServer::json(200, fmt::format(R"({{"access_token":"access-1","refresh_token":"refresh-1",)"
                                                               R"("expires_in":3600,"token_type":"Bearer","scope":"{}"}})",
                                                               granted));
    });
    server->route("GET", "/v1/me", [this](const halvo::testing::ServerRequest&) {
      return halvo::testing::ChatServer::json(me_status, R"({"id":"listener"})");
    });
    settings.client.accounts_base = fmt::format("https://accounts.spotify.test:{}/", server->port());
    settings.client.api_base = fmt::format("https://api.spotify.test:{}/v1/", server->port());
    settings.client.ca_bundle = certificates.ca_file;
    settings.client.pinned = {fmt::format("accounts.spotify.test:{}:127.0.0.1", server->port()),
                              fmt::format("api.spotify.test:{}:127.0.0.1", server->port())};
    settings.client.clock = [] { return MusicResult<double>(kSignInNow); };
    settings.authorization_base = "https://accounts.spotify.test/";
    settings.callback_port = free_port();
    settings.browser = std::string(HALVO_SOURCE_DIR) + "/platform/spotify/tests/stand_in_browser.py";
    ::setenv("HALVO_TEST_BROWSER_LOG", (folder + "/browser.log").c_str(), 1);
  }

  static void browser_mode(const std::string& mode) { ::setenv("HALVO_TEST_BROWSER_MODE", mode.c_str(), 1); }

  // A port nothing listens on now, so parallel test runs do not share the callback port.
  static std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
  }

  halvo::testing::TestCertificates certificates;
  std::optional<halvo::testing::ChatServer> server;
  SignInSettings settings;
  std::string granted = std::string(kSignInScopes);
  int me_status = 200;
};

}  // namespace halvo::spotify::testing
