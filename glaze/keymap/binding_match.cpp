#include "glaze/keymap/binding_match.h"

#include <algorithm>
#include <optional>

#include "glaze/keymap/keystroke_parse.h"

namespace glaze {

namespace {

struct RankedMatch {
  std::size_t depth;
  std::size_t index;
  const KeyBinding* binding;
};

bool ranks_before(const RankedMatch& a, const RankedMatch& b) {
  if (a.depth != b.depth) return a.depth > b.depth;
  return a.index > b.index;
}

bool same_sequence(const std::vector<Keystroke>& a, const std::vector<Keystroke>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_keystroke(a[i], b[i])) return false;
  return true;
}

}  // namespace

std::optional<std::size_t> binding_depth(const KeyBinding& binding, std::span<const KeyContext> context_stack) {
  const auto& predicate = binding.context_predicate();
  if (!predicate) return context_stack.size();
  for (std::size_t depth = context_stack.size(); depth > 0; --depth)
    if (predicate->eval(context_stack.first(depth), context_stack)) return depth;
  return std::nullopt;
}

MatchOutcome match_bindings(const Keymap& keymap, std::span<const Keystroke> input,
                            std::span<const KeyContext> context_stack) {
  MatchOutcome outcome;
  outcome.context_stack.assign(context_stack.begin(), context_stack.end());
  const auto& bindings = keymap.bindings();

  std::vector<RankedMatch> matched;
  std::vector<std::size_t> pending_indices;  // descending keymap index
  // Keystrokes are compared first: a context predicate is evaluated only for a binding whose
  // keystrokes fit the input.
  const auto consider = [&](std::size_t index) {
    const KeyBinding& binding = bindings[index];
    const auto& keystrokes = binding.keystrokes();
    if (keystrokes.size() < input.size()) return;
    for (std::size_t i = 0; i < input.size(); ++i)
      if (!keystroke_matches_binding(input[i], keystrokes[i])) return;
    const auto depth = binding_depth(binding, context_stack);
    if (!depth) return;
    if (keystrokes.size() > input.size()) {
      pending_indices.push_back(index);
    } else {
      matched.push_back(RankedMatch{*depth, index, &binding});
    }
  };
  if (input.empty()) {
    for (std::size_t index = bindings.size(); index-- > 0;) consider(index);
  } else {
    // A first keystroke matches a binding's by its key, or by the text it typed: only the
    // bindings indexed under those two names can match, visited in descending index order.
    const Keystroke& first = input.front();
    const std::span<const std::size_t> by_key = keymap.indices_for_first_key(first.key);
    std::span<const std::size_t> by_char;
    if (first.key_char && *first.key_char != first.key) by_char = keymap.indices_for_first_key(*first.key_char);
    std::size_t a = by_key.size(), b = by_char.size();
    while (a > 0 || b > 0) {
      if (b == 0 || (a > 0 && by_key[a - 1] > by_char[b - 1])) {
        consider(by_key[--a]);
      } else {
        consider(by_char[--b]);
      }
    }
  }

  if (matched.size() < kInsertionSortMatchLimit) {
    for (std::size_t i = 1; i < matched.size(); ++i) {
      for (std::size_t j = i; j > 0 && ranks_before(matched[j], matched[j - 1]); --j)
        std::swap(matched[j], matched[j - 1]);
    }
  } else {
    std::stable_sort(matched.begin(), matched.end(), ranks_before);
  }

  std::optional<std::size_t> winning_index;
  for (const auto& match : matched) {
    if (match.binding->is_no_action()) {
      const auto source = match.binding->source_index();
      if (source && *source != 0) continue;
      break;
    }
    outcome.bindings.push_back(*match.binding);
    if (!winning_index) winning_index = match.index;
  }

  std::vector<const std::vector<Keystroke>*> pending_sequences;
  for (auto it = pending_indices.rbegin(); it != pending_indices.rend(); ++it) {
    if (winning_index && *it < *winning_index) continue;
    const KeyBinding& binding = bindings[*it];
    const auto& sequence = binding.keystrokes();
    const auto existing = std::find_if(pending_sequences.begin(), pending_sequences.end(),
                                       [&](const auto* held) { return same_sequence(*held, sequence); });
    if (binding.is_no_action()) {
      if (existing != pending_sequences.end()) pending_sequences.erase(existing);
    } else if (existing == pending_sequences.end()) {
      pending_sequences.push_back(&sequence);
    }
  }
  outcome.pending = !pending_sequences.empty();
  return outcome;
}

std::pair<std::vector<Keystroke>, std::vector<KeystrokeReplay>> take_bound_prefix(
    const Keymap& keymap, std::vector<Keystroke> input, std::span<const KeyContext> context_stack) {
  std::vector<KeystrokeReplay> replays;
  for (std::size_t length = input.size(); length > 0; --length) {
    auto match = match_bindings(keymap, std::span<const Keystroke>(input).first(length), context_stack);
    if (match.bindings.empty()) continue;
    replays.push_back(KeystrokeReplay{input[length - 1], length, std::move(match.bindings)});
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length));
    return {std::move(input), std::move(replays)};
  }
  if (!input.empty()) {
    replays.push_back(KeystrokeReplay{input.front(), 1, {}});
    input.erase(input.begin());
  }
  return {std::move(input), std::move(replays)};
}

std::vector<KeystrokeReplay> flush_pending(const Keymap& keymap, std::vector<Keystroke> input,
                                           std::span<const KeyContext> context_stack) {
  std::vector<KeystrokeReplay> replays;
  while (!input.empty()) {
    auto [rest, produced] = take_bound_prefix(keymap, std::move(input), context_stack);
    for (auto& replay : produced) replays.push_back(std::move(replay));
    input = std::move(rest);
  }
  return replays;
}

KeyDispatchOutcome dispatch_keystroke(const Keymap& keymap, std::vector<Keystroke> pending, const Keystroke& next,
                                      std::span<const KeyContext> context_stack) {
  std::vector<KeystrokeReplay> leading_replays;
  while (true) {
    pending.push_back(next);
    auto match = match_bindings(keymap, pending, context_stack);
    KeyDispatchOutcome outcome;
    if (match.pending) {
      outcome.context_stack = std::move(match.context_stack);
      outcome.pending = std::move(pending);
    } else if (!match.bindings.empty()) {
      outcome.context_stack = std::move(match.context_stack);
      outcome.bindings = std::move(match.bindings);
    } else if (pending.size() == 1) {
      outcome.context_stack = std::move(match.context_stack);
    } else {
      // The new keystroke ended the sequence: replay what is bound before it, then try it again
      // after whatever was left over.
      pending.pop_back();
      auto [rest, replays] = take_bound_prefix(keymap, std::move(pending), context_stack);
      for (auto& replay : replays) leading_replays.push_back(std::move(replay));
      pending = std::move(rest);
      continue;
    }
    outcome.replays = std::move(leading_replays);
    return outcome;
  }
}

}  // namespace glaze
