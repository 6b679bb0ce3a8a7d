#pragma once
// The desktop services that the Linux back ends forward to (opening URLs and files, file
// chooser prompts, the keyring, restart). They live in their own component; a back end without
// them answers the "unavailable" errors below.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/task.h"
#include "glaze/platform/clipboard.h"
#include "glaze/platform/platform.h"

namespace glaze::linux_platform {

inline constexpr const char* kPromptsUnavailable = "file chooser prompts are unavailable: no desktop services";
inline constexpr const char* kCredentialsUnavailable = "the credential store is unavailable: no desktop services";

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // The activation token, when the compositor gave one, lets the opened program take focus.
  virtual void open_url(const std::string& url, const std::optional<std::string>& activation_token) = 0;
  virtual void reveal_path(const std::filesystem::path& path, const std::optional<std::string>& activation_token) = 0;
  virtual void open_with_system(const std::filesystem::path& path) = 0;
  // True when the restart process was started.
  virtual bool restart(const std::optional<std::filesystem::path>& binary) = 0;
  virtual Task<halvo::Result<std::optional<std::vector<std::filesystem::path>>>> prompt_for_paths(
      PathPromptOptions options) = 0;
  virtual Task<halvo::Result<std::optional<std::filesystem::path>>> prompt_for_new_path(
      const std::filesystem::path& directory, const std::optional<std::string>& suggested_name) = 0;
  virtual Task<halvo::Status> write_credentials(const std::string& url, const std::string& username,
                                                std::vector<std::uint8_t> password) = 0;
  virtual Task<halvo::Result<std::optional<Credentials>>> read_credentials(const std::string& url) = 0;
  virtual Task<halvo::Status> delete_credentials(const std::string& url) = 0;
};

}  // namespace glaze::linux_platform
