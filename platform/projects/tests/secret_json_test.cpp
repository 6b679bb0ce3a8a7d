/*
 * Checks that WipeOnExit clears secrets when its block ends. Strings inside a JSON value are
 * overwritten with zeros at their old length, while map values and a plain string end up empty.
 */
#include "platform/projects/secret_json.h"

#include <gtest/gtest.h>

namespace halvo::projects {
namespace {
namespace secret_json_test {

TEST(SecretJson, WipesEveryStringInPlace) {
  auto request = *json::parse(
      R"({"headers":{"Authorization":"Bearer token-123","Origin":"https://g.example"},"body":[1,2],"parts":["abc",{"x":"yz"}],"n":7})");
  // Both pointers are taken before the wipe, so comparing them afterwards shows that the original
  // buffer was overwritten, not swapped for a new one.
  const std::string* authorization = &request.find("headers")->find("Authorization")->as_string();
  const char* bytes = authorization->data();
  {
    WipeOnExit guard{request};
  }
  // The same buffer, its length kept, every byte zero; numbers, keys and shape untouched.
  EXPECT_EQ(request.find("headers")->find("Authorization")->as_string().data(), bytes);
  // "Bearer token-123" has 16 characters.
  EXPECT_EQ(*authorization, std::string(16, '\0'));
  EXPECT_EQ(request.find("headers")->find("Origin")->as_string(), std::string(17, '\0'));
  EXPECT_EQ(request.find("parts")->as_array()[0].as_string(), std::string(3, '\0'));
  EXPECT_EQ(request.find("parts")->as_array()[1].find("x")->as_string(), std::string(2, '\0'));
  EXPECT_EQ(request.find("n")->as_unsigned(), 7u);
  EXPECT_EQ(request.find("body")->as_array().size(), 2u);

  std::map<std::string, std::string> headers{{"authorization", "Bearer t"}};
  std::string text = "Bearer secret";
  {
    // The key must survive, because at() below throws for a missing one.
    WipeOnExit header_guard{headers};
    WipeOnExit text_guard{text};
  }
  EXPECT_TRUE(headers.at("authorization").empty());
  EXPECT_TRUE(text.empty());
}

}  // namespace secret_json_test
}  // namespace
}  // namespace halvo::projects
