// The terminal's command line in the program as a user runs it: `halvo-glaze` on Xvfb (Mesa's
// software Vulkan) with the real terminal helpers, driven by xdotool, its fields read by a real
// assistive-technology client (pyatspi over a private accessibility bus). The terminal drawn in
// full has one line to type into, the pane's own; keys typed into it while vim runs are vim's
// and never reach the shell; it completes, pages the history and runs lines as a shell would.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "foundation/json/value.h"
#include "testing/contrast.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::terminal {
namespace {
namespace terminal_program_x11_test {

using namespace std::chrono_literals;

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether a process runs with `marker` in its command line.
bool process_runs_with(const std::string& marker) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = file_text(entry.path() / "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(marker) != std::string::npos) return true;
  }
  return false;
}

// One text field as assistive technology reads it (character offsets).
struct Field {
  std::string text;
  std::int64_t caret = -1;
  std::optional<std::pair<std::int64_t, std::int64_t>> selection;
  friend bool operator==(const Field&, const Field&) = default;
};

std::int64_t number(const json::Value* v) {
  if (!v || !v->is_number()) return -1;
  return static_cast<std::int64_t>(v->as_double());
}

// The pane's own command line, read off the screen: its placeholder "Command" lies just above the
// composer's "Run a command", and the pane's caret may hide its first letter.
std::optional<halvo::testing::OcrWord> pane_command_line(halvo::testing::WorkspaceProgram& program) {
  std::optional<halvo::testing::OcrWord> command_line;
  halvo::testing::wait_for(
      [&] {
        const auto words = program.window_words("terminal-command-line");
        // The field's placeholder stands alone on its line; the capture's metadata line above
        // the screen ("Command running · …") has more words beside its first.
        const auto alone = [&](const halvo::testing::OcrWord& word) {
          return std::none_of(words.begin(), words.end(), [&](const auto& other) {
            return other.x > word.x && std::abs(other.y - word.y) <= 4;
          });
        };
        for (const auto& word : words)
          if (word.text.find("ommand") != std::string::npos && alone(word) && (!command_line || word.y < command_line->y))
            command_line = word;
        return command_line.has_value();
      },
      60s, 500ms);
  return command_line;
}

class TerminalProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    halvo::testing::shared_xvfb();  // first, so the accessibility bus is announced on it
    ASSERT_TRUE(bus_.running());
    ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus_, dir_ / "run"));
  }

  // The program's fields by accessible name, read once `wanted` shows; `raw` keeps the client's
  // output for failure messages.
  std::map<std::string, Field> fields(const std::string& wanted) {
    auto client = halvo::testing::run_program(
        "/usr/bin/python3", {.args = {HALVO_TERMINAL_FIELDS_CLIENT, "halvo-glaze", wanted, "20"},
                             .env = {{"DISPLAY", halvo::testing::shared_xvfb().display()},
                                     {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}},
                             .deadline = 40s});
    raw_ = client.out + client.err;
    std::map<std::string, Field> out;
    std::istringstream lines(client.out);
    for (std::string line; std::getline(lines, line);) {
      auto parsed = json::parse(line);
      if (!parsed || !parsed->find("name") || !parsed->find("name")->is_string()) continue;
      Field f;
      if (const auto* text = parsed->find("text"); text && text->is_string()) f.text = text->as_string();
      f.caret = number(parsed->find("caret"));
      if (const auto* s = parsed->find("selections"); s && s->is_array() && !s->as_array().empty()) {
        const auto& first = s->as_array().front();
        if (first.is_array() && first.as_array().size() == 2)
          f.selection = std::pair{number(&first.as_array()[0]), number(&first.as_array()[1])};
      }
      out.emplace(parsed->find("name")->as_string(), std::move(f));
    }
    return out;
  }

  // Presses the push button named `name` through assistive technology; true once it was.
  bool press(const std::string& name) {
    auto client = halvo::testing::run_program(
        "/usr/bin/python3", {.args = {HALVO_TERMINAL_FIELDS_CLIENT, "halvo-glaze", "", "30", name},
                             .env = {{"DISPLAY", halvo::testing::shared_xvfb().display()},
                                     {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}},
                             .deadline = 40s});
    raw_ = client.out + client.err;
    return client.out.find("\"pressed\"") != std::string::npos && client.out.find("\"found\": false") == std::string::npos;
  }

  // Reads the fields again until `name` satisfies `done` (on a busy machine the tree is
  // republished a step after the change); the last reading.
  std::optional<Field> field_until(const std::string& name, const std::function<bool(const Field&)>& done,
                                   std::chrono::seconds limit = 60s) {
    std::optional<Field> last;
    halvo::testing::wait_for(
        [&] {
          auto all = fields(name);
          auto it = all.find(name);
          if (it == all.end()) return false;
          last = it->second;
          return done(*last);
        },
        limit, 200ms);
    return last;
  }

  halvo::testing::WorkspaceProgramOptions options() const {
    return {.root = dir_.path(), .env = {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}}, .deadline = 240s};
  }

  // Alt+T, then the shell's prompt in the pane (sparse-line reading: the pane's grid is no prose).
  static bool show_terminal(halvo::testing::WorkspaceProgram& program) {
    program.key("alt+t");
    // The shell is set up: the pane's header says "Ready" (sparse-line reading: the pane's grid is
    // no prose).
    return halvo::testing::wait_for(
        [&] { return program.window_text("terminal-ready", "11").find("Ready") != std::string::npos; }, 90s, 200ms);
  }

  halvo::testing::TempDir dir_;
  halvo::testing::SessionBus bus_;
  std::string raw_;
};

