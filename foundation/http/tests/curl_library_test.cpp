/*
 * Checks that the system's libcurl loads with a function pointer for each name in the table and
 * that a handle made through it takes a URL, then that opening an absent library reports an error
 * naming the file.
 */
#include "foundation/http/curl_library.h"

#include <gtest/gtest.h>

namespace halvo::http {
namespace {
namespace curl_library_test {

TEST(CurlLibrary, OpensTheSystemLibraryAndResolvesTheWholeTable) {
  auto library = curl_library();
  ASSERT_TRUE(library) << library.error().message;
// Expands once for each table name, so a null entry is reported by name.
#define HALVO_CURL_EXPECT(name) EXPECT_NE((*library)->name, nullptr) << #name;
  HALVO_CURL_FUNCTIONS(HALVO_CURL_EXPECT)
#undef HALVO_CURL_EXPECT
  CURL* easy = (*library)->easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ((*library)->easy_setopt(easy, CURLOPT_URL, "https://example.invalid/"), CURLE_OK);
  (*library)->easy_cleanup(easy);
}

TEST(CurlLibrary, AMissingLibraryIsAnErrorNamingIt) {
  auto missing = open_curl_library("libhalvo-no-such-curl.so.4");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("libcurl could not be opened (libhalvo-no-such-curl.so.4)"), std::string::npos)
      << missing.error().message;
}

}  // namespace curl_library_test
}  // namespace
}  // namespace halvo::http
