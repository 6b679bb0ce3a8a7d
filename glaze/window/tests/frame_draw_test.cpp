/*
 * Tests what a window does with a drawn frame whose contours or text client are not ready: the
 * frame is built as a candidate, then either shown or discarded in favour of the one already on
 * screen. The root element's callbacks read the fixture's fields at each draw, so a test sets a
 * field such as `pending` or `painting`, calls `draw()`, and looks at the status, the count of
 * presented frames and the active token. A second fixture changes the text client during
 * composition, where the old client must be reset before a new frame may go out.
 */
#include <gtest/gtest.h>

#include <limits>

#include "glaze/window/contour_frame_candidates.h"
#include "glaze/keymap/focus.h"
#include "glaze/renderer/gpu_renderer.h"
#include "glaze/renderer/tests/lavapipe.h"
#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {
namespace frame_draw_test {

using test::BoxElement;
using test::sized;

std::array<std::uint32_t, 2> id_of(const AnyWindowHandle& handle) {
  return {handle.window_id.version, handle.window_id.index};
}

class CandidateFrameDraw : public ::testing::Test, public test::WindowTest {
 protected:
  // Opens a window whose box records the candidate token it sees in prepaint and in paint and
  // marks contour preparation pending while `pending` is set.
  void open_with_candidates(std::uint64_t last_generation = 0, contour::ContourWorkerHooks hooks = {},
                            bool with_worker = false) {
    contours = std::make_shared<contour::WindowContours>();
    open([this](Window&, App&) {
      BoxElement box{sized(10, 10)};
      box.hitbox = HitboxOcclusion{};
      box.on_prepaint = [this](Bounds<float>, Window& window) { prepaint_token = window.candidate_frame_token(); };
      box.on_paint = [this](Bounds<float>, Window& window, App&) {
        paint_token = window.candidate_frame_token();
        ready_in_paint = window.is_ready_for_input();
        // The store is marked during paint, while the frame is being built, because opening a
        // candidate frame clears whatever it held before.
        if (pending) contours->store()->set_pending();
        if (failure) contours->store()->record_failure(halvo::Error(*failure));
      };
      return into_any_element(std::move(box));
    });
    if (with_worker) {
      ASSERT_TRUE(contours->configure_worker(false, std::move(hooks)).has_value());
    }
    // The opening draw ran without candidates. Installing them and refreshing leaves the window
    // due for a draw, so the caller's next frame request builds the first candidate, with
    // generation `last_generation + 1`.
    update_window([&](Window& w, App&) {
      w.set_frame_candidates(std::make_unique<ContourFrameCandidates>(id_of(handle), contours, last_generation));
      w.refresh();
    });
  }
  FrameCandidates& candidates() {
    return *update_window([](Window& w, App&) { return w.frame_candidates(); });
  }
  void draw() {
    update_window([](Window& w, App&) { w.refresh(); });
    native->simulate_frame_request();
  }

  std::shared_ptr<contour::WindowContours> contours;
  // Two layers: an empty optional means the callback has not run since the last reset, while an
  // error inside means it ran and the window refused the token.
  std::optional<halvo::Result<CandidateFrameToken>> prepaint_token, paint_token;
  std::optional<bool> ready_in_paint;
  bool pending = false;
  std::optional<std::string> failure;
};

TEST_F(CandidateFrameDraw, DrawsRaiseTheGenerationAndTheTokenAnswersOnlyInPrepaint) {
  open_with_candidates();
  native->simulate_frame_request();
  ASSERT_TRUE(prepaint_token && prepaint_token->has_value());
  const CandidateFrameToken first = **prepaint_token;
  EXPECT_EQ(first.window_id, id_of(handle));
  EXPECT_NE(first.window_id[0], 0u);
  EXPECT_EQ(candidates().active(), first);
  draw();
  ASSERT_TRUE(prepaint_token->has_value());
  EXPECT_EQ((*prepaint_token)->generation, first.generation + 1);
  EXPECT_EQ((*prepaint_token)->window_id, first.window_id);
  EXPECT_EQ(candidates().active(), **prepaint_token);

  // The same frame that gave out a token in prepaint refuses it in paint, and so does a call
  // between frames.
  ASSERT_FALSE(paint_token->has_value());
  EXPECT_EQ(paint_token->error().message, kCandidateTokenNeedsPrepaint);
  auto outside = update_window([](Window& w, App&) { return w.candidate_frame_token(); });
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().message, kCandidateTokenNeedsPrepaint);
}

