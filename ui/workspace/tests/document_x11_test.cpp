// A document in the running program, driven as a user drives it: `halvo-glaze` on a private
// Xvfb with the last document of a previous run retained, typed into with xdotool, saved by its
// writer after the pause, changed by another program (which the program never overwrites and
// Ctrl+Q then refuses over), killed with SIGKILL in mid-typing and started again with its draft.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/file_digest.h"
#include "foundation/json/value.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/xvfb.h"
#include "ui/retained_state/retained_state.h"

namespace halvo::workspace {
namespace {
namespace document_x11_test {

using namespace std::chrono_literals;

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr std::string_view kConflict = "Conflict for revision";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts the files renamed into a folder.
class RenameCounter {
 public:
  explicit RenameCounter(const std::string& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO);
  }
  ~RenameCounter() { ::close(fd_); }
  int count() {
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
      for (ssize_t at = 0; at < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + at);
        if (ev->mask & IN_MOVED_TO) ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    return count_;
  }

 private:
  int fd_;
  int count_ = 0;
};

// A mono 16-bit PCM WAV of `frames` silent frames at `rate`.
std::string pcm_wav(std::uint32_t rate, std::uint32_t frames) {
  std::string out;
  const auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  out += "RIFF";
  put(36 + frames * 2, 4);
  out += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(rate, 4);
  put(rate * 2, 4);
  put(2, 2);
  put(16, 2);
  out += "data";
  put(frames * 2, 4);
  out.append(frames * 2, '\0');
  return out;
}

class DocumentInTheProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = &halvo::testing::shared_xvfb();
    ::mkdir(state_.c_str(), 0700);
    ::mkdir(runtime_.c_str(), 0700);
    ::mkdir(notes_.c_str(), 0700);
    ::mkdir((state_ + "/Recovery").c_str(), 0700);
  }
  void TearDown() override {
    if (child_) stop(SIGKILL);
  }

