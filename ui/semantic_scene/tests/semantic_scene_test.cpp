// What a window's semantic scene captures from a sample view, and the captures it refuses.

#include <gtest/gtest.h>

#include <algorithm>

#include "glaze/elements/div.h"
#include "testing/glaze/window_fixture.h"
#include "ui/semantic/semantic_id.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::semantic {
namespace {
namespace semantic_scene_test {

using glaze::App;
using glaze::Window;

// Only the key, role and label are filled in. The rest keeps its defaults: an absent value, no
// actions, no focus handle and not hidden, so a test adds just the fields it is about.
PaintedSemantics painted(std::string key, Role role, std::string label = {}) {
  PaintedSemantics p;
  p.author_key = std::move(key);
  p.role = role;
  p.label = std::move(label);
  return p;
}

// A plain sized element that registers nothing with the scene. It gives a semantic element its
// size, or takes up room in the column without adding a node.
glaze::AnyElement box(float w, float h) { return glaze::into_any_element(glaze::test::BoxElement{glaze::test::sized(w, h)}); }

// Holds the scene and the child builder that the window's view reads again on each build. A test
// changes what the next capture sees by changing `build_children`, or a local the builder refers
// to, and then calling `frame()`. Locals captured by reference must therefore outlive the frames
// that use them.
class SemanticSceneTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  // The sample view: a window node holding what `children` builds, in a 400 × 300 column.
  void open_view(std::function<std::vector<glaze::AnyElement>(const SemanticSceneHandle&)> children,
                 WindowReadiness readiness = {}) {
    build_children = std::move(children);
    open([this](Window&, App&) {
      // The scene is made from the window's identity, so the window has to open first. Until the
      // scene exists the view draws this placeholder and leaves `build_children` alone.
      if (!scene) return box(10, 10);
      auto column = glaze::div().w(glaze::Length::px(400)).h(glaze::Length::px(300)).overflow_hidden();
      (void)std::move(column).children(build_children(scene));
      // The root element wraps the clipping column, so the window node lies outside the clip and
      // the children register beneath it. Without a root they would have no parent and the capture
      // would fail with `MissingRoot`.
      return glaze::into_any_element(SemanticElement("halvo.window", scene, glaze::into_any_element(std::move(column)))
                                         .root()
                                         .snapshot(painted("halvo.window", Role::Window, "Halvo")));
    });
    // This comes after `open` and before `frame()`: the frame below is the first one drawn with a
    // scene, and so the first that is captured.
    update_window([&](Window& w, App&) { scene = std::make_shared<SemanticScene>(window_identity_of(w), readiness); });
    frame();
  }
  // Runs one whole capture: the notification has the view built again, the frame request draws it,
  // and the empty `with` lets the deferred finishing step run. Reading `latest()` before that last
  // step would show the result of the frame before.
  void frame() {
    with([&](App& app) { root.update(app, [](auto&, auto& cx) { cx.notify(); }); });
    native->simulate_frame_request();
    with([](App&) {});  // the finishing step runs as a deferred effect
  }
  // Null both when nothing was captured yet and when the latest capture was refused. The pointer
  // leads into the scene's own `latest_`, so fetch it again after each `frame()` and copy any
  // value that is to be compared across frames.
  const CapturedTree* captured() {
    if (!scene->latest()) return nullptr;
    return std::get_if<CapturedTree>(&scene->latest()->outcome);
  }
  // The counterpart of `captured()`: empty when there is no result yet, and also when the latest
  // result is a tree.
  std::optional<SceneError> refusal() {
    if (!scene->latest()) return std::nullopt;
    if (const auto* e = std::get_if<SceneError>(&scene->latest()->outcome)) return *e;
    return std::nullopt;
  }

