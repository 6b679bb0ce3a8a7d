// Node identity and the refusals of the tree check.

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "ui/semantic/semantic_tree.h"

namespace halvo::semantic {
namespace {

// For keys that node_id_from_key accepts: the result is dereferenced without a check.
SemanticId id_of(std::string_view key) { return *node_id_from_key(key); }

// Author id and id come from the same key, so a test can find the node again with id_of(key). The
// bounds are valid, and the label stays empty unless given.
SemanticNode node(std::string key, Role role, std::string label = {}) {
  SemanticNode n;
  n.author_id = key;
  n.id = id_of(key);
  n.role = static_cast<std::uint8_t>(role);
  n.label = std::move(label);
  n.bounds = {0, 0, 10, 10};
  return n;
}

// A window holding a focusable field whose text run child is "é".
SemanticTree sample() {
  // The cases below rely on this order: the window is nodes[0], and the first node added by fill
  // becomes nodes[3].
  SemanticTree tree;
  SemanticNode window = node("w", Role::Window, "Halvo");
  SemanticNode field = node("f", Role::TextInput, "Field");
  field.actions = {static_cast<std::uint8_t>(ActionKind::Focus), static_cast<std::uint8_t>(ActionKind::SetValue)};
  SemanticNode run = node("f.text", Role::TextRun);
  run.value = "\xC3\xA9";
  // The value is one character of two bytes, so there is one length, 2, and one position and one
  // width to go with it.
  run.text_run = SemanticTextRun{{2}, {}, std::vector<float>{0}, std::vector<float>{5}, TextDirection::LeftToRight};
  field.children = {run.id};
  window.children = {field.id};
  tree.nodes = {window, field, run};
  tree.root = window.id;
  // Zero is refused, so the sample starts at 1. Focus stays unset, which the check accepts.
  tree.generation = 1;
  return tree;
}

TEST(NodeIdentity, KeysAreBoundedAndFreeOfControlCharacters) {
  EXPECT_TRUE(node_id_from_key(std::string(256, 'k')));
  // One byte over the limit, the empty key, and three control characters: tab, DELETE, and U+0085,
  // which takes two bytes in UTF-8 and so is missed by a test that looks at single ASCII bytes.
  for (std::string bad : {std::string(257, 'k'), std::string(), std::string("a\tb"), std::string("a\x7F"),
                          std::string("a\xC2\x85")}) {
    auto id = node_id_from_key(bad);
    ASSERT_FALSE(id) << bad.size();
    EXPECT_EQ(id.error().kind, SceneErrorKind::InvalidAuthorId);
    EXPECT_EQ(id.error().tag(), 16);
  }
  EXPECT_EQ(id_of("halvo.field.chat"), id_of("halvo.field.chat"));
  EXPECT_NE(id_of("halvo.field.chat"), id_of("halvo.field.chat.text"));
}

TEST(NodeIdentity, IsTheBigEndianHeadOfTheDomainTaggedDigest) {
  // printf 'halvo-semantic-node-v1\0abc' | sha256sum: first 8 bytes.
  EXPECT_EQ(id_of("abc").value, 0x9f24b524f3cdf9d0ULL);
  // Asked again (answered from the ids already made), and after many other keys.
  EXPECT_EQ(id_of("abc").value, 0x9f24b524f3cdf9d0ULL);
  // The memory of made ids holds 4096 entries and is cleared when full, so 10,000 new keys empty
  // it at least twice. The last lookup of "abc" therefore hashes again and must give the same
  // number as the remembered one.
  for (int i = 0; i < 10'000; ++i) (void)id_of("node." + std::to_string(i));
  EXPECT_EQ(id_of("abc").value, 0x9f24b524f3cdf9d0ULL);
}

TEST(SceneErrorText, ShowsTheDebugForm) {
  // The inner quotes come from the debug form of the tree error, nested in that of the scene
  // error.
  EXPECT_EQ(SceneError::from_tree(SemanticError::tree("missing root")).text(),
            "semantic scene: Tree(InvalidTree(\"missing root\"))");
  EXPECT_EQ(SceneError::factory("input row escapes source").text(), "semantic scene: Factory(\"input row escapes source\")");
  EXPECT_EQ(SceneError(SceneErrorKind::InputOwnerPending).tag(), 32);
  EXPECT_EQ(SemanticError::node_error(SemanticId{42}, "duplicate action").text(), "semantic node 42: duplicate action");
  EXPECT_EQ(SemanticError{SemanticErrorKind::WrongThread}.text(), "accessibility: WrongThread");
}

TEST(TreeCheck, AcceptsTheSampleAndPublishesItSortedWithTheRootAsFocus) {
  auto checked = validate_semantic_tree(sample());
  ASSERT_TRUE(checked) << checked.error().text();
  const auto& update = checked->update;
  ASSERT_EQ(update.nodes.size(), 3u);
  EXPECT_TRUE(std::is_sorted(update.nodes.begin(), update.nodes.end(),
                             [](const PlatformNode& a, const PlatformNode& b) { return a.id < b.id; }));
  // The sample sets no focus, so the root stands in for it in the update.
  EXPECT_EQ(update.focus, id_of("w"));
  EXPECT_EQ(update.toolkit_name, "Halvo GLAZE + halvo-accessibility");
  // Only the root carries the scale transform, and it does so even at the sample's scale of 1.
  for (const auto& n : update.nodes) EXPECT_EQ(n.transform.has_value(), n.id == id_of("w"));
}

// One edit to a fresh sample and the full error text it must lead to.
struct Refusal {
  const char* name;
  std::function<void(SemanticTree&)> change;
  std::string text;  // empty: accepted
};

TEST(TreeCheck, RefusesEachBrokenRuleWithItsMessage) {
  const auto w = id_of("w"), f = id_of("f"), r = id_of("f.text");
  // Finds a node by its current id. The reference points into the vector, so a later fill, which
  // appends nodes, can leave it dangling.
  const auto at = [](SemanticTree& t, SemanticId id) -> SemanticNode& {
    for (auto& n : t.nodes)
      if (n.id == id) return n;
    throw std::logic_error("no node");
  };
  // Grows the tree to count nodes in total, not by count. Each new group becomes a child of the
  // window, so it is reachable and has one parent. From the sample's three nodes, fill(t, 4) adds
  // just "n3" at index 3.
  const auto fill = [](SemanticTree& t, std::size_t count) {
    for (std::size_t i = t.nodes.size(); i < count; ++i) {
      SemanticNode extra = node("n" + std::to_string(i), Role::Group);
      t.nodes[0].children.push_back(extra.id);
      t.nodes.push_back(extra);
    }
  };
  const std::string tree = "semantic tree: ";
  const auto on = [](SemanticId id, std::string m) { return "semantic node " + std::to_string(id.value) + ": " + m; };
  // The check stops at its first violation, so an edit that breaks two rules shows which is tested
  // first: "past end 2 1" gives three bytes of lengths for a two-byte value and also leaves the
  // geometry one entry short, yet the UTF-8 message wins. In "scaled overflow" 1e308 is finite but
  // doubling it is not. In "disconnected cycle" the field and the run are each other's only
  // parent, so the parent rule passes and only reachability catches them.
  const std::vector<Refusal> cases = {
      {"generation", [](auto& t) { t.generation = 0; }, tree + "generation must be positive"},
      {"4096 nodes", [&](auto& t) { fill(t, 4096); }, ""},
      {"4097 nodes", [&](auto& t) { fill(t, 4097); }, tree + "node count exceeds bounded scene"},
      {"no nodes", [](auto& t) { t.nodes.clear(); }, tree + "node count exceeds bounded scene"},
      {"scale 16", [](auto& t) { t.scale_factor = 16; }, ""},
      {"scale above 16", [](auto& t) { t.scale_factor = 16.000001; }, tree + "invalid native scale factor"},
      {"scale 0", [](auto& t) { t.scale_factor = 0; }, tree + "invalid native scale factor"},
      {"scale NaN", [](auto& t) { t.scale_factor = std::nan(""); }, tree + "invalid native scale factor"},
      {"duplicate id", [&](auto& t) { at(t, r).id = f; }, on(f, "duplicate node id")},
      {"duplicate author", [&](auto& t) { at(t, r).author_id = "f"; }, on(r, "empty or duplicate author id")},
      {"zero size", [&](auto& t) { at(t, r).bounds = {0, 0, 0, 0}; }, ""},
      {"negative width", [&](auto& t) { at(t, r).bounds.width = -0.5; }, on(r, "invalid bounds")},
      {"scaled overflow", [&](auto& t) { t.scale_factor = 2; at(t, r).bounds = {1e308, 0, 1, 1}; }, on(r, "invalid bounds")},
      {"unknown role", [&](auto& t) { at(t, f).role = 0; }, on(f, "unknown semantic role")},
      {"blank label", [&](auto& t) { at(t, f).label = "   "; }, on(f, "unnamed interactive node")},
      {"hidden decorative", [&](auto& t) { fill(t, 4); t.nodes[3].hidden = true; }, ""},
      {"label too long", [&](auto& t) { at(t, f).label = std::string(1048577, 'x'); }, on(f, "text byte limit exceeded")},
      {"duplicate action", [&](auto& t) { at(t, f).actions.push_back(1); }, on(f, "duplicate action")},
      {"read-only editing", [&](auto& t) { at(t, f).read_only = true; }, on(f, "read-only node advertises editing")},
      {"numeric NaN", [&](auto& t) { at(t, f).numeric_value = std::nan(""); }, on(f, "invalid numeric value")},
      {"run on other role", [&](auto& t) { at(t, f).text_run = SemanticTextRun{}; }, on(f, "text-run data on other role")},
      {"run missing", [&](auto& t) { at(t, r).text_run.reset(); }, on(r, "text-run requires editor units")},
      {"run without value", [&](auto& t) { at(t, r).value.reset(); }, on(r, "text-run requires value")},
      {"split 1 1", [&](auto& t) { auto& run = *at(t, r).text_run; run.character_lengths = {1, 1}; run.character_positions->push_back(1); run.character_widths->push_back(1); }, on(r, "text unit splits UTF-8")},
      {"past end 2 1", [&](auto& t) { auto& run = *at(t, r).text_run; run.character_lengths = {2, 1}; }, on(r, "text unit splits UTF-8")},
      {"zero length", [&](auto& t) { at(t, r).text_run->character_lengths = {0}; }, on(r, "zero selectable character length")},
      {"word starts", [&](auto& t) { at(t, r).text_run->word_starts = {1}; }, on(r, "invalid editor word starts")},
      {"geometry count", [&](auto& t) { at(t, r).text_run->character_widths->push_back(1); }, on(r, "invalid text character geometry")},
      {"negative width", [&](auto& t) { at(t, r).text_run->character_widths = std::vector<float>{-1}; }, on(r, "negative character width")},
      {"missing root", [](auto& t) { t.root = SemanticId{7}; }, tree + "missing root"},
      {"hidden root", [](auto& t) { t.nodes[0].hidden = true; }, on(w, "root must be visible window")},
      {"dangling child", [&](auto& t) { at(t, f).children.push_back(SemanticId{7}); }, on(f, "dangling child")},
      {"root as child", [&](auto& t) { at(t, w).children.push_back(w); }, on(w, "cycle or multiple parents")},
      {"two parents", [&](auto& t) { at(t, w).children.push_back(r); }, on(f, "cycle or multiple parents")},
      {"disconnected cycle", [&](auto& t) { at(t, w).children.clear(); at(t, r).children = {f}; }, tree + "unreachable nodes or disconnected cycle"},
      {"focus root", [&](auto& t) { t.focus = w; }, ""},
      {"focus field", [&](auto& t) { t.focus = f; }, ""},
      {"focus missing", [&](auto& t) { t.focus = SemanticId{7}; }, tree + "missing focus node"},
      {"focus not focusable", [&](auto& t) { t.focus = r; }, on(r, "focus is hidden, disabled or not focusable")},
      {"focus in hidden group", [&](auto& t) { t.focus = f; at(t, w).children = {}; fill(t, 4);
         // The field is visible and focusable itself; it is refused because its parent, the new
         // group, is hidden. Clearing the window's children first keeps the field at one parent.
         t.nodes[3].hidden = true; t.nodes[3].children = {f}; }, on(f, "focus is hidden, disabled or not focusable")},
      {"selection ok", [&](auto& t) { at(t, f).text_selection = SemanticSelection{r, 0, r, 1}; }, ""},
      {"selection past run", [&](auto& t) { at(t, f).text_selection = SemanticSelection{r, 0, r, 2}; }, on(f, "selection outside owned text runs")},
      {"selection not owned", [&](auto& t) { at(t, r).children = {}; at(t, r).text_selection.reset();
         // The offsets are valid for the run, but the run sits under the field and not under "n3",
         // so "n3" may not select in it. The two cases above fix the upper limit: in a run of one
         // character, offset 1 is its end and is accepted, while 2 is refused.
         fill(t, 4); at(t, t.nodes[3].id).text_selection = SemanticSelection{r, 0, r, 0}; }, on(id_of("n3"), "selection outside owned text runs")},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so no edit carries over into the next.
    SemanticTree t = sample();
    c.change(t);
    auto checked = validate_semantic_tree(t);
    if (c.text.empty()) {
      // The message is evaluated only when the expectation fails, which is when there is an error
      // to read.
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().text();
    } else {
      // Must be an ASSERT: reading error() from an accepted tree is undefined. A failure here ends
      // the whole test, so later cases do not run.
      ASSERT_FALSE(checked) << c.name;
      // Compares the whole text, node number included, so a refusal that blames the wrong node
      // fails as well.
      EXPECT_EQ(checked.error().text(), c.text) << c.name;
    }
  }
}

}  // namespace
}  // namespace halvo::semantic
