/*
 * Adapts a TerminalPanel entity to the TerminalPaneLink interface, so keys, text and pastes given
 * to the link reach the panel's own methods. Keystrokes and key events are first turned into an
 * outcome with the modes of the panel's live snapshot; carry_out then applies it, through the same
 * submit and paste methods that direct callers use. Each call asks the panel for its snapshot
 * again, so no terminal state is cached here.
 */
#include "ui/workspace/terminal_pane_link.h"

#include "glaze/app/app.h"
#include "glaze/app/context.h"
#include "ui/input/terminal_keys.h"

namespace halvo::workspace {
namespace {

using terminal::TerminalPanel;

// Empty when there is no snapshot or it carries no modes, which leaves that case to the key
// encoder. The initializer is positional, so its order must follow the fields of
// input::TerminalModes.
std::optional<input::TerminalModes> modes_of(const TerminalPanel& panel) {
  auto snapshot = panel.live_snapshot();
  if (!snapshot || !snapshot->modes) return std::nullopt;
  const auto& m = *snapshot->modes;
  return input::TerminalModes{m.application_cursor, m.application_keypad, m.bracketed_paste, m.mouse != 0,
                              m.mouse_encoding};
}

class PanelLink final : public input::TerminalPaneLink {
 public:
  explicit PanelLink(glaze::Entity<TerminalPanel> panel) : panel_(std::move(panel)) {}

  glaze::EntityId pane_id() const override { return panel_.entity_id(); }
  bool alive(glaze::App&) const override { return true; }
  bool foreground_holds_input(glaze::App& app) const override {
    auto snapshot = panel_.read(app).live_snapshot();
    return snapshot && terminal::foreground_owns_input(*snapshot);
  }
  void submit_input(std::string bytes, glaze::App& app) override {
    panel_.update(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) { p.send_text(bytes, cx); });
  }
  void paste_text(std::string text, glaze::App& app) override {
    panel_.update(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) { p.paste_into_terminal(text, cx); });
  }
  bool send_keystroke(const glaze::Keystroke& keystroke, glaze::Window&, glaze::App& app) override {
    return carry_out(input::terminal_keystroke_outcome(keystroke, modes_of(panel_.read(app))), app);
  }
  bool send_key_event(const glaze::KeyDownEvent& event, glaze::Window&, glaze::App& app) override {
    return carry_out(input::terminal_key_event_outcome(event, modes_of(panel_.read(app))), app);
  }

 private:
  bool carry_out(const input::TerminalKeyOutcome& outcome, glaze::App& app) {
    using Kind = input::TerminalKeyOutcome::Kind;
    switch (outcome.kind) {
      case Kind::NotHandled: return false;
      case Kind::Submit: submit_input(outcome.bytes, app); return true;
      case Kind::Paste: {
        auto item = app.platform().read_from_clipboard();
        // An empty clipboard or an item without text pastes nothing, yet the key still counts as
        // handled.
        if (item)
          if (auto text = item->text()) paste_text(std::move(*text), app);
        return true;
      }
      case Kind::Copy: return true;  // the composer holds no cell selection of its own
      case Kind::Status:
        panel_.update(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
          p.set_view_status(std::string(outcome.status));
          cx.notify();
        });
        return true;
    }
    return false;
  }

  glaze::Entity<TerminalPanel> panel_;
};

}  // namespace

std::shared_ptr<input::TerminalPaneLink> terminal_pane_link(glaze::Entity<terminal::TerminalPanel> panel) {
  return std::make_shared<PanelLink>(std::move(panel));
}

bool pane_takes_live_input(const terminal::TerminalPanel& panel) {
  const auto session = panel.selected_session();
  const auto snapshot = panel.live_snapshot();
  // The snapshot must belong to the selected session: with "b" selected and a snapshot of "a", the
  // answer is false even if a program in "a" owns input.
  return session && snapshot && snapshot->session.id == *session && terminal::foreground_owns_input(*snapshot);
}

}  // namespace halvo::workspace
