/*
 * Searches file names in one folder at a time through a DirectoryIndex, which works under the
 * policy of an owning catalogue. FolderSearch lays out a fixed set of files and points TMPDIR at a
 * private directory before the index is used. The tests run searches through its helper, or call
 * the index directly where a refusal is expected. They then compare the returned paths or error
 * text and count the working directories left in that private place. An index carries state from
 * one search to the next, so the order of searches within a test matters.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/catalogue_service/directory_index.h"
#include "platform/catalogue_service/source_operations.h"
#include "platform/catalogue_service/tests/semantic_tree.h"
#include "testing/scoped_env.h"

namespace halvo::catalogue_service {
namespace {
namespace directory_index_test {

namespace fs = std::filesystem;
using testing::SemanticTree;

// An owning catalogue, a folder to search and one beside it, and a private temporary directory
// so the index's working directories can be counted.
struct FolderSearch {
  // Members are initialised in this order: the paths below need owner.dir, and the environment
  // guard needs tmp. It also means the owning catalogue is opened before TMPDIR changes.
  SemanticTree owner;
  std::string folder = owner.dir / "folder";
  std::string outside = owner.dir / "outside";
  std::string tmp = owner.dir / "tmp";
  // At this point the directory is only a name; the constructor body creates it, so no search may
  // run before that body has finished.
  halvo::testing::ScopedEnv tmpdir{"TMPDIR", tmp};
  // The builder goes to the owning catalogue, and the failure test relies on it being used for the
  // folder's own catalogue as well.
  explicit FolderSearch(catalogue::service::NamesBuilder builder = catalogue::service::testing::build_in_process)
      : owner(1, {}, std::move(builder)) {
    // Four matching files lie in the folder at two depths. The .secret file and the private
    // directory are there for the policy test to remove, and the file outside must not turn up in
    // a search of the folder.
    owner.dir.write("folder/alpha-report.txt", "a\n");
    owner.dir.write("folder/deeper/alpha-deeper.txt", "b\n");
    owner.dir.write("folder/private/alpha-private.txt", "c\n");
    owner.dir.write("folder/alpha-draft.secret", "d\n");
    owner.dir.write("outside/alpha-outside.txt", "e\n");
    fs::create_directories(tmp);
  }
  // Returns the hit paths sorted, so expectations don't depend on ranking. A failed search is
  // recorded as a test failure and gives an empty list. The limit of 200 is far above the four
  // possible matches, so it cuts nothing off.
  std::vector<std::string> found(DirectoryIndex& index, const std::string& directory, const char* word = "alpha") {
    catalogue::QueryRequest request;
    request.query = word;
    request.limit = 200;
    request.cancel = std::make_shared<std::atomic<bool>>(false);
    auto listing = index.search(SearchOwner::live, owner.service.get(), directory, request);
    EXPECT_TRUE(listing) << listing.error().message;
    std::vector<std::string> paths;
    if (listing)
      for (const auto& hit : listing->hits) paths.push_back(hit.path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // Counts only entries that carry the index's prefix, so other temporary files don't disturb the
  // result. The iterator throws if the directory is missing, which is why the constructor creates
  // it.
  std::size_t working_directories() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(tmp))
      if (e.path().filename().string().starts_with(kDirectoryIndexPrefix)) ++n;
    return n;
  }
};

TEST(FolderSearch, FindsNamesInTheFolderAloneAndRemovesItsIndexAfter) {
  FolderSearch f;
  ASSERT_TRUE(f.owner.service);
  {
    // The enclosing block ends the index's life before the final count, while the owner is still
    // open, so that count shows what destroying the index alone cleans up.
    DirectoryIndex index(false);
    EXPECT_EQ(f.found(index, f.folder),
              (std::vector<std::string>{f.folder + "/alpha-draft.secret", f.folder + "/alpha-report.txt",
                                        f.folder + "/deeper/alpha-deeper.txt",
                                        f.folder + "/private/alpha-private.txt"}));
    // Kept as a separate string, because the later checks compare it with the index's directory
    // after another folder has been searched.
    const std::string first = index.temporary_directory();
    EXPECT_TRUE(fs::path(first).filename().string().starts_with("halvo-directory-query")) << first;
    EXPECT_TRUE(fs::exists(first + "/catalogue.sqlite"));
    // The same folder again: the index is reused.
    EXPECT_EQ(f.found(index, f.folder, "report"), (std::vector<std::string>{f.folder + "/alpha-report.txt"}));
    EXPECT_EQ(index.temporary_directory(), first);
    // Staleness depends on both the folder and the change counter: the indexed folder with its
    // current counter value is fresh, while a folder that isn't the indexed one is stale.
    EXPECT_FALSE(*index.stale(*f.owner.service, f.folder, index.change_signal(f.folder)->load()));
    EXPECT_TRUE(*index.stale(*f.owner.service, f.outside, 0));
    // Another folder: a new index, the old one's files gone.
    EXPECT_EQ(f.found(index, f.outside), (std::vector<std::string>{f.outside + "/alpha-outside.txt"}));
    EXPECT_NE(index.temporary_directory(), first);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(f.working_directories(), 1u);
    // The signal exists only for the folder now indexed. The earlier call could dereference it
    // because that folder was then the current one.
    EXPECT_EQ(index.change_signal(f.folder), nullptr);
  }
  EXPECT_EQ(f.working_directories(), 0u);
}

TEST(FolderSearch, RunsUnderTheOwningPrivacyPolicy) {
  FolderSearch f;
  ASSERT_TRUE(f.owner.service);
  DirectoryIndex index(false);
  // The baseline of four shows that the files missing later were findable before, so their absence
  // comes from the new policy.
  ASSERT_EQ(f.found(index, f.folder).size(), 4u);
  const std::string before = index.temporary_directory();
  // The owner's policy changes: the folder is indexed again under it.
  records::SourceConfiguration policy{.content_roots = {{f.owner.notes, records::SourceKind::note}},
                                      .ignored_patterns = {"*.secret"},
                                      .excluded_directories = {f.folder + "/private"}};
  // The policy is installed on the owner and the index isn't told. The next search of the same
  // folder must notice by itself, drop alpha-draft.secret by pattern and private/alpha-private.txt
  // by directory, and so go from four paths to two.
  auto installed = install_source_configuration(*f.owner.service, policy);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(f.found(index, f.folder),
            (std::vector<std::string>{f.folder + "/alpha-report.txt", f.folder + "/deeper/alpha-deeper.txt"}));
  EXPECT_NE(index.temporary_directory(), before);
  EXPECT_EQ(f.working_directories(), 1u);
}

// A folder whose index reports a failure once it caught up fails the search with that failure,
// and leaves no working directory behind.
TEST(FolderSearch, AFailureOfTheFoldersIndexFailsTheSearch) {
  // The folder's own catalogue is the one named catalogue.sqlite; its names build fails.
  const catalogue::service::NamesBuilder builder = [](const std::string& database, const catalogue::Configuration& c,
                                                      std::uint64_t generation,
                                                      const std::atomic<std::uint64_t>& current)
      -> Result<catalogue::HelperReply> {
    // The leading slash matters: the owner's database ends in "/object-catalogue.sqlite", which
    // doesn't match, so the owner still opens and only the folder's catalogue fails.
    if (database.ends_with("/catalogue.sqlite")) return fail("The filename producer could not be started");
    return catalogue::service::testing::build_in_process(database, c, generation, current);
  };
  FolderSearch f(builder);
  ASSERT_TRUE(f.owner.service);
  DirectoryIndex index(false);
  catalogue::QueryRequest request;
  request.query = "alpha";
  auto refused = index.search(SearchOwner::live, f.owner.service.get(), f.folder, request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The filename producer could not be started");
  EXPECT_EQ(f.working_directories(), 0u);
}

TEST(FolderSearch, RefusesWhatItCannotSearch) {
  FolderSearch f;
  ASSERT_TRUE(f.owner.service);
  struct Case {
    SearchOwner owner;
    std::string directory;
    std::string_view error;
  };
  const Case cases[] = {
      {SearchOwner::live, "folder", kChooseSearchDirectory},
      {SearchOwner::live, "", kChooseSearchDirectory},
      {SearchOwner::live, f.owner.dir / "missing", kChooseSearchDirectory},
      {SearchOwner::live, f.folder + "/alpha-report.txt", kChooseSearchDirectory},
      {SearchOwner::unavailable, f.folder, kDirectoryNeedsPolicy},
      {SearchOwner::frozen, f.folder, kFrozenImmutable},
  };
  DirectoryIndex index(false);
  // One index takes all the refusals in turn, so the count after the loop covers every case
  // together.
  for (const auto& c : cases) {
    catalogue::QueryRequest request;
    request.query = "alpha";
    // Only a live owner comes with a service; the frozen and unavailable cases pass null. The
    // check after the loop covers the remaining pairing, live with null, which gets the same error
    // as an unavailable owner.
    auto* owner = c.owner == SearchOwner::live ? f.owner.service.get() : nullptr;
    auto refused = index.search(c.owner, owner, c.directory, request);
    ASSERT_FALSE(refused) << c.directory;
    EXPECT_EQ(refused.error().message, c.error) << c.directory;
  }
  EXPECT_EQ(index.search(SearchOwner::live, nullptr, f.folder, {}).error().message, kDirectoryNeedsPolicy);
  EXPECT_EQ(f.working_directories(), 0u);
  // A build the user cancels leaves nothing behind either.
  catalogue::QueryRequest cancelled;
  cancelled.query = "alpha";
  // The flag is already set when the search begins, so the outcome doesn't depend on timing.
  cancelled.cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(index.search(SearchOwner::live, f.owner.service.get(), f.folder, cancelled).error().message,
            "Query interrupted by cancellation");
  EXPECT_EQ(f.working_directories(), 0u);
  EXPECT_EQ(index.temporary_directory(), "");
}

}  // namespace directory_index_test
}  // namespace
}  // namespace halvo::catalogue_service
