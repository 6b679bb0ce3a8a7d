/*
 * Runs the music player in a window of its own. launch_music_window picks a display backend, has
 * the settings read on a background thread and then opens the window from the foreground; an error
 * that stops the launch is kept in one string and returned after the application's loop ends. The
 * window draws either the music panel or, in its place, the Spotify connection view, and turns key
 * and menu actions into panel commands, resizing or quitting. Quitting has two stages: quit asks
 * the application to end, and on_quit then cancels a running sign-in and returns the wait for it
 * and for the panel's workers.
 */
#include "ui/music_app/music_window.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "glaze/app/app.h"
#include "glaze/elements/text_element.h"
#include "glaze/platform/linux/backend/select_backend.h"
#include "glaze/text_system/linux_text_system.h"
#include "glaze/text_system/text_system.h"
#include "glaze/window/contour_frame_candidates.h"
#include "domain/state/shell_geometry.h"
#include "platform/projects/install.h"
#include "platform/settings/settings.h"
#include "runtime/roles/role_programs.h"
#include "ui/actions/actions.h"
#include "ui/actions/default_keys.h"
#include "ui/input/text_input.h"
#include "ui/interface_assets/interface_assets.h"
#include "ui/music/music_icons.h"
#include "ui/music/music_render.h"
#include "ui/music_shell/music_shell.h"
#include "ui/semantic_scene/window_readiness.h"
#include "ui/theme/theme.h"

