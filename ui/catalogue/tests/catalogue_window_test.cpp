// The catalogue search in the program as a user runs it: `halvo-glaze` on a private Xvfb with
// Mesa's software Vulkan, over a home whose source configuration (a files root and a notes
// root) was saved before the start. Typed on the Search bar the program opens on, "report"
// shows the PDF as a name row and the note that mentions it as a content row, on screen (read
// by tesseract, the path from "~") and in the state receipt (Ctrl+Shift+E); a click on the note's
// row opens it in the document editor; Ctrl+Q quits cleanly.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <iterator>

#include "foundation/json/value.h"
#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/snapshot.h"
#include "platform/catalogue_query/service.h"
#include "testing/pdf_fixture.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "testing/xvfb/xvfb.h"
#include "ui/retained_state/retained_state.h"

namespace halvo::catalogue {
namespace {
namespace catalogue_window_test {

using namespace std::chrono_literals;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Row {
  std::string kind, title, path;
};

// The receipt's catalogue rows once `ready` holds for them (Ctrl+Shift+E asked each time).
struct CatalogueReceipt {
  std::string query;
  bool frozen = false;
  std::string scope, source, status;
  std::uint64_t row_count = 0;
  std::vector<Row> rows;
  bool has(std::string_view kind, const std::string& path) const {
    for (const auto& r : rows)
      if (r.kind == kind && r.path == path) return true;
    return false;
  }
};
std::optional<CatalogueReceipt> catalogue_when(halvo::testing::WorkspaceProgram& program,
                                               const std::function<bool(const CatalogueReceipt&)>& ready) {
  std::optional<CatalogueReceipt> seen;
  halvo::testing::wait_for(
      [&] {
        if (program.ended()) return true;
        program.key("ctrl+shift+e");
        auto parsed = json::parse(read_text(program.receipt_path()));
        if (!parsed) return false;
        const json::Value* member = parsed->find("catalogue");
        if (!member || member->is_null()) return false;
        CatalogueReceipt r;
        r.query = member->find("query")->as_string();
        r.frozen = member->find("frozen")->as_bool();
        r.scope = member->find("scope")->as_string();
        r.source = member->find("source")->as_string();
        r.status = member->find("status")->as_string();
        r.row_count = member->find("rows")->as_unsigned();
        for (const auto& row : member->find("results")->as_array())
          r.rows.push_back({row.find("kind")->as_string(), row.find("title")->as_string(), row.find("path")->as_string()});
        seen = std::move(r);
        return ready(*seen);
      },
      90s);
  if (seen && ready(*seen) && !program.ended()) return seen;
  return std::nullopt;
}

// The names of the program's threads.
std::vector<std::string> threads_of(std::uint32_t pid) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
    std::string name = read_text((task.path() / "comm").string());
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(std::move(name));
  }
  return names;
}

// The Sources side's saved configuration, as it stands before the program starts.
void save_sources(const halvo::testing::TempDir& root, const records::SourceConfiguration& configuration) {
  std::filesystem::create_directories(root / "cache/halvo");
  sources::SourceService service;
  auto db = schema::open_and_migrate(root / "cache/halvo/object-catalogue.sqlite");
  ASSERT_TRUE(db) << db.error().message;
  service.database = std::move(*db);
  ASSERT_TRUE(content::ensure_content_schema(service.database.connection));
  auto saved = sources::update_source_configuration(service, configuration, std::nullopt);
  ASSERT_TRUE(saved) << saved.error().message;
  if (service.watch) service.watch->stop();
}

TEST(CatalogueWindow, TypedQueryShowsNameAndContentRows) {
  halvo::testing::TempDir root;
  const std::string files = root / "user/files";
  const std::string notes = root / "user/notes";
  halvo::testing::write_text_pdf(root.write("user/files/report-2024.pdf", ""), {"Annual figures"});
  (void)root.write("user/files/holiday.txt", "sun\n");
  (void)root.write("user/notes/minutes.md", "# Minutes\n\nThe quarterly report is due on Friday.\n");
  save_sources(root, {.file_roots = {files}, .content_roots = {{notes, records::SourceKind::note}}});
  if (HasFatalFailure()) return;

  const std::string pdf = files + "/report-2024.pdf";
  const std::string note = notes + "/minutes.md";
  {
    halvo::testing::WorkspaceProgram program({.root = root.path(), .deadline = 180s});
    ASSERT_TRUE(program.shown()) << program.errors();
    program.type("report", 60);
    program.key("Return");  // the Search bar searches for its text on Enter
    // Both rows, from a search over a catalogue at rest: while the catalogue still indexes, the
    // status says "2 results · Updating…" and the search runs again when it moves.
    auto found = catalogue_when(program, [&](const CatalogueReceipt& r) {
      return r.query == "report" && r.has("name", pdf) && r.has("content", note) &&
             r.status == fmt::format("{} results", r.rows.size());
    });
    ASSERT_TRUE(found) << read_text(program.receipt_path()) << program.errors();
    EXPECT_EQ(found->query, "report");
    EXPECT_FALSE(found->frozen);
    EXPECT_EQ(found->source, "live");
    EXPECT_EQ(found->scope, "configured");
    EXPECT_EQ(found->row_count, found->rows.size());
    EXPECT_EQ(found->status, fmt::format("{} results", found->rows.size()));
    EXPECT_FALSE(found->has("name", files + "/holiday.txt"));
    EXPECT_EQ(found->rows.front().kind, "name");
    // The row names the file under the home folder from "~".
    EXPECT_TRUE(program.window_shows("~/files/report-2024", "catalogue-results")) << program.window_text("catalogue-results");
    // A content row names its file under the home folder too, not the passage it matched.
    EXPECT_TRUE(program.window_shows("~/notes/minutes.md", "catalogue-content")) << program.window_text("catalogue-content");
    // A click on a row opens it: the note goes to the document editor, all of its bytes.
    auto row = program.find_word("minutes.md", "catalogue-click");
    ASSERT_TRUE(row) << program.window_text("catalogue-click");
    program.click(*row);
    const std::uint64_t note_bytes = read_text(note).size();
    EXPECT_TRUE(halvo::testing::wait_for(
        [&] {
          auto receipt = json::parse(program.receipt());
          const json::Value* bytes = receipt ? receipt->find("notes_editor_bytes") : nullptr;
          return bytes && bytes->type() == json::Value::Type::unsigned_integer && bytes->as_unsigned() == note_bytes;
        },
        60s, 200ms))
        << program.receipt();
    // Alt+E goes on to Symbols in the same run: "arrow" lists arrows (the receipt's symbols).
    program.key("alt+e");
    // Typed once Symbols is in front with its table loaded: keys sent during the switch reach
    // the view being left, on a busy machine more often than not.
    EXPECT_TRUE(halvo::testing::wait_for(
        [&] {
          if (program.ended()) return true;
          program.key("ctrl+shift+e");
          auto receipt = json::parse(read_text(program.receipt_path()));
          const json::Value* mode = receipt ? receipt->find("mode") : nullptr;
          const json::Value* symbols = receipt ? receipt->find("symbols") : nullptr;
          const json::Value* loading = symbols && !symbols->is_null() ? symbols->find("loading") : nullptr;
          return mode && mode->is_string() && mode->as_string() == "symbols" && loading && loading->is_bool() &&
                 !loading->as_bool();
        },
        60s, 200ms));
    program.type("arrow", 60);
    std::string symbols_seen;
    EXPECT_TRUE(halvo::testing::wait_for(
        [&] {
          if (program.ended()) return true;
          program.key("ctrl+shift+e");
          symbols_seen = read_text(program.receipt_path());
          auto receipt = json::parse(symbols_seen);
          const json::Value* member = receipt ? receipt->find("symbols") : nullptr;
          if (!member || member->is_null()) return false;
          const json::Value* query = member->find("query");
          const json::Value* count = member->find("result_count");
          const json::Value* shown = member->find("shown");
          if (!query || !query->is_string() || query->as_string() != "arrow" || !count ||
              count->type() != json::Value::Type::unsigned_integer || count->as_unsigned() == 0 || !shown)
            return false;
          for (const auto& entry : shown->as_array()) {
            const json::Value* name = entry.find("name");
            std::string lower = name && name->is_string() ? name->as_string() : "";
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.find("arrow") == std::string::npos) return false;
          }
          return true;
        },
        90s))
        << symbols_seen << program.errors();
    EXPECT_FALSE(program.ended()) << program.errors();
    EXPECT_TRUE(program.quit()) << program.errors();
  }

