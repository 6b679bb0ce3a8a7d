#include "platform/records/device_code.h"

#include <string>

#include <gtest/gtest.h>

namespace halvo::account {
namespace {
namespace device_code_test {

TEST(DeviceCode, FormCheck) {
  const std::string good = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcd";
  ASSERT_EQ(good.size(), 42u);
  EXPECT_FALSE(device_code_well_formed(good));
  EXPECT_TRUE(device_code_well_formed(good + "e"));
  EXPECT_FALSE(device_code_well_formed(good + "ef"));
  for (char bad : {'=', '+', '/', ' ', '.'}) EXPECT_FALSE(device_code_well_formed(good + bad)) << bad;
  // A non-ASCII letter: the length counts bytes, and its bytes are not in the alphabet.
  EXPECT_FALSE(device_code_well_formed(good.substr(0, 41) + "\u00e9"));
  EXPECT_FALSE(device_code_well_formed(""));
}

}  // namespace device_code_test
}  // namespace
}  // namespace halvo::account
