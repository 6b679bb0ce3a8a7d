// The Files panel in the program as a user runs it: `halvo-glaze` on a private Xvfb with Mesa's
// software Vulkan. Alt+F shows the Search workspace over a temporary home and Current folder its
// folders; the arrow keys and
// Enter walk into a folder; Space, the pointer and a screen reader's press page through a PDF's
// preview; Ctrl+F and typed text filter the folder, as does a word typed over the folder list;
// and the state receipt (written on
// Ctrl+Shift+E) says what the panel shows. After Ctrl+Q a fresh start reopens that folder.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "foundation/json/value.h"
#include "platform/catalogue_query/metadata.h"
#include "platform/catalogue/database.h"
#include "platform/files/catalogue_metadata.h"
#include "testing/contrast.h"
#include "testing/pdf_fixture.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::ui::files {
namespace {
namespace files_window_test {

using namespace std::chrono_literals;


std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The private folders the program is pointed at under a test's home, then `more` below them.
void make_home_folders(const halvo::testing::TempDir& home, std::initializer_list<const char*> more = {}) {
  for (const char* d : {"state", "cache", "data", "config", "runtime", "display", "user"}) ::mkdir((home / d).c_str(), 0700);
  for (const char* d : more) ::mkdir((home / d).c_str(), 0700);
}

struct FilesReceipt {
  std::string location, filter, status, presentation, view_mode, preview_path, preview_kind, selected, active_scope;
  std::uint64_t pdf_page = 0, pdf_pages = 0;
  bool preview_shown = false, preview_expanded = false;
  std::vector<std::string> entries, favorites;
};

// The program over a test home, with the Files panel's receipt member and moves.
class RunningProgram {
 public:
  explicit RunningProgram(const halvo::testing::TempDir& home)
      : program_({.root = home.path(), .deadline = std::chrono::seconds(120)}), receipt_(program_.receipt_path()) {}

  bool shown() const { return program_.shown(); }
  bool ended() const { return program_.ended(); }
  std::string errors() const { return program_.errors(); }
  void key(const std::string& keys) const { program_.key({keys}, 80); }
  void type(const std::string& text) const { program_.type(text, 60); }

  // The receipt's files member once `ready` holds for it (the receipt asked for each time;
  // `before` is pressed while the receipt does not show the workspace presentation yet, for the
  // mode key a starting window may not have taken: pressed again it would leave it).
  std::optional<FilesReceipt> files_when(const std::function<bool(const FilesReceipt&)>& ready,
                                         const std::string& before = "") const {
    std::optional<FilesReceipt> seen;
    std::optional<std::chrono::steady_clock::time_point> pressed;
    halvo::testing::wait_for(
        [&] {
          if (program_.ended()) return true;
          const auto now = std::chrono::steady_clock::now();
          if (!before.empty() && (!seen || seen->presentation != "Workspace") && (!pressed || now - *pressed > 5s)) {
            key(before);
            pressed = now;
          }
          key("ctrl+shift+e");
          auto parsed = json::parse(read_text(receipt_));
          if (!parsed) return false;
          const json::Value* files = parsed->find("files");
          FilesReceipt r;
          if (!files || files->is_null()) return false;
          if (const auto* p = parsed->find("presentation"); p && p->is_string()) r.presentation = p->as_string();
          if (const auto* l = files->find("location"); l && !l->is_null()) r.location = l->as_string();
          r.filter = files->find("filter")->as_string();
          r.status = files->find("status")->as_string();
          r.active_scope = files->find("active_scope")->as_string();
          for (const auto& e : files->find("entries")->as_array()) r.entries.push_back(e.as_string());
          if (const auto* v = files->find("view_mode"); v && v->is_string()) r.view_mode = v->as_string();
          if (const auto* v = files->find("selected_path"); v && v->is_string()) r.selected = v->as_string();
          if (const auto* v = files->find("preview_path"); v && v->is_string()) r.preview_path = v->as_string();
          if (const auto* v = files->find("preview_kind"); v && v->is_string()) r.preview_kind = v->as_string();
          if (const auto* v = files->find("pdf_page")) r.pdf_page = v->as_unsigned();
          if (const auto* v = files->find("preview_visible")) r.preview_shown = v->as_bool();
          if (const auto* v = files->find("preview_expanded")) r.preview_expanded = v->as_bool();
          if (const auto* v = files->find("pdf_pages")) r.pdf_pages = v->as_unsigned();
          if (const auto* v = files->find("favorites"))
            for (const auto& f : v->as_array()) r.favorites.push_back(f.as_string());
          seen = r;
          return ready(r);
        },
        30s);
    if (seen && ready(*seen)) return seen;
    return std::nullopt;
  }
  std::string last_receipt() const { return read_text(receipt_); }