  // The next start opens on the Search bar again, not on the note the click left open.
  std::filesystem::remove(root / "state/Recovery/retained-state.json");

  // A frozen copy of the catalogue the run left, with its names snapshot and a manifest.
  const std::string db = root / "cache/halvo/object-catalogue.sqlite";
  const std::string frozen_db = root / "session/catalogue.sqlite";
  const std::string frozen_names = root / "session/catalogue.names";
  std::filesystem::create_directories(root / "session");
  {
    auto live = schema::open_and_migrate(db);
    ASSERT_TRUE(live) << live.error().message;
    ASSERT_TRUE(live->connection.run("VACUUM INTO ?1", {frozen_db}));
  }
  std::filesystem::copy_file(names_path_for(db), frozen_names);
  auto snapshot = snapshot::open_names_snapshot(frozen_names);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  const std::string manifest = root.write(
      "session/manifest.json",
      fmt::format(R"({{"schemaVersion":1,"database":"catalogue.sqlite","names":"catalogue.names",)"
                  R"("configuration":{{"roots":["{}"]}},"generation":{},"rows":{},"snapshotBytes":{}}})",
                  files, snapshot->generation(), snapshot->location_count(), snapshot->bytes().size()));
  {
    halvo::testing::WorkspaceProgram program(
        {.root = root.path(), .args = {"--catalogue-session", manifest}, .deadline = 180s});
    ASSERT_TRUE(program.shown()) << program.errors();
    program.type("report", 60);
    program.key("Return");
    auto found = catalogue_when(program, [&](const CatalogueReceipt& r) { return r.query == "report" && r.frozen && r.has("name", pdf); });
    ASSERT_TRUE(found) << read_text(program.receipt_path()) << program.errors();
    EXPECT_EQ(found->source, "frozen");
    EXPECT_TRUE(program.window_shows("~/files/report-2024", "catalogue-frozen")) << program.window_text("catalogue-frozen");
    // No live catalogue runs beside the session: no writer, no indexing, no folder watch.
    ASSERT_TRUE(program.pid());
    for (const auto& name : threads_of(*program.pid()))
      for (std::string_view live : {"halvo-names", "halvo-content-index", "halvo-source-watch"})
        EXPECT_NE(name, live.substr(0, 15));  // the kernel keeps 15 bytes of a thread's name
    EXPECT_TRUE(program.quit()) << program.errors();
  }
}

