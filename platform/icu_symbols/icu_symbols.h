#pragma once
// ICU exports its C functions under plain names or with a version suffix ("udat_open_72"). The
// quick-link date formatting asks, one candidate version after another, whether the loaded
// library exports the suffixed name; the first suffix found goes on every ICU name it resolves.

#include <cstdint>
#include <optional>
#include <string>

namespace halvo::icu {

// "_" and the version when the library exports "udat_open" with it; else none.
std::optional<std::string> versioned_suffix(void* library, std::int32_t version);

// The symbol's address when the library exports it; a name holding NUL is not looked up.
std::optional<void*> resolve_symbol(void* library, std::string name);

}  // namespace halvo::icu
