/*
 * Drives execute_tool against a real temporary directory tree and compares the error code of each
 * call with the expected one. One grant covers the docs directory and three tools, and the files
 * are chosen to fall on either side of a rule. The last call passes a grant check that fails; the
 * calls before it pass one that succeeds.
 */
#include "platform/projects/tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "testing/temp_dir.h"

namespace halvo::projects::tools {
namespace {
namespace tools_test {

std::string sha256sum(const std::string& path) {
  FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r");
  char buffer[128] = {};
  std::string out = std::fgets(buffer, sizeof buffer, pipe) ? buffer : "";
  ::pclose(pipe);
  // sha256sum prints the 64 hex digits first and the file name after them, so just the digits are
  // kept.
  return out.substr(0, 64);
}

std::string outcome(const json::Value& result) {
  const json::Value* error = result.find("error");
  return error ? error->as_string() : "ok";
}

TEST(WorkerTools, InsideTheGrant) {
  testing::TempDir temp;
  // 65'536 bytes is exactly kMaxFileBytes and is still read; the 65'537 bytes below are one too
  // many.
  temp.write("work/docs/exact.txt", std::string(65'536, 'e'));
  temp.write("work/docs/over.txt", std::string(65'537, 'o'));
  // The byte 0xff occurs in no valid UTF-8 text, so this file fails the text check.
  temp.write("work/docs/binary.bin", std::string("\xff\xfe", 2));
  temp.write("work/docs/existing.md", "keep me");
  temp.write("work/docs-old/secret.txt", "no");
  temp.write("work/docs/.env", "hidden");
  std::filesystem::create_directory_symlink(temp.path() + "/work/docs-old", temp.path() + "/work/docs/link");
  // The grant holds a bare descriptor number, so this owner has to live as long as the calls.
  UniqueFd workspace(::open((temp.path() + "/work").c_str(), O_RDONLY | O_DIRECTORY));
  ToolGrant grant{workspace.get(), {"docs"}, {"read_file", "list_directory", "write_file"}};
  auto unchanged = [] { return Status(); };
  auto run = [&](std::string_view name, std::string arguments) {
    return execute_tool(grant, name, *json::parse(arguments), unchanged);
  };
  EXPECT_EQ(outcome(run("read_file", R"({"path":"docs/exact.txt"})")), "ok");
  EXPECT_EQ(outcome(run("read_file", R"({"path":"docs/over.txt"})")), "project_file_too_large");
  EXPECT_EQ(outcome(run("read_file", R"({"path":"docs/binary.bin"})")), "project_file_not_text");
  EXPECT_EQ(outcome(run("read_file", R"({"path":"docs-old/secret.txt"})")), "project_path_forbidden");
  EXPECT_EQ(outcome(run("read_file", R"({"path":"docs/.env"})")), "project_path_forbidden");
  // The text of this path lies under docs, so it is opening the link that fails, hence unavailable
  // and not forbidden.
  EXPECT_EQ(outcome(run("read_file", R"({"path":"docs/link/secret.txt"})")), "project_path_unavailable");
  EXPECT_EQ(outcome(run("read_file", R"({"path":"docs/exact.txt","extra":1})")), "project_arguments_invalid");
  EXPECT_EQ(outcome(run("run_shell", R"({"path":"docs"})")), "project_tool_forbidden");

  auto listed = run("list_directory", R"({"path":"docs"})");
  ASSERT_EQ(outcome(listed), "ok");
  std::vector<std::string> paths;
  for (const auto& entry : listed.find("entries")->as_array()) paths.push_back(entry.find("path")->as_string());
  // Sorted by path; .env and the link are left out, while over.txt is listed because the size
  // limit applies to reading.
  EXPECT_EQ(paths, (std::vector<std::string>{"docs/binary.bin", "docs/exact.txt", "docs/existing.md", "docs/over.txt"}));

  std::string existing = temp.path() + "/work/docs/existing.md";
  std::string before = sha256sum(existing);
  EXPECT_EQ(outcome(run("write_file", R"({"path":"docs/existing.md","content":"overwrite"})")),
            "project_artifact_exists");
  EXPECT_EQ(sha256sum(existing), before);
  auto written = run("write_file", R"({"path":"docs/new.md","content":"fresh"})");
  EXPECT_EQ(outcome(written), "ok");
  EXPECT_EQ(written.find("bytes")->as_unsigned(), 5u);
  for (const auto& entry : std::filesystem::directory_iterator(temp.path() + "/work/docs"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".yolm-"));

  auto changed = [] { return Status(fail(std::string("project_scope_changed"))); };
  EXPECT_EQ(outcome(execute_tool(grant, "read_file", *json::parse(R"({"path":"docs/exact.txt"})"), changed)),
            "project_scope_changed");
}

}  // namespace tools_test
}  // namespace
}  // namespace halvo::projects::tools