// An indexed snippet opened from the results goes to the clipboard whole, as other programs
// paste it, and is not opened as a file.
TEST(CatalogueWindow, EnterOnASnippetCopiesItsCompleteBody) {
  // First, so that the accessibility bus is announced on the private X server: the notice floats
  // over the first row, where a screen reader reads it better than tesseract does.
  const auto& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::SessionBus bus;
  halvo::testing::TempDir root;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "run"));
  const std::string snippets = root / "user/snippets";
  const std::string body = "Kind regards,\nAda Lovelace\n";
  (void)root.write("user/snippets/signature.txt", body);
  save_sources(root, {.file_roots = {root / "user/files"}, .content_roots = {{snippets, records::SourceKind::snippet}}});
  if (HasFatalFailure()) return;
  halvo::testing::WorkspaceProgram program(
      {.root = root.path(), .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, .deadline = 180s});
  ASSERT_TRUE(program.shown()) << program.errors();
  program.type("Lovelace", 60);
  program.key("Return");
  const std::string path = snippets + "/signature.txt";
  auto found = catalogue_when(program, [&](const CatalogueReceipt& r) {
    return r.query == "Lovelace" && !r.rows.empty() && r.rows.front().kind == "content" && r.rows.front().path == path;
  });
  ASSERT_TRUE(found) << read_text(program.receipt_path()) << program.errors();
  program.key("Return");
  std::string clipboard;
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        clipboard = halvo::testing::run_program("/usr/bin/xclip", {.args = {"-o", "-selection", "clipboard"},
                                                                    .env = {{"DISPLAY", program.display()}},
                                                                    .deadline = 10s})
                        .out;
        return clipboard == body;
      },
      60s, 500ms))
      << clipboard << program.window_text("snippet-copy");
  auto notice = halvo::testing::run_program(
      "/usr/bin/python3", {.args = {HALVO_CATALOGUE_FIND_CLIENT, "halvo-glaze", "find", "Copied snippet.", "60"},
                           .env = {{"DISPLAY", xvfb.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                           .deadline = 90s});
  EXPECT_EQ(notice.exit_code, 0) << notice.out << notice.err << program.window_text("snippet-copied");
  EXPECT_TRUE(program.quit()) << program.errors();
}


// A first start over a fresh home: no folder saved for the catalogue, the settings' default
// folders (the home folder) are crawled, and "meeting" finds the notes in Documents. The query
// is the one the last start left in the Search bar, so it is searched from the first frame on:
// before Settings installs the home folder, while the names writer takes it up and before its
// first crawl commits. The search follows each of these moves to the file.
TEST(CatalogueWindow, AFreshHomesFilesAreFoundInTheFirstCrawl) {
  halvo::testing::TempDir root;
  const std::string notes = root.write("user/Documents/meeting-notes.txt", "agenda\n");
  retained::RetainedState left;
  left.search.query.replace_text_caret_at_end("meeting");
  auto bytes = retained::encode_retained_state(left);
  ASSERT_TRUE(bytes) << bytes.error().message;
  for (const char* folder : {"state", "state/Recovery"}) ::mkdir((root / folder).c_str(), 0700);
  (void)root.write("state/Recovery/retained-state.json", *bytes, 0600);
  halvo::testing::WorkspaceProgram program({.root = root.path(), .deadline = 180s});
  ASSERT_TRUE(program.shown()) << program.errors();
  auto found = catalogue_when(program, [&](const CatalogueReceipt& r) { return r.query == "meeting" && r.has("name", notes); });
  EXPECT_TRUE(found) << read_text(program.receipt_path()) << program.errors();
  EXPECT_TRUE(program.quit()) << program.errors();
}

// Enter opens what a result names: an application result, shown by its entry's name, starts its program (through
// gtk-launch, never its .desktop file in an editor), and a PDF no application takes is said so
// and shown selected in Files, whose preview reads it.
TEST(CatalogueWindow, EnterStartsAnApplicationAndAPdfNoApplicationTakesIsSaidAndPreviewed) {
  halvo::testing::TempDir root;
  const std::string files = root / "user/files";
  const std::string log = root / "opened.log";
  // The desktop's own gtk-launch starts the application (an xterm of a class of its own, so that
  // its window is told from any other); a stand-in xdg-open writes what it was asked to open, as
  // this desktop has no PDF viewer.
  (void)root.write("bin/xdg-open", "#!/bin/sh\necho \"open $*\" >> \"" + log + "\"\nexit 3\n", 0755);
  (void)root.write("data/applications/xterm.desktop",
                   "[Desktop Entry]\nType=Application\nName=XTerm\nExec=xterm -class HalvoResultTerm\nTerminal=false\n");
  ::mkdir((root / "no-data-dirs").c_str(), 0700);
  const std::string pdf = files + "/report-2024.pdf";
  halvo::testing::write_text_pdf(root.write("user/files/report-2024.pdf", ""), {"Annual figures"});
  save_sources(root, {.file_roots = {files}});
  if (HasFatalFailure()) return;
  const char* path = std::getenv("PATH");
  halvo::testing::WorkspaceProgram program(
      {.root = root.path(),
       .env = {{"PATH", root / "bin" + ":" + (path ? path : "/usr/bin:/bin")}, {"XDG_DATA_DIRS", root / "no-data-dirs"}},
       .deadline = 180s});
  ASSERT_TRUE(program.shown()) << program.errors();
  program.type("xterm", 60);
  program.key("Return");
  const std::string desktop_file = root / "data/applications/xterm.desktop";
  auto found = catalogue_when(program, [&](const CatalogueReceipt& r) {
    return r.query == "xterm" && !r.rows.empty() && r.rows.front().path == desktop_file;
  });
  ASSERT_TRUE(found) << read_text(program.receipt_path()) << program.errors();
  // The result reads as the entry's name, not as its file's.
  EXPECT_TRUE(program.window_shows("XTerm", "application-result", 30s)) << program.window_text("application-result");
  program.key("Return");
  std::string started;
  const auto search = [&] {
    return halvo::testing::run_program("/usr/bin/xdotool", {.args = {"search", "--class", "HalvoResultTerm"},
                                                            .env = {{"DISPLAY", program.display()}}});
  };
  EXPECT_TRUE(halvo::testing::wait_for([&] { return !(started = search().out).empty(); }, 60s, 200ms))
      << program.window_text("application-started") << program.errors();
  EXPECT_EQ(read_text(log).find("open "), std::string::npos) << read_text(log);
  // The terminal started is closed again: its process, by the window's own id.
  if (!started.empty()) {
    const auto pid = halvo::testing::run_program(
        "/usr/bin/xdotool", {.args = {"getwindowpid", started.substr(0, started.find('\n'))}, .env = {{"DISPLAY", program.display()}}});
    if (const int id = std::atoi(pid.out.c_str()); id > 0) ::kill(id, SIGTERM);
  }

  // Escape empties the bar; the PDF's result. Ctrl+Enter shows its folder in the file manager
  // (the stand-in xdg-open, as this desktop has no portal), then Enter opens it.
  program.key("Escape");
  program.type("report-2024", 60);
  program.key("Return");
  found = catalogue_when(program, [&](const CatalogueReceipt& r) {
    return r.query == "report-2024" && !r.rows.empty() && r.rows.front().path == pdf;
  });
  ASSERT_TRUE(found) << read_text(program.receipt_path()) << program.errors();
  program.key("ctrl+Return");
  EXPECT_TRUE(halvo::testing::wait_for([&] { return read_text(log).find("open " + files + "\n") != std::string::npos; }, 30s))
      << read_text(log) << program.errors();
  program.key("Return");
  EXPECT_TRUE(halvo::testing::wait_for([&] { return read_text(log).find("open " + pdf) != std::string::npos; }, 30s))
      << read_text(log);
  EXPECT_TRUE(program.window_shows("No application is set up", "pdf-refused", 60s)) << program.window_text("pdf-refused");
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        program.key("ctrl+shift+e");
        auto receipt = json::parse(read_text(program.receipt_path()));
        const json::Value* member = receipt ? receipt->find("files") : nullptr;
        const json::Value* preview = member && member->is_object() ? member->find("preview_path") : nullptr;
        const json::Value* kind = member && member->is_object() ? member->find("preview_kind") : nullptr;
        return preview && preview->is_string() && preview->as_string() == pdf && kind && kind->is_string() &&
               kind->as_string() == "pdf";
      },
      60s, 300ms))
      << read_text(program.receipt_path());
  EXPECT_TRUE(program.quit()) << program.errors();
}

