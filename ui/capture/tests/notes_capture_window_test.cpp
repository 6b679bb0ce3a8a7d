// The Notes capture in the program as a user runs it: `halvo-glaze` on a private Xvfb with Mesa's
// software Vulkan, ALSA's paced test device as the microphone and an assistive-technology client
// on a private accessibility bus. Alt+N shows Notes; a typed note and Enter make a Markdown file
// in the Notes folder and empty the composer; "Record voice memo" records and, pressed again,
// stops and saves the memo pair (a note and its WAV in Memos) whose draft audio is then cleaned
// up; a draft left typed is saved when the view is left, and by Ctrl+Q before it quits. After a
// fresh start the notes gallery lists the typed note.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <regex>

#include <fmt/format.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/child_process.h"
#include "foundation/json/value.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/spoken_words.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::capture {
namespace {
namespace notes_capture_window_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> files_with(const fs::path& dir, const std::string& extension) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().extension() == extension) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The text of the first regular file below `dir` whose name starts with `prefix`, if any.
std::string first_below(const fs::path& dir, const std::string& prefix) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().filename().string().starts_with(prefix)) return read_text(it->path());
  return {};
}

// Every regular file below `dir` whose name ends with `suffix`.
std::size_t count_below(const fs::path& dir, const std::string& suffix) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().filename().string().ends_with(suffix)) ++n;
  return n;
}

class NotesCaptureWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.running());
    fs::create_directories(home / "user");
    ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, home / "a11y"));
    // The microphone: a tone read at its real pace by the paced test device.
    std::vector<std::int16_t> tone(48'000 * 60);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(6000 * std::sin(i * 0.04));
    const std::string raw =
        home.write("tone.raw", std::string(reinterpret_cast<const char*>(tone.data()), tone.size() * sizeof(tone[0])));
    home.write("user/.asoundrc",
               fmt::format("pcm_type.halvotest {{ lib \"{}\" }}\n"
                           "pcm.!default {{ type halvotest file \"{}\" format \"S16_LE\" rate 48000 channels 1 "
                           "speed 1.00 eio_after 0 eacces 0 }}\n",
                           halvo::testing::test_artifact("libasound_module_pcm_halvotest.so"), raw));
  }
  halvo::testing::ProgramRun press(const std::string& name) {
    return halvo::testing::run_program(
        "/usr/bin/python3", {.args = {HALVO_NOTES_ATSPI_CLIENT, "halvo-glaze", "press", name, "30"},
                             .env = {{"DISPLAY", program->display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                             .deadline = 45s});
  }
  // The text of the label named `name` as assistive technology reads it, waited for up to 60 s.
  halvo::testing::ProgramRun read_label(const std::string& name) {
    return halvo::testing::run_program(
        "/usr/bin/python3", {.args = {HALVO_NOTES_ATSPI_CLIENT, "halvo-glaze", "label", name, "60"},
                             .env = {{"DISPLAY", program->display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                             .deadline = 75s});
  }
  // What the window's mailbox did with assistive technology's requests so far, as its receipt
  // counts them: the ones it took and routed, and the ones it refused.
  struct Outcomes {
    std::uint64_t delivered = 0;
    std::uint64_t refused = 0;
  };
  Outcomes outcomes() {
    Outcomes counted;
    auto parsed = json::parse(read_text(program->receipt_path()));
    const json::Value* a11y = parsed ? parsed->find("accessibility") : nullptr;
    const json::Value* mailbox = a11y && a11y->is_object() ? a11y->find("mailbox") : nullptr;
    if (!mailbox || !mailbox->is_object()) return counted;
    const auto count = [&](const char* key) -> std::uint64_t {
      const json::Value* v = mailbox->find(key);
      return v && v->type() == json::Value::Type::unsigned_integer ? v->as_unsigned() : 0;
    };
    counted.delivered = count("delivered");
    for (const char* key : {"refused_invalid", "refused_busy", "refused_stale", "refused_pending"}) counted.refused += count(key);
    return counted;
  }
  // Whether the window's feedback line says that a press of assistive technology was refused:
  // the window took it, but the control no longer offers the press in the frame it shows now
  // (gone from it, or drawn dimmed since).
  bool refusal_shown() {
    for (std::string_view refusal : {kStaleRefusal, kDimmedRefusal}) {
      auto run = halvo::testing::run_program(
          "/usr/bin/python3", {.args = {HALVO_NOTES_ATSPI_CLIENT, "halvo-glaze", "shown", std::string(refusal)},
                               .env = {{"DISPLAY", program->display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                               .deadline = 30s});
      if (run.out.find(R"("shown": true)") != std::string::npos) return true;
    }
    return false;
  }
  static constexpr std::string_view kStaleRefusal = "Native action refused: stale target";
  static constexpr std::string_view kDimmedRefusal = "Native action refused: This control is unavailable right now.";
  // A press again until the window took it. A control just drawn may not offer its action yet;
  // and the tool acts on the tree it was last given, which can trail the window's: a press on a
  // control the window has drawn disabled since (Notes' controls while a note is being saved) is
  // taken but refused, and the window's feedback line says so, so it is pressed again. A refusal
  // already on that line before the press cannot tell this press's outcome; the press then
  // counts once the window took it.
  halvo::testing::ProgramRun press_landed(const std::string& name) {
    halvo::testing::ProgramRun last;
    bool taken = false;
    (void)halvo::testing::wait_for(
        [&] {
          const Outcomes before = outcomes();
          const bool refused_before = refusal_shown();
          last = press(name);
          if (last.exit_code != 0 || last.out.find(R"("pressed": true)") == std::string::npos) return program->ended();
          Outcomes after;
          (void)halvo::testing::wait_for(
              [&] {
                after = outcomes();
                return after.delivered > before.delivered || after.refused > before.refused || program->ended();
              },
              30s, 100ms);
          taken = after.delivered > before.delivered;
          // The refusal reaches the feedback line with the next published tree.
          if (taken && !refused_before) taken = !halvo::testing::wait_for([&] { return refusal_shown(); }, 3s, 200ms);
          return taken || program->ended();
        },
        120s, 1s);
    if (!taken && last.exit_code == 0) {
      last.exit_code = 1;
      last.err += "The window never took the press of \"" + name + "\"; its receipt:\n" + read_text(program->receipt_path());
    }
    return last;
  }
  // Alt+N until the receipt shows the Notes workspace: a window still starting may miss a key.
  bool show_notes() {
    std::optional<std::chrono::steady_clock::time_point> pressed;
    return halvo::testing::wait_for(
        [&] {
          static const std::regex mode("\"mode\":\\s*\"notes\""), presentation("\"presentation\":\\s*\"Workspace\"");
          const std::string receipt = read_text(program->receipt_path());
          if (std::regex_search(receipt, mode) && std::regex_search(receipt, presentation)) return true;
          const auto now = std::chrono::steady_clock::now();
          if (!pressed || now - *pressed > 5s) {
            program->key("alt+n");
            pressed = now;
          }
          return program->ended();
        },
        90s, 500ms);
  }
  void start(std::map<std::string, std::optional<std::string>> env = {}) {
    program.emplace(halvo::testing::WorkspaceProgramOptions{
        .root = home.path(), .args = {"--mode", "chat"}, .env = std::move(env), .deadline = 300s});
  }
  // A stand-in `pw-play` first on PATH: it writes its argument count and arguments to "args".
  std::map<std::string, std::optional<std::string>> stand_in_player() {
    home.write("bin/pw-play",
               "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/args\"\nexit 0\n", 0755);
    return {{"PATH", (fs::path(home.path()) / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"}};
  }

  // The microphone speaks `words` at its real pace; the speech stand-in recognises them as `heard`.
  void speak(const std::string& words, const std::string& heard) {
    halvo::testing::speak_to_program(home, {.words = words, .heard = heard, .silence_after = 4},
                                     speech_server);
  }
  void TearDown() override {
    if (speech_server > 0) {
      ::kill(speech_server, SIGTERM);
      (void)wait_child(speech_server, 5s);
    }
  }

  void record_into_a_note(const std::string& words, fs::path& saved);

  pid_t speech_server = -1;
  halvo::testing::SessionBus bus;
  halvo::testing::TempDir home;
  fs::path notes = fs::path(home.path()) / "user/Notes";
  fs::path memos = fs::path(home.path()) / "user/Memos";
  fs::path drafts = notes / ".halvo-attachments" / "drafts";  // a note's recordings before they are attached
  std::optional<halvo::testing::WorkspaceProgram> program;
};

TEST_F(NotesCaptureWindow, ATypedNoteAndARecordedMemoAreSavedAndTheNoteIsInTheGalleryAfterARestart) {
  start();
  ASSERT_TRUE(program->shown()) << program->errors();
  ASSERT_TRUE(show_notes()) << read_text(program->receipt_path()) << program->errors();

  // The note is written in its editor, where Return starts a line: Ctrl+S saves it.
  program->type("kestrel harbour morning");
  program->key("ctrl+s");
  std::vector<fs::path> saved;
  ASSERT_TRUE(halvo::testing::wait_for([&] { return (saved = files_with(notes, ".md")).size() == 1; }, 60s, 200ms))
      << program->errors();
  EXPECT_EQ(read_text(saved.front()), "kestrel harbour morning");
  EXPECT_TRUE(program->window_shows("Saved", "notes-capture-saved")) << program->errors();

  // A voice memo: recorded for a few seconds, then stopped and saved with the (empty) draft.
  auto record = press_landed("Record voice memo");
  ASSERT_EQ(record.exit_code, 0) << record.out << record.err;
  const fs::path recordings = program->state() / "Capture";
  ASSERT_TRUE(halvo::testing::wait_for([&] { return count_below(recordings, ".wav") > 0; }, 60s, 200ms))
      << program->errors();
  std::this_thread::sleep_for(2s);
  auto stop = press_landed("Record voice memo");
  ASSERT_EQ(stop.exit_code, 0) << stop.out << stop.err;
  ASSERT_TRUE(halvo::testing::wait_for([&] { return files_with(memos, ".wav").size() == 1; }, 60s, 200ms))
      << program->errors();
  EXPECT_EQ(files_with(notes, ".md").size(), 2u);
  // Once the pair is acknowledged its draft audio goes; the published pair stays.
  EXPECT_TRUE(halvo::testing::wait_for([&] { return count_below(recordings, ".wav") == 0; }, 60s, 200ms))
      << program->errors();
  EXPECT_GT(fs::file_size(files_with(memos, ".wav").front()), 48'000u);

  // Leaving the Notes view saves the text typed into it as a note, and coming back shows an
  // empty draft; quitting then writes nothing more.
  program->key("alt+n");
  program->type("heron draft left open");
  ASSERT_TRUE(program->window_shows("heron", "notes-capture-draft-typed")) << program->errors();
  program->key("alt+t");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return files_with(notes, ".md").size() == 3; }, 60s, 200ms))
      << program->errors();
  std::size_t holding = 0;
  for (const auto& note : files_with(notes, ".md"))
    if (read_text(note).find("heron draft left open") != std::string::npos) ++holding;
  EXPECT_EQ(holding, 1u);
  EXPECT_TRUE(program->quit()) << program->errors();
  EXPECT_EQ(program->run().exit_code, 0) << program->errors();
  EXPECT_EQ(files_with(notes, ".md").size(), 3u);

  // A fresh start: the gallery lists the note typed before.
  program.reset();
  fs::remove(fs::path(home.path()) / "receipt.json");  // the last run's, naming Notes already
  start();
  ASSERT_TRUE(program->shown()) << program->errors();
  ASSERT_TRUE(show_notes()) << program->errors();
  auto browse = press_landed("Browse saved notes");
  ASSERT_EQ(browse.exit_code, 0) << browse.out << browse.err;
  EXPECT_TRUE(program->window_shows("kestrel", "notes-capture-gallery", 90s)) << program->errors();
  EXPECT_TRUE(program->quit()) << program->errors();
}

// A fresh home's Library is empty rather than unreadable, and what is typed there stays in its
// search; another mode and Alt+N come back to the note, whose editor has the keys again: the
// draft typed then survives a kill. Enter breaks its line, and Ctrl+S saves it, saying so once.
TEST_F(NotesCaptureWindow, TheNoteHasTheKeysAfterTheLibraryAndCtrlSSavesIt) {
  start();
  ASSERT_TRUE(program->shown()) << program->errors();
  ASSERT_TRUE(show_notes()) << program->errors();
  auto browse = press_landed("Browse saved notes");
  ASSERT_EQ(browse.exit_code, 0) << browse.out << browse.err;
  ASSERT_TRUE(program->window_shows("Notes Library", "notes-return-library", 60s)) << program->errors();
  program->type("heron");
  ASSERT_TRUE(program->window_shows("heron", "notes-return-library-search")) << program->errors();
  EXPECT_EQ(program->window_text("notes-return-library-search").find("could not read"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(notes));

  program->key("alt+t");
  program->key("alt+n");
  program->type("wren");
  ASSERT_TRUE(program->window_shows("wren", "notes-return-typed")) << program->errors();
  const fs::path retained = program->state() / "Recovery" / "retained-state.json";
  ASSERT_TRUE(halvo::testing::wait_for([&] { return read_text(retained).find("wren") != std::string::npos; }, 60s, 300ms))
      << program->errors();
  program->kill(SIGKILL);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return program->ended(); }, 30s, 100ms));

  program.reset();
  fs::remove(fs::path(home.path()) / "receipt.json");
  start();
  ASSERT_TRUE(program->shown()) << program->errors();
  ASSERT_TRUE(show_notes()) << program->errors();
  ASSERT_TRUE(program->window_shows("wren", "notes-return-after-kill")) << program->errors();
  program->key("End");
  program->key("Return");
  program->type("lark");
  program->key("ctrl+s");
  std::vector<fs::path> saved;
  ASSERT_TRUE(halvo::testing::wait_for([&] { return (saved = files_with(notes, ".md")).size() == 1; }, 60s, 200ms))
      << program->errors();
  EXPECT_EQ(read_text(saved.front()), "wren\nlark");
  ASSERT_TRUE(program->window_shows("Saved", "notes-return-saved")) << program->errors();
  std::size_t saved_lines = 0;
  for (const auto& word : program->window_words("notes-return-saved-once"))
    if (word.text.starts_with("Saved")) ++saved_lines;
  EXPECT_EQ(saved_lines, 1u);
  EXPECT_TRUE(program->quit()) << program->errors();
}

// Shift+Enter in the Notes bar opens a new line: with the caret on it, a screen reader reads the
// bar and the window's description stays whole, no sentence about an incomplete description is
// shown, and the line typed next is read as the bar's second line.
TEST_F(NotesCaptureWindow, ShiftEnterInTheBarOpensALineTheSceneStillDescribes) {
  start();
  ASSERT_TRUE(program->shown()) << program->errors();
  ASSERT_TRUE(show_notes()) << program->errors();
  // Escape leaves the Notes view for its bar.
  std::optional<std::chrono::steady_clock::time_point> pressed;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        static const std::regex bar("\"presentation\":\\s*\"CommandBar\"");
        if (std::regex_search(read_text(program->receipt_path()), bar)) return true;
        const auto now = std::chrono::steady_clock::now();
        if (!pressed || now - *pressed > 5s) {
          program->key("Escape");
          pressed = now;
        }
        return program->ended();
      },
      60s, 500ms))
      << read_text(program->receipt_path());
  ASSERT_NE(read_text(program->receipt_path()).find("\"mode\": \"notes\""), std::string::npos)
      << read_text(program->receipt_path());
  program->type("heron");
  ASSERT_TRUE(program->window_shows("heron", "notes-shift-enter-typed")) << program->errors();
  // A screen reader walks the window's tree, which the window describes anew for it; the
  // receipt, written anew, tells the latest description's generation and its failure, if any.
  const auto described = [&] {
    (void)halvo::testing::run_program(
        "/usr/bin/python3", {.args = {HALVO_NOTES_ATSPI_CLIENT, "halvo-glaze", "shown", "Notes"},
                             .env = {{"DISPLAY", program->display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                             .deadline = 30s});
    program->key("ctrl+shift+e");
    auto parsed = json::parse(read_text(program->receipt_path()));
    const json::Value* a11y = parsed ? parsed->find("accessibility") : nullptr;
    const json::Value* generation = a11y && a11y->is_object() ? a11y->find("capture_generation") : nullptr;
    const json::Value* error = a11y && a11y->is_object() ? a11y->find("capture_error") : nullptr;
    return std::pair(generation && generation->type() == json::Value::Type::unsigned_integer ? generation->as_unsigned() : 0,
                     error && error->is_string() ? error->as_string() : std::string());
  };
  std::pair<std::uint64_t, std::string> before, after;
  ASSERT_TRUE(halvo::testing::wait_for([&] { return (before = described()).first > 0; }, 60s, 500ms))
      << read_text(program->receipt_path());
  program->key("shift+Return");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return (after = described()).first > before.first; }, 60s, 500ms))
      << read_text(program->receipt_path());
  EXPECT_EQ(after.second, "");
  const std::string shown = program->window_text("notes-shift-enter-line");
  EXPECT_EQ(shown.find("semantics"), std::string::npos) << shown;
  program->type("wren");
  const fs::path retained = program->state() / "Recovery" / "retained-state.json";
  EXPECT_TRUE(halvo::testing::wait_for([&] { return read_text(retained).find(R"("text":"heron\nwren")") != std::string::npos; },
                                       60s, 300ms))
      << read_text(retained);
  EXPECT_EQ(described().second, "");
  EXPECT_TRUE(program->quit()) << program->errors();
}

