// The web surface in a headless Glaze window, against the fake worker (which logs every command it
// reads): frame intake and painting, the viewport sent, pointer, wheel and key forwarding, copy,
// paste and the input-method bridge.
#include "ui/linux_web/surface.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/json/value.h"
#include "glaze/image/image_decoding.h"
#include "platform/linux_web/tests/support.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::ui::linux_web {
namespace {

namespace web = halvo::linux_web;
using glaze::App;
using glaze::Window;
using halvo::testing::wait_for;

// Joins the gtest fixture with a headless Glaze window. The surface and the test hold handles to
// the same renderer state, so a test can either let the fake worker change that state or lock it
// and edit it directly.
class Surface : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  // `query` is appended after the log parameter, so it must be empty or begin with "&", as in
  // "&png=red". The assertions here leave only this function when they fail; the calling test goes
  // on.
  void start(std::string query = "", glaze::Size<float> size = {800, 600}) {
    atlas_ = std::make_shared<glaze::testing::MemoryAtlas>();
    platform->window_atlas = atlas_;
    web::WorkerLaunch worker;
    worker.program_text = web::testing::read_text(std::string(HALVO_LINUX_WEB_TESTS) + "/fake_worker.py");
    worker.working_directory = dir_.path();
    auto renderer = web::launch({.url = "http://fake.test/echo?log=" + log() + query}, worker);
    ASSERT_TRUE(renderer) << renderer.error().message;
    renderer_ = *renderer;
    // The surface is created only once the page is ready, so the frame and viewport that `settle`
    // waits for belong to a running page.
    ASSERT_TRUE(wait_for([&] { return web::snapshot(renderer_).ready; }));
    with([&](App& app) { surface_ = LinuxWebSurface::create(app, renderer_); });
    // The view callback outlives this function, so it captures its own copy of the entity handle.
    auto entity = surface_;
    open([entity](Window&, App&) { return glaze::into_any_element(entity); }, 1, size);
    settle();
  }
  // Runs the main thread's queue until the surface has applied the renderer's latest revision.
  void settle() {
    // Decoding happens off the main thread, so running the queue once may be too early. Each poll
    // runs the queue again and then compares revisions. A test that edits the state must raise
    // `revision`, or this returns at once with the old frame still shown.
    ASSERT_TRUE(wait_for([&] {
      platform->dispatcher()->run_until_parked();
      return with([&](App& app) { return surface_.read(app).seen_revision(); }) == web::snapshot(renderer_).revision;
    }));
    // Runs whatever was queued between the last poll and its revision check, so that the draw
    // shows the finished state.
    platform->dispatcher()->run_until_parked();
    draw();
  }
  void draw() { native->simulate_frame_request(); }
  template <typename F>
  void in_surface(F&& f) {
    // Nests the entity update inside the window update, because the surface's methods need both
    // the window and the surface's own context. The returned 0 is a dummy result. An ASSERT inside
    // `f` leaves only that lambda.
    update_window([&](Window& w, App& app) {
      surface_.update(app, [&](LinuxWebSurface& s, glaze::Context<LinuxWebSurface>& cx) { f(s, w, cx); });
      return 0;
    });
  }
  // The commands the worker read, parsed, from the `from`th on.
  std::vector<json::Value> commands(std::size_t from = 0) {
    // The whole log is read again on each call while the worker may still be writing. A line that
    // does not parse as an object is skipped, so a half-written last line is counted only once it
    // is complete. `from` therefore counts parsed commands, not lines.
    std::vector<json::Value> out;
    std::istringstream lines(web::testing::read_text(log()));
    std::string line;
    while (std::getline(lines, line))
      if (auto v = json::parse(line); v && v->is_object()) out.push_back(*v);
    // The size check keeps the iterator in range: with one command logged, `from` = 1 or more
    // gives an empty list.
    return out.size() > from ? std::vector<json::Value>(out.begin() + long(from), out.end()) : std::vector<json::Value>{};
  }
  std::size_t command_count() { return commands().size(); }
  // Waits for at least `n` commands but returns every one after `from`, so a caller's exact size
  // check also catches extras that have arrived. After a timeout the list may be shorter than `n`;
  // check its size before indexing.
  std::vector<json::Value> wait_commands(std::size_t from, std::size_t n) {
    EXPECT_TRUE(wait_for([&] { return commands(from).size() >= n; })) << web::testing::read_text(log());
    return commands(from);
  }
  std::string log() const { return dir_ / "log"; }

