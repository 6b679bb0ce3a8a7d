#pragma once
// Small helpers for the record tables' tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "foundation/json/record.h"

namespace halvo::records::test {

template <class T>
std::string decode_error(std::string_view text) {
  auto result = json::decode<T>(text);
  return result ? std::string("ok") : result.error().message;
}

// Encodes, compares with the golden text, decodes it and encodes again byte for byte.
template <class T>
void expect_golden(const T& value, std::string_view golden) {
  auto text = json::encode(value);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_EQ(*text, golden);
  auto back = json::decode<T>(golden);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, value);
  EXPECT_EQ(json::encode(*back).value(), golden);
}

struct ErrorCase {
  std::string text;
  std::string_view error;  // "ok" when the text decodes
};

template <class T>
void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(decode_error<T>(c.text), c.error) << c.text;
}

}  // namespace halvo::records::test
