/*
 * Pins down how table-driven records, enumerations and variants decode from JSON and encode back,
 * down to the exact wording and position of error messages. Each sample type is paired with a
 * constexpr json_table overload that maps its members to JSON keys. The tests pass text through
 * decode, or a parsed Value through decode_value, then compare the object or the error; encode and
 * to_value cover the way back. Small helpers turn a decode result into "ok" or its message, so a
 * refusal and an unexpected success are compared as plain strings.
 */
#include "foundation/json/record.h"

#include <gtest/gtest.h>

namespace halvo::json::test {

enum class Cadence { hourly, daily, weekly };
// The std::type_identity parameter carries only a type, so overload resolution picks the table
// without needing a Cadence object.
constexpr auto json_table(std::type_identity<Cadence>) {
  // The JSON names differ from the enumerators in case, and matching is case-sensitive: "Daily"
  // decodes, while "daily" is an unknown variant.
  return enumeration<Cadence>("Cadence", {{Cadence::hourly, "Hourly"}, {Cadence::daily, "Daily"}, {Cadence::weekly, "Weekly"}});
}

struct Inner {
  std::string origin;
  std::string account;
  friend bool operator==(const Inner&, const Inner&) = default;
};
constexpr auto json_table(std::type_identity<Inner>) {
  // The JSON key is accountId although the member is account. Errors quote the JSON key, never the
  // member name.
  return record<Inner>("Inner", strict, required("origin", &Inner::origin), required("accountId", &Inner::account));
}

// Each member exercises a different kind of value or rule. The initializers matter: they are what
// a defaulted key leaves in place when it is absent.
struct Sample {
  std::string name;
  std::uint8_t cpus = 0;
  std::uint64_t size = 0;
  // Has the same C++ type as size, but the table reads it through Count, so its errors say usize
  // where those of size say u64.
  std::uint64_t index = 0;
  std::int32_t offset = 0;
  float scale = 0;
  double ratio = 0;
  bool enabled = false;
  // A non-empty default, so a test can tell a kept initializer from an empty path.
  std::filesystem::path kernel = "/boot/default";
  std::optional<std::string> error;
  std::optional<Inner> inner;
  Cadence cadence = Cadence::hourly;
  std::vector<std::uint64_t> depends;
  std::map<std::string, double> rates;
  std::optional<Uuid> id;
  std::optional<Digest> digest;
  std::uint32_t v = 1;
  friend bool operator==(const Sample&, const Sample&) = default;
};
constexpr auto json_table(std::type_identity<Sample>) {
  // The order of entries is part of the format. It sets the order of encoded keys, the positions
  // in the array form and the list in unknown-field messages. Adding, removing or moving an entry
  // changes those expected texts, including the count of 17 elements.
  return record<Sample>("Sample", strict,
                        required("name", &Sample::name),
                        required("cpus", &Sample::cpus),
                        defaulted("size", &Sample::size),
                        defaulted<Count>("index", &Sample::index),
                        defaulted("offset", &Sample::offset),
                        defaulted("scale", &Sample::scale),
                        defaulted("ratio", &Sample::ratio),
                        defaulted("enabled", &Sample::enabled),
                        defaulted("kernel", &Sample::kernel),
                        optional("error", &Sample::error),
                        optional("inner", &Sample::inner),
                        defaulted("cadence", &Sample::cadence),
                        defaulted<List<Count>>("dependsOn", &Sample::depends),
                        defaulted("rates", &Sample::rates),
                        optional("id", &Sample::id),
                        optional("digest", &Sample::digest),
                        defaulted("v", &Sample::v));
}

struct Loose {
  std::string name;
  std::optional<std::string> note;
  // Seven rather than zero, so a kept initializer cannot be mistaken for a zeroed field.
  std::uint64_t count = 7;
};
constexpr auto json_table(std::type_identity<Loose>) {
  return record<Loose>("Loose", lenient, required("name", &Loose::name), optional("note", &Loose::note),
                       defaulted("count", &Loose::count));
}

// Taking the result rather than the text lets the caller choose how to decode. An input that
// wrongly decodes shows up as "ok" in the failed comparison.
std::string error_of(Result<Sample> result) { return result ? "ok" : result.error().message; }
std::string loose_error(std::string_view text) {
  auto result = decode<Loose>(text);
  return result ? "ok" : result.error().message;
}

TEST(JsonRecord, RefusesWhatTheTableDoesNotAllow) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Columns count from 1 and usually name the last character consumed. In {"name":"a","cpus":256}
  // the number fills columns 20 to 22, so the error is at 22. An unknown or repeated key is
  // reported at its closing quote, a missing one at the closing brace. A container of the wrong
  // kind is reported just before its bracket: the [ after "kernel": is at 31, the error at 30.
  const Case cases[] = {
      {R"({"name":"a","cpus":1,"extra":2})",
       "unknown field `extra`, expected one of `name`, `cpus`, `size`, `index`, `offset`, `scale`, `ratio`, `enabled`, "
       "`kernel`, `error`, `inner`, `cadence`, `dependsOn`, `rates`, `id`, `digest`, `v` at line 1 column 28"},
      {"{}", "missing field `name` at line 1 column 2"},
      {R"({"size":1})", "missing field `name` at line 1 column 10"},
      {R"({"name":"a","name":"a","cpus":1})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a","cpus":256})", "invalid value: integer `256`, expected u8 at line 1 column 22"},
      {R"({"name":"a","cpus":1,"size":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 30"},
      {R"({"name":"a","cpus":1,"index":2.5})", "invalid type: floating point `2.5`, expected usize at line 1 column 32"},
      {R"({"name":"a","cpus":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 22"},
      {R"({"name":"a","cpus":1,"offset":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 40"},
      {R"({"name":5,"cpus":1})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","cpus":"1"})", "invalid type: string \"1\", expected u8 at line 1 column 22"},
      {R"({"name":"a","cpus":1,"enabled":null})", "invalid type: null, expected a boolean at line 1 column 35"},
      {R"({"name":"a","cpus":1,"kernel":[1]})", "invalid type: sequence, expected path string at line 1 column 30"},
      {R"({"name":"a","cpus":1,"dependsOn":{}})", "invalid type: map, expected a sequence at line 1 column 33"},
      {R"({"name":"a","cpus":1,"dependsOn":[-1]})", "invalid value: integer `-1`, expected usize at line 1 column 36"},
      {R"({"name":"a","cpus":1,"cadence":"daily"})",
       "unknown variant `daily`, expected one of `Hourly`, `Daily`, `Weekly` at line 1 column 38"},
      {R"({"name":"a","cpus":1,"cadence":{"Daily":1}})", "invalid type: integer `1`, expected unit at line 1 column 41"},
      {R"({"name":"a","cpus":1,"cadence":{"Daily":null,"x":1}})", "expected value at line 1 column 45"},
      {R"({"name":"a","cpus":1,"cadence":3})", "expected value at line 1 column 32"},
      {R"({"name":"a","cpus":1,"inner":{"origin":"o","account_id":"x"}})",
       "unknown field `account_id`, expected `origin` or `accountId` at line 1 column 55"},
      {R"({"name":"a","cpus":1,"inner":"x"})", "invalid type: string \"x\", expected struct Inner at line 1 column 32"},
      {R"({"name":"a","cpus":1,"id":"zz"})",
       "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
       "found `z` at 1 at line 1 column 30"},
      {R"({"name":"a","cpus":1,"digest":[1,2]})", "invalid length 2, expected an array of length 32 at line 1 column 35"},
      {R"({"name":"a","cpus":1,"digest":[256]})", "invalid value: integer `256`, expected u8 at line 1 column 34"},
      {R"({"name":"a","cpus":1} {})", "trailing characters at line 1 column 23"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 17 elements at line 1 column 5"},
      {R"(["a",1,0,0,0,0,0,false,"/k",null,null,"Daily",[],{},null,null,1,9])", "trailing characters at line 1 column 65"},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
  };
  // The input is streamed after the check because all cases share this one line, and a failure
  // must show which text caused it.
  for (const auto& c : cases) EXPECT_EQ(error_of(decode<Sample>(c.text)), c.error) << c.text;
}

