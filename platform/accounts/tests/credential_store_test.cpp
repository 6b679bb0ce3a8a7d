/*
 * Checks a credential store that keeps one file per key in a private directory. Besides the round
 * trip of put, get and remove, the tests place files and links in that directory by hand and
 * confirm that the store refuses them without changing them.
 */
#include "platform/accounts/credential_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace halvo {
namespace {
namespace credential_store_test {

template <typename T>
std::string message_of(const ServiceResult<T>& result) {
  return result ? "" : result.error().message;
}

struct CredentialStoreTest : ::testing::Test {
  halvo::testing::TempDir temp;
  std::string directory = temp / "state/secrets";
  std::shared_ptr<PrivateCredentialStore> store = *PrivateCredentialStore::open(directory);
};

TEST_F(CredentialStoreTest, PutGetRemove) {
  // A missing key is a successful result holding no value, and removing it also succeeds, so
  // callers need not test for existence first.
  EXPECT_FALSE(*store->get("chat-connection"));
  EXPECT_TRUE(store->remove("chat-connection"));
  ASSERT_TRUE(store->put("chat-connection", "sk-secret"));
  auto value = store->get("chat-connection");
  ASSERT_TRUE(value && *value);
  EXPECT_EQ((*value)->view(), "sk-secret");
  struct stat status{};
  ASSERT_EQ(::stat((directory + "/chat-connection").c_str(), &status), 0);
  // The mask includes the setuid, setgid and sticky bits, so the mode must be exactly 0600.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  ASSERT_TRUE(store->remove("chat-connection"));
  EXPECT_FALSE(*store->get("chat-connection"));
  EXPECT_NE(::access((directory + "/chat-connection").c_str(), F_OK), 0);
}

TEST_F(CredentialStoreTest, ValuesAreBoundedAt16384Bytes) {
  std::string largest(kCredentialValueLimit, 'k');
  ASSERT_TRUE(store->put("key", largest));
  EXPECT_EQ((*store->get("key"))->view(), largest);
  auto refused = store->put("key", largest + "k");
  EXPECT_EQ(message_of(refused), "The credential exceeds its storage limit.");
  EXPECT_EQ(refused.error().kind, ServiceErrorKind::credential);
  EXPECT_TRUE(refused.error().reauthenticate);
  // The refused put was one byte too long and must leave the earlier value whole.
  EXPECT_EQ((*store->get("key"))->view(), largest);

  // An entry placed by other means beyond the bound is neither read, removed nor replaced.
  std::ofstream(directory + "/placed", std::ios::binary) << std::string(kCredentialValueLimit + 1, 'p');
  ::chmod((directory + "/placed").c_str(), 0600);
  const std::string too_large = "The private credential exceeds its storage limit.";
  EXPECT_EQ(message_of(store->get("placed")), too_large);
  EXPECT_EQ(message_of(store->remove("placed")), too_large);
  // The new value is small enough; the oversized entry already under that key causes the refusal.
  EXPECT_EQ(message_of(store->put("placed", "small")), too_large);
  EXPECT_EQ(::access((directory + "/placed").c_str(), F_OK), 0);
}

TEST_F(CredentialStoreTest, InvalidKeysAndLinksAreRefused) {
  // PRN has no unusual characters but is a reserved device name on Windows.
  for (std::string key : {"", "../secrets", ".hidden", "PRN"}) {
    EXPECT_FALSE(store->get(key)) << key;
    EXPECT_FALSE(store->put(key, "v")) << key;
    EXPECT_FALSE(store->remove(key)) << key;
  }
  // The target itself is private with mode 0600, so the link is the only reason left for a
  // refusal.
  std::string target = temp.write("elsewhere", "secret", 0600);
  ASSERT_EQ(::symlink(target.c_str(), (directory + "/linked").c_str()), 0);
  const std::string not_private =
      "Credential storage must be owned by this user with private permissions and no links.";
  EXPECT_EQ(message_of(store->get("linked")), not_private);
  EXPECT_EQ(message_of(store->put("linked", "new")), not_private);
  EXPECT_EQ(message_of(store->remove("linked")), not_private);
  // Reads the target directly to show that neither put nor remove acted through the link.
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret");
}

TEST_F(CredentialStoreTest, OpeningRefusesTraversal) {
  EXPECT_EQ(message_of(PrivateCredentialStore::open("secrets")),
            "Choose an absolute credential directory without path traversal.");
}

}  // namespace credential_store_test
}  // namespace
}  // namespace halvo