  // Steps the selection with Up and Down until the active column selects `path`.
  bool select(const std::string& path) const {
    for (int step = 0; step < 12; ++step) {
      auto r = files_when([](const FilesReceipt&) { return true; });
      if (!r) return false;
      if (r->selected == path) return true;
      const auto at = [&](const std::string& p) {
        for (std::size_t i = 0; i < r->entries.size(); ++i)
          if (p.ends_with("/" + r->entries[i])) return static_cast<int>(i);
        return -1;
      };
      key(at(r->selected) < at(path) ? "Down" : "Up");
      // The next step starts from the selection this key made: the receipt read at once may be
      // the one written before the key, and a step taken from it overshoots.
      const std::string before = r->selected;
      if (!files_when([&](const FilesReceipt& now) { return now.selected != before; })) return false;
    }
    return false;
  }

  // Clicks the first word tesseract reads as `text` in the window, as a user's pointer would;
  // false when no such word shows within 30 s.
  bool click_word(const std::string& text, const std::string& name) const {
    std::optional<halvo::testing::OcrWord> found;
    halvo::testing::wait_for(
        [&] {
          for (const auto& w : program_.window_words(name))
            if (w.text == text) {
              found = w;
              break;
            }
          return found.has_value();
        },
        30s, 500ms);
    if (!found) return false;
    halvo::testing::run_program("/usr/bin/xdotool",
                                {.args = {"mousemove", "--window", std::to_string(program_.window()), std::to_string(found->x),
                                          std::to_string(found->y), "click", "1"},
                                 .env = {{"DISPLAY", program_.display()}}});
    return true;
  }

  // Presses the left button on the word `text`, moves the pointer 20 pixels away with it held
  // and lets go, as a user drags a row out of the window; false when the word never shows.
  bool drag_word(const std::string& text, const std::string& name) const {
    auto found = program_.find_word(text, name);
    if (!found) return false;
    halvo::testing::run_program(
        "/usr/bin/xdotool",
        {.args = {"mousemove", "--window", std::to_string(program_.window()), std::to_string(found->x),
                  std::to_string(found->y), "mousedown", "1", "sleep", "0.2", "mousemove_relative", "--", "8", "0",
                  "sleep", "0.2", "mousemove_relative", "--", "12", "0", "sleep", "0.2", "mouseup", "1"},
         .env = {{"DISPLAY", program_.display()}}});
    return true;
  }

  std::string window_text(const std::string& name) const { return program_.window_text(name); }
  std::vector<halvo::testing::OcrWord> window_words(const std::string& name) const { return program_.window_words(name); }
  std::optional<glaze::gpu::testing::RgbaImage> grab() const { return program_.grab(); }
  bool window_shows(const std::string& words, const std::string& name) const {
    return program_.window_shows(words, name);
  }
  // Presses the push button named `name` through the AT-SPI registry, as a screen reader does.
  halvo::testing::ProgramRun press(const std::string& name) const {
    return halvo::testing::run_program(
        "/usr/bin/python3", {.args = {HALVO_FILES_ATSPI_CLIENT, "halvo-glaze", "press", name, "30"},
                             .env = {{"DISPLAY", program_.display()}},
                             .deadline = std::chrono::seconds(45)});
  }
  // Search limited to the folder the panel shows, as a screen reader presses Current folder: the
  // folders are drawn then, and Escape in the still empty filter gives the keys to the list.
  bool browse_current_folder() const {
    auto pressed = press("Browse current folder");
    if (pressed.exit_code != 0) {
      ADD_FAILURE() << "Browse current folder was not pressed: " << pressed.out << pressed.err;
      return false;
    }
    if (!files_when([](const FilesReceipt& r) { return r.active_scope == "current_folder"; })) return false;
    key("Escape");
    return true;
  }
  halvo::testing::ProgramRun browse(const std::string& folder) const {
    auto options = program_.options();
    options.args = {"--control-pid", std::to_string(program_.pid().value_or(0)), "--control-browse", folder};
    options.deadline = std::chrono::seconds(60);
    return halvo::testing::run_program(halvo::testing::built_program("halvo-glaze"), options);
  }

