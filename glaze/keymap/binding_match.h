#pragma once
// Choosing bindings for the keystrokes typed so far under the key contexts of a dispatch path:
// exact matches ranked by context depth and recency, whether the input is still a prefix of a
// longer binding, and the replay of keystrokes that no longer lead anywhere.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "glaze/keymap/key_context.h"
#include "glaze/keymap/keymap.h"

namespace glaze {

// Below this many entries the matched list is sorted by insertion.
inline constexpr std::size_t kInsertionSortMatchLimit = 21;

struct MatchOutcome {
  std::vector<KeyBinding> bindings;  // best first
  bool pending = false;
  std::vector<KeyContext> context_stack;
};

struct KeystrokeReplay {
  Keystroke keystroke;
  std::size_t covered = 1;  // input keystrokes this replay stands for
  std::vector<KeyBinding> bindings;  // empty: a plain key press
};

struct KeyDispatchOutcome {
  KeyDispatchOutcome() = default;
  // Member by member: the aggregate form clears the whole record before filling it in.
  KeyDispatchOutcome(std::vector<KeyContext> contexts, std::vector<Keystroke> still_pending,
                     std::vector<KeyBinding> to_run, std::vector<KeystrokeReplay> to_replay)
      : context_stack(std::move(contexts)),
        pending(std::move(still_pending)),
        bindings(std::move(to_run)),
        replays(std::move(to_replay)) {}

  std::vector<KeyContext> context_stack;
  std::vector<Keystroke> pending;
  std::vector<KeyBinding> bindings;
  std::vector<KeystrokeReplay> replays;
};

// `context_stack` is the contexts of the path's nodes that carry one, root first.
MatchOutcome match_bindings(const Keymap& keymap, std::span<const Keystroke> input,
                            std::span<const KeyContext> context_stack);

// The binding's depth under the stack (the largest prefix its predicate holds for), or none.
std::optional<std::size_t> binding_depth(const KeyBinding& binding, std::span<const KeyContext> context_stack);

KeyDispatchOutcome dispatch_keystroke(const Keymap& keymap, std::vector<Keystroke> pending, const Keystroke& next,
                                      std::span<const KeyContext> context_stack);

// The longest bound prefix of the input becomes one replay (its last keystroke, with the prefix's
// bindings); without one, the first keystroke is replayed alone. Returns what is left.
std::pair<std::vector<Keystroke>, std::vector<KeystrokeReplay>> take_bound_prefix(
    const Keymap& keymap, std::vector<Keystroke> input, std::span<const KeyContext> context_stack);

// Every pending keystroke ends inside a bound prefix or as a plain replay, in typing order.
std::vector<KeystrokeReplay> flush_pending(const Keymap& keymap, std::vector<Keystroke> input,
                                           std::span<const KeyContext> context_stack);

}  // namespace glaze
