/*
 * Translates X key codes into keystrokes with libxkbcommon and delivers them to a sink. A key
 * press first aligns state_ with the event's own modifier mask, is translated by
 * keystroke_from_key_code, then passes through the compose state, which may hold back, replace or
 * release text before the key-down goes out. Releases take the same route without composition. XKB
 * notifications set the full state through state_notify, and keymap_changed replaces keymap and
 * state together. Both factories must leave a keymap and state in place before events are fed in.
 */
#include "glaze/platform/linux/x11_input/keyboard.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace glaze::x11_input {

namespace {

// Longest key text kept, in bytes; the buffers are one byte larger for the terminating null.
constexpr std::size_t kMaxKeyUtf8Bytes = 64;

std::string keysym_name(xkb_keysym_t keysym) {
  char name[64] = {};
  if (xkb_keysym_get_name(keysym, name, sizeof name) < 0) return {};
  return name;
}

std::string lower(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Fixed names that win over the rules in keystroke_from_key_code. Shift+Tab usually arrives as
// ISO_Left_Tab, so both keysyms give "tab". The keypad's page keys are listed because the keypad
// rule there would only strip the "kp_" prefix from the library's name and not give "pageup" or
// "pagedown".
std::optional<std::string> named_key(xkb_keysym_t keysym) {
  switch (keysym) {
    case XKB_KEY_space: return "space";
    case XKB_KEY_Return: return "enter";
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab: return "tab";
    case XKB_KEY_BackSpace: return "backspace";
    case XKB_KEY_Escape: return "escape";
    case XKB_KEY_Delete: return "delete";
    case XKB_KEY_Home: return "home";
    case XKB_KEY_End: return "end";
    case XKB_KEY_Left: return "left";
    case XKB_KEY_Right: return "right";
    case XKB_KEY_Up: return "up";
    case XKB_KEY_Down: return "down";
    case XKB_KEY_Insert: return "insert";
    case XKB_KEY_Prior:
    case XKB_KEY_KP_Prior: return "pageup";
    case XKB_KEY_Next:
    case XKB_KEY_KP_Next: return "pagedown";
    case XKB_KEY_XF86Back: return "back";
    case XKB_KEY_XF86Forward: return "forward";
    case XKB_KEY_XF86Copy: return "copy";
    case XKB_KEY_XF86Cut: return "cut";
    case XKB_KEY_XF86Paste: return "paste";
    case XKB_KEY_XF86New: return "new";
    case XKB_KEY_XF86Open: return "open";
    case XKB_KEY_XF86Save: return "save";
    default: return std::nullopt;
  }
}

// Keysyms in the ASCII range equal their character codes, so the caller can cast a match straight
// to a char. The gaps between the ranges are the digits and letters.
bool printable_punctuation(xkb_keysym_t keysym) {
  return (keysym >= 0x21 && keysym <= 0x2f) || (keysym >= 0x3a && keysym <= 0x40) ||
         (keysym >= 0x5b && keysym <= 0x60) || (keysym >= 0x7b && keysym <= 0x7e);
}

// The US-layout character of a key code, for layouts whose text says nothing useful.
std::optional<std::string> us_layout_key(std::uint32_t code, bool shift) {
  static constexpr const char* kTopRow = "qwertyuiop";
  static constexpr const char* kHomeRow = "asdfghjkl";
  static constexpr const char* kBottomRow = "zxcvbnm";
  // Each row of letters has consecutive key codes, so the offset indexes the string: code 26 gives
  // index 2, "e". Letters ignore `shift` and stay lower case, since the keystroke carries Shift as
  // a modifier.
  if (code >= 24 && code <= 33) return std::string(1, kTopRow[code - 24]);
  if (code >= 38 && code <= 46) return std::string(1, kHomeRow[code - 38]);
  if (code >= 52 && code <= 58) return std::string(1, kBottomRow[code - 52]);
  struct Pair {
    std::uint32_t code;
    const char* plain;
    const char* shifted;
  };
  // Punctuation does depend on Shift: code 47 gives ";" or ":".
  static constexpr Pair kPairs[] = {{34, "[", "{"}, {35, "]", "}"}, {47, ";", ":"}, {48, "'", "\""}, {49, "`", "~"},
                                    {51, "\\", "|"}, {59, ",", "<"}, {60, ".", ">"}, {61, "/", "?"}};
  for (const auto& pair : kPairs)
    if (pair.code == code) return std::string(shift ? pair.shifted : pair.plain);
  return std::nullopt;
}

}  // namespace

// Key presses and releases for which this holds are not delivered as keystrokes; the sink learns
// of modifier changes from state_notify.
bool is_modifier_keysym(std::uint32_t keysym) {
  return (keysym >= 0xffe1 && keysym <= 0xffee) || (keysym >= 0xfe01 && keysym <= 0xfe13) || keysym == 0xff7e ||
         keysym == 0xff7f;
}

// Goes by the key's name in the keymap, not by its keysym, so a keypad key keeps its identity
// whatever Num Lock or the layout makes it type.
KeypadKey keypad_key_of(xkb_keymap* keymap, std::uint32_t key_code) {
  const char* name = xkb_keymap_key_get_name(keymap, key_code);
  if (!name) return KeypadKey::None;
  std::string_view n(name);
  // The digit is also the enum value: "KP7" gives '7' - '0' = 7, Digit7. The length test leaves
  // longer names such as "KPDL" to the comparisons below.
  if (n.size() == 3 && n.starts_with("KP") && n[2] >= '0' && n[2] <= '9')
    return static_cast<KeypadKey>(n[2] - '0');
  if (n == "KPDL") return KeypadKey::Decimal;
  if (n == "KPSP" || n == "KPPT" || n == "I129" || n == "JPCM") return KeypadKey::Separator;
  if (n == "KPAD") return KeypadKey::Add;
  if (n == "KPSU") return KeypadKey::Subtract;
  if (n == "KPMU") return KeypadKey::Multiply;
  if (n == "KPDV") return KeypadKey::Divide;
  if (n == "KPEN") return KeypadKey::Enter;
  if (n == "KPEQ") return KeypadKey::Equal;
  if (n == "NMLK") return KeypadKey::NumLock;
  return KeypadKey::None;
}

// key_press uses this in two ways: as the pre-edit text when the compose state offers none, and,
// by the result being empty or not, to tell whether a key that broke a sequence is itself a dead
// key.
std::string dead_key_text(std::uint32_t keysym) {
  struct Dead {
    xkb_keysym_t keysym;
    const char* text;
  };
  static constexpr Dead kDead[] = {
      {XKB_KEY_dead_grave, "\u0060"}, {XKB_KEY_dead_acute, "\u00B4"}, {XKB_KEY_dead_circumflex, "\u005E"},
      {XKB_KEY_dead_tilde, "\u007E"}, {XKB_KEY_dead_macron, "\u00AF"}, {XKB_KEY_dead_breve, "\u02D8"},
      {XKB_KEY_dead_abovedot, "\u02D9"}, {XKB_KEY_dead_diaeresis, "\u00A8"}, {XKB_KEY_dead_abovering, "\u02DA"},
      {XKB_KEY_dead_doubleacute, "\u02DD"}, {XKB_KEY_dead_caron, "\u02C7"}, {XKB_KEY_dead_cedilla, "\u00B8"},
      {XKB_KEY_dead_ogonek, "\u02DB"}, {XKB_KEY_dead_iota, "\u0345"}, {XKB_KEY_dead_voiced_sound, "\u3099"},
      {XKB_KEY_dead_semivoiced_sound, "\u309A"}, {XKB_KEY_dead_belowdot, "\u0323\u0323"},
      {XKB_KEY_dead_hook, "\u0321"}, {XKB_KEY_dead_horn, "\u031B"}, {XKB_KEY_dead_stroke, "\u0336\u0336"},
      {XKB_KEY_dead_abovecomma, "\u0313\u0313"}, {XKB_KEY_dead_abovereversedcomma, "\u02BD"},
      {XKB_KEY_dead_doublegrave, "\u030F"}, {XKB_KEY_dead_belowring, "\u02F3"},
      {XKB_KEY_dead_belowmacron, "\u0331"}, {XKB_KEY_dead_belowcircumflex, "\uA788"},
      {XKB_KEY_dead_belowtilde, "\u0330"}, {XKB_KEY_dead_belowbreve, "\u032E"},
      {XKB_KEY_dead_belowdiaeresis, "\u0324"}, {XKB_KEY_dead_invertedbreve, "\u032F"},
      {XKB_KEY_dead_belowcomma, "\u0326"}, {XKB_KEY_dead_small_schwa, "\u0259"},
      {XKB_KEY_dead_capital_schwa, "\u018F"}};
  for (const auto& dead : kDead)
    if (dead.keysym == keysym) return dead.text;
  return {};
}

Modifiers modifiers_from_xkb_state(xkb_state* state) {
  auto active = [&](const char* name) {
    // The library answers -1 for a modifier name the keymap does not have, so a plain truth test
    // would count it as active.
    return xkb_state_mod_name_is_active(state, name, XKB_STATE_MODS_EFFECTIVE) > 0;
  };
  Modifiers modifiers;
  modifiers.shift = active(XKB_MOD_NAME_SHIFT);
  modifiers.control = active(XKB_MOD_NAME_CTRL);
  modifiers.alt = active(XKB_MOD_NAME_ALT);
  modifiers.platform = active(XKB_MOD_NAME_LOGO);
  return modifiers;
}

bool caps_lock_from_xkb_state(xkb_state* state) {
  return xkb_state_mod_name_is_active(state, XKB_MOD_NAME_CAPS, XKB_STATE_MODS_EFFECTIVE) > 0;
}

// Builds two separate things: `key`, a stable name for matching shortcuts, and `key_char`, the
// text typed. It only reads the state, so the caller must have aligned it with the event first and
// must apply the key's own effect afterwards.
Keystroke keystroke_from_key_code(xkb_state* state, Modifiers modifiers, std::uint32_t key_code) {
  std::uint32_t code_point = xkb_state_key_get_utf32(state, key_code);
  char buffer[kMaxKeyUtf8Bytes + 1] = {};
  int length = xkb_state_key_get_utf8(state, key_code, buffer, sizeof buffer);
  // The returned length is what the full text needs and can exceed the buffer, so it is clamped to
  // the bytes that were stored.
  std::string utf8(buffer, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(kMaxKeyUtf8Bytes))));
  xkb_keysym_t keysym = xkb_state_key_get_one_sym(state, key_code);

  std::string key;
  if (auto named = named_key(keysym)) {
    key = *named;
  } else if (printable_punctuation(keysym)) {
    key = std::string(1, static_cast<char>(keysym));
  } else {
    std::string name = lower(keysym_name(keysym));
    // Keypad keysyms lose their prefix, so "kp_enter" matches "enter" and "kp_1" matches "1".
    if (keysym >= 0xff80 && keysym <= 0xffbd) {
      key = name.starts_with("kp_") ? name.substr(3) : name;
    } else if (utf8.size() == 1 && static_cast<unsigned char>(utf8[0]) < 0x80) {
      unsigned char c = static_cast<unsigned char>(utf8[0]);
      if (c >= 0x21 && c <= 0x7e) {
        // Shift+a types "A" but gets the key "a"; Shift stays in the modifiers.
        key = std::string(1, static_cast<char>(std::tolower(c)));
      } else if (c < 0x20 && !(name.size() > 0 && std::isdigit(static_cast<unsigned char>(name[0])))) {
        unsigned char letter = static_cast<unsigned char>(c | 0x40);
        if (c >= 1 && c <= 26) letter += 0x20;
        key = std::string(1, static_cast<char>(letter));
      } else {
        key = name;
      }
    } else if (auto us = us_layout_key(key_code, modifiers.shift)) {
      key = *us;
    } else {
      key = name;
    }
  }
  // Shift is dropped when the character has no upper and lower case, because it already went into
  // choosing the character: Shift+1 on a US layout is "!" without Shift, while Shift+a stays "a"
  // with Shift. `modifiers` is a copy, so the caller's value is unchanged.
  if (modifiers.shift && key.size() == 1) {
    unsigned char c = static_cast<unsigned char>(key[0]);
    if (std::tolower(c) == std::toupper(c)) modifiers.shift = false;
  }
  Keystroke keystroke;
  keystroke.modifiers = modifiers;
  keystroke.key = key;
  // Control characters and delete are not text. Enter and Ctrl+a therefore leave key_char unset,
  // although utf8 is not empty for them.
  if (code_point >= 0x20 && code_point != 0x7f && !utf8.empty()) keystroke.key_char = utf8;
  return keystroke;
}