 private:
  halvo::testing::WorkspaceProgram program_;
  std::string receipt_;
};

TEST(FilesWindow, AltFBrowsesIntoAFolderFiltersItAndReopensItAfterRestart) {
  halvo::testing::TempDir home;
  make_home_folders(home, {"user/Documents", "user/Projects"});
  // The program finds the accessibility bus through the session bus it inherits.
  (void)halvo::testing::shared_xvfb();
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, home / "a11y"));
  (void)home.write("user/Projects/notes.txt", "Plain words to preview.\n");
  (void)home.write("user/Projects/alpha.md", "# Alpha\n");
  (void)home.write("user/Projects/beta10.txt", "b\n");
  (void)home.write("user/Projects/beta9.txt", "b\n");
  halvo::testing::write_text_pdf(home / "user/Projects/report.pdf", {"First page", "Second page", "Third page"});
  const std::string user = home / "user";
  const std::string projects = home / "user/Projects";
  {
    RunningProgram program(home);
    ASSERT_TRUE(program.shown()) << program.errors();
    auto at_home = program.files_when(
        [&](const FilesReceipt& r) { return r.presentation == "Workspace" && r.location == user && r.status == "2 items"; },
        "alt+f");
    ASSERT_TRUE(at_home) << program.last_receipt() << program.errors();
    EXPECT_EQ(at_home->entries, (std::vector<std::string>{"Documents", "Projects"}));
    EXPECT_EQ(at_home->active_scope, "full_catalogue");  // Search is not limited to a folder
    // The folders are drawn once Search is limited to the one shown.
    ASSERT_TRUE(program.browse_current_folder()) << program.last_receipt();

    program.key("Down");
    program.key("Down");
    program.key("Return");
    auto inside = program.files_when([&](const FilesReceipt& r) { return r.location == projects && r.status == "5 items"; });
    ASSERT_TRUE(inside) << program.last_receipt();
    EXPECT_EQ(inside->entries, (std::vector<std::string>{"alpha.md", "beta9.txt", "beta10.txt", "notes.txt", "report.pdf"}));
    // The default favourites: home and the standard folders it has.
    EXPECT_EQ(inside->favorites, (std::vector<std::string>{user, home / "user/Documents"}));

    // The text file and the PDF preview beside the columns.
    ASSERT_TRUE(program.select(projects + "/notes.txt")) << program.last_receipt();
    auto text = program.files_when([&](const FilesReceipt& r) {
      return r.preview_path == projects + "/notes.txt" && r.preview_kind == "text";
    });
    ASSERT_TRUE(text) << program.last_receipt();
    EXPECT_TRUE(program.window_shows("Plain words to preview", "files-text")) << program.window_text("files-text");
    ASSERT_TRUE(program.select(projects + "/report.pdf")) << program.last_receipt();
    auto pdf = program.files_when([&](const FilesReceipt& r) { return r.preview_kind == "pdf" && r.pdf_pages == 3; });
    ASSERT_TRUE(pdf) << program.last_receipt();
    EXPECT_EQ(pdf->pdf_page, 1u);
    EXPECT_TRUE(program.window_shows("Page 1 of 3", "files-pdf")) << program.window_text("files-pdf");
    // Space gives the PDF the whole panel; its Next button, pressed with the pointer, shows page 2.
    program.key("space");
    ASSERT_TRUE(program.files_when([&](const FilesReceipt& r) { return r.preview_expanded && r.preview_kind == "pdf"; }))
        << program.last_receipt();
    ASSERT_TRUE(program.click_word("Next", "files-pdf-expanded")) << program.window_text("files-pdf-expanded");
    auto second = program.files_when([&](const FilesReceipt& r) { return r.pdf_page == 2; });
    ASSERT_TRUE(second) << program.last_receipt();
    EXPECT_EQ(second->pdf_pages, 3u);
    EXPECT_EQ(second->preview_path, projects + "/report.pdf");
    EXPECT_TRUE(program.window_shows("Page 2 of 3", "files-pdf-page-2")) << program.window_text("files-pdf-page-2");
    EXPECT_TRUE(program.window_shows("Second page", "files-pdf-page-2")) << program.window_text("files-pdf-page-2");
    // An assistive technology's press on Previous goes back to page 1.
    auto previous = program.press("Previous");
    ASSERT_EQ(previous.exit_code, 0) << previous.out << previous.err;
    ASSERT_TRUE(program.files_when([&](const FilesReceipt& r) { return r.pdf_page == 1 && r.pdf_pages == 3; }))
        << program.last_receipt();
    // The click left the keys with the panel: Space gives the columns back.
    program.key("space");
    ASSERT_TRUE(program.files_when([&](const FilesReceipt& r) { return !r.preview_expanded && r.preview_shown; }))
        << program.last_receipt();
    // Tab hides the preview and shows it again; Ctrl+2 lists the folder.
    program.key("Tab");
    ASSERT_TRUE(program.files_when([&](const FilesReceipt& r) { return !r.preview_shown; })) << program.last_receipt();
    program.key("Tab");
    ASSERT_TRUE(program.files_when([&](const FilesReceipt& r) { return r.preview_shown && r.preview_kind == "pdf"; }))
        << program.last_receipt();
    program.key("ctrl+2");
    ASSERT_TRUE(program.files_when([&](const FilesReceipt& r) { return r.view_mode == "list"; })) << program.last_receipt();
    program.key("ctrl+1");
    ASSERT_TRUE(program.files_when([&](const FilesReceipt& r) { return r.view_mode == "columns"; })) << program.last_receipt();
    // The footer's view buttons take a screen reader's press as they take a click.
    auto gallery = program.press("Gallery view");
    ASSERT_EQ(gallery.exit_code, 0) << gallery.out << gallery.err;
    ASSERT_TRUE(program.files_when([&](const FilesReceipt& r) { return r.view_mode == "gallery"; })) << program.last_receipt();
    program.key("ctrl+1");
    ASSERT_TRUE(program.files_when([&](const FilesReceipt& r) { return r.view_mode == "columns"; })) << program.last_receipt();

    // Ctrl+G and Ctrl+B hide the favourites and the filter bar, and show them again; Ctrl+F
    // brings a hidden filter bar back, so that the filter typed into is drawn.
    ASSERT_TRUE(program.window_shows("Favorites", "files-chrome-shown")) << program.window_text("files-chrome-shown");
    program.key("ctrl+g");
    program.key("ctrl+b");
    std::string hidden;
    EXPECT_TRUE(halvo::testing::wait_for(
        [&] {
          hidden = program.window_text("files-chrome-hidden");
          return hidden.find("Favorites") == std::string::npos && hidden.find("Filter files") == std::string::npos;
        },
        30s, 500ms))
        << hidden;
    program.key("ctrl+g");
    EXPECT_TRUE(program.window_shows("Favorites", "files-sidebar-back")) << program.window_text("files-sidebar-back");
    program.key("ctrl+f");
    EXPECT_TRUE(program.window_shows("Filter files", "files-footer-back")) << program.window_text("files-footer-back");
    // Escape in the empty filter goes back to the folders; the window stays as it is.
    program.key("Escape");
    program.key("ctrl+f");
    program.type("bet");
    auto filtered = program.files_when([&](const FilesReceipt& r) {
      return r.filter == "bet" && r.status == "2 items" && r.presentation == "Workspace";
    });
    ASSERT_TRUE(filtered) << program.last_receipt();
    // Both match at 0; equal scores go by the folded names' bytes, not the folder's order.
    EXPECT_EQ(filtered->entries, (std::vector<std::string>{"beta10.txt", "beta9.txt"}));

    // Another process asks the running window to show Documents.
    const std::string documents = home / "user/Documents";
    auto browsed = program.browse(documents);
    EXPECT_EQ(browsed.exit_code, 0) << browsed.out << browsed.err;
    ASSERT_TRUE(program.files_when([&](const FilesReceipt& r) { return r.location == documents; })) << program.last_receipt();
    // Back to Projects, the folder the restart reopens.
    auto back = program.browse(projects);
    EXPECT_EQ(back.exit_code, 0) << back.out << back.err;
    ASSERT_TRUE(program.files_when([&](const FilesReceipt& r) { return r.location == projects && r.status == "5 items"; }))
        << program.last_receipt();
    program.key("ctrl+q");
    EXPECT_TRUE(halvo::testing::wait_for([&] { return program.ended(); }, 20s));
  }
  {
    RunningProgram again(home);
    ASSERT_TRUE(again.shown()) << again.errors();
    auto reopened = again.files_when(
        [&](const FilesReceipt& r) { return r.presentation == "Workspace" && r.location == projects && r.status == "5 items"; },
        "alt+f");
    ASSERT_TRUE(reopened) << again.last_receipt() << again.errors();
  }
}