// A note made in the Notes Library opens in the document view as soon as it exists, and
// closing it goes back to the Library it was made in.
TEST_F(NotesCaptureWindow, ANoteMadeInTheLibraryOpensAndClosesBackToTheLibrary) {
  start();
  ASSERT_TRUE(program->shown()) << program->errors();
  ASSERT_TRUE(show_notes()) << program->errors();
  auto browse = press_landed("Browse saved notes");
  ASSERT_EQ(browse.exit_code, 0) << browse.out << browse.err;
  ASSERT_TRUE(program->window_shows("Notes Library", "notes-new-library", 60s)) << program->errors();
  auto add = press_landed("New note");
  ASSERT_EQ(add.exit_code, 0) << add.out << add.err;
  program->type("plover");
  auto create = press_landed("Create note");
  ASSERT_EQ(create.exit_code, 0) << create.out << create.err;
  std::vector<fs::path> made;
  ASSERT_TRUE(halvo::testing::wait_for([&] { return (made = files_with(notes, ".md")).size() == 1; }, 60s, 200ms))
      << program->errors();
  EXPECT_EQ(made.front().stem(), "plover");
  static const std::regex document("\"mode\":\\s*\"files\""), library("\"mode\":\\s*\"notes\"");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return std::regex_search(read_text(program->receipt_path()), document); },
                                       60s, 300ms))
      << read_text(program->receipt_path()) << program->errors();
  EXPECT_EQ(program->window_text("notes-new-opened").find("could not be opened"), std::string::npos);

  program->key("Escape");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return std::regex_search(read_text(program->receipt_path()), library); },
                                       60s, 300ms))
      << read_text(program->receipt_path()) << program->errors();
  EXPECT_TRUE(program->window_shows("plover", "notes-new-closed-back", 60s)) << program->errors();
  EXPECT_TRUE(program->window_shows("Notes Library", "notes-new-library-again", 60s)) << program->errors();
  EXPECT_TRUE(program->quit()) << program->errors();
}