  // The retained state of a previous run that had `note` open, with `draft` unsaved in it.
  void retain_document(const std::string& note, const std::string& saved, std::optional<std::string> draft) {
    retained::RetainedState state;
    retained::FileDocumentRecovery record;
    record.path = note;
    record.baseline_sha256 = sha256_hex(saved);
    if (draft) {
      record.draft.replace_text_caret_at_end(*draft);
      record.dirty = true;
    }
    state.document = record;
    state.document_visible = true;
    home_.write("state/Recovery/retained-state.json", retained::encode_retained_state(state).value(), 0600);
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = ::environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      for (std::string_view dropped : {"DISPLAY=", "WAYLAND_DISPLAY=", "KIV_HEADLESS=", "HOME=", "XDG_", "VK_ICD_FILENAMES=",
                                       "HALVO_DISPLAY_SOCKET=", "HALVO_GLAZE_STATE_RECEIPT="})
        if (entry.starts_with(dropped)) goto skip;
      env.emplace_back(entry);
    skip:;
    }
    env.push_back("DISPLAY=" + xvfb_->display());
    env.push_back("HOME=" + home_.path());
    env.push_back("XDG_RUNTIME_DIR=" + runtime_);
    env.push_back("XDG_CACHE_HOME=" + home_ / "cache");
    env.push_back("XDG_DATA_HOME=" + home_ / "data");
    env.push_back("XDG_CONFIG_HOME=" + home_ / "config");
    env.push_back(std::string("VK_ICD_FILENAMES=") + kLavapipeIcd);
    env.push_back("HALVO_DISPLAY_SOCKET=" + home_ / "halvo-glaze-display-test/control.sock");
    env.push_back("HALVO_GLAZE_STATE_RECEIPT=" + receipt_);
    return env;
  }

  bool start() {
    ChildSpec launch;
    launch.program = halvo::testing::built_program("halvo-glaze");
    launch.search_path = false;
    launch.args = {"--mode", start_mode_, "--state-directory", state_};
    launch.environment = environment();
    launch.stdin_spec = StdioNull{};
    launch.stdout_spec = StdioNull{};
    launch.stderr_spec = StdioPath{home_ / ("stderr-" + std::to_string(++starts_)), O_WRONLY | O_CREAT | O_TRUNC};
    auto child = spawn_child(launch);
    if (!child) return false;
    child_ = child->pid;
    window_.reset();
    return halvo::testing::wait_for(
               [&] {
                 auto found = halvo::testing::run_program(
                     "/usr/bin/xdotool", {.args = {"search", "--onlyvisible", "--class", "com.halvo.glaze.dev"},
                                          .env = {{"DISPLAY", xvfb_->display()}}});
                 if (!found.out.empty()) window_ = std::stoul(found.out);
                 return window_.has_value() || exited();
               },
               90s) &&
           window_.has_value() &&
           // Keys typed before the window's first frame are dropped: it is used once it drew.
           halvo::testing::wait_for([&] { return halvo::testing::window_drawn(*window_) || exited(); }, 60s);
  }
  bool exited() {
    if (!child_) return true;
    auto exit = wait_child(*child_, 0ms);
    if (!exit || !*exit) return false;
    exit_ = **exit;
    child_.reset();
    return true;
  }
  void stop(int signal) {
    ::kill(*child_, signal);
    (void)halvo::testing::wait_for([&] { return exited(); }, 30s);
  }
  void xdotool(std::vector<std::string> what) {
    std::vector<std::string> args = {"windowfocus", "--sync", std::to_string(*window_)};
    args.insert(args.end(), what.begin(), what.end());
    halvo::testing::run_program("/usr/bin/xdotool", {.args = std::move(args), .env = {{"DISPLAY", xvfb_->display()}}});
  }
  // The receipt's byte count of the open editor; none before the receipt names one.
  std::optional<std::uint64_t> editor_bytes() const {
    auto parsed = json::parse(read_file(receipt_));
    if (!parsed) return std::nullopt;
    const auto* value = parsed->find("notes_editor_bytes");
    if (!value || value->type() != json::Value::Type::unsigned_integer) return std::nullopt;
    return value->as_unsigned();
  }
  // A string member of the receipt, found by its path of names; empty when absent.
  std::string receipt_string(std::initializer_list<std::string_view> names) const {
    auto parsed = json::parse(read_file(receipt_));
    if (!parsed) return {};
    const json::Value* at = &*parsed;
    for (auto name : names) {
      if (!at || !at->is_object()) return {};
      at = at->find(name);
    }
    return at && at->is_string() ? at->as_string() : std::string();
  }
  // The Notes tests' assistive-technology client on `bus`: presses a button or reads a label.
  halvo::testing::ProgramRun notes_client(const halvo::testing::SessionBus& bus, std::string what, std::string name,
                                          std::string text = {}) {
    return halvo::testing::run_program(
        "/usr/bin/python3", {.args = {HALVO_NOTES_ATSPI_CLIENT, "halvo-glaze", std::move(what), std::move(name), "30",
                                      std::move(text)},
                             .env = {{"DISPLAY", xvfb_->display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                             .deadline = 45s});
  }
  // Alt+N until the receipt shows the Notes workspace: a window still starting may miss a key,
  // and a second press at once would leave the mode again.
  bool show_notes() {
    std::optional<std::chrono::steady_clock::time_point> pressed;
    return halvo::testing::wait_for(
        [&] {
          if (receipt_string({"mode"}) == "notes" && receipt_string({"presentation"}) == "Workspace") return true;
          const auto now = std::chrono::steady_clock::now();
          if (!pressed || now - *pressed > 5s) {
            xdotool({"key", "alt+n"});
            pressed = now;
          }
          return false;
        },
        90s, 500ms);
  }
  // Alt+F shows the Search workspace, over the folders of the saved folder scope (pressed again
  // only if a starting window missed it), and Down walks to `path` until its text preview is
  // loaded.
  bool text_preview_in_files(const std::string& path) {
    std::optional<std::chrono::steady_clock::time_point> pressed;
    return halvo::testing::wait_for(
        [&] {
          const auto now = std::chrono::steady_clock::now();
          if (receipt_string({"presentation"}) != "Workspace") {
            if (!pressed || now - *pressed > 5s) {
              xdotool({"key", "alt+f"});
              pressed = now;
            }
          } else if (receipt_string({"files", "selected_path"}) != path) {
            xdotool({"key", "Down"});
          }
          xdotool({"key", "ctrl+shift+e"});
          return receipt_string({"files", "preview_path"}) == path && receipt_string({"files", "preview_kind"}) == "text";
        },
        90s, 500ms);
  }
  std::optional<retained::RetainedState> retained() const {
    auto decoded = retained::decode_retained_state(read_file(state_ + "/Recovery/retained-state.json"));
    if (!decoded) return std::nullopt;
    return *decoded;
  }
  // What tesseract reads in the window.
  std::string window_text(const std::string& name) {
    const std::string png = halvo::testing::test_artifact(name + ".png");
    halvo::testing::run_program("/usr/bin/import", {.args = {"-window", std::to_string(*window_), "-colorspace", "Gray",
                                                             "-negate", "-resize", "300%", png},
                                                    .env = {{"DISPLAY", xvfb_->display()}}, .deadline = 30s});
    return halvo::testing::run_program("/usr/bin/tesseract", {.args = {png, "stdout", "--psm", "3"},
                                                              .env = {{"OMP_THREAD_LIMIT", "1"}},
                                                              .deadline = 30s})
        .out;
  }
  // The document is on screen (its save line drawn), so the keys reach its editor.
  bool document_drawn(const std::string& name) {
    return halvo::testing::wait_for([&] { return window_text(name).find("Saved") != std::string::npos; }, 90s, 200ms);
  }
  std::string stderr_of(int start) const { return read_file(home_ / ("stderr-" + std::to_string(start))); }
  // Alt+T shows the Terminal and Alt+F the document again, each key pressed once the mode before
  // it is in the receipt.
  bool away_to_the_terminal_and_back(const std::string& name) {
    for (const auto& [key, mode] : {std::pair{"alt+t", "terminal"}, std::pair{"alt+f", "files"}}) {
      xdotool({"key", key});
      if (!halvo::testing::wait_for([&] { return receipt_string({"mode"}) == mode; }, 60s)) return false;
    }
    return document_drawn(name);
  }

  halvo::testing::TempDir home_;
  std::string state_ = home_ / "state";
  std::string runtime_ = home_ / "runtime";
  std::string notes_ = home_ / "Notes";
  std::string receipt_ = home_ / "receipt.json";
  const halvo::testing::XvfbServer* xvfb_ = nullptr;
  std::optional<pid_t> child_;
  std::optional<ChildExit> exit_;
  std::optional<unsigned long> window_;
  int starts_ = 0;
  std::string start_mode_ = "files";
};

TEST_F(DocumentInTheProgram, TypingIsSavedAfterThePauseAndAnotherProgramsEditIsNeverOverwritten) {
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, home_ / "a11y"));
  const std::string note = home_.write("Notes/Plan.md", "plan\n", 0600);
  retain_document(note, "plan\n", std::nullopt);
  RenameCounter renames(notes_);
  ASSERT_TRUE(start()) << stderr_of(starts_);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return editor_bytes() == 5u; }, 60s)) << read_file(receipt_);
  ASSERT_TRUE(document_drawn("document-opened"));
  // The document the window opened with, the first of the session, is in the accessibility tree.
  auto read = notes_client(bus, "text", "Document text");
  ASSERT_EQ(read.exit_code, 0) << read.out << read.err;
  EXPECT_NE(read.out.find("plan"), std::string::npos) << read.out;
  xdotool({"type", "--delay", "30", "Go "});
  ASSERT_TRUE(halvo::testing::wait_for([&] { return read_file(note) == "plan\nGo "; }, 30s)) << read_file(note);
  EXPECT_EQ(renames.count(), 1);
  struct stat st {};
  ASSERT_EQ(::stat(note.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Another program appends; the next save is refused and the file keeps its byte.
  halvo::testing::run_program("/bin/sh", {.args = {"-c", "printf x >> \"$0\"", note}});
  xdotool({"type", "--delay", "30", "now "});
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return stderr_of(starts_).find(std::string(kConflict)) != std::string::npos; }, 30s))
      << stderr_of(starts_);
  EXPECT_EQ(read_file(note), "plan\nGo x");
  EXPECT_EQ(renames.count(), 1);

  // Ctrl+Q is refused with the document's conflict, shown in the window.
  xdotool({"key", "ctrl+q"});
  std::string seen;
  const bool shown = halvo::testing::wait_for(
      [&] {
        seen = window_text("document-quit-refused");
        return seen.find("Conflict") != std::string::npos;
      },
      90s, 500ms);
  EXPECT_TRUE(shown) << seen;
  EXPECT_FALSE(exited());
  EXPECT_EQ(read_file(note), "plan\nGo x");
  auto kept = retained();
  ASSERT_TRUE(kept);
  ASSERT_TRUE(kept->document);
  EXPECT_TRUE(kept->document->dirty);
  EXPECT_EQ(kept->document->draft.text, "plan\nGo now ");
  stop(SIGKILL);
}