std::vector<std::string> compose_locales(const char* lc_ctype) {
  std::vector<std::string> locales;
  if (lc_ctype) locales.emplace_back(lc_ctype);
  locales.emplace_back("C");
  return locales;
}

xkb_compose_state* compose_state_from_locale(xkb_context* context, const std::vector<std::string>& locales) {
  for (const std::string& locale : locales) {
    xkb_compose_table* table = xkb_compose_table_new_from_locale(context, locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (!table) continue;
    xkb_compose_state* state = xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS);
    xkb_compose_table_unref(table);
    return state;
  }
  return nullptr;
}

// connection_ stays null here, which makes keymap_changed() do nothing. On an early return the
// destructor releases whatever was already created.
halvo::Result<std::unique_ptr<KeyboardInput>> KeyboardInput::from_names(KeyboardSink& sink, const std::string& layout,
                                                                       const std::string& variant,
                                                                       const std::vector<std::string>& compose_locales) {
  std::unique_ptr<KeyboardInput> keyboard(new KeyboardInput(sink));
  keyboard->context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!keyboard->context_) return halvo::fail("Failed to create the XKB context");
  xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), nullptr};
  keyboard->keymap_ = xkb_keymap_new_from_names(keyboard->context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keyboard->keymap_) return halvo::fail("Failed to build the keymap " + layout);
  keyboard->state_ = xkb_state_new(keyboard->keymap_);
  keyboard->compose_ = compose_state_from_locale(keyboard->context_, compose_locales);
  // Layout 0 is the one a fresh state starts in, and its name is the baseline for
  // on_layout_change().
  const char* name = xkb_keymap_layout_get_name(keyboard->keymap_, 0);
  keyboard->layout_name_ = name ? name : "";
  return keyboard;
}

