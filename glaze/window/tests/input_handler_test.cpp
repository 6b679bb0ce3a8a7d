/*
 * Types into a window with two text elements and checks which view gets the text, how long a
 * handler keeps its view alive, and which handler calls get through in each state of an input
 * context reset. While painting, each element registers a handler for its focus id, and after the
 * frame the focused one is found in `native`, from where type() and the tests call it. Moving
 * focus or changing the elements therefore needs a new frame before the handler is looked at.
 * TextView logs the calls that reach it, and the tests read a copy of it through view_of().
 */
#include <gtest/gtest.h>

#include <map>

#include "glaze/window/window_input_view.h"
#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {
namespace input_handler_test {

// A text view as the input handler sees it: what reached it, in order.
struct TextView {
  std::string name;
  // Holds ASCII in these tests, so its byte size also serves as its length in UTF-16 units.
  std::string text;
  std::optional<Utf16Range> marked;
  // text_in_range and index_at_point add no entry, so a call to either doesn't show in the log.
  std::vector<std::string> calls;

  // An empty selection at the end of the text: {2, 2} for "aB".
  std::optional<InputSelection> selected_range(bool, Window&, Context<TextView>&) {
    calls.push_back("selected");
    return InputSelection{{text.size(), text.size()}, false};
  }
  std::optional<Utf16Range> marked_range(Window&, Context<TextView>&) {
    calls.push_back("marked");
    return marked;
  }
  std::optional<std::string> text_in_range(Utf16Range, std::optional<Utf16Range>&, Window&, Context<TextView>&) {
    return text;
  }
  // Appends whatever range is given. The notify is what makes the window dirty, and the tests use
  // that to see whether an edit arrived.
  void replace_range(std::optional<Utf16Range>, const std::string& typed, Window&, Context<TextView>& cx) {
    calls.push_back("replace " + typed);
    text += typed;
    marked.reset();
    cx.notify();
  }
  // Marks the units the typed text would take after the present text, {2, 3} for "k" after "aB",
  // but leaves the text alone and doesn't notify.
  void replace_and_mark_range(std::optional<Utf16Range>, const std::string& typed, std::optional<Utf16Range>, Window&,
                              Context<TextView>&) {
    calls.push_back("mark " + typed);
    marked = Utf16Range{text.size(), text.size() + typed.size()};
  }
  // Doesn't notify either, so a redraw seen after an unmark doesn't come from the view.
  void unmark(Window&, Context<TextView>&) {
    calls.push_back("unmark");
    marked.reset();
  }
  // Hands back the bounds it was given, so a test can compare the answer with those recorded at
  // paint.
  std::optional<Bounds<float>> bounds_of_range(Utf16Range, Bounds<float> element_bounds, Window&, Context<TextView>&) {
    calls.push_back("bounds");
    return element_bounds;
  }
  std::optional<std::size_t> index_at_point(Point<float>, Window&, Context<TextView>&) { return std::nullopt; }
};

// A method whose signature no longer fits is reported here, not deep inside the ViewInputHandler
// template.
static_assert(EntityInputHandler<TextView>);

class ViewInput : public ::testing::Test, public test::WindowTest {
 protected:
  void SetUp() override {
    with([&](App& app) {
      auto map = app_focus_map(app);
      // The handles and views are made before open() because the builder passed to it reads them.
      first_focus = FocusHandle::create(map);
      second_focus = FocusHandle::create(map);
      first = app.new_entity<TextView>([](Context<TextView>&) { return TextView{"first"}; });
      second = app.new_entity<TextView>([](Context<TextView>&) { return TextView{"second"}; });
    });
    // Two text elements side by side; each registers its view's handler while it paints.
    open([this](Window&, App&) {
      test::BoxElement root{test::sized(400, 300)};
      root.children.push_back(text_element(*first_focus, first));
      root.children.push_back(text_element(*second_focus, second));
      return into_any_element(std::move(root));
    });
  }

  // Prepaint puts the focus id into the next frame's dispatch tree and paint registers the handler
  // under the same id, so the two belong together. The handler gets its own strong reference to
  // the view and the bounds of this very paint.
  AnyElement text_element(const FocusHandle& handle, const Entity<TextView>& view) {
    test::BoxElement box{test::sized(100, 20)};
    const FocusId id = handle.id();
    box.on_prepaint = [id](Bounds<float>, Window& window) { window.next_frame().dispatch_tree.set_focus_id(id); };
    box.on_paint = [this, id, view](Bounds<float> bounds, Window& window, App& app) {
      painted[view.entity_id()] = bounds;
      window.register_input_handler(id, std::make_unique<ViewInputHandler<TextView>>(view, bounds), app);
    };
    return into_any_element(std::move(box));
  }