  std::function<std::vector<glaze::AnyElement>(const SemanticSceneHandle&)> build_children;
  // Null until the window is open. Resetting it brings back the placeholder for the next window
  // that is opened.
  SemanticSceneHandle scene;
};

TEST_F(SemanticSceneTest, CapturesASampleViewAsOneCheckedTree) {
  std::optional<glaze::FocusHandle> handle;
  with([&](App& app) { handle = glaze::FocusHandle::create(glaze::app_focus_map(app)); });
  open_view([&](const SemanticSceneHandle& s) {
    PaintedSemantics button = painted("chat.send", Role::Button, "Send");
    // The two actions become two bindings, the click with a text payload and the focus with an
    // empty one. Listing Focus requires the handle set on the next line; without it the capture is
    // refused with `MissingFocusHandle`.
    button.actions = {{ActionKind::Click, std::string("chat.send")}, {ActionKind::Focus, {}}};
    button.focus_handle = handle->id();
    std::vector<glaze::AnyElement> out;
    out.push_back(glaze::into_any_element(SemanticElement("chat.send", s, box(80, 20)).snapshot(button)));
    out.push_back(glaze::into_any_element(SemanticElement("chat.status", s, box(200, 20)).snapshot(painted("chat.status", Role::Label, "Ready"))));
    // Pushed below the column's clip: published hidden.
    out.push_back(box(10, 400));
    // The boxes above take 20 + 20 + 400 pixels, so this one starts at 440, below the column's
    // height of 300.
    out.push_back(glaze::into_any_element(SemanticElement("chat.offscreen", s, box(50, 20)).snapshot(painted("chat.offscreen", Role::Label, "Later"))));
    return out;
  });
  // The tree records the focus as it stood at capture, so moving it needs another frame before the
  // result is read.
  update_window([&](Window& w, App&) { w.focus(handle->id()); });
  frame();
  const CapturedTree* tree = captured();
  ASSERT_TRUE(tree) << refusal()->text();
  const auto& nodes = tree->checked.tree.nodes;
  // The root and three semantic children. The 400 pixel spacer adds no node, and the clipped label
  // still counts because it is marked hidden rather than dropped.
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].children, (std::vector<SemanticId>{nodes[1].id, nodes[2].id, nodes[3].id}));
  EXPECT_EQ(nodes[1].bounds, (NodeBounds{0, 0, 80, 20}));
  EXPECT_FALSE(nodes[2].hidden);
  EXPECT_TRUE(nodes[3].hidden);
  EXPECT_EQ(tree->checked.tree.focus, nodes[1].id);
  // Only the button lists actions. Bindings keep the order of that list, so the first one is the
  // click.
  ASSERT_EQ(tree->bindings.size(), 2u);
  EXPECT_EQ(std::get<std::string>(tree->bindings[0].action.payload), "chat.send");
  // Copied before the next frame, which puts a new result in place. The larger number then proves
  // that the second frame made a capture of its own.
  const std::uint64_t first = tree->checked.tree.generation;
  frame();
  EXPECT_GT(captured()->checked.tree.generation, first);
}

// A button that lists only its click but publishes its focus handle still holds the focus in a
// checked tree once a click has moved the focus to it.
TEST_F(SemanticSceneTest, AControlWithAFocusHandleCanHoldTheFocus) {
  std::optional<glaze::FocusHandle> handle;
  with([&](App& app) { handle = glaze::FocusHandle::create(glaze::app_focus_map(app)); });
  open_view([&](const SemanticSceneHandle& s) {
    PaintedSemantics button = painted("commands.cancel", Role::Button, "Cancel");
    button.actions = {{ActionKind::Click, std::string("commands.cancel")}};
    button.focus_handle = handle->id();
    std::vector<glaze::AnyElement> out;
    out.push_back(glaze::into_any_element(SemanticElement("commands.cancel", s, box(80, 20)).snapshot(button)));
    return out;
  });
  update_window([&](Window& w, App&) { w.focus(handle->id()); });
  frame();
  const CapturedTree* tree = captured();
  ASSERT_TRUE(tree) << refusal()->text();
  // The id follows from the key alone, so a test can work out the expected id without searching
  // the tree for it.
  const auto id = *node_id_from_key("commands.cancel");
  EXPECT_EQ(tree->checked.tree.focus, id);
  for (const auto& node : tree->checked.tree.nodes)
    if (node.id == id) {
      // The button listed only Click, so the Focus kind found here comes from its focus handle.
      EXPECT_NE(std::find(node.actions.begin(), node.actions.end(), static_cast<std::uint8_t>(ActionKind::Focus)),
                node.actions.end());
    }
}