TEST_F(CandidateFrameDraw, APendingFrameIsDiscardedAndWaitsOnceForItsContours) {
  open_with_candidates();
  native->simulate_frame_request();
  const std::size_t presented = native->draws;
  const auto active = candidates().active();
  ASSERT_TRUE(active.has_value());
  auto rendered_hitbox = [&] {
    return update_window([](Window& w, App&) { return w.rendered_frame().hitboxes.at(0).id; });
  };
  const auto hitbox = rendered_hitbox();

  pending = true;
  const std::uint64_t dispatched = platform->dispatcher()->main_dispatches();
  // Three held candidates in a row: each takes a generation of its own, but they share one
  // completion wait.
  for (int i = 0; i < 3; ++i) draw();
  EXPECT_EQ(candidates().status(), CandidateFrameStatus::pending());
  EXPECT_EQ(native->draws, presented);  // the screen keeps the last activated frame
  EXPECT_EQ(candidates().active(), active);
  EXPECT_EQ(rendered_hitbox(), hitbox);  // and hit-tests it
  EXPECT_FALSE(update_window([](Window& w, App&) { return w.needs_present(); }));
  EXPECT_EQ(platform->dispatcher()->main_dispatches() - dispatched, 1u);  // one completion wait
  // Input goes only into a presented frame: while the candidate is held, it is counted and
  // dropped; the frame being built still sees its own state while it paints.
  EXPECT_FALSE(update_window([](Window& w, App&) { return w.is_ready_for_input(); }));
  EXPECT_EQ(ready_in_paint, std::optional<bool>(true));
  // The point is inside the box in the shown and the held frame alike, so the event is dropped
  // because of the held candidate and not because it misses.
  native->simulate_input(MouseMoveEvent{{5, 5}, std::nullopt, {}});
  EXPECT_EQ(update_window([](Window& w, App&) { return w.dropped_pointer_events(); }), 1u);

  // The completion (none is outstanding without a worker) refreshes the window; the next draw
  // with its contours ready activates and presents.
  EXPECT_FALSE(update_window([](Window& w, App&) { return w.invalidator()->dirty; }));
  platform->dispatcher()->run_until_parked();
  EXPECT_TRUE(update_window([](Window& w, App&) { return w.invalidator()->dirty; }));
  pending = false;
  native->simulate_frame_request();
  EXPECT_EQ(candidates().status(), CandidateFrameStatus::ready());
  EXPECT_EQ(native->draws, presented + 1);
  EXPECT_TRUE(update_window([](Window& w, App&) { return w.is_ready_for_input(); }));
  // Discarded candidates use up generations: with the active frame at 1, the three held ones were
  // 2, 3 and 4, and the shown one is 5.
  EXPECT_EQ(candidates().active()->generation, active->generation + 4);
  EXPECT_NE(rendered_hitbox(), hitbox);
}