// A document shown again after another mode gives the keys back to its text: what is typed then
// is on screen and saved, whether the document was open at the start or opened from the Library.
TEST_F(DocumentInTheProgram, TypingAfterComingBackToADocumentGoesIntoIt) {
  struct Case {
    const char* what;
    bool from_library;
  };
  for (const Case c : {Case{"the document of the start", false}, Case{"a note opened from the Library", true}}) {
    SCOPED_TRACE(c.what);
    // Each case starts afresh: nothing retained, no receipt of the run before.
    ::unlink((state_ + "/Recovery/retained-state.json").c_str());
    ::unlink(receipt_.c_str());
    halvo::testing::SessionBus bus;
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, home_ / (c.from_library ? "a11y-library" : "a11y")));
    const std::string note = home_.write("Notes/Plan.md", "# Plan\n", 0600);
    if (c.from_library) {
      start_mode_ = "chat";
      ASSERT_TRUE(start()) << stderr_of(starts_);
      ASSERT_TRUE(show_notes()) << read_file(receipt_);
      auto browse = notes_client(bus, "press", "Browse saved notes");
      ASSERT_EQ(browse.exit_code, 0) << browse.out << browse.err;
      std::string seen;
      ASSERT_TRUE(halvo::testing::wait_for(
          [&] {
            seen = window_text("return-gallery");
            return seen.find("Plan") != std::string::npos;
          },
          90s, 500ms))
          << seen;
      xdotool({"type", "--delay", "60", "plan"});
      ASSERT_TRUE(halvo::testing::wait_for([&] { return window_text("return-search").find("1 note") != std::string::npos; },
                                           60s, 500ms));
      xdotool({"key", "Return"});
    } else {
      start_mode_ = "files";
      retain_document(note, "# Plan\n", std::nullopt);
      ASSERT_TRUE(start()) << stderr_of(starts_);
    }
    ASSERT_TRUE(halvo::testing::wait_for([&] { return editor_bytes() == 7u; }, 60s)) << read_file(receipt_);
    ASSERT_TRUE(document_drawn("return-opened"));
    ASSERT_TRUE(away_to_the_terminal_and_back("return-shown-again")) << read_file(receipt_);
    xdotool({"type", "--delay", "30", "zzz"});
    EXPECT_TRUE(halvo::testing::wait_for([&] { return read_file(note) == "# Plan\nzzz"; }, 30s)) << read_file(note);
    // The document's text is what has the focus, for assistive technology too.
    auto read = notes_client(bus, "text", "Document text");
    EXPECT_NE(read.out.find("zzz"), std::string::npos) << read.out << read.err;
    stop(SIGKILL);
  }
}

