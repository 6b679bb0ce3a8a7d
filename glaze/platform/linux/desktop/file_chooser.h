#pragma once
// Path prompts through the portal's FileChooser interface. There is no file dialog of our own:
// without a portal the prompt fails with `kMissingPortalMessage`, which the caller may show.
// Cancelling is not an error but an answer of none; a dialog the portal ended some other way is
// the closure of "glaze/platform/path_prompt_closure.h".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "glaze/platform/clipboard.h"
#include "glaze/platform/linux/desktop/prompt_parent.h"

namespace glaze {
class ForegroundExecutor;
template <typename T>
class Task;
template <typename T>
class Future;
}  // namespace glaze

namespace glaze::desktop {

inline constexpr const char* kMissingPortalMessage =
    "Couldn't open file picker due to missing xdg-desktop-portal implementation.";

// "x11:" and the window number in lower-case hexadecimal, the form the portal expects.
std::string x11_parent_identifier(std::uint32_t window);

// The prompts as futures, which hold no thread while the dialog is open; `parent` is the parent
// window identifier, empty for none.
Future<halvo::Result<std::optional<std::vector<std::filesystem::path>>>> ask_for_paths(PathPromptOptions options,
                                                                                      std::string parent);
Future<halvo::Result<std::optional<std::filesystem::path>>> ask_for_new_path(
    std::filesystem::path directory, std::optional<std::string> suggested_name, std::string parent);

// The platform operations: the prompt runs as a detached task on the foreground executor, whose
// thread it leaves free while it waits for the parent and while the user answers. Dropping the
// task that carries the reply leaves the dialog open; its reply is then dropped.
Task<halvo::Result<std::optional<std::vector<std::filesystem::path>>>> prompt_for_paths(
    const ForegroundExecutor& foreground, PathPromptOptions options, PendingParent parent);
Task<halvo::Result<std::optional<std::filesystem::path>>> prompt_for_new_path(
    const ForegroundExecutor& foreground, std::filesystem::path directory,
    std::optional<std::string> suggested_name, PendingParent parent);

// The local path of a "file" URI (percent-decoded); none for any other URI.
std::optional<std::filesystem::path> local_path_of_uri(const std::string& uri);

}  // namespace glaze::desktop
