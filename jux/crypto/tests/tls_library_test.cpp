/*
 * Checks that libssl opens with every function of the table resolved, and that a failure to open
 * names what was missing.
 */
#include "jux/crypto/tls_library.h"

#include <gtest/gtest.h>

namespace jux::crypto {
namespace {
namespace tls_library_test {

TEST(JuxTlsLibrary, OpensLibsslWithTheWholeTable) {
  auto library = tls_library();
  ASSERT_TRUE(library) << library.error().message;
#define JUX_TLS_EXPECT(name) EXPECT_NE((*library)->name, nullptr) << #name;
  JUX_TLS_FUNCTIONS(JUX_TLS_EXPECT)
#undef JUX_TLS_EXPECT
}

TEST(JuxTlsLibrary, AMissingLibraryOrFunctionIsAnErrorNamingIt) {
  auto missing = open_tls_library("libjux-no-such-ssl.so.3");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("TLS needs libjux-no-such-ssl.so.3"), std::string::npos)
      << missing.error().message;
  // libcrypto is there but holds none of the TLS functions.
  auto lacking = open_tls_library("libcrypto.so.3");
  // libcrypto lacks the whole table, yet the message names just TLS_server_method: the first entry
  // that fails to resolve is the one reported.
  ASSERT_FALSE(lacking);
  EXPECT_EQ(lacking.error().message, "TLS needs TLS_server_method from libcrypto.so.3, which lacks it");
}

}  // namespace tls_library_test
}  // namespace
}  // namespace jux::crypto
