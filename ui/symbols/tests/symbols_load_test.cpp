// The Symbols load over a real private store: the saved preferences as they come back, the
// files it refuses and leaves alone, and what survives a restart through the writer.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/private_storage/private_storage.h"
#include "platform/symbol_tables/symbol_tables.h"
#include "testing/temp_dir.h"
#include "ui/symbols/symbols_load.h"

namespace halvo::symbols {
namespace {
namespace symbols_load_test {

using namespace std::chrono_literals;

// Read on first use and then shared by the tests in this process, which may compare glyphs by
// index because they see the same catalogue.
SharedCatalogue builtin() {
  static SharedCatalogue catalogue = read_builtin_catalogue().value();
  return catalogue;
}
// Wraps the shared catalogue as the callback that `load_symbols` takes, so loads in these tests
// differ in the stored file alone.
CatalogueSource builtin_source() {
  return [] { return Result<SharedCatalogue>(builtin()); };
}

class SymbolsLoadTest : public ::testing::Test {
 protected:
  // Must name the directory that `load_symbols` uses below the path it is given, because `save`
  // writes here and `load` passes the parent.
  std::filesystem::path store() const { return std::filesystem::path(dir.path()) / "Symbols"; }
  // Returns void because the ASSERT macros need it. A failed assertion leaves this helper, not the
  // test that called it.
  void save(std::string_view bytes) const {
    auto opened = private_storage::PrivateStore::open(store().native(), persistence::kSymbolsPreferencesLimitBytes);
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(private_storage::write_private(*opened, "preferences.json", bytes));
  }
  // Reads the file directly, without the store, so a test sees the exact bytes on disk. A file
  // that is not there gives an empty string.
  std::string saved() const {
    std::ifstream in(store() / "preferences.json");
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  Result<LoadedSymbols> load() const { return load_symbols(dir.path(), builtin_source()); }

  // GoogleTest makes a new fixture for each test, so each one starts with a directory of its own
  // and no saved file.
  testing::TempDir dir;
};

TEST_F(SymbolsLoadTest, AnAbsentFileGivesTheDefaultsAndAWriter) {
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->preferences.category, "all");
  EXPECT_EQ(loaded->preferences.tone, 0);
  EXPECT_TRUE(loaded->preferences.recent.empty());
  EXPECT_TRUE(loaded->writer);
  struct stat status {};
  // The directory exists although nothing was saved: the load itself creates it. The mask keeps
  // the permission bits and drops the file type.
  ASSERT_EQ(::stat(store().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u) << "the store is private";
}

TEST_F(SymbolsLoadTest, SavedPreferencesAreNormalisedAgainstTheCatalogue) {
  std::string sixty;
  std::vector<std::string> first_sixty;
  for (std::size_t i = 0; i < 60; ++i) {
    // Every seventh entry, from 0 to 413, so the catalogue must have at least 414 entries and
    // their glyphs must differ for the expected lists to hold.
    first_sixty.push_back(builtin()->entries[i * 7].glyph);
    sixty += fmt::format("{}\"{}\"", i ? "," : "", first_sixty.back());
  }
  // A list holds 48 recents at most. The front is kept, and the last 12 of the sixty are dropped.
  const std::vector<std::string> first_48(first_sixty.begin(), first_sixty.begin() + 48);
  struct Row {
    std::string_view what;
    std::string file;
    std::string category;
    std::uint8_t tone;
    std::vector<std::string> recent;
  };
  // A bad value is replaced alone: tone 9 becomes 0 and keeps "ar", while category "zz" becomes
  // "all" and keeps tone 3. The array form loses its unknown glyph and the second "😀". In the last
  // row 61 items are listed, and the unknown one goes before the 48 are counted.
  const Row rows[] = {
      {"tone 9", R"({"schema_version":1,"preferences":{"category":"ar","tone":9,"recent":[]}})", "ar", 0, {}},
      {"unknown category", R"({"schema_version":1,"preferences":{"category":"zz","tone":3,"recent":[]}})", "all", 3, {}},
      {"no category", R"({"schema_version":1,"preferences":{"tone":5,"recent":["←"]}})", "all", 5, {"←"}},
      {"recent category", R"({"schema_version":1,"preferences":{"category":"recent","tone":1,"recent":[]}})", "recent", 1, {}},
      {"array form", R"([1,["e:sp",2,["😀","not a glyph","😀","→"]]])", "e:sp", 2, {"😀", "→"}},
      {"sixty recents", R"({"schema_version":1,"preferences":{"category":"all","tone":0,"recent":[)" + sixty + "]}}", "all", 0,
       first_48},
      {"a missing glyph is not counted",
       R"({"schema_version":1,"preferences":{"category":"all","tone":0,"recent":["not a glyph",)" + sixty + "]}}", "all", 0,
       first_48},
  };
  for (const auto& row : rows) {
    // Each row overwrites the file of the row before, and the load that follows opens the store
    // afresh.
    save(row.file);
    auto loaded = load();
    ASSERT_TRUE(loaded) << row.what << ": " << loaded.error().message;
    EXPECT_EQ(loaded->preferences.category, row.category) << row.what;
    EXPECT_EQ(loaded->preferences.tone, row.tone) << row.what;
    EXPECT_EQ(loaded->preferences.recent, row.recent) << row.what;
  }
}

TEST_F(SymbolsLoadTest, ARefusedFileIsLeftAsItWas) {
  struct Row {
    std::string_view file, message;
  };
  // The version is judged before the shape, so the second row is unsupported although it has no
  // preferences at all. Extra keys, a repeated key and a missing part are corrupt. Tone 300 does
  // not fit the 8-bit field and is corrupt too, whereas 9 in the test above fits and is reset.
  const Row rows[] = {
      {R"({"schema_version":2,"preferences":{"category":"all","tone":0,"recent":[]}})", kPreferencesUnsupported},
      {R"({"schema_version":2,"layout":"new"})", kPreferencesUnsupported},
      {R"({"schema_version":1,"preferences":{"category":"all","tone":0,"recent":[]},"extra":1})", kPreferencesCorrupt},
      {R"({"schema_version":1,"preferences":{"category":"all","tone":0,"recent":[],"tone":1}})", kPreferencesCorrupt},
      {R"({"schema_version":1,"preferences":{"category":"all","tone":300,"recent":[]}})", kPreferencesCorrupt},
      {R"({"schema_version":1})", kPreferencesCorrupt},
      {"not json", kPreferencesCorrupt},
  };
  for (const auto& row : rows) {
    save(row.file);
    auto loaded = load();
    ASSERT_FALSE(loaded) << row.file;
    EXPECT_EQ(loaded.error().message, row.message) << row.file;
    EXPECT_EQ(saved(), row.file) << "the load never rewrites a refused file";
  }
}

TEST_F(SymbolsLoadTest, CatalogueFailuresEndTheLoadBeforeTheStoreIsOpened) {
  const std::string broken = std::string(kCatalogueUnreadable) + "the compressed table is truncated";
  // The message of the source must come back word for word, with nothing put before or after it.
  auto failed = load_symbols(dir.path(), [&] { return Result<SharedCatalogue>(fail(broken)); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, broken);
  // Here the source succeeds, but its catalogue has no entries, and the load treats that as a
  // failure with its own message.
  auto empty = load_symbols(dir.path(), [] { return Result<SharedCatalogue>(std::make_shared<const SymbolCatalogue>()); });
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, kCatalogueDidNotLoad);
  // A successful load creates this directory, so its absence shows that neither load got as far as
  // the store.
  EXPECT_FALSE(std::filesystem::exists(store()));
}

TEST_F(SymbolsLoadTest, RecentsAndToneWrittenByTheWriterSurviveARestart) {
  {
    // The inner block ends the first load and its writer before the second load starts, as a
    // restart would.
    auto loaded = load().value();
    persistence::SavedPreferences next;
    next.preferences.category = "recent";
    next.preferences.tone = 4;
    next.preferences.recent = recent_after_insert(*loaded.catalogue, {"→", "←"}, "👍");
    ASSERT_TRUE(loaded.writer.submit(next));
    // Submitting alone does not show that the file is written; the flush waits for it, up to ten
    // seconds, before the block closes.
    ASSERT_TRUE(loaded.writer.flush(std::chrono::steady_clock::now() + 10s));
  }
  auto again = load();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->preferences.category, "recent");
  EXPECT_EQ(again->preferences.tone, 4);
  EXPECT_EQ(again->preferences.recent, (std::vector<std::string>{"👍", "→", "←"}));
  // A query of two spaces counts as blank, so the "recent" category applies and the three saved
  // glyphs come back in their order.
  auto shown = search_symbols(again->preferences, "  ", *again->catalogue);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].glyph, "👍");
}

TEST(SymbolsRecents, AnInsertedGlyphMovesToTheFrontOnceAndTheOldestFallsOff) {
  const auto catalogue = builtin();
  std::vector<std::string> recent;
  for (std::size_t i = 0; i < 48; ++i) recent.push_back(catalogue->entries[i].glyph);
  // The list is full, but this glyph is already in it, so it changes place and the length stays
  // 48.
  auto moved = recent_after_insert(*catalogue, recent, recent[10]);
  ASSERT_EQ(moved.size(), 48u);
  EXPECT_EQ(moved[0], recent[10]);
  EXPECT_EQ(std::count(moved.begin(), moved.end(), recent[10]), 1);
  auto added = recent_after_insert(*catalogue, recent, catalogue->entries[100].glyph);
  ASSERT_EQ(added.size(), 48u);
  EXPECT_EQ(added[0], catalogue->entries[100].glyph);
  // A new glyph at the front shifts the others by one: old position 46 is now 47, and old position
  // 47 is gone.
  EXPECT_EQ(added[47], recent[46]) << "the 49th distinct glyph drops the oldest";
}

TEST(SymbolsSearch, ShowsTheViewOfTheQueryAndCategory) {
  const auto catalogue = builtin();
  SymbolsPreferences all;
  auto everything = search_symbols(all, "", *catalogue);
  EXPECT_EQ(everything.size(), catalogue->entries.size());
  EXPECT_EQ(everything.front().category, "ma") << "the all view starts with the first category of its order";
  // One letter matches more entries than the limit, so the result is cut to exactly
  // `kSearchLimit`. The empty query above is not cut and returns the whole catalogue.
  auto bounded = search_symbols(all, "e", *catalogue);
  EXPECT_EQ(bounded.size(), kSearchLimit);
  SymbolsPreferences arrows{"ar", 0, {}};
  auto shown = search_symbols(arrows, "", *catalogue);
  EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](auto& e) { return e.category == "ar"; }));
  SymbolsPreferences recent{"recent", 0, {"→"}};
  EXPECT_EQ(search_symbols(recent, "grinning face", *catalogue).front().glyph, "😀") << "a query searches everything";
}

}  // namespace symbols_load_test
}  // namespace
}  // namespace halvo::symbols
