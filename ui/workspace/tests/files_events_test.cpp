/*
 * Sends file events through handle_files_event to a fake panel and a fake host, and checks what
 * arrives at either. The panel supplies the state that decides a case: the open text, the note
 * owner and whether it is closing. The host writes its effects down in call order, so one vector
 * comparison checks which effects ran, in what sequence and with which arguments. The file
 * settings toggle acts on the panel instead, so its table expects the host's list to stay empty.
 */
#include "ui/workspace/joins/files.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvo::workspace {
namespace {
namespace files_events_test {

struct FakeDocumentPanel : DocumentPanelHandle {
  bool is_closing = false;
  std::optional<std::string> text;  // a document is open while set
  NoteOwner owner;
  bool file_settings = false;
  // Tells a toggle that never came from two that cancelled each other out, which file_settings
  // alone cannot do.
  int notifications = 0;
  bool closing() const override { return is_closing; }
  bool has_document() const override { return text.has_value(); }
  std::optional<std::string> editor_text() const override { return text; }
  NoteOwner note_owner() const override { return owner; }
  void toggle_file_settings() override {
    file_settings = !file_settings;
    ++notifications;
  }
};

// Records every workspace effect as one line.
struct FakeFilesHost : FilesEventHost {
  std::vector<std::string> effects;
  // The reply to ask_about_view: nullopt accepts the question, a text must come back through
  // show_status.
  std::optional<std::string> refusal;
  // Kept apart from the effect lines, which leave the owner out; a test compares it directly.
  NoteOwner opened_owner;
  void close_document() override { effects.push_back("close"); }
  void write_clipboard(std::string text) override { effects.push_back("clipboard " + text); }
  std::optional<std::string> ask_about_view() override {
    effects.push_back("ask");
    return refusal;
  }
  void reveal_path(const std::filesystem::path& path) override { effects.push_back("reveal " + path.string()); }
  void open_with_system(const std::filesystem::path& path) override { effects.push_back("open " + path.string()); }
  void open_document(const std::filesystem::path& path, std::optional<HeadingTarget> heading,
                     NoteOwner owner) override {
    opened_owner = owner;
    // HeadingTarget{"Plan", true} on /notes/b.md gives "note /notes/b.md #Plan literal"; without a
    // heading the line ends after the path.
    effects.push_back("note " + path.string() +
                      (heading ? " #" + heading->text + (heading->literal ? " literal" : "") : std::string()));
  }
  void show_status(std::string text) override { effects.push_back("status " + text); }
};

TEST(FilesEvents, EachEventReachesItsWorkspaceEffect) {
  namespace e = files_event;
  const auto note = std::make_shared<int>(1);
  struct Case {
    const char* name;
    FilesEvent event;
    // Adjusts the defaults before the event. Left empty, the panel has a text and no owner, and
    // the host refuses nothing.
    std::function<void(FakeDocumentPanel&, FakeFilesHost&)> given;
    std::vector<std::string> effects;
  };
  const std::vector<Case> cases = {
      {"close", e::CloseDocument{}, {}, {"close"}},
      {"copy text", e::CopyDocumentText{}, {}, {"clipboard # Title\nbody"}},
      {"copy text without a document", e::CopyDocumentText{}, [](auto& p, auto&) { p.text.reset(); }, {}},
      {"ask", e::AskAboutView{}, {}, {"ask"}},
      {"ask refused",
       e::AskAboutView{},
       [](auto&, auto& h) { h.refusal = "No text view is open."; },
       {"ask", "status No text view is open."}},
      {"copy path", e::CopyPath{"/home/u/a b.md"}, {}, {"clipboard /home/u/a b.md"}},
      {"reveal", e::RevealPath{"/home/u/a.md"}, {}, {"reveal /home/u/a.md"}},
      {"open with system", e::OpenWithSystem{"/home/u/a.pdf"}, {}, {"open /home/u/a.pdf"}},
      {"linked note at a heading",
       e::OpenLinkedNote{"/notes/b.md", HeadingTarget{"Plan", true}},
       [&](auto& p, auto&) { p.owner = note; },
       {"note /notes/b.md #Plan literal"}},
      {"linked note without heading", e::OpenLinkedNote{"/notes/b.md", std::nullopt},
       [&](auto& p, auto&) { p.owner = note; }, {"note /notes/b.md"}},
      {"linked note from a plain document", e::OpenLinkedNote{"/notes/b.md", HeadingTarget{"Plan", false}}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDocumentPanel panel;
    panel.text = "# Title\nbody";
    FakeFilesHost host;
    // Calling an empty std::function throws bad_function_call, so cases without a setup must skip
    // it.
    if (c.given) c.given(panel, host);
    handle_files_event(c.event, panel, host);
    EXPECT_EQ(host.effects, c.effects);
  }
}

TEST(FilesEvents, LinkedNoteCarriesThePanelsNoteOwner) {
  FakeDocumentPanel panel;
  panel.text = "x";
  panel.owner = std::make_shared<int>(3);
  FakeFilesHost host;
  handle_files_event(files_event::OpenLinkedNote{"/notes/c.md", std::nullopt}, panel, host);
  EXPECT_EQ(host.opened_owner, panel.owner);
}

TEST(FilesEvents, FileSettingsToggleOnlyForAnOpenDocumentThatIsNotClosing) {
  struct Case {
    const char* name;
    bool closing;
    bool document;
    bool shown_after;
  };
  // Only the first row may toggle: the second fails on closing alone and the third on the missing
  // document alone, so each condition is tested by itself.
  const Case cases[] = {
      {"open document", false, true, true},
      {"closing", true, true, false},
      {"no document", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDocumentPanel panel;
    panel.is_closing = c.closing;
    if (c.document) panel.text = "x";
    FakeFilesHost host;
    handle_files_event(files_event::ToggleFileSettings{}, panel, host);
    EXPECT_EQ(panel.file_settings, c.shown_after);
    EXPECT_EQ(panel.notifications, c.shown_after ? 1 : 0);
    EXPECT_TRUE(host.effects.empty());
  }
  // Two events on the same panel go false, true, false, which shows that the event flips the
  // setting and does not merely switch it on.
  FakeDocumentPanel panel;
  panel.text = "x";
  FakeFilesHost host;
  handle_files_event(files_event::ToggleFileSettings{}, panel, host);
  handle_files_event(files_event::ToggleFileSettings{}, panel, host);
  EXPECT_FALSE(panel.file_settings);
}

}  // namespace files_events_test
}  // namespace
}  // namespace halvo::workspace
