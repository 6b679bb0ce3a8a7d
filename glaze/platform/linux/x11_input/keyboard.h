#pragma once
// X11 key events turned into the framework's key events through libxkbcommon: key names,
// typed text, keypad identities, the XKB state kept in step with the server, compose
// sequences and dead keys (shown as pre-edit text). The X11 client hands over its key and XKB
// events on the main thread; the keyboard answers through the sink. The X input method (XIM)
// sits in front of this and is not part of it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "glaze/platform/input.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct xkb_compose_state;

namespace glaze::x11_input {

using KeyWindow = std::uint32_t;

// The keypad key identities of key-down events (255 means none).
enum class KeypadKey : std::uint8_t {
  Digit0 = 0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Decimal = 10, Separator, Add, Subtract, Multiply, Divide, Enter, Equal,
  NumLock = 19,
  None = 255
};

KeypadKey keypad_key_of(xkb_keymap* keymap, std::uint32_t key_code);
// The character shown for a pending dead key, or empty.
std::string dead_key_text(std::uint32_t keysym);
bool is_modifier_keysym(std::uint32_t keysym);
Modifiers modifiers_from_xkb_state(xkb_state* state);
bool caps_lock_from_xkb_state(xkb_state* state);
Keystroke keystroke_from_key_code(xkb_state* state, Modifiers modifiers, std::uint32_t key_code);

// The locales a compose table is tried from, in order: `lc_ctype` (the environment's LC_CTYPE,
// null when unset) and then "C". No other locale variable is consulted, on X11 as on Wayland.
std::vector<std::string> compose_locales(const char* lc_ctype);
// The compose state of the first of `locales` that has a compose table; null when none has one,
// and keys are then delivered without composition. The state holds the only table reference.
xkb_compose_state* compose_state_from_locale(xkb_context* context, const std::vector<std::string>& locales);

class KeyboardSink {
 public:
  virtual ~KeyboardSink() = default;
  virtual bool has_window(KeyWindow window) = 0;
  virtual void deliver(KeyWindow window, InputEvent event) = 0;
  virtual void ime_preedit(KeyWindow window, const std::string& text) = 0;
  virtual void ime_commit(KeyWindow window, const std::string& text) = 0;
  virtual void layout_changed() = 0;
};

// Owns the XKB context, keymap and state and the optional compose state.
class KeyboardInput {
 public:
  // A keymap from rule names ("evdev", "pc105", "us", "intl", options); no `compose_locales`
  // means no compose table. Kept for the tests, which need a known layout whatever the server's.
  static halvo::Result<std::unique_ptr<KeyboardInput>> from_names(KeyboardSink& sink, const std::string& layout,
                                                                 const std::string& variant,
                                                                 const std::vector<std::string>& compose_locales);
  // The keymap of the server's core keyboard (XKB over xcb); `connection` is an xcb_connection_t.
  static halvo::Result<std::unique_ptr<KeyboardInput>> from_server(KeyboardSink& sink, void* connection,
                                                                  const std::vector<std::string>& compose_locales);
  ~KeyboardInput();
  KeyboardInput(const KeyboardInput&) = delete;
  KeyboardInput& operator=(const KeyboardInput&) = delete;

  void key_press(KeyWindow window, std::uint32_t key_code, std::uint32_t state_mask);
  void key_release(KeyWindow window, std::uint32_t key_code, std::uint32_t state_mask);
  // XkbStateNotify: base, latched and locked modifiers and groups.
  void state_notify(std::uint32_t base_mods, std::uint32_t latched_mods, std::uint32_t locked_mods,
                    std::int32_t base_group, std::int32_t latched_group, std::int32_t locked_group);
  // XkbMapNotify / XkbNewKeyboardNotify on a server connection.
  halvo::Status keymap_changed();

  void set_keyboard_focus(std::optional<KeyWindow> window) { focused_ = window; }
  const Modifiers& modifiers() const { return modifiers_; }
  const std::optional<std::string>& preedit() const { return preedit_; }
  // Drops a pending compose sequence and answers its pre-edit text (a button press commits it).
  std::optional<std::string> take_preedit();
  const std::string& layout_name() const { return layout_name_; }
  xkb_state* state() const { return state_; }

 private:
  explicit KeyboardInput(KeyboardSink& sink) : sink_(sink) {}
  void on_layout_change();
  void follow_event_state(std::uint32_t state_mask);

  KeyboardSink& sink_;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  xkb_compose_state* compose_ = nullptr;
  void* connection_ = nullptr;
  std::int32_t device_id_ = -1;
  std::optional<std::string> preedit_;
  std::string layout_name_;
  Modifiers modifiers_;
  bool caps_lock_ = false;
  Modifiers last_modifiers_;
  bool last_caps_lock_ = false;
  std::optional<KeyWindow> focused_;
};

}  // namespace glaze::x11_input