// A state used twice in each frame keeps counting through discarded candidates: a discarded
// frame hands the states it used back to the shown frame, each once and whole.
TEST_F(CandidateFrameDraw, StatesUsedInADiscardedFrameGoBackToTheShownFrame) {
  contours = std::make_shared<contour::WindowContours>();
  std::vector<int> seen;
  // The state is the count itself: the callback returns it both as the result and as the value to
  // keep, so `seen` lists what each use found plus one.
  const auto count = [&seen](Window& w, const GlobalElementId& id) {
    seen.push_back(w.with_element_state<int>(id, [](std::optional<int> n, Window&) {
      const int next = n.value_or(0) + 1;
      return std::pair{next, next};
    }));
  };
  open([&](Window&, App&) {
    BoxElement box{sized(10, 10)};
    box.element_id = ElementId::name("counted");
    box.on_prepaint = [&](Bounds<float>, Window& w) { count(w, w.global_element_id()); };
    box.on_paint = [&](Bounds<float>, Window& w, App&) {
      count(w, w.global_element_id());
      if (pending) contours->store()->set_pending();
    };
    return into_any_element(std::move(box));
  });
  update_window([&](Window& w, App&) {
    w.set_frame_candidates(std::make_unique<ContourFrameCandidates>(id_of(handle), contours, 0));
    w.refresh();
  });
  native->simulate_frame_request();
  pending = true;
  // With two uses a frame, the opening draw sees 1 and 2, the first candidate 3 and 4, the three
  // held ones 5 to 10, and the final one 11 and 12. If the state went back as the shown frame had
  // left it, each held frame would start at 5 again; if it were lost, at 1.
  for (int i = 0; i < 3; ++i) draw();
  EXPECT_EQ(candidates().status(), CandidateFrameStatus::pending());
  platform->dispatcher()->run_until_parked();
  pending = false;
  native->simulate_frame_request();
  EXPECT_EQ(candidates().status(), CandidateFrameStatus::ready());
  ASSERT_GE(seen.size(), 10u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(i) + 1) << "use " << i;
}

TEST_F(CandidateFrameDraw, FailedContourPreparationBecomesTheStatusAndPresentsNothing) {
  open_with_candidates();
  // A failure left from before the frame opened does not count: the store is cleared then.
  contours->store()->record_failure(halvo::Error("stale failure"));
  native->simulate_frame_request();
  EXPECT_EQ(candidates().status(), CandidateFrameStatus::ready());
  const std::size_t presented = native->draws;
  // Recorded in the paint of the next draw, thus after the store was cleared, so unlike the stale
  // failure it decides the frame.
  failure = "contour self-intersects";
  draw();
  EXPECT_EQ(candidates().status(), CandidateFrameStatus::failed("contour self-intersects"));
  EXPECT_EQ(native->draws, presented);
  EXPECT_FALSE(update_window([](Window& w, App&) { return w.is_ready_for_input(); }));
  EXPECT_EQ(platform->dispatcher()->pending_main(), 0u);  // nothing waits for a failed frame
}

TEST_F(CandidateFrameDraw, AnExhaustedGenerationDrawsNothingEver) {
  // Leaves one generation to hand out: the first draw takes the largest value, and a further one
  // would have to wrap to 0 and repeat old tokens.
  open_with_candidates(std::numeric_limits<std::uint64_t>::max() - 1);
  native->simulate_frame_request();  // the last generation there is
  ASSERT_TRUE(prepaint_token->has_value());
  EXPECT_EQ((*prepaint_token)->generation, std::numeric_limits<std::uint64_t>::max());
  const std::size_t presented = native->draws;
  // Two rounds, to show that the state lasts. The token is reset so that one left by the earlier
  // draw cannot pass for a new one.
  for (int i = 0; i < 2; ++i) {
    prepaint_token.reset();
    draw();
    EXPECT_FALSE(prepaint_token.has_value());  // no element phase ran
    EXPECT_EQ(candidates().status(), CandidateFrameStatus::failed(kCandidateGenerationExhausted));
    EXPECT_TRUE(candidates().exhausted());
    // Though a frame was presented before, no token stays active once the generations run out, so
    // an old one cannot be taken for the current one.
    EXPECT_FALSE(candidates().active().has_value());
    EXPECT_EQ(native->draws, presented);
    // The window must not stay due for drawing, or it would go on asking for frames that cannot be
    // built.
    EXPECT_FALSE(update_window([](Window& w, App&) { return w.invalidator()->dirty || w.needs_present(); }));
  }
}

TEST_F(CandidateFrameDraw, WithoutCandidatesEveryFrameIsReady) {
  open([](Window&, App&) { return into_any_element(BoxElement{sized(10, 10)}); });
  EXPECT_EQ(update_window([](Window& w, App&) { return w.frame_candidates(); }), nullptr);
  const std::size_t presented = native->draws;
  draw();
  EXPECT_EQ(native->draws, presented + 1);
  auto token = update_window([](Window& w, App&) { return w.candidate_frame_token(); });
  EXPECT_EQ(token.error().message, kCandidateTokenNeedsPrepaint);
}

