#pragma once
// One keymap entry: a keystroke sequence, the action it runs and where it applies.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/action.h"
#include "glaze/keymap/context_predicate.h"
#include "glaze/platform/input.h"
#include "glaze/window/shared_string.h"

namespace glaze {

class KeyBinding {
 public:
  // For texts fixed in the program: a keystroke or predicate that fails to parse stops the process.
  static KeyBinding make(std::string_view keystrokes, std::unique_ptr<Action> action,
                         std::optional<std::string_view> predicate = std::nullopt);
  // The error of the first keystroke (or of the predicate) that fails to parse.
  static halvo::Result<KeyBinding> from_text(std::string_view keystrokes, std::unique_ptr<Action> action,
                                             std::optional<std::string_view> predicate = std::nullopt,
                                             std::optional<SharedString> action_input = std::nullopt,
                                             std::optional<std::uint32_t> source_index = std::nullopt);

  KeyBinding(const KeyBinding&) = default;
  KeyBinding& operator=(const KeyBinding&) = default;
  KeyBinding(KeyBinding&&) noexcept = default;
  KeyBinding& operator=(KeyBinding&&) noexcept = default;
  ~KeyBinding() = default;

  const std::optional<SharedString>& action_input() const { return action_input_; }
  std::optional<std::uint32_t> source_index() const { return source_index_; }
  // Kept for the tests: a made binding given a source, as a loaded one has.
  void set_source_index(std::optional<std::uint32_t> index) { source_index_ = index; }
  const Action& action() const { return *fixed_->action; }
  // A moved-from binding reads as one without keystrokes or predicate.
  const std::vector<Keystroke>& keystrokes() const { return fixed_ ? fixed_->keystrokes : no_keystrokes(); }
  const std::shared_ptr<const ContextPredicate>& context_predicate() const {
    return fixed_ ? fixed_->context_predicate : no_predicate();
  }
  bool is_no_action() const { return fixed_ && fixed_->no_action; }

 private:
  // What a binding was built from never changes afterwards, so its copies (one per match of a
  // key dispatch) share it instead of cloning the action and the keystrokes.
  struct Fixed {
    std::unique_ptr<Action> action;
    std::vector<Keystroke> keystrokes;
    std::shared_ptr<const ContextPredicate> context_predicate;
    bool no_action = false;  // the action is the built-in "kiv::NoAction"
  };

  KeyBinding() = default;
  static const std::vector<Keystroke>& no_keystrokes();
  static const std::shared_ptr<const ContextPredicate>& no_predicate();

  std::optional<SharedString> action_input_;
  std::optional<std::uint32_t> source_index_;
  std::shared_ptr<const Fixed> fixed_;
};

}  // namespace glaze
