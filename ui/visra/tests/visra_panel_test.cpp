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

  struct Recorder {
    glaze::Subscription subscription;
  };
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

}  // namespace
}  // namespace halvo::visra
