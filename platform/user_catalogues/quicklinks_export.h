#pragma once
// Publishing a quicklinks export: the bytes go to a staging file beside the target (created
// new, 0600), are flushed, then hard-linked to the target name, which never replaces an existing
// file; the folder is flushed and the staging file always removed.
//
//   HALVO_TRY(user_catalogues::publish_export("/home/me/quicklinks.json", bytes));

#include <string>
#include <string_view>

#include "foundation/result.h"

namespace halvo::user_catalogues {

inline constexpr std::string_view kChooseExportFolder = "Choose an export folder.";
inline constexpr std::string_view kCouldNotStage = "Could not stage export: ";
inline constexpr std::string_view kExportIncomplete = "Export did not complete: ";
inline constexpr std::string_view kCouldNotPublish = "Could not publish export (choose a new filename): ";
inline constexpr std::string_view kExportNotDurable = "Export exists but durability could not be confirmed: ";
inline constexpr std::string_view kStagingNotRemoved = "Could not remove export staging file: ";
inline constexpr std::string_view kStagingPrefix = ".halvo-export-";

Status publish_export(const std::string& target, std::string_view bytes);

}  // namespace halvo::user_catalogues