TEST(FilesWindow, AWordTypedOverTheFolderListGoesIntoTheFilter) {
  halvo::testing::TempDir home;
  make_home_folders(home);
  (void)halvo::testing::shared_xvfb();
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, home / "a11y"));
  (void)home.write("user/meeting-notes.txt", "Agenda.\n");
  (void)home.write("user/garden.txt", "Beans.\n");
  RunningProgram program(home);
  ASSERT_TRUE(program.shown()) << program.errors();
  // Current folder leaves the keys with the folder list; "m" is no list key, so the word starts
  // the filter.
  ASSERT_TRUE(program.files_when(
      [&](const FilesReceipt& r) { return r.presentation == "Workspace" && r.status == "2 items"; }, "alt+f"))
      << program.last_receipt() << program.errors();
  ASSERT_TRUE(program.browse_current_folder()) << program.last_receipt();
  program.type("meeting");
  // The field shows the word at once; the folder's entries are filtered off the window's thread.
  auto filtered = program.files_when(
      [&](const FilesReceipt& r) { return r.filter == "meeting" && r.entries.size() == 1; });
  ASSERT_TRUE(filtered) << program.last_receipt();
  EXPECT_EQ(filtered->entries, (std::vector<std::string>{"meeting-notes.txt"}));
}

// A row that is listed as a file but is no regular file (a named pipe) is not handed to the
// window's native file drag: pulling it away from its row says why in the panel's notice.
TEST(FilesWindow, DraggingAPipeRowOutOfTheWindowSaysItIsNoLocalFile) {
  halvo::testing::TempDir home;
  make_home_folders(home);
  (void)halvo::testing::shared_xvfb();
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, home / "a11y"));
  (void)home.write("user/garden.txt", "Beans.\n");
  ASSERT_EQ(::mkfifo((home / "user/outbox").c_str(), 0600), 0);
  RunningProgram program(home);
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_TRUE(program.files_when(
      [&](const FilesReceipt& r) { return r.presentation == "Workspace" && r.status == "2 items"; }, "alt+f"))
      << program.last_receipt() << program.errors();
  ASSERT_TRUE(program.browse_current_folder()) << program.last_receipt();
  ASSERT_TRUE(program.drag_word("outbox", "files-drag-pipe")) << program.window_text("files-drag-pipe-missing");
  EXPECT_TRUE(program.window_shows("existing local file", "files-drag-pipe-notice"))
      << program.window_text("files-drag-pipe-notice-missing");
}

