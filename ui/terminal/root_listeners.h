#pragma once
// The window-wide listeners of the main window's workspace root: nine application actions, a
// middle-button press that moves the window by its background, the right-button modes menu, and
// the back step that Collapse and ClearFilter share. The workspace shell owns what they call:
// `root_shell(w)`, found beside `W` (the workspace view's type), answers with the members
// `RootShellOf` lists; a view that answers them itself returns itself.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "glaze/window/window.h"
#include "ui/actions/actions.h"
#include "ui/terminal/workspace.h"

namespace halvo::terminal::root {

inline constexpr int kTerminalMode = 1;
inline constexpr int kSystemMode = 7;
inline constexpr int kSettingsMode = 13;
// From this shell presentation state on, the window is framed: the middle button moves it and
// the right button leaves the modes menu to the panels.
inline constexpr int kFramedPresentation = 2;

template <typename S, typename W>
concept RootShellOf = requires(S& w, const S& cw, glaze::Window& window, glaze::Context<W>& cx, std::string text) {
  { cw.tabs_overlay_shown() } -> std::convertible_to<bool>;
  { w.hide_tabs_overlay(cx) };
  { cw.current_mode() } -> std::convertible_to<int>;
  { cw.terminal_workspace() } -> std::convertible_to<std::optional<glaze::Entity<workspace::TerminalWorkspace>>>;
  { cw.mode_chooser_open() } -> std::convertible_to<bool>;
  { w.close_mode_chooser(window, cx) };
  { cw.launcher_menu_open() } -> std::convertible_to<bool>;
  { cw.system_can_go_back(cx.app()) } -> std::convertible_to<bool>;
  { w.system_back(window, cx) } -> std::convertible_to<bool>;
  { w.general_back(window, cx) };
  { w.escape_to_terminal_program(window, cx) } -> std::convertible_to<bool>;
  { w.transition_to_mode(kSettingsMode, window, cx) };
  { w.prepare_quit(window, cx) };
  { w.choose_mode(window, cx) };
  { w.toggle_focus(window, cx) };
  { w.toggle_fullsize(window, cx) };
  { w.toggle_size(window, cx) };
  { w.toggle_footer(window, cx) };
  { cw.presentation_state() } -> std::convertible_to<int>;
  { cw.compositor_places_window() } -> std::convertible_to<bool>;
  { w.apply_menu_action(std::string_view("modes"), window, cx) } -> std::convertible_to<std::optional<std::string>>;
  { w.set_status_text(text, cx) };
};

template <typename W>
concept RootShell = requires(W& w) { root_shell(w); } &&
                    RootShellOf<std::remove_reference_t<decltype(root_shell(std::declval<W&>()))>, W>;

// Leaves a transient state when one is showing: the tabs overlay, else the terminal's actions
// menu in the terminal mode. True when it left one.
template <RootShell W>
bool dismiss_transient(W& view, glaze::Window& window, glaze::Context<W>& cx) {
  (void)window;
  auto&& w = root_shell(view);
  if (w.tabs_overlay_shown()) {
    w.hide_tabs_overlay(cx);
    cx.notify();
    return true;
  }
  if (w.current_mode() != kTerminalMode) return false;
  auto terminal = w.terminal_workspace();
  if (!terminal) return false;
  return terminal->update(cx.app(), [](workspace::TerminalWorkspace& t, workspace::TerminalWorkspace::Cx& tcx) {
    const bool open = t.actions_menu_open();
    t.close_actions_menu(tcx);
    return open;
  });
}

// The back step of Collapse and ClearFilter: one transient state, the mode chooser, the System
// panel's own view, then the workspace's general back step.
template <RootShell W>
void go_back(W& view, glaze::Window& window, glaze::Context<W>& cx) {
  if (dismiss_transient(view, window, cx)) return;
  auto&& w = root_shell(view);
  if (w.mode_chooser_open()) {
    w.close_mode_chooser(window, cx);
    return;
  }
  if (w.current_mode() == kSystemMode && !w.launcher_menu_open() && w.system_can_go_back(cx.app()) &&
      w.system_back(window, cx))
    return;
  w.general_back(window, cx);
}

// A middle press on the background of a framed window whose placement is ours starts a move.
// Reached through `add_root_pointer` below, which the workspace's root registers.
template <RootShell W>
bool on_root_mouse_down(W& view, glaze::Window& window) {
  auto&& w = root_shell(view);
  if (w.presentation_state() < kFramedPresentation || w.compositor_places_window()) return false;
  window.platform_window().start_window_move();
  return true;
}

// A right press on an unframed window without a launcher menu opens the modes menu; the press
// goes no further. Reached through `register_root_right_click` below, which the workspace's
// root registers.
template <RootShell W>
bool on_root_right_click(W& view, glaze::Window& window, glaze::Context<W>& cx) {
  auto&& w = root_shell(view);
  if (w.presentation_state() >= kFramedPresentation || w.launcher_menu_open()) return false;
  if (auto refusal = w.apply_menu_action("modes", window, cx)) {
    w.set_status_text(std::move(*refusal), cx);
    cx.notify();
  }
  return true;
}

// Registers the nine application actions on `d`, in the order the window lists its actions.
template <RootShell W, typename Element>
void add_root_actions(Element& d, glaze::WeakEntity<W> weak) {
  auto in_workspace = [weak](glaze::App& app, auto&& f) {
    if (auto strong = weak.upgrade()) strong->update(app, f);
  };
  namespace a = actions;
  auto on = [&]<typename A>(auto body) {
    (void)std::move(d).template on_action<A>([in_workspace, body](const A&, glaze::Window& window, glaze::App& app) {
      in_workspace(app, [&](W& view, glaze::Context<W>& cx) { body(view, window, cx); });
    });
  };
  on.template operator()<a::workspace::ToggleFooter>(
      [](W& view, glaze::Window& window, glaze::Context<W>& cx) { root_shell(view).toggle_footer(window, cx); });
  on.template operator()<a::workspace::ToggleSize>(
      [](W& view, glaze::Window& window, glaze::Context<W>& cx) { root_shell(view).toggle_size(window, cx); });
  on.template operator()<a::workspace::ToggleFullsize>(
      [](W& view, glaze::Window& window, glaze::Context<W>& cx) { root_shell(view).toggle_fullsize(window, cx); });
  on.template operator()<a::workspace::ToggleFocus>(
      [](W& view, glaze::Window& window, glaze::Context<W>& cx) { root_shell(view).toggle_focus(window, cx); });
  on.template operator()<a::workspace::ChooseMode>([](W& view, glaze::Window& window, glaze::Context<W>& cx) {
    auto&& w = root_shell(view);
    if (w.mode_chooser_open())
      w.close_mode_chooser(window, cx);
    else
      w.choose_mode(window, cx);
  });
  on.template operator()<a::workspace::Quit>(
      [](W& view, glaze::Window& window, glaze::Context<W>& cx) { root_shell(view).prepare_quit(window, cx); });
  // Escape is bound to Collapse; while the terminal composer types into a program, that program
  // takes the key instead.
  on.template operator()<a::workspace::Collapse>([](W& view, glaze::Window& window, glaze::Context<W>& cx) {
    if (!root_shell(view).escape_to_terminal_program(window, cx)) go_back(view, window, cx);
  });
  on.template operator()<a::file_finder::ClearFilter>(
      [](W& view, glaze::Window& window, glaze::Context<W>& cx) { go_back(view, window, cx); });
  on.template operator()<a::workspace::Settings>([](W& view, glaze::Window& window, glaze::Context<W>& cx) {
    root_shell(view).transition_to_mode(kSettingsMode, window, cx);
  });
}

// Registers the middle-button press that moves the window by its background on `d`.
template <RootShell W, typename Element>
void add_root_pointer(Element& d, glaze::WeakEntity<W> weak) {
  (void)std::move(d).on_mouse_down(glaze::MouseButton::Middle,
                                   [weak](const glaze::MouseDownEvent&, glaze::Window& window, glaze::App& app) {
                                     if (auto strong = weak.upgrade())
                                       strong->update(app, [&](W& w, glaze::Context<W>&) { (void)on_root_mouse_down(w, window); });
                                   });
}

// The capture-phase right-button listener: registered on the window while the root paints.
template <RootShell W>
void register_root_right_click(glaze::Window& window, glaze::WeakEntity<W> weak, glaze::Bounds<float> root_bounds) {
  window.on_mouse_event([weak, root_bounds](const glaze::InputEvent& event, glaze::DispatchPhase phase, glaze::Window& window,
                                            glaze::App& app) {
    const auto* down = std::get_if<glaze::MouseDownEvent>(&event);
    if (!down || phase != glaze::DispatchPhase::Capture || down->button != glaze::MouseButton::Right ||
        !glaze::contains(root_bounds, down->position))
      return;
    auto strong = weak.upgrade();
    if (!strong) return;
    const bool taken = strong->update(app, [&](W& w, glaze::Context<W>& cx) { return on_root_right_click(w, window, cx); });
    if (taken) app.stop_propagation();
  });
}

}  // namespace halvo::terminal::root