TEST(JsonRecord, AcceptsEveryFormTheTableAllows) {
  // Surrounding blanks and keys out of table order are both accepted. This result is the baseline
  // for the null and array forms below.
  auto plain = decode<Sample>(R"( {"cpus":0,"name":"a"} )");
  ASSERT_TRUE(plain.has_value()) << plain.error().message;
  EXPECT_EQ(plain->kernel, "/boot/default");  // defaulted keeps the initializer
  EXPECT_EQ(plain->v, 1u);
  EXPECT_FALSE(plain->error.has_value());

  auto with_nulls = decode<Sample>(R"({"name":"a","cpus":0,"error":null,"inner":null,"id":null})");
  ASSERT_TRUE(with_nulls.has_value());
  EXPECT_EQ(*with_nulls, *plain);  // null and absent optional keys decode alike

  // Gathers the accepted edge forms: the largest u8 and u64, an integer for a float, an exponent,
  // a variant written as an object holding null, a braced upper-case UUID, a repeated map key and
  // nested keys in reverse order.
  auto full = decode<Sample>(
      R"({"name":"a","cpus":255,"size":18446744073709551615,"scale":3,"ratio":-1e3,"cadence":{"Daily":null},)"
      R"("id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}","rates":{"EUR":1.5,"EUR":2},"inner":{"accountId":"x","origin":"o"}})");
  ASSERT_TRUE(full.has_value()) << full.error().message;
  EXPECT_EQ(full->cpus, 255);
  EXPECT_EQ(full->size, 18446744073709551615ull);
  EXPECT_EQ(full->scale, 3.0f);
  EXPECT_EQ(full->ratio, -1000.0);
  EXPECT_EQ(full->cadence, Cadence::daily);
  EXPECT_EQ(full->rates.at("EUR"), 2.0);  // a map keeps the later value
  // The outer parentheses are needed: braces do not stop the preprocessor from splitting macro
  // arguments at the comma.
  EXPECT_EQ(full->inner, (Inner{"o", "x"}));

  // Sixteen values for seventeen entries: everything up to digest is given, and v keeps its
  // initializer of 1.
  auto array_form = decode<Sample>(R"(["a",0,0,0,0,0,0,false,"/boot/default",null,null,"Hourly",[],{},null,null])");
  ASSERT_TRUE(array_form.has_value()) << array_form.error().message;
  EXPECT_EQ(*array_form, *plain);  // the defaulted key at the end may be left out
  // Nine values end at kernel, so the next entry is the optional error. An optional key may be
  // absent from an object, but its position in an array must be filled, if only with null.
  EXPECT_EQ(error_of(decode<Sample>(R"(["a",0,0,0,0,0,0,false,"/boot/default"])")),
            "invalid length 9, expected struct Sample with 17 elements at line 1 column 39");
}

