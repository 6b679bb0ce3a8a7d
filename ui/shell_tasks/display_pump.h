#pragma once
// The caller side of the display helper for the workspace: each pass drains the runtime's
// completed receipts into the notice and, when the runtime publishes a new snapshot, mirrors
// the view it presents into the workspace's project page (never the music tools page).
// A page that cannot open is reported back to the helper for the registration it belongs to.
// Runs on the main thread every 250 ms, every 33 ms while a window-size change is pending.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/display/display_records.h"

namespace halvo::shell_tasks {

inline constexpr std::string_view kObsoleteRegistration =
    "The native page report belongs to an obsolete Display registration.";
inline constexpr auto kDisplayPumpInterval = std::chrono::milliseconds(250);
inline constexpr auto kDisplayPumpFastInterval = std::chrono::milliseconds(33);

struct DisplaySnapshot {
  std::uint64_t generation = 0;
  std::optional<display::DisplaySession> current;
  std::optional<std::string> failure;
  std::vector<std::string> messages;
};

// The display runtime as the pump reads it; its locks are held only inside these calls.
class DisplayRuntimeLink {
 public:
  virtual ~DisplayRuntimeLink() = default;
  virtual std::shared_ptr<const DisplaySnapshot> snapshot() = 0;
  // The runtime is in its running state.
  virtual bool running() = 0;
  // Moves the completed receipts out in queue order: none for a success, else its error text.
  virtual std::vector<std::optional<std::string>> drain_receipts() = 0;
  // Queues a request; its ticket or why it was refused.
  virtual std::expected<std::uint64_t, std::string> submit_report(display::ReportView report) = 0;
};

// The runtime's current view: its identity, its address and its generation.
struct MirroredView {
  std::string id;
  std::string url;
  std::uint64_t generation = 0;
  friend bool operator==(const MirroredView&, const MirroredView&) = default;
};

// The workspace as the pump changes it.
class ProjectPageHost {
 public:
  virtual ~ProjectPageHost() = default;
  // Opens the page request as a registered page; none on success, else the failure's sentence.
  virtual std::optional<std::string> open_registered_page(const MirroredView& view) = 0;
  virtual std::optional<std::string> clear_page() = 0;
  virtual void hide_page_surface() = 0;
  // Projects mode in the `Workspace` presentation.
  virtual void show_projects() = 0;
  virtual void set_notice(std::string text) = 0;
  virtual void notify() = 0;
};

// Queues a report for the view the runtime presents now; refused for any other view.
std::expected<std::uint64_t, std::string> report_native_page(DisplayRuntimeLink& runtime, const std::string& id,
                                                             const std::string& url, std::uint64_t generation,
                                                             display::ViewStatus status, std::string message);

class DisplayPump {
 public:
  explicit DisplayPump(ProjectPageHost& host) : host_(host) {}

  // One pass; without a runtime, or while quitting, it does nothing.
  void step(DisplayRuntimeLink* runtime, bool quitting);
  static std::chrono::milliseconds interval(bool size_change_pending) {
    return size_change_pending ? kDisplayPumpFastInterval : kDisplayPumpInterval;
  }

  bool project_page() const { return project_page_; }
  // Projects shows its own workspace again; the page comes back with the next view the helper
  // presents.
  void leave_project_page() { project_page_ = false; }
  const std::optional<MirroredView>& mirrored() const { return mirrored_; }

 private:
  void mirror(DisplayRuntimeLink& runtime, const DisplaySnapshot& snapshot);
  ProjectPageHost& host_;
  std::optional<std::uint64_t> seen_generation_;
  std::optional<MirroredView> mirrored_;
  bool project_page_ = false;
};

}  // namespace halvo::shell_tasks
