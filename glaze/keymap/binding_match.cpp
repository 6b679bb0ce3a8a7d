#include "glaze/keymap/binding_match.h"

#include <algorithm>
#include <array>
#include <optional>

#include "glaze/keymap/keystroke_parse.h"

namespace glaze {

namespace {

// A few entries in place, the rest on the heap: a keystroke matches a handful of bindings, and
// a dispatch should not allocate for its working lists.
template <typename T, std::size_t N>
class MatchScratchList {
 public:
  void push_back(const T& value) {
    if (spilled_.empty() && size_ < N) {
      inline_[size_++] = value;
      return;
    }
    if (spilled_.empty()) spilled_.assign(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(size_));
    spilled_.push_back(value);
    ++size_;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return spilled_.empty() ? inline_.data() : spilled_.data(); }
  T* end() { return begin() + size_; }
  T& operator[](std::size_t i) { return begin()[i]; }

 private:
  std::array<T, N> inline_;  // left uninitialised: only the first size_ entries are read
  std::vector<T> spilled_;
  std::size_t size_ = 0;
};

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

namespace {

// The match itself: the bindings to run, best first, go into `out`; returns whether the input
// is still pending. The public forms add the context stack to what they return.
bool match_bindings_into(const Keymap& keymap, std::span<const Keystroke> input,
                         std::span<const KeyContext> context_stack, std::vector<KeyBinding>& out) {
  const auto& bindings = keymap.bindings();

  MatchScratchList<RankedMatch, 16> matched;
  MatchScratchList<std::size_t, 16> pending_indices;  // descending keymap index
  // Keystrokes are compared first: a context predicate is evaluated only for a binding whose
  // keystrokes fit the input. `from` is the first keystroke not yet compared.
  const auto consider = [&](std::size_t index, std::size_t from) {
    const KeyBinding& binding = bindings[index];
    const auto& keystrokes = binding.keystrokes();
    if (keystrokes.size() < input.size()) return;
    for (std::size_t i = from; i < input.size(); ++i)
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
    for (std::size_t index = bindings.size(); index-- > 0;) consider(index, 0);
  } else {
    // A first keystroke matches a binding's by its key (then the modifiers must be equal), or
    // by the text it typed (then they must fit that text): only the bindings listed under those
    // two names can match, visited in descending index order.
    const Keystroke& first = input.front();
    const std::span<const FirstKeyEntry> by_key = keymap.bindings_for_first_key(first.key);
    std::span<const FirstKeyEntry> by_char;
    if (first.key_char && *first.key_char != first.key) by_char = keymap.bindings_for_first_key(*first.key_char);
    std::size_t a = by_key.size(), b = by_char.size();
    while (a > 0 || b > 0) {
      if (b == 0 || (a > 0 && by_key[a - 1].index > by_char[b - 1].index)) {
        const FirstKeyEntry& entry = by_key[--a];
        if (entry.length >= input.size() && entry.modifiers == first.modifiers) consider(entry.index, 1);
      } else {
        const FirstKeyEntry& entry = by_char[--b];
        if (entry.length >= input.size() && typed_text_modifiers_fit(first.modifiers, entry.modifiers))
          consider(entry.index, 1);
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

  // The walk runs twice, first to count what it keeps, so the result is allocated once.
  const auto walk_matches = [&](auto&& keep) {
    for (const auto& match : matched) {
      if (match.binding->is_no_action()) {
        const auto source = match.binding->source_index();
        if (source && *source != 0) continue;
        break;
      }
      keep(match);
    }
  };
  std::size_t kept = 0;
  walk_matches([&](const RankedMatch&) { ++kept; });
  out.reserve(out.size() + kept);
  std::optional<std::size_t> winning_index;
  walk_matches([&](const RankedMatch& match) {
    out.push_back(*match.binding);
    if (!winning_index) winning_index = match.index;
  });

  if (pending_indices.empty()) return false;
  std::vector<const std::vector<Keystroke>*> pending_sequences;
  for (std::size_t at = pending_indices.size(); at-- > 0;) {
    const std::size_t index = pending_indices[at];
    if (winning_index && index < *winning_index) continue;
    const KeyBinding& binding = bindings[index];
    const auto& sequence = binding.keystrokes();
    const auto existing = std::find_if(pending_sequences.begin(), pending_sequences.end(),
                                       [&](const auto* held) { return same_sequence(*held, sequence); });
    if (binding.is_no_action()) {
      if (existing != pending_sequences.end()) pending_sequences.erase(existing);
    } else if (existing == pending_sequences.end()) {
      pending_sequences.push_back(&sequence);
    }
  }
  return !pending_sequences.empty();
}

}  // namespace

MatchOutcome match_bindings(const Keymap& keymap, std::span<const Keystroke> input,
                            std::span<const KeyContext> context_stack) {
  MatchOutcome outcome;
  outcome.pending = match_bindings_into(keymap, input, context_stack, outcome.bindings);
  outcome.context_stack.assign(context_stack.begin(), context_stack.end());
  return outcome;
}

std::pair<std::vector<Keystroke>, std::vector<KeystrokeReplay>> take_bound_prefix(
    const Keymap& keymap, std::vector<Keystroke> input, std::span<const KeyContext> context_stack) {
  std::vector<KeystrokeReplay> replays;
  for (std::size_t length = input.size(); length > 0; --length) {
    std::vector<KeyBinding> bindings;
    match_bindings_into(keymap, std::span<const Keystroke>(input).first(length), context_stack, bindings);
    if (bindings.empty()) continue;
    replays.push_back(KeystrokeReplay{input[length - 1], length, std::move(bindings)});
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
  // The outcome is built once, at the end, from its parts.
  const auto contexts = [&] { return std::vector<KeyContext>(context_stack.begin(), context_stack.end()); };
  std::vector<KeystrokeReplay> replays;
  while (true) {
    // The input is the pending keystrokes followed by the new one. With nothing pending (the
    // usual key press) it is the new keystroke alone, matched where it stands.
    std::span<const Keystroke> input(&next, 1);
    if (!pending.empty()) {
      pending.push_back(next);
      input = pending;
    }
    std::vector<KeyBinding> bindings;
    if (match_bindings_into(keymap, input, context_stack, bindings)) {
      // Pending input runs nothing yet.
      if (pending.empty()) pending.push_back(next);
      return KeyDispatchOutcome{contexts(), std::move(pending), {}, std::move(replays)};
    }
    if (bindings.empty() && input.size() > 1) {
      // The new keystroke ended the sequence: replay what is bound before it, then try it again
      // after whatever was left over.
      pending.pop_back();
      auto [rest, produced] = take_bound_prefix(keymap, std::move(pending), context_stack);
      for (auto& replay : produced) replays.push_back(std::move(replay));
      pending = std::move(rest);
      continue;
    }
    return KeyDispatchOutcome{contexts(), {}, std::move(bindings), std::move(replays)};
  }
}

}  // namespace glaze
