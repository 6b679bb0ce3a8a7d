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

  KeyBinding(const KeyBinding& other);
  KeyBinding& operator=(const KeyBinding& other);
  KeyBinding(KeyBinding&&) noexcept = default;
  KeyBinding& operator=(KeyBinding&&) noexcept = default;
  ~KeyBinding() = default;

  const std::optional<SharedString>& action_input() const { return action_input_; }
  std::optional<std::uint32_t> source_index() const { return source_index_; }
  void set_source_index(std::optional<std::uint32_t> index) { source_index_ = index; }
  const Action& action() const { return *action_; }
  const std::vector<Keystroke>& keystrokes() const { return keystrokes_; }
  const std::shared_ptr<const ContextPredicate>& context_predicate() const { return context_predicate_; }
  bool is_no_action() const;

 private:
  KeyBinding() = default;

  std::optional<SharedString> action_input_;
  std::optional<std::uint32_t> source_index_;
  std::unique_ptr<Action> action_;
  std::vector<Keystroke> keystrokes_;
  std::shared_ptr<const ContextPredicate> context_predicate_;
};

}  // namespace glaze
