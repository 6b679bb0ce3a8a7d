/*
 * Feeds parsed JSON texts to the decoder that builds a Scope and compares its exact error
 * messages, then decodes one scope both as an object and as an array and requires equal results.
 */
#include "runtime/managed_worker/managed_project_scope.h"

#include <gtest/gtest.h>

namespace halvo::runtime::managed_project_scope {
namespace {
namespace managed_project_scope_test {

TEST(ManagedProjectScopeTest, DecoderTexts) {
  // Only shape and types are judged here: the first row decodes with an empty workspace and empty
  // lists.
  struct Case {
    const char* json;
    const char* message;  // "ok" when it decodes
  } cases[] = {
      {R"({"workspace":"","allowed_paths":[],"tools":[]})", "ok"},
      {R"(["/w",["a"],["read_file"]])", "ok"},
      {R"({"workspace":"/w","allowed_paths":[]})", "missing field `tools`"},
      {R"({"allowed_paths":[]})", "missing field `workspace`"},
      {R"({"workspace":"/w","allowed_paths":[],"tool":[]})",
       "unknown field `tool`, expected one of `workspace`, `allowed_paths`, `tools`"},
      {R"({"workspace":"/w","allowed_paths":[],"tools":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"workspace":"/w","allowed_paths":null,"tools":[]})", "invalid type: null, expected a sequence"},
      {R"(["/w",[]])", "invalid length 2, expected struct Scope with 3 elements"},
      {R"(["/w",[],[],[]])", "invalid length 4, expected fewer elements in array"},
      {R"("/w")", "invalid type: string \"/w\", expected struct Scope"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.json);
    // Stops the test on a bad row, because the next line dereferences the value.
    ASSERT_TRUE(value) << c.json;
    auto scope = parse_scope(*value);
    EXPECT_EQ(scope ? std::string("ok") : scope.error().message, c.message) << c.json;
  }
  auto positional = parse_scope(*json::parse(R"(["/w",["a"],["read_file"]])"));
  // The object's keys are deliberately out of order; the array form depends on order: workspace,
  // paths, tools.
  auto object = parse_scope(*json::parse(R"({"tools":["read_file"],"workspace":"/w","allowed_paths":["a"]})"));
  ASSERT_TRUE(positional && object);
  EXPECT_EQ(*positional, *object);
}

}  // namespace managed_project_scope_test
}  // namespace
}  // namespace halvo::runtime::managed_project_scope
