// The multi tool's saved preferences in a real private store: what loads, what fails with the
// one "could not be read" sentence, and that a failed load leaves the stored bytes as they were.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "platform/multi_tool/preferences_store.h"
#include "testing/temp_dir.h"

namespace halvo::multi_tool {
namespace {
namespace preferences_store_test {

std::string recipe_json(std::size_t i, std::string_view extra = "") {
  return fmt::format(R"({{"id":"tool-{}","title":"Tool {}","endpoint":"https://api.example.org/{}","post":false{}}})", i,
                     i, i, extra);
}

std::string document(std::size_t recipes, std::string_view tail = R"(,"translation_endpoint":"")") {
  std::string list;
  for (std::size_t i = 0; i < recipes; ++i) list += (i ? "," : "") + recipe_json(i);
  return fmt::format(R"({{"recipes":[{}]{}}})", list, tail);
}

class PreferencesStore : public ::testing::Test {
 protected:
  // Puts raw bytes in the store, as an older or damaged program might have left them.
  void store_bytes(const std::string& bytes) {
    auto store = private_storage::PrivateStore::open(dir_ / std::string(kStoreName), kStoreLimitBytes);
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(private_storage::write_private(*store, kPreferencesKey, bytes));
  }
  std::string stored() const {
    std::ifstream in(dir_ / (std::string(kStoreName) + "/" + std::string(kPreferencesKey)), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  halvo::testing::TempDir dir_;
};

TEST_F(PreferencesStore, NoFileLoadsAsEmptyAndTheFirstWriteCreatesIt) {
  auto loaded = load_preferences(dir_.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_TRUE(loaded->document.recipes.empty());
  EXPECT_EQ(loaded->document.translation_endpoint, "");
  Preferences next{{{"id-1", "Weather", "https://api.example.org/v1", true}}, "https://api-free.deepl.com/v2/translate"};
  ASSERT_TRUE(write_preferences(*loaded->store, next));
  auto again = load_preferences(dir_.path());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->document.recipes, next.recipes);
  EXPECT_EQ(again->document.translation_endpoint, next.translation_endpoint);
}

TEST_F(PreferencesStore, DocumentsThatLoadOrFailAsAWhole) {
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
  };
  const Case cases[] = {
      {"100 recipes", document(100), true},
      {"101 recipes", document(101), false},
      {"no translation endpoint member", document(1, ""), false},
      {"no recipes member", R"({"translation_endpoint":""})", false},
      {"an extra member of the document", document(1, R"(,"translation_endpoint":"","theme":"dark")"), true},
      {"an extra member of a recipe",
       fmt::format(R"({{"recipes":[{}],"translation_endpoint":""}})", recipe_json(0, R"(,"icon":"cloud")")), true},
      {"a title of 101 characters",
       fmt::format(R"({{"recipes":[{{"id":"a","title":"{}","endpoint":"https://a.example/","post":false}}],"translation_endpoint":""}})",
                   std::string(101, 't')),
       false},
      {"two recipes with one id",
       fmt::format(R"({{"recipes":[{},{}],"translation_endpoint":""}})", recipe_json(3), recipe_json(3)), false},
      {"a plain HTTP translation endpoint", document(0, R"(,"translation_endpoint":"http://t.example/v2/translate")"),
       false},
      {"not JSON", "{recipes", false},
  };
  for (const auto& c : cases) {
    store_bytes(c.bytes);
    auto loaded = load_preferences(dir_.path());
    EXPECT_EQ(loaded.has_value(), c.loads) << c.name;
    if (!loaded) {
      EXPECT_EQ(loaded.error().message, tools::kToolPreferencesUnreadable) << c.name;
    }
    EXPECT_EQ(stored(), c.bytes) << c.name << ": the reader never rewrites the file";
  }
}

TEST_F(PreferencesStore, AWriteRefusesADocumentThatWouldNotLoadAndKeepsTheFile) {
  store_bytes(document(2));
  auto loaded = load_preferences(dir_.path());
  ASSERT_TRUE(loaded);
  Preferences bad = loaded->document;
  bad.recipes.push_back(bad.recipes.front());  // a second tool with the same id
  auto written = write_preferences(*loaded->store, bad);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, tools::kToolPreferencesUnreadable);
  EXPECT_EQ(stored(), document(2));
}

}  // namespace preferences_store_test
}  // namespace
}  // namespace halvo::multi_tool