// A typed note saved, opened from the gallery into the document panel, and recorded into for a
// few seconds; the recording is stopped and not attached yet. The note's path goes to `saved`.
void NotesCaptureWindow::record_into_a_note(const std::string& words, fs::path& saved) {
  ASSERT_TRUE(program->shown()) << program->errors();
  ASSERT_TRUE(show_notes()) << read_text(program->receipt_path()) << program->errors();
  program->type(words);
  program->key("ctrl+s");
  std::vector<fs::path> notes_saved;
  ASSERT_TRUE(halvo::testing::wait_for([&] { return (notes_saved = files_with(notes, ".md")).size() == 1; }, 60s, 200ms))
      << program->errors();
  saved = notes_saved.front();

  auto browse = press_landed("Browse saved notes");
  ASSERT_EQ(browse.exit_code, 0) << browse.out << browse.err;
  auto open = press_landed("Open note " + saved.stem().string());
  ASSERT_EQ(open.exit_code, 0) << open.out << open.err << read_text(program->receipt_path());

  auto record = press_landed("Record audio");
  ASSERT_EQ(record.exit_code, 0) << record.out << record.err;
  ASSERT_TRUE(halvo::testing::wait_for([&] { return count_below(drafts, ".wav") > 0; }, 60s, 200ms)) << program->errors();
  std::this_thread::sleep_for(2s);  // a recording of a few seconds
  auto stop = press_landed("Stop recording");
  ASSERT_EQ(stop.exit_code, 0) << stop.out << stop.err;
}

