#pragma once
// Three small listeners: Enter or Space on an activatable workspace chrome element routes its
// action text through the shell router; a click on the quicklink prompt's Cancel abandons the
// prompt it was rendered for; Escape on the System panel's overview steps the panel back. Each
// holds only a weak handle and does nothing once its entity is gone.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/context.h"
#include "glaze/elements/interactivity.h"
#include "glaze/window/window.h"

namespace halvo {

using KeyDownListener = std::function<void(const glaze::KeyDownEvent&, glaze::DispatchPhase, glaze::Window&, glaze::App&)>;
using ClickListener = std::function<void(const glaze::ClickEvent&, glaze::Window&, glaze::App&)>;

namespace workspace {

// What the workspace offers the listeners: its shell router, its feedback text and its pending
// quicklink prompt.
template <typename W>
concept ChromeWorkspace = requires(W& w, std::string_view action, glaze::Window& window, glaze::Context<W>& cx) {
  { w.route_shell_action(action, window, cx) } -> std::same_as<std::optional<std::string>>;
  { w.feedback_text } -> std::convertible_to<std::optional<std::string>>;
  w.pending_quicklink_prompt;
  w.pending_quicklink_prompt->generation;
  w.pending_quicklink_prompt->return_mode;
  w.pending_quicklink_prompt->return_option;
  { w.pending_quicklink_prompt->launch_awaiting_acknowledgement } -> std::convertible_to<bool>;
  w.set_mode(w.pending_quicklink_prompt->return_mode, w.pending_quicklink_prompt->return_option, window, cx);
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
      if (auto feedback = w.route_shell_action(action, window, cx)) {
        w.feedback_text = std::move(*feedback);
        cx.notify();
      }
    });
    app.stop_propagation();
  };
}

template <ChromeWorkspace W>
ClickListener on_quicklink_cancel_click(glaze::WeakEntity<W> workspace, std::uint64_t generation) {
  return [workspace, generation](const glaze::ClickEvent&, glaze::Window& window, glaze::App& app) {
    auto strong = workspace.upgrade();
    if (!strong) return;
    strong->update(app, [&](W& w, glaze::Context<W>& cx) {
      auto& prompt = w.pending_quicklink_prompt;
      if (!prompt || prompt->generation != generation || prompt->launch_awaiting_acknowledgement) return;
      auto mode = prompt->return_mode;
      auto option = prompt->return_option;
      prompt.reset();
      w.set_mode(mode, option, window, cx);
    });
  };
}

}  // namespace workspace

namespace system {

template <typename P>
concept OverviewPanel = requires(P& p, glaze::Window& window, glaze::Context<P>& cx) {
  { p.handle_action(std::string_view("back"), window, cx) } -> std::same_as<std::optional<std::string>>;
  { p.message_text } -> std::convertible_to<std::optional<std::string>>;
};

// Escape on the overview element "system.overview", whatever the modifiers.
template <OverviewPanel P>
KeyDownListener on_overview_key_down(glaze::WeakEntity<P> panel) {
  return [panel](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window& window, glaze::App& app) {
    if (phase != glaze::DispatchPhase::Bubble) return;
    if (event.keystroke.key != "escape") return;
    auto strong = panel.upgrade();
    if (!strong) return;
    strong->update(app, [&](P& p, glaze::Context<P>& cx) {
      if (auto message = p.handle_action("back", window, cx)) p.message_text = std::move(*message);
    });
    app.stop_propagation();
  };
}

}  // namespace system
}  // namespace halvo