TEST(JsonRecord, EncodesInTableOrderAndReadsBackIdentically) {
  Sample sample;
  sample.name = "box \"one\"";
  sample.cpus = 2;
  // A whole number in a floating field is written as 900.0, so the text still shows it as floating
  // point.
  sample.ratio = 900;
  sample.error = "bad";
  sample.cadence = Cadence::weekly;
  sample.depends = {0, 3};
  // Listed out of order on purpose: std::map sorts its keys, so EUR is written before USD.
  sample.rates = {{"USD", 1.25}, {"EUR", 1}};
  // Parsed without hyphens but written with them, so the encoded text shows the normal form rather
  // than the input.
  sample.id = Uuid::parse("67e5504410b1426f9247bb680e5fe0c8").value();
  // The last of the 32 bytes is then set to 255, which shows that the array is written in full and
  // in index order.
  sample.digest = Digest{};
  (*sample.digest)[31] = 255;
  std::string text = encode(sample).value();
  EXPECT_EQ(text,
            R"({"name":"box \"one\"","cpus":2,"size":0,"index":0,"offset":0,"scale":0.0,"ratio":900.0,"enabled":false,)"
            R"("kernel":"/boot/default","error":"bad","inner":null,"cadence":"Weekly","dependsOn":[0,3],)"
            R"("rates":{"EUR":1.0,"USD":1.25},"id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
            R"("digest":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,255],"v":1})");
  // Comparing the objects catches a field lost or altered on the way, and encoding again shows
  // that the text itself is stable.
  auto back = decode<Sample>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, sample);
  EXPECT_EQ(encode(*back).value(), text);
}