namespace halvo::ui::music_app {

namespace {

namespace m = ::halvo::ui::music;
namespace mc = ::halvo::ui::music_connection;
namespace w = ::halvo::actions::workspace;
using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;
using Cx = glaze::Context<MusicWindow>;

// The backend's own description is appended to this, hence the colon and space at the end.
constexpr std::string_view kNoDisplay = "Halvo Music needs a display to open its window: ";
constexpr std::string_view kApplicationId = "com.halvo.glaze.dev";
constexpr std::string_view kReduceMotionVariable = "HALVO_GLAZE_REDUCE_MOTION";

// What the background preparation hands to the foreground. The receipt stays empty unless one was
// requested, while the preferences are filled in on every successful preparation.
struct Prepared {
  std::optional<workspace::StartupReceiptPlan> receipt;
  records::Preferences preferences;
};

// Holds its own strings because it is copied into the background task and into the coroutine that
// opens the window. The source pair is digest first, then revision, the order in which the receipt
// plan takes them.
struct Launch {
  std::string state_directory;
  std::optional<std::string> receipt_path;
  std::optional<std::pair<std::string, std::string>> source;
  bool wide = false;
};

// A string_view need not end in a null byte, so the length is passed as the precision, which
// printf expects as an int.
void report(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

// Runs off the foreground thread, so it reads files but touches no application or entity. A
// receipt that can't be planned fails the launch, while settings that can't be read do not.
Result<Prepared> prepare_music_player(const Launch& launch) {
  Prepared prepared;
  if (launch.receipt_path) {
    // The source is set only when the build gave a non-empty digest, so a requested receipt
    // without one ends the launch here, before a window opens.
    if (!launch.source) return fail(std::string(workspace::kReceiptNeedsSource));
    prepared.receipt =
        HALVO_TRY(workspace::plan_startup_receipt(*launch.receipt_path, launch.source->first, launch.source->second));
  }
  // Unreadable preferences open the player with the defaults, silently.
  prepared.preferences = settings::default_preferences();
  // The defaults are already in place, so they remain if either opening the store or loading from
  // it fails.
  if (auto store = settings::open_settings_store(launch.state_directory)) {
    if (auto loaded = settings::load_preferences(*store)) prepared.preferences = std::move(*loaded);
  }
  return prepared;
}

// The items carry the same action types that render handles on the root, so a menu choice and a
// key press take the same path. "Library" ends up as the panel command "sidebar" and "Queue" as
// "tray".
std::vector<glaze::Menu> music_menus() {
  std::vector<glaze::Menu> menus;
  glaze::Menu music{"Music", {}};
  music.items.push_back(glaze::MenuItem::action_item("Quit", w::Quit{}));
  menus.push_back(std::move(music));
  glaze::Menu view{"View", {}};
  view.items.push_back(glaze::MenuItem::action_item("Search", w::Search{}));
  view.items.push_back(glaze::MenuItem::action_item("Library", w::ToggleSidebar{}));
  view.items.push_back(glaze::MenuItem::action_item("Queue", w::ToggleFooter{}));
  view.items.push_back(glaze::MenuItem::action_item("Portrait / Wide", w::ToggleSize{}));
  menus.push_back(std::move(view));
  return menus;
}

// The connection view's button: its id is the action it performs.
// The connection view lies on the shell's body, the palette's light surface: its text and
// borders take the light surface's colours, whatever the frame around it.
constexpr bool kConnectionOnDark = false;

// Builds a button that works by mouse, keyboard and assistive technology. The id serves as element
// id, semantic node id and the name passed to perform_action, so changing it changes what the
// button does. The handlers hold the view weakly, so a press that arrives after the view is gone
// does nothing.
glaze::AnyElement connection_button(mc::MusicConnection&, const semantic::SemanticSceneHandle& scene, std::string id,
                                    std::string text, std::string icon, const glaze::FocusHandle& focus,
                                    glaze::Context<mc::MusicConnection>& cx) {
  auto weak = cx.weak_entity();
  auto press = [weak, id](glaze::App& app) {
    (void)weak.update(app, [&](mc::MusicConnection& v, glaze::Context<mc::MusicConnection>& vcx) { (void)mc::perform_action(v, id, vcx); });
  };
  const std::string label = text;
  auto button = glaze::div()
                    .id(glaze::ElementId::name(glaze::SharedString(id)))
                    .track_focus(focus)
                    .flex_row()
                    .items_center()
                    .justify_center()
                    .h(Length::px(34))
                    .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                    .border_1()
                    .border_color(theme::overlay(kConnectionOnDark))
                    .text_size(AbsoluteLength::px(13))
                    .cursor(glaze::CursorStyle::PointingHand)
                    .focus([](glaze::StyleRefinement& s) { s.border_color = glaze::to_hsla(glaze::rgba(0xFFE8BFFFu)); })
                    .hover([](glaze::StyleRefinement& s) {
                      s.background = glaze::Fill{glaze::solid_background(glaze::to_hsla(glaze::rgba(0xFFFFFF18u)))};
                    })
                    .gap(DefiniteLength::px(6))
                    .child(m::icon(icon, 16, theme::text(kConnectionOnDark).l < 0.5f, false))
                    .child(glaze::text(glaze::SharedString(text)));
  button.base_style().padding.left = button.base_style().padding.right = DefiniteLength::px(14);
  (void)std::move(button).on_click([press](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) mutable {
    press(app);
    app.stop_propagation();
  });
  (void)std::move(button).on_key_down([press](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window&,
                                              glaze::App& app) mutable {
    // Ignoring held keys makes a long press of Enter or Space count once. Without that, key repeat
    // would run the action again and again, for example starting a connection and then acting on
    // the view it changed.
    if (phase != glaze::DispatchPhase::Bubble || event.is_held) return;
    const auto& k = event.keystroke;
    // Combinations such as Ctrl+Space are left to travel on, so shortcuts still work while the
    // button has focus.
    if (k.modifiers.control || k.modifiers.alt || k.modifiers.platform || k.modifiers.shift) return;
    if (k.key != "enter" && k.key != "space") return;
    press(app);
    app.stop_propagation();
  });
  // The node names the same focus handle and action id as the drawn button, so what assistive
  // technology sees as focused or clickable matches the element on screen.
  auto node = m::music_node(id, semantic::Role::Button, label);
  node.focus_handle = focus.id();
  node.actions.push_back({semantic::ActionKind::Click, id});
  // Without a scene the button is still drawn and works; it just isn't published as a semantic
  // node.
  if (!scene) return glaze::into_any_element(std::move(button));
  return glaze::into_any_element(
      semantic::SemanticElement(id, scene, glaze::into_any_element(std::move(button))).snapshot(std::move(node)));
}

// Picks out the sentences that are progress or outcome rather than errors. The comparison is
// exact, down to the final full stop and the single "…" character, so rewording one where it is
// produced turns it into an error here. "Spotify request cancelled." isn't listed, so it goes
// through presentable_message and shows as "Connection cancelled." in the error colour.
bool status_message(std::string_view text) {
  return text == "Complete the connection in your browser." || text == "Spotify connected." ||
         text == "Spotify did not save a connection. Try again." || text == "Cancelling Spotify connection…";
}

// Rebuilt from the view's state on each call. The buttons depend on whether a sign-in is under
// way, and the status line appears only when there is a status to show.
glaze::AnyElement connection_view(mc::MusicConnection& view, const semantic::SemanticSceneHandle& scene,
                                  glaze::Context<mc::MusicConnection>& cx) {
  // All three must be clear before another sign-in may be offered. The in_flight flag is atomic
  // because the wait in close_connection reads it from a background thread.
  const bool idle = !view.in_flight->load() && !view.connection_pending && !view.cancelling;
  auto buttons = glaze::div().flex_row().gap(DefiniteLength::px(8));
  // Back and Cancel share one id and one focus handle, so keyboard focus stays on the button when
  // its label changes. While an attempt runs, the connect button is left out, which prevents a
  // second start from here.
  if (idle) {
    (void)std::move(buttons)
        .child(connection_button(view, scene, "music.connection.back", "Back", "arrow-left", view.back_focus, cx))
        .child(connection_button(view, scene, "music.connection.connect", "Continue with Spotify", "external-link", view.connect_focus, cx));
  } else {
    (void)std::move(buttons).child(connection_button(view, scene, "music.connection.back", "Cancel", "x", view.back_focus, cx));
  }
  auto column = glaze::div()
                    .id(glaze::ElementId::name("music.connection"))
                    .size_full()
                    .flex_col()
                    .justify_center()
                    .gap(DefiniteLength::px(16))
                    .p(DefiniteLength::px(24))
                    .text_color(theme::text(kConnectionOnDark))
                    .child(glaze::div().text_size(AbsoluteLength::px(22)).child(glaze::text("Connect Spotify")))
                    .child(std::move(buttons));
  if (view.status) {
    // Listed sentences are shown word for word in the secondary colour. Anything else is treated
    // as raw error text and reworded first.
    const bool plain = status_message(*view.status);
    (void)std::move(column).child(glaze::div()
                                      .id(glaze::ElementId::name("music.connection.status"))
                                      .text_size(AbsoluteLength::px(12))
                                      .text_color(plain ? theme::secondary_text(kConnectionOnDark, 0)
                                                        : glaze::to_hsla(glaze::rgba(0xFF8A80FFu)))
                                      .child(glaze::text(glaze::SharedString(plain ? *view.status
                                                                                   : m::presentable_message(*view.status, false)))));
  }
  return glaze::into_any_element(std::move(column));
}

// The eight hit areas along the window's edges that start a native resize.
void add_edge_areas(glaze::Stateful<glaze::Div>& root, float width, float height) {
  struct Area {
    float left, top, width, height;
    glaze::ResizeEdge edge;
  };
  // The strips are 48 px shorter than the side they lie on. In a window 40 px high that would be
  // -8, which is held at 0.
  const auto nonneg = [](float v) { return std::max(v, 0.0f); };
  // In a 400 by 600 window the left strip covers x 0 to 4 and y 24 to 576, and the top right
  // corner covers x 380 to 396 and y 4 to 20. The strips start at 24, past the corner squares that
  // end at 20, so no two areas overlap at this size and a press means one edge.
  const Area areas[] = {
      {0, 24, 4, nonneg(height - 48), glaze::ResizeEdge::Left},
      {width - 4, 24, 4, nonneg(height - 48), glaze::ResizeEdge::Right},
      {24, 0, nonneg(width - 48), 4, glaze::ResizeEdge::Top},
      {24, height - 4, nonneg(width - 48), 4, glaze::ResizeEdge::Bottom},
      {4, 4, 16, 16, glaze::ResizeEdge::TopLeft},
      {width - 20, 4, 16, 16, glaze::ResizeEdge::TopRight},
      {4, height - 20, 16, 16, glaze::ResizeEdge::BottomLeft},
      {width - 20, height - 20, 16, 16, glaze::ResizeEdge::BottomRight},
  };
  for (const auto& a : areas) {
    // Copied because the handler runs long after this local array is gone.
    const glaze::ResizeEdge edge = a.edge;
    (void)std::move(root).child(glaze::div()
                                    .absolute()
                                    .left(Length::px(a.left))
                                    .top(Length::px(a.top))
                                    .w(Length::px(a.width))
                                    .h(Length::px(a.height))
                                    .on_mouse_down(glaze::MouseButton::Left, [edge](const glaze::MouseDownEvent&, glaze::Window& win,
                                                                                  glaze::App& app) {
                                      win.platform_window().start_window_resize(edge);
                                      // Keeps the same press from going on to other handlers, such
                                      // as the header's, which would start a window move.
                                      app.stop_propagation();
                                    }));
  }
}

}  // namespace

// Cancels a running sign-in and returns a task that waits for it to finish. The result is empty
// when the worker has ended, or a message when the time budget ran out first. The update of the
// view happens here at once; the task itself holds only the shared flag, so it doesn't need the
// view to live on.
glaze::Task<std::optional<std::string>> close_connection(mc::MusicConnection& connection, glaze::App& app) {
  // Cancellation is requested before the wait begins; otherwise the wait could use up its whole
  // budget on a worker that was never told to stop.
  if (connection.cancel) connection.cancel->store(true);
  connection.cancelling = connection.cancelling || connection.in_flight->load();
  return app.background_executor().spawn([flag = connection.in_flight]() -> std::optional<std::string> {
    const auto deadline = std::chrono::steady_clock::now() + kConnectionCloseBudget;
    // Polls every 20 ms. The flag is tested before the deadline, so a worker that has just
    // finished counts as closed even if the time is also up.
    while (flag->load()) {
      if (std::chrono::steady_clock::now() >= deadline) return std::string(kAuthorizationClosing);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  });
}

// Commands are dropped while the connection view is open, since the panel they act on isn't drawn
// then.
void MusicWindow::run_panel_command(std::string_view command, glaze::Window* window, Cx& cx) {
  if (connection) return;
  panel.update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) {
    // The panel's answer replaces the earlier notice, so an old message doesn't outlive the next
    // command.
    notice = p.route_music_command(command, window, pcx);
  });
  cx.notify();
}

void MusicWindow::toggle_size(glaze::Window& window, Cx& cx) {
  const auto bounds = window.platform_window().window_bounds();
  // Only an ordinary window is resized. In any other state, such as maximized, the user gets a
  // notice with a time limit instead.
  if (bounds.state != glaze::WindowBounds::State::Windowed) {
    notice = std::string(kDragNotice);
    // The layout notice goes by itself once its time is up: the wake loop keeps the deadline.
    notice_deadline = std::chrono::steady_clock::now() + kLayoutNoticeFor;
    wake.wake();
    cx.notify();
    return;
  }
  // The choice follows the present width, not a remembered mode, so it also works after the user
  // dragged the edges: 679 goes to wide, 680 to portrait. The height returns to kWindowHeight
  // either way.
  const float width = window.viewport_size().width < 680 ? kWideWidth : kPortraitWidth;
  window.resize({width, kWindowHeight});
  cx.notify();
}

void MusicWindow::open_connection(glaze::Window* window, Cx& cx) {
  // A second request while the view is open moves the focus to it and leaves the running attempt
  // alone, so there is one connection view at a time.
  if (connection) {
    if (window) window->focus(connection->read(cx.app()).connect_focus.id());
    return;
  }
  auto view = mc::new_music_connection(cx.app(), state_directory, nullptr, true, sign_in);
  subscriptions.push_back(cx.subscribe<mc::ConnectionDone>(
      view, [](MusicWindow& mw, const glaze::Entity<mc::MusicConnection>&, const mc::ConnectionDone& done, Cx& wcx) {
        mw.close_connection_view(done.connected, wcx);
      }));
  // The focus handle must be read before the next line moves the view away. The window may be
  // null, and then the focus stays where it is.
  if (window) window->focus(view.read(cx.app()).connect_focus.id());
  connection = std::move(view);
  cx.notify();
}

void MusicWindow::close_connection_view(bool /*connected*/, Cx& cx) {
  // Cleared first, so the next render draws the panel again.
  connection.reset();
  panel.update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) {
    // The services are built again over what is saved now, whichever way the view ended: an
    // attempt that failed late may still have replaced the saved connection.
    p.on_connection_done(pcx);
    // No window is at hand in this callback, so the focus is requested through the panel instead
    // of set directly.
    p.wanted_focus = p.focus.id();
    pcx.notify();
  });
  cx.notify();
}