// A file the catalogue indexes: its details' Tag field takes the keys when clicked (the file list
// behind it keeps its filter), and Add tag, pressed by a screen reader, stores the typed tag.
TEST(FilesWindow, TheDetailsTagFieldTakesTheKeysAndAddTagStoresTheTag) {
  halvo::testing::TempDir home;
  make_home_folders(home, {"cache/halvo", "user/Garden"});
  (void)halvo::testing::shared_xvfb();
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, home / "a11y"));
  const std::string garden = home / "user/Garden";
  const std::string plan = home.write("user/Garden/plan.txt", "Beans and peas.\n");
  auto catalogue = catalogue::schema::open_and_migrate(home / "cache/halvo/object-catalogue.sqlite");
  ASSERT_TRUE(catalogue) << catalogue.error().message;
  auto& db = catalogue->connection;
  struct stat st {};
  ASSERT_EQ(::lstat(plan.c_str(), &st), 0);
  ASSERT_TRUE(db.run("INSERT INTO source_state(id,root,names_enabled) VALUES(1,?1,1)", {garden}));
  ASSERT_TRUE(db.run("INSERT INTO objects VALUES(7,1,?1,'plan.txt',0,?2,'2026-01-02',?3,0)",
                     {catalogue::retrieval::file_identity(st), std::int64_t{st.st_mtim.tv_sec},
                      catalogue::retrieval::file_revision(st)}));
  ASSERT_TRUE(db.run("INSERT INTO locations(object_id,path,generation,source_id) VALUES(7,?1,1,1)", {plan}));
  ASSERT_TRUE(db.run("INSERT INTO location_sources VALUES(?1,1)", {plan}));

  RunningProgram program(home);
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_TRUE(program.files_when([&](const FilesReceipt& r) { return r.presentation == "Workspace"; }, "alt+f"))
      << program.last_receipt() << program.errors();
  auto browsed = program.browse(garden);
  ASSERT_EQ(browsed.exit_code, 0) << browsed.out << browsed.err;
  ASSERT_TRUE(program.files_when([&](const FilesReceipt& r) { return r.location == garden && r.status == "1 item"; }))
      << program.last_receipt();
  ASSERT_TRUE(program.select(plan)) << program.last_receipt();
  auto details = program.press("File details");
  ASSERT_EQ(details.exit_code, 0) << details.out << details.err;
  ASSERT_TRUE(program.window_shows("Add tag", "files-details")) << program.window_text("files-details");
  ASSERT_TRUE(program.click_word("User", "files-tag-field")) << program.window_text("files-tag-field");
  program.type("herbs");
  const auto tagged = [&] {
    auto count = db.query_int(
        "SELECT COUNT(*) FROM object_tags JOIN tags ON tags.id = object_tags.tag_id WHERE object_id = 7 AND name = 'herbs'",
        {});
    return count && *count && **count == 1;
  };
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        auto add = program.press("Add tag");
        return add.exit_code == 0 && halvo::testing::wait_for(tagged, 5s);
      },
      60s))
      << program.window_text("files-tag-added");
  auto after = program.files_when([](const FilesReceipt&) { return true; });
  ASSERT_TRUE(after) << program.last_receipt();
  EXPECT_EQ(after->filter, "");
  EXPECT_EQ(after->location, garden);
}

