/*
 * Paints elements against a fake host that records what they ask for, and checks the order and
 * balance of those requests. Painting passes from an element to its children through the host, so
 * a child's body can look at the content mask and group stacks while the parent's are in force;
 * afterwards the tests check that they were taken down again. The rest covers cursor choice during
 * a drag, listeners moved into the dispatch node, children that no longer exist, and text clicks
 * that need a press and a release.
 */
#include "glaze/contour/interactivity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glaze::painting {
namespace {

struct FakeHost : InteractivityHost {
  // A stack whose bottom entry stands for the whole window; content_mask() reads the last entry,
  // so pops must not outnumber pushes.
  std::vector<Bounds> masks{Bounds{{0, 0}, {100, 100}}};
  // Two levels: the outer one is empty when nothing is being dragged, the inner one when the drag
  // brings no cursor of its own.
  std::optional<std::optional<CursorStyle>> drag;
  DispatchNode node;
  NextFrameRecords frame;
  GroupHitboxRegistry groups;
  // Shared by host and children, so one list shows the order between mask changes and child
  // painting.
  std::vector<std::string> log;
  std::vector<HitboxId> hovered;
  int refreshes = 0;

  Bounds content_mask() const override { return masks.back(); }
  void push_content_mask(const Bounds& mask) override {
    masks.push_back(mask);
    log.push_back("push mask");
  }
  void pop_content_mask() override {
    masks.pop_back();
    log.push_back("pop mask");
  }
  float rem_size() const override { return 16; }
  std::optional<std::optional<CursorStyle>> active_drag_cursor() const override { return drag; }
  void register_mouse_listeners(const Hitbox&, Interactivity::ElementState*) override { log.push_back("mouse"); }
  void register_scroll_listener(const Hitbox&) override { log.push_back("scroll"); }
  DispatchNode& dispatch_node() override { return node; }
  NextFrameRecords& next_frame() override { return frame; }
  GroupHitboxRegistry& group_hitboxes() override { return groups; }
  bool is_hovered(HitboxId id) const override { return std::find(hovered.begin(), hovered.end(), id) != hovered.end(); }
  void refresh() override { ++refreshes; }
};

struct LoggingChild : ElementPaint {
  // Must be set before painting, as calling an empty std::function throws.
  std::function<void(InteractivityHost&)> body;
  void paint(InteractivityHost& host) override { body(host); }
};

Hitbox hitbox(HitboxId id) { return Hitbox{id, Bounds{{0, 0}, {10, 10}}, Bounds{{0, 0}, {10, 10}}, nullptr, 1, 0}; }

TEST(PaintingInteractivity, ClipsChildrenOnlyForNonVisibleOverflow) {
  FakeHost host;
  Bounds seen;
  auto child = std::make_shared<LoggingChild>();
  // The mask is read while the child paints, since it is popped again before paint_contents
  // returns.
  child->body = [&](InteractivityHost& h) {
    seen = h.content_mask();
    static_cast<FakeHost&>(h).log.push_back("child");
  };
  std::vector<AnyElement> children{AnyElement(child)};
  Interactivity visible;
  visible.paint_contents(Style{}, Bounds{{50, 50}, {100, 100}}, nullptr, nullptr, host, children);
  EXPECT_EQ(host.log, (std::vector<std::string>{"child"}));
  // Visible overflow leaves the window's mask as it is, even though the element reaches beyond it.
  EXPECT_EQ(seen, (Bounds{{0, 0}, {100, 100}}));

  host.log.clear();
  Style hidden;
  hidden.overflow_x = hidden.overflow_y = Overflow::hidden;
  Interactivity clipping;
  clipping.paint_contents(hidden, Bounds{{50, 50}, {100, 100}}, nullptr, nullptr, host, children);
  EXPECT_EQ(host.log, (std::vector<std::string>{"push mask", "child", "pop mask"}));
  // The pushed mask is the overlap with the one below: the element spans 50 to 150, the window
  // ends at 100, which leaves 50 by 50.
  EXPECT_EQ(seen, (Bounds{{50, 50}, {50, 50}}));
}

TEST(PaintingInteractivity, RequestsCursorsByDragState) {
  Style style;
  style.mouse_cursor = CursorStyle{3};
  Hitbox box = hitbox(7);
  std::vector<AnyElement> none;
  // With no drag the element's own cursor 3 is tied to hitbox 7. A drag without a cursor
  // suppresses the request. A drag with cursor 5 wins over the style and names no hitbox, so it is
  // not bound to this element.
  struct Case {
    std::optional<std::optional<CursorStyle>> drag;
    std::optional<CursorRequest> expected;
  } cases[] = {
      {std::nullopt, CursorRequest{7, 3}},
      {std::optional<CursorStyle>{}, std::nullopt},
      {std::optional<CursorStyle>{5}, CursorRequest{std::nullopt, 5}},
  };
  for (const auto& c : cases) {
    // A new host for each case, so that requests from an earlier one cannot be counted.
    FakeHost host;
    host.drag = c.drag;
    Interactivity element;
    element.paint_contents(style, box.bounds, &box, nullptr, host, none);
    if (!c.expected) {
      EXPECT_TRUE(host.frame.cursor_requests.empty());
      continue;
    }
    ASSERT_EQ(host.frame.cursor_requests.size(), 1u);
    EXPECT_EQ(host.frame.cursor_requests[0].hitbox, c.expected->hitbox);
    EXPECT_EQ(host.frame.cursor_requests[0].style, c.expected->style);
  }
}

TEST(PaintingInteractivity, KeepsGroupsTabGroupsAndOrder) {
  FakeHost host;
  Hitbox outer_box = hitbox(1), inner_box = hitbox(2);
  std::vector<HitboxId> during_inner;
  auto inner_child = std::make_shared<LoggingChild>();
  // Copied while the inner child paints, as both ids leave the stack once painting ends.
  inner_child->body = [&](InteractivityHost& h) { during_inner = *static_cast<FakeHost&>(h).groups.stack("card"); };
  auto inner = std::make_shared<LoggingChild>();
  inner->body = [&](InteractivityHost& h) {
    Interactivity element;
    element.group = "card";
    element.tab_group = true;  // no tab index: nothing logged
    std::vector<AnyElement> children{AnyElement(inner_child)};
    element.paint_contents(Style{}, inner_box.bounds, &inner_box, nullptr, h, children);
  };
  Interactivity outer;
  // Outer and inner use the same group name on purpose: the inner hitbox must stack on the outer
  // one, giving {1, 2}, and not replace it.
  outer.group = "card";
  outer.tab_group = true;
  outer.tab_index = 4;
  outer.window_control = 2;
  std::vector<AnyElement> children{AnyElement(inner)};
  outer.paint_contents(Style{}, outer_box.bounds, &outer_box, nullptr, host, children);

  EXPECT_EQ(during_inner, (std::vector<HitboxId>{1, 2}));
  // The entry for the name remains, but its stack is empty once both elements have finished.
  EXPECT_TRUE(host.groups.stack("card")->empty());
  const auto& ops = host.frame.tab_stops.operations();
  // Just the outer element's begin and end: the inner tab group has no index and adds nothing.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(std::get<TabStopRecord::BeginGroup>(ops[0]).tab_index, 4);
  EXPECT_TRUE(std::holds_alternative<TabStopRecord::EndGroup>(ops[1]));
  EXPECT_TRUE(host.frame.tab_stops.group_path().empty());
  ASSERT_EQ(host.frame.window_control_hitboxes.size(), 1u);
  EXPECT_EQ(host.frame.window_control_hitboxes[0].area, 2);
  // One mouse and scroll pair for each of the two elements, and no mask entries because overflow
  // is visible in both.
  EXPECT_EQ(host.log, (std::vector<std::string>{"mouse", "scroll", "mouse", "scroll"}));
}

TEST(PaintingInteractivity, DisplayNoneRegistersListenersButPaintsNoChildren) {
  FakeHost host;
  int painted = 0, downs = 0, ups = 0, actions = 0;
  auto child = std::make_shared<LoggingChild>();
  child->body = [&](InteractivityHost&) { ++painted; };
  std::vector<AnyElement> children{AnyElement(child)};
  Interactivity element;
  element.key_context = "Editor";
  element.key_down_listeners.push_back([&](const KeyDownEvent&) { ++downs; });
  element.key_up_listeners.push_back([&](const KeyUpEvent&) { ++ups; });
  element.action_listeners.emplace_back(ActionTypeId{1, 2}, [&](const void*) { ++actions; });
  Style style;
  style.display = Display::none;
  element.paint_contents(style, Bounds{{0, 0}, {1, 1}}, nullptr, nullptr, host, children);
  EXPECT_EQ(painted, 0);
  // Painting moves the listeners out of the element into the dispatch node, so the element's own
  // lists end up empty.
  EXPECT_TRUE(element.key_down_listeners.empty());
  EXPECT_TRUE(element.action_listeners.empty());
  EXPECT_EQ(host.node.key_context, std::optional<KeyContext>("Editor"));
  ASSERT_EQ(host.node.key_listeners.size(), 2u);
  // Each stored listener gets both a key down and a key up. The counts of 1 below show that a
  // listener passes on only its own kind of event; otherwise they would be 2.
  for (const auto& listener : host.node.key_listeners) {
    (*listener)(KeyEvent{KeyDownEvent{"a"}});
    (*listener)(KeyEvent{KeyUpEvent{"a"}});
  }
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(ups, 1);
  ASSERT_EQ(host.node.action_listeners.size(), 1u);
  EXPECT_EQ(host.node.action_listeners[0].first, (ActionTypeId{1, 2}));
  (*host.node.action_listeners[0].second)(nullptr);
  EXPECT_EQ(actions, 1);
}

TEST(PaintingInteractivity, ChildOfAClearedArenaStopsTheProgram) {
  FakeHost host;
  std::vector<AnyElement> children;
  {
    // AnyElement does not keep its child alive: the only shared_ptr ends with this block, and
    // painting must then stop the program rather than touch the dead child.
    auto gone = std::make_shared<LoggingChild>();
    children.emplace_back(gone);
  }
  Interactivity element;
  EXPECT_DEATH(element.paint_contents(Style{}, Bounds{}, nullptr, nullptr, host, children),
               "attempted to dereference an ArenaRef after its Arena was cleared");
}

// Gives the same index for whatever position is asked, so the test decides what the release hits.
struct FixedLayout : TextIndexLayout {
  std::optional<std::size_t> answer;
  std::optional<std::size_t> index_for_position(Point) const override { return answer; }
};

TEST(PaintingTextClick, ClicksOnlyOnReleaseOverTheText) {
  FakeHost host;
  auto layout = std::make_shared<FixedLayout>();
  layout->answer = 9;
  // Holds the text index of the press. It is shared with the listener, so the test can see when
  // the listener clears it.
  auto cell = std::make_shared<std::optional<std::size_t>>(3);
  std::vector<std::pair<std::size_t, std::size_t>> clicks;
  TextClickReleaseListener listener{{ByteRange{0, 4}}, hitbox(5), layout,
                                    [&](const auto&, auto pair, InteractivityHost&) { clicks.push_back(pair); }, cell, 3};
  MouseEvent up{MouseEventKind::up, {1, 1}};
  // A release away from the text neither clicks nor clears the pending press.
  listener(up, DispatchPhase::bubble, host);  // not hovered
  EXPECT_TRUE(clicks.empty());
  EXPECT_EQ(*cell, std::optional<std::size_t>(3));
  // From here the hitbox is hovered, so the next two events are ignored for their phase and their
  // kind alone.
  host.hovered = {5};
  listener(up, DispatchPhase::capture, host);
  listener(MouseEvent{MouseEventKind::down, {1, 1}}, DispatchPhase::bubble, host);
  EXPECT_TRUE(clicks.empty());
  EXPECT_EQ(host.refreshes, 0);

  listener(up, DispatchPhase::bubble, host);
  ASSERT_EQ(clicks.size(), 1u);
  // The click pairs the press index 3 with 9, the layout's answer at the release.
  EXPECT_EQ(clicks[0], (std::pair<std::size_t, std::size_t>{3, 9}));
  EXPECT_FALSE(cell->has_value());
  EXPECT_EQ(host.refreshes, 1);

  *cell = 2;
  // Now the release is over the hitbox but finds no text index: no click is reported, yet the
  // press is used up and a refresh is still requested.
  layout->answer.reset();
  listener(up, DispatchPhase::bubble, host);
  EXPECT_EQ(clicks.size(), 1u);
  EXPECT_FALSE(cell->has_value());  // cleared even without an index
  EXPECT_EQ(host.refreshes, 2);
}

}  // namespace
}  // namespace glaze::painting
