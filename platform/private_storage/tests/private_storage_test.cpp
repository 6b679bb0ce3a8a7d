/*
 * Runs the private store against real files in a temporary directory, covering key rules,
 * directory and entry checks, replacement, killed writers and locking, and then tests SecretBytes
 * and BreakableLock on their own. StoreFixture names a directory that does not exist until open()
 * creates it, and place() plants files there without going through the store. Failures are
 * compared as whole sentences, so rewording a message in the store means changing it here too.
 * Checks that change a file's owner need root and are skipped or left out without it. The tests
 * with a second process start the helper private_storage_writer and wait for six bytes on its
 * output before going on.
 */
#include "platform/private_storage/private_storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/child_process.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace halvo::private_storage {
namespace {

// Only has to differ from root, the user these tests run as whenever they give a file away.
constexpr uid_t kOtherUser = 65534;
// The store's directory checks as a data store words them.
constexpr std::string_view kNotPrivate =
    "Credential storage must be owned by this user with private permissions and no links.";

// Success becomes an empty text, so one comparison covers both outcomes and a failure prints the
// sentence received.
std::string message_of(const ServiceResult<void>& result) { return result ? "" : result.error().message; }

template <typename T>
std::string message_of(const ServiceResult<T>& result) {
  return result ? "" : result.error().message;
}

// Hidden names are included, so forgotten temporaries show up. A directory that cannot be opened
// also gives an empty list, and the order is whatever readdir returns, so whole-list comparisons
// suit at most one entry.
std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (auto* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// A missing or unreadable file reads as empty text, so compare with non-empty content when the
// file's existence matters.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat to report a link's own mode, and keeps the set-id and sticky bits so that a stray one
// fails the comparison.
unsigned mode_of(const std::string& path) {
  struct stat status{};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

bool running_as_root() { return ::geteuid() == 0; }

struct StoreFixture : ::testing::Test {
  testing::TempDir temp;
  // Neither "state" nor "Store" is made by the fixture, so opening has to create a parent as well.
  std::string directory = temp / "state/Store";
  PrivateStore open(std::uint64_t limit = 64) {
    auto store = PrivateStore::open(directory, limit);
    EXPECT_TRUE(store) << message_of(store);
    return std::move(*store);
  }
  // An entry placed by other means, as another program could leave it.
  std::string place(const std::string& key, const std::string& bytes, unsigned mode = 0600) {
    // The store directory must already exist, so tests call open() or create it before placing
    // anything.
    std::string path = directory + "/" + key;
    // The stream creates the file with a mode that depends on the umask; chmod then sets the exact
    // one the case needs.
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
    return path;
  }
};

TEST(PrivateStorageKeys, SafeSingleFileNamesOnly) {
  const std::string unsafe = "Credential keys must be safe single filenames.";
  const std::string reserved = "Credential keys cannot use reserved device names.";
  struct Case {
    std::string key;
    std::string message;
  };
  // The accepted keys sit just outside the rules: 100 bytes is the longest length, "com0" and
  // "lpt10" miss the single digit 1 to 9, and the stem of "CON-1" is not cut at the hyphen. "Nul"
  // and "com7.txt" show that case and extension do not hide a device name.
  const std::vector<Case> cases = {
      {std::string(100, 'k'), ""},
      {"provider.json", ""},
      {"halvo-audio-1.json", ""},
      {"com0", ""},
      {"lpt10", ""},
      {"console", ""},
      {"CON-1", ""},
      {"COM10", ""},
      {std::string(101, 'k'), unsafe},
      {"", unsafe},
      {".hidden", unsafe},
      {"a..b", unsafe},
      {"trailing.", unsafe},
      {"a/b", unsafe},
      {"-dash", unsafe},
      {"space key", unsafe},
      {"con.json", reserved},
      {"Nul", reserved},
      {"com7.txt", reserved},
      {"LPT9", reserved},
      {"aux", reserved},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(validate_key(c.key)), c.message) << c.key;
}

TEST_F(StoreFixture, OpensOrCreatesOwnerOnlyDirectories) {
  auto store = open();
  EXPECT_EQ(store.directory(), directory);
  EXPECT_EQ(mode_of(directory), 0700u);
  // The parent was missing too and must come out just as private as the store itself.
  EXPECT_EQ(mode_of(temp / "state"), 0700u);
  struct stat status{};
  ASSERT_EQ(::stat(directory.c_str(), &status), 0);
  EXPECT_EQ(store.handle().identity(), fmt::format("{}:{}", status.st_dev, status.st_ino));
  // "." components and doubled separators name the same directory.
  auto again = PrivateStore::open(temp.path() + "//state/./Store/", 64);
  ASSERT_TRUE(again) << message_of(again);
  EXPECT_EQ(again->handle().identity(), store.handle().identity());
}

TEST_F(StoreFixture, RefusesPathsThatAreNotAbsoluteOrTraverse) {
  // "/" and "/./" are absolute but name no component. The last path would stay inside the
  // temporary directory once resolved, and is still refused for its "..".
  for (std::string path : {std::string(), std::string("relative/dir"), std::string("/"), std::string("/./"),
                           temp.path() + "/a/../b"})
    EXPECT_EQ(message_of(PrivateStore::open(path, 64)),
              "Choose an absolute credential directory without path traversal.")
        << path;
}

TEST_F(StoreFixture, AnExistingWiderDirectoryIsRefusedNotRepaired) {
  ASSERT_EQ(::mkdir((temp / "state").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  // The mode is set by chmod because the umask could narrow one passed to mkdir.
  ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
  EXPECT_EQ(message_of(PrivateStore::open(directory, 64)), kNotPrivate);
  // The refusal must leave the mode alone: 0755 before, 0755 after.
  EXPECT_EQ(mode_of(directory), 0755u);
}

// A folder or entry of this user, private and unlinked, that has only lost its owner's write
// permission is refused with that cause, not with the ownership sentence.
TEST_F(StoreFixture, AFolderOrEntryWithoutWritePermissionSaysSo) {
  const std::string not_writable =
      "Credential storage is not writable: this user's private folder or file lacks its owner's write permission.";
  auto store = open(64);
  ASSERT_TRUE(write_private(store, "entry", "kept"));
  ASSERT_EQ(::chmod((directory + "/entry").c_str(), 0400), 0);
  // The entry is inspected before a temporary is made, so the write stops at the 0400 file even
  // though the directory would allow a rename over it.
  EXPECT_EQ(message_of(write_private(store, "entry", "new")), not_writable);
  // Restored so that the next refusal can only come from the directory.
  ASSERT_EQ(::chmod((directory + "/entry").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(directory.c_str(), 0500), 0);
  // The open handle notices the change as well, because each write verifies the directory again.
  EXPECT_EQ(message_of(write_private(store, "entry", "new")), not_writable);
  EXPECT_EQ(message_of(PrivateStore::open(directory, 64)), not_writable);
  // A mode that opens the folder to others still names ownership and privacy.
  ASSERT_EQ(::chmod(directory.c_str(), 0550), 0);
  // 0550 with the owner's write bit added is 0750, not 0700, so more than that bit is wrong.
  EXPECT_EQ(message_of(PrivateStore::open(directory, 64)), kNotPrivate);
  ASSERT_EQ(::chmod(directory.c_str(), 0700), 0);
  // None of the refused writes may have touched the stored bytes.
  EXPECT_EQ(read_file(directory + "/entry"), "kept");
}

TEST_F(StoreFixture, SymbolicLinksInThePath) {
  std::string real = temp / "real";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  std::string link = temp / "link";
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  // The directory itself may never be a link, whoever owns it.
  EXPECT_EQ(message_of(PrivateStore::open(link, 64)),
            "Credential directories cannot follow user-owned symbolic links.");
  // The link made above belongs to whoever runs the test, so it is a root-owned one only when that
  // is root.
  if (!running_as_root()) GTEST_SKIP() << "needs root to own or give away a link";
  // A root-owned link above the directory is accepted; one owned by a user is not.
  auto below_root_link = PrivateStore::open(link + "/Store", 64);
  EXPECT_TRUE(below_root_link) << message_of(below_root_link);
  // lchown changes the link and not its target, so `real` keeps its owner and the link alone
  // causes the refusal.
  ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(message_of(PrivateStore::open(link + "/Other", 64)),
            "Credential directories cannot follow user-owned symbolic links.");
}

TEST_F(StoreFixture, WritesReadsAndBoundsEntries) {
  auto store = open(64);
  // The star unwraps the result; what is tested is the optional inside, so a missing entry must be
  // a success without a value.
  EXPECT_FALSE(*private_store::read_private_data(store, "missing.json"));
  // Looking for a missing entry must not create anything.
  EXPECT_TRUE(names_in(directory).empty());

  // Exactly the limit of 64 bytes, the largest value that still fits; the 65 bytes further down
  // are the first to be refused.
  std::string full(64, 'x');
  ASSERT_TRUE(write_private(store, "entry.json", full));
  EXPECT_EQ(mode_of(directory + "/entry.json"), 0600u);
  auto read = private_store::read_private_data(store, "entry.json");
  // Two conditions: the call succeeded, and the entry exists.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->view(), full);

  EXPECT_EQ(message_of(write_private(store, "entry.json", std::string(65, 'y'))),
            "Private data exceeds its storage limit.");
  // The oversized write is refused before the entry is touched.
  EXPECT_EQ(read_file(directory + "/entry.json"), full);
  // An empty value is a stored entry of its own, not a deletion: the read below must return a
  // value with no bytes in it.
  ASSERT_TRUE(write_private(store, "entry.json", ""));
  EXPECT_EQ((*private_store::read_private_data(store, "entry.json"))->view(), "");
  // After two successful writes and a refused one, no temporary may remain beside the entry.
  EXPECT_EQ(names_in(directory), std::vector<std::string>{"entry.json"});
  EXPECT_EQ(message_of(write_private(store, "../escape", "x")), "Credential keys must be safe single filenames.");
}

// A write the system refuses (here: past the process's file size limit, as a full disk would)
// names the system's reason, and the stored bytes stay as they were.
TEST_F(StoreFixture, AWriteTheSystemRefusesSaysWhyAndKeepsTheStoredBytes) {
  auto store = open(1 << 20);
  ASSERT_TRUE(write_private(store, "entry.json", "kept"));
  struct rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // SIGXFSZ ends the process by default; ignored, the write past the limit fails with EFBIG
  // instead.
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be restored without
  // privileges.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The 4096 bytes cannot fit under a file size of 16: even if the first 16 are accepted, the loop
  // in write_all asks for the rest and gets the error.
  auto refused = write_private(store, "entry.json", std::string(4096, 'y'));
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, previous);
  // The limit and the signal's handling apply to the whole process, so both are restored before
  // the checks and not after them.
  EXPECT_EQ(message_of(refused),
            "The private credential replacement could not be saved: " + std::string(std::strerror(EFBIG)) + ".");
  // The failure comes before the rename, so the entry still names the old file.
  EXPECT_EQ(read_file(directory + "/entry.json"), "kept");
  // The half-written temporary must be gone as well, although the write returned early.
  EXPECT_EQ(names_in(directory), std::vector<std::string>{"entry.json"});
}

TEST_F(StoreFixture, UnsafeEntriesAreNeitherReadNorReplaced) {
  auto store = open(64);
  struct Case {
    std::string name;
    // Plants the entry and returns the path whose content must stay unchanged, or an empty text
    // when there is none to compare.
    std::function<std::string(const std::string& key)> make;
    std::string message;
  };
  std::vector<Case> cases = {
      {"wide mode", [&](const std::string& key) { return place(key, "old", 0644); }, std::string(kNotPrivate)},
      {"second hard link",
       [&](const std::string& key) {
         // The file itself is private with mode 0600; only the link count of 2, from the second
         // name outside the store, is wrong.
         auto path = place(key, "old");
         ::link(path.c_str(), (temp / ("second-" + key)).c_str());
         return path;
       },
       std::string(kNotPrivate)},
      {"symbolic link",
       [&](const std::string& key) {
         // Returns the target rather than the link, so the later comparison shows that no write
         // went through the link.
         auto target = temp.write("target-" + key, "old", 0600);
         auto path = directory + "/" + key;
         ::symlink(target.c_str(), path.c_str());
         return target;
       },
       std::string(kNotPrivate)},
      {"directory",
       [&](const std::string& key) {
         // Created with an entry's mode, so that the file type is what sets it apart.
         auto path = directory + "/" + key;
         ::mkdir(path.c_str(), 0600);
         return std::string();
       },
       std::string(kNotPrivate)},
      // Left by an earlier, larger limit: the inspection refuses it before anything is read.
      {"larger than the limit", [&](const std::string& key) { return place(key, std::string(65, 'o')); },
       "The private credential exceeds its storage limit."},
  };
  if (running_as_root())
    cases.push_back({"foreign owner",
                     [&](const std::string& key) {
                       auto path = place(key, "old");
                       // The mode stays 0600 and the link count 1, so only the owner can cause the
                       // refusal.
                       EXPECT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
                       return path;
                     },
                     std::string(kNotPrivate)});
  int index = 0;
  for (const auto& c : cases) {
    // A fresh key for each case, so what one leaves behind cannot affect the next.
    std::string key = "entry" + std::to_string(index++);
    std::string content_path = c.make(key);
    std::string before = content_path.empty() ? "" : read_file(content_path);
    // Reading and writing must give the same sentence, because replace_entry starts with the
    // inspection that a read uses.
    EXPECT_EQ(message_of(private_store::read_private_data(store, key)), c.message) << c.name;
    EXPECT_EQ(message_of(write_private(store, key, "new")), c.message) << c.name;
    if (!content_path.empty()) {
      EXPECT_EQ(read_file(content_path), before) << c.name;
    }
  }
  // The refusals come before a temporary is created, so no hidden name may exist, whichever case
  // ran.
  for (const auto& name : names_in(directory)) EXPECT_NE(name.front(), '.') << "temporary left: " << name;
}

TEST_F(StoreFixture, AForeignDirectoryIsRefused) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give a directory away";
  auto store = open();
  // Root can still enter the directory after this, so the refusal must come from the store's owner
  // check and not from the system.
  ASSERT_EQ(::chown(directory.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(message_of(write_private(store, "entry", "x")), kNotPrivate);
  EXPECT_EQ(message_of(PrivateStore::open(directory, 64)), kNotPrivate);
  EXPECT_TRUE(names_in(directory).empty());
}

TEST_F(StoreFixture, AReplacedDirectoryFailsEveryLaterOperation) {
  auto store = open();
  ASSERT_TRUE(write_private(store, "entry", "kept"));
  // The handle's descriptor follows the directory to its new name while the path leads nowhere, so
  // only the look-up by path can notice.
  ASSERT_EQ(::rename(directory.c_str(), (temp / "moved").c_str()), 0);
  EXPECT_EQ(message_of(private_store::read_private_data(store, "entry")),
            "The credential directory was removed or replaced.");
  // The new directory is private and correctly owned. The moved one still exists and keeps its
  // inode, so the identities are certain to differ.
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  const std::string replaced = "The credential directory was replaced. Reopen its private store.";
  EXPECT_EQ(message_of(write_private(store, "entry", "new")), replaced);
  EXPECT_EQ(message_of(private_store::read_private_data(store, "entry")), replaced);
  // Neither place may receive the refused write: not the new directory, and not the moved one that
  // the descriptor still reaches.
  EXPECT_TRUE(names_in(directory).empty());
  EXPECT_EQ(read_file(temp / "moved/entry"), "kept");
  // A new handle on the new directory works.
  EXPECT_TRUE(write_private(open(), "entry", "new"));
}

// A writer killed with SIGKILL at any moment leaves the old value or the new one, whole.
TEST_F(StoreFixture, ReplacementSurvivesKillNine) {
  // 1 << 20 is 1,048,576 bytes and also the store's limit here, so a whole value just fits.
  constexpr std::size_t kValueBytes = 1 << 20;
  auto store = open(kValueBytes);
  // The fixed seed gives the same series of delays in each run, though where a kill lands still
  // depends on scheduling.
  std::mt19937 random(12345);
  for (int round = 0; round < 8; ++round) {
    ChildSpec child_spec;
    child_spec.program = halvo::testing::test_artifact("private_storage_writer");
    child_spec.search_path = false;
    child_spec.args = {directory, "entry.bin", std::to_string(kValueBytes)};
    child_spec.stdout_spec = StdioPipe{};
    auto child = spawn_child(child_spec);
    ASSERT_TRUE(child) << child.error().message;
    char ready[6] = {};
    // Blocks until the writer reports. The entry is expected below even if the delay is zero, so
    // the helper must have stored a complete value before it sends these bytes.
    ASSERT_EQ(::read(child->stdout_fd.get(), ready, 6), 6);
    // Waits 0 to 39,999 microseconds, so the kills land at different points of the writer's work.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    ASSERT_EQ(::kill(child->pid, SIGKILL), 0);
    auto exit = wait_child(child->pid, std::chrono::seconds(10));
    ASSERT_TRUE(exit && *exit);
    // Confirms that the writer was stopped by the kill and had not already ended by itself.
    EXPECT_EQ((*exit)->signal, SIGKILL);

    auto read = private_store::read_private_data(store, "entry.bin");
    ASSERT_TRUE(read && *read) << message_of(read);
    std::string_view value = (*read)->view();
    ASSERT_EQ(value.size(), kValueBytes);
    // Each value must consist of one repeated byte, so a byte that differs from the first means
    // two values were mixed. The size check above rules out a shortened one.
    EXPECT_EQ(value.find_first_not_of(value.front()), std::string_view::npos) << "torn value in round " << round;
  }
  // A killed writer may leave hidden temporaries; none is ever taken for the entry.
  for (const auto& name : names_in(directory))
    if (name != "entry.bin") {
      // Whatever else is there must be a temporary for this key: a dot, the key, a dot, then the
      // random part and the suffix.
      EXPECT_TRUE(name.starts_with(".entry.bin.") && name.ends_with(".tmp")) << name;
    }
  // Another process opening the store leaves them as they are, and the entry reads whole.
  const auto left = names_in(directory);
  ChildSpec last;
  last.program = halvo::testing::test_artifact("private_storage_writer");
  last.search_path = false;
  // Writes a different key with a 16-byte value, so the check of entry.bin below still sees what
  // the killed writers left.
  last.args = {directory, "other.bin", "16"};
  last.stdout_spec = StdioPipe{};
  auto child = spawn_child(last);
  ASSERT_TRUE(child) << child.error().message;
  char ready[6] = {};
  ASSERT_EQ(::read(child->stdout_fd.get(), ready, 6), 6);
  ASSERT_EQ(::kill(child->pid, SIGKILL), 0);
  (void)wait_child(child->pid, std::chrono::seconds(10));
  // The list was taken before the second process started and holds entry.bin too, so this checks
  // the entry as well as the leftovers.
  for (const auto& name : left)
    EXPECT_EQ(::access((directory + "/" + name).c_str(), F_OK), 0) << "removed: " << name;
  auto read = private_store::read_private_data(store, "entry.bin");
  ASSERT_TRUE(read && *read) << message_of(read);
  EXPECT_EQ((*read)->view().size(), kValueBytes);
}

// A write in flight in one process (its temporary made, its rename still to come) is not
// disturbed by another process or another handle opening the same store, however long ago the
// write began: its rename still lands and the entry holds the new bytes.
TEST_F(StoreFixture, OpeningTheStoreElsewhereLeavesAWriteInFlightToFinish) {
  auto store = open();
  ASSERT_TRUE(write_private(store, "entry.json", "old"));
  // Has the lowercase, hyphenated form that the store's temporary names are expected to have, so
  // these files look like real ones.
  const std::string uuid = "0f1e2d3c-4b5a-4697-8877-665544332211";
  struct Case {
    std::string name;
    std::time_t seconds_ago;
  };
  // Ages of a second, an hour and a day: opening the store must not judge a temporary by its age.
  // The third belongs to a key that has no entry.
  const std::vector<Case> cases = {
      {".entry.json." + uuid + ".tmp", 1},       // a write begun a moment before the other process
      {".entry.json.1f1e2d3c-4b5a-4697-8877-665544332211.tmp", 3600},  // a slow one, or a dead one
      {".other.json." + uuid + ".tmp", 86400},
  };
  for (const auto& c : cases) {
    place(c.name, "new", 0600);
    // Access time first, modification time second, both moved back by the same number of seconds.
    const timespec times[2] = {{std::time(nullptr) - c.seconds_ago, 0}, {std::time(nullptr) - c.seconds_ago, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (directory + "/" + c.name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << c.name;
  }
  // A second process opens the store (and writes another entry), then a second handle here.
  ChildSpec other;
  other.program = halvo::testing::test_artifact("private_storage_writer");
  other.search_path = false;
  other.args = {directory, "other.bin", "16"};
  other.stdout_spec = StdioPipe{};
  auto child = spawn_child(other);
  ASSERT_TRUE(child) << child.error().message;
  char ready[6] = {};
  ASSERT_EQ(::read(child->stdout_fd.get(), ready, 6), 6);
  ASSERT_EQ(::kill(child->pid, SIGKILL), 0);
  (void)wait_child(child->pid, std::chrono::seconds(10));
  (void)open();
  for (const auto& c : cases) EXPECT_EQ(::access((directory + "/" + c.name).c_str(), F_OK), 0) << "removed: " << c.name;
  // The temporaries already contain "new", so reading "old" shows that a waiting temporary is not
  // taken for the entry.
  auto unchanged = private_store::read_private_data(store, "entry.json");
  ASSERT_TRUE(unchanged && *unchanged) << message_of(unchanged);
  EXPECT_EQ((*unchanged)->view(), "old");

  // The first write's rename, as the store makes it, relative to the directory.
  ASSERT_EQ(::rename((directory + "/" + cases[0].name).c_str(), (directory + "/entry.json").c_str()), 0)
      << std::strerror(errno);
  // Read through the handle opened before all this: the rename changed an entry, not the
  // directory, so the handle remains valid.
  auto replaced = private_store::read_private_data(store, "entry.json");
  ASSERT_TRUE(replaced && *replaced) << message_of(replaced);
  EXPECT_EQ((*replaced)->view(), "new");
}

TEST_F(StoreFixture, ConcurrentWritersOnOneHandleAreSerialised) {
  auto store = open(4096);
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  // Each thread writes its own letter, from 'a' to 'f', and takes its number by copy because the
  // loop variable goes on changing.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // 4096 bytes is exactly the store's limit in this test.
      std::string value(4096, static_cast<char>('a' + t));
      for (int i = 0; i < kRounds; ++i) {
        if (!write_private(store, "shared", value)) ++failures;
        // May return another thread's letter, since the lock is free between the two calls. The
        // test therefore asks only for a whole value, not for its own.
        auto read = private_store::read_private_data(store, "shared");
        if (!read || !*read) {
          ++failures;
          // Without a value there is nothing to view, so the round counts as a failure and not as
          // torn.
          continue;
        }
        auto view = (*read)->view();
        if (view.size() != 4096 || view.find_first_not_of(view.front()) != std::string_view::npos) ++torn;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  // After 6 × 40 = 240 replacements one file must remain, with no temporary beside it.
  EXPECT_EQ(names_in(directory), std::vector<std::string>{"shared"});
}

bool all_zero(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (data[i] != 0) return false;
  return true;
}

TEST(SecretBytes, ReleasedBuffersAreZeroed) {
  // wipe() keeps the buffer, so what it leaves can be looked at.
  std::string text(100, 's');
  // Address and capacity are noted before the wipe, because the whole buffer must be cleared and
  // not just the part in use.
  const char* data = text.data();
  std::size_t capacity = text.capacity();
  wipe(text);
  // An ASSERT and not an EXPECT: if the string had moved to another buffer, reading through `data`
  // below would touch freed memory.
  ASSERT_EQ(text.data(), data);
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(all_zero(data, capacity));

  // A short value lives inside the object: moving it out leaves zeros there, not a copy.
  SecretBytes short_secret(std::string_view("short secret"));
  SecretBytes moved(std::move(short_secret));
  EXPECT_EQ(moved.view(), "short secret");
  EXPECT_TRUE(short_secret.empty());
  // Looks at the moved-from object on purpose, over its whole capacity, since a plain move could
  // leave the old characters behind.
  EXPECT_TRUE(all_zero(short_secret.data(), short_secret.capacity()));

  // 100 characters, to cover a value longer than the one above as it is taken over from a
  // std::string.
  std::string long_text(100, 'l');
  SecretBytes taken(std::move(long_text));
  EXPECT_TRUE(long_text.empty());
  EXPECT_EQ(taken.view(), std::string(100, 'l'));
  // Growing moves to a larger buffer; the bytes stay whole.
  taken.append("tail", 4);
  EXPECT_EQ(taken.view(), std::string(100, 'l') + "tail");
}

}  // namespace
}  // namespace halvo::private_storage

namespace halvo {
namespace {

TEST(BreakableLock, AnOperationThatUnwindsLeavesItBroken) {
  BreakableLock lock;
  { auto guard = lock.acquire(); ASSERT_TRUE(guard); }
  // A guard released in the normal way, as in the block above, leaves the lock usable. This one is
  // a temporary and is released at the end of the statement.
  EXPECT_TRUE(lock.acquire());
  try {
    auto guard = lock.acquire();
    // Unwinding destroys the guard while the exception is in flight, which is what marks the lock
    // as broken.
    throw 1;
  } catch (int) {
  }
  EXPECT_TRUE(lock.broken());
  // The state lasts: a later acquire gives no guard, which DirectoryHandle::lock turns into its
  // caller's error message.
  EXPECT_FALSE(lock.acquire());
}

}  // namespace
}  // namespace halvo