  // The frame is needed because handlers are registered during paint: until it is drawn, `native`
  // may still hold the handler of the previous focus.
  void focus(const FocusHandle& handle) {
    update_window([&](Window& w, App&) { w.focus(handle.id()); });
    native->simulate_frame_request();
  }

  // What an X11 or Wayland window does with a key press: the window first, then, while the press
  // still propagates and carries text with no modifier but shift, the held input handler.
  void type(const std::string& text, Modifiers modifiers = {}) {
    auto result = native->simulate_input(KeyDownEvent{Keystroke{modifiers, text, text}, false, 255});
    if (result && !result->propagate) return;
    if (modifiers.control || modifiers.alt || modifiers.platform || modifiers.function) return;
    // The handler is taken out for the length of the call and must be put back, or the next type()
    // would find none and insert nothing.
    if (auto handler = native->take_input_handler()) {
      handler->replace_range(std::nullopt, text);
      native->set_input_handler(std::move(handler));
    }
  }

  TextView view_of(const Entity<TextView>& view) {
    return with([&](App& app) { return view.read(app); });
  }
  bool dirty() {
    return update_window([](Window& w, App&) { return w.invalidator()->dirty; });
  }
  // Sets the state directly, with no request to the platform, so a test can reach each state in
  // one step.
  void set_reset(InputContextReset state) {
    update_window([&](Window& w, App&) { w.settle_input_context_reset(std::move(state)); });
  }