// One row of the refusal table. `expected` is a whole `SceneError`; rows that give just a
// `SceneErrorKind` are converted to one.
struct Refused {
  const char* name;
  std::function<std::vector<glaze::AnyElement>(const SemanticSceneHandle&)> children;
  SceneError expected;
};

// The compact window offers five custom actions; the tree names the kind once and each payload
// stays a binding of its own.
TEST_F(SemanticSceneTest, SeveralCustomActionsOfOneNodeAreOneKindWithABindingEach) {
  open_view([&](const SemanticSceneHandle& s) {
    PaintedSemantics preview = painted("launcher.preview", Role::Group, "Recent applications");
    // Three actions of the same kind that differ only in their payload, which is what has to
    // survive in the bindings.
    for (const char* verb : {"preview:upper", "preview:lower", "preview:next"})
      preview.actions.push_back({ActionKind::CustomAction, std::string(verb)});
    std::vector<glaze::AnyElement> out;
    out.push_back(glaze::into_any_element(SemanticElement("launcher.preview", s, box(80, 20)).snapshot(preview)));
    return out;
  });
  const CapturedTree* tree = captured();
  ASSERT_TRUE(tree) << refusal()->text();
  const auto id = *node_id_from_key("launcher.preview");
  for (const auto& node : tree->checked.tree.nodes)
    if (node.id == id) { EXPECT_EQ(node.actions, std::vector<std::uint8_t>{static_cast<std::uint8_t>(ActionKind::CustomAction)}); }
  // Bindings are kept for the whole window, so they are filtered by node. Their order must match
  // the order in which the actions were listed.
  std::vector<std::string> payloads;
  for (const auto& binding : tree->bindings)
    if (binding.node == id) payloads.push_back(std::get<std::string>(binding.action.payload));
  EXPECT_EQ(payloads, (std::vector<std::string>{"preview:upper", "preview:lower", "preview:next"}));
}