// The shared way out for the Quit action and the window's close button. It marks the panel as
// closing and asks the application to end; the waiting itself is left to on_quit.
void MusicWindow::quit(Cx& cx) {
  panel.update(cx.app(), [](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) {
    p.closing = true;
    pcx.notify();
  });
  // The application ends from its own loop, not inside this update; its quit callback then
  // waits for the sign-in and the panel's workers.
  cx.spawn([](glaze::WeakEntity<MusicWindow>, glaze::AsyncApp app) -> glaze::Future<void> {
      (void)app.update([](glaze::App& a) { a.quit(); });
      co_return;
    })
      .detach();
}

namespace {

// Waits first for the sign-in's listener, then for the panel's workers; each one left
// unfinished is written once, on its own line. Runs while the application shuts down, so it
// touches no entity.
glaze::Future<void> wait_for_quit(std::optional<glaze::Task<std::optional<std::string>>> connection_closed,
                                  glaze::Task<std::optional<std::string>> panel_closed) {
  std::optional<std::string> connection_failure;
  if (connection_closed) connection_failure = co_await std::move(*connection_closed);
  if (connection_failure) fmt::print(stderr, "Spotify connection shutdown remains unfinished: {}\n", *connection_failure);
  std::optional<std::string> panel_failure = co_await std::move(panel_closed);
  if (panel_failure) fmt::print(stderr, "Music shutdown remains unfinished: {}\n", *panel_failure);
}

}  // namespace

