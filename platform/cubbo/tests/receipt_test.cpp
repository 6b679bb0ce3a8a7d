/*
 * Checks receipts from their JSON text up to the files on disk, then the private-file openers by
 * themselves. The encoding and state tests work in memory, while WriterTest writes below a
 * temporary root and inspects names, modes, link counts and bytes. The refusal tests look at the
 * directory as well as the result, because a refused write must leave nothing behind. The opener
 * tests put one kind of file at a time in a private directory and check whether it is handed out.
 */
#include "platform/cubbo/receipt.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "platform/cubbo/private_files.h"
#include "testing/temp_dir.h"

namespace halvo::cubbo {
namespace {
namespace receipt_test {

// Has neither operation nor rejection, so it starts out unresolved. Tests change single fields of
// their own copy.
Receipt sample_receipt() {
  Receipt receipt;
  receipt.request_id = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  receipt.owner = {"https://gateway.example", "acct-1"};
  receipt.url = "https://example.com/";
  return receipt;
}

// A missing directory gives an empty list, so "nothing was written" can be checked without knowing
// whether the directory was made. The order is whatever the file system returns, which is enough
// for the zero or one names compared here.
std::vector<std::string> entries(const std::string& directory) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(directory)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  return names;
}

// Binary mode keeps the bytes as stored; a file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ReceiptTest, EncodesCompactlyWithEveryKeyInOrderAndDecodesBack) {
  Receipt receipt = sample_receipt();
  EXPECT_EQ(*encode_receipt(receipt),
            R"({"request_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","owner":{"origin":"https://gateway.example",)"
            R"("account_id":"acct-1"},"url":"https://example.com/","javascript":false,"operation":null,)"
            R"("waiting_stopped":false,"rejection":null})");
  receipt.operation = Operation{*Uuid::parse("00000000-0000-4000-8000-000000000001"), OperationState::dispatched,
                                "https://example.com/", std::nullopt, std::nullopt};
  auto text = *encode_receipt(receipt);
  EXPECT_NE(text.find(R"("operation":{"id":"00000000-0000-4000-8000-000000000001","state":"dispatched",)"
                      R"("url":"https://example.com/","result":null,"error":null})"),
            std::string::npos);
  EXPECT_EQ(*decode_receipt(text), receipt);
  receipt.operation->result = Page{"u", "T\x01\n", "# x\t\"\\", true};
  EXPECT_NE(encode_receipt(receipt)->find(R"("title":"T\u0001\n","markdown":"# x\t\"\\")"), std::string::npos);

  // "operation" and "rejection" may be absent; a key given twice is refused; unknown keys are skipped.
  EXPECT_TRUE(decode_receipt(R"({"request_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","owner":{"origin":"o",)"
                             R"("account_id":"a"},"url":"u","javascript":true,"waiting_stopped":true,"x":1})"));
  EXPECT_FALSE(decode_receipt(R"({"request_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","owner":{"origin":"o",)"
                              R"("account_id":"a"},"url":"u","url":"v","javascript":true,"waiting_stopped":true})"));
  // Here "waiting_stopped" is left out. Unlike "operation" and "rejection" it is required, so the
  // whole receipt is refused.
  EXPECT_FALSE(decode_receipt(R"({"request_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","owner":{"origin":"o",)"
                              R"("account_id":"a"},"url":"u","javascript":true})"));
}

TEST(ReceiptTest, DerivedStates) {
  Receipt receipt = sample_receipt();
  EXPECT_TRUE(receipt.is_unresolved());
  // An uncertain operation has not reached an outcome, so the receipt still counts as unresolved.
  receipt.operation = Operation{Uuid(), OperationState::uncertain, "", std::nullopt, std::nullopt};
  EXPECT_TRUE(receipt.is_unresolved());
  receipt.operation->state = OperationState::completed;
  EXPECT_FALSE(receipt.is_unresolved());
  // Completed but without a result: the receipt is resolved, yet there is no page, so callers must
  // check the pointer.
  EXPECT_EQ(receipt.completed_page(), nullptr);
  receipt.operation->result = Page{};
  EXPECT_NE(receipt.completed_page(), nullptr);
  // The operation is cleared first so that the rejection alone decides the next answer.
  receipt.operation.reset();
  receipt.rejection = "refused";
  EXPECT_FALSE(receipt.is_unresolved());
}

TEST(ReceiptTest, DirectoryNamesSeparateOriginFromAccount) {
  // Plain concatenation would give "abc" for both pairs. The zero byte between the parts makes
  // them "ab\0c" and "a\0bc", so their hashes differ.
  EXPECT_NE(receipt_directory_name("ab", "c"), receipt_directory_name("a", "bc"));
  EXPECT_EQ(receipt_directory_name("ab", "c").size(), 64u);
  // SHA-256 of the single byte 0x00, and of "a\0b".
  EXPECT_EQ(receipt_directory_name("", ""), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
  EXPECT_EQ(receipt_directory_name("a", "b"), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
  Receipt receipt = sample_receipt();
  EXPECT_EQ(owner_receipt_directory("/r", receipt), "/r/" + receipt_directory_name(receipt.owner.origin, "acct-1"));
}

// The root is only named, not created, so a first write has to make it. directory() is worked out
// from the owner on each call and does not depend on the request id.
struct WriterTest : ::testing::Test {
  testing::TempDir temp;
  std::string root = temp / "receipts";
  Receipt receipt = sample_receipt();
  std::string directory() const { return owner_receipt_directory(root, receipt); }
};

TEST_F(WriterTest, WritesAPrivateSingleLinkFileAndReplacesItWhole) {
  ASSERT_TRUE(write_receipt(root, receipt));
  // Same request id, different content: the second write must replace the first file instead of
  // adding one.
  receipt.waiting_stopped = true;
  ASSERT_TRUE(write_receipt(root, receipt));
  // Exactly one entry also proves that neither write left its temporary file behind.
  EXPECT_EQ(entries(directory()), std::vector<std::string>{receipt.file_name()});
  std::string path = directory() + "/" + receipt.file_name();
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_nlink, 1u);
  ASSERT_EQ(::stat(directory().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(read_file(path), *encode_receipt(receipt));
}

TEST_F(WriterTest, TheSizeBoundIsExactAndAnOversizeReceiptCreatesNothing) {
  // Encoded with empty markdown to measure everything else. Each 'm' needs no escape and adds
  // exactly one byte, so kMaxReceiptBytes - base of them fill the limit to the byte.
  receipt.operation = Operation{Uuid(), OperationState::completed, "", Page{"", "", "", false}, std::nullopt};
  std::size_t base = encode_receipt(receipt)->size();
  receipt.operation->result->markdown.assign(kMaxReceiptBytes - base, 'm');
  ASSERT_EQ(encode_receipt(receipt)->size(), kMaxReceiptBytes);
  Receipt over = receipt;
  // The other id has the same length, so the extra 'm' makes this receipt exactly one byte too
  // large.
  over.request_id = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c9");
  over.operation->result->markdown.push_back('m');
  auto refused = write_receipt(root, over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kReceiptStorageMessage);
  // The root does not exist yet, so the size is checked before any directory is made. This has to
  // be tested ahead of the accepted write below, which creates it.
  EXPECT_FALSE(std::filesystem::exists(root));
  ASSERT_TRUE(write_receipt(root, receipt));
  EXPECT_EQ(std::filesystem::file_size(directory() + "/" + receipt.file_name()), kMaxReceiptBytes);
}

TEST_F(WriterTest, RefusesUnsafeOwnerDirectories) {
  // A group-readable owner folder.
  ASSERT_TRUE(std::filesystem::create_directories(directory()));
  ::chmod(directory().c_str(), 0750);
  EXPECT_FALSE(write_receipt(root, receipt));
  EXPECT_TRUE(entries(directory()).empty());
  // A symbolic link as the owner folder, and above it.
  std::filesystem::remove_all(root);
  // The target of the links is itself a private folder, so its own mode gives no ground for
  // refusal, and anything written through a link would show up in it.
  std::string elsewhere = temp / "elsewhere";
  ASSERT_TRUE(std::filesystem::create_directories(elsewhere));
  ::chmod(elsewhere.c_str(), 0700);
  ASSERT_TRUE(std::filesystem::create_directories(root));
  std::filesystem::create_directory_symlink(elsewhere, directory());
  EXPECT_FALSE(write_receipt(root, receipt));
  EXPECT_TRUE(entries(elsewhere).empty());
  // remove_all deletes the link itself and does not follow it, so `elsewhere` survives for the
  // next case.
  std::filesystem::remove_all(root);
  std::filesystem::create_directory_symlink(elsewhere, root);
  EXPECT_FALSE(write_receipt(root, receipt));
  EXPECT_TRUE(entries(elsewhere).empty());
}

TEST(PrivateFilesTest, OpenersRefuseWhatIsNotPrivate) {
  testing::TempDir temp;
  EXPECT_FALSE(open_private_directory("relative/path", true, true));
  EXPECT_FALSE(open_private_directory("", true, true));
  // A path with ".." is refused even though it is absolute.
  EXPECT_FALSE(open_private_directory(temp / "a/../b", true, true));
  auto dir = open_private_directory(temp / "a/b", true, true);
  ASSERT_TRUE(dir);
  EXPECT_FALSE(open_private_file(dir->get(), "x/y", O_RDONLY));
  // The explicit length keeps the zero byte in the name. As a C string it would end after "x" and
  // name a different file.
  EXPECT_FALSE(open_private_file(dir->get(), std::string_view("x\0y", 3), O_RDONLY));
  temp.write("a/b/wide", "x", 0644);
  EXPECT_FALSE(open_private_file(dir->get(), "wide", O_RDONLY));
  temp.write("a/b/own", "x", 0600);
  EXPECT_TRUE(open_private_file(dir->get(), "own", O_RDONLY));
  ASSERT_EQ(::link((temp / "a/b/own").c_str(), (temp / "a/b/second").c_str()), 0);
  EXPECT_FALSE(open_private_file(dir->get(), "own", O_RDONLY));  // two links
  ASSERT_EQ(::symlink("own", (temp / "a/b/link").c_str()), 0);
  EXPECT_FALSE(open_private_file(dir->get(), "link", O_RDONLY));
  auto created = open_private_file(dir->get(), "new", O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_TRUE(created);
  struct stat status {};
  ASSERT_EQ(::stat((temp / "a/b/new").c_str(), &status), 0);
  // A file made through the opener gets owner-only bits, the same rule it applies to existing
  // files.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// Each file put in the directory, opened for reading: only a regular, single-link file of this
// user's with no group or other bits is handed out.
TEST(PrivateFilesTest, OnlyAnOwnerOnlySingleLinkRegularFileOpens) {
  testing::TempDir temp;
  auto dir = open_private_directory(temp / "d", true, true);
  ASSERT_TRUE(dir);
  const std::string d = temp / "d";
  struct Case {
    const char* name;
    std::function<void()> make;
    bool opens;
  };
  // Returns a closure that runs later, so `name` and `mode` are captured by value: they are
  // parameters and gone by then. `temp` and `d` outlive it and stay references. The chmod sets the
  // mode exactly, free of the umask.
  auto file = [&](const char* name, mode_t mode) {
    return [&, name, mode] {
      temp.write(std::string("d/") + name, "x", 0600);
      ASSERT_EQ(::chmod((d + "/" + name).c_str(), mode), 0);
    };
  };
  // Owner bits alone do not decide: 0400 and 0700 both open. A single group or other bit, as in
  // 0604 or 0610, is enough to refuse.
  const Case cases[] = {
      {"0600", file("0600", 0600), true},
      {"0400", file("0400", 0400), true},
      {"0640", file("0640", 0640), false},
      {"0604", file("0604", 0604), false},
      {"0700", file("0700", 0700), true},
      {"0610", file("0610", 0610), false},
      {"linked",
       [&] {
         temp.write("d/linked", "x", 0600);
         // The second name lies outside the directory, so it can be noticed only through the
         // file's link count.
         ASSERT_EQ(::link((d + "/linked").c_str(), (temp / "second-link").c_str()), 0);
       },
       false},
      {"fifo", [&] { ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0); }, false},
      {"folder", [&] { ASSERT_EQ(::mkdir((d + "/folder").c_str(), 0700), 0); }, false},
      {"symlink",
       [&] {
         // The target would open under its own name, which leaves the link as the reason for the
         // refusal.
         temp.write("d/target", "x", 0600);
         ASSERT_EQ(::symlink("target", (d + "/symlink").c_str()), 0);
       },
       false},
      {"missing", [] {}, false},
  };
  for (const auto& c : cases) {
    c.make();
    // The fifo has no writer, so an ordinary blocking open for reading would hang here. The
    // refusal must come without waiting for one.
    EXPECT_EQ(open_private_file(dir->get(), c.name, O_RDONLY).has_value(), c.opens) << c.name;
  }
  // Another user's file, however private its mode; only root can make one here.
  if (::geteuid() == 0) {
    // Starts as a file that would be accepted, so the change of owner alone turns it away.
    temp.write("d/foreign", "x", 0600);
    ASSERT_EQ(::chown((d + "/foreign").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(open_private_file(dir->get(), "foreign", O_RDONLY));
  }
}

TEST(PrivateFilesTest, ANewFileNeverReplacesOneAndANestedNameIsRefusedBeforeAnyOpen) {
  testing::TempDir temp;
  auto dir = open_private_directory(temp / "d", true, true);
  ASSERT_TRUE(dir);
  temp.write("d/kept", "first", 0600);
  // O_EXCL makes the open fail when the name exists. The old content is read back below to show
  // that it was not truncated either.
  auto again = open_private_file(dir->get(), "kept", O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), receipt_storage_error().message());
  EXPECT_EQ(read_file(temp / "d/kept"), "first");
  // "sub/file" names a private file that would open; the slash alone refuses it, and a
  // creating open makes nothing below "sub".
  ASSERT_TRUE(open_private_directory(temp / "d/sub", true, true));
  temp.write("d/sub/file", "x", 0600);
  EXPECT_FALSE(open_private_file(dir->get(), "sub/file", O_RDONLY));
  EXPECT_FALSE(open_private_file(dir->get(), "sub/new", O_WRONLY | O_CREAT | O_EXCL));
  EXPECT_FALSE(std::filesystem::exists(temp / "d/sub/new"));
}

}  // namespace receipt_test
}  // namespace
}  // namespace halvo::cubbo
