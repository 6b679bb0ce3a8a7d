// The Visra panel over the test platform's prompts and clipboard: a real tesseract read of a
// rendered image, the pages, the action protocol and its generations, the review gate, and the
// three effects with their re-checks (a replaced image, an existing or linked destination, a
// clipboard owner that rewrites the text, the Linux decline of native insertion).

#include "ui/visra/visra_panel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"

namespace halvo::visra {
namespace {

namespace fs = std::filesystem;
using glaze::App;
using glaze::Context;
using Cx = VisraPanel::Cx;
using halvo::testing::TempDir;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// No focused window to check against: every insertion request is checked and declined.
class NoDesktop final : public linux_voice::DesktopIdentity {
 public:
  Result<std::optional<std::uint32_t>> focused_external_pid() override { return std::optional<std::uint32_t>(); }
  Result<std::uint64_t> check_process_identity(std::int64_t) override { return fail("no desktop"); }
};

class VisraPanelTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  // A stand-in for tesseract: the image's real identity, the text the test chose, and the age.
  Recognizer scripted() {
    return [this](const std::string& path, bool, const CancelFlag&) -> std::expected<Recognition, std::string> {
      auto image = read_selected_image(path);
      if (!image) return std::unexpected(image.error());
      Recognition done;
      done.status = std::string(kCompleteStatus);
      done.result.text = text_;
      done.result.partial = partial_;
      done.result.started = std::chrono::steady_clock::now() - age_;
      done.result.source_path = image->path;
      done.result.source_sha256 = image->sha256;
      done.result.source_size = image->size;
      done.result.source_device = image->device;
      done.result.source_inode = image->inode;
      return done;
    };
  }

  void create(Recognizer recognize = {}) {
    VisraOptions options;
    options.recognize = recognize ? std::move(recognize) : scripted();
    options.desktop = std::make_shared<NoDesktop>();
    options.process_name = [this](const linux_voice::NativeInsertion&) { return process_name_; };
    with([&](App& app) {
      panel_ = app.new_entity<VisraPanel>([&](Cx& cx) { return VisraPanel::create(std::move(options), false, cx); });
      recorder_ = app.new_entity<Recorder>([&](Context<Recorder>& cx) {
        Recorder r;
        r.subscription =
            cx.subscribe<VisraEvent>(panel_, [this](Recorder&, auto, const VisraEvent& e, auto&) { events_.push_back(e); });
        return r;
      });
      panel_.update(app, [](VisraPanel& p, Cx& cx) { p.set_active(true, cx); });
    });
    settle();
  }

  void settle() { platform->dispatcher()->run_until_parked(); }

  template <typename F>
  decltype(auto) on_panel(F&& f) {
    auto out = with([&](App& app) { return panel_.update(app, [&](VisraPanel& p, Cx& cx) { return f(p, cx); }); });
    settle();
    return out;
  }
  const VisraPanel& panel() {
    return with([&](App& app) -> const VisraPanel& { return panel_.read(app); });
  }
  std::optional<std::string> act(std::string_view action) {
    return on_panel([&](VisraPanel& p, Cx& cx) { return p.handle_action(action, cx); });
  }
  // Chooses the image through the prompt and reads it.
  void read(const std::string& image) {
    platform->path_answers.push_back(std::optional<std::vector<fs::path>>(std::vector<fs::path>{image}));
    ASSERT_EQ(act("choose"), std::nullopt);
    ASSERT_FALSE(panel().busy()) << panel().status();
  }
  std::string image() const { return dir_.write("image.png", "\x89PNG\r\n\x1a\n" + std::string(64, 'x')); }