// Called by the application as it ends. The steps that need entities are done here, before the
// first suspension, because wait_for_quit must manage without them.
glaze::Future<void> MusicWindow::on_quit(Cx& cx) {
  closing = true;
  stop_watching_preference();
  accessibility->detach();
  std::optional<glaze::Task<std::optional<std::string>>> connection_closed;
  // With no connection view open the task stays empty, and wait_for_quit goes straight to the
  // panel.
  if (connection)
    connection->update(cx.app(), [&](mc::MusicConnection& view, glaze::Context<mc::MusicConnection>& vcx) {
      connection_closed = close_connection(view, vcx.app());
    });
  std::optional<glaze::Task<std::optional<std::string>>> panel_closed;
  panel.update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) {
    // begin_shutdown is called here, with the panel's context at hand; what it returns is then run
    // on the background executor.
    panel_closed = pcx.app().background_executor().spawn(p.begin_shutdown(pcx));
  });
  return wait_for_quit(std::move(connection_closed), std::move(*panel_closed));
}

// Builds the whole window anew for each frame: action handlers on the root, then the body, the
// notice strip, the resize areas and the receipt marker. The handlers hold the window weakly, so
// they don't keep it alive.
glaze::AnyElement MusicWindow::render(glaze::Window& window, Cx& cx) {
  const auto size = window.viewport_size();
  auto weak = cx.weak_entity();
  auto root = glaze::div()
                  .id(glaze::ElementId::name("music.standalone"))
                  .key_context("HalvoMusic")
                  .w(Length::px(size.width))
                  .h(Length::px(size.height))
                  .relative()
                  .overflow_hidden();
  // Makes a handler for any action type that forwards a fixed panel command. The name is kept as a
  // bare pointer, so it must be a string literal, as in the three uses below.
  const auto command = [weak](const char* name) {
    return [weak, name](const auto&, glaze::Window& win, glaze::App& app) {
      (void)weak.update(app, [&](MusicWindow& mw, Cx& wcx) { mw.run_panel_command(name, &win, wcx); });
      app.stop_propagation();
    };
  };
  (void)std::move(root).on_action<w::ToggleFooter>(command("tray"));
  (void)std::move(root).on_action<w::ToggleSidebar>(command("sidebar"));
  (void)std::move(root).on_action<w::Search>(command("search"));
  (void)std::move(root).on_action<w::ToggleSize>([weak](const w::ToggleSize&, glaze::Window& win, glaze::App& app) {
    (void)weak.update(app, [&](MusicWindow& mw, Cx& wcx) { mw.toggle_size(win, wcx); });
    app.stop_propagation();
  });
  (void)std::move(root).on_action<w::Quit>([weak](const w::Quit&, glaze::Window&, glaze::App& app) {
    (void)weak.update(app, [&](MusicWindow& mw, Cx& wcx) { mw.quit(wcx); });
    app.stop_propagation();
  });
  (void)std::move(root).on_key_down([weak](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window& win,
                                           glaze::App& app) {
    // Acts in the bubble phase, after a focused child has had its chance to take the key and stop
    // it.
    if (phase != glaze::DispatchPhase::Bubble) return;
    const auto& k = event.keystroke;
    // Tab moves the focus forward and Shift+Tab back. With Ctrl, Alt or the platform key it is
    // left for other handlers.
    if (k.key == "tab" && !k.modifiers.control && !k.modifiers.alt && !k.modifiers.platform) {
      if (k.modifiers.shift) win.focus_prev();
      else win.focus_next();
      app.stop_propagation();
      return;
    }
    if (k.key == "escape") {
      bool handled = false;
      (void)weak.update(app, [&](MusicWindow& mw, Cx&) {
        // Escape means "back" only while the connection view is open. Otherwise it stays unhandled
        // and travels on.
        if (!mw.connection) return;
        handled = true;
        mw.connection->update(app, [](mc::MusicConnection& v, glaze::Context<mc::MusicConnection>& vcx) {
          (void)mc::perform_action(v, "music.connection.back", vcx);
        });
      });
      if (handled) app.stop_propagation();
    }
  });
  // An empty placeholder, which exactly one of the two branches below replaces.
  glaze::AnyElement body = glaze::into_any_element(glaze::div());
  if (connection) {
    connection->update(cx.app(), [&](mc::MusicConnection& view, glaze::Context<mc::MusicConnection>& vcx) {
      // The window has no title bar of its own, so in the connection view this 40 px header is
      // what the user drags to move it.
      auto header = glaze::div().w(Length::full()).h(Length::px(40)).on_mouse_down(
          glaze::MouseButton::Left,
          [](const glaze::MouseDownEvent&, glaze::Window& win, glaze::App&) { win.platform_window().start_window_move(); });
      header.base_style().padding.left = header.base_style().padding.right = DefiniteLength::px(12);
      body = music_shell::core_shell(size.width, size.height, view.dark_window, 0, glaze::into_any_element(std::move(header)),
                                     connection_view(view, scene, vcx), shell_outlines);
    });
  } else {
    panel.update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) { body = m::render_music_panel(p, window, pcx); });
  }
  (void)std::move(root).child(std::move(body));
  std::optional<std::string> strip;
  // A notice from a command takes precedence over the message about the animation preference. An
  // empty notice counts as none, so the preference message can still show.
  if (notice && !notice->empty()) strip = m::presentable_message(*notice, false);
  else if (animation_failure) strip = std::string(kPreferenceUnavailable);
  if (strip)
    (void)std::move(root).child(glaze::div()
                                    .id(glaze::ElementId::name("music.window.notice"))
                                    .absolute()
                                    .left(Length::px(16))
                                    .right(Length::px(16))
                                    .bottom(Length::px(14))
                                    .p(DefiniteLength::px(8))
                                    .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                                    .bg(glaze::to_hsla(glaze::rgba(0x232323F0u)))
                                    .text_size(AbsoluteLength::px(12))
                                    .text_color(glaze::to_hsla(glaze::rgba(0xFFFFFFEBu)))
                                    .child(glaze::text(glaze::SharedString(*strip))));
  // Added after the body and the notice so that the resize areas come later in the tree than what
  // they overlap.
  add_edge_areas(root, size.width, size.height);
  if (receipt) (void)std::move(root).child(workspace::startup_frame_marker(*receipt));
  // Without a scene there is nothing to hand over, so neither the semantic wrapper nor the wake
  // after the frame is set up.
  if (!scene) return glaze::into_any_element(std::move(root));
  // After the frame, once its tree is finished, the wake loop hands it to assistive technology:
  // the tree's own finishing step is queued during paint, this one behind it.
  cx.app().defer([wake = wake](glaze::App& app) { app.defer([wake](glaze::App&) { wake.wake(); }); });
  return glaze::into_any_element(semantic::SemanticElement(std::string(kWindowNode), scene, glaze::into_any_element(std::move(root)))
                                     .root()
                                     .snapshot(m::music_node(std::string(kWindowNode), semantic::Role::Window, std::string(kTitle))));
}

