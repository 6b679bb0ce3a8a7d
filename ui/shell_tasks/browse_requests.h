#pragma once
// The workspace's side of "browse" requests from the control socket: the checks that refuse a
// browse while the workspace cannot safely switch to it, the switch of the Search scope to
// folder browsing, and the files panel's one pending browse that a newer request supersedes.
// Everything here runs on the main thread, one request per workspace update.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/launcher_control/server.h"

namespace halvo::shell_tasks {

inline constexpr std::string_view kBrowseClosing = "The retained GUI is closing or the browse request was cancelled.";
inline constexpr std::string_view kBrowseModalOpen = "Close the active modal or chooser before browsing another directory.";
inline constexpr std::string_view kBrowseFilesystemDisabled =
    "Filesystem access is disabled or its settings have not loaded.";
inline constexpr std::string_view kBrowseDocumentUnsaved =
    "Save or finish restoring the open document before browsing another directory.";
inline constexpr std::string_view kFolderOpenCancelled = "Folder open was cancelled";
inline constexpr std::string_view kFolderOpenSuperseded = "Folder open was superseded";
inline constexpr std::string_view kBrowseSequenceExhausted = "Browse request sequence exhausted";

using FolderOpened = std::variant<std::string, launcher_control::BrowseFailure>;

// What the browse checks read, and the two things an accepted request does.
class BrowseWorkspace {
 public:
  virtual ~BrowseWorkspace() = default;
  virtual bool closing() = 0;
  // An auxiliary surface, the mode chooser or a native prompt is open.
  virtual bool modal_open() = 0;
  // The settings are loaded and filesystem access is enabled.
  virtual bool filesystem_enabled() = 0;
  // The document recovery check is pending or the document is unsaved or being restored.
  virtual bool document_unsaved() = 0;
  // The Search scope becomes the files panel's folder, the finder shown in the workspace.
  virtual void show_folder_browsing() = 0;
  // Starts opening `directory` in the files panel; `sequence` comes back with the result.
  virtual void open_folder(std::uint64_t sequence, const std::string& directory) = 0;
};

class BrowseRequests {
 public:
  explicit BrowseRequests(BrowseWorkspace& workspace) : workspace_(workspace) {}

  // One request from the channel: refused with its sentence, or made the pending browse.
  void handle(launcher_control::FilesBrowseRequest request);
  // The files panel's folder open `sequence` ended; a superseded one is ignored.
  void folder_open_finished(std::uint64_t sequence, FolderOpened result);
  bool pending() const { return pending_.has_value(); }

 private:
  struct Pending {
    std::uint64_t sequence;
    launcher_control::FilesBrowseRequest request;
  };
  BrowseWorkspace& workspace_;
  std::optional<Pending> pending_;
  std::uint64_t sequence_ = 0;
};

}  // namespace halvo::shell_tasks
