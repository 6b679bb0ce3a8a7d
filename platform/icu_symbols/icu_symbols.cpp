/*
 * Wraps dlsym so that an absent name becomes an empty optional, and probes for versioned names
 * through it: 72 looks up udat_open_72 and returns "_72".
 */
#include "platform/icu_symbols/icu_symbols.h"

#include <dlfcn.h>

namespace halvo::icu {

std::optional<std::string> versioned_suffix(void* library, std::int32_t version) {
  std::string suffix = "_" + std::to_string(version);
  if (!resolve_symbol(library, "udat_open" + suffix)) return std::nullopt;
  return suffix;
}

std::optional<void*> resolve_symbol(void* library, std::string name) {
  // dlsym stops at the first NUL and would look up a shortened name.
  if (name.find('\0') != std::string::npos) return std::nullopt;
  void* address = ::dlsym(library, name.c_str());
  if (address == nullptr) return std::nullopt;
  return address;
}

}  // namespace halvo::icu
