#pragma once
// The browse task of the workspace window: takes each request the control socket queued and
// hands it to the workspace inside one of its updates. Each arrival wakes the main thread, so no
// thread is held waiting on the channel and nothing polls it. The task ends when `deliver`
// reports the workspace gone; the request it held is dropped uncompleted and the socket reports
// it lost.

#include <chrono>
#include <functional>
#include <memory>

#include "glaze/app/app.h"
#include "platform/launcher_control/server.h"
#include "ui/shell_tasks/browse_requests.h"

namespace halvo::shell_tasks {

// `deliver` runs on the main thread with each request; false when the workspace is gone.
void start_browse_task(glaze::App& app, launcher_control::BrowseQueue::Receiver receiver,
                       std::function<bool(glaze::App&, launcher_control::FilesBrowseRequest)> deliver);

// The browse checks of a workspace whose settings are not loaded (no files panel in the build):
// every request is refused with the filesystem sentence once the closing check has passed.
class UnloadedSettingsBrowse : public BrowseWorkspace {
 public:
  explicit UnloadedSettingsBrowse(std::function<bool()> closing) : closing_(std::move(closing)) {}
  bool closing() override { return closing_(); }
  bool modal_open() override { return false; }
  bool filesystem_enabled() override { return false; }
  bool document_unsaved() override { return false; }
  void show_folder_browsing() override {}
  void open_folder(std::uint64_t, const std::string&) override {}

 private:
  std::function<bool()> closing_;
};

// The browse side of such a workspace as one value: its owner sets `closing` before each request.
struct UnloadedSettingsBrowser {
  bool closing = false;
  UnloadedSettingsBrowse checks{[this] { return closing; }};
  BrowseRequests requests{checks};
  UnloadedSettingsBrowser() = default;
  UnloadedSettingsBrowser(const UnloadedSettingsBrowser&) = delete;
  UnloadedSettingsBrowser& operator=(const UnloadedSettingsBrowser&) = delete;
};

}  // namespace halvo::shell_tasks
