#include "foundation/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/json/value.h"

namespace halvo::json {
namespace {

std::string one_float(double value) {
  Writer w;
  w.floating(value);
  return *std::move(w).finish();
}

TEST(JsonWriter, WritesShortestRoundTripFloats) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {900.0, "900.0"},   {0.1, "0.1"},         {-2.5, "-2.5"},   {0.0, "0.0"},
      {-0.0, "-0.0"},     {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e300, "1.5e300"},
      {0.0001234, "0.0001234"}, {1e-7, "1e-7"}, {123.456, "123.456"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_float(c.value), c.text) << c.value;
  for (double v : {0.1, 1.0 / 3, 2.2250738585072014e-308, 1.7976931348623157e308, 5e-324, 123456789.125}) {
    auto back = parse(one_float(v));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->as_double(), v);
  }
  Writer w;
  w.floating32(0.1f);
  EXPECT_EQ(*std::move(w).finish(), "0.1");
}

TEST(JsonWriter, EscapesOnlyWhatJsonNeeds) {
  Writer w;
  w.string("q\" b\\ /\b\t\n\f\r\x01\x1f\x7f é");
  EXPECT_EQ(*std::move(w).finish(), "\"q\\\" b\\\\ /\\b\\t\\n\\f\\r\\u0001\\u001f\x7f é\"");
}

TEST(JsonWriter, PlacesCommasAndWritesCompactly) {
  Writer w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.integer(-1);
  w.unsigned_integer(18446744073709551615ull);
  w.begin_object();
  w.end_object();
  w.null();
  w.end_array();
  w.key("b");
  w.boolean(false);
  w.end_object();
  EXPECT_EQ(*std::move(w).finish(), R"({"a":[-1,18446744073709551615,{},null],"b":false})");
}

TEST(JsonWriter, RefusesPathsAndTextThatAreNotUtf8) {
  Writer path;
  path.path_string("/tmp/\xff");
  auto refused = std::move(path).finish();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "path contains invalid UTF-8 characters");
  Writer text;
  text.string("\xc3");
  EXPECT_FALSE(std::move(text).finish().has_value());
}

}  // namespace
}  // namespace halvo::json