TEST_F(CandidateFrameDraw, OnlyTheCurrentTokenOfAShownFrameIsCurrent) {
  open_with_candidates();
  native->simulate_frame_request();
  const CandidateFrameToken token = **prepaint_token;
  auto is_current = [&](std::optional<CandidateFrameToken> t) {
    return update_window([&](Window& w, App&) { return w.candidate_frame_token_is_current(t); });
  };
  EXPECT_TRUE(is_current(token));
  // Each copy differs from the current token in one field, the window's index or the generation,
  // so both are shown to count.
  CandidateFrameToken other_window = token;
  other_window.window_id[1] += 1;
  CandidateFrameToken older = token;
  older.generation -= 1;
  EXPECT_FALSE(is_current(other_window));
  EXPECT_FALSE(is_current(older));
  EXPECT_FALSE(is_current(std::nullopt));
  pending = true;
  draw();  // held back: nothing is current while the window shows an older frame
  EXPECT_FALSE(is_current(candidates().current()));
}

TEST_F(CandidateFrameDraw, TheFactoryGivesEveryNewWindowItsCandidates) {
  set_frame_candidates_factory([](Window& window) -> std::unique_ptr<FrameCandidates> {
    return std::make_unique<ContourFrameCandidates>(id_of(window.handle), std::make_shared<contour::WindowContours>());
  });
  open([](Window&, App&) { return into_any_element(BoxElement{sized(10, 10)}); });
  // The factory is not tied to this window, so it is removed again; otherwise the windows of later
  // tests would open with candidates.
  set_frame_candidates_factory(nullptr);
  auto active = update_window([](Window& w, App&) { return w.frame_candidates()->active(); });
  ASSERT_TRUE(active.has_value());  // the opening draw already ran as a candidate
  EXPECT_EQ(active->window_id, id_of(handle));
}

// The frame the window shows is the one the GPU draws: a discarded candidate's new colour never
// reaches the image.
TEST_F(CandidateFrameDraw, TheShownFrameDrawsOffscreenOnLavapipe) {
  contours = std::make_shared<contour::WindowContours>();
  // Captured by reference, so a new value set here shows up in the next draw without reopening the
  // window.
  Hsla colour{0, 1, 0.5f, 1};  // red
  open([&](Window&, App&) {
    BoxElement box{sized(20, 20)};
    box.style.background = Fill{solid_background(colour)};
    box.on_paint = [this](Bounds<float>, Window&, App&) {
      if (pending) contours->store()->set_pending();
    };
    return into_any_element(std::move(box));
  });
  update_window([&](Window& w, App&) {
    w.set_frame_candidates(std::make_unique<ContourFrameCandidates>(id_of(handle), contours));
  });
  draw();
  colour = Hsla{2.0f / 3.0f, 1, 0.5f, 1};  // blue, in a frame whose contours are still pending
  pending = true;
  draw();
  ASSERT_EQ(candidates().status(), CandidateFrameStatus::pending());

  auto renderer = gpu::GpuRenderer::create_offscreen(gpu::testing::lavapipe_context(), 32, 32);
  ASSERT_NE(renderer, nullptr);
  update_window([&](Window& w, App&) { renderer->draw(w.rendered_frame().scene); });
  gpu::OffscreenImage image = renderer->read_back();
  ASSERT_EQ(image.width, 32u);
  auto pixel = [&](std::uint32_t x, std::uint32_t y) { return &image.rgba[(y * image.width + x) * 4]; };
  const std::uint8_t* inside = pixel(10, 10);
  EXPECT_GT(inside[0], 200);  // still the red of the shown frame
  EXPECT_LT(inside[2], 50);
  EXPECT_EQ(pixel(28, 28)[3], 0);  // outside the box nothing is drawn
}

