#pragma once
// The monospaced families that start-up font resolution accepted, for the code spans and code
// blocks of the chat transcript and the note editor. Until the workspace publishes them, each
// lookup fails with its message and the views fall back as each of them says.
//
//   fonts::publish_resolved_fonts(evidence.system_mono.native.family, evidence.code.native.family);
//   auto family = fonts::system_monospace_font();  // Result<std::string>

#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace halvo::fonts {

inline constexpr std::string_view kSystemMonospaceUnresolved =
    "native system monospaced font has not passed GLAZE resolution";
inline constexpr std::string_view kInstalledCodeFontUnresolved = "installed code font has not passed GLAZE resolution";

// Records the families (an absent or empty one stays unresolved); process-wide, thread-safe.
void publish_resolved_fonts(std::optional<std::string> system_monospace, std::optional<std::string> installed_code);
Result<std::string> system_monospace_font();
Result<std::string> installed_code_font();

}  // namespace halvo::fonts