namespace {

// Builds the scene, the panel and the window entity, and connects them. A failure that prevents a
// window is written to `failure` and ends the application; problems with semantics or contours are
// reported on stderr and the window stays.
void open_music_window(glaze::App& app, const Launch& launch, Result<Prepared> prepared, std::optional<std::string>& failure) {
  // The caller has already recorded why the preparation failed. Quitting is still needed, or the
  // application would keep running without a window.
  if (!prepared) return app.quit();
  // Set before the window opens, so the first frame already uses the saved shape family.
  shape::set_current_family(prepared->preferences.shape_family);
  // The variable counts by being present, whatever its value: "0" also reduces motion. It can turn
  // reduced motion on but can't override a saved preference that asks for it.
  const bool reduce_motion = prepared->preferences.reduce_motion || std::getenv(std::string(kReduceMotionVariable).c_str()) != nullptr;
  app.bind_keys(input::text_input_key_bindings());
  app.set_menus(music_menus());
  app.bind_keys(actions::music_window_key_group().bindings);

  glaze::WindowOptions options;
  const glaze::Size<float> size{launch.wide ? kWideWidth : kPortraitWidth, kWindowHeight};
  options.bounds = glaze::centered_bounds(std::nullopt, size, app);
  options.minimum_size = glaze::Size<float>{kMinimumWidth, kMinimumHeight};
  options.app_id = std::string(kApplicationId);
  options.title = std::string(kTitle);
  // The player draws its own rounded shell and is moved by its header, as the workspace window
  // draws its own frame: a window manager's title bar would stand above it.
  options.decorations = glaze::WindowDecorations::Client;

  // The window's place with assistive technology is reserved before the window exists.
  auto reserved = accessibility::AccessibilityInitializer::reserve(kAccessibilityRequests);
  if (!reserved) {
    failure = fmt::format("Music accessibility setup failed: {}", reserved.error().text());
    return app.quit();
  }

  std::optional<workspace::ReceiptCells> receipt;
  if (prepared->receipt) {
    receipt.emplace();
    *receipt->plan = std::move(prepared->receipt);
  }
  // A weak handle that carries the window entity out of the builder below. It stays empty if the
  // builder didn't run.
  std::optional<glaze::WeakEntity<MusicWindow>> built;
  auto handle = glaze::Window::open<MusicWindow>(app, options, [&](glaze::Window& window, glaze::App& app) {
    // One scene is shared by the panel and the window, so their nodes end up in the same tree.
    auto scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(window), semantic::window_readiness());
    auto panel = app.new_entity<m::MusicPanel>([&](glaze::Context<m::MusicPanel>& pcx) {
      auto p = m::MusicPanel::create(launch.state_directory, ::halvo::music::PlaybackProvider::spotify, pcx);
      p.window_layout = true;
      p.reduced_motion = reduce_motion;
      p.semantic_scene = scene;
      return p;
    });
    auto entity = app.new_entity<MusicWindow>([&](Cx& cx) {
      MusicWindow mw{panel};
      mw.state_directory = launch.state_directory;
      mw.sign_in = spotify::configured_sign_in();
      mw.reduce_motion = reduce_motion;
      mw.receipt = receipt;
      mw.scene = scene;
      mw.subscriptions.push_back(cx.subscribe<m::MusicPanelEvent>(
          panel, [](MusicWindow& mw, const glaze::Entity<m::MusicPanel>&, const m::MusicPanelEvent& event, Cx& wcx) {
            mw.on_panel_event(event.request, wcx);
          }));
      // The panel is drawn inside the window's own render, so a change in the panel has to mark
      // the window for redrawing too.
      mw.subscriptions.push_back(cx.observe(panel, [](MusicWindow&, const auto&, Cx& wcx) { wcx.notify(); }));
      return mw;
    });
    // Comes after the window has subscribed to the panel, so a request raised while entering the
    // mode already has a listener.
    panel.update(app, [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) {
      p.panel_shown = true;
      p.enter_mode(pcx);
      p.start_tick(pcx);
      window.focus(p.focus.id());
    });
    // The window manager's close button quits as Ctrl+Q does; the window goes with the application.
    window.on_should_close([weak = entity.downgrade()](glaze::Window&, glaze::App& app) {
      // While the window entity lives, the update succeeds and the callback returns false: the
      // close is held back and the application quits in its own order. Returning true, which lets
      // the window close at once, happens only when the entity is gone.
      return !weak.update(app, [](MusicWindow& mw, Cx& wcx) { mw.quit(wcx); }).has_value();
    });
    entity.update(app, [&](MusicWindow& mw, Cx& wcx) {
      mw.window_id = window.handle.window_id;
      // The reserved initializer must be in place before attach_accessibility runs on the next
      // line.
      mw.accessibility->initializer = *reserved;
      mw.attach_accessibility(window);
      // The desktop's animation preference is followed on a thread of its own, which wakes the
      // window's loop on every change.
      mw.preference = std::make_shared<animation_preference::Watcher>([wake = mw.wake] { wake.wake(); });
      mw.panel.update(app, [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) {
        if (auto refused = p.bind_query_semantics(pcx)) report(fmt::format("Music semantics failed: {}", *refused));
      });
      mw.subscriptions.push_back(wcx.on_app_quit([](MusicWindow& mw, Cx& qcx) { return mw.on_quit(qcx); }));
      mw.start_wake_loop(wcx);
    });
    built = entity.downgrade();
    return entity;
  });
  if (!handle) {
    failure = fmt::format("Music window could not open: {}", handle.error().describe());
    return app.quit();
  }
  (void)app.update_window(handle->window_id, [&](glaze::Window& win, glaze::App&) {
    win.platform_window().set_title(std::string(kTitle));
    // A failure here is reported but doesn't end the launch.
    if (auto started = win.configure_contour_worker(); !started)
      report(fmt::format("Music contour preparation failed: {}", started.error().message));
    win.refresh();
  });
  // Once the window is shown, its accessibility attachment is bound to it.
  if (built)
    app.foreground_executor()
        .spawn([async = app.to_async(), weak = *built, id = handle->window_id]() -> glaze::Future<void> {
          (void)async.update([&](glaze::App& a) {
            (void)a.update_window(id, [&](glaze::Window& win, glaze::App& wa) {
              (void)weak.update(wa, [&](MusicWindow& mw, Cx&) { mw.bind_accessibility(win); });
            });
          });
          co_return;
        })
        .detach();
  if (built) {
    // Catches a Quit that didn't reach the window's root. The root's handler stops the action, so
    // one Quit isn't carried out twice.
    app.on_action<w::Quit>([weak = *built](const w::Quit&, glaze::App& app) {
      (void)weak.update(app, [](MusicWindow& mw, Cx& wcx) { mw.quit(wcx); });
    });
  }
  app.platform().activate(true);
}

}  // namespace

