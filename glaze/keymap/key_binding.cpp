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
  KeyBinding binding;
  std::size_t at = 0;
  while (true) {
    at = keymap_text::skip_white_space(keystrokes, at);
    if (at >= keystrokes.size()) break;
    std::size_t end = at;
    while (end < keystrokes.size()) {
      const auto point = keymap_text::code_point_at(keystrokes, end);
      if (keymap_text::is_white_space(point.value)) break;
      end += point.length;
    }
    auto parsed = parse_keystroke(keystrokes.substr(at, end - at));
    if (!parsed) return halvo::fail(parsed.error().message());
    binding.keystrokes_.push_back(mapper.map_key_equivalent(std::move(*parsed)));
    at = end;
  }
  if (predicate) {
    auto parsed = ContextPredicate::parse(*predicate);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    binding.context_predicate_ = std::make_shared<const ContextPredicate>(std::move(*parsed));
  }
  binding.action_ = std::move(action);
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

KeyBinding::KeyBinding(const KeyBinding& other)
    : action_input_(other.action_input_),
      source_index_(other.source_index_),
      action_(other.action_ ? other.action_->clone_boxed() : nullptr),
      keystrokes_(other.keystrokes_),
      context_predicate_(other.context_predicate_) {}

KeyBinding& KeyBinding::operator=(const KeyBinding& other) {
  if (this != &other) {
    KeyBinding copy(other);
    *this = std::move(copy);
  }
  return *this;
}

bool KeyBinding::is_no_action() const { return action_ && action_->type_identity() == type_id<kiv::NoAction>(); }

}  // namespace glaze