// A text client whose owner and marked text the test sets; told to unmark, it commits when
// `commits` is set.
struct Composer {
  InputOwnerIdentity owner;
  bool marked = false;
  bool commits = true;
  int unmarks = 0;
};

// Carries out the parts of a text client that the handoff looks at: identity, marked range and
// unmarking. The other queries answer nothing and the replacements do nothing. The state sits in a
// shared `Composer`, because a new handler is made at each paint while the test goes on changing
// the same client.
class ComposerHandler final : public InputHandler {
 public:
  explicit ComposerHandler(std::shared_ptr<Composer> composer) : composer_(std::move(composer)) {}
  InputOwnerIdentity owner_identity() const override { return composer_->owner; }
  std::optional<InputSelection> selected_range(bool, Window&, App&) override { return std::nullopt; }
  std::optional<Utf16Range> marked_range(Window&, App&) override {
    return composer_->marked ? std::optional<Utf16Range>(Utf16Range{0, 1}) : std::nullopt;
  }
  std::optional<std::string> text_in_range(Utf16Range, std::optional<Utf16Range>&, Window&, App&) override {
    return std::nullopt;
  }
  void replace_range(std::optional<Utf16Range>, const std::string&, Window&, App&) override {}
  void replace_and_mark_range(std::optional<Utf16Range>, const std::string&, std::optional<Utf16Range>, Window&,
                              App&) override {}
  void unmark(Window&, App&) override {
    // Counted even when the text stays marked, so a test can tell a refused commit from a client
    // that was never asked.
    ++composer_->unmarks;
    if (composer_->commits) composer_->marked = false;
  }
  std::optional<Bounds<float>> bounds_of_range(Utf16Range, Window&, App&) override { return std::nullopt; }
  std::optional<std::size_t> index_at_point(Point<float>, Window&, App&) override { return std::nullopt; }

 private:
  std::shared_ptr<Composer> composer_;
};

// Swaps the text client between frames. The paint callback registers a handler for whichever
// `Composer` `painting` points at, so setting `painting = second` makes the next candidate bring a
// new owner while the platform window still holds the handler of the first.
class InputOwnerHandoff : public CandidateFrameDraw {
 protected:
  void open_composing(bool accept_reset = false) {
    with([&](App& app) { focus = FocusHandle::create(app_focus_map(app)); });
    contours = std::make_shared<contour::WindowContours>();
    open([this](Window&, App&) {
      BoxElement box{sized(10, 10)};
      box.on_paint = [this](Bounds<float>, Window& window, App& app) {
        window.register_input_handler(focus->id(), std::make_unique<ComposerHandler>(painting), app);
      };
      return into_any_element(std::move(box));
    });
    native->accept_input_context_reset = accept_reset;
    update_window([&](Window& w, App&) {
      // The handler is registered under this focus id, so the window must have that focus before
      // the draw for it to reach the platform window, which the assertions below confirm.
      w.focus(focus->id());
      w.set_frame_candidates(std::make_unique<ContourFrameCandidates>(id_of(handle), contours));
    });
    draw();
    ASSERT_NE(native->input_handler(), nullptr);
    ASSERT_EQ(native->input_handler()->owner_identity(), first->owner);
  }
  InputContextReset reset_state() {
    return update_window([](Window& w, App&) { return w.input_context_reset(); });
  }

  std::optional<FocusHandle> focus;
  std::shared_ptr<Composer> first = std::make_shared<Composer>(Composer{{1, 1}});
  std::shared_ptr<Composer> second = std::make_shared<Composer>(Composer{{2, 2}});
  // Declared after `first` because members are initialised in order of declaration. It shares that
  // object, so changes to `first` show in the painted handler.
  std::shared_ptr<Composer> painting = first;
};