halvo::Result<std::unique_ptr<KeyboardInput>> KeyboardInput::from_server(KeyboardSink& sink, void* connection,
                                                                        const std::vector<std::string>& compose_locales) {
  auto* c = static_cast<xcb_connection_t*>(connection);
  std::unique_ptr<KeyboardInput> keyboard(new KeyboardInput(sink));
  // The extension has to be set up on the connection before the other xkb_x11 calls are made.
  if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
    return halvo::fail("The X server has no usable XKEYBOARD extension");
  // The connection, device id and context must be in place before keymap_changed() below; with a
  // null connection_ it would report success and leave no keymap or state.
  keyboard->connection_ = connection;
  keyboard->device_id_ = xkb_x11_get_core_keyboard_device_id(c);
  keyboard->context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!keyboard->context_ || keyboard->device_id_ < 0) return halvo::fail("Failed to find the core keyboard");
  // The first keymap takes the same path as later ones. layout_name_ is still empty, so a named
  // layout makes the sink's layout_changed() run here, before the caller holds the new object.
  HALVO_TRY_STATUS(keyboard->keymap_changed());
  keyboard->compose_ = compose_state_from_locale(keyboard->context_, compose_locales);
  return keyboard;
}

// A factory that failed halfway leaves some of these null, which the unref functions accept.
KeyboardInput::~KeyboardInput() {
  xkb_compose_state_unref(compose_);
  xkb_state_unref(state_);
  xkb_keymap_unref(keymap_);
  xkb_context_unref(context_);
}

