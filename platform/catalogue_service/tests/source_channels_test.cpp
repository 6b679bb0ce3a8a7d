/*
 * Runs source_channels over temporary folder trees. One test feeds it good and bad identities and
 * expects a single bad one to refuse the whole list. The other builds real folders, a linked
 * folder and a plain file, checks the presence flags, then passes the same result to
 * add_channel_roots, where those flags decide which roots join a configuration.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/catalogue_service/source_channels.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue_service {
namespace {
namespace source_channels_test {

namespace fs = std::filesystem;

TEST(SourceChannels, IdentitiesAreCheckedAsAWhole) {
  halvo::testing::TempDir dir;
  const struct {
    std::vector<std::string> identities;
    bool valid;
  } cases[] = {
      {{"org.notes.app", "my_app-2"}, true},
      {{"org.notes.app", "two words"}, false},  // the first being valid does not save the list
      {{"a/b"}, false},
      {{"caf\xc3\xa9"}, false},
      {{""}, false},
      {{"."}, false},
      {{".."}, false},
      {{"..."}, false},
      {{".hidden"}, true},
  };
  for (const auto& c : cases) {
    auto channels = source_channels(dir.path(), c.identities);
    // A refused case keeps its bad identity last, so back() prints the one at fault.
    EXPECT_EQ(channels.has_value(), c.valid) << c.identities.back();
    if (!c.valid) EXPECT_EQ(channels.error().message, "Invalid source channel identity");
    else EXPECT_EQ(channels->size(), c.identities.size());
  }
}

TEST(SourceChannels, OnlyPresentFoldersBecomeContentRoots) {
  halvo::testing::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path data = home / "Library/Application Support";
  fs::create_directories(data / "notes.app/Notes");
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(data / "linked.app");
  // A link to a folder counts as a folder, and the root expected below keeps the link's own path,
  // not its target.
  fs::create_directory_symlink(dir / "elsewhere", data / "linked.app/Snippets");
  dir.write("home/Library/Application Support/file.app/Notes", "a file, not a folder");

  auto channels = source_channels(home, {"notes.app", "linked.app", "file.app", "missing.app"});
  ASSERT_TRUE(channels) << channels.error().message;
  ASSERT_EQ(channels->size(), 4u);
  EXPECT_EQ((*channels)[0].notes, data / "notes.app/Notes");
  // The path is filled in although this folder was never created; snippets_present tells the
  // difference.
  EXPECT_EQ((*channels)[0].snippets, data / "notes.app/Snippets");
  const bool present[][2] = {{true, false}, {false, true}, {false, false}, {false, false}};
  for (std::size_t i = 0; i < channels->size(); ++i) {
    EXPECT_EQ((*channels)[i].notes_present, present[i][0]) << (*channels)[i].identity;
    EXPECT_EQ((*channels)[i].snippets_present, present[i][1]) << (*channels)[i].identity;
  }

  // The Notes root is listed beforehand, so adding it again must leave one copy: two present
  // folders yield one new root.
  records::SourceConfiguration configuration{.content_roots = {{data / "notes.app/Notes", records::SourceKind::note}}};
  add_channel_roots(configuration, *channels);
  EXPECT_EQ(configuration.content_roots,
            (std::vector<records::SourceRoot>{{data / "notes.app/Notes", records::SourceKind::note},
                                              {data / "linked.app/Snippets", records::SourceKind::snippet}}));
}

}  // namespace source_channels_test
}  // namespace
}  // namespace halvo::catalogue_service