TEST_F(NotesCaptureWindow, AnOpenNoteRecordsAttachesAndPlaysItsAudio) {
  start(stand_in_player());
  fs::path note;
  ASSERT_NO_FATAL_FAILURE(record_into_a_note("osprey estuary evening", note));
  const std::vector<fs::path> saved{note};
  auto attach = press_landed("Attach recording");
  ASSERT_EQ(attach.exit_code, 0) << attach.out << attach.err;

  static const std::regex attached("\n\nDuration: [0-9]+\\.[0-9] seconds\n\n\\[Audio recording\\]\\(<\\.halvo-attachments/"
                                   "([0-9a-f]{64})\\.wav>\\)\n$");
  std::smatch match;
  std::string text;
  ASSERT_TRUE(halvo::testing::wait_for([&] { return std::regex_search(text = read_text(saved.front()), match, attached); },
                                       60s, 200ms))
      << text << program->errors();
  const fs::path wav = notes / ".halvo-attachments" / (match[1].str() + ".wav");
  EXPECT_TRUE(fs::exists(wav));
  EXPECT_TRUE(fs::exists(notes / ".halvo-attachments" / (match[1].str() + ".json")));
  EXPECT_TRUE(program->window_shows("Duration", "notes-audio-attached", 90s)) << program->errors();
  // Once the save covered the link, the draft audio goes.
  EXPECT_TRUE(halvo::testing::wait_for([&] { return count_below(drafts, ".wav") == 0; }, 60s, 200ms))
      << program->errors();

  auto play = press_landed("Play audio 1");
  ASSERT_EQ(play.exit_code, 0) << play.out << play.err;
  const fs::path args = fs::path(home.path()) / "bin" / "args";
  EXPECT_TRUE(halvo::testing::wait_for([&] { return read_text(args) == "1\n" + fs::canonical(wav).string() + "\n"; },
                                       60s, 200ms))
      << read_text(args) << program->errors();

  EXPECT_TRUE(program->quit()) << program->errors();
  EXPECT_EQ(program->run().exit_code, 0) << program->errors();
}

