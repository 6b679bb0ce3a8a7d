#pragma once
// One line at a time from a file, without its line ending: what the chat harness replays a
// conversation journal with.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "foundation/result.h"

namespace jux::chat {

// A file read through a buffer of its own; lines are bounded so that a file with no line feeds
// cannot take the memory.
class BufferedReader {
 public:
  BufferedReader(int fd, std::size_t max_line_bytes) : fd_(fd), max_line_bytes_(max_line_bytes) {}
  int fd() const { return fd_; }
  std::size_t max_line_bytes() const { return max_line_bytes_; }
  // The buffered bytes not yet taken, refilled from the file when empty: empty at its end.
  halvo::Result<std::string_view> fill();
  void consume(std::size_t n) { start_ += n; }
  // The file itself could not be read (not a line's fault): nothing more comes from it.
  bool failed() const { return failed_; }

 private:
  int fd_;
  std::size_t max_line_bytes_;
  char buffer_[65'536] = {};
  std::size_t start_ = 0, end_ = 0;
  bool failed_ = false;
};

struct EndOfInput {};
// A line (perhaps empty) or the end of input; an I/O error, invalid UTF-8 and a line longer than
// the reader's bound are errors. After an error the reader stands past the line that gave it.
using LineRead = std::variant<std::string, EndOfInput>;
halvo::Result<LineRead> read_line_trimmed(BufferedReader& reader);

}  // namespace jux::chat
