#pragma once
// Stands in for a shared backend daemon whose replies a test chooses: it authenticates as a
// rich PTY backend and hands every other request to the test's script, which may also leave
// a request unanswered (to make an exchange run past its deadline).

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json/value.h"
#include "testing/temp_dir.h"

namespace jux::testing {

class ScriptedBackend {
 public:
  // The reply's "data" for a request, or none to leave it unanswered.
  using Script = std::function<std::optional<halvo::json::Value>(const std::string& op, const halvo::json::Value& args)>;

  // `missing_operations` are left out of the capabilities it advertises.
  ScriptedBackend(const halvo::testing::TempDir& dir, Script script, std::vector<std::string> missing_operations = {});
  ~ScriptedBackend();
  ScriptedBackend(const ScriptedBackend&) = delete;
  ScriptedBackend& operator=(const ScriptedBackend&) = delete;

  const std::string& path() const { return path_; }
  int connections() const { return connections_; }

 private:
  void serve();

  Script script_;
  std::vector<std::string> missing_operations_;
  std::string path_;
  int listener_ = -1;
  std::vector<int> clients_;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace jux::testing