// A stopped recording that was not attached holds Ctrl+Q with the document's sentence, and its
// audio stays where it was; once attached, Ctrl+Q quits.
TEST_F(NotesCaptureWindow, AStoppedNoteRecordingNotYetAttachedHoldsCtrlQ) {
  start();
  fs::path note;
  ASSERT_NO_FATAL_FAILURE(record_into_a_note("plover shingle dawn", note));
  program->key("ctrl+q");
  // The refusal over the document view is the window's feedback line: a screen reader hears the
  // whole sentence, and it is drawn on screen too.
  const std::string refused =
      "Document shutdown is unfinished: A note has recorded audio that is not attached yet. Attach recording before "
      "quitting; its private PCM was retained.";
  auto heard = read_label(refused);
  EXPECT_EQ(heard.exit_code, 0) << heard.out << heard.err << program->errors();
  EXPECT_NE(heard.out.find(R"("text": ")" + refused + "\""), std::string::npos) << heard.out;
  EXPECT_TRUE(program->window_shows("Document shutdown is unfinished: A note has recorded audio that is not attached yet.",
                                    "note-recording-quit-refused", 60s))
      << program->window_text("note-recording-quit-refused") << program->errors();
  EXPECT_FALSE(program->ended()) << program->errors();
  EXPECT_GT(count_below(drafts, ".wav"), 0u);
  EXPECT_EQ(read_text(note).find("[Audio recording]"), std::string::npos);

  auto attach = press_landed("Attach recording");
  ASSERT_EQ(attach.exit_code, 0) << attach.out << attach.err;
  EXPECT_TRUE(halvo::testing::wait_for([&] { return read_text(note).find("[Audio recording]") != std::string::npos; }, 60s,
                                       200ms))
      << read_text(note) << program->errors();
  EXPECT_TRUE(program->quit()) << program->errors();
  EXPECT_EQ(program->run().exit_code, 0) << program->errors();
}

