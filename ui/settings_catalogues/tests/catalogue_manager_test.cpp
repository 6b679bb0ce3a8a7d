// The catalogue manager over a real private store: the router's refusals, a command and a
// quicklink saved through the editor into their files, a file another program rewrote never
// written over until a reload, and a pin that a second press takes back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "testing/temp_dir.h"
#include "ui/settings_catalogues/catalogue_manager.h"

namespace halvo::settings_catalogues {
namespace {
namespace catalogue_manager_test {

namespace uc = user_catalogues;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Fixture {
  halvo::testing::TempDir dir;
  std::map<std::string, std::string, std::less<>> fields;
  std::optional<CatalogueSection> section = CatalogueSection::commands;
  std::unique_ptr<CatalogueManager> manager;
  std::string store_dir = dir / "SearchCatalogues";
  // What the desktop's file prompt answers, and what it was asked.
  PickedPaths picked = std::optional<std::vector<std::string>>();
  std::vector<std::pair<bool, std::string>> prompts;

  Fixture() {
    CatalogueHost host;
    host.section = [this] { return section; };
    host.read_field = [this](std::string_view name) {
      auto found = fields.find(name);
      return found == fields.end() ? std::string() : found->second;
    };
    host.write_field = [this](std::string_view name, std::string text) { fields[std::string(name)] = std::move(text); };
    // Jobs run at once here; the program runs them in the background.
    host.run = [this](std::function<FinishedOperation()> job) { manager->finish_operation(job()); };
    host.prompt = [this](bool directories, std::string title, std::function<void(PickedPaths)> answer) {
      prompts.push_back({directories, std::move(title)});
      answer(picked);
    };
    host.state_directory = dir.path();
    manager = std::make_unique<CatalogueManager>(std::move(host));
  }
  void open_store() {
    auto store = private_storage::PrivateStore::open(store_dir, uc::kFileLimit);
    ASSERT_TRUE(store) << store.error().message;
    auto loaded = uc::load(*store);
    ASSERT_TRUE(loaded) << loaded.error().message;
    manager->adopt(std::make_shared<uc::UserCatalogueStore>(std::move(*store), std::move(*loaded)));
  }
  std::optional<std::string> error() const { return manager->state().error; }
};

TEST(CatalogueManager, RefusesWhatTheCurrentPageCannotDo) {
  Fixture f;
  f.open_store();
  f.manager->act("new");
  f.fields["name"] = "Deploy";
  f.fields["target"] = "make deploy";
  ASSERT_EQ(f.manager->act("save"), std::nullopt) << f.error().value_or("");
  const std::string id = uuid_text(f.manager->state().commands.at(0).id);

  struct Case {
    std::optional<CatalogueSection> section;
    std::string action;
    std::string sentence;
  };
  const Case cases[] = {
      {std::nullopt, "new", "Open a catalogue manager first."},
      {CatalogueSection::commands, "catalogue:", "Unknown catalogue action."},
      {CatalogueSection::commands, "import", "Unknown catalogue action."},
      {CatalogueSection::commands, "save", "Select a record to save."},
      {CatalogueSection::commands, "enabled", "This option is not available in the current editor."},
      {CatalogueSection::quicklinks, "edit:" + id, "The quicklink was removed."},
      {CatalogueSection::commands, "rename:" + id, "Unknown command action."},
      {CatalogueSection::commands, "remove:nothing", "The command was removed."},
  };
  for (const auto& c : cases) {
    f.section = c.section;
    EXPECT_EQ(f.manager->act(c.action), c.sentence) << c.action;
  }
  // With the quicklink editor open, command options stay refused.
  f.section = CatalogueSection::quicklinks;
  f.manager->act("catalogue:new");
  EXPECT_EQ(f.manager->act("environment"), "This option is not available in the current editor.");
  EXPECT_EQ(f.manager->act("root-search"), std::nullopt);
  EXPECT_FALSE(f.manager->state().editor->show_in_root_search);
}

TEST(CatalogueManager, WritesOnlyAfterTheFirstLoadAndKeepsTheDraftOnARefusedSave) {
  Fixture f;
  f.manager->act("new");
  f.fields["name"] = "Build";
  f.fields["target"] = "make";
  EXPECT_EQ(f.manager->act("save"), "The catalogue is unavailable. Restore its data and reload.");
  // "reload" while no store is open is the first load.
  EXPECT_EQ(f.manager->act("reload"), std::nullopt);
  EXPECT_EQ(f.manager->act("save"), std::nullopt) << f.error().value_or("");
  EXPECT_NE(read_text(f.store_dir + "/commands.json").find("\"make\""), std::string::npos);
  EXPECT_FALSE(f.manager->state().editor.has_value());

  // A second command whose name differs only in case is refused; the editor keeps its texts.
  f.manager->act("new");
  f.fields["name"] = "  BUILD ";
  f.fields["target"] = "make all";
  EXPECT_EQ(f.manager->act("save"), std::nullopt);
  EXPECT_EQ(f.error(), "A command with this name already exists.");
  EXPECT_TRUE(f.manager->state().editor.has_value());
  EXPECT_EQ(f.fields["target"], "make all");
  EXPECT_EQ(f.manager->state().commands.size(), 1u);
}

TEST(CatalogueManager, AFileAnotherProgramRewroteIsNotWrittenOverUntilAReload) {
  Fixture f;
  f.section = CatalogueSection::quicklinks;
  f.open_store();
  f.manager->act("new");
  f.fields["name"] = "Docs";
  f.fields["target"] = "https://docs.example.org";
  f.fields["application"] = "   ";
  ASSERT_EQ(f.manager->act("save"), std::nullopt);
  ASSERT_EQ(f.error(), std::nullopt);
  const std::string file = f.store_dir + "/quicklinks.json";
  EXPECT_EQ(read_text(file).find("firefox"), std::string::npos);

  // Another program appends a space: the next save refuses and leaves the file alone.
  const std::string rewritten = read_text(file) + " ";
  std::ofstream(file, std::ios::binary) << rewritten;
  f.manager->act("new");
  f.fields["name"] = "Mail";
  f.fields["target"] = "https://mail.example.org";
  f.manager->act("save");
  EXPECT_EQ(f.error(), "The catalogue changed on disk. Reload before saving; your editor draft is retained.");
  EXPECT_EQ(read_text(file), rewritten);
  ASSERT_TRUE(f.manager->state().editor.has_value());

  EXPECT_EQ(f.manager->act("reload"), std::nullopt);
  EXPECT_EQ(f.manager->state().notice, "Completed: 1 record(s), " + f.store_dir);
  EXPECT_EQ(f.manager->act("save"), std::nullopt);
  EXPECT_EQ(f.error(), std::nullopt);
  EXPECT_NE(read_text(file).find("mail.example.org"), std::string::npos);

  // Pinned, then unpinned again by a second press.
  const std::string id = uuid_text(f.manager->state().quicklinks.at(0).id);
  f.manager->act("pin:" + id);
  EXPECT_TRUE(f.manager->state().quicklinks.at(0).pin.has_value()) << f.error().value_or("");
  f.manager->act("pin:" + id);
  EXPECT_FALSE(f.manager->state().quicklinks.at(0).pin.has_value());
}

TEST(CatalogueManager, ExportsWithoutReplacingAFileAndImportsAllOrNothing) {
  Fixture f;
  f.section = CatalogueSection::quicklinks;
  f.open_store();
  f.manager->act("new");
  f.fields["name"] = "Docs";
  f.fields["target"] = "https://docs.example.org";
  ASSERT_EQ(f.manager->act("save"), std::nullopt);

  // A name with a folder in it is refused before any prompt opens.
  for (const char* name : {"sub/links.json", "..", "."}) {
    f.fields["export-name"] = name;
    EXPECT_EQ(f.manager->act("export"), "Enter an export filename without directories.") << name;
  }
  EXPECT_TRUE(f.prompts.empty());

  // An empty name exports quicklinks.json into the chosen folder; a second export there is refused.
  const std::string out = f.dir / "out";
  std::filesystem::create_directories(out);
  f.fields["export-name"] = "  ";
  f.picked = std::optional<std::vector<std::string>>(std::vector<std::string>{out});
  EXPECT_EQ(f.manager->act("export"), std::nullopt);
  ASSERT_EQ(f.prompts.size(), 1u);
  EXPECT_EQ(f.prompts[0], (std::pair<bool, std::string>{true, "Choose quicklinks export folder"}));
  EXPECT_EQ(f.manager->state().notice, "Completed: 1 record(s), " + out + "/quicklinks.json");
  const std::string exported = read_text(out + "/quicklinks.json");
  EXPECT_NE(exported.find("docs.example.org"), std::string::npos);
  f.manager->act("export");
  ASSERT_TRUE(f.error().has_value());
  EXPECT_EQ(f.error()->rfind("Could not publish export (choose a new filename): ", 0), 0u) << *f.error();
  EXPECT_EQ(read_text(out + "/quicklinks.json"), exported);

  // An import whose second link clashes with a saved name writes nothing; a clean one merges.
  const std::string saved = read_text(f.store_dir + "/quicklinks.json");
  f.dir.write("in/clash.json", R"({"version":1,"quicklinks":[{"name":"Mail","link":"https://mail.example.org"},)"
                               R"({"name":"DOCS","link":"https://other.example.org"}]})");
  f.picked = std::optional<std::vector<std::string>>(std::vector<std::string>{f.dir / "in/clash.json"});
  f.manager->act("import");
  EXPECT_EQ(f.error(), "A quicklink with this name already exists.");
  EXPECT_EQ(read_text(f.store_dir + "/quicklinks.json"), saved);
  f.dir.write("in/good.json", R"({"version":1,"quicklinks":[{"name":"Mail","link":"https://mail.example.org"}]})");
  f.picked = std::optional<std::vector<std::string>>(std::vector<std::string>{f.dir / "in/good.json"});
  f.manager->act("import");
  EXPECT_EQ(f.error(), std::nullopt);
  EXPECT_EQ(f.manager->state().quicklinks.size(), 2u);

  // A cancelled prompt changes nothing; a failed one says so.
  f.picked = std::optional<std::vector<std::string>>();
  EXPECT_EQ(f.manager->act("import"), std::nullopt);
  EXPECT_FALSE(f.manager->working());
  f.picked = fail("portal gone");
  f.manager->act("import");
  EXPECT_EQ(f.error(), "The catalogue file picker could not complete.");
}

}  // namespace catalogue_manager_test
}  // namespace
}  // namespace halvo::settings_catalogues
