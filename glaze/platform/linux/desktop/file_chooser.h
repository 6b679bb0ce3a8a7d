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

namespace glaze {
class BackgroundExecutor;
template <typename T>
class Task;
}  // namespace glaze

namespace glaze::desktop {

inline constexpr const char* kMissingPortalMessage =
    "Couldn't open file picker due to missing xdg-desktop-portal implementation.";

// "x11:" and the window number in lower-case hexadecimal, the form the portal expects.
std::string x11_parent_identifier(std::uint32_t window);

// The blocking prompts; `parent` is the parent window identifier, empty for none.
halvo::Result<std::optional<std::vector<std::filesystem::path>>> prompt_for_paths_now(
    const PathPromptOptions& options, const std::string& parent);
halvo::Result<std::optional<std::filesystem::path>> prompt_for_new_path_now(
    const std::filesystem::path& directory, const std::optional<std::string>& suggested_name,
    const std::string& parent);

// The platform operations. The prompt waits for the user, so it runs on a worker thread, never
// on the main thread.
Task<halvo::Result<std::optional<std::vector<std::filesystem::path>>>> prompt_for_paths(
    const BackgroundExecutor& background, PathPromptOptions options, std::string parent);
Task<halvo::Result<std::optional<std::filesystem::path>>> prompt_for_new_path(
    const BackgroundExecutor& background, std::filesystem::path directory,
    std::optional<std::string> suggested_name, std::string parent);

// The local path of a "file" URI (percent-decoded); none for any other URI.
std::optional<std::filesystem::path> local_path_of_uri(const std::string& uri);

}  // namespace glaze::desktop