// The list as the X server shows it: the selected row's white name on its fill, and the dates of
// every row on theirs, read at the 4.5:1 of text, the smoothing of the small type included.
TEST(FilesWindow, TheSelectedRowAndTheDatesReadAtTextContrast) {
  halvo::testing::TempDir home;
  make_home_folders(home, {"user/Garden"});
  const std::string garden = home / "user/Garden";
  for (const char* name : {"apples.txt", "beans.txt", "carrots.txt"}) (void)home.write(std::string("user/Garden/") + name, "x\n");
  RunningProgram program(home);
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_TRUE(program.files_when([&](const FilesReceipt& r) { return r.presentation == "Workspace"; }, "alt+f"))
      << program.last_receipt() << program.errors();
  auto browsed = program.browse(garden);
  ASSERT_EQ(browsed.exit_code, 0) << browsed.out << browsed.err;
  ASSERT_TRUE(program.files_when([&](const FilesReceipt& r) { return r.location == garden && r.status == "3 items"; }))
      << program.last_receipt();
  program.key("ctrl+2");
  ASSERT_TRUE(program.files_when([&](const FilesReceipt& r) { return r.view_mode == "list"; })) << program.last_receipt();
  ASSERT_TRUE(program.select(garden + "/beans.txt")) << program.last_receipt();

  // The words and the image of one settled frame: the selected name and a date on each row.
  std::optional<halvo::testing::OcrWord> selected;
  std::vector<halvo::testing::OcrWord> dates;
  std::optional<glaze::gpu::testing::RgbaImage> shot;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        shot = program.grab();
        selected.reset();
        dates.clear();
        for (const auto& w : program.window_words("files-contrast")) {
          if (w.text == "beans.txt") selected = w;
          if (w.text == "Today") dates.push_back(w);
        }
        return shot && selected && dates.size() == 3;
      },
      60s, 500ms))
      << program.window_text("files-contrast");
  const auto pair_at = [&](const halvo::testing::OcrWord& w) {
    return halvo::testing::text_contrast(*shot, halvo::testing::box_around(w.x, w.y, int(w.text.size()) * 3, 4));
  };
  const auto name = pair_at(*selected);
  EXPECT_GE(name.ratio, 4.5) << "selected name " << name.describe();
  for (const auto& date : dates) {
    const auto pair = pair_at(date);
    EXPECT_GE(pair.ratio, 4.5) << "date at y " << date.y << " (selected at " << selected->y << ") " << pair.describe();
  }
}

}  // namespace files_window_test
}  // namespace
}  // namespace halvo::ui::files
