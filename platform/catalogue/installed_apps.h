#pragma once
// The interface's side of the installed applications: read the desktop entries of the user's
// and the system's application folders and hand the sorted list to the catalogue writer,
// which keeps them under "halvo://apps".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/writer.h"

namespace halvo::catalogue::apps {

inline constexpr std::size_t kMaxInstalledApplications = 4096;
inline constexpr std::size_t kMaxDesktopEntryBytes = 1'048'576;
// Folders are descended only while their path has fewer components than this.
inline constexpr std::size_t kMaxFolderComponents = 256;

// What the folder list is made from (the process environment, or a test's).
struct ApplicationEnvironment {
  std::optional<std::string> home;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> xdg_data_dirs;
  static ApplicationEnvironment from_process();
};

// The application folders in precedence order (earlier wins for an identifier).
Result<std::vector<std::string>> application_folders(const ApplicationEnvironment& environment);

// The desktop entry's name when the entry is an application that is shown and can be run.
std::optional<std::string> accepted_entry_name(std::string_view text);

// Every accepted entry of the folders, sorted by identifier; all or nothing.
Result<std::vector<InstalledApp>> read_installed_applications(const std::vector<std::string>& folders);

// Sends the list to the writer under a new publication generation, unless a newer
// publication was sent already (that counts as done).
Status publish_installed_applications(service::OpenWriter& writer, std::vector<InstalledApp> applications);

// Reads and publishes. The caller shows a failure as the application provider status; it
// never keeps the file catalogue from opening.
Status refresh_installed_applications(service::OpenWriter& writer, const ApplicationEnvironment& environment);

}  // namespace halvo::catalogue::apps
