// The calculator's private store: the start-up load of both files, which never changes them,
// and the history save that merges, bounds and replaces.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/calculator_rates/calculator_store.h"
#include "testing/temp_dir.h"

namespace halvo::calculator {
namespace {
namespace calculator_store_test {

// Entry i reads "i + 1" with result i + 1, so all entries differ: a count of 2 gives "0 + 1" =
// "1", then "1 + 1" = "2". The comma goes before each entry but the first, and a count of 0 gives
// "[]".
std::string history_text(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i)
    text += fmt::format(R"({}{{"expression":"{} + 1","result":"{}"}})", i ? "," : "", i, i + 1);
  return text + "]";
}

constexpr std::string_view kGoodRates = R"({"rates":{"EUR":1,"USD":1.085},"reference_date":"2026-12-16","fetched_at":1800000000})";

// Each test gets its own directory. The tests pass root() to load_calculator, and the helpers
// reach the same files through the "Calculator" folder beneath it.
class CalculatorStoreFiles : public ::testing::Test {
 protected:
  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path folder() const { return root() / "Calculator"; }

  // Files are written as the store writes them: private, in the private folder.
  void put(std::string_view key, std::string_view bytes) {
    // A failed assertion here leaves only put(), not the calling test, which then runs on without
    // the file.
    auto store = private_storage::PrivateStore::open(folder().string(), kMaxStoreFileBytes);
    ASSERT_TRUE(store);
    ASSERT_TRUE(private_storage::write_private(*store, key, bytes));
  }

  // A file that cannot be opened reads as an empty string, so a comparison with expected bytes
  // still fails clearly.
  std::string file(std::string_view key) const {
    std::ifstream in(folder() / key, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  halvo::testing::TempDir dir_;
};

// With no rates file the variant holds monostate, which keeps "nothing saved" apart from a loaded
// snapshot and from the message given for bad rates.
TEST_F(CalculatorStoreFiles, AFreshStateStartsEmptyInANewPrivateFolder) {
  auto loaded = load_calculator(root());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_TRUE(loaded->history.empty());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(loaded->rates));
  ASSERT_TRUE(loaded->store);
  struct stat status {};
  ASSERT_EQ(::stat(folder().c_str(), &status), 0);
  // st_mode also carries the file type, so the mask leaves just the permission bits for the
  // comparison.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// 200 entries load and 201 are refused, which fixes the bound from both sides. The invalid texts
// cover the count, the limits of a field and the shape of the JSON.
TEST_F(CalculatorStoreFiles, LoadsTwoHundredEntriesAndRetainsAnInvalidHistoryUnchanged) {
  put(kHistoryFile, history_text(200));
  auto loaded = load_calculator(root());
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->history.size(), 200u);
  // The order of the file is kept: its first entry is the front of the list.
  EXPECT_EQ(loaded->history.front(), (HistoryEntry{"0 + 1", "1"}));

  const std::string long_result(4'097, '7');
  const struct {
    const char* name;
    std::string text;
  } invalid[] = {
      {"201 entries", history_text(201)},
      {"an empty expression", R"([{"expression":"","result":"1"}])"},
      {"a result of 4,097 bytes", R"([{"expression":"1","result":")" + long_result + R"("}])"},
      {"an object", R"({"expression":"1","result":"1"})"},
      {"a member twice", R"([{"expression":"1","result":"1","result":"2"}])"},
      {"a missing member", R"([{"expression":"1"}])"},
      {"a number result", R"([{"expression":"1","result":1}])"},
      {"the array form of an entry", R"([["1","1"]])"},
      {"not JSON", "[{"},
  };
  // Each round overwrites the file of the round before. Reading it back after the refusal shows
  // that the load neither repaired, shortened nor removed it.
  for (const auto& c : invalid) {
    put(kHistoryFile, c.text);
    auto refused = load_calculator(root());
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message, kHistoryInvalid) << c.name;
    EXPECT_EQ(file(kHistoryFile), c.text) << c.name;
  }
}

TEST_F(CalculatorStoreFiles, OtherMembersOfAnEntryAreIgnored) {
  // An unknown member is passed over, whereas a known member given twice makes the whole history
  // invalid, as the cases above show.
  put(kHistoryFile, R"([{"note":"x","expression":"2*3","result":"6"}])");
  auto loaded = load_calculator(root());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->history, (std::vector<HistoryEntry>{{"2*3", "6"}}));
}

// A history is stored beside the rates so that each bad rates file can be shown to leave the
// history usable.
TEST_F(CalculatorStoreFiles, BadSavedRatesNeverFailTheLoad) {
  put(kHistoryFile, history_text(2));
  put(kRatesFile, kGoodRates);
  auto loaded = load_calculator(root());
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_TRUE(std::holds_alternative<RateSnapshot>(loaded->rates));
  EXPECT_EQ(std::get<RateSnapshot>(loaded->rates).reference_date, "2026-12-16");

  // The first five texts each break one part of the snapshot rule: month 13, no euro, a euro other
  // than 1, a lower-case code and a zero rate. The last is not JSON at all.
  for (const char* bad : {
           R"({"rates":{"EUR":1,"USD":1.085},"reference_date":"2026-13-16","fetched_at":1})",
           R"({"rates":{"GBP":0.8,"USD":1.085},"reference_date":"2026-12-16","fetched_at":1})",
           R"({"rates":{"EUR":1.5,"USD":1.085},"reference_date":"2026-12-16","fetched_at":1})",
           R"({"rates":{"EUR":1,"usd":1.085},"reference_date":"2026-12-16","fetched_at":1})",
           R"({"rates":{"EUR":1,"USD":0},"reference_date":"2026-12-16","fetched_at":1})",
           "garbage",
       }) {
    put(kRatesFile, bad);
    auto still = load_calculator(root());
    ASSERT_TRUE(still) << bad;
    EXPECT_EQ(still->history.size(), 2u) << bad;
    // The string alternative carries the message, so the caller can report the bad file while the
    // load itself succeeds.
    ASSERT_TRUE(std::holds_alternative<std::string>(still->rates)) << bad;
    EXPECT_EQ(std::get<std::string>(still->rates), kSavedRatesInvalid) << bad;
    EXPECT_EQ(file(kRatesFile), bad);
  }
}

TEST_F(CalculatorStoreFiles, AFolderThatIsNotPrivateFailsTheLoadWithTheStoresSentence) {
  // The folder is made directly, not through put(), which opens it as a private store. The mode is
  // then set explicitly because the umask affects what create_directories gives.
  std::filesystem::create_directories(folder());
  std::filesystem::permissions(folder(), std::filesystem::perms(0755));
  auto refused = load_calculator(root());
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().message.empty());
}

class HistorySaving : public CalculatorStoreFiles {
 protected:
  // Opens the store as start-up does, by a full load. EXPECT is used because ASSERT returns
  // without a value and cannot stand in a function that returns one; a failed load gives null,
  // which the tests assert on.
  std::shared_ptr<CalculatorStore> open() {
    auto loaded = load_calculator(root());
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? loaded->store : nullptr;
  }
};

TEST_F(HistorySaving, NewestFirstWithoutDuplicatesAndNoMoreThanTwoHundred) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(save_history_entry(*store, {"1+1", "2"}));
  ASSERT_TRUE(save_history_entry(*store, {"2+2", "4"}));
  // Saving an entry that is already listed moves it to the front, so the list stays at two.
  auto moved = save_history_entry(*store, {"1+1", "2"});
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, (std::vector<HistoryEntry>{{"1+1", "2"}, {"2+2", "4"}}));
  EXPECT_EQ(decode_history(file(kHistoryFile)), *moved);

  // These 198 expressions run from "0*1" to "197*1" and match neither earlier entry, so the list
  // reaches exactly 200 with "2+2" as the oldest.
  for (int i = 0; i < 198; ++i) ASSERT_TRUE(save_history_entry(*store, {fmt::format("{}*1", i), fmt::format("{}", i)}));
  // A second load reads the file afresh, so the check does not rest on the list held by the open
  // store.
  auto full = load_calculator(root());
  ASSERT_TRUE(full);
  ASSERT_EQ(full->history.size(), 200u);
  EXPECT_EQ(full->history.back(), (HistoryEntry{"2+2", "4"}));
  // The 201st distinct entry drops the oldest.
  auto bounded = save_history_entry(*store, {"9/3", "3"});
  ASSERT_TRUE(bounded);
  ASSERT_EQ(bounded->size(), 200u);
  EXPECT_EQ(bounded->front(), (HistoryEntry{"9/3", "3"}));
  // "2+2" was last and has dropped out, which leaves "1+1", the entry before it, at the end.
  EXPECT_EQ(bounded->back(), (HistoryEntry{"1+1", "2"}));
  EXPECT_EQ(decode_history(file(kHistoryFile)), *bounded);
}

