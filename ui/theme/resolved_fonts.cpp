/*
 * Keeps two optional family names in one mutex-guarded record for the process; publishing replaces
 * both together, and each lookup returns one or fails with its own message.
 */
#include "ui/theme/resolved_fonts.h"

#include <mutex>

namespace halvo::fonts {
namespace {

struct Record {
  std::mutex lock;
  std::optional<std::string> system_monospace;
  std::optional<std::string> installed_code;
};

Record& record() {
  static Record r;
  return r;
}

// The member pointer selects the field, and the string is copied out before the guard releases the
// lock, so a concurrent publish cannot change it midway.
Result<std::string> read(std::optional<std::string> Record::* field, std::string_view unresolved) {
  Record& r = record();
  std::lock_guard guard(r.lock);
  if (!(r.*field)) return fail(std::string(unresolved));
  return *(r.*field);
}

}  // namespace

// Passing nullopt or an empty name clears a family published earlier.
void publish_resolved_fonts(std::optional<std::string> system_monospace, std::optional<std::string> installed_code) {
  if (system_monospace && system_monospace->empty()) system_monospace.reset();
  if (installed_code && installed_code->empty()) installed_code.reset();
  Record& r = record();
  std::lock_guard guard(r.lock);
  r.system_monospace = std::move(system_monospace);
  r.installed_code = std::move(installed_code);
}

Result<std::string> system_monospace_font() { return read(&Record::system_monospace, kSystemMonospaceUnresolved); }
Result<std::string> installed_code_font() { return read(&Record::installed_code, kInstalledCodeFontUnresolved); }

}  // namespace halvo::fonts
