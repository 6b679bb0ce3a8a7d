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
#include "ui/workspace/workspace.h"
#include "ui/workspace/workspace_window_geometry.h"
#include "ui/workspace/workspace_panel_events.h"

namespace halvo::workspace {

namespace {
using glaze::Context;
using glaze::Window;
}  // namespace

void run_files_event(Workspace& ws, const FilesEvent& event, DocumentPanelHandle& panel, Context<Workspace>& cx) {
  struct Host final : FilesEventHost {
    Workspace& ws;
    Context<Workspace>& cx;
    Host(Workspace& w, Context<Workspace>& c) : ws(w), cx(c) {}
    void close_document() override { ws.join<DocumentJoin>().close(ws, cx); }
    void open_document(const std::filesystem::path& path, std::optional<HeadingTarget> heading, NoteOwner owner) override {
      ws.join<DocumentJoin>().open(ws, path, std::move(owner), std::move(heading), cx);
    }
    void write_clipboard(std::string text) override {
      cx.app().platform().write_to_clipboard(glaze::ClipboardItem{{glaze::ClipboardString{std::move(text), std::nullopt}}});
    }
    std::optional<std::string> ask_about_view() override { return ws.ask_about_view(cx); }
    void reveal_path(const std::filesystem::path& path) override { cx.app().platform().reveal_path(path); }
    void open_with_system(const std::filesystem::path& path) override { cx.app().platform().open_with_system(path); }
    void show_status(std::string text) override { ws.set_notice(std::move(text), cx); }
  } host(ws, cx);
  handle_files_event(event, panel, host);
}

void handle_native_command_event(Workspace& ws, const NativeCommandFinished& event, NativeCommandsHandle& panel,
                                 Context<Workspace>& cx) {
  struct Host final : NativeCommandHost {
    Workspace& ws;
    Context<Workspace>& cx;
    Host(Workspace& w, Context<Workspace>& c) : ws(w), cx(c) {}
    bool quitting() const override { return ws.closing(); }
    void show_notice(std::string text) override { ws.set_notice(std::move(text), cx); }
  } host(ws, cx);
  handle_native_command_finished(event, panel, host);
}

void Workspace::restore_dictation_presentation(Window& window, Context<Workspace>& cx) {
  struct Host final : DictationRestoreHost {
    Workspace& ws;
    Window& window;
    Context<Workspace>& cx;
    Host(Workspace& w, Window& win, Context<Workspace>& c) : ws(w), window(win), cx(c) {}
    window_geometry::GeometryController& controller() { return ws.window_geometry().ensure(ws, window, cx); }
    window_geometry::GeometryFields& fields() { return controller().fields(); }
    // This build shows no document view and no auxiliary surface.
    void set_document_visible(bool) override {}
    void set_surface(std::uint8_t) override {}
    void set_mode(WorkspaceMode mode, std::uint8_t chrome) override { ws.set_mode(mode, chrome, cx); }
    bool native_wayland() const override {
      ws.window_geometry().ensure(ws, window, cx);
      return ws.window_geometry().link().native_wayland();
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
    void focus(glaze::FocusId id) override { window.focus(id); }
    void activate() override {
      cx.app().platform().activate(true);
      window.platform_window().activate();
    }
    void redraw() override { cx.notify(); }
  } host(*this, window, cx);
  workspace::restore_dictation_presentation(dictation_->presentation, host);
}

}  // namespace halvo::workspace
