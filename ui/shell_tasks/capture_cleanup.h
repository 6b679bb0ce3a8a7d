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

// Kept for the workspace's capture cleanup task, which does not reach it yet: the capture join
// (ui/workspace/joins/capture.cpp) keeps only its own set of cleanups in flight.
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
  bool holds_proof(const std::string& identity) const { return held_.contains(identity); }

 private:
  std::set<std::string> in_flight_;
  std::set<std::string> held_;
};

}  // namespace halvo::shell_tasks