TEST_F(SemanticSceneTest, RefusesBrokenCapturesWithTheirFirstFailure) {
  const auto label = [](const SemanticSceneHandle& s, std::string key) {
    return glaze::into_any_element(SemanticElement(key, s, box(20, 20)).snapshot(painted(key, Role::Label, "x")));
  };
  const std::vector<Refused> cases = {
      {"duplicate key", [&](auto& s) { std::vector<glaze::AnyElement> v; v.push_back(label(s, "a")); v.push_back(label(s, "a")); return v; },
       SceneErrorKind::DuplicateNode},
      {"nothing painted", [&](auto& s) { std::vector<glaze::AnyElement> v; v.push_back(glaze::into_any_element(SemanticElement("a", s, box(5, 5)))); return v; },
       SceneErrorKind::MissingPaintData},
      {"unlabelled button", [&](auto& s) {
         // The label is left empty while a click is offered. The tree check finds this one, so the
         // expected error wraps a node error carrying the id made from the key.
         PaintedSemantics b = painted("b", Role::Button);
         b.actions = {{ActionKind::Click, {}}};
         std::vector<glaze::AnyElement> v; v.push_back(glaze::into_any_element(SemanticElement("b", s, box(5, 5)).snapshot(b))); return v; },
       SceneError::from_tree(SemanticError::node_error(*node_id_from_key("b"), "unnamed interactive node"))},
      {"unmasked password", [&](auto& s) {
         PaintedSemantics p = painted("pw", Role::PasswordInput, "Password");
         // A password field must report its value as masked; a plain text value refuses the whole
         // capture, and does not just drop the node.
         p.value = PaintedValue::of("hunter2");
         std::vector<glaze::AnyElement> v; v.push_back(glaze::into_any_element(SemanticElement("pw", s, box(5, 5)).snapshot(p))); return v; },
       SceneErrorKind::SecretExposure},
      {"masked value with a description", [&](auto& s) {
         PaintedSemantics p = painted("pw", Role::PasswordInput, "Password");
         p.value = PaintedValue::masked();
         // The masked value itself holds no text, but a description could still carry the secret,
         // so the two may not appear together.
         p.description = "hunter2";
         std::vector<glaze::AnyElement> v; v.push_back(glaze::into_any_element(SemanticElement("pw", s, box(5, 5)).snapshot(p))); return v; },
       SceneErrorKind::SecretExposure},
      {"text under a secret", [&](auto& s) {
         PaintedSemantics p = painted("pw", Role::PasswordInput, "Password");
         p.value = PaintedValue::masked();
         std::vector<glaze::AnyElement> inner;
         // This label would be accepted elsewhere. It is refused for its place under a masked
         // node, where its text could reveal what the mask hides.
         inner.push_back(glaze::into_any_element(SemanticElement("pw.text", s, box(5, 5)).snapshot(painted("pw.text", Role::Label, "x"))));
         auto holder = glaze::div().children(std::move(inner));
         std::vector<glaze::AnyElement> v;
         v.push_back(glaze::into_any_element(SemanticElement("pw", s, glaze::into_any_element(std::move(holder))).snapshot(p)));
         return v; },
       SceneErrorKind::SecretExposure},
      {"focus without handle", [&](auto& s) {
         PaintedSemantics b = painted("f", Role::Button, "Go");
         // Focus is listed with no handle to move the focus to. The reverse, a handle without the
         // listed action, is accepted.
         b.actions = {{ActionKind::Focus, {}}};
         std::vector<glaze::AnyElement> v; v.push_back(glaze::into_any_element(SemanticElement("f", s, box(5, 5)).snapshot(b))); return v; },
       SceneErrorKind::MissingFocusHandle},
  };
  for (const Refused& c : cases) {
    // Each case opens a window of its own. With the old scene still set, the new window's first
    // draw would register its elements in the scene of the previous window.
    scene.reset();
    // A good view is captured first, so the case starts from a published tree. The refusal read
    // further down then shows that the error took that tree's place in `latest()`.
    open_view([](auto& s) { std::vector<glaze::AnyElement> v; v.push_back(glaze::into_any_element(SemanticElement("ok", s, box(5, 5)).snapshot(painted("ok", Role::Label, "ok")))); return v; });
    ASSERT_TRUE(captured()) << c.name;
    // Only the children change; window and scene stay the same, so the refusal can only come from
    // the new view.
    build_children = c.children;
    frame();
    ASSERT_TRUE(refusal()) << c.name;
    EXPECT_EQ(*refusal(), c.expected) << c.name << ": " << refusal()->text();
  }
}

