#pragma once
// Three small listeners: Enter or Space on an activatable workspace chrome element routes its
// action text through the shell router; a click on the quicklink prompt's Cancel abandons the
// prompt it was rendered for; Escape on the System panel's overview steps the panel back. Each
// holds only a weak handle and does nothing once its entity is gone.

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/context.h"
#include "glaze/elements/interactivity.h"
#include "glaze/window/window.h"
#include "ui/tool_panels/keyboard_activation.h"

namespace halvo {

using KeyDownListener = std::function<void(const glaze::KeyDownEvent&, glaze::DispatchPhase, glaze::Window&, glaze::App&)>;
using ClickListener = std::function<void(const glaze::ClickEvent&, glaze::Window&, glaze::App&)>;

namespace workspace {

// What the workspace offers the key listener: its shell router and its feedback text (the
// notice the feedback strip shows; setting it redraws the workspace).
template <typename W>
concept ChromeWorkspace = requires(W& w, std::string_view action, std::string text, glaze::Context<W>& cx) {
  { w.route_shell_action(action, cx) } -> std::same_as<std::optional<std::string>>;
  w.set_notice(std::move(text), cx);
};

// What the Cancel click reads and does: the pending prompt's generation (none without one),
// whether a launch from it awaits the desktop's acknowledgement, and abandoning it, which
// returns the workspace to what the prompt was opened over.
template <typename W>
concept QuicklinkPromptWorkspace = requires(W& w, const W& cw, glaze::Window& window, glaze::Context<W>& cx) {
  { cw.pending_quicklink_generation(cx.app()) } -> std::same_as<std::optional<std::uint64_t>>;
  { cw.quicklink_launch_awaiting(cx.app()) } -> std::convertible_to<bool>;
  w.abandon_quicklink_prompt(window, cx);
};

template <ChromeWorkspace W>
KeyDownListener on_action_key_down(std::string action, glaze::WeakEntity<W> workspace) {
  return [action = std::move(action), workspace](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                                 glaze::Window& window, glaze::App& app) {
    if (phase != glaze::DispatchPhase::Bubble) return;
    const std::string& key = event.keystroke.key;
    if (key != "enter" && key != "space") return;
    auto strong = workspace.upgrade();
    if (!strong) return;
    strong->update(app, [&](W& w, glaze::Context<W>& cx) {
      // A focus the action moves goes to this window at once.
      if constexpr (requires { w.set_acting_window(&window); }) w.set_acting_window(&window);
      if (auto feedback = w.route_shell_action(action, cx)) w.set_notice(std::move(*feedback), cx);
      if constexpr (requires { w.set_acting_window(nullptr); }) w.set_acting_window(nullptr);
      // Drawn again as a click on the control would: the action may change what is shown.
      cx.notify();
    });
    app.stop_propagation();
  };
}

template <QuicklinkPromptWorkspace W>
ClickListener on_quicklink_cancel_click(glaze::WeakEntity<W> workspace, std::uint64_t generation) {
  return [workspace, generation](const glaze::ClickEvent&, glaze::Window& window, glaze::App& app) {
    auto strong = workspace.upgrade();
    if (!strong) return;
    strong->update(app, [&](W& w, glaze::Context<W>& cx) {
      if (w.pending_quicklink_generation(cx.app()) != generation || w.quicklink_launch_awaiting(cx.app())) return;
      w.abandon_quicklink_prompt(window, cx);
    });
  };
}

}  // namespace workspace

namespace system {

// What the System panel offers: its action entry (a refusal is an error value).
template <typename P>
concept OverviewPanel = requires(P& p, glaze::Window* window, glaze::Context<P>& cx) {
  { p.handle_action(std::string_view("back"), window, cx).has_value() } -> std::convertible_to<bool>;
};

// Escape on the overview element "system.overview", whatever the modifiers.
template <OverviewPanel P>
KeyDownListener on_overview_key_down(glaze::WeakEntity<P> panel) {
  return [panel](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window& window, glaze::App& app) {
    if (phase != glaze::DispatchPhase::Bubble) return;
    if (tool_panels::system_panel_key(event.keystroke.key) != tool_panels::KeyRoute::Back) return;
    auto strong = panel.upgrade();
    if (!strong) return;
    // Escape only steps back: a refusal (the overview is not shown) changes nothing on screen.
    strong->update(app, [&](P& p, glaze::Context<P>& cx) { (void)p.handle_action(tool_panels::kSystemBackAction, &window, cx); });
    app.stop_propagation();
  };
}

}  // namespace system
}  // namespace halvo