// An application started from a result runs in the home folder, as one started from the desktop
// does, not in the folder the program itself was started from.
TEST(CatalogueWindow, AnApplicationStartedFromAResultRunsInTheHomeFolder) {
  halvo::testing::TempDir root;
  const std::string where = root / "where.txt";
  (void)root.write("data/applications/whereami.desktop",
                   "[Desktop Entry]\nType=Application\nName=Where Am I\nExec=sh -c \"pwd > " + where +
                       "\"\nTerminal=false\n");
  ::mkdir((root / "no-data-dirs").c_str(), 0700);
  halvo::testing::WorkspaceProgram program(
      {.root = root.path(), .env = {{"XDG_DATA_DIRS", root / "no-data-dirs"}}, .deadline = 180s});
  ASSERT_TRUE(program.shown()) << program.errors();
  program.type("whereami", 60);
  program.key("Return");
  const std::string desktop_file = root / "data/applications/whereami.desktop";
  auto found = catalogue_when(program, [&](const CatalogueReceipt& r) {
    return r.query == "whereami" && !r.rows.empty() && r.rows.front().path == desktop_file;
  });
  ASSERT_TRUE(found) << read_text(program.receipt_path()) << program.errors();
  program.key("Return");
  EXPECT_TRUE(halvo::testing::wait_for([&] { return read_text(where) == root / "user" + "\n"; }, 60s, 200ms))
      << read_text(where) << program.window_text("application-started") << program.errors();
  EXPECT_TRUE(program.quit()) << program.errors();
}

