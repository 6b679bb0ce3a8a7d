/*
 * Drives destroy_box against registry files written by hand in a temporary home and compares the
 * returned text exactly. The fixture writes .cubbo/state.json, runs the effect, then reads back
 * the journal kept below .cubbo/halvo-native. A destroy that passes every check here still ends in
 * kNoLinuxProvider, so that message marks the accepted cases. An accepted destroy leaves a journal
 * that changes the answer of the next one, so a test that needs another accepted destroy removes
 * the halvo-native folder first.
 */
#include "platform/cubbo/microvm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/cubbo/private_files.h"
#include "testing/temp_dir.h"

namespace halvo::cubbo {
namespace {
namespace microvm_test {

// `cpus` goes in without quotes, so a caller can pass any JSON value: "300" gives a number,
// "\"2\"" a string. Doubled braces are fmt's escape for a single literal brace.
std::string box_json(std::string_view box, std::string_view cpus = "2") {
  return fmt::format(R"({{"box":"{}","cpus":{},"memory":"1GiB","console":"/c","kernel":"/k","initramfs":"/i"}})", box,
                     cpus);
}

struct MicroVmTest : ::testing::Test {
  testing::TempDir temp;
  // Declared after `temp` because members are initialised in order of declaration and this one
  // reads temp.path().
  MicroVmContext context{temp.path()};