  // Draws the panel in the test window, published under a window node as the workspace draws it;
  // keys that pass the panel reach the recorder around it.
  void show() {
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    semantic::PaintedSemantics window_node;
    window_node.author_key = "halvo.window";
    window_node.role = semantic::Role::Window;
    window_node.label = "Halvo";
    open([this, window_node](glaze::Window&, App&) {
      auto around = glaze::div().size_full().child(panel_).on_key_down(
          [this](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window&, App&) {
            if (phase == glaze::DispatchPhase::Bubble) passed_keys_.push_back(event.keystroke.key);
          });
      if (!scene_) return glaze::into_any_element(std::move(around));
      return glaze::into_any_element(semantic::SemanticElement("halvo.window", scene_, glaze::into_any_element(std::move(around)))
                                         .root()
                                         .snapshot(window_node));
    });
    update_window([&](glaze::Window& w, App&) { scene_ = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
    on_panel([&](VisraPanel& p, Cx& cx) {
      p.set_semantic_scene(scene_, cx);
      return 0;
    });
    frame();
  }
  void frame() {
    with([](App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
  }
  // The actions of the buttons drawn in the last frame, in order.
  std::vector<std::string> buttons() {
    std::vector<std::string> out;
    for (const auto& e : scene_->entries())
      if (e.painted && e.author_key.starts_with("visra.action.")) out.push_back(e.author_key.substr(13));
    return out;
  }
  std::optional<std::string> published_text(const std::string& id) {
    for (const auto& e : scene_->entries())
      if (e.painted && e.author_key == id) return e.painted->label;
    return std::nullopt;
  }
  void press(std::string key) {
    native->simulate_input(glaze::KeyDownEvent{{{}, std::move(key), std::nullopt}});
    frame();
  }

  struct Recorder {
    glaze::Subscription subscription;
  };
  semantic::SemanticSceneHandle scene_;
  std::vector<std::string> passed_keys_;
  TempDir dir_;
  glaze::Entity<VisraPanel> panel_;
  glaze::Entity<Recorder> recorder_;
  std::vector<VisraEvent> events_;
  std::string text_ = "HELLO 123";
  bool partial_ = false;
  std::chrono::seconds age_{0};
  std::optional<std::string> process_name_ = "xterm";
};

TEST(VisraPages, SplitsOnCharacterBoundaries) {
  const std::string accent = "\u00e9";  // two bytes
  struct Case {
    std::string text;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"", {}},
      {std::string(16384, 'a'), {16384}},
      {std::string(16385, 'a'), {16384, 1}},
      // The character across byte 16,384 starts the second page.
      {std::string(16383, 'a') + accent + "b", {16383, 3}},
      {std::string(16382, 'a') + accent + "b", {16384, 1}},
  };
  for (const auto& c : cases) {
    auto pages = split_pages(c.text);
    std::vector<std::size_t> sizes;
    std::string joined;
    for (const auto& page : pages) {
      sizes.push_back(page.size());
      joined += page;
    }
    EXPECT_EQ(sizes, c.sizes) << c.text.size();
    EXPECT_EQ(joined, c.text);
  }
}

TEST_F(VisraPanelTest, ReadsRenderedTextWithTesseract) {
  if (::access("/usr/bin/tesseract", X_OK) != 0 || ::access("/usr/bin/convert", X_OK) != 0)
    GTEST_SKIP() << "tesseract or ImageMagick is not installed";
  const std::string png = dir_ / "hello.png";
  ASSERT_EQ(std::system(("/usr/bin/convert -size 800x200 -gravity center -pointsize 96 label:'HELLO 123' " + png).c_str()), 0);
  create([](const std::string& path, bool fast, const CancelFlag& cancel) { return recognize_image(path, fast, cancel); });
  read(png);
  ASSERT_TRUE(panel().result()) << panel().status();
  EXPECT_NE(panel().result()->text.find("HELLO 123"), std::string::npos) << panel().result()->text;
  EXPECT_EQ(panel().status(), kCompleteStatus);
  EXPECT_EQ(panel().pages().size(), 1u);
  EXPECT_EQ(events_, std::vector<VisraEvent>{VisraEvent::ReadFinished});
}

TEST_F(VisraPanelTest, ProtocolRefusals) {
  create();
  on_panel([](VisraPanel& p, Cx& cx) {
    p.set_active(false, cx);
    return 0;
  });
  EXPECT_EQ(act("cancel"), std::string(kNotActive));
  on_panel([](VisraPanel& p, Cx& cx) {
    p.set_active(true, cx);
    return 0;
  });
  EXPECT_EQ(act("read"), std::string(kChooseFirst));
  EXPECT_EQ(act("fast"), std::string(kFastRefused));
  EXPECT_EQ(act("accurate"), std::string(kUnknownAction));
  EXPECT_EQ(act("review-copy"), std::string(kReadFirst));
  EXPECT_EQ(act("confirm"), std::string(kNoReview));
  EXPECT_EQ(act("cancel"), std::string(kNothingToCancel));
  EXPECT_EQ(panel().status(), kInitialStatus);

  // While the prompt is open: cancel has nothing to cancel, everything else waits.
  with([&](App& app) { panel_.update(app, [](VisraPanel& p, Cx& cx) { (void)p.handle_action("choose", cx); }); });
  EXPECT_TRUE(panel().busy());
  EXPECT_EQ(with([&](App& app) { return panel_.update(app, [](VisraPanel& p, Cx& cx) { return p.handle_action("cancel", cx); }); }),
            std::string(kNothingToCancel));
  EXPECT_EQ(with([&](App& app) { return panel_.update(app, [](VisraPanel& p, Cx& cx) { return p.handle_action("choose", cx); }); }),
            std::string(kBusy));
  settle();  // no scripted answer: the prompt is cancelled
  EXPECT_FALSE(panel().busy());
  EXPECT_EQ(panel().status(), kChoiceCancelled);

  platform->path_answers.push_back(std::optional<std::vector<fs::path>>(std::vector<fs::path>{image(), image()}));
  EXPECT_EQ(act("choose"), std::nullopt);
  EXPECT_EQ(panel().status(), kChooseExactlyOne);
  platform->path_answers.push_back(fail("portal gone"));
  EXPECT_EQ(act("choose"), std::nullopt);
  EXPECT_EQ(panel().status(), "Image selection failed: portal gone");
}

TEST_F(VisraPanelTest, StaleAndCancelledReadsChangeNothing) {
  create();
  const std::string png = image();
  read(png);
  ASSERT_TRUE(panel().result());
  // A read whose completion is pending, then another operation: the old completion is dropped.
  with([&](App& app) {
    panel_.update(app, [&](VisraPanel& p, Cx& cx) {
      p.start_read(png, cx);
      (void)p.begin_operation();
    });
  });
  settle();
  EXPECT_TRUE(panel().busy());
  EXPECT_FALSE(panel().result());
  EXPECT_EQ(panel().status(), kReading);

  // A cancel raised before the completion ran still ends as a cancellation without a result.
  create();
  with([&](App& app) {
    panel_.update(app, [&](VisraPanel& p, Cx& cx) {
      p.start_read(png, cx);
      EXPECT_EQ(p.handle_action("cancel", cx), std::nullopt);
      EXPECT_EQ(p.status(), kCancelRequested);
    });
  });
  settle();
  EXPECT_FALSE(panel().busy());
  EXPECT_FALSE(panel().result());
  EXPECT_EQ(panel().status(), kReadCancelled);
  ASSERT_TRUE(panel().outcome());
  EXPECT_EQ(panel().outcome()->state, kOutcomeCancelled);
}

TEST_F(VisraPanelTest, ReviewTextsAndTheirGates) {
  partial_ = true;
  create();
  read(image());
  EXPECT_EQ(act("review-copy"), std::nullopt);
  EXPECT_EQ(panel().status(),
            "Review all 1 pages (9 bytes). Confirm replaces the clipboard with exactly this recognized text. Nothing is "
            "pasted or executed. This result is PARTIAL; the producer did not complete successfully.");
  // Paging clears the review even when the page stays.
  EXPECT_EQ(act("next"), std::nullopt);
  EXPECT_FALSE(panel().review());

  EXPECT_EQ(act("review-insert"), std::string(kNoCaret));
  const auto caret = linux_voice::NativeInsertion::create(linux_voice::RememberedTarget{1.0, 4242});
  with([&](App& app) { panel_.update(app, [&](VisraPanel& p, Cx& cx) { p.set_remembered_caret(caret, cx); }); });
  // Before the lookup's completion runs, the name is not known yet.
  EXPECT_EQ(with([&](App& app) {
              return panel_.update(app, [](VisraPanel& p, Cx& cx) { return p.handle_action("review-insert", cx); });
            }),
            std::string(kTargetUnresolved));
  settle();
  EXPECT_EQ(panel().target_name(), std::optional<std::string>("xterm"));
  EXPECT_EQ(act("review-insert"), std::nullopt);
  EXPECT_NE(panel().status().find("frozen external caret in xterm"), std::string::npos) << panel().status();
  // Linux has no verified input provider: the insertion is declined and nothing is typed.
  EXPECT_EQ(act("confirm"), std::nullopt);
  EXPECT_FALSE(panel().busy());
  EXPECT_TRUE(panel().status().starts_with("No native insertion completed: ")) << panel().status();
  EXPECT_TRUE(panel().status().ends_with(" Nothing was automatically copied or pasted.")) << panel().status();
  EXPECT_FALSE(panel().review());

  // An expired result is refused at review and at confirm.
  age_ = std::chrono::seconds(300);
  read(image());
  EXPECT_EQ(act("review-copy"), std::string(kResultExpired));
}

TEST_F(VisraPanelTest, CopyReadsTheClipboardBack) {
  create();
  read(image());
  ASSERT_EQ(act("review-copy"), std::nullopt);
  ASSERT_EQ(act("confirm"), std::nullopt);
  EXPECT_EQ(panel().status(), kCopied);
  EXPECT_EQ(platform->read_from_clipboard()->text(), std::optional<std::string>("HELLO 123"));
  // Another owner takes the clipboard and drops the last character.
  platform->clipboard_owner = [](glaze::ClipboardItem item) -> std::optional<glaze::ClipboardItem> {
    std::string text = item.text().value_or("");
    if (!text.empty()) text.pop_back();
    return glaze::ClipboardItem{{glaze::ClipboardString{text, std::nullopt}}};
  };
  ASSERT_EQ(act("review-copy"), std::nullopt);
  ASSERT_EQ(act("confirm"), std::nullopt);
  EXPECT_EQ(panel().status(), kCopyMismatch);
  // The result stays for another review.
  EXPECT_TRUE(panel().result());
}

TEST_F(VisraPanelTest, ReplacedImageStopsEveryEffect) {
  create();
  const std::string png = image();
  read(png);
  struct Case {
    const char* action;
    bool replace;  // a new file under the name, else the same file rewritten
    std::string_view sentence;
  } cases[] = {{"review-copy", false, kImageChanged}, {"review-save", true, kImageReplaced}};
  for (const auto& c : cases) {
    read(png);
    ASSERT_EQ(act(c.action), std::nullopt);
    if (c.replace) {
      // The same bytes in another file, renamed over the original.
      fs::copy_file(png, dir_ / "copy.png");
      fs::rename(dir_ / "copy.png", png);
    } else {
      std::ofstream(png, std::ios::app) << "changed";
    }
    platform->new_path_answers.push_back(std::optional<fs::path>(dir_ / "out.txt"));
    ASSERT_EQ(act("confirm"), std::nullopt);
    EXPECT_EQ(panel().status(), c.sentence) << c.action;
    EXPECT_FALSE(fs::exists(dir_ / "out.txt"));
  }
  EXPECT_FALSE(platform->read_from_clipboard());
}

TEST_F(VisraPanelTest, SaveCreatesOnlyNewPrivateFiles) {
  create();
  const std::string png = image();
  read(png);
  const fs::path target = dir_ / "text.txt";
  platform->new_path_answers.push_back(std::optional<fs::path>(target));
  ASSERT_EQ(act("review-save"), std::nullopt);
  ASSERT_EQ(act("confirm"), std::nullopt);
  EXPECT_EQ(panel().status(), "Saved 9 bytes to " + target.string() + ".");
  EXPECT_EQ(read_file(target), "HELLO 123");
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(platform->new_path_prompts.size(), 1u);
  EXPECT_EQ(platform->new_path_prompts[0].first, fs::path(png).parent_path());
  EXPECT_EQ(platform->new_path_prompts[0].second, std::optional<std::string>("recognized-text.txt"));

  // An existing name and a link to another file: refused at creation, both left as they were.
  const std::string kept = dir_.write("kept.txt", "original");
  fs::create_symlink(kept, dir_ / "link.txt");
  for (const fs::path& destination : {fs::path(kept), fs::path(dir_ / "link.txt")}) {
    platform->new_path_answers.push_back(std::optional<fs::path>(destination));
    ASSERT_EQ(act("review-save"), std::nullopt);
    ASSERT_EQ(act("confirm"), std::nullopt);
    EXPECT_TRUE(panel().status().starts_with("Nothing saved to " + destination.string() + ": ")) << panel().status();
    EXPECT_EQ(read_file(kept), "original");
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));

  // A cancelled dialog and a dialog that returns after the view was hidden write nothing.
  ASSERT_EQ(act("review-save"), std::nullopt);
  ASSERT_EQ(act("confirm"), std::nullopt);
  EXPECT_EQ(panel().status(), kSaveCancelled);
  platform->new_path_answers.push_back(std::optional<fs::path>(dir_ / "late.txt"));
  ASSERT_EQ(act("review-save"), std::nullopt);
  with([&](App& app) {
    panel_.update(app, [](VisraPanel& p, Cx& cx) {
      (void)p.handle_action("confirm", cx);
      p.set_active(false, cx);
    });
  });
  settle();
  EXPECT_EQ(panel().status(), kHiddenBeforeSave);
  EXPECT_FALSE(fs::exists(dir_ / "late.txt"));
}

// What is drawn follows the operation: the idle row, the prompt's wait, the read's Cancel, and
// the result's page, paging and review buttons; Enter on a focused button acts, other keys pass.
TEST_F(VisraPanelTest, ButtonsFollowTheOperation) {
  using V = std::vector<std::string>;
  create();
  show();
  EXPECT_EQ(buttons(), (V{"back", "choose", "read", "discard"}));
  EXPECT_EQ(published_text("visra.status"), std::optional<std::string>(kInitialStatus));

  update_window([&](glaze::Window& w, App& app) {
    w.focus(panel_.read(app).focus_handle().id());
    // The tab stops in drawing order: Back, Choose Image…, Read / Retry.
    for (int i = 0; i < 3; ++i) w.focus_next();
  });
  frame();
  press("enter");
  EXPECT_EQ(panel().status(), kChooseFirst);
  EXPECT_EQ(published_text("visra.status"), std::optional<std::string>(kChooseFirst));
  EXPECT_TRUE(passed_keys_.empty());
  press("tab");
  EXPECT_EQ(passed_keys_, V{"tab"});

  // The prompt is open: no buttons but Back until it answers.
  with([&](App& app) { panel_.update(app, [](VisraPanel& p, Cx& cx) { (void)p.handle_action("choose", cx); }); });
  frame();
  EXPECT_EQ(buttons(), V{"back"});
  settle();
  // Reading: Back and Cancel, and still both once cancel was asked for.
  const std::string png = image();
  with([&](App& app) { panel_.update(app, [&](VisraPanel& p, Cx& cx) { p.start_read(png, cx); }); });
  frame();
  EXPECT_EQ(buttons(), (V{"back", "cancel"}));
  with([&](App& app) { panel_.update(app, [&](VisraPanel& p, Cx& cx) { (void)p.handle_action("cancel", cx); }); });
  frame();
  EXPECT_EQ(buttons(), (V{"back", "cancel"}));
  settle();

  read(png);
  frame();
  EXPECT_EQ(buttons(), (V{"back", "choose", "read", "discard", "previous", "next", "review-copy", "review-save", "review-insert"}));
  EXPECT_EQ(published_text("visra.result"), std::optional<std::string>("HELLO 123"));
  ASSERT_EQ(act("review-save"), std::nullopt);
  frame();
  EXPECT_EQ(buttons(), (V{"back", "choose", "read", "discard", "previous", "next", "review-copy", "review-save", "review-insert",
                          "confirm", "dismiss-review"}));
  // A result without text: its paging stays, with no page to show.
  text_ = "";
  read(png);
  frame();
  EXPECT_EQ(published_text("visra.result"), std::nullopt);
  EXPECT_EQ(buttons(), (V{"back", "choose", "read", "discard", "previous", "next", "review-copy", "review-save", "review-insert"}));
}

}  // namespace
}  // namespace halvo::visra