// Blocks until the player has ended. It returns an error when no display was found or the launch
// failed inside the loop, and success after a normal quit.
Status launch_music_window(const runtime::MusicWindowOptions& options) {
  glaze::linux_platform::install_frame_candidates();
  auto platform = glaze::linux_platform::try_select_linux_backend();
  if (!platform) return fail(std::string(kNoDisplay) + platform.error().describe());
  Launch launch;
  launch.state_directory = options.state_directory
                               ? *options.state_directory
                               : (std::filesystem::path(persistence::private_data_directory()) / kDefaultStateFolder).string();
  launch.receipt_path = options.startup_receipt;
  // An empty digest leaves the source unset. That does no harm unless a startup receipt is
  // requested, which prepare_music_player then refuses.
  if (!options.provenance.source_digest.empty())
    launch.source.emplace(std::string(options.provenance.source_digest), std::string(options.provenance.source_revision));
  launch.wide = options.wide_layout;
  // The callbacks below can't return a Status, so they write their error here. It is declared
  // before the application runs and read after, which is why they may refer to it.
  std::optional<std::string> failure;
  glaze::Application application(*platform);
  std::move(application).run([&](glaze::App& app) {
    if (auto configured = app.configure_durable_shutdown(); !configured) {
      failure = fmt::format("Music shutdown could not be configured: {}", configured.error().message);
      return app.quit();
    }
    app.set_asset_source(std::make_shared<interface_assets::InterfaceAssets>());
    // A text system that is already set is kept. Otherwise the platform's own is used, and the
    // Linux one is created if the platform offers none.
    if (!app.text_system()) {
      std::shared_ptr<glaze::PlatformTextSystem> platform_text = app.platform_text_system();
      if (!platform_text) platform_text = glaze::LinuxTextSystem::create();
      app.set_text_system(glaze::TextSystem::create(std::move(platform_text)));
    }
    // Reading the settings may touch the disk, so it runs in the background with its own copy of
    // the launch data. The coroutine below awaits the result and opens the window on the
    // foreground.
    auto preparation = app.background_executor().spawn([launch]() { return prepare_music_player(launch); });
    app.foreground_executor()
        .spawn([preparation = std::move(preparation), async = app.to_async(), launch, &failure]() mutable -> glaze::Future<void> {
          Result<Prepared> prepared = co_await std::move(preparation);
          // open_music_window is called even after a failure, because it is what makes the
          // application quit and lets run return.
          if (!prepared) failure = fmt::format("Music initialization failed: {}", prepared.error().message);
          (void)async.update([&](glaze::App& app) { open_music_window(app, launch, std::move(prepared), failure); });
        })
        .detach();
  });
  if (failure) return fail(*failure);
  return {};
}

// The role program of the standalone player finds the window here once it is linked in.
[[maybe_unused]] const bool kRegistered = (runtime::set_music_window_launcher(&launch_music_window), true);

}  // namespace halvo::ui::music_app
