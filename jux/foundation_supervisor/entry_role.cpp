#include "jux/foundation_supervisor/entry_role.h"

#include "foundation/utf8.h"

namespace jux::foundation_supervisor {

bool is_supervisor_name(std::string_view file_name) { return file_name == kSupervisorName; }

halvo::Result<std::optional<std::string>> read_line_trimmed(std::istream& in) {
  std::string line;
  bool any = false;
  char c;
  while (in.get(c)) {
    any = true;
    line.push_back(c);
    if (c == '\n') break;
  }
  if (in.bad()) return halvo::fail("input could not be read");
  if (!any) return std::optional<std::string>();
  if (!halvo::is_valid_utf8(line)) return halvo::fail("stream did not contain valid UTF-8");
  if (line.ends_with('\n')) {
    line.pop_back();
    if (line.ends_with('\r')) line.pop_back();
  }
  return std::optional<std::string>(std::move(line));
}

}  // namespace jux::foundation_supervisor