  void registry(const std::string& text, unsigned mode = 0600) {
    std::filesystem::create_directories(temp / ".cubbo");
    ::chmod((temp / ".cubbo").c_str(), 0700);
    std::string path = temp / ".cubbo/state.json";
    // Removing the old file first means a mode or an extra hard link from an earlier registry
    // cannot carry over to the new one.
    std::filesystem::remove(path);
    // The chmod that follows sets the exact mode whatever the umask. With a umask of 022, a file
    // created as 0620 would end up 0600 and no longer test the group-write check.
    temp.write(".cubbo/state.json", text, mode);
    ::chmod(path.c_str(), mode);
  }
  // Folds both outcomes into one string, so an unexpected success fails a comparison and shows up
  // as "(success)" in the output.
  std::string destroy(std::string_view name) {
    auto result = destroy_box(context, name);
    return result ? std::string("(success)") : result.error();
  }
  // A missing file yields an empty string, so comparing with "" checks that nothing was journaled.
  std::string journal() {
    std::ifstream in(temp / ".cubbo/halvo-native/native-effect.json");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST(BoxNameTest, Rule) {
  EXPECT_TRUE(valid_box_name("lab-2"));
  // Sixty characters is the longest name accepted; the next line shows 61 refused.
  EXPECT_TRUE(valid_box_name(std::string(60, 'a')));
  EXPECT_FALSE(valid_box_name(std::string(61, 'a')));
  EXPECT_FALSE(valid_box_name(""));
  EXPECT_FALSE(valid_box_name("lab_2"));
  EXPECT_FALSE(valid_box_name("Lab"));
}

TEST_F(MicroVmTest, MissingRegistryCreatesAPrivateFolderAndKnowsNoBox) {
  EXPECT_EQ(destroy("lab"), "This box is no longer registered.");
  struct stat status {};
  ASSERT_EQ(::stat((temp / ".cubbo").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // With no box registered at all, a malformed name still gets its own message rather than the one
  // for an unknown box.
  EXPECT_EQ(destroy("Bad_Name"), "Invalid box name.");
}

TEST_F(MicroVmTest, RegistryFixturesGiveTheirMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string valid = "{\"lab\":" + box_json("cubbo-lab") + "}";
  // Two kinds of bad entry are told apart. A cpus of 300, -1 or a quoted 2 makes the entry
  // invalid, while 0 and 9 can be read but cross the owner boundary, as does a box other than
  // "cubbo-" plus the member name.
  const Case cases[] = {
      {"{nope", "The Cubbo VM registry is invalid; it was retained."},
      {"{} x", "The Cubbo VM registry is invalid; it was retained."},
      {"[1]", "The Cubbo VM registry is not an object."},
      {R"({"lab":1})", "A Cubbo VM registry entry is invalid."},
      {R"({"lab":"x"})", "A Cubbo VM registry entry is invalid."},
      {R"({"lab":[]})", "A Cubbo VM registry entry is invalid."},
      {R"({"lab":null})", "A Cubbo VM registry entry is invalid."},
      {"{\"lab\":" + box_json("cubbo-lab", "300") + "}", "A Cubbo VM registry entry is invalid."},
      {"{\"lab\":" + box_json("cubbo-lab", "-1") + "}", "A Cubbo VM registry entry is invalid."},
      {"{\"lab\":" + box_json("cubbo-lab", "\"2\"") + "}", "A Cubbo VM registry entry is invalid."},
      {R"({"lab":{"box":"cubbo-lab","cpus":2}})", "A Cubbo VM registry entry is invalid."},
      {"{\"Lab\":" + box_json("cubbo-Lab") + "}", "A Cubbo VM registry entry crosses its owner boundary."},
      {"{\"lab\":" + box_json("cubbo-lab2") + "}", "A Cubbo VM registry entry crosses its owner boundary."},
      {"{\"lab\":" + box_json("cubbo-lab", "0") + "}", "A Cubbo VM registry entry crosses its owner boundary."},
      {"{\"lab\":" + box_json("cubbo-lab", "9") + "}", "A Cubbo VM registry entry crosses its owner boundary."},
      // One invalid member fails the effect for every box.
      {"{\"lab\":" + box_json("cubbo-lab") + ",\"zz\":5}", "A Cubbo VM registry entry is invalid."},
      {R"({"other":)" + box_json("cubbo-other") + "}", "This box is no longer registered."},
      // Whatever "name" a member holds, the member name replaces it.
      {R"({"lab":{"name":7,"box":"cubbo-lab","cpus":2,"memory":"m","console":"c","kernel":"k","initramfs":"i"}})",
       std::string(kNoLinuxProvider)},
  };
  // The accepted fixture stands last because its destroy writes a journal, which any case after it
  // would meet.
  for (const auto& c : cases) {
    registry(c.text);
    EXPECT_EQ(destroy("lab"), c.message) << c.text;
    if (c.message != kNoLinuxProvider) { EXPECT_EQ(journal(), "") << c.text; }
  }
}

// Each condition is undone before the next is set up, so every refusal has a single cause.
TEST_F(MicroVmTest, RegistryFileAndFolderChecks) {
  const std::string valid = "{\"lab\":" + box_json("cubbo-lab") + "}";
  registry(valid, 0620);
  EXPECT_EQ(destroy("lab"), kReceiptStorageMessage);
  registry(valid);
  // A second name for the same file raises its link count to two, which is refused although mode
  // and content are fine.
  ASSERT_EQ(::link((temp / ".cubbo/state.json").c_str(), (temp / "second").c_str()), 0);
  EXPECT_EQ(destroy("lab"), kReceiptStorageMessage);
  std::filesystem::remove(temp / "second");
  ::chmod((temp / ".cubbo").c_str(), 0775);
  EXPECT_EQ(destroy("lab"), kReceiptStorageMessage);
  ::chmod((temp / ".cubbo").c_str(), 0700);
  // The real folder keeps mode 0700 and a valid registry; only reaching it through a symbolic link
  // is new.
  std::filesystem::rename(temp / ".cubbo", temp / "real");
  std::filesystem::create_directory_symlink(temp / "real", temp / ".cubbo");
  EXPECT_EQ(destroy("lab"), kReceiptStorageMessage);
}

TEST_F(MicroVmTest, SizeAndCountBounds) {
  std::string text = "{\"lab\":" + box_json("cubbo-lab") + "}";
  // Trailing spaces are legal after a JSON value, so padding reaches the byte limit exactly
  // without changing the content. One more space below tips it over.
  std::string padded = text + std::string(kMaxRegistryBytes - text.size(), ' ');
  registry(padded);
  EXPECT_EQ(destroy("lab"), kNoLinuxProvider);
  std::filesystem::remove_all(temp / ".cubbo/halvo-native");
  registry(padded + " ");
  EXPECT_EQ(destroy("lab"), "VM registry exceeds its storage limit.");

  auto members = [](std::size_t count) {
    std::string out = "{";
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = fmt::format("b{}", i);
      out += (i ? "," : "") + fmt::format("\"{}\":{}", name, box_json("cubbo-" + name));
    }
    return out + "}";
  };
  registry(members(1'000));
  // Asking for the last of the 1,000 members shows that a full registry is read to its end. With
  // 1,001, even the first member is refused.
  EXPECT_EQ(destroy("b999"), kNoLinuxProvider);
  std::filesystem::remove_all(temp / ".cubbo/halvo-native");
  registry(members(1'001));
  EXPECT_EQ(destroy("b0"), "The Cubbo VM registry exceeds its box limit.");
}

TEST_F(MicroVmTest, FirstDestroyJournalsTheEffectAndLaterOnesAskToReconcile) {
  // The stored name "other" must give way to the member name "lab", as the journal compared below
  // shows.
  registry(R"({"lab":{"name":"other","box":"cubbo-lab","cpus":2,"memory":"1GiB","console":"/c","kernel":"/k","initramfs":"/i"},)"
           R"("two":)" + box_json("cubbo-two") + "}");
  EXPECT_EQ(destroy("lab"), kNoLinuxProvider);
  EXPECT_EQ(journal(), R"({"action":"destroy","record":{"name":"lab","box":"cubbo-lab","cpus":2,"memory":"1GiB",)"
                       R"("console":"/c","kernel":"/k","initramfs":"/i"}})");
  // The journal of the first destroy is still pending, and it blocks every box, not just the one
  // it names.
  EXPECT_EQ(destroy("lab"), kReconcileFirst);
  EXPECT_EQ(destroy("two"), kReconcileFirst);
  std::string registry_text;
  {
    std::ifstream in(temp / ".cubbo/state.json");
    registry_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(registry_text.find("\"two\""), std::string::npos);  // never modified
}

TEST_F(MicroVmTest, JournalChecks) {
  registry("{\"lab\":" + box_json("cubbo-lab") + "}");
  // Opening the store through the production helper lets each case plant a journal where
  // destroy_box will look for it.
  auto store = open_native_store(context.home);
  ASSERT_TRUE(store);
  struct Case {
    std::string journal;
    std::string message;
  };
  const Case cases[] = {
      {"not json", "The VM effect journal is invalid and was retained."},
      {R"({"action":"resize","record":{"name":"lab","box":"cubbo-lab","cpus":2,"memory":"m","console":"c","kernel":"k","initramfs":"i"}})",
       "The VM journal crosses its owner boundary."},
      {R"({"action":"destroy","record":{"name":"lab","box":"cubbo-x","cpus":2,"memory":"m","console":"c","kernel":"k","initramfs":"i"}})",
       "The VM journal crosses its owner boundary."},
      {R"(["provision",["lab","cubbo-lab",2,"m","c","k","i"]])", std::string(kReconcileFirst)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(private_storage::write_private(*store, kEffectJournalKey, c.journal));
    EXPECT_EQ(destroy("lab"), c.message) << c.journal;
    // Whether it was refused or understood, the journal stays byte for byte as planted. The last
    // case is a positional array, which is accepted as a pending effect just like the object form.
    EXPECT_EQ(journal(), c.journal);
  }
}

TEST_F(MicroVmTest, ASecondEffectIsRefusedAtOnce) {
  auto held = context.effect_lock->try_lock();
  ASSERT_TRUE(held);
  std::string answer;
  // The lock is held by this thread, so the attempt comes from another one. The join returns only
  // because destroy gives up at once; waiting for the lock would hang the test.
  std::thread other([&] { answer = destroy("lab"); });
  other.join();
  EXPECT_EQ(answer, kEffectInProgress);
}

}  // namespace microvm_test
}  // namespace
}  // namespace halvo::cubbo