// Builds the new keymap and state completely before letting go of the old pair, so a failure
// leaves the keyboard working with what it had. The compose state is not touched, and a sequence
// in progress survives.
halvo::Status KeyboardInput::keymap_changed() {
  if (!connection_) return {};
  auto* c = static_cast<xcb_connection_t*>(connection_);
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_, c, device_id_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return halvo::fail("Failed to read the keymap from the X server");
  xkb_state* state = xkb_x11_state_new_from_device(keymap, c, device_id_);
  if (!state) {
    xkb_keymap_unref(keymap);
    return halvo::fail("Failed to read the keyboard state from the X server");
  }
  // The state holds its own reference to the keymap; the one kept here is taken from it.
  xkb_keymap_unref(keymap);
  xkb_state_unref(state_);
  xkb_keymap_unref(keymap_);
  state_ = state;
  keymap_ = xkb_keymap_ref(xkb_state_get_keymap(state_));
  on_layout_change();
  return {};
}

void KeyboardInput::on_layout_change() {
  xkb_layout_index_t layout = xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE);
  const char* name = xkb_keymap_layout_get_name(keymap_, layout);
  std::string current = name ? name : "";
  // Layouts are compared by name, so a new keymap or group with the same name causes no
  // notification. The name is stored before the sink is called, which lets the sink read the new
  // one through layout_name().
  if (current == layout_name_) return;
  layout_name_ = current;
  sink_.layout_changed();
}

