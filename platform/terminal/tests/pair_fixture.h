#pragma once
// The real tolv-daemon and jux-supervisor, started by discovery in a private HOME and
// XDG_RUNTIME_DIR, and stopped again when the test ends.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/terminal/compatibility.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::terminal::testing {

// Sets variables for the test's lifetime (none: unset) and puts the old values back.
class EnvScope {
 public:
  void set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ~EnvScope() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

inline std::optional<pid_t> endpoint_pid(bool supervisor, const std::filesystem::path& socket) {
  auto client = supervisor ? connect_supervisor(socket) : connect_tolv_owner(socket);
  if (!client) return std::nullopt;
  auto info = client->request("daemon.info", json::Value::object({}));
  if (!info || !info->find("pid")) return std::nullopt;
  return static_cast<pid_t>(info->find("pid")->as_unsigned());
}

class PairFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((dir_ / "run").c_str(), 0700);
    ::mkdir((dir_ / "home").c_str(), 0700);
    env_.set("HOME", dir_ / "home");
    env_.set("XDG_RUNTIME_DIR", dir_ / "run");
    env_.set("HALVO_SESSION_DAEMON_EXE", halvo::testing::built_program("tolv-daemon"));
    env_.set("TOLV_SOCKET", std::nullopt);
    env_.set("HALVO_JUX_SOCKET", std::nullopt);
    env_.set("HALVO_TOLV_STATE_DIR", std::nullopt);
    env_.set("JUX_SESSION_SOCKET", std::nullopt);
    env_.set("SHELL", "/bin/bash");
  }
  void TearDown() override {
    stop(true);
    stop(false);
  }
  std::filesystem::path tolv_socket() const { return dir_ / "run/halvo-tolv/tolv.sock"; }
  std::filesystem::path jux_socket() const { return dir_ / "run/halvo-tolv/jux.sock"; }

  // Stops a helper and waits until its socket is gone or refuses.
  void stop(bool supervisor) {
    const auto socket = supervisor ? jux_socket() : tolv_socket();
    auto pid = endpoint_pid(supervisor, socket);
    if (!pid) return;
    ::kill(*pid, SIGTERM);
    // Discovery started the helpers, so they are this process's children: reaped here.
    auto gone = [&] { return ::waitpid(*pid, nullptr, WNOHANG) == *pid || ::kill(*pid, 0) != 0; };
    if (!halvo::testing::wait_for(gone, std::chrono::seconds(10))) {
      ::kill(*pid, SIGKILL);
      halvo::testing::wait_for(gone, std::chrono::seconds(5));
    }
  }

  halvo::testing::TempDir dir_;
  EnvScope env_;
};

}  // namespace halvo::terminal::testing
