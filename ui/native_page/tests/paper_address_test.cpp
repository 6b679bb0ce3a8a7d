#include "ui/native_page/paper_address.h"

#include <gtest/gtest.h>

namespace halvo::ui::native_page {
namespace {
namespace paper_address_test {

TEST(PaperAddress, WebAddressesOpenAsTheyStandAndEverythingElseIsOneQuery) {
  const std::string search(kPaperSearchPrefix);
  struct Case {
    const char* text;
    std::string address;
  } cases[] = {
      {"https://example.org/a?b=c#d", "https://example.org/a?b=c#d"},
      {"HTTP://Example.org", "HTTP://Example.org"},
      {"example.org", search + "example.org"},
      {"file:///etc/passwd", search + "file:///etc/passwd"},
      // A query can never add a parameter or a fragment of its own.
      {"cats & dogs#x=1", search + "cats%20%26%20dogs%23x%3D1"},
      {"a-b._~!$'()*+,;:@/?", search + "a-b._~!$'()*+,;:@/?"},
      {"résumé", search + "r%C3%A9sum%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(paper_address(c.text), c.address) << c.text;
}

}  // namespace paper_address_test
}  // namespace
}  // namespace halvo::ui::native_page