TEST_F(InputOwnerHandoff, AnOwnerChangeWhileComposingHoldsFramesUntilTheResetIsAcknowledged) {
  open_composing(true);
  const std::size_t presented = native->draws;
  // Marked text and a different owner together call for the handoff; the same owner, or a client
  // without marked text, would let the frame through.
  first->marked = true;
  painting = second;
  draw();
  EXPECT_EQ(first->unmarks, 1);
  ASSERT_EQ(native->reset_owners, std::vector<InputOwnerIdentity>{first->owner});
  EXPECT_EQ(reset_state(), InputContextReset{InputContextReset::Pending{first->owner}});
  draw();  // still waiting: held again
  EXPECT_EQ(native->draws, presented);
  EXPECT_EQ(native->input_handler()->owner_identity(), first->owner);  // the old client stays

  (*native->reset_acknowledgement)(halvo::Status{});
  platform->dispatcher()->run_until_parked();
  EXPECT_EQ(reset_state(), InputContextReset{InputContextReset::Acknowledged{first->owner}});
  draw();
  EXPECT_EQ(reset_state(), InputContextReset{InputContextReset::Idle{}});
  EXPECT_EQ(native->draws, presented + 1);
  EXPECT_EQ(native->input_handler()->owner_identity(), second->owner);
}

TEST_F(InputOwnerHandoff, AClientThatKeepsItsMarkedTextFailsTheHandoffForGood) {
  open_composing(true);
  const std::size_t presented = native->draws;
  first->marked = true;
  // `unmark` is called but leaves the text marked. The second draw shows that the failure stays:
  // the frame is held again and the first client remains installed.
  first->commits = false;
  painting = second;
  draw();
  const InputContextReset failed{InputContextReset::Failed{"The previous input client did not commit its marked text.", first->owner}};
  EXPECT_EQ(reset_state(), failed);
  draw();
  EXPECT_EQ(native->draws, presented);
  EXPECT_EQ(native->input_handler()->owner_identity(), first->owner);
}

TEST_F(InputOwnerHandoff, AComposingClientWithoutIdentityIsRefused) {
  // `{0, 0}` counts as no identity. It is set before opening, since `open_composing` checks the
  // installed handler against this owner.
  first->owner = {0, 0};
  open_composing();
  const std::size_t presented = native->draws;
  first->marked = true;
  painting = second;
  draw();
  const InputContextReset refused{
      InputContextReset::Refused{"The composing client has no concrete owner identity.", first->owner, second->owner}};
  EXPECT_EQ(reset_state(), refused);
  EXPECT_TRUE(native->reset_owners.empty());
  EXPECT_EQ(native->draws, presented);
  // Once the client holds no marked text the state returns to idle by itself.
  first->marked = false;
  draw();
  EXPECT_EQ(reset_state(), InputContextReset{InputContextReset::Idle{}});
  EXPECT_EQ(native->draws, presented + 1);
}

// A new handler object is registered at each paint, yet composing goes on: the owner is compared
// by identity value, not by handler.
TEST_F(InputOwnerHandoff, TheSameOwnerKeepsComposingWithoutAReset) {
  open_composing(true);
  const std::size_t presented = native->draws;
  first->marked = true;
  draw();
  EXPECT_EQ(reset_state(), InputContextReset{InputContextReset::Idle{}});
  EXPECT_TRUE(native->reset_owners.empty());
  EXPECT_EQ(first->unmarks, 0);
  EXPECT_EQ(native->draws, presented + 1);
}

using CandidateFrameDrawDeathTest = CandidateFrameDraw;

TEST_F(CandidateFrameDrawDeathTest, AnExhaustedContourEpochStopsTheNextDraw) {
  // An exhausted epoch ends the process, unlike an exhausted generation, which becomes the frame's
  // status. The `threadsafe` style starts the test binary anew for the child, which suits a
  // statement that sets up a worker.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Epochs start at the largest value, so there is none left to move on to. The worker is
  // configured inside the statement and thus exists in the child process alone.
  EXPECT_DEATH(
      {
        contour::ContourWorkerHooks hooks;
        hooks.first_epoch = std::numeric_limits<std::uint64_t>::max();
        open_with_candidates(0, std::move(hooks), true);
        native->simulate_frame_request();
      },
      "contour epoch exhausted");
}

}  // namespace frame_draw_test
}  // namespace
}  // namespace glaze