// Drawn in full, the terminal has one line to type into: the pane's own command line takes the
// keys after Alt+T, a click into the pane leaves it the only field (the bar's composer is not
// drawn beside it), and what is typed on the screen goes on in it. vim runs from it; while vim
// runs the same line is vim's (a line typed there and submitted is keys for vim, the field keeps
// nothing, the shell never runs it), and once vim has gone it is a command line again.
TEST_F(TerminalProgram, OneInputLineTakesTheKeysAndIsVimsWhileVimRuns) {
  halvo::testing::WorkspaceProgram program(options());
  ASSERT_TRUE(program.shown()) << program.errors();
  const auto edited = (std::filesystem::path(dir_.path()) / "user" / "vim-draft.txt").string();
  const auto stray = std::filesystem::path(dir_.path()) / "user" / "stray";

  ASSERT_TRUE(show_terminal(program)) << program.errors();
  program.type("vim");
  ASSERT_TRUE(field_until("Command draft", [](const Field& f) { return f.text == "vim"; })) << raw_;
  const auto image = program.grab();
  ASSERT_TRUE(image);
  program.click({"pane", static_cast<int>(image->width / 2), static_cast<int>(image->height / 2)});
  program.type(" " + edited);
  const auto one = field_until("Command draft", [&](const Field& f) { return f.text == "vim " + edited; });
  ASSERT_TRUE(one) << raw_;
  EXPECT_EQ(one->text, "vim " + edited) << raw_;
  // The terminal's only field: no composer named for the mode stands beside it.
  EXPECT_EQ(fields("Command draft").count("Terminal"), 0u) << raw_;
  program.key("Return");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return process_runs_with("vim " + edited); }, 60s)) << program.errors();

  // The line is vim's while vim runs: what is typed and submitted there is keys for vim.
  const auto command_line = pane_command_line(program);
  ASSERT_TRUE(command_line) << program.errors();
  program.click(*command_line);
  program.type("echo stray > " + stray.string());
  program.key("Return");
  program.key("Escape");
  const auto pane_line = field_until("Command draft", [](const Field& f) { return f.text.empty(); }, 20s);
  ASSERT_TRUE(pane_line) << raw_;
  EXPECT_EQ(pane_line->text, "") << "the keys stayed in the pane's field: " << raw_;
  program.type(":wq");
  program.key("Return");
  const bool vim_left = halvo::testing::wait_for([&] { return !process_runs_with("vim " + edited); }, 60s);
  EXPECT_TRUE(vim_left) << program.errors();

  // vim has gone: once the shell's prompt is back the line is a command line again, and the
  // shell never ran the stray line.
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] { return program.window_text("terminal-ready-again", "11").find("Ready") != std::string::npos; }, 60s, 200ms));
  program.type("echo after");
  const auto after = field_until("Command draft", [](const Field& f) { return f.text == "echo after"; });
  ASSERT_TRUE(after) << raw_;
  EXPECT_EQ(after->text, "echo after") << raw_;
  EXPECT_FALSE(std::filesystem::exists(stray));
  // vim had the keys: its "o" opened a line that took the rest, and ":wq" saved it.
  EXPECT_NE(file_text(edited).find("stray > "), std::string::npos) << file_text(edited);
  EXPECT_TRUE(program.quit()) << program.errors();
}

