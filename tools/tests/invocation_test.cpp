/*
 * Feeds request texts to the tool library and compares what comes back. The reader tests take the
 * typed invocation from read_invocation; the others go through execute_json, which answers with a
 * JSON tree whose "error" member carries a refusal. Between them they pin the accepted request
 * forms, the defaults of left-out members, the size and nesting bounds, the catalogue text and the
 * order in which a password action is checked.
 */
#include "tools/invocation.h"

#include <gtest/gtest.h>

namespace halvo::tools {
namespace {
namespace invocation_test {

// Gives "" when the answer has no string under "error", so an operation that wrongly succeeds
// shows up as a mismatch against the expected message.
std::string error_of(const Tree& answer) {
  const Tree* error = answer.find("error");
  return error && error->is_string() ? error->as_string() : std::string();
}

TEST(InvocationReader, RefusesWhatTheRecordDoesNotName) {
  // The cases break one rule at a time: names are case-sensitive ("UUID", "GET"), a repeated or
  // unknown member is refused, nothing but white space may follow the value, and an array needs
  // its required elements and no extra ones. The translate case shows that null does not count as
  // a left-out api_key.
  const char* refused[] = {
      R"({"op":"UUID"})",
      R"({"op":"uuid","op":"uuid"})",
      R"({"op":"uuid"} x)",
      R"({"kind":"uuid"})",
      R"({"op":"catalogue","x":1})",
      R"({"op":"weather","latitude":1,"longitude":2,"latitude":3})",
      R"({"op":"translate","text":"a","source":"en","target":"de","endpoint":"e","api_key":null})",
      R"({"op":"api_request","endpoint":"e","method":"GET"})",
      R"({"op":"passwords","action":{"kind":"reveal"}})",
      R"(["translate","hi"])",
      R"(["dns"])",
      R"(["dns","example.com","MX","more"])",
      R"({"op":1})",
      "[]",
      "",
  };
  for (const char* text : refused) EXPECT_EQ(error_of(execute_json(text)), kInvalidRequest) << text;
}

TEST(InvocationReader, ReadsMembersAnywhereWithTheirDefaults) {
  // The op stands after a member that belongs to it, so the reader cannot rely on op coming first.
  auto dns = read_invocation(R"({"name":"example.com","op":"dns"})");
  ASSERT_TRUE(dns) << dns.error().message;
  EXPECT_EQ(std::get<invocation::Dns>(*dns).record_type, "A");
  auto array = read_invocation(R"(["dns","example.com"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(std::get<invocation::Dns>(*array).name, "example.com");
  // Whole numbers are accepted where the invocation holds a double: 52 is read as 52.0.
  auto weather = read_invocation(R"({"op":"weather","latitude":52,"longitude":13})");
  ASSERT_TRUE(weather);
  EXPECT_FALSE(std::get<invocation::Weather>(*weather).fahrenheit);
  EXPECT_EQ(std::get<invocation::Weather>(*weather).latitude, 52.0);
  // The body must keep its member order, z before a, because it is sent on as the caller wrote it.
  auto api = read_invocation(R"({"op":"api_request","endpoint":"e","method":"post","body":{"z":1,"a":[2]}})");
  ASSERT_TRUE(api);
  EXPECT_EQ(*write_compact(std::get<invocation::ApiRequest>(*api).body), R"({"z":1,"a":[2]})");
  auto plain = read_invocation(R"({"op":"api_request","endpoint":"e"})");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(std::get<invocation::ApiRequest>(*plain).body.is_null());
  EXPECT_EQ(std::get<invocation::ApiRequest>(*plain).method, invocation::Method::get);
  // For a save, a missing id and an id of null both mean "no id", unlike the null api_key refused
  // above.
  for (const char* save : {R"({"op":"passwords","action":{"kind":"save","title":"t","username":"u","password":"p"}})",
                           R"({"op":"passwords","action":{"kind":"save","id":null,"title":"t","username":"u","password":"p"}})"}) {
    auto read = read_invocation(save);
    ASSERT_TRUE(read) << save;
    EXPECT_FALSE(std::get<invocation::Save>(std::get<invocation::Passwords>(*read).action).id);
  }
  EXPECT_TRUE(read_invocation("{\"op\":\"uuid\"}\n"));
  // The request object is the first level: 127 levels are read, 128 refused.
  auto nested = [](int levels) {
    // For n levels this puts n - 1 arrays inside the object, so nested(127) holds 126 of them.
    return R"({"op":"api_request","endpoint":"e","body":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(read_invocation(nested(127)));
  EXPECT_FALSE(read_invocation(nested(128)));
  EXPECT_TRUE(read_invocation(R"(["uuid"])"));
}

TEST(InvocationEntry, SizeBoundAndCatalogue) {
  // The text is not JSON either, so this also shows that the size error wins over the syntax
  // error.
  std::string big(kMaxRequestBytes + 1, 'x');
  EXPECT_EQ(error_of(execute_json(big)), kRequestTooLarge);
  // The 25 bytes are the 23 before the text value plus the closing quote and brace, which brings
  // the request to the bound exactly.
  std::string exact = R"({"op":"sha256","text":")" + std::string(kMaxRequestBytes - 25, 'a') + "\"}";
  ASSERT_EQ(exact.size(), kMaxRequestBytes);
  // A SHA-256 digest has 32 bytes, written as 64 hex digits; reaching it proves that a request of
  // the full size is still run.
  EXPECT_EQ(execute_json(exact)["value"].as_string().size(), 64u);

  // Comparing the whole text fixes the order of the tools and of their members, and that an
  // attribution appears just for weather and dns.
  EXPECT_EQ(*write_compact(execute_json(R"({"op":"catalogue"})")),
            R"({"tools":[{"id":"passwords","execution":"host_keychain","network":false},)"
            R"({"id":"translation","execution":"host_api","network":true},)"
            R"({"id":"weather","execution":"host_api","network":true,"attribution":"Open-Meteo"},)"
            R"({"id":"dns","execution":"host_api","network":true,"attribution":"Cloudflare"},)"
            R"({"id":"api_request","execution":"host_api","network":true},)"
            R"({"id":"site_inspect","execution":"host_api","network":true},)"
            R"({"id":"uuid","execution":"host","network":false},{"id":"base64","execution":"host","network":false},)"
            R"({"id":"json_format","execution":"host","network":false},{"id":"url_encode","execution":"host","network":false},)"
            R"({"id":"url_decode","execution":"host","network":false},{"id":"sha256","execution":"host","network":false}]})");
}

TEST(PasswordVault, ChecksTheActionThenRefusesOnThisPlatform) {
  // Pastes its arguments into the JSON unescaped, so they must hold no quotes, backslashes or
  // control characters.
  auto save = [](std::string title, std::string user, std::string password) {
    return R"({"op":"passwords","action":{"kind":"save","title":")" + title + R"(","username":")" + user +
           R"(","password":")" + password + R"("}})";
  };
  const std::string length = "Enter a title and password within the allowed length.";
  const std::string host = "The password vault requires the macOS host.";
  // The expected error tells how far a request got: kInvalidRequest from the reader, then a
  // message about the action's values, then the host refusal once those pass. A title of 512 bytes
  // with a password of 4,096 and an empty username still reaches the host. An action may also be
  // given as an array or by number: 0 works like list, 2 takes an id, 4 is out of range.
  struct Case {
    std::string request, error;
  } cases[] = {
      {save("   ", "u", "p"), length},
      {save(std::string(513, 't'), "u", "p"), length},
      {save("t", std::string(1025, 'u'), "p"), length},
      {save("t", "u", ""), length},
      {save("t", "u", std::string(4097, 'p')), length},
      {save(std::string(512, 't'), "", std::string(4096, 'p')), host},
      {R"({"op":"passwords","action":{"kind":"reveal","id":"67E55044-10B1-426F-9247-BB680E5FE0C8"}})",
       "Credential was not found."},
      {R"({"op":"passwords","action":{"kind":"remove","id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}})", host},
      {R"({"op":"passwords","action":{"kind":"list"}})", host},
      {R"({"op":"passwords","action":["list"]})", host},
      {R"({"op":"passwords","action":{"kind":0}})", host},
      {R"({"op":"passwords","action":[2,"67e55044-10b1-426f-9247-bb680e5fe0c8"]})", host},
      {R"({"op":"passwords","action":{"kind":2,"id":"nope"}})", "Credential was not found."},
      {R"({"op":"passwords","action":{"kind":4}})", std::string(kInvalidRequest)},
      {R"({"op":"passwords","action":{"kind":"list","kind":"list"}})", std::string(kInvalidRequest)},
      {R"({"op":"passwords","action":{"kind":"save","title":"t","username":"u","password":"p","title":"t"}})",
       std::string(kInvalidRequest)},
  };
  // Prints just the start of the request on failure, as some cases carry thousands of filler
  // characters.
  for (const auto& c : cases) EXPECT_EQ(error_of(execute_json(c.request)), c.error) << c.request.substr(0, 80);
}

}  // namespace invocation_test
}  // namespace
}  // namespace halvo::tools
