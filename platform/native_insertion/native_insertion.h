#pragma once
// The external window that dictated text is meant for: remembered, named and verified. On Linux
// an insertion request is checked and then always declined: no verified input provider exists
// for exact-window and secure-field checks, so nothing is typed, focused or put on the clipboard.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/result.h"

namespace halvo::linux_voice {

inline constexpr std::size_t kMaxInsertionBytes = 16384;
inline constexpr std::size_t kMaxSingleLineClusters = 256;
inline constexpr std::size_t kMaxMultilineClusters = 4096;
inline constexpr std::size_t kMaxClusterUtf16Units = 256;

inline constexpr std::string_view kSingleLineRefusal =
    "Insert a single line without control characters. Return stays yours to press.";
inline constexpr std::string_view kMultilineRefusal =
    "The transcript cannot be inserted as native text. It remains available to copy.";
inline constexpr std::string_view kEventLimit = "The insertion exceeds the bounded native event limit. The full text is retained.";
inline constexpr std::string_view kGraphemeLimit = "One grapheme exceeds the native Unicode event limit.";
inline constexpr std::string_view kSettling = "An insertion is still settling. Wait for its result before trying again.";
inline constexpr std::string_view kNoCaret = "There is no remembered external caret. The text remains available to copy.";
inline constexpr std::string_view kProcessChanged =
    "The remembered external process changed or cannot be verified. No text was submitted.";
inline constexpr std::string_view kNoProvider =
    "Native caret insertion is unavailable: this Linux session has no verified input provider for exact-window and "
    "secure-field checks. No focus, text or clipboard change was submitted; the text can be copied explicitly.";

struct Geometry {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

struct FocusedWindow {
  std::string class_name;
  std::string title;
  std::optional<Geometry> geometry;
  std::uint32_t pid = 0;
};

// The desktop integration's focused-window query and process identity check, wired in by the
// workspace (a fake in tests).
class DesktopIdentity {
 public:
  virtual ~DesktopIdentity() = default;
  // The process id of the focused window when it belongs to another application.
  virtual Result<std::optional<std::uint32_t>> focused_external_pid() = 0;
  // The process's start value; refuses pid 0 and the workspace's own process.
  virtual Result<std::uint64_t> check_process_identity(std::int64_t pid) = 0;
};

struct RememberedTarget {
  double start = 0;
  std::uint32_t pid = 0;
};

class NativeInsertion {
 public:
  static std::shared_ptr<NativeInsertion> create(std::optional<RememberedTarget> target);
  static std::shared_ptr<NativeInsertion> fork(const NativeInsertion& handle);
  std::optional<RememberedTarget> target() const;
  bool in_flight() const { return in_flight_.load(); }
  // Raises the pending insertion's cancel flag, if there is one.
  void cancel();

 private:
  friend struct InsertionAccess;
  std::atomic<bool> in_flight_{false};
  mutable std::mutex target_lock_;
  std::optional<RememberedTarget> target_;
  std::mutex cancel_lock_;
  std::shared_ptr<std::atomic<bool>> cancel_flag_;
};

enum class FailureKind : std::uint8_t { Unavailable, Refused };
struct InsertionFailure {
  FailureKind kind = FailureKind::Unavailable;
  std::string message;
};

// The native caret input provider: the one step that would turn checked text into input events
// for the remembered window. This session has no verified provider, so every request is
// declined, unavailable, and released without an event.
inline constexpr std::string_view kCaretProviderUnavailable =
    "A verified native caret input provider is unavailable on this system. No events were submitted.";
struct CaretInputRequest {
  RememberedTarget target;
  std::string text;
  bool multiline = false;
};
struct CaretInputCompleted {
  std::uint64_t posted = 0, total = 0;
};
struct CaretInputFailed {
  std::string message;
  std::uint64_t posted = 0, total = 0;
};
struct CaretInputUnavailable {
  std::string message;
};
using CaretInputResult = std::variant<CaretInputCompleted, CaretInputFailed, CaretInputUnavailable>;
CaretInputResult insert_at_caret(CaretInputRequest request);

// The hyprctl (under Hyprland) or xdotool answer; none when neither tool works.
std::optional<FocusedWindow> focused_window();
std::optional<FocusedWindow> parse_hyprland_window(std::string_view json);

std::optional<RememberedTarget> remember_focused_external(DesktopIdentity& desktop);
std::optional<std::string> process_name(const NativeInsertion& handle);
InsertionFailure insert_text(NativeInsertion& handle, std::string_view text, bool multiline, DesktopIdentity& desktop);

// The outcome interface of callers that wait for an insertion to settle. On Linux it settles at
// once with the decline above.
struct Inserted {
  std::uint64_t posted = 0, total = 0;
};
struct Refused {
  std::string reason;
};
struct Notice {
  std::string text;
};
struct Failed {
  std::string error;
};
using NativeInsertionOutcome = std::variant<Inserted, Refused, Notice, Failed>;
struct PendingInsertion {
  std::shared_ptr<NativeInsertion> handle;
  NativeInsertionOutcome settled;
};
std::variant<NativeInsertionOutcome, PendingInsertion> begin_insertion(const std::shared_ptr<NativeInsertion>& handle,
                                                                        std::string_view text, bool multiline,
                                                                        DesktopIdentity& desktop);
NativeInsertionOutcome await_insertion(PendingInsertion pending);
inline NativeInsertionOutcome wait_for_insertion(PendingInsertion pending) { return await_insertion(std::move(pending)); }

// A new handle bound to the external window focused now (none remembered when there is none).
inline std::shared_ptr<NativeInsertion> remember_focused_window(DesktopIdentity& desktop) {
  return NativeInsertion::create(remember_focused_external(desktop));
}
inline std::optional<std::string> destination_identity(const NativeInsertion& handle) { return process_name(handle); }

}  // namespace halvo::linux_voice
