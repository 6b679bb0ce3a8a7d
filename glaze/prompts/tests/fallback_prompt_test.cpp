// Window prompts on the test platform: the fallback view drawn above the root, answers picked
// with scripted clicks, prompts replacing each other, and the application's own builder.

#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "glaze/prompts/fallback_prompt_renderer.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"

namespace glaze::window::prompts {
namespace {

constexpr Hsla kRootColor{0.66f, 1, 0.5f, 1};
// Turns the prompt's rem constants into the pixels expected in the scene, so it has to equal the
// window's rem size.
constexpr float kRemPixels = 16;

// The helpers read the last rendered frame. A helper that changes what is shown therefore requests
// a frame before it returns, and a test that changes the window by other means has to request one
// itself before it looks at the scene.
class WindowPrompts : public ::testing::Test, public test::WindowTest {
 protected:
  WindowPrompts() { platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>(); }

  // A window whose root is a coloured 800x600 field holding a focusable 100x100 element.
  void open_window() {
    // Made before open(), because the root builder dereferences `earlier` when it tracks the
    // field's focus. The optional stays set, so that tests can compare the final focus with this
    // handle.
    earlier = with([](App& app) { return FocusHandle::create(app_focus_map(app)); });
    open([this](Window&, App&) {
      return into_any_element(div().size_full().bg(kRootColor).child(
          div().id(ElementId::name("field")).w(Length::px(100)).h(Length::px(100)).track_focus(*earlier)));
    });
    // Focus is put on the field up front: a prompt then has an earlier focus to give back when it
    // ends.
    update_window([this](Window& w, App&) { w.focus(earlier->id()); });
    native->simulate_frame_request();
  }

  // Asks the window for a prompt and hands back the receiver, which later yields the index of the
  // picked answer, counted from 0. With {"Save", "Discard", "Cancel"}, a click on "Discard" yields
  // 1.
  OneShotReceiver<std::size_t> prompt(std::string message, std::optional<std::string> detail,
                                      std::vector<std::string> answers) {
    auto receiver = update_window([&](Window& w, App& app) {
      return w.prompt(PromptLevel::Warning, std::move(message), std::move(detail), std::move(answers), app);
    });
    // Without this frame the scene would still be the one from before the prompt, and
    // answer_rows() would find nothing to click.
    native->simulate_frame_request();
    return receiver;
  }

  std::vector<scene::Quad> quads() {
    return update_window([](Window& w, App&) { return w.rendered_frame().scene.quads; });
  }
  // The bounds of the answer rows, by their borders (painted in four bands of one quad each).
  std::vector<Bounds<float>> answer_rows() {
    std::vector<Bounds<float>> rows;
    // The four border quads of a row share its bounds, so the search in `rows` keeps one entry per
    // row: three answers give twelve matching quads and three entries. Entries stay in scene
    // order, which the tests take to be the order of the answers.
    for (const auto& quad : quads())
      if (quad.border_color == kAnswerBorderColor && quad.border_widths.top == kAnswerBorderPixels &&
          std::find(rows.begin(), rows.end(), quad.bounds) == rows.end())
        rows.push_back(quad.bounds);
    return rows;
  }
  // Glyphs painted inside `bounds`.
  std::size_t glyphs_in(const Bounds<float>& bounds) {
    auto sprites = update_window([](Window& w, App&) { return w.rendered_frame().scene.monochrome_sprites; });
    return std::count_if(sprites.begin(), sprites.end(), [&](const scene::MonochromeSprite& sprite) {
      Point<float> centre{sprite.bounds.origin.x + sprite.bounds.size.width / 2,
                          sprite.bounds.origin.y + sprite.bounds.size.height / 2};
      return contains(bounds, centre);
    });
  }
  void click(const Bounds<float>& bounds) {
    Point<float> at{bounds.origin.x + bounds.size.width / 2, bounds.origin.y + bounds.size.height / 2};
    native->simulate_input(MouseDownEvent{MouseButton::Left, at, {}, 1, false});
    // The frame between press and release means the release meets the tree as redrawn after the
    // press. The one after the release lets callers read the outcome from the scene at once.
    native->simulate_frame_request();
    native->simulate_input(MouseUpEvent{MouseButton::Left, at, {}, 1});
    native->simulate_frame_request();
  }
  float box_centre_x() { return 400; }
  std::optional<FocusId> focus_id() {
    return update_window([](Window& w, App&) { return w.focus_id(); });
  }
  bool has_prompt() {
    return update_window([](Window& w, App&) { return w.has_prompt(); });
  }