TEST_F(DocumentInTheProgram, ADraftKilledBeforeItsSaveComesBackAndIsSavedOnlyOverItsBaseline) {
  const std::string note = home_.write("Notes/Diary.md", "today\n", 0644);
  retain_document(note, "today\n", std::nullopt);
  ASSERT_TRUE(start()) << stderr_of(starts_);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return editor_bytes() == 6u; }, 60s)) << read_file(receipt_);
  ASSERT_TRUE(document_drawn("document-before-kill"));
  xdotool({"type", "--delay", "30", "Sunny "});
  // The kill lands once the retained state holds the dirty draft, before the writer's pause ends.
  const bool retained_dirty = halvo::testing::wait_for(
      [&] {
        auto kept = retained();
        return kept && kept->document && kept->document->dirty && kept->document->draft.text == "today\nSunny ";
      },
      30s, 2ms);
  stop(SIGKILL);
  ASSERT_TRUE(retained_dirty) << read_file(state_ + "/Recovery/retained-state.json");
  if (read_file(note) != "today\n") GTEST_SKIP() << "the writer saved before the kill landed";

  ASSERT_TRUE(start()) << stderr_of(starts_);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return read_file(note) == "today\nSunny "; }, 60s))
      << stderr_of(starts_) << "\nexited: " << exited() << "\nnote: " << read_file(note);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return editor_bytes() == 12u; }, 30s));
  // Once saved, the retained draft is clean.
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto kept = retained();
        return kept && kept->document && !kept->document->dirty;
      },
      30s));
  stop(SIGKILL);

  // A draft whose file changed meanwhile is refused and kept exactly once.
  retain_document(note, "today\nSunny ", std::string("Rainy today\n"));
  home_.write("Notes/Diary.md", "Changed elsewhere\n", 0644);
  ASSERT_TRUE(start()) << stderr_of(starts_);
  std::optional<retained::RetainedState> kept;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        kept = retained();
        return kept && !kept->document_recovery_conflicts.empty();
      },
      60s));
  ASSERT_EQ(kept->document_recovery_conflicts.size(), 1u);
  EXPECT_EQ(kept->document_recovery_conflicts[0].draft.text, "Rainy today\n");
  EXPECT_TRUE(kept->document_recovery_conflicts[0].dirty);
  EXPECT_EQ(read_file(note), "Changed elsewhere\n");
  std::string seen;
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        seen = window_text("document-recovery-refused");
        return seen.find("recovery was refused") != std::string::npos;
      },
      90s, 500ms))
      << seen;
  stop(SIGKILL);
}

// "Edit file" on a text file in the Files panel (Enter on its row) opens it in the document
// panel; typing there is saved, and the document is the one a fresh start brings back.
TEST_F(DocumentInTheProgram, EditFileInTheFilesPanelOpensTheDocumentAndAFreshStartBringsItBack) {
  const std::string note = home_.write("Notes/Garden.md", "Garden plan\n", 0600);
  retained::RetainedState state;
  state.search.files.location = notes_;
  state.search.scope = SearchScope{SearchScope::Kind::folder, notes_};  // the folders are shown
  home_.write("state/Recovery/retained-state.json", retained::encode_retained_state(state).value(), 0600);
  ASSERT_TRUE(start()) << stderr_of(starts_);
  // The folder's one file is selected and its text preview loaded before Enter asks to edit it.
  ASSERT_TRUE(text_preview_in_files(note)) << read_file(receipt_);
  EXPECT_NE(editor_bytes().value_or(0), 12u);
  xdotool({"key", "Return"});
  ASSERT_TRUE(halvo::testing::wait_for([&] { return editor_bytes() == 12u; }, 60s)) << read_file(receipt_);
  ASSERT_TRUE(document_drawn("document-from-files"));
  xdotool({"type", "--delay", "30", "Roses "});
  ASSERT_TRUE(halvo::testing::wait_for([&] { return read_file(note) == "Garden plan\nRoses "; }, 30s)) << read_file(note);
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto kept = retained();
        return kept && kept->document && kept->document->path == note && !kept->document->dirty;
      },
      30s));
  stop(SIGKILL);

  ASSERT_TRUE(start()) << stderr_of(starts_);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return editor_bytes() == 18u; }, 60s)) << read_file(receipt_);
  EXPECT_TRUE(document_drawn("document-back-at-start"));
  EXPECT_EQ(read_file(note), "Garden plan\nRoses ");
  stop(SIGKILL);
}