// While the shell waits for a command line, an editing key pressed on the pane's screen edits the
// pane's own command line (and gives it the keys) rather than reaching the shell.
TEST_F(TerminalProgram, AnEditingKeyOnTheScreenEditsThePanesCommandLine) {
  halvo::testing::WorkspaceProgram program(options());
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_TRUE(show_terminal(program)) << program.errors();
  const auto command_line = pane_command_line(program);
  ASSERT_TRUE(command_line) << program.errors();
  program.click(*command_line);
  program.type("echo keys");
  ASSERT_TRUE(field_until("Command draft", [](const Field& f) { return f.text == "echo keys"; })) << raw_;

  const auto image = program.grab();
  ASSERT_TRUE(image);
  program.click({"pane", static_cast<int>(image->width / 2), static_cast<int>(image->height / 2)});
  program.key({"BackSpace", "Left", "Left"});
  program.type("x");
  const auto edited = field_until("Command draft", [](const Field& f) { return f.text == "echo kxey"; }, 30s);
  ASSERT_TRUE(edited) << raw_;
  EXPECT_EQ(edited->text, "echo kxey") << raw_;
  EXPECT_TRUE(program.quit()) << program.errors();
}

// Tab at the idle prompt is the shell's completion, in the pane's command line as on the pane's
// screen: "ech" becomes "echo " and the focus stays in the field, which runs the line.
TEST_F(TerminalProgram, TabCompletesTheCommandWhereverItIsTyped) {
  halvo::testing::WorkspaceProgram program(options());
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_TRUE(show_terminal(program)) << program.errors();
  program.type("ech");
  ASSERT_TRUE(field_until("Command draft", [](const Field& f) { return f.text == "ech"; })) << raw_;
  program.key("Tab");
  const auto completed = field_until("Command draft", [](const Field& f) { return f.text == "echo "; }, 30s);
  ASSERT_TRUE(completed) << raw_;
  EXPECT_EQ(completed->text, "echo ") << raw_;
  program.type("halvo-tab-$((6*7))");
  ASSERT_TRUE(field_until("Command draft", [](const Field& f) { return f.text == "echo halvo-tab-$((6*7))"; })) << raw_;
  program.key("Return");
  EXPECT_TRUE(program.window_shows("halvo-tab-42", "terminal-tab-ran", 60s)) << program.errors();
  ASSERT_TRUE(field_until("Command draft", [](const Field& f) { return f.text.empty(); })) << raw_;

  // On the screen the same keys complete the same line.
  const auto image = program.grab();
  ASSERT_TRUE(image);
  program.click({"pane", static_cast<int>(image->width / 2), static_cast<int>(image->height / 2)});
  program.type("ech");
  program.key("Tab");
  const auto own = field_until("Command draft", [](const Field& f) { return f.text == "echo "; }, 30s);
  ASSERT_TRUE(own) << raw_;
  EXPECT_EQ(own->text, "echo ") << raw_;
  EXPECT_TRUE(program.quit()) << program.errors();
}