TEST(JsonRecord, KeepsMessageAndPositionApartOnRequest) {
  // The second line is two blanks, "name" in columns 3 to 8, a colon, a blank and then 5 at column
  // 11. The message stays free of the position, which text() appends.
  auto result = decode_record<Loose>("{\n  \"name\": 5}");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "invalid type: integer `5`, expected a string");
  EXPECT_EQ(result.error().line, 2u);
  EXPECT_EQ(result.error().column, 11u);
  EXPECT_EQ(result.error().text(), "invalid type: integer `5`, expected a string at line 2 column 11");
}

TEST(JsonRecord, LenientRecordsSkipUnknownKeysButNotBrokenOnes) {
  EXPECT_EQ(loose_error(R"({"x":{"deep":[[[{"a":null}]]]},"name":"n"})"), "ok");
  // Skipping an unknown key still checks the syntax of its value: the second comma, at column 9,
  // stands where a value must start.
  EXPECT_EQ(loose_error(R"({"x":[1,,2],"name":"n"})"), "expected value at line 1 column 9");
  // A defaulted key may be absent but not null, even in a lenient record; null is accepted for
  // optional keys.
  EXPECT_EQ(loose_error(R"({"name":"n","count":null})"), "invalid type: null, expected u64 at line 1 column 24");
  EXPECT_EQ(loose_error(R"({"name":"n","name":"n"})"), "duplicate field `name` at line 1 column 18");
  EXPECT_EQ(loose_error(R"(["n"])"), "invalid length 1, expected struct Loose with 3 elements at line 1 column 5");
  auto loose = decode<Loose>(R"({"name":"n"})");
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(loose->count, 7u);
}

TEST(JsonRecord, CountsNestingAcrossRecordsAndValues) {
  struct Holder {
    Value args;
  };
  // A table overload at namespace scope could not name this local struct, so the table is handed
  // to decode through With. Static storage lets the lambda use it without a capture.
  static constexpr auto kHolder = record<Holder>("Holder", lenient, required("args", &Holder::args));
  auto decode_depth = [](int arrays) {
    std::string text = R"({"args":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    auto result = decode<Holder, With<kHolder>>(text);
    return result ? std::string("ok") : result.error().message;
  };
  // The record's own object counts as a level: 126 arrays make 127 levels and pass, while 127
  // arrays make 128 and are refused.
  EXPECT_EQ(decode_depth(126), "ok");
  // The first 24 characters are exactly the words of the message, which leaves the position out of
  // the comparison.
  EXPECT_EQ(decode_depth(127).substr(0, 24), "recursion limit exceeded");
}

TEST(JsonRecord, DecodesListsOfRecordsAndFromValues) {
  auto list = decode<std::vector<Loose>>(R"([{"name":"a"},{"name":"b","note":"x"}])");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].note, "x");
  // The refusal comes before the opening brace is consumed, hence column 0.
  EXPECT_EQ(decode<std::vector<Loose>>("{}").error().message,
            "invalid type: map, expected a sequence at line 1 column 0");

  auto value = parse(R"({"name":"n","note":null})").value();
  auto from_value = decode_value<Loose>(value);
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(from_value->name, "n");
  // A Value holds no text positions, so the message ends without a line and column.
  EXPECT_EQ(decode_value<Loose>(parse("{}").value()).error().message, "missing field `name`");
  // The table has three entries and the array five values. The same surplus in text is reported as
  // trailing characters instead.
  EXPECT_EQ(decode_value<Loose>(parse(R"(["a",null,1,2,3])").value()).error().message,
            "invalid length 5, expected fewer elements in array");
}

// Internally tagged and untagged enumerations.
struct Local {
  std::string shell;
};
struct Remote {
  std::string host;
  std::uint32_t port = 22;
};
struct Idle {};
using Backend = std::variant<Local, Remote, Idle>;
constexpr auto json_table(std::type_identity<Local>) {
  return record<Local>("Local", lenient, required("shell", &Local::shell));
}
constexpr auto json_table(std::type_identity<Remote>) {
  // Strict on purpose: the tag shares the object with these fields, and kind must not be refused
  // as an unknown field.
  return record<Remote>("Remote", strict, required("host", &Remote::host), defaulted("port", &Remote::port));
}
constexpr auto json_table(std::type_identity<Idle>) { return record<Idle>("Idle", lenient); }
constexpr auto json_table(std::type_identity<Backend>) {
  return tagged<Backend>("TerminalBackend", "kind", alternative<Local>("local"), alternative<Remote>("remote"),
                         alternative<Idle>("idle"));
}

