#pragma once
// The workspace's bookkeeping of capture cleanups: which are in flight, which completion proofs
// are still held, and what the end of one acknowledgement means for a quit that waited for it.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace halvo::shell_tasks {

inline constexpr std::string_view kCleanupUnfinishedPrefix = "Capture cleanup acknowledgment is unfinished: ";
inline constexpr std::string_view kCleanupUnfinishedSuffix =
    ". Its completion proof remains available for restart recovery.";

// What the end of an acknowledgement asks of the workspace.
struct CleanupEffects {
  std::function<bool()> quit_after_save;     // reads the quit-deferred flag
  std::function<void()> clear_quit_after_save;
  std::function<void()> prepare_quit;        // the quit gate
  std::function<void(std::string)> set_notice;
  // The pending capture response, if one waits; delivering consumes it.
  std::function<void(std::string)> deliver_capture_response;
  std::function<void()> refresh_capture;     // the capture presentation, then a redraw
};

// Held by the capture's join in the workspace (ui/workspace/joins/capture.*), keyed by the
// capture's identity.
class CaptureCleanups {
 public:
  // The commit of a cleanup: in flight and its proof held until acknowledged.
  void committed(const std::string& identity) {
    in_flight_.insert(identity);
    held_.insert(identity);
  }
  // The acknowledgement job of `identity` ended with none or its error text.
  void acknowledged(const std::string& identity, std::optional<std::string> error, const CleanupEffects& effects);

  bool in_flight() const { return !in_flight_.empty(); }
  bool in_flight(const std::string& identity) const { return in_flight_.contains(identity); }
  bool holds_proof(const std::string& identity) const { return held_.contains(identity); }
  bool holds_proofs() const { return !held_.empty(); }

 private:
  std::set<std::string> in_flight_;
  std::set<std::string> held_;
};

}  // namespace halvo::shell_tasks
