#include "jux/chat/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/unique_fd.h"
#include "testing/temp_dir.h"

namespace jux::chat {
namespace {
namespace line_reader_test {

// Every line of a file as the reader gives it: the line, "<error>" or, last, "<end>".
std::vector<std::string> lines_of(const std::string& bytes, std::size_t bound = 64) {
  halvo::testing::TempDir temp;
  halvo::UniqueFd fd(::open(temp.write("f", bytes).c_str(), O_RDONLY | O_CLOEXEC));
  BufferedReader reader(fd.get(), bound);
  std::vector<std::string> out;
  for (int i = 0; i < 32; ++i) {
    auto read = read_line_trimmed(reader);
    if (!read) {
      out.push_back("<error>");
      continue;
    }
    if (std::holds_alternative<EndOfInput>(*read)) {
      out.push_back("<end>");
      return out;
    }
    out.push_back(std::get<std::string>(*read));
  }
  return out;
}

TEST(ReadLineTrimmed, TakesOffOnlyTheLineEnding) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {"<end>"}},
      {"last", {"last", "<end>"}},
      {"a\nb\n", {"a", "b", "<end>"}},
      {"\r\n", {"", "<end>"}},
      {"two\r\r\n", {"two\r", "<end>"}},
      {"cr\r", {"cr\r", "<end>"}},
      {"\n\n", {"", "", "<end>"}},
      // Invalid UTF-8 is the reader's error, and the next call reads the next line.
      {"good\nbad \xff\xfe\nafter\n", {"good", "<error>", "after", "<end>"}},
      {std::string(100, 'x') + "\nshort\n", {"<error>", "short", "<end>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.bytes), c.lines) << c.bytes;
}

}  // namespace line_reader_test
}  // namespace
}  // namespace jux::chat