// Text from an input tool: characters the keymap had no key for when the window started are
// bound to spare key codes (a keymap change the window must follow) and typed by xdotool; the
// whole text reaches the document, and its writer saves it.
TEST_F(DocumentInTheProgram, TextTypedByAnInputToolArrivesWhole) {
  const std::string note = home_.write("Notes/Typed.md", "", 0600);
  retain_document(note, "", std::nullopt);
  ASSERT_TRUE(start()) << stderr_of(starts_);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return editor_bytes() == 0u && receipt_string({"mode"}) == "files"; }, 60s))
      << read_file(receipt_);
  ASSERT_TRUE(document_drawn("typed-opened"));
  auto keys = halvo::testing::SpareKeys::bind(xvfb_->display(), {0x00e9, 0x20ac});  // eacute, EuroSign
  ASSERT_TRUE(keys) << keys.error().message;
  const std::string typed = "abc\u00e9def ghi\u20acjkl";
  xdotool({"type", "--delay", "40", typed});
  EXPECT_TRUE(halvo::testing::wait_for([&] { return read_file(note) == typed; }, 30s)) << read_file(note);
  xdotool({"type", "--delay", "40", " xyz"});
  EXPECT_TRUE(halvo::testing::wait_for([&] { return read_file(note) == typed + " xyz"; }, 30s)) << read_file(note);
  stop(SIGKILL);
}

// A file too large to edit is refused in an empty document view, which Escape leaves. Escape
// then steps back to the command bar and hides (minimizes) the window; brought back, where no
// element takes the keys, Ctrl+Q still ends the program, cleanly.
TEST_F(DocumentInTheProgram, AFileTooLargeToEditIsRefusedAndQuitStillEndsTheProgram) {
  const std::string big = home_.write("Notes/Huge.md", std::string(20u << 20, 'a') + "\n", 0600);
  retained::RetainedState state;
  state.search.files.location = notes_;
  state.search.scope = SearchScope{SearchScope::Kind::folder, notes_};  // the folders are shown
  home_.write("state/Recovery/retained-state.json", retained::encode_retained_state(state).value(), 0600);
  ASSERT_TRUE(start()) << stderr_of(starts_);
  ASSERT_TRUE(text_preview_in_files(big)) << read_file(receipt_);
  xdotool({"key", "Return"});
  std::string seen;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        seen = window_text("document-too-large");
        return seen.find("larger than") != std::string::npos;
      },
      90s, 500ms))
      << seen;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto kept = retained();
        return kept && kept->document_visible;
      },
      30s));
  xdotool({"key", "Escape"});
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto kept = retained();
        return kept && !kept->document_visible;
      },
      30s))
      << read_file(state_ + "/Recovery/retained-state.json");
  EXPECT_EQ(receipt_string({"presentation"}), "Workspace");
  EXPECT_EQ(read_file(big).size(), (20u << 20) + 1);

  xdotool({"key", "Escape"});
  xdotool({"key", "Escape"});
  const auto window_state = [&] {
    return halvo::testing::run_program("/usr/bin/xprop", {.args = {"-id", std::to_string(*window_), "WM_STATE"},
                                                          .env = {{"DISPLAY", xvfb_->display()}}})
        .out;
  };
  EXPECT_TRUE(halvo::testing::wait_for([&] { return window_state().find("Iconic") != std::string::npos; }, 30s))
      << window_state();
  halvo::testing::run_program("/usr/bin/xdotool", {.args = {"windowactivate", "--sync", std::to_string(*window_)},
                                                   .env = {{"DISPLAY", xvfb_->display()}}});
  xdotool({"key", "ctrl+shift+w"});
  xdotool({"key", "ctrl+q"});
  ASSERT_TRUE(halvo::testing::wait_for([&] { return exited(); }, 60s)) << stderr_of(starts_);
  ASSERT_TRUE(exit_);
  EXPECT_TRUE(exit_->success()) << stderr_of(starts_);
}

