#include <gtest/gtest.h>

#include "platform/catalogue/exclusion.h"

namespace halvo::catalogue {
namespace {
namespace exclusion_test {

using sources::ExclusionConfiguration;

struct Case {
  const char* path;
  bool excluded;
};

void expect_all(const ExclusionConfiguration& config, std::initializer_list<Case> cases,
                std::optional<std::string> home = std::string("/home/u")) {
  for (const auto& c : cases) EXPECT_EQ(sources::is_excluded(c.path, config, home), c.excluded) << c.path;
}

TEST(Exclusion, HomeLibraryRule) {
  expect_all({.roots = {"/home/u"}}, {{"/home/u/Library/Caches/x", true},
                                      {"/home/u/Library/CloudStorage/Drive/x", false},
                                      {"/home/u/Library/Mobile Documents/x", false},
                                      {"/home/u/Library", true},
                                      {"/home/u/Libraryfiles/x", false}});
  expect_all({.roots = {"/home/u", "/home/u/Library/Notes"}},
             {{"/home/u/Library/Notes/a.md", false}, {"/home/u/Library/Caches/x", true}});
  expect_all({.roots = {"/home/u/Documents"}}, {{"/home/u/Library/Caches/x", false}});
  expect_all({.roots = {"/home/u"}}, {{"/home/u/Library/Caches/x", false}}, std::nullopt);
}

TEST(Exclusion, FoldersHiddenNamesBundlesAndPatterns) {
  expect_all({.excluded_directories = {"/data/tmp/"}},
             {{"/data/tmp", true}, {"/data/tmp/x", true}, {"/data/tmpfiles", false}});
  expect_all({.excluded_directories = {"/"}}, {{"/anything/at/all", true}});
  expect_all({.roots = {"/home/u", "/home/u/.dotfiles"}},
             {{"/home/u/.dotfiles/vimrc", false}, {"/home/u/.cache/x", true}, {"/home/u/a/b", false}});
  expect_all({.roots = {"/home/u/.hidden-root"}}, {{"/home/u/.hidden-root/x", false}});
  expect_all({}, {{"/home/u/Apps/Tool.APP/Contents/x", true}, {"/home/u/apple/x", false}});
  expect_all({.roots = {"/home/u/work"}, .ignored_patterns = {"work"}}, {{"/home/u/work/a.txt", true}});
  expect_all({.ignored_patterns = {"*.tmp"}}, {{"/home/u/a/b.TMP", true}, {"/home/u/a/b.txt", false}});
  expect_all({.ignored_patterns = {"*/build/*"}}, {{"/home/u/p/build/out.o", true}, {"/home/u/p/builds", false}});
  expect_all({.ignored_patterns = {"build"}}, {{"/x/build/y", true}, {"/x/rebuild/y", false}});
}

TEST(Exclusion, TextPrefixAndPatternEdges) {
  EXPECT_TRUE(path_within("/a/b", "/a/b///"));
  EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
  EXPECT_FALSE(path_within("/a/bc", "/a/b"));
  EXPECT_TRUE(path_within("/x", "/"));
  EXPECT_FALSE(path_within("x", "/"));
  EXPECT_TRUE(sources::match_pattern("a*c", "a/b/c"));
  EXPECT_TRUE(sources::match_pattern("*rc", ".vimrc"));
  EXPECT_FALSE(sources::match_pattern(std::string_view("a\0b", 3), "a"));
  EXPECT_TRUE(sources::match_pattern("\\*", "*"));
  EXPECT_FALSE(sources::match_pattern("\\*", "x"));
}

}  // namespace exclusion_test
}  // namespace
}  // namespace halvo::catalogue
