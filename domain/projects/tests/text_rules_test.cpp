/*
 * Runs the control character test and the relative path rule over tables of inputs and prints the
 * input when a row fails. One test calls the character test from several threads, because it
 * reuses a matcher held per thread.
 */
#include "domain/projects/text_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <atomic>
#include <vector>

namespace halvo::projects {
namespace {

TEST(ProjectsTextRules, ControlAndFormatCharacters) {
  // The text is a std::string so that a row can give its length: the one with a NUL needs the 3,
  // or it would end after "a".
  const struct {
    std::string text;
    bool found;
  } cases[] = {
      {"plain text", false},
      {"", false},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", false},
      {"tab\there", true},
      {std::string("a\0b", 3), true},
      {"del\x7f", true},
      {"c1 \xC2\x85", true},           // NEL, a C1 control
      {"zwj \xE2\x80\x8D", true},      // zero-width joiner, a format character
      {"bom \xEF\xBB\xBF", true},      // byte-order mark, a format character
      {"rlo \xE2\x80\xAE", true},      // right-to-left override
      {"mark e\xCC\x81", false},       // a combining mark is neither
  };
  for (const auto& c : cases) EXPECT_EQ(has_control_character(c.text), c.found) << c.text;
}

TEST(ProjectsTextRules, ControlTestWorksFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // Each thread makes its own matcher on its first call and reuses it for the other rounds.
  // Switching between clean and flagged text would expose state left over from the previous
  // search.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (has_control_character("clean") || !has_control_character("x\xE2\x80\x8D")) ++wrong;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ProjectsTextRules, SafeRelativePaths) {
  // "a..b/c" passes because dots are refused only when they make up a whole segment.
  const struct {
    std::string path;
    bool safe;
  } cases[] = {
      {"docs/readme.md", true},
      {"file", true},
      {".hidden/file", true},
      {"a..b/c", true},
      {"/etc/passwd", false},
      {"a//b", false},
      {"a/", false},
      {"a/../b", false},
      {"..", false},
      {"a/./b", false},
      {".", false},
      {"~/notes", false},
      {"a:b", false},
      {"a\\b", false},
      {"a*", false},
      {"a?", false},
      {"a[1]", false},
      {"", false},
      {"zwj\xE2\x80\x8D", false},
      {"new\nline", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << c.path;
  // The limit is inclusive: 4096 bytes pass and 4097 fail.
  EXPECT_TRUE(is_safe_relative_path(std::string(kMaxRelativePathBytes, 'a')));
  EXPECT_FALSE(is_safe_relative_path(std::string(kMaxRelativePathBytes + 1, 'a')));
}

}  // namespace
}  // namespace halvo::projects