// The Notes workspace over a real Notes folder, driven by keys and an assistive-technology
// client: Alt+N shows Notes, its "Browse saved notes" control shows the gallery, typing searches
// it and Enter opens the note, whose typing the writer saves once; a kill in mid-typing loses
// nothing (a fresh start brings the draft back and saves it); another program's append makes
// the next save and Ctrl+Q refuse with the conflict, shown in the window and to the client.
TEST_F(DocumentInTheProgram, TheNotesGalleryOpensANoteWhoseTypingIsSavedAndSurvivesAKill) {
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, home_ / "a11y"));
  const std::string note = home_.write("Notes/Plan.md", "# Plan\nfirst\n", 0600);
  home_.write("Notes/Shopping.md", "# Shopping\nmilk\n", 0600);
  home_.write("Notes/Trips/Alps.md", "# Alps\n", 0600);
  const auto atspi = [&](std::string what, std::string name) { return notes_client(bus, std::move(what), std::move(name)); };
  start_mode_ = "chat";
  ASSERT_TRUE(start()) << stderr_of(starts_);
  ASSERT_TRUE(show_notes()) << read_file(receipt_);
  auto browse = atspi("press", "Browse saved notes");
  ASSERT_EQ(browse.exit_code, 0) << browse.out << browse.err;
  std::string seen;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        seen = window_text("notes-gallery");
        return seen.find("Shopping") != std::string::npos && seen.find("Plan") != std::string::npos;
      },
      90s, 500ms))
      << seen;

  // Typed into the gallery's search field, the search leaves the one note (the summary says so;
  // the selected card's title is not read reliably on its raised fill); Enter opens it.
  RenameCounter renames(notes_);
  xdotool({"type", "--delay", "60", "plan"});
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        seen = window_text("notes-gallery-search");
        // The OCR reads the small zero as a capital O now and then.
        return seen.find("Shopping") == std::string::npos &&
               (seen.find("1 note, 0 folders") != std::string::npos || seen.find("1 note, O folders") != std::string::npos);
      },
      60s, 500ms))
      << seen;
  xdotool({"key", "Return"});
  ASSERT_TRUE(halvo::testing::wait_for([&] { return editor_bytes() == 13u; }, 60s)) << read_file(receipt_);
  ASSERT_TRUE(document_drawn("notes-note-opened"));
  xdotool({"type", "--delay", "30", "Go "});
  ASSERT_TRUE(halvo::testing::wait_for([&] { return read_file(note) == "# Plan\nfirst\nGo "; }, 30s)) << read_file(note);
  EXPECT_EQ(renames.count(), 1);
  struct stat st {};
  ASSERT_EQ(::stat(note.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Killed in mid-typing: the retained state holds the draft, which a fresh start brings back.
  xdotool({"type", "--delay", "30", "Sunny "});
  const bool retained_dirty = halvo::testing::wait_for(
      [&] {
        auto kept = retained();
        return kept && kept->document && kept->document->dirty && kept->document->draft.text == "# Plan\nfirst\nGo Sunny ";
      },
      30s, 2ms);
  stop(SIGKILL);
  ASSERT_TRUE(retained_dirty) << read_file(state_ + "/Recovery/retained-state.json");
  start_mode_ = "files";
  ASSERT_TRUE(start()) << stderr_of(starts_);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return editor_bytes() == 22u; }, 60s)) << read_file(receipt_);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return read_file(note) == "# Plan\nfirst\nGo Sunny "; }, 60s))
      << stderr_of(starts_) << "\nnote: " << read_file(note);
  ASSERT_TRUE(document_drawn("notes-note-recovered"));

  // Another program appends: the next save is refused, the byte kept, and Ctrl+Q refused.
  halvo::testing::run_program("/bin/sh", {.args = {"-c", "printf x >> \"$0\"", note}});
  xdotool({"type", "--delay", "30", "now "});
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return stderr_of(starts_).find(std::string(kConflict)) != std::string::npos; }, 30s))
      << stderr_of(starts_);
  EXPECT_EQ(read_file(note), "# Plan\nfirst\nGo Sunny x");
  xdotool({"key", "ctrl+q"});
  const bool shown = halvo::testing::wait_for(
      [&] {
        seen = window_text("notes-quit-refused");
        return seen.find("Conflict") != std::string::npos;
      },
      90s, 500ms);
  EXPECT_TRUE(shown) << seen;
  // The refused quit leaves the window readable by assistive technology: the status is its label.
  auto status = atspi("label", "Document status");
  EXPECT_EQ(status.exit_code, 0) << status.out << status.err;
  EXPECT_NE(status.out.find(note + ": Conflict for revision"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("The file changed outside this document."), std::string::npos) << status.out;
  // And the same sentence is drawn in the window.
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        seen = window_text("notes-conflict-status");
        return seen.find("changed outside") != std::string::npos;
      },
      60s, 500ms))
      << seen;
  EXPECT_FALSE(exited());
  EXPECT_EQ(read_file(note), "# Plan\nfirst\nGo Sunny x");
  auto kept = retained();
  ASSERT_TRUE(kept && kept->document);
  EXPECT_TRUE(kept->document->dirty);
  EXPECT_EQ(kept->document->draft.text, "# Plan\nfirst\nGo Sunny now ");
  stop(SIGKILL);
}

TEST_F(DocumentInTheProgram, AnOpenNoteListsTheAudioRecordingsOfItsLinkLines) {
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, home_ / "a11y"));
  home_.write("Notes/Voice.md", "# Voice\n[Audio recording](<take.wav>)\n", 0600);
  home_.write("Notes/take.wav", pcm_wav(8000, 12'000), 0600);
  home_.write("Notes/Shopping.md", "# Shopping\nmilk\n", 0600);
  const auto atspi = [&](std::string what, std::string name) { return notes_client(bus, std::move(what), std::move(name)); };
  start_mode_ = "chat";
  ASSERT_TRUE(start()) << stderr_of(starts_);
  ASSERT_TRUE(show_notes()) << read_file(receipt_);
  auto browse = atspi("press", "Browse saved notes");
  ASSERT_EQ(browse.exit_code, 0) << browse.out << browse.err;
  std::string seen;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        seen = window_text("notes-audio-gallery");
        return seen.find("Voice") != std::string::npos;
      },
      90s, 500ms))
      << seen;
  // The search field is a text field to assistive technology too: its text set there searches.
  auto typed = notes_client(bus, "type", "Search saved notes", "voice");
  ASSERT_EQ(typed.exit_code, 0) << typed.out << typed.err;
  EXPECT_NE(typed.out.find("\"typed\": true"), std::string::npos) << typed.out;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        seen = window_text("notes-audio-search");
        return seen.find("Shopping") == std::string::npos && seen.find("1 note,") != std::string::npos;
      },
      60s, 500ms))
      << seen;
  xdotool({"key", "Return"});
  ASSERT_TRUE(halvo::testing::wait_for([&] { return editor_bytes() == 38u; }, 60s)) << read_file(receipt_);
  // The linked WAV of 1.5 seconds is listed under the note.
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        seen = window_text("notes-audio-listed");
        return seen.find("Audio recording 0:01") != std::string::npos;
      },
      90s, 500ms))
      << seen;

  EXPECT_FALSE(exited());
}

