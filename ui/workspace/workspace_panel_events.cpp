// The workspace's side of the panels' events: the handlers' operations as this workspace has
// them. A panel this build does not hold (the catalogue panel) leaves its operations without
// effect.

#include <cstdlib>

#include "ui/chat/chat_actions.h"
#include "ui/workspace/view_source.h"
#include "ui/workspace/joins/account_libraries.h"
#include "ui/workspace/joins/capture.h"
#include "ui/workspace/joins/favorites.h"
#include "ui/terminal/workspace.h"
#include "ui/workspace/joins/sources.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace {
using glaze::Context;
using glaze::Window;
// How long the follow task waits for a catalogue state change before it checks that the
// workspace still follows the channel.
inline constexpr auto kCatalogueFollowWait = std::chrono::milliseconds(250);
}  // namespace

void Workspace::handle_settings_event(const SettingsEvent& event, SettingsPanelHandle& panel, Window&,
                                      Context<Workspace>& cx) {
  handle_settings_event_here(event, panel, cx);
}

void Workspace::handle_settings_event_here(const SettingsEvent& event, SettingsPanelHandle& panel,
                                           Context<Workspace>& cx) {
  struct Host final : SettingsEventHost {
    Workspace& ws;
    Context<Workspace>& cx;
    Host(Workspace& w, Context<Workspace>& c) : ws(w), cx(c) {}
    void set_mode(WorkspaceMode mode, std::uint8_t chrome) override { ws.set_mode(mode, chrome, cx); }
    void open_url(const std::string& url) override { cx.app().platform().open_url(url); }
    void open_with_system(const std::filesystem::path& path) override { cx.app().platform().open_with_system(path); }
    // The size request runs after the current update: it clamps to the work area, records the
    // geometry intent and reconciles it with the native window.
    void reapply_window_geometry() override { ws.fit_window(cx); }
    bool environment_reduces_motion() const override { return std::getenv(kReduceMotionVariable.data()) != nullptr; }
    // The appearance, the corner shape and the bar order follow the saved preferences; the
    // dictated-text routing reads none of them.
    void apply_preferences(const records::Preferences& preferences, bool) override {
      ws.apply_saved_preferences(preferences, cx);
      // The terminal's input lock follows its preference.
      if (ws.terminal_workspace())
        ws.terminal_workspace()->update(cx.app(), [&](TerminalWorkspace& tw, Context<TerminalWorkspace>& tcx) {
          if (tw.input_locked() != preferences.terminal_input_locked)
            tw.set_input_locked(preferences.terminal_input_locked, tcx);
        });
    }
    void refresh_dictation_routing() override {}
    // The capture's Save folders follow the saved settings, and memo pair recovery runs again
    // for folders it has not scanned.
    void apply_workspace_settings(const settings::WorkspaceYamlSettings& settings) override {
      ws.join<CaptureJoin>().apply_settings(ws, settings, cx);
    }
    // The saved bars reach the workspace with the preferences Settings applies alongside; the
    // acknowledgement itself is for the Favorites editor (dropped while none was made).
    void acknowledge_favourites(const FavouritesSaveAck& ack) override { ws.join<FavoritesJoin>().acknowledge(ack, cx); }
    CataloguePanelHandle* catalogue_panel() override { return nullptr; }
    void follow_catalogue_channel(std::shared_ptr<const CatalogueStateChannel> channel) override {
      ws.tasks_.push_back(cx.spawn([channel](glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) -> glaze::Future<void> {
        std::uint64_t seen = channel->version();
        auto background = app.background_executor();
        while (!channel->closed()) {
          // A named job: g++ 12 destroys a co_await operand's temporaries twice, which would
          // drop this lambda's copy of the channel once too often.
          auto wait = background.spawn([channel, seen] { return channel->wait_changed(seen, kCatalogueFollowWait); });
          const bool changed = co_await std::move(wait);
          bool following = false;
          auto alive = app.update([&](glaze::App& a) {
            (void)weak.update(a, [&](Workspace& w, Context<Workspace>&) {
              following = w.settings_events_.catalogue_channel == channel;
            });
          });
          if (!alive || !following) co_return;
          if (!changed) continue;
          seen = channel->version();
          // The catalogue panel would take the new value here; this build holds none.
        }
      }));
    }
    bool configure_sources(const records::SourceConfiguration& configuration) override {
      return ws.join<SourcesJoin>().request_configuration(ws, configuration, cx);
    }
    // Without a Sources panel the sentence is the workspace's.
    void tell_sources(std::string text) override {
      const auto& panel = ws.join<SourcesJoin>().sources();
      if (!panel) return ws.set_notice(std::move(text), cx);
      panel->update(cx.app(), [&](sources::SourcesPanel& p, Context<sources::SourcesPanel>& pcx) {
        p.set_message(std::move(text), pcx);
      });
    }
    void reset_service_ownership(std::uint64_t identity) override {
      // The previous owner's account library session goes with its ownership.
      auto& libraries = ws.join<AccountLibrariesJoin>();
      libraries.release(ws, identity - 1, cx);
      // The account may have changed with it: the Projects owner follows.
      ws.sync_native_services(cx);
      // The panel binds to the new generation: what it had in flight is dropped.
      libraries.rebind(ws, cx);
      cx.notify();
    }
    void stop_for_exhaustion(std::string status) override {
      ws.quit(cx);
      ws.set_notice(std::move(status), cx);
    }
  } host(*this, cx);
  workspace::handle_settings_event(event, settings_events_, panel, host);
}

