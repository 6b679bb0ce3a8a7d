/*
 * Tests storing, reading and deleting credentials through a real keyring service on a private
 * session bus. The fixture brings up the bus and the service for each test, and a separate Python
 * program acts as another client that counts or plants items, so the stored state is checked
 * without relying on the code under test. Lookups go by URL, which is why the cases care about
 * several users, foreign labels and missing attributes under one URL. The last test leaves the
 * service out.
 */
#include "glaze/platform/linux/desktop/keyring.h"

#include <gtest/gtest.h>

#include "glaze/app/executor.h"
#include "glaze/platform/linux/desktop/tests/desktop_fixture.h"
#include "testing/glaze/threaded_dispatcher.h"
#include "testing/run_program.h"

namespace glaze::desktop {
namespace {
namespace keyring_test {

using halvo::testing::KeyringService;
using halvo::testing::SessionBus;
using Bytes = std::vector<std::uint8_t>;

// A literal passed here ends at its first NUL, because string_view measures it that way; secrets
// with zero bytes are therefore written out as a list.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Runs the helper program with the given arguments and returns its raw output, trailing newline
// included, which is why counts are compared with text such as 1 and a line end. A non-zero exit
// marks the test as failed but does not stop it.
std::string foreign(const std::vector<std::string>& args) {
  halvo::testing::ProgramOptions options;
  options.args = {GLAZE_FOREIGN_ITEM};
  options.args.insert(options.args.end(), args.begin(), args.end());
  auto run = halvo::testing::run_program("/usr/bin/python3", options);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

class DesktopKeyring : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test starts against a dead
  // service.
  void SetUp() override {
    ASSERT_TRUE(bus_.running());
    ASSERT_TRUE(keyring_.running());
  }
  // Declared before keyring_, which is built from it and must be destroyed first.
  SessionBus bus_;
  KeyringService keyring_{bus_};
};

TEST_F(DesktopKeyring, SecretsTravelEncrypted) {
  auto transport = negotiated_transport();
  ASSERT_TRUE(transport.has_value()) << transport.error().describe();
  EXPECT_EQ(*transport, kEncryptedTransport);
}

TEST_F(DesktopKeyring, WriteReadReplaceDelete) {
  const std::string url = "https://api.example.org";
  // Binary secrets of several block lengths survive the encrypted transport unchanged.
  for (const Bytes& password : {bytes("p"), bytes("exactly16bytes!!"), Bytes{0, 255, 10, 0, 7}}) {
    ASSERT_TRUE(write_credentials_now(url, "ada", password).has_value());
    auto read = read_credentials_now(url);
    ASSERT_TRUE(read.has_value()) << read.error().describe();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->username, "ada");
    // The third secret has zero bytes at the start and in the middle, so handling it as a C string
    // anywhere on the way would shorten it and fail here.
    EXPECT_EQ((*read)->password, password);
  }
  // Writing again for the same URL and user replaced the item instead of adding one.
  EXPECT_EQ(foreign({"count", url}), "1\n");

  ASSERT_TRUE(delete_credentials_now(url).has_value());
  auto gone = read_credentials_now(url);
  ASSERT_TRUE(gone.has_value()) << gone.error().describe();
  // After a delete the read succeeds and finds nothing; a missing item is not an error.
  EXPECT_FALSE(gone->has_value());
  EXPECT_EQ(foreign({"count", url}), "0\n");
}

TEST_F(DesktopKeyring, AnotherUserNameIsASecondItem) {
  const std::string url = "https://two.example.org";
  ASSERT_TRUE(write_credentials_now(url, "ada", bytes("one")).has_value());
  ASSERT_TRUE(write_credentials_now(url, "bob", bytes("two")).has_value());
  EXPECT_EQ(foreign({"count", url}), "2\n");
  auto read = read_credentials_now(url);
  ASSERT_TRUE(read.has_value() && read->has_value());
  // The read is given only the URL, so either item may answer, and the test does not fix which.
  EXPECT_TRUE((*read)->username == "ada" || (*read)->username == "bob");
  // Deleting removes one item only.
  ASSERT_TRUE(delete_credentials_now(url).has_value());
  EXPECT_EQ(foreign({"count", url}), "1\n");
}

TEST_F(DesktopKeyring, NeverStoredIsNoneAndDeletingItSucceeds) {
  auto read = read_credentials_now("https://never.example.org");
  ASSERT_TRUE(read.has_value()) << read.error().describe();
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(delete_credentials_now("https://never.example.org").has_value());
}

TEST_F(DesktopKeyring, ItemsUnderAnotherLabelAreLeftAlone) {
  const std::string url = "https://shared.example.org";
  // Plants an item with the same URL but a foreign label. The read must not see it, and the delete
  // must report success while the count stays at 1.
  foreign({"store", "Other application", url, "eve"});
  auto read = read_credentials_now(url);
  ASSERT_TRUE(read.has_value()) << read.error().describe();
  EXPECT_FALSE(read->has_value());
  ASSERT_TRUE(delete_credentials_now(url).has_value());
  EXPECT_EQ(foreign({"count", url}), "1\n");
}

TEST_F(DesktopKeyring, OurItemWithoutUserNameFailsTheRead) {
  const std::string url = "https://nameless.example.org";
  // The user argument is left out, so the item matches by label and URL but lacks a user name.
  // That must surface as an error, since returning none would hide an item that exists.
  foreign({"store", kCredentialLabel, url});
  auto read = read_credentials_now(url);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, kMissingUsername);
}

TEST_F(DesktopKeyring, PlatformOperationsAreTasks) {
  auto dispatcher = std::make_shared<glaze::testing::ThreadedDispatcher>(2);
  BackgroundExecutor background(dispatcher);
  auto written = testing::finish(background, write_credentials(background, "https://t.example.org", "ada", bytes("s3")));
  // The outer optional tells whether the task ended in time, the inner result whether the
  // operation worked; the read adds a third layer for a missing item.
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(written->has_value());
  auto read = testing::finish(background, read_credentials(background, "https://t.example.org"));
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->has_value() && (*read)->has_value());
  EXPECT_EQ((**read)->password, bytes("s3"));
  auto deleted = testing::finish(background, delete_credentials(background, "https://t.example.org"));
  ASSERT_TRUE(deleted.has_value());
  EXPECT_TRUE(deleted->has_value());
  dispatcher->shut_down();
}

// A plain TEST, not the fixture, because the fixture would start the service. The read has to fail
// here too, so that an absent keyring is not mistaken for an absent item.
TEST(DesktopKeyringAbsent, EveryOperationFailsWithoutTheService) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  EXPECT_FALSE(write_credentials_now("https://x", "u", bytes("p")).has_value());
  EXPECT_FALSE(read_credentials_now("https://x").has_value());
  EXPECT_FALSE(delete_credentials_now("https://x").has_value());
}

}  // namespace keyring_test
}  // namespace
}  // namespace glaze::desktop
