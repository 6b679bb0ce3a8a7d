/*
 * Exercises loading, saving and acknowledging assignments against real files in a temporary
 * directory. Root lays down the starting file, open_assignment_store turns it into a map and a
 * store, submit returns a revision, and await_receipt waits for that revision until a deadline.
 * File contents are compared byte for byte, after a commit or after a refused load. The last test
 * builds the worker itself so that it can hold a write back.
 */
#include "ui/system/assignment_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "testing/temp_dir.h"

namespace halvo::system {
namespace {
namespace assignment_store_test {

using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A state root whose System store holds `text` (none: no file).
struct Root {
  testing::TempDir dir;
  // Initialised from `dir`, so it has to stay declared after it.
  std::string file = dir / "System/assignments.v1.json";
  // The System directory is made even without text, so "absent" means a missing file in an
  // existing directory.
  explicit Root(std::optional<std::string> text) {
    ::mkdir((dir / "System").c_str(), 0700);
    if (text) dir.write("System/assignments.v1.json", *text, 0600);
  }
};

// Zero padding keeps the keys distinct and already sorted: i = 7 gives "1000:/usr/bin/p00007". A
// count of 0 gives "{}".
std::string entries(std::size_t count) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i)
    text += fmt::format("{}\"1000:/usr/bin/p{:05}\":{{\"owner\":\"o\",\"project\":\"p\"}}", i ? "," : "", i);
  return text + "}";
}

// The entry limit is tested on both sides: 10,000 entries load and 10,001 are refused. Bad shapes
// must report a different message from broken limits, and unknown members are tolerated.
TEST(AssignmentStore, LoadsWhatKeepsTheLimitsAndLeavesAnythingElseUntouched) {
  const std::string long_key(32'769, 'k');
  const std::string owner81(81, 'o');
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::size_t> loaded;  // none: unreadable
    // Compared as a prefix, and read only for cases that must fail.
    std::string_view message = {};
  };
  const Case cases[] = {
      {"absent", std::nullopt, 0},
      {"empty object", "{}", 0},
      {"ten thousand", entries(10'000), 10'000},
      {"array form", R"({"1000:/bin/a":["alice","build"]})", 1},
      {"extra member", R"({"1000:/bin/a":{"owner":"a","project":"b","colour":"red"}})", 1},
      {"one too many", entries(10'001), std::nullopt, kAssignmentsOverLimits},
      {"empty key", R"({"":{"owner":"a","project":"b"}})", std::nullopt, kAssignmentsOverLimits},
      {"long key", "{\"" + long_key + R"(":{"owner":"a","project":"b"}})", std::nullopt, kAssignmentsOverLimits},
      {"long owner", "{\"1000:/bin/a\":{\"owner\":\"" + owner81 + R"(","project":""}})", std::nullopt, kAssignmentsOverLimits},
      {"missing project", R"({"1000:/bin/a":{"owner":"a"}})", std::nullopt, kAssignmentsUnparsable},
      {"number value", R"({"1000:/bin/a":3})", std::nullopt, kAssignmentsUnparsable},
      {"three strings", R"({"1000:/bin/a":["a","b","c"]})", std::nullopt, kAssignmentsUnparsable},
      {"not json", "{", std::nullopt, kAssignmentsUnparsable},
  };
  for (const auto& c : cases) {
    Root root(c.text);
    auto opened = open_assignment_store(root.dir.path());
    if (c.loaded) {
      // ASSERT leaves the test here, because the next lines dereference the result.
      ASSERT_TRUE(opened) << c.name << ": " << opened.error().message;
      EXPECT_EQ(opened->map.size(), *c.loaded) << c.name;
      EXPECT_TRUE(opened->store) << c.name;
    } else {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_TRUE(opened.error().message.starts_with(c.message)) << c.name << ": " << opened.error().message;
      // Dereferencing `text` is fine here: the one case without it, "absent", is expected to load.
      EXPECT_EQ(read_file(root.file), *c.text) << c.name;
    }
  }
}

TEST(AssignmentStore, ASaveIsWrittenCompactInKeyOrderAndTheArrayFormComesBackAsObjects) {
  // The input has b before a, one array entry and an extra member, so the expected output shows
  // sorting, conversion to objects and the dropped "more".
  Root root(R"({"1000:/bin/b":["bob",""],"1000:/bin/a":{"owner":"alice","project":"x","more":1}})");
  auto opened = open_assignment_store(root.dir.path());
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->map.at("1000:/bin/b"), (Assignment{"bob", ""}));
  auto revision = opened->store->submit(opened->map);
  ASSERT_TRUE(revision) << revision.error().message;
  // The file may be read only after Committed, since submit can return before the write is done.
  // The 3s is an upper bound, not a fixed wait.
  EXPECT_EQ(opened->store->await_receipt(*revision, std::chrono::steady_clock::now() + 3s).state, ReceiptState::Committed);
  EXPECT_EQ(read_file(root.file),
            R"({"1000:/bin/a":{"owner":"alice","project":"x"},"1000:/bin/b":{"owner":"bob","project":""}})");
  struct stat info {};
  ASSERT_EQ(::stat(root.file.c_str(), &info), 0);
  // The mask strips the file type bits from st_mode, leaving the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(settle_assignments(opened->store));
  EXPECT_TRUE(settle_assignments(nullptr));
}

TEST(AssignmentStore, AHeldWriterLeavesTheReceiptPendingUntilItCommits) {
  Root root(std::nullopt);
  auto store = private_storage::PrivateStore::open(root.dir / "System", persistence::kAssignmentsLimitBytes);
  ASSERT_TRUE(store);
  // Atomic because the encoder polls it on the worker's thread while the test sets it. The lambda
  // captures it by reference, so it is declared before the worker and outlives it.
  std::atomic<bool> release{false};
  auto worker = persistence::PersistenceWorker<AssignmentMap>::start(
      root.file, std::move(*store), [&](const AssignmentMap& map) {
        while (!release) std::this_thread::sleep_for(5ms);
        return persistence::encode_assignments(map);
      });
  ASSERT_TRUE(worker);
  AssignmentStore held(persistence::WorkerHandle<AssignmentMap>::adopt(std::move(*worker)));
  auto revision = held.submit({{"1000:/bin/a", {"alice", ""}}});
  ASSERT_TRUE(revision);
  // Reaching the deadline is not a failure of the write: the same revision is awaited again below
  // and then commits.
  auto first = held.await_receipt(*revision, std::chrono::steady_clock::now() + 200ms);
  EXPECT_EQ(first.state, ReceiptState::Pending);
  EXPECT_EQ(first.message, kNoDurableReceipt);
  release = true;
  EXPECT_EQ(held.await_receipt(*revision, std::chrono::steady_clock::now() + 3s).state, ReceiptState::Committed);
  EXPECT_EQ(read_file(root.file), R"({"1000:/bin/a":{"owner":"alice","project":""}})");
}

}  // namespace assignment_store_test
}  // namespace
}  // namespace halvo::system