// The note's own actions in the running program, pressed through assistive technology: Paste
// back with no captured entry field says so; Command runs the note in the Terminal and Escape,
// the workspace's step back, brings it back into the note.
TEST_F(DocumentInTheProgram, ANoteHandsItselfToTheTerminalAndComesBackOnEscape) {
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, home_ / "a11y"));
  const std::string note = home_.write("Notes/Errands.md", "# Errands\nbank\n", 0600);
  const auto atspi = [&](std::string what, std::string name) { return notes_client(bus, std::move(what), std::move(name)); };
  start_mode_ = "chat";
  ASSERT_TRUE(start()) << stderr_of(starts_);
  ASSERT_TRUE(show_notes()) << read_file(receipt_);
  auto browse = atspi("press", "Browse saved notes");
  ASSERT_EQ(browse.exit_code, 0) << browse.out << browse.err;
  std::string seen;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        seen = window_text("handover-gallery");
        return seen.find("Errands") != std::string::npos;
      },
      90s, 500ms))
      << seen;
  xdotool({"type", "--delay", "60", "errands"});
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        seen = window_text("handover-search");
        return seen.find("Errands") != std::string::npos;
      },
      60s, 500ms))
      << seen;
  xdotool({"key", "Return"});
  ASSERT_TRUE(halvo::testing::wait_for([&] { return editor_bytes() == 15u; }, 60s)) << read_file(receipt_);
  ASSERT_TRUE(document_drawn("handover-opened"));

  auto paste = atspi("press", "Paste back");
  ASSERT_EQ(paste.exit_code, 0) << paste.out << paste.err;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        seen = window_text("handover-paste-refused");
        return seen.find("captured external") != std::string::npos;
      },
      60s, 500ms))
      << seen;

  auto command = atspi("press", "Command");
  ASSERT_EQ(command.exit_code, 0) << command.out << command.err;
  ASSERT_TRUE(halvo::testing::wait_for([&] { return receipt_string({"mode"}) == "terminal"; }, 60s)) << read_file(receipt_);
  // Escape from the Terminal's composer is the workspace's step back: into the note.
  xdotool({"key", "Escape"});
  ASSERT_TRUE(halvo::testing::wait_for([&] { return receipt_string({"mode"}) == "files"; }, 60s)) << read_file(receipt_);
  ASSERT_TRUE(document_drawn("handover-returned"));
  EXPECT_EQ(editor_bytes(), 15u);
  // Back in the note, a second Command is taken again: the first excursion ended.
  auto again = atspi("press", "Command");
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_TRUE(halvo::testing::wait_for([&] { return receipt_string({"mode"}) == "terminal"; }, 60s)) << read_file(receipt_);
  EXPECT_FALSE(exited());
  stop(SIGKILL);
}

// A note on a disk that fills up (a small tmpfs over the Notes folder, mounted in this test's own
// mount namespace, which the program inherits). A quit refused for the note's write waits, and
// once space is back the save lands and the quit ends the program by itself; a second Ctrl+Q
// instead closes at once with the draft kept in private recovery and the note not cut short.
class DocumentOnAFullDisk : public DocumentInTheProgram {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace here: " << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    DocumentInTheProgram::SetUp();
    ASSERT_EQ(::mount("tmpfs", notes_.c_str(), "tmpfs", 0, "size=1m,mode=0700"), 0) << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    DocumentInTheProgram::TearDown();
    if (mounted_) ::umount2(notes_.c_str(), MNT_DETACH);
  }
  // Not one byte is left on the Notes disk.
  void fill() {
    const int fd = ::open((notes_ + "/.filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(64 * 1024, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }
  void free_space() { ASSERT_EQ(::unlink((notes_ + "/.filler").c_str()), 0); }
  // Types `text`, then Ctrl+Q, which is refused with the way out while the disk is full.
  void type_and_quit_on_a_full_disk(const std::string& text, const std::string& name) {
    fill();
    xdotool({"key", "ctrl+Down"});  // to the end of the note
    xdotool({"type", "--delay", "30", text});
    xdotool({"key", "ctrl+q"});
    std::string seen;
    ASSERT_TRUE(halvo::testing::wait_for(
        [&] {
          seen = window_text(name);
          return seen.find("Quit again to close") != std::string::npos;
        },
        90s, 500ms))
        << seen << stderr_of(starts_);
    EXPECT_FALSE(exited());
  }
  bool draft_kept(const std::string& text) {
    auto kept = retained();
    return kept && kept->document && kept->document->dirty && kept->document->draft.text == text;
  }
  bool mounted_ = false;
};

TEST_F(DocumentOnAFullDisk, AWaitingQuitSavesOnceSpaceIsBackAndASecondQuitClosesWithTheDraftInRecovery) {
  const std::string note = home_.write("Notes/keep.md", "kept\n", 0600);
  retain_document(note, "kept\n", std::nullopt);
  ASSERT_TRUE(start()) << stderr_of(starts_);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return editor_bytes() == 5u; }, 60s)) << read_file(receipt_);
  ASSERT_TRUE(document_drawn("full-disk-opened"));
  xdotool({"type", "--delay", "30", "first "});
  ASSERT_TRUE(halvo::testing::wait_for([&] { return read_file(note) == "kept\nfirst "; }, 30s)) << read_file(note);

  type_and_quit_on_a_full_disk("second ", "full-disk-quit-waits");
  EXPECT_TRUE(halvo::testing::wait_for([&] { return draft_kept("kept\nfirst second "); }, 30s))
      << read_file(state_ + "/Recovery/retained-state.json");
  EXPECT_EQ(read_file(note), "kept\nfirst ");
  // Space comes back: the waiting quit saves the note and ends the program.
  free_space();
  ASSERT_TRUE(halvo::testing::wait_for([&] { return exited(); }, 60s)) << stderr_of(starts_);
  ASSERT_TRUE(exit_);
  EXPECT_TRUE(exit_->success()) << stderr_of(starts_);
  EXPECT_EQ(read_file(note), "kept\nfirst second ");

  ASSERT_TRUE(start()) << stderr_of(starts_);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return editor_bytes() == 18u; }, 60s)) << read_file(receipt_);
  ASSERT_TRUE(document_drawn("full-disk-again"));
  type_and_quit_on_a_full_disk("third", "full-disk-quit-refused");
  xdotool({"key", "ctrl+q"});
  ASSERT_TRUE(halvo::testing::wait_for([&] { return exited(); }, 60s)) << stderr_of(starts_);
  ASSERT_TRUE(exit_);
  EXPECT_TRUE(exit_->success()) << stderr_of(starts_);
  EXPECT_EQ(read_file(note), "kept\nfirst second ");
  EXPECT_TRUE(draft_kept("kept\nfirst second third")) << read_file(state_ + "/Recovery/retained-state.json");
}

