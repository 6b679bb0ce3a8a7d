#pragma once
// What Window Commands need of the window action service, in the shape the panel reasons about:
// the application that holds the focus, a captured target and its window list, a fresh
// snapshot of the selection, and the receipt of a change. Every call blocks; the capture runs
// on the interface thread, the transactions on a worker.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "domain/window_actions/frame_plan.h"
#include "foundation/result.h"

namespace halvo::native_commands {

// The application one capture found: the service's token naming it and its chosen windows,
// its identity key, its process id and a name to show.
struct CapturedTarget {
  std::string token;
  std::string identity;
  std::string name;
  std::uint32_t pid = 0;
  friend bool operator==(const CapturedTarget&, const CapturedTarget&) = default;
};

// One window of the captured application; `id` is its place in the list.
struct TargetWindow {
  std::string title;
  std::string detail;
  std::uint64_t id = 0;
  friend bool operator==(const TargetWindow&, const TargetWindow&) = default;
};

// The windows of a target, and the token that names all of them (what a selection narrows).
struct WindowList {
  std::string token;
  std::vector<TargetWindow> windows;
};

struct FocusedApplication {
  std::uint32_t pid = 0;
};
// None (no window of another application has the focus), the focused application, or why the
// compositor could not say.
using FocusQuery = std::variant<std::monostate, FocusedApplication, std::string>;

struct WindowSnapshot {
  std::optional<std::string> text;  // the service's own refusal
  std::optional<std::string> identity;
  std::optional<std::uint32_t> pid;
  std::vector<WindowRect> work_areas;
  std::vector<WindowRect> frames;  // one per selected window
  std::pair<double, double> spacing{1.0, 1.0};
};

struct ReceiptWindow {
  std::optional<WindowRect> requested;
  std::optional<WindowRect> observed;
  bool observed_flag = false;
};

struct WindowReceipt {
  std::optional<std::string> text;
  std::optional<std::string> identity;
  std::optional<std::uint32_t> pid;
  bool observed = false;
  bool dispatched = false;
  std::vector<ReceiptWindow> windows;
};

class WindowService {
 public:
  virtual ~WindowService() = default;
  virtual FocusQuery focused_window() = 0;
  virtual Result<CapturedTarget> capture(std::uint32_t pid, const std::vector<std::uint64_t>& selected) = 0;
  virtual Result<WindowList> list(const std::string& token) = 0;
  virtual Result<CapturedTarget> select(const std::string& token, const std::vector<std::uint64_t>& selected) = 0;
  virtual Result<WindowSnapshot> snapshot(const std::string& token, const std::atomic<bool>& cancel) = 0;
  virtual Result<WindowReceipt> special(const std::string& token, std::string_view action,
                                        const std::atomic<bool>& cancel) = 0;
  virtual Result<WindowReceipt> apply(const std::string& token, const std::vector<WindowRect>& frames, bool restore,
                                      const std::atomic<bool>& cancel) = 0;
};

// The desktop's own: the Hyprland compositor through the window actions service.
std::shared_ptr<WindowService> desktop_window_service();

}  // namespace halvo::native_commands
