/*
 * Checks which texts parse accepts, the exact message and position it gives for refused ones, and
 * the values it builds. Refused text goes through parse_error, which compares whole messages;
 * tests that read a value first assert that parsing succeeded, then use the accessors or write.
 * Two tests generate JSON text and a std::map model side by side from a fixed seed, relying on the
 * map to sort keys and overwrite repeats just as the reader must. The tests share no variables,
 * but the cases of the last one must run in their listed order.
 */
#include "foundation/json/reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "foundation/json/value.h"

namespace halvo::json {
namespace {
namespace reader_test {

// Folds both outcomes into one string, so a table row can expect success with "ok" as easily as an
// error message.
std::string parse_error(std::string_view text) {
  auto value = parse(text);
  if (value.has_value()) return "ok";
  return value.error().message;
}

TEST(JsonReader, SyntaxErrorsNameTheFaultAndWhereItIs) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[x]", "expected value at line 1 column 2"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonReader, AcceptsWhitespaceAfterTheValue) {
  EXPECT_EQ(parse_error("{} \n\t\r "), "ok");
}

TEST(JsonReader, KeepsIntegersExactAndReadsFloats) {
  // The literal's spelling and size choose the type. Whole numbers that fit 64 bits stay integers,
  // and -0 becomes an unsigned zero. A fraction, an exponent or a larger size gives a double, so
  // 1e2 is floating although it equals 100.
  auto value = parse("[18446744073709551615,-9223372036854775808,0,-0,2.5,1e2,18446744073709551616,1e-400]");
  ASSERT_TRUE(value.has_value()) << value.error().message;
  const auto& a = value->as_array();
  EXPECT_EQ(a[0].as_unsigned(), 18446744073709551615ull);
  EXPECT_EQ(a[1].as_negative(), INT64_MIN);
  EXPECT_EQ(a[2].as_unsigned(), 0u);
  EXPECT_EQ(a[3].type(), Value::Type::unsigned_integer);
  EXPECT_EQ(a[4].as_double(), 2.5);
  EXPECT_EQ(a[5].type(), Value::Type::floating);
  EXPECT_EQ(a[6].type(), Value::Type::floating);  // beyond 64 bits
  // This is 2 to the 64th, one past the largest unsigned value, and a double holds it exactly, so
  // comparing for equality is sound.
  EXPECT_EQ(a[6].as_double(), 18446744073709551616.0);
  EXPECT_EQ(a[7].as_double(), 0.0);  // underflow is zero, not an error
}

TEST(JsonReader, DecodesEscapesAndSurrogatePairs) {
  // The raw literal hands the backslashes to the parser undecoded. The pair d83d, de00 joins into
  // one code point: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, four bytes in UTF-8.
  auto value = parse(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "ünï"])");
  ASSERT_TRUE(value.has_value()) << value.error().message;
  EXPECT_EQ(value->as_array()[0].as_string(), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(value->as_array()[1].as_string(), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(value->as_array()[2].as_string(), "ünï");
}

// Long strings are scanned a word at a time: a special byte anywhere in a word still counts.
TEST(JsonReader, FindsEveryEscapeAndFaultInLongStrings) {
  // Offsets 0, 7, 8, 15 and 23 are the first or last byte of an eight-byte group counted from the
  // string's start; 5 lies inside one. One special byte plus the padding makes 24 bytes, three
  // full groups, and no offset may exceed 23 or the unsigned subtraction below would wrap.
  for (std::size_t at : {0, 5, 7, 8, 15, 23}) {
    const std::string before(at, 'a'), after(23 - at, 'b');
    auto value = parse("\"" + before + "\\n" + after + "\"");
    ASSERT_TRUE(value.has_value()) << at;
    EXPECT_EQ(value->as_string(), before + "\n" + after);
    // Here the closing quote is the special byte at this offset, and offset 0 gives the empty
    // string.
    value = parse("\"" + before + "\"");
    ASSERT_TRUE(value.has_value()) << at;
    EXPECT_EQ(value->as_string(), before);
    // The column is at + 2: one for the opening quote and one because columns start at 1. With at
    // = 5 the tab is byte 7.
    EXPECT_EQ(parse_error("\"" + before + "\t" + after + "\""),
              fmt::format("control character (\\u0000-\\u001F) found while parsing a string at line 1 column {}", at + 2));
    EXPECT_EQ(parse_error("\"" + before + "\xff" + after + "\""),
              fmt::format("invalid unicode code point at line 1 column {}", at + 2));
    // At offset 7 the two bytes of this character fall on either side of a group boundary, so a
    // valid sequence must survive being split.
    value = parse("\"" + before + "\xc3\xa9" + after + "\"");
    ASSERT_TRUE(value.has_value()) << at;
    EXPECT_EQ(value->as_string(), before + "\xc3\xa9" + after);
  }
}

TEST(JsonReader, StopsNestingAt128Levels) {
  // 127 open arrays are the deepest accepted nesting. One more fails at column 128, on the bracket
  // that opens the extra level, before any closing bracket is read.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_error(ok), "ok");
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonValue, SortsObjectKeysAndKeepsTheLastOfRepeatedKeys) {
  auto value = parse(R"({"b":1,"a":{"z":1,"y":2},"b":[true,null]})");
  ASSERT_TRUE(value.has_value());
  // The later "b" replaces the earlier value outright, even though its type differs, and sorting
  // reaches the nested object too.
  EXPECT_EQ(*write(*value), R"({"a":{"y":2,"z":1},"b":[true,null]})");
  ASSERT_NE(value->find("b"), nullptr);
  EXPECT_TRUE(value->find("b")->is_array());
  EXPECT_EQ(value->find("c"), nullptr);
}

// Large and repeated objects: members come out sorted with the last of each repeated key,
// whatever the order, the size (sizes change between siblings) or a shared eight-byte prefix.
TEST(JsonValue, OrdersLargeObjectsAndKeepsTheLastOfRepeatedKeys) {
  // "prefix_a" is exactly eight bytes, so it ties on them with "prefix_ab" and with the name
  // ending in an escaped zero byte; only length and later bytes can order these. The two longest
  // names differ in their last byte alone.
  const std::vector<std::string> names = {"prefix_a", "prefix_ab", "prefix_a\\u0000", "prefix_", "z", "",
                                          "a_rather_long_key_beyond_eight_bytes", "a_rather_long_key_beyond_eight_bytez"};
  std::uint64_t state = 2463534242ull;
  // A xorshift step: each shift works on the result of the one before. The state must start
  // nonzero, since zero would map to itself for ever; the fixed seed makes every run build the
  // same text.
  auto next = [&] { return state ^= state << 13, state ^= state >> 7, state ^= state << 17; };
  std::string text = "[";
  std::vector<std::map<std::string, int>> expected;
  for (int object : {0, 1, 2, 3, 4, 5}) {
    const int members = std::vector<int>{40, 1, 0, 300, 6, 17}[object];
    text += object ? ",{" : "{";
    auto& model = expected.emplace_back();
    for (int m = 0; m < members; ++m) {
      // About a third of the draws come from the eight special names, so a large object repeats
      // keys often.
      const std::string name = next() % 3 == 0 ? names[next() % names.size()] : "k" + std::to_string(next() % 500);
      text += fmt::format("{}\"{}\":{}", m ? "," : "", name, m);
      // The text holds the six-character escape while the parsed key holds one zero byte. The
      // explicit length 9 keeps that byte, which a plain C string conversion would drop.
      std::string decoded = name == "prefix_a\\u0000" ? std::string("prefix_a\0", 9) : name;
      // The value is the member's position, so when a key repeats, the number tells which
      // occurrence was kept.
      model[decoded] = m;
    }
    text += "}";
  }
  text += "]";
  auto value = parse(text);
  ASSERT_TRUE(value.has_value()) << value.error().message;
  ASSERT_EQ(value->as_array().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& members = value->as_array()[i].as_object();
    ASSERT_EQ(members.size(), expected[i].size()) << i;
    std::size_t k = 0;
    // std::map walks its keys in byte order, so comparing position by position checks the sorting
    // as well as the contents.
    for (const auto& [key, number] : expected[i]) {
      EXPECT_EQ(members[k].key, key);
      EXPECT_EQ(members[k].value.as_unsigned(), static_cast<std::uint64_t>(number)) << key;
      ++k;
    }
  }
}

// Sibling objects that repeat, then stray from, the keys of the one before: cut short, made
// longer, one key swapped, a key repeated at the end; with objects nested in the members.
TEST(JsonValue, ReadsObjectsThatStrayFromTheirSiblingsKeys) {
  const std::vector<std::vector<std::string>> shapes = {{"x", "t", "fg", "bg", "bold", "alpha"},
                                                        {"zeta_long_key", "alpha_long_key", "mid"}};
  std::uint64_t state = 977ull;
  auto next = [&] { return state ^= state << 13, state ^= state >> 7, state ^= state << 17; };
  std::string text = "[";
  std::vector<std::map<std::string, int>> expected;
  for (int object = 0; object < 300; ++object) {
    // Seven objects in a row share a shape before it switches: objects 0 to 6 take the first, 7 to
    // 13 the second.
    std::vector<std::string> keys = shapes[(object / 7) % 2];
    // One member may also be spelt otherwise than its sibling's: the same key escaped or
    // spaced, or a key that only starts like the expected one.
    enum class Spelling { plain, escaped, spaced, longer } spelling = Spelling::plain;
    switch (next() % 9) {
      // The new size is always below the old one, so at least one key goes and the object may end
      // up empty.
      case 0: keys.resize(next() % keys.size()); break;
      case 1: keys.push_back("extra"); break;
      case 2: keys[next() % keys.size()] = "other"; break;
      case 3: keys.push_back(keys[next() % keys.size()]); break;
      case 4: spelling = Spelling::escaped; break;
      case 5: spelling = Spelling::spaced; break;
      case 6: spelling = Spelling::longer; break;
      default: break;  // as before
    }
    // An empty key list would make the remainder divide by zero; its index is then never used, as
    // the loop below does not run.
    const std::size_t odd = keys.empty() ? 0 : next() % keys.size();
    text += object ? ",{" : "{";
    auto& model = expected.emplace_back();
    for (std::size_t m = 0; m < keys.size(); ++m) {
      // Unique across the document, since an object has far fewer than 100 members: object 12,
      // member 3 gives 1203.
      const int number = object * 100 + static_cast<int>(m);
      std::string key = keys[m];
      std::string spelt = fmt::format("\"{}\":", key);
      if (m == odd && spelling == Spelling::escaped) spelt = fmt::format("\"\\u{:04x}{}\":", key[0], key.substr(1));
      if (m == odd && spelling == Spelling::spaced) spelt = fmt::format("\"{}\" : ", key);
      // Unlike the other spellings this makes a different key, "boldx" for "bold", so key itself
      // changes and the model records the longer name.
      if (m == odd && spelling == Spelling::longer) key += "x", spelt = fmt::format("\"{}\":", key);
      text += fmt::format("{}{}{{\"b\":{},\"a\":{}}}", m ? "," : "", spelt, number, number);
      model[key] = number;
    }
    text += "}";
  }
  text += "]";
  auto value = parse(text);
  ASSERT_TRUE(value.has_value()) << value.error().message;
  ASSERT_EQ(value->as_array().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& members = value->as_array()[i].as_object();
    ASSERT_EQ(members.size(), expected[i].size()) << i;
    std::size_t k = 0;
    for (const auto& [key, number] : expected[i]) {
      EXPECT_EQ(members[k].key, key) << i;
      const Value* a = members[k].value.find("a");
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->as_unsigned(), static_cast<std::uint64_t>(number)) << i << " " << key;
      // The text writes "b" before "a", so finding "a" in front shows that the nested object was
      // sorted too.
      EXPECT_EQ(members[k].value.as_object().front().key, "a");
      ++k;
    }
  }
}

// A record read against its sibling's keys is held to the same syntax, with the same error
// positions, as any other; the padding keeps enough text after each key for that.
TEST(JsonValue, ReadsLikeRecordsAsStrictlyAsAnyOther) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // In the row with the escaped quote, the first key decodes to a"b, the very bytes that follow
  // the second object's opening quote. There the bare quote ends the key, so the b at column 23 is
  // where a colon was expected.
  const Case cases[] = {
      {R"([{"ab":1,"cd":2},{"ab":3,"cd" 4}])", "expected `:` at line 1 column 31"},
      {R"([{"ab":1,"cd":2},{"ab":3,"cd":}])", "expected value at line 1 column 31"},
      {R"([{"ab":1,"cd":2},{"ab":3,"cd":4,}])", "trailing comma at line 1 column 33"},
      {R"([{"ab":1,"cd":2},{"ab":3 "cd":4}])", "expected `,` or `}` at line 1 column 26"},
      {R"([{"ab":1,"cd":2},{"ab":3,,"cd":4}])", "key must be a string at line 1 column 26"},
      {R"([{"ab":1,"cd":2},{"ab":3,"cd":4)", "EOF while parsing an object at line 1 column 47"},
      {R"([{"ab":1,"cd":2},{"ab":3,"c)", "EOF while parsing a string at line 1 column 43"},
      {R"([{"a\"b":1,"c":2},{"a"b":1,"c":2}])", "expected `:` at line 1 column 23"},
      {R"([{"ab":1,"cd":2},{"ab":3,"cd":4}])", "ok"},
  };
  // The padding counts towards the end-of-text columns: 31 bytes of text plus 16 spaces give 47.
  // In the row with the unclosed key, the spaces are read as part of the string.
  for (const auto& c : cases) EXPECT_EQ(parse_error(std::string(c.text) + std::string(16, ' ')), c.error) << c.text;
}

// What the reader learns of one document's keys carries to the next parse on the thread: each
// document here follows or strays from the one before, one of them breaks off midway, and one
// is read on another thread in between.
TEST(JsonValue, ReadsEachDocumentOnItsOwnWhateverCameBefore) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"b":1,"a":{"y":2,"x":3}})", R"({"a":{"x":3,"y":2},"b":1})"},
      {R"({"b":1,"a":{"y":2,"x":3}})", R"({"a":{"x":3,"y":2},"b":1})"},
      {R"({"b":1,"a":{"y":2,"x":3},"c":4})", R"({"a":{"x":3,"y":2},"b":1,"c":4})"},
      {R"({"b":1})", R"({"b":1})"},
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"b":1,"a":2,"a":3})", R"({"a":3,"b":1})"},
      {R"({"b":1,"a":{"y":2,)", "EOF while parsing an object at line 1 column 18"},
      {R"({"b":5,"a":{"y":6,"x":7}})", R"({"a":{"x":7,"y":6},"b":5})"},
      {R"({"b":5,"c":{"y":6,"x":7}})", R"({"b":5,"c":{"x":7,"y":6}})"},
      {R"([{"b":1,"a":2},{"b":3,"a":4,"b":5}])", R"([{"a":2,"b":1},{"a":4,"b":5}])"},
  };
  // Returns the error message or the rewritten text, so broken and whole documents fit the same
  // table.
  auto round_trip = [](const std::string& text) {
    auto value = parse(text);
    if (!value) return value.error().message;
    return write(*value).value();
  };
  // Each case depends on the parses before it, so reordering or splitting the list changes what is
  // tested. The case after the broken document uses new numbers, which would expose values left
  // over from earlier.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(round_trip(cases[i].first), cases[i].second) << i;
    if (i == 4) {
      std::string elsewhere;
      // A new thread has parsed nothing yet, so it reads the first document without that history.
      // The join must come before elsewhere is compared, because the thread writes it by
      // reference.
      std::thread([&] { elsewhere = round_trip(cases[0].first); }).join();
      EXPECT_EQ(elsewhere, cases[0].second);
    }
  }
}

}  // namespace reader_test
}  // namespace
}  // namespace halvo::json