  std::optional<FocusHandle> earlier;
};

TEST_F(WindowPrompts, TheFallbackDimsTheWindowAndCentresItsBoxAboveTheRoot) {
  open_window();
  with([](App& app) { install_fallback_prompt_renderer(app); });
  auto answer = prompt("Save changes?", "They are lost otherwise.", {"Save", "Discard", "Cancel"});
  // An empty optional means no outcome yet. Once settled it holds a result: the answer's index, or
  // an error when the prompt ended unanswered.
  EXPECT_FALSE(answer.try_receive().has_value());

  std::vector<scene::Quad> painted = quads();
  auto find = [&](Hsla color) {
    return std::find_if(painted.begin(), painted.end(),
                        [&](const scene::Quad& q) { return fill_color(q.background) == color; });
  };
  auto root = find(kRootColor);
  auto backdrop = find(kBackdropColor);
  auto box = find(kPromptBoxColor);
  ASSERT_NE(root, painted.end());
  ASSERT_NE(backdrop, painted.end());
  ASSERT_NE(box, painted.end());
  EXPECT_EQ(backdrop->bounds, (Bounds<float>{{0, 0}, {800, 600}}));
  // A larger order is painted later, so these two checks put the backdrop over the root and the
  // box over the backdrop.
  EXPECT_GT(backdrop->order, root->order);
  EXPECT_GT(box->order, backdrop->order);
  EXPECT_FLOAT_EQ(box->bounds.size.width, kPromptWidthRems * kRemPixels);
  EXPECT_FLOAT_EQ(box->bounds.origin.x + box->bounds.size.width / 2, 400);
  EXPECT_NEAR(box->bounds.origin.y + box->bounds.size.height / 2, 300, 0.5f);
  EXPECT_FLOAT_EQ(box->corner_radii.top_left, kPromptCornerRadiusRems * kRemPixels);

  std::vector<Bounds<float>> rows = answer_rows();
  ASSERT_EQ(rows.size(), 3u);
  const float padding = kPromptPaddingRems * kRemPixels;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_FLOAT_EQ(rows[i].origin.x, box->bounds.origin.x + padding) << i;
    EXPECT_FLOAT_EQ(rows[i].size.width, box->bounds.size.width - 2 * padding) << i;
    if (i > 0) {
      EXPECT_FLOAT_EQ(rows[i].origin.y, rows[i - 1].origin.y + rows[i - 1].size.height + kAnswerTopMarginRems * kRemPixels);
    }
  }
  EXPECT_FLOAT_EQ(rows.back().origin.y + rows.back().size.height, box->bounds.origin.y + box->bounds.size.height - padding);
  // Message and detail above the rows, each label inside its row.
  EXPECT_GT(glyphs_in({box->bounds.origin, {box->bounds.size.width, rows[0].origin.y - box->bounds.origin.y}}), 0u);
  // One glyph per letter: 4 for "Save", 7 for "Discard", 6 for "Cancel".
  EXPECT_EQ(glyphs_in(rows[0]), 4u);
  EXPECT_EQ(glyphs_in(rows[1]), 7u);
  EXPECT_EQ(glyphs_in(rows[2]), 6u);
}

TEST_F(WindowPrompts, AClickedAnswerIsDeliveredAndTheEarlierFocusComesBack) {
  open_window();
  with([](App& app) { install_fallback_prompt_renderer(app); });
  auto answer = prompt("Save changes?", std::nullopt, {"Save", "Discard", "Cancel"});
  ASSERT_TRUE(focus_id().has_value());
  EXPECT_NE(*focus_id(), earlier->id());  // the prompt holds the focus while it is shown

  std::vector<Bounds<float>> rows = answer_rows();
  ASSERT_EQ(rows.size(), 3u);
  // The box shows the arrow, its answer rows the pointing hand.
  native->simulate_hover(true);
  native->simulate_input(MouseMoveEvent{{box_centre_x(), rows[1].origin.y + 2}, std::nullopt, {}});
  native->simulate_frame_request();
  EXPECT_EQ(platform->cursor_style, CursorStyle::PointingHand);
  // Two pixels above the first row is outside the answers but still inside the box, so the box's
  // own cursor applies.
  native->simulate_input(MouseMoveEvent{{box_centre_x(), rows[0].origin.y - 2}, std::nullopt, {}});
  native->simulate_frame_request();
  EXPECT_EQ(platform->cursor_style, CursorStyle::Arrow);
  click(rows[1]);
  auto outcome = answer.try_receive();
  ASSERT_TRUE(outcome && outcome->has_value());
  // The first `*` opens the optional, the second the result; index 1 is "Discard".
  EXPECT_EQ(**outcome, 1u);
  EXPECT_FALSE(has_prompt());
  EXPECT_EQ(focus_id(), earlier->id());
  // click() drew a frame after the release, so this scene is the one without the prompt.
  for (const auto& quad : quads()) EXPECT_NE(fill_color(quad.background), kBackdropColor);
}

TEST_F(WindowPrompts, ASecondPromptReplacesTheFirstWhichIsNeverAnswered) {
  open_window();
  with([](App& app) { install_fallback_prompt_renderer(app); });
  auto first = prompt("First?", std::nullopt, {"Yes", "No"});
  auto second = prompt("Second?", "Detail", {"One", "Two", "Three"});

  auto dropped = first.try_receive();
  ASSERT_TRUE(dropped.has_value());
  ASSERT_FALSE(dropped->has_value());
  EXPECT_EQ(dropped->error().message, kOneShotCanceled);
  int backdrops = 0;
  // Adds 1 for a match and 0 otherwise. Two would mean the replaced prompt is still drawn under
  // the new one.
  for (const auto& quad : quads()) backdrops += fill_color(quad.background) == kBackdropColor;
  EXPECT_EQ(backdrops, 1);

  std::vector<Bounds<float>> rows = answer_rows();
  ASSERT_EQ(rows.size(), 3u);
  click(rows[2]);
  auto outcome = second.try_receive();
  ASSERT_TRUE(outcome && outcome->has_value());
  EXPECT_EQ(**outcome, 2u);
  // The focus goes back to where it was before the first prompt, not to the replaced prompt.
  EXPECT_EQ(focus_id(), earlier->id());
}

TEST_F(WindowPrompts, APromptWhoseWindowClosesIsNeverAnswered) {
  open_window();
  with([](App& app) { install_fallback_prompt_renderer(app); });
  auto answer = prompt("Quit?", std::nullopt, {"Quit"});
  native->simulate_close();
  with([](App& app) { app.update([](App&) {}); });  // the window goes with the next flush
  auto outcome = answer.try_receive();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().message, kOneShotCanceled);
}

