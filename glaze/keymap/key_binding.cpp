/*
 * Builds key bindings from text: keystrokes separated by white space are parsed and mapped one by
 * one, then the optional predicate, and the result is frozen in a block that copies share. `make`
 * is the same path with failure made fatal.
 */
#include "glaze/keymap/key_binding.h"

#include "glaze/keymap/identifier_chars.h"
#include "glaze/keymap/keystroke_parse.h"
#include "glaze/platform/fatal.h"
#include "glaze/platform/keyboard.h"

namespace glaze {

halvo::Result<KeyBinding> KeyBinding::from_text(std::string_view keystrokes, std::unique_ptr<Action> action,
                                                std::optional<std::string_view> predicate,
                                                std::optional<SharedString> action_input,
                                                std::optional<std::uint32_t> source_index) {
  const PassThroughKeyboardMapper mapper;
  auto fixed = std::make_shared<Fixed>();
  std::size_t at = 0;
  while (true) {
    at = keymap_text::skip_white_space(keystrokes, at);
    if (at >= keystrokes.size()) break;
    // Finds the end of one keystroke. In " ctrl-a  b" the first runs from 1 to 7 and the next
    // starts at 9. Blank text gives a binding with no keystrokes.
    std::size_t end = at;
    while (end < keystrokes.size()) {
      const auto point = keymap_text::code_point_at(keystrokes, end);
      if (keymap_text::is_white_space(point.value)) break;
      end += point.length;
    }
    auto parsed = parse_keystroke(keystrokes.substr(at, end - at));
    if (!parsed) return halvo::fail(parsed.error().message());
    fixed->keystrokes.push_back(mapper.map_key_equivalent(std::move(*parsed)));
    at = end;
  }
  if (predicate) {
    auto parsed = ContextPredicate::parse(*predicate);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    fixed->context_predicate = std::make_shared<const ContextPredicate>(std::move(*parsed));
  }
  // Must come before the move below, which leaves `action` null. A null action counts as not being
  // `NoAction`.
  fixed->no_action = action && action->type_identity() == type_id<kiv::NoAction>();
  fixed->action = std::move(action);
  KeyBinding binding;
  // From here the block is reachable only as const, which is what lets copies share it.
  binding.fixed_ = std::move(fixed);
  binding.action_input_ = std::move(action_input);
  binding.source_index_ = source_index;
  return binding;
}

KeyBinding KeyBinding::make(std::string_view keystrokes, std::unique_ptr<Action> action,
                            std::optional<std::string_view> predicate) {
  auto binding = from_text(keystrokes, std::move(action), predicate);
  if (!binding) fatal(binding.error().message);
  return std::move(*binding);
}

// The accessor returns a reference, so the empty list must outlive the call.
const std::vector<Keystroke>& KeyBinding::no_keystrokes() {
  static const std::vector<Keystroke> none;
  return none;
}

const std::shared_ptr<const ContextPredicate>& KeyBinding::no_predicate() {
  static const std::shared_ptr<const ContextPredicate> none;
  return none;
}

}  // namespace glaze
