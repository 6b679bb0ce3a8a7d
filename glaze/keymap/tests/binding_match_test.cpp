/*
 * Checks how typed keystrokes are resolved against a keymap: which bindings match and in what
 * rank, when input stays pending for a longer sequence, and what is replayed once a sequence
 * breaks or is flushed. Most tests build a small keymap with bind, type into it with key, and
 * compare the resulting action names in order. Binding order inside a batch matters throughout,
 * since later bindings rank first at equal depth. The last test covers the parsing of binding text
 * and its errors.
 */
#include <gtest/gtest.h>

#include "glaze/keymap/binding_match.h"
#include "glaze/keymap/keystroke_parse.h"

namespace glaze_keymap_test {
struct First final : glaze::UnitAction<First, "test::First"> {};
struct Second final : glaze::UnitAction<Second, "test::Second"> {};
struct Third final : glaze::UnitAction<Third, "test::Third"> {};
}  // namespace glaze_keymap_test

namespace glaze {
namespace {
namespace binding_match_test {

using glaze_keymap_test::First;
using glaze_keymap_test::Second;
using glaze_keymap_test::Third;

// Adds the typed text a plain key press would carry: "a" also types "a". Keys with modifiers,
// named keys such as "enter" and the two-byte "é" are left without it.
Keystroke key(const char* text) {
  auto parsed = parse_keystroke(text);
  EXPECT_TRUE(parsed.has_value());
  auto keystroke = *parsed;
  if (!keystroke.key_char && keystroke.key.size() == 1 && keystroke.modifiers == Modifiers{})
    keystroke.key_char = keystroke.key;
  return keystroke;
}

// Without a predicate the binding also matches when the context stack is empty, which many tests
// here rely on.
template <typename A>
KeyBinding bind(const char* keystrokes, std::optional<std::string_view> predicate = std::nullopt) {
  return KeyBinding::make(keystrokes, std::make_unique<A>(), predicate);
}

std::vector<std::string_view> names(const std::vector<KeyBinding>& bindings) {
  std::vector<std::string_view> out;
  for (const auto& b : bindings) out.push_back(b.action().name());
  return out;
}

const std::vector<KeyContext> kNoContexts;

TEST(BindingMatch, EarlierLongerBindingDoesNotHoldAnExactMatch) {
  Keymap keymap;
  // The one-key binding comes second and so takes precedence over the longer one. The match runs
  // at once instead of waiting for a possible "b".
  keymap.append_bindings({bind<Second>("a b"), bind<First>("a")});
  const auto outcome = dispatch_keystroke(keymap, {}, key("a"), kNoContexts);
  EXPECT_TRUE(outcome.pending.empty());
  EXPECT_EQ(names(outcome.bindings), std::vector<std::string_view>{"test::First"});
}

TEST(BindingMatch, LaterLongerBindingKeepsInputPendingThenResolves) {
  Keymap keymap;
  // The same two bindings in the opposite order: now the longer one takes precedence, so "a" has
  // to wait.
  keymap.append_bindings({bind<First>("a"), bind<Second>("a b")});

  const auto first = dispatch_keystroke(keymap, {}, key("a"), kNoContexts);
  // Both continuations below start from this one pending list; each dispatch returns a new outcome
  // and leaves the list as it was.
  ASSERT_EQ(first.pending.size(), 1u);
  EXPECT_TRUE(first.bindings.empty());

  // b completes the sequence.
  const auto completed = dispatch_keystroke(keymap, first.pending, key("b"), kNoContexts);
  EXPECT_TRUE(completed.pending.empty());
  EXPECT_TRUE(completed.replays.empty());
  EXPECT_EQ(names(completed.bindings), std::vector<std::string_view>{"test::Second"});

  // c breaks it: a is replayed with its own binding, then c is matched alone (no binding).
  const auto broken = dispatch_keystroke(keymap, first.pending, key("c"), kNoContexts);
  EXPECT_TRUE(broken.pending.empty());
  EXPECT_TRUE(broken.bindings.empty());
  // An assertion that ends the test, since the lines below index the first replay.
  ASSERT_EQ(broken.replays.size(), 1u);
  EXPECT_EQ(broken.replays[0].keystroke.key, "a");
  EXPECT_EQ(broken.replays[0].covered, 1u);
  EXPECT_EQ(names(broken.replays[0].bindings), std::vector<std::string_view>{"test::First"});

  // The timeout flushes a into the same replay.
  const auto flushed = flush_pending(keymap, first.pending, kNoContexts);
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_EQ(names(flushed[0].bindings), std::vector<std::string_view>{"test::First"});
}

TEST(BindingMatch, BrokenSequenceReplaysBoundPrefixAndPlainKeys) {
  Keymap keymap;
  // After "a b" the input still waits, because the later "a b c d" can yet complete; that leaves a
  // bound prefix to recover when it breaks.
  keymap.append_bindings({bind<First>("a b"), bind<Second>("a b c d"), bind<Third>("x y")});
  auto outcome = dispatch_keystroke(keymap, {}, key("a"), kNoContexts);
  outcome = dispatch_keystroke(keymap, outcome.pending, key("b"), kNoContexts);
  ASSERT_EQ(outcome.pending.size(), 2u);
  outcome = dispatch_keystroke(keymap, outcome.pending, key("c"), kNoContexts);
  ASSERT_EQ(outcome.pending.size(), 3u);
  // x breaks "a b c d": "a b" is one bound replay covering two keystrokes, c is replayed plain,
  // and x starts "x y".
  outcome = dispatch_keystroke(keymap, outcome.pending, key("x"), kNoContexts);
  ASSERT_EQ(outcome.replays.size(), 2u);
  // A replay that covers several keystrokes carries the last of them, here "b" of "a b".
  EXPECT_EQ(outcome.replays[0].keystroke.key, "b");
  EXPECT_EQ(outcome.replays[0].covered, 2u);
  EXPECT_EQ(names(outcome.replays[0].bindings), std::vector<std::string_view>{"test::First"});
  EXPECT_EQ(outcome.replays[1].keystroke.key, "c");
  EXPECT_TRUE(outcome.replays[1].bindings.empty());
  ASSERT_EQ(outcome.pending.size(), 1u);
  EXPECT_EQ(outcome.pending[0].key, "x");

  // Flushing finds the bound pair in the middle of the input: "q" is plain, "a b" is one replay
  // covering two keystrokes, and "z" is plain, so four keystrokes give three replays.
  const auto flushed = flush_pending(keymap, {key("q"), key("a"), key("b"), key("z")}, kNoContexts);
  ASSERT_EQ(flushed.size(), 3u);
  EXPECT_EQ(flushed[0].keystroke.key, "q");
  EXPECT_EQ(flushed[1].covered, 2u);
  EXPECT_EQ(flushed[2].keystroke.key, "z");
}

TEST(BindingMatch, RanksByDepthThenRecency) {
  const std::vector<KeyContext> stack{KeyContext::parse("Workspace"), KeyContext::parse("Editor")};
  Keymap keymap;
  keymap.append_bindings({bind<First>("a"), bind<Second>("a", "Workspace"), bind<Third>("a", "Editor")});
  auto outcome = match_bindings(keymap, std::vector{key("a")}, stack);
  // Third matches the deepest context. First has no predicate and ranks at full depth as well, so
  // it loses to Third only by being older. Second matches one level up and comes last although it
  // was added after First.
  EXPECT_EQ(names(outcome.bindings), (std::vector<std::string_view>{"test::Third", "test::First", "test::Second"}));
  EXPECT_FALSE(outcome.pending);
  EXPECT_EQ(outcome.context_stack.size(), 2u);

  // A binding whose predicate fails nowhere applies.
  Keymap other;
  other.append_bindings({bind<First>("a", "Terminal")});
  // No context on the stack is named "Terminal", so the key matches but the predicate rejects the
  // binding.
  EXPECT_TRUE(match_bindings(other, std::vector{key("a")}, stack).bindings.empty());
}

// A typed keystroke matches bindings by its key and by the text it typed; both kinds, added in
// separate batches, still rank by recency among all the keymap's other bindings.
TEST(BindingMatch, KeyAndTypedTextMatchesInterleaveByRecency) {
  Keystroke dollar = key("shift-4");
  // Set by hand, because key leaves keystrokes with modifiers without typed text.
  dollar.key_char = "$";
  Keymap keymap;
  keymap.append_bindings({bind<First>("shift-4"), bind<Second>("b"), bind<Third>("$")});
  keymap.append_bindings({bind<Second>("shift-4"), bind<First>("ctrl-$")});
  auto outcome = match_bindings(keymap, std::vector{dollar}, kNoContexts);
  // In keymap positions the matches are 3, 2 and 0: "shift-4" by key, "$" by typed text with shift
  // dropped, then the older "shift-4". "ctrl-$" at position 4 would rank first, but control was
  // not typed.
  EXPECT_EQ(names(outcome.bindings), (std::vector<std::string_view>{"test::Second", "test::Third", "test::First"}));
  EXPECT_TRUE(match_bindings(keymap, std::vector{key("c")}, kNoContexts).bindings.empty());
}

// Keys of one ASCII character and named or non-ASCII keys are listed apart: each kind still
// finds its bindings, under its exact modifiers only.
TEST(BindingMatch, FindsBindingsOnEveryKindOfKey) {
  Keymap keymap;
  // The escaped bytes are "é" in UTF-8: one character but two bytes, so it is looked up by hash
  // like the named keys.
  keymap.append_bindings({bind<First>("enter"), bind<Second>("ctrl-enter"), bind<Third>("\xc3\xa9"),
                          bind<First>("ctrl-a"), bind<Second>("f12 a")});
  const struct {
    const char* typed;
    std::vector<std::string_view> bound;
  } cases[] = {{"enter", {"test::First"}}, {"ctrl-enter", {"test::Second"}}, {"shift-enter", {}},
               {"\xc3\xa9", {"test::Third"}}, {"ctrl-a", {"test::First"}}, {"a", {}}, {"f12", {}}};
  // "shift-enter" and plain "a" share a key with some binding and still find nothing, as the
  // modifiers differ.
  for (const auto& c : cases)
    EXPECT_EQ(names(match_bindings(keymap, std::vector{key(c.typed)}, kNoContexts).bindings), c.bound) << c.typed;
  // "f12" alone runs nothing in the table above, yet it begins "f12 a" and so reports pending.
  EXPECT_TRUE(match_bindings(keymap, std::vector{key("f12")}, kNoContexts).pending);
}

TEST(BindingMatch, NoActionSuppressesLowerRankedMatches) {
  Keymap keymap;
  // The no-action binding comes last, so it outranks both others and hides them.
  keymap.append_bindings({bind<First>("a"), bind<Second>("a"), bind<kiv::NoAction>("a")});
  EXPECT_TRUE(match_bindings(keymap, std::vector{key("a")}, kNoContexts).bindings.empty());
  // A no-action binding is filed in its own list, and the actions it hides stay indexed.
  EXPECT_EQ(keymap.no_action_indices().size(), 1u);
  EXPECT_EQ(keymap.indices_for_action(type_id<First>()).size(), 1u);

  // With a non-zero source index the NoAction binding is skipped instead.
  auto sourced = bind<kiv::NoAction>("a");
  sourced.set_source_index(2);
  Keymap skipped;
  skipped.append_bindings({bind<First>("a"), bind<Second>("a"), sourced});
  EXPECT_EQ(names(match_bindings(skipped, std::vector{key("a")}, kNoContexts).bindings),
            (std::vector<std::string_view>{"test::Second", "test::First"}));
  // Three bindings in one batch raise the version once.
  EXPECT_EQ(skipped.version(), 1u);
}

TEST(BindingMatch, NoActionForASequenceEndsItsPending) {
  Keymap keymap;
  // The no-action binding is the later of the two, so it cancels the sequence and "a" has nothing
  // to wait for.
  keymap.append_bindings({bind<First>("a b"), bind<kiv::NoAction>("a b")});
  EXPECT_FALSE(match_bindings(keymap, std::vector{key("a")}, kNoContexts).pending);
  Keymap reversed;
  // Here the real binding is the later one, so it survives the no-action entry and "a" keeps
  // waiting.
  reversed.append_bindings({bind<kiv::NoAction>("a b"), bind<First>("a b")});
  EXPECT_TRUE(match_bindings(reversed, std::vector{key("a")}, kNoContexts).pending);
}

TEST(BindingMatch, UnboundKeyGoesToListenersOnly) {
  Keymap keymap;
  // The binding is listed under the key "a", but it needs control, so plain "a" gives no match, no
  // wait and no replay.
  keymap.append_bindings({bind<First>("ctrl-a")});
  const auto outcome = dispatch_keystroke(keymap, {}, key("a"), kNoContexts);
  EXPECT_TRUE(outcome.bindings.empty());
  EXPECT_TRUE(outcome.pending.empty());
  EXPECT_TRUE(outcome.replays.empty());
}

TEST(BindingMatch, ManyMatchesSortLikeFew) {
  Keymap keymap;
  std::vector<KeyBinding> batch;
  // Odd positions hold First without a predicate and even ones Second in "Editor", so the two
  // kinds alternate through the batch.
  for (int i = 0; i < 30; ++i) batch.push_back(i % 2 ? bind<First>("a") : bind<Second>("a", "Editor"));
  keymap.append_bindings(std::move(batch));
  const std::vector<KeyContext> stack{KeyContext::parse("Workspace"), KeyContext::parse("Editor")};
  const auto outcome = match_bindings(keymap, std::vector{key("a")}, stack);
  ASSERT_EQ(outcome.bindings.size(), 30u);
  // Both kinds have full depth; recency alone orders them.
  for (std::size_t i = 0; i < outcome.bindings.size(); ++i)
    EXPECT_EQ(outcome.bindings[i].action().name(), i % 2 ? "test::Second" : "test::First") << i;
}

TEST(KeyBindingText, ReportsTheFirstBadKeystroke) {
  // "ctrl-k" is fine and "a-b" is not, since "a" is a key and another part follows it. The error
  // has to quote that keystroke, not the whole text.
  auto binding = KeyBinding::from_text("ctrl-k  a-b", std::make_unique<First>());
  ASSERT_FALSE(binding.has_value());
  EXPECT_NE(binding.error().message.find("\"a-b\""), std::string::npos);
  // Here the keystroke parses and the predicate fails, so the message comes from the predicate
  // parser.
  auto predicate = KeyBinding::from_text("ctrl-k", std::make_unique<First>(), "(a");
  ASSERT_FALSE(predicate.has_value());
  EXPECT_EQ(predicate.error().message, "expected a ')'");
  // Leading, repeated and trailing spaces must not produce empty keystrokes: two are expected.
  auto ok = KeyBinding::from_text("  ctrl-k   ctrl-c ", std::make_unique<First>());
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->keystrokes().size(), 2u);
  // The action was handed over as a unique_ptr, yet a copied binding must still be able to name
  // it.
  const KeyBinding copy = *ok;
  EXPECT_EQ(copy.action().name(), "test::First");
}

}  // namespace binding_match_test
}  // namespace
}  // namespace glaze