// A view that cannot describe what it painted (too much text, a run it cannot encode) is left
// out with what lies under it, and the selection that named it goes; the rest of the window is
// published. A view whose paint is not yet current still holds the whole capture back.
TEST_F(SemanticSceneTest, ANodeItsViewCannotDescribeIsLeftOutAndTheRestPublished) {
  // The provider reads this at paint time, so setting it before `frame()` decides what the text
  // run reports in that frame.
  std::optional<SceneError> run_refusal;
  open_view([&](const SemanticSceneHandle& s) {
    PaintedSemantics field = painted("f", Role::TextInput, "Field");
    field.value = PaintedValue::of("x");
    const SemanticId run = *node_id_from_key("f.text");
    // Both ends of the selection name the run's node, so the selection is valid only while that
    // node is in the tree.
    field.text_selection = SemanticSelection{run, 0, run, 0};
    auto text = SemanticElement("f.text", s, box(50, 20)).provider([&](Window&, App&) -> std::expected<PaintedSemantics, SceneError> {
      if (run_refusal) return std::unexpected(*run_refusal);
      PaintedSemantics p = painted("f.text", Role::TextRun);
      p.value = PaintedValue::of("x");
      p.text_run = SemanticTextRun{{1}, {}, std::nullopt, std::nullopt, TextDirection::LeftToRight};
      return p;
    });
    std::vector<glaze::AnyElement> v;
    v.push_back(glaze::into_any_element(SemanticElement("ok", s, box(5, 5)).snapshot(painted("ok", Role::Label, "ok"))));
    v.push_back(glaze::into_any_element(SemanticElement("f", s, glaze::into_any_element(std::move(text))).snapshot(field)));
    // Fails in every frame, so "big" is missing from both expected key lists, even when the text
    // run is fine.
    v.push_back(glaze::into_any_element(SemanticElement("big", s, box(5, 5)).provider([](Window&, App&) -> std::expected<PaintedSemantics, SceneError> {
      return std::unexpected(SceneError(SceneErrorKind::PayloadLimit));
    })));
    return v;
  });
  struct Case {
    std::optional<SceneError> run;
    bool published;
  };
  // Both refusals come from `SceneError::factory` and differ only in their text. The encoding
  // failure costs one node, while the stale layout refuses the whole capture.
  for (const Case& c : {Case{std::nullopt, true}, Case{SceneError::factory("selectable grapheme exceeds native run encoding"), true},
                        Case{SceneError::factory("text layout is stale"), false}}) {
    run_refusal = c.run;
    frame();
    if (!c.published) {
      EXPECT_EQ(refusal(), c.run);
      continue;
    }
    const CapturedTree* tree = captured();
    ASSERT_TRUE(tree) << refusal()->text();
    std::vector<std::string> keys;
    for (const auto& node : tree->checked.tree.nodes) keys.push_back(node.author_id);
    const std::vector<std::string> with_run = {"halvo.window", "ok", "f", "f.text"};
    const std::vector<std::string> without_run = {"halvo.window", "ok", "f"};
    // Leaving out a node takes what lies under it but not its parent: "f" stays when "f.text"
    // goes.
    EXPECT_EQ(keys, c.run ? without_run : with_run);
    const auto field = std::find_if(tree->checked.tree.nodes.begin(), tree->checked.tree.nodes.end(),
                                    [](const SemanticNode& n) { return n.author_id == "f"; });
    // With the run gone, the selection would point at a node that is not in the tree, so it is
    // removed while the field itself is kept.
    EXPECT_EQ(field->text_selection.has_value(), !c.run);
  }
}

// Text a view paints that is too large to describe leaves that view's node out, as a node too
// large does; the rest of the window is published, and the view is described again once its
// text fits.
TEST_F(SemanticSceneTest, PaintedTextTooLargeLeavesOnlyItsViewOut) {
  std::size_t run_bytes = 5;
  open_view([&](const SemanticSceneHandle& s) {
    // The provider runs at paint, after the builder has returned, so it holds its own copy of the
    // scene handle. `run_bytes` belongs to the test body and can be read by reference.
    auto view = SemanticElement("v", s, box(50, 20)).provider([&, s](Window& window, App&) -> std::expected<PaintedSemantics, SceneError> {
      PaintedSemantics run = painted("v.text", Role::TextRun);
      run.value = PaintedValue::of(std::string(run_bytes, 'x'));
      // One length entry per character: 5 letters take five entries of 1.
      run.text_run = SemanticTextRun{std::vector<std::uint8_t>(run_bytes, 1), {}, std::nullopt, std::nullopt,
                                     TextDirection::LeftToRight};
      // Called while "v" is being painted, since the run is attached to the entry of that key.
      auto added = s->capture_painted_text("v", std::move(run), {{0, 0}, {50, 20}}, window);
      // 5 bytes are accepted. At 4194304 the text alone already reaches the scene's payload bound,
      // so the call must fail.
      EXPECT_EQ(added.has_value(), run_bytes < kMaxScenePayloadBytes);
      // The view's own report is good in either case, so when "v" is left out the cause is the
      // refused text and not this provider.
      return painted("v", Role::Label, "View");
    });
    std::vector<glaze::AnyElement> v;
    v.push_back(glaze::into_any_element(SemanticElement("ok", s, box(5, 5)).snapshot(painted("ok", Role::Label, "ok"))));
    v.push_back(glaze::into_any_element(std::move(view)));
    return v;
  });
  // The third round repeats the small size to show that nothing of the omission carries over into
  // the next capture.
  for (const std::size_t bytes : {std::size_t{5}, std::size_t{kMaxScenePayloadBytes}, std::size_t{5}}) {
    run_bytes = bytes;
    frame();
    const CapturedTree* tree = captured();
    ASSERT_TRUE(tree) << refusal()->text();
    std::vector<std::string> keys;
    for (const auto& node : tree->checked.tree.nodes) keys.push_back(node.author_id);
    const std::vector<std::string> described = {"halvo.window", "ok", "v", "v.text"};
    const std::vector<std::string> left_out = {"halvo.window", "ok"};
    EXPECT_EQ(keys, bytes < kMaxScenePayloadBytes ? described : left_out) << bytes;
  }
}

