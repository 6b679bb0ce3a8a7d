// The engine against boxes that headless Chromium reported for the same trees
// (tools/layout_goldens/generate.py writes goldens.json).

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "foundation/json/value.h"
#include "glaze/layout/layout_tree.h"

namespace glaze::layout {
namespace {
namespace golden_test {

using halvo::json::Value;

// Applied to x, y, width and height separately and inclusive: 100.5 against 100 passes, 100.6 does
// not.
constexpr float kToleranceSize = 0.5f;

// A number is a length and `auto` is itself. From any other string the last character is dropped
// and the rest divided by 100, so "50%" becomes 0.5.
Dimension dimension(const Value& v) {
  if (v.is_number()) return Dimension::length(static_cast<float>(v.as_double()));
  const std::string& s = v.as_string();
  if (s == "auto") return Dimension::auto_();
  return Dimension::percent(std::stof(s.substr(0, s.size() - 1)) / 100.0f);
}

// The array runs top, right, bottom, left, matching the field order of `Rect`, and needs four
// entries.
Rect<Dimension> rect(const Value& v) {
  const auto& a = v.as_array();
  return {dimension(a[0]), dimension(a[1]), dimension(a[2]), dimension(a[3])};
}

// An unknown word marks the test as failed but does not stop it; the first entry of the table is
// returned so that building can go on. The table must therefore not be empty.
template <typename E>
E keyword(const std::string& s, std::initializer_list<std::pair<const char*, E>> table) {
  for (auto& [name, value] : table)
    if (s == name) return value;
  ADD_FAILURE() << "unknown keyword " << s;
  return table.begin()->second;
}

AlignItems align_items(const std::string& s) {
  return keyword<AlignItems>(s, {{"start", AlignItems::Start}, {"end", AlignItems::End},
                                 {"flex-start", AlignItems::FlexStart}, {"flex-end", AlignItems::FlexEnd},
                                 {"center", AlignItems::Center}, {"baseline", AlignItems::Baseline},
                                 {"stretch", AlignItems::Stretch}});
}

AlignContent align_content(const std::string& s) {
  return keyword<AlignContent>(
      s, {{"start", AlignContent::Start}, {"end", AlignContent::End}, {"flex-start", AlignContent::FlexStart},
          {"flex-end", AlignContent::FlexEnd}, {"center", AlignContent::Center}, {"stretch", AlignContent::Stretch},
          {"space-between", AlignContent::SpaceBetween}, {"space-evenly", AlignContent::SpaceEvenly},
          {"space-around", AlignContent::SpaceAround}});
}

// A number is a grid line and `auto` the default placement. Anything else is read as a span whose
// count starts at the sixth character, so "span 2" gives 2.
GridPlacement placement(const Value& v) {
  if (v.is_number()) return GridPlacement::line(static_cast<std::int16_t>(v.as_double()));
  const std::string& s = v.as_string();
  if (s == "auto") return {};
  return GridPlacement::span(static_cast<std::int16_t>(std::stoi(s.substr(5))));
}

Overflow overflow(const std::string& s) {
  return keyword<Overflow>(s, {{"visible", Overflow::Visible}, {"hidden", Overflow::Hidden},
                               {"clip", Overflow::Clip}, {"scroll", Overflow::Scroll}});
}

// CSS initial values: block display, auto sizes, zero edges.
Style style_of(const Value& s) {
  Style style;
  // Set by hand so that a node without a `display` key is a block whatever `Style` starts with.
  // The other absent keys keep the defaults of `Style`.
  style.display = Display::Block;
  // Returns a pointer into the JSON value, or null when the key is absent, so it must not outlive
  // `s`.
  auto str = [&](const char* key) -> const std::string* {
    const Value* v = s.find(key);
    return v ? &v->as_string() : nullptr;
  };
  // The optional tells an absent key from an explicit zero: `flexShrink` of 0 is applied, while a
  // missing one leaves the default.
  auto num = [&](const char* key) -> std::optional<float> {
    const Value* v = s.find(key);
    if (!v) return std::nullopt;
    return static_cast<float>(v->as_double());
  };
  if (auto* d = str("display"))
    style.display = keyword<Display>(*d, {{"block", Display::Block}, {"flex", Display::Flex},
                                          {"grid", Display::Grid}, {"none", Display::None}});
  // Any word other than `absolute` counts as relative, without the failure that `keyword` would
  // report.
  if (auto* p = str("position")) style.position = *p == "absolute" ? Position::Absolute : Position::Relative;
  if (auto* v = s.find("width")) style.size.width = dimension(*v);
  if (auto* v = s.find("height")) style.size.height = dimension(*v);
  if (auto* v = s.find("minWidth")) style.min_size.width = dimension(*v);
  if (auto* v = s.find("minHeight")) style.min_size.height = dimension(*v);
  if (auto* v = s.find("maxWidth")) style.max_size.width = dimension(*v);
  if (auto* v = s.find("maxHeight")) style.max_size.height = dimension(*v);
  if (auto* v = s.find("padding")) style.padding = rect(*v);
  if (auto* v = s.find("border")) style.border = rect(*v);
  if (auto* v = s.find("margin")) style.margin = rect(*v);
  if (auto* v = s.find("inset")) style.inset = rect(*v);
  if (auto* v = s.find("flexBasis")) style.flex_basis = dimension(*v);
  if (auto g = num("flexGrow")) style.flex_grow = *g;
  if (auto g = num("flexShrink")) style.flex_shrink = *g;
  if (auto a = num("aspectRatio")) style.aspect_ratio = *a;
  if (auto* d = str("flexDirection"))
    style.flex_direction = keyword<FlexDirection>(*d, {{"row", FlexDirection::Row}, {"column", FlexDirection::Column},
                                                       {"row-reverse", FlexDirection::RowReverse},
                                                       {"column-reverse", FlexDirection::ColumnReverse}});
  if (auto* w = str("flexWrap"))
    style.flex_wrap = keyword<FlexWrap>(*w, {{"nowrap", FlexWrap::NoWrap}, {"wrap", FlexWrap::Wrap},
                                             {"wrap-reverse", FlexWrap::WrapReverse}});
  if (auto* a = str("alignItems")) style.align_items = align_items(*a);
  if (auto* a = str("alignSelf")) style.align_self = align_items(*a);
  if (auto* a = str("alignContent")) style.align_content = align_content(*a);
  if (auto* a = str("justifyContent")) style.justify_content = align_content(*a);
  // The horizontal value comes first in the pair, for the gap as for the overflow below.
  if (auto* v = s.find("gap")) {
    style.gap.width = dimension(v->as_array()[0]);
    style.gap.height = dimension(v->as_array()[1]);
  }
  if (auto* v = s.find("overflow")) {
    style.overflow.width = overflow(v->as_array()[0].as_string());
    style.overflow.height = overflow(v->as_array()[1].as_string());
  }
  if (auto n = num("gridCols")) style.grid_template_columns = static_cast<std::uint16_t>(*n);
  if (auto n = num("gridRows")) style.grid_template_rows = static_cast<std::uint16_t>(*n);
  if (auto* v = s.find("gridRow")) style.grid_row = {placement(v->as_array()[0]), placement(v->as_array()[1])};
  if (auto* v = s.find("gridColumn")) style.grid_column = {placement(v->as_array()[0]), placement(v->as_array()[1])};
  return style;
}

// Mirrors the JSON tree beside the `LayoutTree`, because the latter offers no way to ask a node
// for its style, and the comparison has to know which nodes are hidden.
struct Built {
  NodeId id;
  bool hidden = false;
  std::vector<Built> children;
};

// Children are built before their parent, since `new_with_children` accepts only ids that already
// exist. They come from this same tree, so its result can be dereferenced. Each JSON node must
// have both `children` and `style`, even if the list is empty.
Built build(LayoutTree& tree, const Value& node) {
  Built out;
  std::vector<NodeId> ids;
  for (const Value& child : node.find("children")->as_array()) {
    out.children.push_back(build(tree, child));
    ids.push_back(out.children.back().id);
  }
  Style style = style_of(*node.find("style"));
  out.hidden = style.display == Display::None;
  out.id = ids.empty() ? tree.new_leaf(style) : *tree.new_with_children(style, ids);
  return out;
}

// Lists a parent before its children, in order, and the boxes in the goldens are matched to this
// list by position. `hidden` is passed by value, so a hidden node marks its whole subtree but not
// its siblings.
void collect(const LayoutTree& tree, const Built& node, std::vector<std::pair<Layout, bool>>& out, bool hidden) {
  hidden = hidden || node.hidden;
  out.emplace_back(*tree.unrounded_layout(node.id), hidden);
  for (const Built& child : node.children) collect(tree, child, out, hidden);
}

// Trees where the engine still differs from Chromium, one name a line. The list may only
// shrink: a listed tree that now matches fails the test too, so that it is taken off.
std::set<std::string> load_known_differences() {
  // If the file cannot be opened the set stays empty, and each differing tree then counts as a
  // failure.
  std::ifstream in(std::string(GLAZE_LAYOUT_GOLDENS_DIR) + "/known_differences.txt");
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') names.insert(line);
  return names;
}

Value load_goldens() {
  std::ifstream in(std::string(GLAZE_LAYOUT_GOLDENS_DIR) + "/goldens.json");
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = halvo::json::parse(text.str());
  EXPECT_TRUE(parsed.has_value());
  // After a failed parse an empty value is returned, with the failure already recorded above.
  return parsed ? std::move(*parsed) : Value();
}

// The parameter is the kind of tree, matched against the start of the case names.
class LayoutGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(LayoutGolden, MatchesChromium) {
  // Static, so the files are read once per process and shared by the instances of this test.
  static const Value goldens = load_goldens();
  static const std::set<std::string> known = load_known_differences();
  std::string now_matching;
  int known_skipped = 0;
  const auto& cases = goldens.find("cases")->as_array();
  int failures = 0, compared = 0;
  std::string report;
  for (const Value& c : cases) {
    const std::string& name = c.find("name")->as_string();
    // Searching at position 0 only makes this a test for a prefix: for "flex", a case must start
    // with "flex-".
    if (name.rfind(GetParam() + "-", 0) != 0) continue;
    ++compared;
    LayoutTree tree;
    Built root = build(tree, *c.find("tree"));
    // The root gets a definite width of 2000 and no definite height, so the height comes from the
    // content unless the style sets it.
    ASSERT_TRUE(tree.compute_layout(root.id, {AvailableSpace::definite(2000), AvailableSpace::max_content()}));
    std::vector<std::pair<Layout, bool>> ours;
    collect(tree, root, ours, false);
    const auto& boxes = c.find("boxes")->as_array();
    // Boxes are paired by index below, so a different count would compare the wrong ones; the test
    // ends here instead.
    ASSERT_EQ(ours.size(), boxes.size()) << name;
    const bool listed = known.contains(name);
    const int failures_before = failures;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      // Hidden boxes are skipped only now, since leaving them out of the list earlier would shift
      // the indices of those after them.
      if (ours[i].second) continue;
      const auto& b = boxes[i].as_array();
      const Layout& l = ours[i].first;
      float expected[4] = {static_cast<float>(b[0].as_double()), static_cast<float>(b[1].as_double()),
                           static_cast<float>(b[2].as_double()), static_cast<float>(b[3].as_double())};
      float got[4] = {l.x, l.y, l.width, l.height};
      bool ok = true;
      // Written as "within tolerance" rather than "beyond it", so a NaN from the engine compares
      // false and counts as a difference.
      for (int k = 0; k < 4; ++k) ok = ok && std::abs(expected[k] - got[k]) <= kToleranceSize;
      if (!ok) {
        // Together with the `break` below, this counts a tree once however many of its boxes
        // differ, so `failures` is a number of trees. Just the first differing box is reported,
        // and the report stops growing after 400 failures.
        ++failures;
        if (!listed && failures <= 400)
          report += name + " box " + std::to_string(i) + ": chromium " + std::to_string(expected[0]) + "," +
                    std::to_string(expected[1]) + " " + std::to_string(expected[2]) + "x" + std::to_string(expected[3]) +
                    " ours " + std::to_string(got[0]) + "," + std::to_string(got[1]) + " " + std::to_string(got[2]) +
                    "x" + std::to_string(got[3]) + "\n";
        break;
      }
    }
    // A listed tree is forgiven by putting the count back: if it went from 3 to 4, it returns to
    // 3. If the count did not move, the tree matches now and its name is collected, which fails
    // the test at the end.
    if (listed) {
      if (failures == failures_before) now_matching += name + "\n";
      failures = failures_before;
      ++known_skipped;
    }
  }
  // Guards against an empty run, where no case name has the prefix and the checks below would pass
  // without comparing anything.
  EXPECT_GT(compared, 0);
  EXPECT_EQ(failures, 0) << failures << " of " << compared << " trees differ\n" << report;
  EXPECT_TRUE(now_matching.empty()) << "now matching, take off known_differences.txt:\n" << now_matching;
  // Counts the listed trees of this kind, including any that now match.
  RecordProperty("known_differences", known_skipped);
}

// Cases whose prefix is not named here are never compared, so a new kind of golden has to be added
// to these values.
INSTANTIATE_TEST_SUITE_P(Kinds, LayoutGolden, ::testing::Values("block", "flex", "grid"));

}  // namespace golden_test
}  // namespace
}  // namespace glaze::layout
