#pragma once
// The workspace's answers to the panels' events: the document views' file events and a finished
// native command, each run through the host the workspace gives its handler. The joins subscribe
// to their own panels' events; `subscribe_panel_events` lets any panel that emits them (a
// stand-in among them) drive the same two answers.

#include <memory>
#include <type_traits>

#include "glaze/app/context.h"
#include "ui/workspace/native_command_events.h"
#include "ui/workspace/panel_host.h"

namespace halvo::workspace {

// The document views' events and their vocabulary (joins/files.h).
struct FilesEvent;
class DocumentPanelHandle;

void run_files_event(WorkspaceHost& ws, const FilesEvent& event, DocumentPanelHandle& panel, WorkspaceCx& cx);
void handle_native_command_event(WorkspaceHost& ws, const NativeCommandFinished& event, NativeCommandsHandle& panel,
                                 WorkspaceCx& cx);

// `panel`'s events of type `Event` reach the answer above for as long as the workspace lives,
// with the handle through which the workspace reaches that panel; nothing before the workspace
// has its window.
template <typename Event, typename Handle, typename Panel>
void subscribe_panel_events(WorkspaceHost& ws, const glaze::Entity<Panel>& panel, std::shared_ptr<Handle> handle,
                            WorkspaceCx& cx) {
  if (!ws.window_id()) return;
  ws.keep_subscription(cx.template subscribe_in<Event>(
      panel, *ws.window_id(),
      [handle = std::move(handle)](Workspace& w, const glaze::Entity<Panel>&, const Event& event, glaze::Window&,
                                   glaze::Context<Workspace>& wcx) {
        if constexpr (std::is_same_v<Event, FilesEvent>) run_files_event(workspace_host(w), event, *handle, wcx);
        else handle_native_command_event(workspace_host(w), event, *handle, wcx);
      }));
}

}  // namespace halvo::workspace