// A view of the application's own prompt builder: it answers when told to.
struct OwnPrompt {
  // render() tracks this same handle, which is also passed to with_view(), so the focus the window
  // reports can be matched to the view.
  FocusHandle focus;
  AnyElement render(Window&, Context<OwnPrompt>&) {
    return into_any_element(div().size_full().bg(Hsla{0.33f, 1, 0.5f, 1}).track_focus(focus));
  }
};

TEST_F(WindowPrompts, TheApplicationsBuilderTakesPrecedenceOverTheFallback) {
  open_window();
  // Declared outside the with() call because the builder captures both by reference and runs
  // later, when prompt() is called.
  std::vector<PromptRequest> requests;
  std::optional<Entity<OwnPrompt>> own;
  with([&](App& app) {
    install_fallback_prompt_renderer(app);
    // The fallback is installed as well, so an empty answer_rows() below shows a choice between
    // the two and not the lack of a fallback.
    app.set_prompt_builder([&](PromptRequest request, PromptHandle handle, Window& window, App& app) {
      requests.push_back(request);
      FocusHandle focus = FocusHandle::create(app_focus_map(app));
      own = app.new_entity<OwnPrompt>([&](Context<OwnPrompt>&) { return OwnPrompt{focus}; });
      return std::move(handle).with_view(*own, focus, window, app);
    });
  });
  auto answer = prompt("Question", "Detail", {"A", "B"});
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].level, PromptLevel::Warning);
  EXPECT_EQ(requests[0].message, "Question");
  EXPECT_EQ(requests[0].detail, "Detail");
  EXPECT_EQ(requests[0].answers, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(answer_rows().empty());  // no fallback drawn
  FocusId own_focus = with([&](App& app) { return own->read(app).focus.id(); });
  EXPECT_EQ(focus_id(), own_focus);

  // Only the first answer counts.
  with([&](App& app) {
    // Both responses are emitted in one update. The receiver keeps index 1 from the first; the 0
    // that follows changes nothing.
    own->update(app, [](OwnPrompt&, Context<OwnPrompt>& cx) {
      cx.emit(PromptResponse{1});
      cx.emit(PromptResponse{0});
    });
  });
  auto outcome = answer.try_receive();
  ASSERT_TRUE(outcome && outcome->has_value());
  EXPECT_EQ(**outcome, 1u);
  EXPECT_FALSE(has_prompt());
  EXPECT_EQ(focus_id(), earlier->id());
}

TEST_F(WindowPrompts, WithNoBuilderAtAllThePromptIsRefused) {
  open_window();
  // Neither a fallback nor a builder is installed here, so the receiver comes back already settled
  // with an error, and the focus stays on the field.
  auto answer = prompt("Question", std::nullopt, {"OK"});
  auto outcome = answer.try_receive();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->has_value());
  EXPECT_FALSE(has_prompt());
  EXPECT_EQ(focus_id(), earlier->id());
}

}  // namespace
}  // namespace glaze::window::prompts