// The note and the program's private recovery on one small disk (a tmpfs for the whole home's
// data, the Notes and state folders bound from it) that fills up: a quit can keep the typed words
// neither in the note nor as a draft. It says so and waits; the words stay in the window, and once
// space is back the waiting quit saves them and ends the program.
class DocumentAndRecoveryOnAFullDisk : public DocumentOnAFullDisk {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace here: " << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    DocumentInTheProgram::SetUp();
    ::mkdir(disk_.c_str(), 0700);
    ASSERT_EQ(::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=8m,mode=0700"), 0) << std::strerror(errno);
    disk_mounted_ = true;
    for (const std::string& folder : {disk_ + "/Notes", disk_ + "/state"}) ::mkdir(folder.c_str(), 0700);
    ASSERT_EQ(::mount((disk_ + "/Notes").c_str(), notes_.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    mounted_ = true;
    ASSERT_EQ(::mount((disk_ + "/state").c_str(), state_.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    state_mounted_ = true;
    ::mkdir((state_ + "/Recovery").c_str(), 0700);
  }
  void TearDown() override {
    DocumentOnAFullDisk::TearDown();
    if (state_mounted_) ::umount2(state_.c_str(), MNT_DETACH);
    if (disk_mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
  }
  // What the window reads, its lines joined, so that a sentence wrapped over two is found.
  std::string window_sentences(const std::string& name) {
    std::string text = window_text(name);
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  }
  std::string disk_ = home_ / "disk";
  bool disk_mounted_ = false;
  bool state_mounted_ = false;
};

TEST_F(DocumentAndRecoveryOnAFullDisk, AQuitThatCanKeepTheWordsNowhereSaysTheyWouldBeLostAndSavesThemOnceSpaceIsBack) {
  const std::string note = home_.write("Notes/keep.md", "kept\n", 0600);
  retain_document(note, "kept\n", std::nullopt);
  ASSERT_TRUE(start()) << stderr_of(starts_);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return editor_bytes() == 5u; }, 60s)) << read_file(receipt_);
  ASSERT_TRUE(document_drawn("full-home-opened"));
  xdotool({"type", "--delay", "30", "first "});
  ASSERT_TRUE(halvo::testing::wait_for([&] { return read_file(note) == "kept\nfirst "; }, 30s)) << read_file(note);

  fill();
  xdotool({"key", "ctrl+Down"});
  xdotool({"type", "--delay", "30", "unsaved words"});
  ASSERT_TRUE(halvo::testing::wait_for([&] { return editor_bytes() == 24u; }, 30s)) << read_file(receipt_);
  xdotool({"key", "ctrl+q"});
  std::string seen;
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        seen = window_sentences("full-home-quit-refused");
        return seen.find("could not be kept in private recovery") != std::string::npos;
      },
      90s, 500ms))
      << seen << stderr_of(starts_);
  // Nothing claims the draft was kept, and the words are still the window's.
  EXPECT_EQ(seen.find("its draft is kept"), std::string::npos) << seen;
  EXPECT_FALSE(exited());
  EXPECT_EQ(editor_bytes(), 24u);
  EXPECT_EQ(read_file(note), "kept\nfirst ");

  free_space();
  ASSERT_TRUE(halvo::testing::wait_for([&] { return exited(); }, 60s)) << stderr_of(starts_);
  ASSERT_TRUE(exit_);
  EXPECT_TRUE(exit_->success()) << stderr_of(starts_);
  EXPECT_EQ(read_file(note), "kept\nfirst unsaved words");
}

}  // namespace document_x11_test
}  // namespace
}  // namespace halvo::workspace
