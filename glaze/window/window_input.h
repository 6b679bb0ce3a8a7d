#pragma once
// The window's keyboard side: focus, the pending multi-keystroke input with its timeout, the
// lone-modifier state, the fallback shortcuts used while no frame can take input, and the
// record through which the platform window reaches the focused text view's input handler.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glaze/app/action.h"
#include "glaze/app/app.h"
#include "glaze/app/subscriber_set.h"
#include "glaze/app/task.h"
#include "glaze/keymap/binding_match.h"
#include "glaze/keymap/focus.h"
#include "glaze/keymap/key_context.h"
#include "glaze/keymap/lone_modifier.h"
#include "glaze/keymap/tab_stop_map.h"
#include "glaze/platform/input.h"
#include "glaze/platform/input_handler.h"
#include "glaze/platform/window_handle.h"
#include "glaze/window/scene.h"

namespace glaze {

class Window;

// Pending keystrokes wait this long for the rest of a multi-keystroke binding.
inline constexpr std::chrono::seconds kPendingKeystrokeTimeout{1};
// The flag byte of a keystroke synthesised from a modifier change.
inline constexpr std::uint8_t kSynthesisedKeystrokeFlag = 255;

// What keystroke observers and interceptors see: the keystroke, the action it ran (if any) and
// the key contexts of the focused path.
struct KeystrokeEvent {
  Keystroke keystroke;
  const Action* action = nullptr;
  std::vector<KeyContext> context_stack;
};

struct PendingKeyInput {
  std::vector<Keystroke> keystrokes;
  std::vector<std::uint8_t> flags;  // one per pending keystroke
  std::optional<FocusId> focus;
  Task<void> timer;  // dropping it cancels the timeout
};

// Used only while the rendered frame cannot take input: exact key and modifiers, first wins.
struct FallbackShortcut {
  std::string key;
  Modifiers modifiers;
  TypeId action_type;
  std::function<std::unique_ptr<Action>()> build;
};

// The focus paths (root first) of the previous and the current rendered frame.
struct FocusChangeEvent {
  std::vector<FocusId> previous_focus_path;
  std::vector<FocusId> current_focus_path;
};

// Callbacks of the window's focus and pending-input sets: returning false unsubscribes.
using PendingInputObserver = UniqueFunction<bool(Window&, App&)>;
using FocusLostListener = UniqueFunction<bool(Window&, App&)>;
using FocusListener = UniqueFunction<bool(const FocusChangeEvent&, Window&, App&)>;

struct WindowKeyState {
  std::optional<PendingKeyInput> pending_input;
  LoneModifierState lone_modifier;
  std::optional<FocusId> focus;
  bool focus_enabled = true;
  // Focus last moved by Tab: the focused control shows its ring until the pointer presses.
  bool focus_by_keyboard = false;
  // The control Tab has just focused, until it asks the lists and scrolled boxes around it to
  // bring it into view.
  std::optional<FocusId> reveal_focus;
  std::vector<FallbackShortcut> fallback_shortcuts;
  SubscriberSet<NoKey, PendingInputObserver> pending_input_observers;
  SubscriberSet<NoKey, FocusListener> focus_listeners;
  SubscriberSet<NoKey, FocusLostListener> focus_lost_listeners;
  // Set by a pointer listener that handled the event's default (focus on press); cleared before
  // each pointer event.
  bool default_prevented = true;  // until the first dispatched event clears it
  // A region an element asked to be scrolled into view this frame (a text field's caret); the
  // list around it takes the request while it prepaints.
  std::optional<Bounds<float>> requested_autoscroll;
  std::uint64_t dropped_actions = 0;
  std::uint64_t dropped_keyboard_input = 0;
};

// The application-wide focus map (created with the first use; its releaser runs at each flush).
std::shared_ptr<FocusMap> app_focus_map(App& app);

// The record the platform window holds between frames: a boxed handler of the focused text view
// with a weak way back into the application. Each forwarding runs one window update; when the
// application is gone or busy, or the window closed, a query answers none and an edit does nothing.
// Inside the update, edits wait out a native input-context reset (pending, acknowledged or
// failed: nothing changes and nothing is redrawn), and the bounds of a range are asked only of a
// window that is ready for input.
class WindowInputHandler final : public PlatformInputHandler {
 public:
  WindowInputHandler(AsyncApp app, AnyWindowHandle window, std::unique_ptr<InputHandler> handler,
                     ContentMask content_mask = {}, ContourContextRef contour_context = {});
  ~WindowInputHandler() override;

  InputOwnerIdentity owner_identity() const override { return handler_->owner_identity(); }
  std::optional<InputSelection> selected_range(bool ignore_disabled_input) override;
  std::optional<Utf16Range> marked_range() override;
  void replace_range(std::optional<Utf16Range> range, const std::string& text) override;
  void replace_and_mark_range(std::optional<Utf16Range> range, const std::string& text,
                              std::optional<Utf16Range> new_selection) override;
  void unmark() override;
  std::optional<Bounds<float>> bounds_of_range(Utf16Range range) override;
  InputPurpose content_purpose() const override { return handler_->content_purpose(); }

  // For code already inside an update of the window.
  InputHandler& handler() { return *handler_; }
  // What was in force where the handler registered; carried for the back ends.
  const ContentMask& content_mask() const { return content_mask_; }
  const ContourContextRef& contour_context() const { return contour_context_; }

 private:
  template <typename F>
  auto in_window(F&& f) -> std::optional<std::invoke_result_t<F&, Window&, App&>>;

  AsyncApp app_;
  AnyWindowHandle window_;
  std::unique_ptr<InputHandler> handler_;
  ContentMask content_mask_;
  ContourContextRef contour_context_;
};

}  // namespace glaze