  std::optional<FocusHandle> first_focus;
  std::optional<FocusHandle> second_focus;
  Entity<TextView> first;
  Entity<TextView> second;
  // Overwritten at each paint, so it holds the bounds of the latest frame in which the view was
  // drawn.
  std::map<EntityId, Bounds<float>> painted;
};

TEST_F(ViewInput, TypedTextReachesTheFocusedViewsEntityOnly) {
  focus(*first_focus);
  type("a");
  type("B", Modifiers{.shift = true});
  type("c", Modifiers{.control = true});  // never inserted by the back end
  EXPECT_EQ(view_of(first).text, "aB");
  EXPECT_EQ(view_of(second).text, "");

  focus(*second_focus);
  ASSERT_NE(native->input_handler(), nullptr);
  const EntityId id = second.entity_id();
  // The identity is the view's entity id with the version first and the index second; swapped, it
  // would name another owner.
  EXPECT_EQ(native->input_handler()->owner_identity(), (InputOwnerIdentity{id.version, id.index}));
  type("z");
  EXPECT_EQ(view_of(first).text, "aB");
  EXPECT_EQ(view_of(second).text, "z");
  // The view's own context was the one notified: its window draws again.
  EXPECT_TRUE(dirty());

  // The bounds are the painting element's, as recorded when it registered.
  EXPECT_EQ(native->input_handler()->bounds_of_range({0, 1}), painted.at(id));
}

TEST_F(ViewInput, AHandlerForAnUnfocusedIdIsDroppedAndReleasesItsView) {
  focus(*first_focus);
  // The only strong reference to the third view moves into the handler, so the view must die with
  // it once registration turns the handler away. The weak one is returned to check that after the
  // update has ended.
  auto [weak, registered] = with([&](App& app) {
    auto view = app.new_entity<TextView>([](Context<TextView>&) { return TextView{"third"}; });
    WeakEntity<TextView> weak = view.downgrade();
    std::size_t registered = 0;
    (void)app.update_window(handle.window_id, [&](Window& w, App& app) {
      // Compares sizes before and after, as the frame may already hold other handlers.
      const std::size_t before = w.next_frame().input_handlers.size();
      w.register_input_handler(second_focus->id(), std::make_unique<ViewInputHandler<TextView>>(std::move(view),
                                                                                               Bounds<float>{}),
                               app);
      registered = w.next_frame().input_handlers.size() - before;
    });
    return std::pair{weak, registered};
  });
  EXPECT_EQ(registered, 0u);
  EXPECT_FALSE(weak.upgrade().has_value());

  // The focused view's handler keeps it alive from the platform window until focus leaves it.
  WeakEntity<TextView> held = first.downgrade();
  with([&](App& app) {
    root.update(app, [&](test::RootView& view, Context<test::RootView>& cx) {
      // The new builder captures only a weak reference. The one from SetUp reads `first` through
      // the fixture, which would be empty once the test lets go of it.
      view.build = [this, held](Window&, App&) {
        test::BoxElement root{test::sized(400, 300)};
        root.children.push_back(text_element(*first_focus, *held.upgrade()));
        return into_any_element(std::move(root));
      };
      cx.notify();
    });
  });
  // This frame is drawn while `first` still holds the view, so upgrade() in the builder succeeds
  // and a new handler takes its own reference.
  native->simulate_frame_request();
  // With the fixture's reference gone, the view lives on through its handler.
  first = Entity<TextView>();
  ASSERT_NE(native->input_handler(), nullptr);
  EXPECT_TRUE(held.upgrade().has_value());
  with([&](App& app) {
    root.update(app, [&](test::RootView& view, Context<test::RootView>& cx) {
      // A frame without text elements registers no handler, so `native` ends up with none and the
      // view's last reference goes with the old one.
      view.build = [](Window&, App&) { return into_any_element(test::BoxElement{test::sized(10, 10)}); };
      cx.notify();
    });
  });
  native->simulate_frame_request();
  EXPECT_EQ(native->input_handler(), nullptr);
  EXPECT_FALSE(held.upgrade().has_value());
}

TEST_F(ViewInput, EditsWaitOutAResetAndBoundsNeedAWindowReadyForInput) {
  constexpr InputOwnerIdentity kOwner{3, 7};
  // `edits` says whether the two replacing calls reach the view, `bounds` whether a bounds query
  // gets an answer.
  struct Case {
    const char* name;
    InputContextReset state;
    bool edits;
    bool bounds;
  };
  // Refused is the row where the two differ: text may still be typed, but the window isn't ready
  // for input, so it gives no bounds.
  const Case cases[] = {
      {"idle", {InputContextReset::Idle{}}, true, true},
      {"refused", {InputContextReset::Refused{"no reset here", kOwner, std::nullopt}}, true, false},
      {"pending", {InputContextReset::Pending{kOwner}}, false, false},
      {"acknowledged", {InputContextReset::Acknowledged{kOwner}}, false, false},
      {"failed", {InputContextReset::Failed{"lost", kOwner}}, false, false},
  };
  focus(*first_focus);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row ended with an unmark that left the window dirty. Going back to the default
    // state and drawing a frame clears that, so dirty() below speaks for this row alone.
    set_reset({});
    native->simulate_frame_request();
    ASSERT_FALSE(dirty());
    // Cleared after the frame, so calls made while drawing don't count, and without a notify, so
    // the window stays undirtied.
    with([&](App& app) { first.update(app, [](TextView& view, Context<TextView>&) { view.calls.clear(); }); });
    set_reset(c.state);

    // The reference is good for the rest of the row because no further frame is drawn in it; a
    // frame may replace the handler.
    PlatformInputHandler& handler = *native->input_handler();
    handler.replace_and_mark_range(std::nullopt, "k", std::nullopt);
    handler.replace_range(std::nullopt, "x");
    // Also shows that setting the reset state doesn't dirty the window by itself, or the pending
    // row would fail here.
    EXPECT_EQ(dirty(), c.edits);
    const bool answered = handler.bounds_of_range({0, 1}).has_value();
    EXPECT_EQ(answered, c.bounds);
    // Queries and unmark run in every state; unmark always redraws.
    EXPECT_TRUE(handler.selected_range(true).has_value());
    (void)handler.marked_range();
    handler.unmark();
    EXPECT_TRUE(dirty());

    // Built in the order of the calls above: idle gives all six entries, refused lacks "bounds",
    // and pending has just "selected", "marked" and "unmark".
    std::vector<std::string> expected;
    if (c.edits) expected = {"mark k", "replace x"};
    if (c.bounds) expected.push_back("bounds");
    expected.insert(expected.end(), {"selected", "marked", "unmark"});
    EXPECT_EQ(view_of(first).calls, expected);
  }
}

}  // namespace input_handler_test
}  // namespace
}  // namespace glaze