// Over a home whose ~/.bashrc sources git's completion and defines a function, Tab in the pane's
// command line completes what the session's own bash would: git's subcommands, a variable, the
// function and a home-folder path. Each completed line (which ends in the space the completion
// left) runs once and leaves an empty field. A message of the field ("No completions.") takes no
// row from the program: `stty size` reads the same with it shown.
TEST_F(TerminalProgram, TabCompletesAsTheSessionsShellAndACompletedLineRunsOnce) {
  if (!std::filesystem::exists("/usr/share/bash-completion/completions/git")) GTEST_SKIP() << "git's completion is not installed";
  const auto home = std::filesystem::path(dir_.path()) / "user";
  std::filesystem::create_directories(home);
  std::ofstream(home / ".bashrc") << ". /usr/share/bash-completion/completions/git\n"
                                     "halvo_count() { echo ran >> ~/ran; }\n"
                                     "export HALVO_PROJECT=/srv\n";
  auto opts = options();
  opts.env["SHELL"] = "/bin/bash";
  halvo::testing::WorkspaceProgram program(opts);
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_TRUE(show_terminal(program)) << program.errors();
  const auto command_line = pane_command_line(program);
  ASSERT_TRUE(command_line) << program.errors();
  program.click(*command_line);

  struct Case {
    std::string typed, completed;
  };
  const std::vector<Case> cases = {
      {"git chec", "git checkout "},
      {"echo $HALVO_PRO", "echo $HALVO_PROJECT "},
      {"halvo_cou", "halvo_count "},
      {"ls ~/.bashr", "ls ~/.bashrc "},
  };
  for (const Case& c : cases) {
    program.type(c.typed);
    ASSERT_TRUE(field_until("Command draft", [&](const Field& f) { return f.text == c.typed; })) << raw_;
    program.key("Tab");
    const auto completed = field_until("Command draft", [&](const Field& f) { return f.text == c.completed; }, 30s);
    ASSERT_TRUE(completed) << c.typed << ": " << raw_;
    EXPECT_EQ(completed->text, c.completed) << raw_;
    program.key("Return");
    const auto emptied = field_until("Command draft", [](const Field& f) { return f.text.empty(); }, 30s);
    ASSERT_TRUE(emptied) << c.typed << ": " << raw_;
    EXPECT_EQ(emptied->text, "") << c.typed << ": " << raw_;
  }
  ASSERT_TRUE(halvo::testing::wait_for([&] { return !file_text(home / "ran").empty(); }, 30s));
  EXPECT_EQ(file_text(home / "ran"), "ran\n");

  // The size before a message, then with "No completions." shown.
  const auto size_of = [&](const std::string& name) {
    program.type("stty size > ~/" + name);
    program.key("Return");
    halvo::testing::wait_for([&] { return !file_text(home / name).empty(); }, 30s);
    return file_text(home / name);
  };
  const std::string before = size_of("size-before");
  ASSERT_FALSE(before.empty()) << program.errors();
  program.type("zzqhalvonone");
  program.key("Tab");
  // The header's small type reads best as sparse lines.
  std::string shown;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        shown = program.window_text("terminal-no-completions", "11");
        return shown.find("completions") != std::string::npos;
      },
      30s, 300ms))
      << shown << program.errors();
  program.key(std::vector<std::string>(12, "BackSpace"));
  EXPECT_EQ(size_of("size-with-message"), before);
  EXPECT_TRUE(program.quit()) << program.errors();
}

// A full-screen program ends and the screen is the one from before it, with the history above.
TEST_F(TerminalProgram, TheScreenComesBackAfterVi) {
  halvo::testing::WorkspaceProgram program(options());
  ASSERT_TRUE(program.shown()) << program.errors();
  const auto edited = (std::filesystem::path(dir_.path()) / "user" / "vi-x.txt").string();
  ASSERT_TRUE(show_terminal(program)) << program.errors();
  program.type("echo before-vi");
  program.key("Return");
  ASSERT_TRUE(program.window_shows("before-vi", "terminal-before-vi", 60s)) << program.errors();
  program.type("vi " + edited);
  program.key("Return");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return process_runs_with("vi " + edited); }, 60s)) << program.errors();
  // vi's own screen (its message line names the new file), then its end.
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return program.window_text("terminal-in-vi", "11").find("[New]") != std::string::npos; }, 60s, 300ms))
      << program.errors();
  program.type(":q");
  program.key("Return");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return !process_runs_with("vi " + edited); }, 60s)) << program.errors();
  EXPECT_TRUE(program.window_shows("before-vi", "terminal-after-vi", 60s)) << program.errors();
  EXPECT_TRUE(program.quit()) << program.errors();
}

// Shift+PageUp pages the history back while the command line has the keys, as on the screen.
TEST_F(TerminalProgram, ShiftPageUpPagesTheHistoryFromTheCommandField) {
  halvo::testing::WorkspaceProgram program(options());
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_TRUE(show_terminal(program)) << program.errors();
  // Numbers, then a word at the end that reads well (sparse lines: the grid is no prose).
  const auto shows = [&](const std::string& name) { return program.window_text(name, "11").find("seq-done") != std::string::npos; };
  program.type("seq 1000 1300; echo seq-done");
  program.key("Return");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return shows("terminal-seq-end"); }, 60s, 300ms)) << program.errors();
  program.key({"shift+Prior", "shift+Prior", "shift+Prior"});
  EXPECT_TRUE(halvo::testing::wait_for([&] { return !shows("terminal-paged"); }, 30s, 300ms)) << program.errors();
  // The field kept the keys: typing still goes into it.
  program.type("echo still-here");
  EXPECT_TRUE(field_until("Command draft", [](const Field& f) { return f.text == "echo still-here"; })) << raw_;
  EXPECT_TRUE(program.quit()) << program.errors();
}