void Workspace::handle_files_event(const FilesEvent& event, DocumentPanelHandle& panel, Window&,
                                   Context<Workspace>& cx) {
  run_files_event(event, panel, cx);
}

void Workspace::run_files_event(const FilesEvent& event, DocumentPanelHandle& panel, Context<Workspace>& cx) {
  struct Host final : FilesEventHost {
    Workspace& ws;
    Context<Workspace>& cx;
    Host(Workspace& w, Context<Workspace>& c) : ws(w), cx(c) {}
    void close_document() override { ws.close_document(cx); }
    void open_document(const std::filesystem::path& path, std::optional<HeadingTarget> heading, NoteOwner owner) override {
      ws.open_document(path, std::move(owner), std::move(heading), cx);
    }
    void write_clipboard(std::string text) override {
      cx.app().platform().write_to_clipboard(glaze::ClipboardItem{{glaze::ClipboardString{std::move(text), std::nullopt}}});
    }
    std::optional<std::string> ask_about_view() override { return ws.ask_about_view(cx); }
    void reveal_path(const std::filesystem::path& path) override { cx.app().platform().reveal_path(path); }
    void open_with_system(const std::filesystem::path& path) override { cx.app().platform().open_with_system(path); }
    void show_status(std::string text) override { ws.set_notice(std::move(text), cx); }
  } host(*this, cx);
  workspace::handle_files_event(event, panel, host);
}

void Workspace::handle_native_command_event(const NativeCommandFinished& event, NativeCommandsHandle& panel,
                                            Context<Workspace>& cx) {
  struct Host final : NativeCommandHost {
    Workspace& ws;
    Context<Workspace>& cx;
    Host(Workspace& w, Context<Workspace>& c) : ws(w), cx(c) {}
    bool quitting() const override { return ws.closing(); }
    void show_notice(std::string text) override { ws.set_notice(std::move(text), cx); }
  } host(*this, cx);
  handle_native_command_finished(event, panel, host);
}

void Workspace::restore_dictation_presentation(Window& window, Context<Workspace>& cx) {
  struct Host final : DictationRestoreHost {
    Workspace& ws;
    Window& window;
    Context<Workspace>& cx;
    Host(Workspace& w, Window& win, Context<Workspace>& c) : ws(w), window(win), cx(c) {}
    window_geometry::GeometryFields& fields() {
      ws.ensure_geometry(window, cx);
      return ws.geometry_->fields();
    }
    // This build shows no document view and no auxiliary surface.
    void set_document_visible(bool) override {}
    void set_surface(std::uint8_t) override {}
    void set_mode(WorkspaceMode mode, std::uint8_t chrome) override { ws.set_mode(mode, chrome, cx); }
    bool native_wayland() const override {
      ws.ensure_geometry(window, cx);
      return ws.geometry_link_->native_wayland();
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
    void sync_native_frame() override {
      ws.ensure_geometry(window, cx);
      ws.geometry_->sync_native_frame();
    }
    void reconcile_native_geometry() override {
      ws.ensure_geometry(window, cx);
      ws.geometry_->reconcile();
    }
    void focus(glaze::FocusId id) override { window.focus(id); }
    void activate() override {
      cx.app().platform().activate(true);
      window.platform_window().activate();
    }
    void redraw() override { cx.notify(); }
  } host(*this, window, cx);
  workspace::restore_dictation_presentation(dictation_presentation_, host);
}

}  // namespace halvo::workspace