  // Declared first and so destroyed last of these members: the worker runs in this directory and
  // logs to it.
  halvo::testing::TempDir dir_;
  std::shared_ptr<glaze::testing::MemoryAtlas> atlas_;
  web::WebRenderer renderer_{nullptr};
  glaze::Entity<LinuxWebSurface> surface_;
};

// The result refers into `v` or to one static default value, so `v` must outlive it. A missing key
// gives that default instead of a null pointer, which lets nested lookups be chained.
const json::Value& at(const json::Value& v, std::string_view key) {
  static const json::Value none;
  const json::Value* found = v.find(key);
  return found ? *found : none;
}

TEST_F(Surface, DecodesPaintsAndReportsItsViewport) {
  start("&png=red");
  with([&](App& app) {
    const auto& s = surface_.read(app);
    ASSERT_TRUE(s.image());
    EXPECT_EQ(s.image()->size(0), (glaze::Size<int>{4, 3}));
    // Red in blue, green, red, alpha order.
    EXPECT_EQ(std::vector<std::uint8_t>(s.image()->as_bytes(0).begin(), s.image()->as_bytes(0).begin() + 4),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(s.frame_serial(), 1u);
    EXPECT_FALSE(s.status());
  });
  draw();
  update_window([&](Window& w, App& app) {
    EXPECT_EQ(w.rendered_frame().scene.polychrome_sprites.size(), 1u);
    // A window that opens candidate frames records which one painted the page frame.
    if (w.candidate_frame_token()) {
      EXPECT_TRUE(surface_.read(app).painted_frame());
    }
    return 0;
  });
  // The viewport went out once, as the logical size and the scale.
  auto sent = wait_commands(0, 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(at(sent[0], "kind").as_string(), "resize");
  EXPECT_EQ(at(sent[0], "width").as_unsigned(), 800u);
  EXPECT_EQ(at(sent[0], "height").as_unsigned(), 600u);
  draw();
  // Nothing can be waited for when no command is expected, so a stray second resize gets 100 ms to
  // reach the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(command_count(), 1u);  // the same size again sends nothing

  // A new frame replaces the old one in the atlas: one page image per surface.
  EXPECT_EQ(atlas_->entries.size(), 1u);
  glaze::ImageFrame green{.width = 2, .height = 2, .pixels = std::vector<std::uint8_t>(16, 0)};
  // The 16 bytes are 2 x 2 pixels of 4 bytes. `i` takes 1, 5, 9 and 13, the green bytes, and `i +
  // 2` the alpha bytes 3, 7, 11 and 15. Each pixel becomes 0, 255, 0, 255, which is opaque green
  // whether red or blue comes first.
  for (std::size_t i = 1; i < 16; i += 4) green.pixels[i] = green.pixels[i + 2] = 255;
  auto png = glaze::encode_png(green);
  ASSERT_TRUE(png);
  {
    auto locked = renderer_.lock();
    locked->frame = std::make_shared<const std::vector<std::uint8_t>>(std::move(*png));
    // Without a new revision, `settle` would find the surface already up to date and the checks
    // below would see the red frame. The enclosing block releases the lock before `settle` reads
    // the same state.
    locked->revision += 1;
    renderer_.signal().notify();
  }
  settle();
  draw();
  with([&](App& app) {
    ASSERT_TRUE(surface_.read(app).image());
    EXPECT_EQ(surface_.read(app).image()->size(0), (glaze::Size<int>{2, 2}));
    EXPECT_EQ(surface_.read(app).frame_serial(), 2u);
  });
  EXPECT_EQ(atlas_->entries.size(), 1u);
}

TEST_F(Surface, PasteSendsTheClipboardAsAnEdit) {
  start();
  // Waits for the resize sent at startup and counts it, so that index 0 of the later list is the
  // first command this test causes.
  std::size_t before = wait_commands(0, 1).size();
  with([&](App& app) { app.platform().write_to_clipboard(glaze::ClipboardItem{{glaze::ClipboardString{"pasted \u00e9", {}}}}); });
  in_surface([&](LinuxWebSurface& s, Window& w, glaze::Context<LinuxWebSurface>& cx) {
    glaze::KeyDownEvent paste;
    paste.keystroke = {{.control = true}, "v", std::nullopt};
    EXPECT_TRUE(s.key_down(paste, w, cx));
  });
  auto sent = wait_commands(before, 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(at(sent[0], "kind").as_string(), "edit");
  EXPECT_EQ(at(sent[0], "text").as_string(), "pasted \u00e9");
  // A paste names no range and no owner here, unlike the input-method edit in InputMethodBridge.
  EXPECT_TRUE(at(sent[0], "range").is_null());
  EXPECT_TRUE(at(sent[0], "owner").is_null());
}

TEST_F(Surface, StaleIntakePassesApplyNothing) {
  start("&png=red");
  auto first = web::snapshot(renderer_);
  ASSERT_TRUE(first.frame);
  // The bytes are the same but the buffer is new. It decodes without error, so a refusal can come
  // only from staleness, and comparing pointers with `shown_frame()` tells whether this buffer was
  // taken.
  auto other = std::make_shared<const std::vector<std::uint8_t>>(*first.frame);
  struct Case {
    const char* what;
    std::function<void(web::WebRendererState&)> change;
  };
  const Case cases[] = {
      {"the generation moved on while decoding", [](web::WebRendererState& s) { s.generation += 1; }},
      {"the page is no longer ready", [](web::WebRendererState& s) { s.ready = false; }},
  };
  for (const auto& c : cases) {
    // The snapshot is taken before the case changes the live state, as it would be for a decode
    // that was overtaken. Only this local copy gets the other frame.
    web::WebRendererState taken = web::snapshot(renderer_);
    taken.frame = other;
    {
      auto locked = renderer_.lock();
      c.change(locked.state);
    }
    in_surface([&](LinuxWebSurface& s, Window&, glaze::Context<LinuxWebSurface>& cx) {
      std::uint64_t serial = s.frame_serial();
      EXPECT_FALSE(s.apply_intake(taken, decode_frame(other), cx)) << c.what;
      EXPECT_EQ(s.frame_serial(), serial) << c.what;
      EXPECT_NE(s.shown_frame(), other) << c.what;
    });
    // Undoes both possible changes, so the next case differs from its snapshot in just one
    // respect.
    auto locked = renderer_.lock();
    locked->generation = first.generation;
    locked->ready = true;
  }
}

TEST_F(Surface, AnUndecodableFrameIsShownAsItsError) {
  start("&png=broken");
  with([&](App& app) {
    EXPECT_FALSE(surface_.read(app).image());
    EXPECT_EQ(surface_.read(app).status(), std::string(kFrameUndecodable));
  });
}

// `viewport_side` leaves 5000 as it is, since it saturates only at the 32-bit maximum. The limit
// of 4096 is a separate step, and the renderer must report no error for the clamped size.
TEST_F(Surface, AHugeWindowIsClampedBeforeItIsSent) {
  start("", {5000, 600});
  auto sent = wait_commands(0, 1);
  EXPECT_EQ(at(sent[0], "width").as_unsigned(), 4096u);
  EXPECT_FALSE(web::snapshot(renderer_).error);
}

TEST_F(Surface, PointerWheelAndKeys) {
  start();
  std::size_t before = wait_commands(0, 1).size();
  auto key = [](std::string name, glaze::Modifiers m, std::optional<std::string> ch = std::nullopt) {
    glaze::KeyDownEvent e;
    e.keystroke = {m, std::move(name), std::move(ch)};
    return e;
  };
  bool taken = false;
  in_surface([&](LinuxWebSurface& s, Window& w, glaze::Context<LinuxWebSurface>& cx) {
    taken = s.key_down(key("tab", {.shift = true}), w, cx);
    EXPECT_TRUE(taken);
    EXPECT_TRUE(s.key_down(key("a", {.control = true}), w, cx));
    EXPECT_FALSE(s.key_down(key("l", {.control = true}), w, cx));  // the application's
    EXPECT_FALSE(s.key_down(key("left", {.alt = true}), w, cx));
    EXPECT_FALSE(s.key_down(key("x", {}, "x"), w, cx));  // text comes through the input method
    glaze::ScrollWheelEvent wheel;
    wheel.position = {10, 10};
    // Two lines at `kWheelLinePixels` = 20 make 40 pixels, and the sign flips on the way to the
    // page, so `deltaY` is -40 below.
    wheel.delta = {glaze::ScrollDelta::Kind::Lines, {0, 2}};
    s.scroll_wheel(wheel, w, cx);
    glaze::MouseDownEvent down;
    down.position = {800, 300};  // exactly on the right edge
    down.click_count = 1;
    s.mouse_down(down, w, cx);
    down.position = {801, 300};  // outside: nothing
    s.mouse_down(down, w, cx);
  });
  // Six commands are two for each of the two accepted keys, one wheel event and one press. The
  // refused keys come before the wheel, so a command sent for one of them would shift the indexes
  // checked below.
  auto sent = wait_commands(before, 6);
  ASSERT_EQ(sent.size(), 6u);
  struct Want {
    std::string type, key;
    std::uint64_t code, modifiers;
  };
  // One `key_down` call produces both the down and the up command. Modifiers are the DevTools bit
  // mask, with Control 2 and Shift 8. The code for "a" is 65, that of the uppercase letter.
  const Want keys[] = {{"keyDown", "Tab", 9, 8}, {"keyUp", "Tab", 9, 8}, {"keyDown", "a", 65, 2}, {"keyUp", "a", 65, 2}};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& params = at(sent[i], "params");
    EXPECT_EQ(at(sent[i], "method").as_string(), "Input.dispatchKeyEvent");
    EXPECT_EQ(at(params, "type").as_string(), keys[i].type);
    EXPECT_EQ(at(params, "key").as_string(), keys[i].key);
    EXPECT_EQ(at(params, "windowsVirtualKeyCode").as_unsigned(), keys[i].code);
    EXPECT_EQ(at(params, "modifiers").as_unsigned(), keys[i].modifiers);
  }
  // Each forwarded key press is two commands with consecutive sequences.
  EXPECT_EQ(at(sent[1], "input_sequence").as_unsigned(), at(sent[0], "input_sequence").as_unsigned() + 1);
  EXPECT_EQ(at(at(sent[4], "params"), "deltaY").as_double(), -40);
  EXPECT_EQ(at(at(sent[5], "params"), "type").as_string(), "mousePressed");
  EXPECT_EQ(at(at(sent[5], "params"), "x").as_double(), 800);
  EXPECT_EQ(at(at(sent[5], "params"), "button").as_string(), "left");
  EXPECT_EQ(devtools_key("\u00e9").code, 0);  // a non-ASCII first letter has no key code
}

TEST_F(Surface, CopyPutsThePageSelectionOnTheClipboard) {
  start();
  ASSERT_TRUE(web::set_visible(renderer_, true));
  in_surface([&](LinuxWebSurface& s, Window& w, glaze::Context<LinuxWebSurface>& cx) {
    w.focus(s.focus_handle().id());
    glaze::KeyDownEvent copy;
    copy.keystroke = {{.control = true}, "c", std::nullopt};
    EXPECT_TRUE(s.key_down(copy, w, cx));
    // The request is recorded at once, while the page's answer arrives later from the worker.
    EXPECT_TRUE(s.pending_copy());
  });
  ASSERT_TRUE(wait_for([&] { return web::snapshot(renderer_).selection.has_value(); }));
  settle();
  auto clipboard = with([&](App& app) { return app.platform().read_from_clipboard(); });
  ASSERT_TRUE(clipboard);
  EXPECT_EQ(clipboard->text(), "picked words");

  // A reply to a request that is not the pending one is dropped, and the pending request with it.
  in_surface([&](LinuxWebSurface& s, Window& w, glaze::Context<LinuxWebSurface>& cx) {
    glaze::KeyDownEvent copy;
    copy.keystroke = {{.control = true}, "c", std::nullopt};
    s.key_down(copy, w, cx);
  });
  // This wait does not run the main thread's queue as `settle` does, so the genuine reply is still
  // in the state for the block below to alter.
  ASSERT_TRUE(wait_for([&] { return web::snapshot(renderer_).selection.has_value(); }));
  {
    auto locked = renderer_.lock();
    // Only the request number is made wrong; the generation stays as it was. The replaced text
    // would show up on the clipboard if the reply were accepted.
    locked->selection->request = 99;
    locked->selection->result.emplace<0>("not this");
  }
  draw();
  EXPECT_EQ(with([&](App& app) { return app.platform().read_from_clipboard(); })->text(), "picked words");
  EXPECT_FALSE(with([&](App& app) { return surface_.read(app).pending_copy().has_value(); }));

  // Hidden, the page is unavailable for copying.
  ASSERT_TRUE(web::set_visible(renderer_, false));
  in_surface([&](LinuxWebSurface& s, Window& w, glaze::Context<LinuxWebSurface>& cx) {
    glaze::KeyDownEvent copy;
    copy.keystroke = {{.control = true}, "c", std::nullopt};
    s.key_down(copy, w, cx);
    // The refusal is reported within the `key_down` call itself, so no settling or drawing is
    // needed before this check.
    EXPECT_EQ(s.input_status(), std::string(kPageUnavailable));
  });
}

TEST_F(Surface, InputMethodBridge) {
  start();
  std::size_t before = wait_commands(0, 1).size();
  // Installs a new observation without raising the revision. The input handler calls below see it
  // with no intake pass in between.
  auto observe = [&](web::WebTextInput input) {
    auto locked = renderer_.lock();
    locked->text_input = std::make_shared<web::WebTextInput>(std::move(input));
  };
  // The emoji takes two UTF-16 units, so the text has four: "a" is 0, the pair is 1 and 2, and "b"
  // is 3. The selection [1, 3) covers exactly the emoji.
  web::WebTextInput observed{.text = "a\U0001F600b", .owner = "F:1:1", .version = "v1", .start = 1, .end = 3,
                             .bounds = std::array<float, 4>{10, 20, 0, 16}};
  observe(observed);
  in_surface([&](LinuxWebSurface& s, Window& w, glaze::Context<LinuxWebSurface>& cx) {
    auto selected = s.selected_range(false, w, cx);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->range, (glaze::Utf16Range{1, 3}));
    // A caret rectangle of width 0 is one pixel wide; another range has none.
    auto caret = s.bounds_of_range({1, 3}, {}, w, cx);
    ASSERT_TRUE(caret);
    EXPECT_EQ(*caret, (glaze::Bounds<float>{{10, 20}, {1, 16}}));
    EXPECT_FALSE(s.bounds_of_range({0, 3}, {}, w, cx));
    EXPECT_FALSE(s.marked_range(w, cx));
    s.unmark(w, cx);  // nothing marked: nothing sent
    s.replace_range(glaze::Utf16Range{1, 3}, "x", w, cx);
    EXPECT_TRUE(s.awaiting_input_result());
    EXPECT_FALSE(s.selected_range(false, w, cx));  // the observation is gone until the next one
  });
  auto sent = wait_commands(before, 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(at(sent[0], "kind").as_string(), "edit");
  // Owner and version are those of the observation the edit was based on, which ties the edit to
  // that field and that state of its text.
  EXPECT_EQ(at(sent[0], "owner").as_string(), "F:1:1");
  EXPECT_EQ(at(sent[0], "version").as_string(), "v1");
  EXPECT_EQ(at(sent[0], "text").as_string(), "x");
  EXPECT_EQ(at(sent[0], "range").as_array().size(), 2u);
  EXPECT_EQ(at(sent[0], "marked").as_bool(), false);
  EXPECT_TRUE(at(sent[0], "selected").is_null());

  observed.bounds = std::array<float, 4>{10, 20, 5, 0};
  // The edit above used up the first observation, so the bounds check needs a new one.
  observe(observed);
  in_surface([&](LinuxWebSurface& s, Window& w, glaze::Context<LinuxWebSurface>& cx) {
    EXPECT_FALSE(s.bounds_of_range({1, 3}, {}, w, cx));  // no height
  });
}

TEST(Utf16Slice, CountsUnitsAndRefusesSplitPairs) {
  const std::string text = "a\U0001F600b";  // four UTF-16 units
  struct Case {
    std::uint64_t start, end;
    std::optional<std::string> want;
  };
  // The pair sits at units 1 and 2, so [1, 2) ends inside it and [2, 4) starts inside it. [4, 4)
  // lies at the very end and is a valid empty slice, not none. [3, 5) runs past the text, and [3,
  // 1) is reversed.
  const Case cases[] = {{1, 3, "\U0001F600"}, {1, 2, std::nullopt}, {2, 4, std::nullopt}, {4, 4, ""},
                        {3, 5, std::nullopt}, {0, 4, text},          {3, 1, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(utf16_slice(text, c.start, c.end), c.want) << c.start << "," << c.end;
}

TEST(ViewportSide, RoundsAndBounds) {
  // 0.4 rounds to 0 and is then raised to the minimum of 1.
  EXPECT_EQ(viewport_side(0.4f), 1u);
  EXPECT_EQ(viewport_side(99.5f), 100u);
  EXPECT_EQ(viewport_side(-3), 1u);
  // NaN fails ordinary range comparisons, and converting it or an oversized float such as 1e12 to
  // an integer is undefined in C++. Both must therefore be dealt with before the cast: NaN becomes
  // 1, and 1e12 the largest 32-bit value.
  EXPECT_EQ(viewport_side(std::nanf("")), 1u);
  EXPECT_EQ(viewport_side(1e12f), 4294967295u);
}

}  // namespace
}  // namespace halvo::ui::linux_web
