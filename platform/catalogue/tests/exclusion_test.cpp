/*
 * Pins down which paths the catalogue leaves out, by checking tables of paths against expected
 * answers. The home, hidden-name, bundle and pattern rules are driven through a configuration and
 * a home path, while the path and pattern helpers and the list of program folders are called
 * directly. The last two tests change process-wide state instead, namely the environment and a
 * chosen state folder, so there the order of the calls decides the answers.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/catalogue/exclusion.h"
#include "platform/catalogue/program_folders.h"
#include "testing/scoped_env.h"

namespace halvo::catalogue {
namespace {
namespace exclusion_test {

using sources::ExclusionConfiguration;

struct Case {
  const char* path;
  bool excluded;
};

// Uses EXPECT so that one wrong path does not hide the rest, and prints that path. Passing
// std::nullopt as home differs from leaving it out: it means that no home is known.
void expect_all(const ExclusionConfiguration& config, std::initializer_list<Case> cases,
                std::optional<std::string> home = std::string("/home/u")) {
  for (const auto& c : cases) EXPECT_EQ(sources::is_excluded(c.path, config, home), c.excluded) << c.path;
}

TEST(Exclusion, HomeLibraryRule) {
  // With home as the root, Library is left out except for CloudStorage and Mobile Documents.
  // Libraryfiles shows that the name must match as a whole component, not as a text prefix.
  expect_all({.roots = {"/home/u"}}, {{"/home/u/Library/Caches/x", true},
                                      {"/home/u/Library/CloudStorage/Drive/x", false},
                                      {"/home/u/Library/Mobile Documents/x", false},
                                      {"/home/u/Library", true},
                                      {"/home/u/Libraryfiles/x", false}});
  // A root set inside Library brings back its own subtree only: Notes is kept while Caches stays
  // out.
  expect_all({.roots = {"/home/u", "/home/u/Library/Notes"}},
             {{"/home/u/Library/Notes/a.md", false}, {"/home/u/Library/Caches/x", true}});
  expect_all({.roots = {"/home/u/Documents"}}, {{"/home/u/Library/Caches/x", false}});
  // Same root and path as the first case, but without a home there is no Library to recognise, so
  // the path is kept.
  expect_all({.roots = {"/home/u"}}, {{"/home/u/Library/Caches/x", false}}, std::nullopt);
}

TEST(Exclusion, FoldersHiddenNamesBundlesAndPatterns) {
  // The trailing slash must not matter: /data/tmp still matches itself, and /data/tmpfiles stays
  // outside.
  expect_all({.excluded_directories = {"/data/tmp/"}},
             {{"/data/tmp", true}, {"/data/tmp/x", true}, {"/data/tmpfiles", false}});
  expect_all({.excluded_directories = {"/"}}, {{"/anything/at/all", true}});
  // Dot names count only below a root. From .dotfiles down nothing is hidden, whereas .cache is
  // hidden below /home/u.
  expect_all({.roots = {"/home/u", "/home/u/.dotfiles"}},
             {{"/home/u/.dotfiles/vimrc", false}, {"/home/u/.cache/x", true}, {"/home/u/a/b", false}});
  expect_all({.roots = {"/home/u/.hidden-root"}}, {{"/home/u/.hidden-root/x", false}});
  expect_all({}, {{"/home/u/Apps/Tool.APP/Contents/x", true}, {"/home/u/apple/x", false}});
  // Unlike the hidden-name rule, an ignored pattern also applies to the root's own name, so here
  // the whole root is left out.
  expect_all({.roots = {"/home/u/work"}, .ignored_patterns = {"work"}}, {{"/home/u/work/a.txt", true}});
  expect_all({.ignored_patterns = {"*.tmp"}}, {{"/home/u/a/b.TMP", true}, {"/home/u/a/b.txt", false}});
  // A pattern with slashes is matched against the whole path. In /home/u/p/builds no slash follows
  // build, so that path is kept.
  expect_all({.ignored_patterns = {"*/build/*"}}, {{"/home/u/p/build/out.o", true}, {"/home/u/p/builds", false}});
  expect_all({.ignored_patterns = {"build"}}, {{"/x/build/y", true}, {"/x/rebuild/y", false}});
}

TEST(Exclusion, TextPrefixAndPatternEdges) {
  EXPECT_TRUE(path_within("/a/b", "/a/b///"));
  EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
  EXPECT_FALSE(path_within("/a/bc", "/a/b"));
  EXPECT_TRUE(path_within("/x", "/"));
  EXPECT_FALSE(path_within("x", "/"));
  // A star runs across slashes, here taking in /b/, and on the next line it also matches a leading
  // dot.
  EXPECT_TRUE(sources::match_pattern("a*c", "a/b/c"));
  EXPECT_TRUE(sources::match_pattern("*rc", ".vimrc"));
  // The explicit length keeps the NUL byte in the pattern. Cut there like a C string, it would
  // become a plain "a" and match.
  EXPECT_FALSE(sources::match_pattern(std::string_view("a\0b", 3), "a"));
  EXPECT_TRUE(sources::match_pattern("\\*", "*"));
  EXPECT_FALSE(sources::match_pattern("\\*", "x"));
}

TEST(Exclusion, TheProgramsOwnFoldersFollowTheirVariablesOrHome) {
  auto has = [](const std::vector<std::string>& folders, const std::string& folder) {
    return std::find(folders.begin(), folders.end(), folder) != folders.end();
  };
  // The trailing slash in data_home and the doubled one in state_home must vanish from the
  // results, since folders are compared as exact text. The user id ends up in the name
  // halvo-devices-7.
  auto moved = program_folders({.home = "/home/u",
                                .data_home = "/home/u/data/",
                                .cache_home = "/home/u/cache",
                                .state_home = "/home/u//state",
                                .config_home = "/home/u/config",
                                .runtime_dir = "/run/user/7",
                                .user_id = 7});
  for (const char* folder : {"/home/u/data/Halvo GLAZE Development", "/home/u/data/halvo", "/home/u/cache/halvo",
                             "/home/u/state/halvo", "/home/u/state/tolv", "/home/u/config/halvo",
                             "/run/user/7/halvo-tolv", "/run/user/7/tolv", "/run/user/7/halvo-devices-7"})
    EXPECT_TRUE(has(moved, folder)) << folder;
  EXPECT_TRUE(has(moved, "/home/u/.local/state/halvo"));  // the supervisor's, wherever XDG_STATE_HOME is
  EXPECT_FALSE(has(moved, "/home/u/cache"));             // the base itself holds other programs' files
  auto plain = program_folders({.home = "/home/u"});
  EXPECT_TRUE(has(plain, "/home/u/.cache/halvo"));
  EXPECT_TRUE(has(plain, "/home/u/.local/share/Halvo GLAZE Development"));
  // With no home to fall back on, a relative base yields no folder at all.
  EXPECT_TRUE(program_folders({.data_home = "relative"}).empty());
}

TEST(Exclusion, TheProgramsOwnFoldersAreExcludedUnderAnyRoot) {
  testing::ScopedEnv home("HOME", "/home/u");
  testing::ScopedEnv cache("XDG_CACHE_HOME", "/home/u/cache");
  testing::ScopedEnv state("XDG_STATE_HOME", "/home/u/state");
  testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  // The configuration names only a root, so these exclusions come from the environment set above.
  // The match ends at a component: halvo-other and fontconfig beside halvo are kept.
  expect_all({.roots = {"/home/u"}}, {{"/home/u/cache/halvo/object-catalogue.sqlite-wal", true},
                                      {"/home/u/cache/halvo", true},
                                      {"/home/u/cache/halvo-other/x", false},
                                      {"/home/u/cache/fontconfig/x", false},
                                      {"/home/u/state/tolv/chat/journal", true},
                                      {"/home/u/docs/a.md", false}});
  // A root inside the program's folder does not bring it back.
  expect_all({.roots = {"/home/u/cache/halvo"}}, {{"/home/u/cache/halvo/x", true}});
  // The folders follow the environment as it is now.
  testing::ScopedEnv later("XDG_CACHE_HOME", "/home/u/elsewhere");
  // The old cache folder is kept again once the variable moves, so an answer worked out for the
  // earlier value must not be reused.
  expect_all({.roots = {"/home/u"}}, {{"/home/u/cache/halvo/x", false}, {"/home/u/elsewhere/halvo/x", true}});
}

// A window started with a state directory of its own writes there as the user types (the
// draft is saved with each key): a watched folder holding it would be indexed again for every key.
TEST(Exclusion, TheStateFolderNamedAtStartIsTheProgramsOwn) {
  testing::ScopedEnv home("HOME", "/home/u");
  const ExclusionConfiguration config{.roots = {"/home/u"}};
  // This baseline holds only while nothing in the process has named the folder yet. The
  // configuration stays the same below, so the changed answers come from use_state_folder alone.
  expect_all(config, {{"/home/u/chosen-state/Recovery/retained-state.json", false}});
  use_state_folder("/home/u/chosen-state");
  expect_all(config, {{"/home/u/chosen-state", true},
                      {"/home/u/chosen-state/Recovery/retained-state.json", true},
                      {"/home/u/chosen-state/secrets", true},
                      {"/home/u/chosen-state-other/a.md", false},
                      {"/home/u/docs/a.md", false}});
  // The environment's own folders stay the program's too.
  testing::ScopedEnv cache("XDG_CACHE_HOME", "/home/u/cache");
  expect_all(config, {{"/home/u/cache/halvo/x", true}, {"/home/u/chosen-state/x", true}});
  // A relative name places nothing.
  use_state_folder("relative");
  // The folder named earlier stays in force: a relative name neither replaces nor clears it.
  expect_all(config, {{"/home/u/chosen-state/x", true}});
}

}  // namespace exclusion_test
}  // namespace
}  // namespace halvo::catalogue