// What a screen reader finds: the rows of a search as the group "Search results", each row read as
// title, kind and path; and, after a search that failed, "Retry file search", whose press runs
// the search again (here over a session manifest mended meanwhile, so the new failure says so).
TEST(CatalogueWindow, ScreenReadersReadTheResultsAndPressRetry) {
  const auto& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::SessionBus bus;
  halvo::testing::TempDir root;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "run"));
  // The accessibility client finds accessibles by their ids ("find", "prefix") and presses them.
  const auto atspi = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {HALVO_CATALOGUE_ATSPI_CLIENT, "halvo-glaze"});
    args.push_back("60");
    return halvo::testing::run_program(
        "/usr/bin/python3", {.args = std::move(args),
                             .env = {{"DISPLAY", xvfb.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                             .deadline = 90s});
  };
  const std::string files = root / "user/files";
  (void)root.write("user/files/ledger-2024.txt", "totals\n");
  save_sources(root, {.file_roots = {files}});
  if (HasFatalFailure()) return;
  {
    halvo::testing::WorkspaceProgram program(
        {.root = root.path(), .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, .deadline = 180s});
    ASSERT_TRUE(program.shown()) << program.errors();
    program.type("ledger", 60);
    program.key("Return");
    auto found = catalogue_when(program, [&](const CatalogueReceipt& r) {
      return r.query == "ledger" && r.has("name", files + "/ledger-2024.txt");
    });
    ASSERT_TRUE(found) << read_text(program.receipt_path()) << program.errors();
    auto view = atspi({"find", "catalogue.search", "Catalogue"});
    EXPECT_EQ(view.exit_code, 0) << view.out << view.err;
    auto results = atspi({"find", "catalogue.results", "Search results"});
    EXPECT_EQ(results.exit_code, 0) << results.out << results.err;
    auto row = atspi({"prefix", "catalogue.result.", "ledger-2024.txt, File, ~/files/ledger-2024.txt"});
    EXPECT_EQ(row.exit_code, 0) << row.out << row.err;
    // Tab on a query no file answers hands it to Symbols, which searches it.
    program.key("Escape");
    program.type("arrow", 60);
    program.key("Return");
    found = catalogue_when(program, [&](const CatalogueReceipt& r) { return r.query == "arrow" && r.status == "No matches"; });
    ASSERT_TRUE(found) << read_text(program.receipt_path()) << program.errors();
    program.key("Tab");
    std::string symbols_seen;
    EXPECT_TRUE(halvo::testing::wait_for(
        [&] {
          if (program.ended()) return true;
          program.key("ctrl+shift+e");
          symbols_seen = read_text(program.receipt_path());
          auto receipt = json::parse(symbols_seen);
          const json::Value* mode = receipt ? receipt->find("mode") : nullptr;
          const json::Value* member = receipt ? receipt->find("symbols") : nullptr;
          const json::Value* query = member && !member->is_null() ? member->find("query") : nullptr;
          return mode && mode->is_string() && mode->as_string() == "symbols" && query && query->is_string() &&
                 query->as_string() == "arrow";
        },
        60s, 300ms))
        << symbols_seen << program.errors();
    EXPECT_TRUE(program.quit()) << program.errors();
  }
  std::filesystem::remove(root / "state/Recovery/retained-state.json");

  // A session manifest that is not there yet: the search fails and offers Retry.
  const std::string manifest = root / "session/manifest.json";
  halvo::testing::WorkspaceProgram program(
      {.root = root.path(), .args = {"--catalogue-session", manifest},
       .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, .deadline = 180s});
  ASSERT_TRUE(program.shown()) << program.errors();
  program.type("ledger", 60);
  program.key("Return");
  ASSERT_TRUE(program.window_shows("Cannot read", "catalogue-missing", 60s)) << program.window_text("catalogue-missing");
  (void)root.write("session/manifest.json", "{}");
  auto offered = atspi({"find", "catalogue.retry", "Retry file search"});
  ASSERT_EQ(offered.exit_code, 0) << offered.out << offered.err;
  auto retry = atspi({"press", "catalogue.retry"});
  ASSERT_EQ(retry.exit_code, 0) << retry.out << retry.err;
  EXPECT_NE(retry.out.find("\"pressed\": true"), std::string::npos) << retry.out;
  EXPECT_TRUE(program.window_shows("Invalid frozen catalogue", "catalogue-retried", 60s))
      << program.window_text("catalogue-retried") << program.errors();
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace catalogue_window_test
}  // namespace
}  // namespace halvo::catalogue
