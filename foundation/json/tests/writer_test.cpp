#include "foundation/json/writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/json/value.h"

namespace halvo::json {
namespace {
namespace writer_test {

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

// Decimals with few digits take a shortcut on both sides: the text must still be the shortest
// that reads back to the same double, with the general conversion's digits, and read back
// exactly as the general conversion reads it.
TEST(JsonWriter, ShortDecimalsKeepTheShortestDigitsBothWays) {
  auto digits = [](std::string_view text) {
    std::string d;
    for (char c : text) {
      if (c == 'e') break;
      if (c >= '0' && c <= '9') d += c;
    }
    d.erase(0, d.find_first_not_of('0'));
    d.erase(d.find_last_not_of('0') + 1);
    return d;
  };
  std::uint64_t state = 88172645463325252ull;  // xorshift: the same values on every run
  auto next = [&] { return state ^= state << 13, state ^= state >> 7, state ^= state << 17; };
  const std::uint64_t ranges[] = {1000, 100000000, 1ull << 50, 1ull << 53};
  for (int i = 0; i < 200000; ++i) {
    const double scale = std::pow(10.0, static_cast<double>(next() % 12));
    double v = static_cast<double>(next() % ranges[i % 4]) / scale;
    if (i % 3 == 0) v = std::nextafter(v, 1e300);  // one ulp off a short decimal
    if (i % 2) v = -v;
    const std::string text = one_float(v);
    char general[40];
    auto end = std::to_chars(general, general + sizeof general, v, std::chars_format::scientific).ptr;
    ASSERT_EQ(digits(text), digits(std::string_view(general, end - general))) << text;
    auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    ASSERT_EQ(back->as_double(), v) << text;
    ASSERT_EQ(back->as_double(), expected) << text;
    ASSERT_EQ(std::signbit(back->as_double()), std::signbit(v)) << text;
  }
  for (std::string_view text : {"9007199254740993.0", "0.30000000000000004", "1e22", "1e23", "123456789012345.678",
                                "4.9e-324", "0.0000000000000000000001", "-0.0", "7.3e-22"}) {
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->as_double(), expected) << text;
    EXPECT_EQ(std::signbit(back->as_double()), std::signbit(expected)) << text;
  }
}

// A sorted object writes its keys in byte order; an ordered one in its own order, a repeated
// key keeping its first place and last value, and `set` replaces in place or appends.
TEST(JsonWriter, OrderedObjectsWriteTheirKeysInTheirOwnOrder) {
  const Value::Object members{{"b", Value(1)}, {"a", Value(2)}, {"b", Value(3)}};
  EXPECT_EQ(write(Value::object(members)).value(), R"({"a":2,"b":3})");
  Value ordered = Value::ordered_object(members);
  EXPECT_EQ(write(ordered).value(), R"({"b":3,"a":2})");
  ordered.set("a", Value(4));
  ordered.set("c", Value(5));
  EXPECT_EQ(write(ordered).value(), R"({"b":3,"a":4,"c":5})");
  ASSERT_NE(ordered.find("a"), nullptr);
  EXPECT_EQ(ordered.find("a")->as_unsigned(), 4u);
  EXPECT_EQ(ordered.find("z"), nullptr);
  Value copied = ordered;
  EXPECT_TRUE(copied.keeps_member_order());
  EXPECT_EQ(write(copied).value(), R"({"b":3,"a":4,"c":5})");
  EXPECT_EQ(copied, Value::object({{"a", Value(4)}, {"b", Value(3)}, {"c", Value(5)}}));
  EXPECT_NE(copied, Value::object({{"a", Value(4)}, {"b", Value(3)}}));
  EXPECT_FALSE(parse(write(copied).value()).value().keeps_member_order());
}

TEST(JsonWriter, EscapesOnlyWhatJsonNeeds) {
  Writer w;
  w.string("q\" b\\ /\b\t\n\f\r\x01\x1f\x7f é");
  EXPECT_EQ(*std::move(w).finish(), "\"q\\\" b\\\\ /\\b\\t\\n\\f\\r\\u0001\\u001f\x7f é\"");
}

// Long texts are scanned a word at a time: every byte, wherever it sits in a word, is still
// escaped or checked as in a short text.
TEST(JsonWriter, EscapesAndChecksEveryByteOfLongTexts) {
  auto written = [](std::string_view text) {
    Writer w;
    w.string(text);
    return std::move(w).finish();
  };
  for (int c = 0; c < 0x80; ++c) {
    const std::string alone = *written(std::string(1, static_cast<char>(c)));
    for (std::size_t at : {0, 5, 8, 15, 23}) {
      std::string text(24, 'a');
      text[at] = static_cast<char>(c);
      std::string expected = "\"" + std::string(at, 'a') + alone.substr(1, alone.size() - 2) + std::string(23 - at, 'a') + "\"";
      EXPECT_EQ(*written(text), expected) << c << " at " << at;
    }
  }
  for (std::size_t at : {0, 7, 8, 20}) {
    std::string bad(24, 'a');
    bad[at] = '\xff';
    EXPECT_FALSE(written(bad).has_value()) << at;
    std::string good = std::string(at, 'a') + "\xc3\xa9" + std::string(22 - at, 'a');
    EXPECT_EQ(*written(good), "\"" + good + "\"") << at;
  }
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

// Texts written one after another on a thread each come out whole and sized to themselves,
// whatever was written before: a large one, a refused one, a small one.
TEST(JsonWriter, WritesEachValueOnItsOwnWhateverCameBefore) {
  Value::Array rows;
  for (int i = 0; i < 20000; ++i) rows.push_back(Value(std::string(40, 'a' + i % 26)));
  const Value large(std::move(rows));
  auto first = write(large);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), 20000u * 43 + 1);
  EXPECT_EQ(first->substr(0, 5), "[\"aaa");
  auto refused = write(Value(Value::Array{Value("ok"), Value("\xc3")}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "string contains invalid UTF-8 characters");
  auto small = write(Value::object({{"b", Value(true)}, {"a", Value(1)}}));
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(*small, R"({"a":1,"b":true})");
  EXPECT_LT(small->capacity(), 1024u);
  EXPECT_EQ(write(large).value(), *first);
}

}  // namespace writer_test
}  // namespace
}  // namespace halvo::json