// Both halves of a pending sequence go together: without the reset the next key would still be
// combined with a dead key whose text has already been handed out. The sink is not called, so
// using the text is up to the caller.
std::optional<std::string> KeyboardInput::take_preedit() {
  if (compose_) xkb_compose_state_reset(compose_);
  return std::exchange(preedit_, std::nullopt);
}

// Must run before the key is translated. The state is written only on a mismatch, because the
// write puts all modifiers down as pressed and the group as locked, losing the split into pressed,
// latched and locked that state_notify set.
void KeyboardInput::follow_event_state(std::uint32_t state_mask) {
  // A key event's own mask is the server's state at that key: the modifiers in its low byte and
  // the effective group in bits 13 and 14. The state kept from XKB notifications can disagree (a
  // modifier still held there, as seen on a loaded machine right after start; a group an input
  // tool latched for one remapped key and let go, whose notifications come later), and then
  // letters would translate as Ctrl+letter or in another group and type nothing. The key
  // translates with the event's state; the next notification sets the full state again.
  const xkb_mod_mask_t event_mods = state_mask & 0xffu;
  // A mask of 0x2004 gives modifiers 0x04 and group 1.
  const xkb_layout_index_t event_group = (state_mask >> 13) & 0x3u;
  if ((xkb_state_serialize_mods(state_, XKB_STATE_MODS_EFFECTIVE) & 0xffu) != event_mods ||
      xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE) != event_group)
    xkb_state_update_mask(state_, event_mods, 0, 0, 0, 0, event_group);
}

void KeyboardInput::key_press(KeyWindow window, std::uint32_t key_code, std::uint32_t state_mask) {
  // A key for an unknown window is dropped whole: neither the XKB state nor a pending compose
  // sequence sees it.
  if (!sink_.has_window(window)) return;
  // Taken from fixed bits of the event's mask, not from modifier names as in
  // modifiers_from_xkb_state. The mask describes the moment before this key, so a press of Shift
  // itself does not show Shift yet; state_notify brings that.
  modifiers_ = Modifiers{};
  modifiers_.shift = state_mask & (1u << 0);
  modifiers_.control = state_mask & (1u << 2);
  modifiers_.alt = state_mask & (1u << 3);
  modifiers_.platform = state_mask & (1u << 6);
  follow_event_state(state_mask);
  KeypadKey keypad = keypad_key_of(keymap_, key_code);
  // The name, text and keysym are all read before the key's own effect is applied further down, so
  // the key is translated with the state it was pressed in.
  Keystroke keystroke = keystroke_from_key_code(state_, modifiers_, key_code);
  xkb_keysym_t keysym = xkb_state_key_get_one_sym(state_, key_code);
  // Leaves before the compose state is fed, so pressing Shift between a dead key and its letter
  // does not disturb the sequence.
  if (is_modifier_keysym(keysym)) return;
  xkb_state_update_key(state_, key_code, XKB_KEY_DOWN);
  if (compose_) {
    xkb_compose_state_feed(compose_, keysym);
    switch (xkb_compose_state_get_status(compose_)) {
      case XKB_COMPOSE_NOTHING:
        break;
      // The key types nothing yet, but its key-down is still delivered, without key_char. For a
      // dead acute the pre-edit is "´"; a key that starts a sequence and has no text of its own
      // leaves preedit_ unset and sends an empty pre-edit.
      case XKB_COMPOSE_COMPOSING: {
        keystroke.key_char.reset();
        char text[kMaxKeyUtf8Bytes + 1] = {};
        int length = xkb_compose_state_get_utf8(compose_, text, sizeof text);
        std::string pending = length > 0 ? std::string(text, static_cast<std::size_t>(length)) : dead_key_text(keysym);
        preedit_ = pending.empty() ? std::nullopt : std::optional<std::string>(pending);
        sink_.ime_preedit(window, preedit_.value_or(std::string()));
        break;
      }
      // The key that completes a sequence carries the result: a dead acute and then "e" give
      // key_char "é" and the key "eacute". The empty pre-edit removes the accent shown until now.
      case XKB_COMPOSE_COMPOSED: {
        preedit_.reset();
        char text[kMaxKeyUtf8Bytes + 1] = {};
        int length = xkb_compose_state_get_utf8(compose_, text, sizeof text);
        keystroke.key_char = std::string(text, static_cast<std::size_t>(std::clamp(length, 0, 64)));
        xkb_keysym_t result = xkb_compose_state_get_one_sym(compose_);
        // A result of several characters may have no single keysym; the key then keeps the name it
        // had.
        if (result != XKB_KEY_NoSymbol) keystroke.key = keysym_name(result);
        sink_.ime_preedit(window, std::string());
        break;
      }
      // The key does not continue the sequence, so the pending text is committed as it stands and
      // the key is then handled on its own: a dead acute followed by "x" gives "´" and then "x".
      // If the key is itself dead, its accent becomes the new pre-edit.
      case XKB_COMPOSE_CANCELLED: {
        // preedit_ is already empty when the sink is called, so a call to preedit() or
        // take_preedit() from there does not find the same text again.
        if (preedit_) sink_.ime_commit(window, *std::exchange(preedit_, std::nullopt));
        std::string dead = dead_key_text(keysym);
        if (!dead.empty()) {
          preedit_ = dead;
          sink_.ime_preedit(window, dead);
        }
        // The first feed was used up in cancelling the old sequence; this second one lets the same
        // key start a new one. Without it a dead key would show its accent but not combine with
        // the next letter.
        xkb_compose_state_feed(compose_, keysym);
        break;
      }
    }
  }
  KeyDownEvent down;
  down.keystroke = std::move(keystroke);
  down.is_held = false;
  down.keypad_key = static_cast<std::uint8_t>(keypad);
  // Goes out after any commit or pre-edit above, so the text of a broken sequence arrives before
  // this key's own character.
  sink_.deliver(window, down);
}

