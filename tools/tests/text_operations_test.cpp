/*
 * Tests the text operations through execute_json, the way a caller reaches them. A table fixes
 * exact results and error texts, a second test compares the output with the system's base64,
 * sha256sum and Python, and a third checks the form of new UUIDs. The helpers build the request
 * and reduce the answer to one string.
 */
#include "tools/text_operations.h"

#include <gtest/gtest.h>

#include "testing/run_program.h"
#include "tools/invocation.h"

namespace halvo::tools {
namespace {
namespace text_operations_test {

// Marks errors with a prefix, so one string column in the table can expect either a value or an
// error.
std::string run(const std::string& request) {
  Tree answer = execute_json(request);
  if (const Tree* error = answer.find("error")) return "error: " + error->as_string();
  return answer["value"].as_string();
}

// Builds the request as a tree so that the writer escapes quotes and line feeds in the text.
std::string tool(const std::string& op, const std::string& text) {
  Tree request = Tree::object();
  request.set("op", op);
  request.set("text", text);
  return run(*write_compact(request));
}

TEST(TextOperations, TableOfResults) {
  const std::string b64 = "error: Enter Base64 containing UTF-8 text.";
  struct Case {
    std::string op, text, expected;
  } cases[] = {
      {"base64_encode", "", ""},
      {"base64_encode", "hi", "aGk="},
      {"base64_decode", "", ""},
      {"base64_decode", "  aGk=\n", "hi"},
      {"base64_decode", "aGk", b64},        // padding missing
      {"base64_decode", "aGl=", b64},       // non-zero trailing bits
      {"base64_decode", "aG k=", b64},      // white space inside
      {"base64_decode", "/w==", b64},       // 0xFF is not UTF-8
      {"base64_decode", "aA==aGk=", b64},   // padding before the end
      {"url_encode", "", ""},
      {"url_encode", "a b-._~é", "a%20b%2D%2E%5F%7E%C3%A9"},
      {"url_decode", "a+b%20c", "a+b c"},
      {"url_decode", "abc%", "error: Invalid percent encoding."},
      {"url_decode", "abc%4", "error: Invalid percent encoding."},
      {"url_decode", "%zz", "error: Invalid percent encoding."},
      {"url_decode", "%C3", "error: Enter a percent-encoded UTF-8 value."},
      {"json_format", R"({"b":1,"a":[],"c":{},"d":[1,21.0,"é\n"]})",
       "{\n  \"b\": 1,\n  \"a\": [],\n  \"c\": {},\n  \"d\": [\n    1,\n    21.0,\n    \"é\\n\"\n  ]\n}"},
      {"json_format", " 42 ", "42"},
      {"json_format", R"("x")", R"("x")"},
      {"json_format", R"({"a":1)", "error: Enter valid JSON."},
      {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) EXPECT_EQ(tool(c.op, c.text), c.expected) << c.op << " " << c.text;
}

TEST(TextOperations, AgreeWithTheSystemTools) {
  const std::string text = "Grüße, world!\n\t{\"k\": [1, 2]}";
  testing::ProgramOptions b64;
  b64.args = {"-d"};
  // The system tool decodes what the library encoded, so a mistake shared by the library's own
  // encoder and decoder would still show.
  b64.input = tool("base64_encode", text);
  EXPECT_EQ(testing::run_program("/usr/bin/base64", b64).out, text);

  testing::ProgramOptions sum;
  sum.input = text;
  // sha256sum prints the file name after the digest, so the first 64 characters are compared.
  EXPECT_EQ(testing::run_program("/usr/bin/sha256sum", sum).out.substr(0, 64), tool("sha256", text));
  EXPECT_NE(tool("sha256", text), tool("sha256", text + "\n"));

  // Members out of alphabetical order, an empty object and an escaped letter check that order is
  // kept and that é is written as itself.
  const std::string document = R"({"z": [1, {"y": null, "x": "a\u00e9"}], "a": true, "m": {}})";
  testing::ProgramOptions json;
  json.args = {"-m", "json.tool", "--no-ensure-ascii"};
  json.input = document;
  auto reference = testing::run_program("/usr/bin/python3", json).out;
  // json.tool indents four spaces and ends with a line feed; ours two and no line feed.
  std::string ours = tool("json_format", document);
  std::string widened;
  // Doubles the spaces that directly follow a line feed, so an indent of 2 becomes 4. Spaces
  // elsewhere are copied once, and line feeds inside strings stay escaped, so they do not trigger
  // it.
  for (std::size_t i = 0; i < ours.size(); ++i) {
    widened.push_back(ours[i]);
    if (ours[i] == '\n')
      while (i + 1 < ours.size() && ours[i + 1] == ' ') widened += "  ", ++i;
  }
  EXPECT_EQ(widened + "\n", reference);
}

TEST(TextOperations, UuidsAreFreshVersionFour) {
  std::string a = run(R"({"op":"uuid"})"), b = run(R"(["uuid"])");
  ASSERT_EQ(a.size(), 36u);
  // In the 8-4-4-4-12 layout, index 14 is the version digit and index 19 the variant digit, which
  // must be 8, 9, a or b.
  EXPECT_EQ(a[14], '4');
  EXPECT_EQ(b[14], '4');
  EXPECT_NE(a, b);
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
}

}  // namespace text_operations_test
}  // namespace
}  // namespace halvo::tools