TEST_F(SemanticSceneTest, AnElementOutsideTheRootHasNoParent) {
  open_view([](auto&) { return std::vector<glaze::AnyElement>{}; });
  update_window([&](Window& w, App&) {
    // Registration also returns none when no capture is running. Starting one by hand, and
    // checking the recorded failure, shows that the missing parent is the reason here.
    scene->begin_capture(w);
    EXPECT_FALSE(scene->register_entry("stray", false, {{0, 0}, {5, 5}}, w));
    EXPECT_EQ(scene->failure(), SceneError(SceneErrorKind::MissingRoot));
  });
}

TEST_F(SemanticSceneTest, APendingContourPreparationPublishesNothingNew) {
  bool pending = true;
  WindowReadiness readiness;
  // `pending` is read by reference at each capture, so clearing it takes effect on the next frame
  // without opening the window again.
  readiness.contour = [&](Window&) { return ReadinessState{pending ? ReadinessState::Kind::Pending : ReadinessState::Kind::Ready, {}}; };
  open_view([](auto&) { return std::vector<glaze::AnyElement>{}; }, readiness);
  // The pending state is itself kept as the latest outcome here, as no earlier tree exists.
  EXPECT_EQ(refusal(), SceneError(SceneErrorKind::ContourPending));
  pending = false;
  frame();
  EXPECT_TRUE(captured());
}

TEST_F(SemanticSceneTest, ANodeOutsideThePreparedContourIsHidden) {
  WindowReadiness readiness;
  // The same mask is returned for every element, so the binding is ignored and no
  // `contour_binding` function is needed. The state's kind stays at its default, Ready.
  readiness.contour_mask = [](Window&, const ContourBinding&) {
    ContourMaskState state;
    state.mask = ContourMask{0, 0, 100, 100, std::vector<std::uint8_t>(100 * 100, 0)};
    // Only the top left 50 × 50 pixels are covered. The mask is stored row by row, so the pixel at
    // x 10, y 10 is entry 10 * 100 + 10 = 1010.
    for (std::uint32_t y = 0; y < 50; ++y)
      for (std::uint32_t x = 0; x < 50; ++x) state.mask.coverage[y * 100 + x] = 255;
    return state;
  };
  open_view([](auto& s) {
    std::vector<glaze::AnyElement> v;
    for (auto [key, x] : {std::pair{"inside", 10.0f}, std::pair{"outside", 70.0f}}) {
      PaintedSemantics p = painted(key, Role::Label, key);
      // The bounds are set by hand, apart from the layout: one starts at x 10, within the covered
      // square, the other at 70, beyond its edge at 50. Both boxes lie inside the column's clip,
      // so only the mask can hide a node.
      p.contour_bounds = std::array<float, 4>{x, 10, 10, 10};
      v.push_back(glaze::into_any_element(SemanticElement(key, s, box(20, 20)).snapshot(p)));
    }
    return v;
  }, readiness);
  const CapturedTree* tree = captured();
  ASSERT_TRUE(tree) << refusal()->text();
  EXPECT_FALSE(tree->checked.tree.nodes[1].hidden);
  EXPECT_TRUE(tree->checked.tree.nodes[2].hidden);
  // The hidden node keeps its contour bounds in the result, so both are counted.
  EXPECT_EQ(tree->contour_bounds.size(), 2u);
}

}  // namespace semantic_scene_test
}  // namespace
}  // namespace halvo::semantic