TEST_F(HistorySaving, RefusesWhatCannotBeAHistoryEntry) {
  auto store = open();
  ASSERT_TRUE(store);
  // A missing or empty result gets one sentence and an oversized or NUL-bearing text the other.
  // The NUL case passes its length of 2 because a string built from the bare literal would stop at
  // "1".
  const struct {
    const char* name;
    SaveRequest request;
    std::string_view error;
  } cases[] = {
      {"an error outcome", {"1/", std::nullopt}, kOnlyResults},
      {"an empty result", {"1", std::string()}, kOnlyResults},
      {"an expression of 1,025 bytes", {std::string(1'025, '1'), "1"}, kOverHistoryLimit},
      {"a NUL in the result", {"1", std::string("1\0", 2)}, kOverHistoryLimit},
  };
  for (const auto& c : cases) {
    auto refused = save_history_entry(*store, c.request);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message, c.error) << c.name;
  }
  // 1,024 bytes is still accepted, so the limit lies between this length and the 1,025 refused
  // above.
  EXPECT_TRUE(save_history_entry(*store, {std::string(1'024, '1'), "1"}));
}

TEST_F(HistorySaving, AFailedWriteKeepsTheFileAndTheList) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(save_history_entry(*store, {"1+1", "2"}));
  const std::string before = file(kHistoryFile);
  // The folder is no longer private: the store refuses to write into it.
  std::filesystem::permissions(folder(), std::filesystem::perms(0755));
  EXPECT_FALSE(save_history_entry(*store, {"2+2", "4"}));
  // Access is put back before the next save, which would otherwise be refused for the same reason.
  std::filesystem::permissions(folder(), std::filesystem::perms(0700));
  EXPECT_EQ(file(kHistoryFile), before);
  auto next = save_history_entry(*store, {"3+3", "6"});
  ASSERT_TRUE(next);
  // "2+2" is absent, so the failed save left no trace in the list that the next save builds on.
  EXPECT_EQ(*next, (std::vector<HistoryEntry>{{"3+3", "6"}, {"1+1", "2"}}));
}

}  // namespace calculator_store_test
}  // namespace
}  // namespace halvo::calculator
