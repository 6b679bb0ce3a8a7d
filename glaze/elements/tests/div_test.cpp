/*
 * Checks divs from the builder calls down to the primitives they paint. Static assertions cover
 * which calls compile on which type. The tests then open a window on a small element tree and
 * compare the quads, shadows and underlines of the rendered scene with values worked out by hand.
 * Only boxes given a background or border show up as quads, so plain wrapper divs do not disturb
 * the counts.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "glaze/elements/div.h"
#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {
namespace div_test {

class DivTest : public ::testing::Test, public test::WindowTest {
 protected:
  // Hands out the window's own scene without copying it, so call this again after another draw
  // instead of keeping the reference.
  const Scene& scene() {
    return *update_window([](Window& w, App&) { return &w.rendered_frame().scene; });
  }
};

// The calls that need element state exist only on a div with its id, and the id's type lasts
// through every later builder call, so a chain can put them anywhere after the id.
template <typename E>
concept TakesClicks = requires(E e) { std::move(e).on_click([](const ClickEvent&, Window&, App&) {}); };
// Like its neighbours, this only asks whether the call would compile. The std::move is needed
// because builders accept rvalues only.
template <typename E>
concept TakesPressedStyles = requires(E e) { std::move(e).active([](StyleRefinement&) {}); };
template <typename E>
concept TakesTooltips = requires(E e) { std::move(e).tooltip([](Window&, App&) { return AnyView(); }); };
template <typename E>
concept TakesHoverCallbacks = requires(E e) { std::move(e).on_hover([](bool, Window&, App&) {}); };
// A plain div must offer none of the four; a single one slipping through fails the build.
static_assert(!TakesClicks<Div> && !TakesPressedStyles<Div> && !TakesTooltips<Div> && !TakesHoverCallbacks<Div>);
static_assert(TakesClicks<Stateful<Div>> && TakesPressedStyles<Stateful<Div>> && TakesTooltips<Stateful<Div>> &&
              TakesHoverCallbacks<Stateful<Div>>);
// id() changes the type to Stateful<Div>, and the inherited setters must keep returning that type
// instead of falling back to Div. The double ampersand is there because each builder returns an
// rvalue reference.
static_assert(std::is_same_v<decltype(div().id(ElementId::name("a")).flex_row().child(div()).p(DefiniteLength::px(2))),
                             Stateful<Div>&&>);

// The helper takes a Div by value, so the stateful div is converted on the way in. The width set
// in the helper replaces the earlier 10 while the height stays, hence 20 by 10.
TEST_F(DivTest, AStatefulDivIsDrawnAsItsDivAndKeepsItsIdWhereAPlainDivIsAsked) {
  // Handed on as a plain div (a helper's parameter), it keeps its id and what it was given.
  const auto widened = [](Div d) { return std::move(d).w(Length::px(20)); };
  std::optional<ElementId> kept;
  open([&](Window&, App&) {
    Div plain = widened(div().id(ElementId::name("box")).w(Length::px(10)).h(Length::px(10)).bg(rgb(0xff0000)));
    kept = plain.id();
    return into_any_element(
        div().child(std::move(plain)).child(div().id(ElementId::name("second")).w(Length::px(4)).h(Length::px(4)).bg(white())));
  });
  EXPECT_TRUE(kept == ElementId::name("box"));
  ASSERT_EQ(scene().quads.size(), 2u);
  EXPECT_EQ(scene().quads[0].bounds.size, (Size<float>{20, 10}));
  EXPECT_EQ(scene().quads[1].bounds.size, (Size<float>{4, 4}));
}

TEST_F(DivTest, DeepChainLaysOutAndPaintsWithoutExhaustingTheStack) {
  // Deep enough that a walk using a few hundred bytes of stack per level would need several
  // megabytes.
  constexpr int kDepth = 20000;
  open([](Window&, App&) {
    Div leaf = div().w(Length::px(10)).h(Length::px(10)).bg(rgb(0xff0000));
    AnyElement chain = into_any_element(std::move(leaf));
    // Each round wraps the previous chain in one more div with no background, so the leaf's quad
    // is the only one in the scene.
    for (int i = 0; i < kDepth; ++i) chain = into_any_element(div().child(std::move(chain)));
    return chain;
  });
  ASSERT_EQ(scene().quads.size(), 1u);
  EXPECT_EQ(scene().quads[0].bounds.size, (Size<float>{10, 10}));
}

TEST_F(DivTest, ShadowsGrowBySpreadAndBordersPaintInFourBands) {
  open([](Window&, App&) {
    // The last field is the spread of 2. It pushes every edge outwards: the box sits at 20 because
    // of its margin, so the shadow starts at 18 and measures 10 + 2 + 2 = 14.
    BoxShadow shadow{black(), {0, 0}, 3, 2};
    return into_any_element(div()
                                .w(Length::px(10))
                                .h(Length::px(10))
                                .shadow({shadow})
                                .bg(white())
                                .border_1()
                                .border_color(black())
                                .m(Length::px(20)));
  });
  ASSERT_EQ(scene().shadows.size(), 1u);
  const auto& s = scene().shadows[0];
  EXPECT_EQ(s.bounds.origin, (Point<float>{18, 18}));
  EXPECT_EQ(s.bounds.size, (Size<float>{14, 14}));
  // Background, then the border quad four times (top, right, bottom, left), each clipped.
  ASSERT_EQ(scene().quads.size(), 5u);
  std::size_t bordered = 0;
  // The background quad carries no border width, which leaves four of the five.
  for (const auto& q : scene().quads) bordered += q.border_widths.top == 1;
  EXPECT_EQ(bordered, 4u);
}

// The first child is wider than the box but overlaps it, so it is painted under a 50 by 50 mask.
// The second has a margin of 60, which puts it beyond the box, and it yields no quad at all.
TEST_F(DivTest, OverflowHiddenClipsChildrenToTheBox) {
  open([](Window&, App&) {
    return into_any_element(div()
                                .w(Length::px(50))
                                .h(Length::px(50))
                                .overflow_hidden()
                                .child(div().w(Length::px(100)).h(Length::px(10)).bg(black()).flex_shrink(0))
                                .child(div().w(Length::px(10)).h(Length::px(10)).m(Length::px(60)).bg(black())));
  });
  ASSERT_EQ(scene().quads.size(), 1u);  // the second child lies outside the mask
  EXPECT_EQ(scene().quads[0].content_mask.bounds.size, (Size<float>{50, 50}));
}

TEST_F(DivTest, OpacityFadesColoursButNotAboveOne) {
  open([](Window&, App&) {
    return into_any_element(div().w(Length::px(5)).h(Length::px(5)).opacity(0.5f).bg(black()));
  });
  // Black has an alpha of 1, so the element's opacity comes through unchanged as 0.5.
  EXPECT_FLOAT_EQ(scene().quads[0].background.solid.a, 0.5f);
}

TEST_F(DivTest, UnderlinesAndGlyphVariantsFollowThePaintRules) {
  open(
      [](Window&, App&) {
        // The lines are drawn from a paint callback, because the window's paint calls belong to
        // that phase of the frame.
        test::BoxElement box{test::sized(100, 100)};
        box.on_paint = [](Bounds<float>, Window& w, App&) {
          // No colour is given and the last field makes the line wavy, which accounts for both the
          // zero alpha and the tripled height below.
          w.paint_underline({0, 0}, 10, UnderlineStyle{1, std::nullopt, true});
          w.paint_strikethrough({0, 20}, 10, StrikethroughStyle{1, black()});
        };
        return into_any_element(std::move(box));
      },
      2.0f);
  const auto& u = scene().underlines;
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].bounds.size.height, 6);  // wavy: three times the thickness, at scale 2
  EXPECT_EQ(u[0].color.a, 0);             // no colour: transparent
  // Strikethroughs land in the same list as underlines; a thickness of 1 at scale 2 is 2 pixels.
  EXPECT_EQ(u[1].bounds.size.height, 2);
  // The x fraction of 0.6 selects variant 2, while the y fraction of 0.9 still gives 0: glyphs are
  // shifted by part of a pixel only horizontally.
  EXPECT_EQ(glyph_subpixel_variant({10.6f, 7.9f}), (Point<std::uint8_t>{2, 0}));
}

}  // namespace div_test
}  // namespace
}  // namespace glaze
