#pragma once
// The workspace state receipt: one JSON document, members in a fixed order, that records what
// the window shows for an outside observer. Written only when HALVO_GLAZE_STATE_RECEIPT names a
// path, through a private temporary file (0600, never following a link) in the same folder that
// is renamed over the path, so an observer reads the old receipt or the new one and nothing else
// can be made to receive it. Key material never enters it: the caller hands panel records in
// their stored encodings, which hold key references, not keys.
//
//   ReceiptInputs in = gather(...);
//   export_state(in);   // a failure is one "State receipt failed: …" line on standard error

#include <array>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace_view {

inline constexpr std::string_view kStateReceiptVariable = "HALVO_GLAZE_STATE_RECEIPT";
inline constexpr std::string_view kStateReceiptFailed = "State receipt failed: ";

struct ReceiptRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct ReceiptSize {
  double width = 0, height = 0;
};

// The frame the user last gave the window, with the text rendering of the layout it belongs to.
struct ReceiptControlledFrame {
  std::string identity;
  ReceiptRect frame;
};

// The native window's minimum frame as the platform observes it, with the support answer.
struct ReceiptObservedMinimum {
  ReceiptSize size;
  std::string support;
};

// A platform answer: {"Ok": value} or {"Err": message}.
template <typename T>
using ReceiptAnswer = std::variant<T, std::string>;

// The eleven mailbox counters, in their export order.
struct MailboxCounters {
  std::uint64_t received = 0, enqueued = 0, delivered = 0, refused_invalid = 0, refused_full = 0, refused_busy = 0,
                refused_disconnected = 0, refused_stale = 0, refused_pending = 0, activation_requests = 0,
                deactivation_requests = 0;
};

struct ReceiptAccessibility {
  std::optional<bool> attached;
  std::uint64_t actions_admitted = 0;
  bool quitting = false;
  bool semantic_action_pending = false;
  bool initial_tree_requested = false;
  std::uint64_t published_generation = 0;
  std::optional<std::uint64_t> capture_generation;
  std::optional<std::string> capture_error;
  std::optional<std::string> error;
  std::string status = "ready";  // "ready", "awaiting_frame", "pending", "scene_error", "publication_error"
  std::string contour_preparation = "Ready";
  MailboxCounters mailbox;
};

// What the workspace knows of itself and its panels at the time of the export. Panel records
// whose panel this build does not hold are absent and written as null. `*_json` members are
// already-encoded compact JSON values (the records' own encoders).
struct ReceiptInputs {
  std::string source_digest;
  std::int64_t pid = 0;
  ViewState view;
  std::optional<std::string> fonts_json;
  std::string global_hotkey = "Unsupported";
  bool hotkey_listener_stopped = false;
  std::optional<std::uint64_t> launcher_display;
  std::vector<std::string> bar_cycle;
  std::array<std::uint64_t, WorkspaceMode::kCount> draft_lengths{};
  std::optional<std::string> browser_json, music_json, catalogue_json, files_json, settings_json, chat_json, symbols_json;
  std::optional<ReceiptRect> browser_native_bounds;
  std::optional<std::string> browser_profile_directory;
  std::optional<std::string> browser_error;
  std::optional<std::string> browser_tabs_json;  // the tabs: id, title, committed_url, selected, live
  std::uint64_t notes_anchor = 0, notes_head = 0, notes_editor_bytes = 0;
  std::string compact_material_requested = "matte";
  bool compact_material_active = false;
  bool compact_material_accessibility_opaque = false;
  std::optional<std::string> compact_material_error;
  std::optional<std::string> geometry_error;
  std::optional<std::string> geometry_observation_error;
  // The frame last asked of the native window (outer bounds, logical pixels), and the window's
  // outer bounds as last observed; absent: none asked, and the viewport alone.
  std::optional<ReceiptRect> requested_window;
  std::optional<ReceiptRect> observed_window;
  bool native_placement_observed = false;
  bool transition_pending = false;
  std::optional<ReceiptRect> usable_work_area;
  // The window's geometry state. The surfaces left absent are the viewport's content size.
  std::optional<std::string> native_geometry;  // the native interaction in progress, as text
  std::optional<ReceiptControlledFrame> controlled_native_frame;
  ReceiptAnswer<std::optional<bool>> resizability = std::optional<bool>();
  std::optional<ReceiptSize> minimum_frame_requested;
  std::optional<std::string> minimum_frame_request_support;  // "NativeTracking" or "WindowManagerHint"
  ReceiptAnswer<std::optional<ReceiptObservedMinimum>> minimum_frame_observed = std::optional<ReceiptObservedMinimum>();
  std::optional<std::string> minimum_frame_error;
  bool input_frame_ready = false;
  std::string input_owner_change = "Stable";
  std::optional<ReceiptSize> canonical_surface, fitted_surface;
  std::optional<ReceiptSize> transition_target;
  // The user's own frame decides the window's size ("native-explicit"), else the workspace does.
  bool native_explicit_geometry = false;
  std::optional<ReceiptAccessibility> accessibility;
};

// The document, indented by two spaces, one member per line. A path or text that is not UTF-8
// fails the whole document ("path contains invalid UTF-8 characters").
Result<std::string> build_state_receipt(const ReceiptInputs& in);
// Writes the receipt when the variable names a path (`environment` reads the variable); false
// when nothing was written. Failures go to standard error as one line.
bool export_state(const ReceiptInputs& in, const std::function<std::optional<std::string>(std::string_view)>& environment);

}  // namespace halvo::workspace_view
