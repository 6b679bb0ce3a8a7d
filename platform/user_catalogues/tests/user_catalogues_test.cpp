/*
 * Runs the catalogue store against real files in a temporary folder, from loading through saving
 * to refusal. A small helper writes files through its own store handle, so a test can prepare the
 * disk before a load or change it behind the back of a live catalogue store. The usual path is
 * put, load, build a UserCatalogueStore from the result, save, then compare the published snapshot
 * with the raw bytes on disk. The remaining tests check the rules for names, quicklinks and
 * registries.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "platform/user_catalogues/user_catalogues.h"
#include "testing/temp_dir.h"

namespace halvo::user_catalogues {
namespace {
namespace user_catalogues_test {

// A temporary catalogue folder plus helpers to fill and read it; open() gives a new handle on each
// call, because load borrows one while UserCatalogueStore takes ownership of another.
struct Store {
  // Must stay declared before path, which is initialised from it.
  halvo::testing::TempDir dir;
  std::string path = dir / "SearchCatalogues";
  Store() { ::mkdir(path.c_str(), 0700); }
  private_storage::PrivateStore open() { return std::move(*private_storage::PrivateStore::open(path, kFileLimit)); }
  void put(std::string_view name, const std::string& bytes) {
    // A fatal assertion here leaves put() only; the calling test goes on and fails at a later
    // check.
    ASSERT_TRUE(private_storage::write_private(open(), name, bytes));
  }
  // Reads the file directly and in binary mode, so tests compare exactly what was written, without
  // going through the code under test.
  std::string bytes(std::string_view name) {
    std::ifstream in(path + "/" + std::string(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

constexpr const char* kId1 = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kId2 = "67e55044-10b1-426f-9247-bb680e5fe0c9";
constexpr const char* kId3 = "67e55044-10b1-426f-9247-bb680e5fe0ca";

// Follows one folder from its first load through an edit of an existing file to the first save of
// a file that was never there.
TEST(UserCatalogueStore, LoadOrdersCommandsAndUpgradesALegacyQuicklinksArray) {
  Store s;
  // The file order is beta, Alpha, alpha. Lower-cased, the last two are equal, so the stable sort
  // keeps them in file order and yields Alpha, alpha, beta.
  s.put(kCommandsFile, fmt::format(R"([{{"id":"{}","name":"beta","command":"b"}},{{"id":"{}","name":"Alpha","command":"a"}},)"
                                   R"({{"id":"{}","name":"alpha","command":"c","requiresConfirmation":false}}])",
                                   kId1, kId2, kId3));
  // A bare array without a version is still read. The id is also that of the command "beta", which
  // is fine because ids need to be unique only within one list.
  s.put(kQuicklinksFile, fmt::format(R"([{{"id":"{}","name":"Docs","link":"https://docs.example","createdAt":"2024-01-01T00:00:00Z"}}])", kId1));
  auto loaded = load(s.open());
  ASSERT_TRUE(loaded) << loaded.error().message;
  std::vector<std::string> names;
  for (const auto& c : loaded->snapshot.commands) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
  EXPECT_TRUE(loaded->snapshot.commands[0].requires_confirmation);  // missing: true
  EXPECT_FALSE(loaded->snapshot.commands[1].requires_confirmation);
  EXPECT_FALSE(loaded->snapshot.commands[0].loads_shell_environment);
  EXPECT_EQ(loaded->snapshot.revision, 0u);
  ASSERT_FALSE(loaded->bytes[2]);  // no registries file: absent

  // The loaded bytes move in as the baseline that the next save compares with the disk.
  UserCatalogueStore catalogues(s.open(), std::move(*loaded));
  auto saved = catalogues.save(CatalogueFile::quicklinks, [](UserCatalogueSnapshot& snap) -> Status {
    snap.quicklinks[0].name = "Docs site";
    return {};
  });
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->revision, 1u);
  EXPECT_EQ(catalogues.current()->quicklinks[0].name, "Docs site");
  const std::string written = s.bytes(kQuicklinksFile);
  // The save turns the bare array into the versioned object form, so the old form is gone after
  // one edit.
  EXPECT_TRUE(written.starts_with("{\n  \"version\": 1,\n  \"quicklinks\": [\n    {\n      \"id\": \"")) << written;
  auto again = parse_quicklinks(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->front().name, "Docs site");
  // The first save of a file that never existed: absent equals absent.
  auto registry = save_registry(catalogues, {"r", " Tools ", "github", "me", "tools", "a//b", "main", true});
  // The name arrives as " Tools " and is stored trimmed, while the empty piece in the path "a//b"
  // is accepted.
  ASSERT_TRUE(registry) << registry.error().message;
  EXPECT_EQ(catalogues.current()->registries[0].name, "Tools");
}

// Another writer changes commands.json between load and save, and the save must lose without
// touching the file or the snapshot.
TEST(UserCatalogueStore, AFileChangedOnDiskRefusesTheSaveAndKeepsItsBytes) {
  Store s;
  s.put(kCommandsFile, fmt::format(R"([{{"id":"{}","name":"build","command":"make"}}])", kId1));
  auto loaded = load(s.open());
  ASSERT_TRUE(loaded);
  UserCatalogueStore catalogues(s.open(), std::move(*loaded));
  const std::string edited = fmt::format(R"([{{"id":"{}","name":"build","command":"make -j4"}}])", kId1);
  s.put(kCommandsFile, edited);  // another program
  // The edit to "ninja" is never applied, because the bytes on disk are compared before the change
  // function is called.
  auto refused = catalogues.save(CatalogueFile::commands, [](UserCatalogueSnapshot& snap) -> Status {
    snap.commands[0].command = "ninja";
    return {};
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "The catalogue changed on disk. Reload before saving; your editor draft is retained.");
  // The other writer's "make -j4" survives, and the revision stays 0 because nothing was
  // published.
  EXPECT_EQ(s.bytes(kCommandsFile), edited);
  EXPECT_EQ(catalogues.current()->revision, 0u);
  // The other files still save.
  EXPECT_TRUE(catalogues.save(CatalogueFile::quicklinks, [](UserCatalogueSnapshot&) -> Status { return {}; }));
}

// A broken file must stop the load with a sentence that tells the user what to restore, since
// going on with an empty list could let the next save overwrite it.
TEST(UserCatalogueStore, LoadFailuresNameTheFile) {
  struct Case {
    std::string_view file;
    std::string bytes, message;
  };
  const std::vector<Case> cases{
      {kCommandsFile, "{", "Saved commands could not be read; restore commands.json before saving: "},
      {kRegistriesFile, "[1]", "Saved registries could not be read; restore extension-registries.json before saving: "},
      {kQuicklinksFile, R"({"version":2,"quicklinks":[]})", "Unsupported quicklinks document version."},
      {kCommandsFile,
       fmt::format(R"([{{"id":"{0}","name":"a","command":"a"}},{{"id":"{0}","name":"b","command":"b"}}])", kId1),
       "Saved command IDs are duplicated."},
  };
  for (const auto& c : cases) {
    // A new folder per case keeps one broken file from causing the next case's failure.
    Store s;
    s.put(c.file, c.bytes);
    auto loaded = load(s.open());
    ASSERT_FALSE(loaded) << c.bytes;
    // Compares the start only, because the first two sentences end with the JSON reader's own
    // detail.
    EXPECT_TRUE(loaded.error().message.starts_with(c.message)) << loaded.error().message;
  }
}

TEST(UserCatalogueStore, NamesCompareAfterLowerCasingNotCaseFolding) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Docs", "dOCS", true},
      {"ÄRGER", "ärger", true},
      {"ẞ", "ß", true},               // the capital sharp s lower-cases to ß
      {"Straße", "STRASSE", false},   // folding would make these one name
      {"ΣΟΦΟΣ", "σοφος", true},       // a final sigma lower-cases to ς
      {"ΣΟΦΟΣ", "σοφοσ", false},
  };
  // In "ΣΟΦΟΣ" the last letter becomes ς because it ends the word, whereas the σ at the end of
  // "σοφοσ" is already lower case and stays, so those two differ.
  for (const auto& c : cases) EXPECT_EQ(names_equal_folded(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

// Checks the sentence for each refused quicklink and registry, then the order of the list after a
// registry is edited.
TEST(UserCatalogueStore, QuicklinkAndRegistryChecks) {
  records::Quicklink docs{.id = *Uuid::parse(kId1), .name = "Docs", .link = "https://docs.example",
                          .created_at = "2024-01-01T00:00:00Z"};
  const std::vector<records::Quicklink> existing{docs};
  struct Case {
    std::string name, link, created;
    bool editing;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases{
      {"  ", "x", "2024-01-01T00:00:00Z", false, "Quicklink name cannot be empty."},
      {"New", " ", "2024-01-01T00:00:00Z", false, "Quicklink link cannot be empty."},
      {std::string("N\0w", 3), "x", "2024-01-01T00:00:00Z", false, "Quicklinks cannot contain null characters."},
      {"New", "x", "yesterday", false, "Quicklink dates must be ISO8601 timestamps."},
      {" docs ", "x", "2024-01-01T00:00:00Z", false, "A quicklink with this name already exists."},
      {"New", "https://docs.example", "2024-01-01T00:00:00+02:00", false, "A quicklink with this link already exists."},
      {"New", "https://DOCS.example", "2024-01-01T00:00:00Z", false, ""},
      {"Docs", "https://docs.example", "2024-01-01T00:00:00Z", true, ""},  // the edited entry is skipped
  };
  for (const auto& c : cases) {
    // The draft always carries the saved entry's id, so it is the editing flag, and not the
    // matching id alone, that lets an entry keep its own name and link.
    records::Quicklink draft{.id = *Uuid::parse(kId1), .name = c.name, .link = c.link, .created_at = c.created};
    auto checked = validate_quicklink(draft, existing, c.editing, c.editing ? std::optional(draft.id) : std::nullopt);
    EXPECT_EQ(checked ? std::string() : checked.error().message, c.error) << c.name;
  }

  Store s;
  // An empty load result records all three files as absent, which matches the new folder, so saves
  // are allowed at once.
  UserCatalogueStore catalogues(s.open(), {});
  struct RegistryCase {
    ExtensionRegistry draft;
    std::string error;
  };
  const std::string incomplete = "Enter a name, GitHub owner, repository, safe directory and revision.";
  // The kind is checked before the other fields, so the first two rows get their own sentence and
  // the last three share the general one.
  const std::vector<RegistryCase> registries{
      {{"r", "R", "raycast", "o", "p", "", "main", true},
       "This private store API is no longer supported. Add a GitHub registry instead."},
      {{"r", "R", "gitlab", "o", "p", "", "main", true}, "Only GitHub registries are supported."},
      {{"r", "R", "github", "o/x", "p", "", "main", true}, incomplete},
      {{"r", "R", "github", "o", "p", "a/../b", "main", true}, incomplete},
      {{"r", "R", "github", "o", "p", "", "", true}, incomplete},
  };
  for (const auto& c : registries) EXPECT_EQ(save_registry(catalogues, c.draft).error().message, c.error);
  ASSERT_TRUE(save_registry(catalogues, {"a", "A", "github", "o", "p", "", "main", true}));
  // A leading slash only makes an empty first piece, which is allowed; "." and ".." are the
  // refused ones.
  ASSERT_TRUE(save_registry(catalogues, {"b", "B", "github", "o", "p", "/x", "main", true}));
  ASSERT_TRUE(save_registry(catalogues, {"a", "A2", "github", "o", "p", "", "v1", false}));
  // The reference outlives the returned pointer because the store still holds this snapshot; a
  // further save could free it.
  const auto& saved = catalogues.current()->registries;
  ASSERT_EQ(saved.size(), 2u);
  // Saving "a" again removes the old entry and appends the new one, turning a, b into b, a.
  EXPECT_EQ(saved[1].name, "A2");  // an edited registry moves to the end
}

}  // namespace user_catalogues_test
}  // namespace
}  // namespace halvo::user_catalogues