// The pane's history controls are small text in the accent: as the X server shows them on the
// light card, each reads at the 4.5:1 of text.
TEST_F(TerminalProgram, TheHistoryControlsReadAtTextContrast) {
  halvo::testing::WorkspaceProgram program(options());
  ASSERT_TRUE(program.shown()) << program.errors();
  program.key("alt+t");
  const std::vector<std::string> labels{"Older", "Newer", "Latest", "history"};
  std::map<std::string, halvo::testing::OcrWord> found;
  std::optional<glaze::gpu::testing::RgbaImage> shot;
  const auto read_labels = [&] {
    std::map<std::string, halvo::testing::OcrWord> read;
    for (const auto& w : program.window_words("terminal-contrast"))
      if (std::find(labels.begin(), labels.end(), w.text) != labels.end()) read.emplace(w.text, w);
    return read;
  };
  const auto same_places = [](const auto& a, const auto& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [label, w] : a) {
      auto other = b.find(label);
      if (other == b.end() || other->second.x != w.x || other->second.y != w.y) return false;
    }
    return true;
  };
  // The shot is measured where the words were read, so it must show the same screen: it is taken
  // between two readings that agree, never while the pane is still being drawn.
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        found = read_labels();
        if (found.size() != labels.size()) return false;
        shot = program.grab();
        return shot && same_places(found, read_labels());
      },
      90s, 500ms))
      << program.window_text("terminal-contrast", "11") << program.errors();
  for (const auto& [label, w] : found) {
    const auto pair = halvo::testing::text_contrast(*shot, halvo::testing::box_around(w.x, w.y, int(label.size()) * 3, 4));
    EXPECT_GE(pair.ratio, 4.5) << label << " " << pair.describe();
  }
}

// The process whose command line is `program` followed by arguments holding `marker`, if one runs.
std::optional<pid_t> process_of(const std::string& program, const std::string& marker) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string line = file_text(entry.path() / "cmdline");
    const std::string first = line.substr(0, line.find('\0'));
    if (std::filesystem::path(first).filename() == program && line.find(marker) != std::string::npos)
      return static_cast<pid_t>(std::stol(name));
  }
  return std::nullopt;
}

// The terminal daemon killed while a command runs in the pane: the pane's header says the session
// ended with its owner (its sentence starts "The background terminal owner"); the pane makes no
// shell in its place, and a command typed in a new tab runs there.
TEST_F(TerminalProgram, AKilledTerminalDaemonIsSaidAndANewTabRunsTheNextCommand) {
  halvo::testing::WorkspaceProgram program(options());
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_TRUE(show_terminal(program)) << program.errors();
  program.type("sleep 7301");
  program.key("Return");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return process_runs_with("sleep 7301"); }, 60s)) << program.errors();
  // This test's own daemon: its socket lies in the test's folder.
  const auto daemon = process_of("tolv-daemon", dir_.path());
  ASSERT_TRUE(daemon) << "no terminal daemon runs for " << dir_.path();
  ASSERT_EQ(::kill(*daemon, SIGKILL), 0);

  // A line of its own that starts with the sentence's first words; "Reconnected to the background
  // terminal owner", said when the daemon is reached again with no word of the lost session, is
  // not it. The pane's edge may hide the first letter from tesseract.
  std::string seen;
  const auto said = [&] {
    std::istringstream lines(seen);
    for (std::string line; std::getline(lines, line);) {
      line.erase(0, line.find_first_not_of(' '));
      if (line.starts_with("The background terminal owner") || line.starts_with("he background terminal owner"))
        return true;
    }
    return false;
  };
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        seen = program.window_text("terminal-daemon-killed");
        return said();
      },
      90s, 500ms))
      << seen << program.errors();
  ASSERT_TRUE(press("New terminal tab")) << raw_ << program.errors();
  const auto ran = std::filesystem::path(dir_.path()) / "user" / "ran-after-restart";
  program.type("touch " + ran.string());
  program.key("Return");
  EXPECT_TRUE(halvo::testing::wait_for([&] { return std::filesystem::exists(ran); }, 90s, 200ms)) << program.errors();
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace terminal_program_x11_test
}  // namespace
}  // namespace halvo::terminal
