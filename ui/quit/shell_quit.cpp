/*
 * Sends a line and its newline to stderr in one fwrite, then flushes.
 */
#include "ui/quit/shell_quit.h"

namespace halvo::quit {

void write_error_line(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace halvo::quit
