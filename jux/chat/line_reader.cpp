#include "jux/chat/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/utf8.h"

namespace jux::chat {

halvo::Result<std::string_view> BufferedReader::fill() {
  if (start_ == end_) {
    start_ = end_ = 0;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failed_ = true;
        return halvo::fail(std::string("read failed: ") + std::strerror(errno));
      }
      end_ = static_cast<std::size_t>(got);
      break;
    }
  }
  return std::string_view(buffer_ + start_, end_ - start_);
}

halvo::Result<LineRead> read_line_trimmed(BufferedReader& reader) {
  std::string line;
  bool read_any = false, ended = false, overlong = false;
  while (!ended) {
    const std::string_view chunk = HALVO_TRY(reader.fill());
    if (chunk.empty()) break;
    read_any = true;
    const std::size_t feed = chunk.find('\n');
    const std::size_t take = feed == std::string_view::npos ? chunk.size() : feed + 1;
    // The rest of an overlong line is still read past, so the next call starts on a new line.
    if (!overlong && line.size() + take > reader.max_line_bytes() + 1) overlong = true;
    if (!overlong) line.append(chunk.substr(0, take));
    reader.consume(take);
    ended = feed != std::string_view::npos;
  }
  if (!read_any) return LineRead{EndOfInput{}};
  if (overlong) return halvo::fail("line longer than " + std::to_string(reader.max_line_bytes()) + " bytes");
  if (!halvo::is_valid_utf8(line)) return halvo::fail("stream did not contain valid UTF-8");
  // A carriage return goes only with the line feed after it.
  if (line.ends_with('\n')) {
    line.pop_back();
    if (line.ends_with('\r')) line.pop_back();
  }
  return LineRead{std::move(line)};
}

}  // namespace jux::chat