std::string backend_error(std::string_view text) {
  auto result = decode<Backend>(text);
  return result ? "ok" : result.error().message;
}

TEST(JsonTaggedEnum, FindsTheTagAnywhereAndWritesItFirst) {
  // The tag comes last, so the fields before it are met before their type is known.
  auto last = decode<Backend>(R"({"host":"h","port":2222,"kind":"remote"})");
  ASSERT_TRUE(last.has_value()) << last.error().message;
  // Must be an ASSERT, because std::get below throws if another alternative is held.
  ASSERT_EQ(last->index(), 1u);
  EXPECT_EQ(std::get<Remote>(*last).port, 2222u);
  EXPECT_EQ(encode(*last).value(), R"({"kind":"remote","host":"h","port":2222})");
  EXPECT_EQ(encode(Backend(Idle{})).value(), R"({"kind":"idle"})");
  // In the array form the tag is the first element, and the rest fill the record's entries by
  // position.
  auto array_form = decode<Backend>(R"(["local","/bin/sh"])");
  ASSERT_TRUE(array_form.has_value()) << array_form.error().message;
  EXPECT_EQ(std::get<Local>(*array_form).shell, "/bin/sh");
  EXPECT_EQ(to_value(*last).value(), parse(R"({"host":"h","kind":"remote","port":2222})").value());
  // The Value writes its keys in byte order, so host comes before kind, whereas encoding the
  // variant directly puts the tag first.
  EXPECT_EQ(write(to_value(*last).value()).value(), R"({"host":"h","kind":"remote","port":2222})");
}

TEST(JsonTaggedEnum, RefusesMissingRepeatedAndUnknownTags) {
  EXPECT_EQ(backend_error(R"({"shell":"s"})"), "missing field `kind` at line 1 column 13");
  EXPECT_EQ(backend_error(R"({"kind":"local","kind":"local","shell":"s"})"), "duplicate field `kind` at line 1 column 22");
  // The unknown tag is reported at the closing brace, column 14, not at the tag's value, which
  // ends at column 13.
  EXPECT_EQ(backend_error(R"({"kind":"ssh"})"), "unknown variant `ssh`, expected one of `local`, `remote`, `idle` at line 1 column 14");
  EXPECT_EQ(backend_error(R"({"kind":"remote","host":"h","user":"u"})"),
            "unknown field `user`, expected `host` or `port` at line 1 column 34");
  EXPECT_EQ(backend_error(R"("local")"), "invalid type: string \"local\", expected internally tagged enum TerminalBackend at line 1 column 7");
  EXPECT_EQ(backend_error(R"({"kind":"local","shell":"s"} x)"), "trailing characters at line 1 column 30");
}

using Scalar = std::variant<std::uint64_t, std::string, Loose>;
constexpr auto json_table(std::type_identity<Scalar>) {
  // The order decides which alternative wins when several could accept the same input.
  return untagged<Scalar>("Scalar", alternative<std::uint64_t>(), alternative<std::string>(), alternative<Loose>());
}

TEST(JsonUntaggedEnum, TakesTheFirstAlternativeThatFits) {
  EXPECT_EQ(decode<Scalar>("5").value().index(), 0u);
  EXPECT_EQ(decode<Scalar>(R"("x")").value().index(), 1u);
  EXPECT_EQ(decode<Scalar>(R"({"name":"n"})").value().index(), 2u);
  // -1 is neither a u64, a string nor a record. The reasons of the single attempts are dropped in
  // favour of one message naming the enumeration.
  EXPECT_EQ(decode<Scalar>("-1").error().message,
            "data did not match any variant of untagged enum Scalar at line 1 column 2");
  // Broken JSON keeps its own syntax error instead of being reported as a failure to match.
  EXPECT_EQ(decode<Scalar>("[1,").error().message, "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(encode(Scalar(std::string("x"))).value(), R"("x")");
}

}  // namespace halvo::json::test