// Follows the steps of key_press but leaves the compose state alone, since feeding releases would
// count each key twice. The key-up therefore names the plain key, even when its press completed a
// sequence.
void KeyboardInput::key_release(KeyWindow window, std::uint32_t key_code, std::uint32_t state_mask) {
  if (!sink_.has_window(window)) return;
  modifiers_ = Modifiers{};
  modifiers_.shift = state_mask & (1u << 0);
  modifiers_.control = state_mask & (1u << 2);
  modifiers_.alt = state_mask & (1u << 3);
  modifiers_.platform = state_mask & (1u << 6);
  follow_event_state(state_mask);
  Keystroke keystroke = keystroke_from_key_code(state_, modifiers_, key_code);
  xkb_keysym_t keysym = xkb_state_key_get_one_sym(state_, key_code);
  if (is_modifier_keysym(keysym)) return;
  // Applied after the translation, as for a press, so the key-up is described with the state it
  // was released in.
  xkb_state_update_key(state_, key_code, XKB_KEY_UP);
  sink_.deliver(window, KeyUpEvent{std::move(keystroke)});
}

void KeyboardInput::state_notify(std::uint32_t base_mods, std::uint32_t latched_mods, std::uint32_t locked_mods,
                                 std::int32_t base_group, std::int32_t latched_group, std::int32_t locked_group) {
  // Kept from before the update, to tell below whether this notification switched the layout.
  xkb_layout_index_t before = xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE);
  xkb_state_update_mask(state_, base_mods, latched_mods, locked_mods, static_cast<xkb_layout_index_t>(base_group),
                        static_cast<xkb_layout_index_t>(latched_group), static_cast<xkb_layout_index_t>(locked_group));
  Modifiers modifiers = modifiers_from_xkb_state(state_);
  bool caps = caps_lock_from_xkb_state(state_);
  // Compared with the values last reported, not with modifiers_, which key_press and key_release
  // overwrite from their masks. Without a focused window nothing is recorded, so a change made
  // meanwhile is still seen as a difference at the first notification after focus returns.
  if ((modifiers != last_modifiers_ || caps != last_caps_lock_) && focused_) {
    modifiers_ = modifiers;
    caps_lock_ = caps;
    last_modifiers_ = modifiers;
    last_caps_lock_ = caps;
    // The new values count as reported even when the focused window is already gone.
    if (sink_.has_window(*focused_)) sink_.deliver(*focused_, ModifiersChangedEvent{modifiers, caps});
  }
  // The layout check runs whether or not a window has the focus, so no layout switch is missed.
  if (xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE) != before) on_layout_change();
}

}  // namespace glaze::x11_input