// Live dictation into the note: the words the microphone speaks join the typed draft as they are
// recognised; a kill while they are there and a fresh start give the draft back whole, its restored
// dictation adopted and saved privately; Enter then saves the note with its recording.
TEST_F(NotesCaptureWindow, DictatedWordsJoinTheNoteDraftSurviveAKillAndAreSavedWithTheirAudio) {
  ASSERT_NO_FATAL_FAILURE(speak("hello world", "Hello world"));
  start();
  ASSERT_TRUE(program->shown()) << program->errors();
  ASSERT_TRUE(show_notes()) << read_text(program->receipt_path()) << program->errors();
  program->type("Groceries:");
  ASSERT_TRUE(program->window_shows("Groceries", "notes-dictation-typed")) << program->errors();

  auto dictate = press_landed("Dictate into note");
  ASSERT_EQ(dictate.exit_code, 0) << dictate.out << dictate.err;
  EXPECT_TRUE(program->window_shows("Hello world", "notes-dictated", 90s)) << program->errors();
  // The recording's journal holds the dictated draft: a kill now loses nothing.
  const fs::path recordings = program->state() / "Capture";
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return first_below(recordings, "halvo-dictation-").find("Hello world") != std::string::npos; }, 60s, 200ms))
      << program->errors();
  // The recording the words belong to, by its token (the journal is "halvo-dictation-{token}.json").
  std::string token;
  {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(recordings, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (const auto name = it->path().filename().string(); name.starts_with("halvo-dictation-") && name.ends_with(".json"))
        token = name.substr(16, 36);
  }
  ASSERT_EQ(token.size(), 36u);
  program->kill(SIGKILL);
  (void)halvo::testing::wait_for([&] { return program->ended(); }, 30s);

  program.reset();
  fs::remove(fs::path(home.path()) / "receipt.json");
  start();
  ASSERT_TRUE(program->shown()) << program->errors();
  ASSERT_TRUE(show_notes()) << program->errors();
  // The restored dictation is adopted: its record, naming that recording, is saved privately.
  const fs::path retained = program->state() / "Recovery" / "retained-state.json";
  EXPECT_TRUE(halvo::testing::wait_for([&] { return read_text(retained).find(token) != std::string::npos; }, 90s, 300ms))
      << read_text(retained) << program->errors();
  EXPECT_TRUE(program->window_shows("Groceries: Hello world", "notes-dictation-restored")) << program->errors();

  program->key("ctrl+s");
  std::vector<fs::path> saved;
  ASSERT_TRUE(halvo::testing::wait_for([&] { return (saved = files_with(notes, ".md")).size() == 1; }, 60s, 200ms))
      << program->errors();
  EXPECT_NE(read_text(saved.front()).find("Groceries: Hello world"), std::string::npos) << read_text(saved.front());
  ASSERT_TRUE(halvo::testing::wait_for([&] { return files_with(memos, ".wav").size() == 1; }, 60s, 200ms))
      << program->errors();
  EXPECT_GT(fs::file_size(files_with(memos, ".wav").front()), 48'000u);
  EXPECT_TRUE(program->quit()) << program->errors();
  EXPECT_EQ(program->run().exit_code, 0) << program->errors();
}

}  // namespace notes_capture_window_test
}  // namespace
}  // namespace halvo::capture
