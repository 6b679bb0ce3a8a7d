// The workspace's side of the panels' events: the handlers' operations as this workspace has
// them. A panel this build does not hold (the catalogue panel) leaves its operations without
// effect.

#include <cstdlib>

#include "ui/chat/chat_actions.h"
#include "ui/window_geometry/glaze_window_link.h"
#include "ui/workspace/view_source.h"
#include "ui/workspace/joins/account_libraries.h"
#include "ui/workspace/joins/capture.h"
#include "ui/workspace/joins/favorites.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/files.h"
#include "ui/terminal/workspace.h"
#include "ui/workspace/joins/sources.h"
#include "ui/workspace/composer_dictation.h"
#include "ui/workspace/dictation_presentation.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/workspace_window_geometry.h"
#include "ui/workspace/workspace_panel_events.h"

namespace halvo::workspace {

namespace {
using glaze::Context;
using glaze::Window;
}  // namespace

void run_files_event(WorkspaceHost& ws, const FilesEvent& event, DocumentPanelHandle& panel, Context<Workspace>& cx) {
  struct Host final : FilesEventHost {
    WorkspaceHost& ws;
    Context<Workspace>& cx;
    Host(WorkspaceHost& w, Context<Workspace>& c) : ws(w), cx(c) {}
    void close_document() override { ws.join<DocumentJoin>().close(ws, cx); }
    void open_document(const std::filesystem::path& path, std::optional<HeadingTarget> heading, NoteOwner owner) override {
      ws.join<DocumentJoin>().open(ws, path, std::move(owner), std::move(heading), cx);
    }
    void write_clipboard(std::string text) override {
      cx.app().platform().write_to_clipboard(glaze::ClipboardItem::new_string(std::move(text)));
    }
    std::optional<std::string> ask_about_view() override { return ws.ask_about_view(cx); }
    void reveal_path(const std::filesystem::path& path) override { cx.app().platform().reveal_path(path); }
    void open_with_system(const std::filesystem::path& path) override { cx.app().platform().open_with_system(path); }
    void show_status(std::string text) override { ws.set_notice(std::move(text), cx); }
  } host(ws, cx);
  handle_files_event(event, panel, host);
}

void handle_native_command_event(WorkspaceHost& ws, const NativeCommandFinished& event, NativeCommandsHandle& panel,
                                 Context<Workspace>& cx) {
  struct Host final : NativeCommandHost {
    WorkspaceHost& ws;
    Context<Workspace>& cx;
    Host(WorkspaceHost& w, Context<Workspace>& c) : ws(w), cx(c) {}
    bool quitting() const override { return ws.closing(); }
    void show_notice(std::string text) override { ws.set_notice(std::move(text), cx); }
  } host(ws, cx);
  handle_native_command_finished(event, panel, host);
}

namespace {
// The restore's operations on this workspace and its window.
class PresentationHost final : public DictationRestoreHost {
 public:
  PresentationHost(Workspace& ws, Window& window, Context<Workspace>& cx) : ws_(ws), window_(window), cx_(cx) {}
  void set_document_visible(bool visible) override { ws_.join<DocumentJoin>().set_visible(visible, cx_); }
  // None closes whatever surface is open; a destination number opens its surface again, over
  // the mode just restored.
  void set_surface(std::uint8_t surface) override {
    if (surface == kNoSurfaceByte) return ws_.close_surfaces(cx_);
    if (auto refused = ws_.open_destination(surface, cx_)) ws_.set_notice(std::move(*refused), cx_);
  }
  void set_mode(WorkspaceMode mode, std::uint8_t chrome) override { ws_.set_mode(mode, chrome, cx_); }
  bool native_wayland() const override {
    ws_.window_geometry().ensure(ws_, window_, cx_);
    return ws_.window_geometry().link().native_wayland();
  }
  void request_placement(WorkspaceMode, std::uint8_t, const PresentationBounds& b) override {
    fields().requested = geometry::Rect{b.x, b.y, b.width, b.height};
  }
  void clear_requested_placement() override { fields().requested.reset(); }
  // The fields the dictation opening sets for its overlay.
  void clear_pending_geometry() override {
    auto& f = fields();
    f.request_started.reset();
    f.usable_work_area.reset();
    f.controlled_native_frame.reset();
  }
  void sync_native_frame() override { controller().sync_native_frame(); }
  void reconcile_native_geometry() override { controller().reconcile(); }
  void focus(glaze::FocusId id) override { window_.focus(id); }
  void activate() override {
    cx_.app().platform().activate(true);
    window_.platform_window().activate();
  }
  void redraw() override { cx_.notify(); }

 private:
  window_geometry::GeometryController& controller() { return ws_.window_geometry().ensure(ws_, window_, cx_); }
  window_geometry::GeometryFields& fields() { return controller().fields(); }

  Workspace& ws_;
  Window& window_;
  Context<Workspace>& cx_;
};

// Runs `f` on the workspace's window: the one whose event is being handled (it is out of the
// application's hands meanwhile), else the open window; false when there is none.
template <typename F>
bool with_workspace_window(Workspace& ws, Context<Workspace>& cx, F&& f) {
  if (auto* acting = ws.acting_window()) {
    f(*acting);
    return true;
  }
  const auto& id = ws.window_id();
  if (!id) return false;
  return cx.app().update_window(*id, [&](Window& window, glaze::App&) { f(window); }).has_value();
}
}  // namespace

void Workspace::return_from_dictation(Window& window, Context<Workspace>& cx) {
  PresentationHost host(*this, window, cx);
  workspace::restore_dictation_presentation(dictation_->dictation_origin, host);
}

DictationPresentation Workspace::current_presentation(Context<Workspace>& cx) {
  DictationPresentation now;
  now.mode = mode();
  now.chrome = presentation();
  now.document_visible = join<DocumentJoin>().search_document();
  // The surface is known by the destination number that opens it again.
  if (tool_surface_) now.surface = *tool_surface_;
  else if (const auto* over = join_over_view(); over && !over->destinations().empty())
    now.surface = over->destinations().front();
  (void)with_workspace_window(*this, cx, [&](Window& window) {
    now.focus = window.focus_id();
    if (auto bounds = window.observed_native_bounds(); bounds && bounds->size.width > 0)
      now.placement = PresentationBounds{bounds->origin.x, bounds->origin.y, bounds->size.width, bounds->size.height};
  });
  return now;
}

void Workspace::restore_note_presentation(const DictationPresentation& saved, Context<Workspace>& cx) {
  const bool placed = with_workspace_window(*this, cx, [&](Window& window) {
    PresentationHost host(*this, window, cx);
    host.set_document_visible(saved.document_visible);
    host.set_mode(saved.mode, saved.chrome);
    restore_window_placement(saved, host);
  });
  if (placed) return;
  // Without a window there is no placement to restore, only the view.
  join<DocumentJoin>().set_visible(saved.document_visible, cx);
  set_mode(saved.mode, saved.chrome, cx);
}

void Workspace::close_surfaces(Context<Workspace>& cx) {
  for (auto& join : joins_) join->leave(*this, cx);
  tool_surface_.reset();
}

}  // namespace halvo::workspace
