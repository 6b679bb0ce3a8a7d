#pragma once
// One panel's place in the workspace. Every panel is joined to the workspace by one object that
// answers the same questions (its start, whether it is shown over the current view and what it
// draws there, its shell commands, its cancel key, its part of the quit), and the workspace walks
// the joins for each concern instead of naming each panel. A join that has nothing to say for a
// concern says so in its own file, once; the table test over every join asks each question.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/state/draft_destination.h"
#include "domain/state/workspace_mode.h"
#include "glaze/app/entity.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/element.h"
#include "ui/workspace/surface_openers.h"

namespace glaze {
class App;
class Window;
template <typename T>
class Context;
}  // namespace glaze

namespace halvo {
struct Draft;
struct DomainState;
}  // namespace halvo

namespace halvo::input {
class TextInput;
}  // namespace halvo::input

namespace halvo::quit {
class QuitJoin;
}  // namespace halvo::quit

namespace halvo::settings_account {
struct AccountBinding;
}  // namespace halvo::settings_account

namespace halvo::window_geometry {
struct SizingView;
}  // namespace halvo::window_geometry

namespace halvo::workspace_view {
struct ViewState;
struct RoutingContext;
struct ReceiptInputs;
}  // namespace halvo::workspace_view

namespace halvo::workspace {

class Workspace;
class WorkspaceHost;
struct ViewContents;
using WorkspaceCx = glaze::Context<Workspace>;

// What a surface shown over the current view, or a mode's own panel, draws in the panel's place,
// and whether the mode's composer stays above it (a panel with a field of its own takes the
// composer's place).
struct SurfaceDraw {
  glaze::AnyElement panel;
  bool keeps_composer = true;
};

// A "prefix:" family of commands a join routes, and its sentence for one that arrives while the
// panel is not shown.
struct ShellCommands {
  std::string_view prefix;
  std::string_view no_longer;
};

// What the composer of a mode edits now: the destination's identity (dictation binds to it and
// finds it again by it), its draft (none when the destination no longer exists) and the field
// that edits that draft. An editor is a field whose text is the work itself (the Notes and Voice
// drafts): text in it that differs is unsaved work that routed text may not replace.
struct ComposerDestination {
  DraftDestination destination;
  Draft* draft = nullptr;
  std::optional<glaze::Entity<input::TextInput>> field;
  bool editor = false;
};

class PanelJoin {
 public:
  virtual ~PanelJoin() = default;
  virtual std::string_view panel() const = 0;

  // Made with the workspace, in the order of the joins.
  virtual void start(WorkspaceHost& ws, WorkspaceCx& cx) = 0;

  // ---- opened by its destination numbers (the Plugins list's entries, other panels' requests);
  // none for a panel opened only otherwise. The refusal, or none.
  virtual std::vector<std::uint8_t> destinations() const = 0;
  virtual std::optional<std::string> open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) = 0;

  // ---- shown over the current view, until the mode changes (the built-in tools and viewers)
  virtual bool over_view() const = 0;
  // A mode switch leaves it.
  virtual void leave(WorkspaceHost& ws, WorkspaceCx& cx) = 0;
  // While shown, the view it was opened over and closes back to; none when it keeps none.
  virtual std::optional<SurfaceReturn> surface_return() const { return std::nullopt; }
  // What it draws while shown over the view; none when it is not.
  virtual std::optional<SurfaceDraw> draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) = 0;
  // Each frame, with the frame's view state: tells its panel whether it is on screen.
  virtual void present(WorkspaceHost& ws, const workspace_view::ViewState& state, WorkspaceCx& cx) = 0;
  // Its part of the frame's view state and of the window's sizing while it is shown.
  virtual void describe(workspace_view::ViewState& view, const glaze::App& app) const = 0;
  virtual void size(window_geometry::SizingView& view) const = 0;
  // One step back (the back key, the window's ×) while it is shown: true when it closed back to
  // where it was opened from; false leaves the step to the view below.
  virtual bool step_back(WorkspaceHost& ws, WorkspaceCx& cx) = 0;
  // Escape or Control+C while it is shown: true when the key stopped here.
  virtual bool cancel_key(WorkspaceHost& ws, WorkspaceCx& cx) = 0;

  // ---- its shell commands
  virtual std::vector<ShellCommands> commands() const = 0;
  // `rest` follows `prefix`, one of its commands'; called only while it is shown over the view.
  virtual std::optional<std::string> route(WorkspaceHost& ws, std::string_view prefix, std::string_view rest,
                                           WorkspaceCx& cx) = 0;

  // ---- the account Settings is bound to
  // Another account (or none) from now on: what the panel held for the last one is dropped.
  virtual void account_replaced(WorkspaceHost& ws, WorkspaceCx& cx) = 0;
  // The account now handed to the panels; none when signed out.
  virtual void account_bound(WorkspaceHost& ws, const std::optional<settings_account::AccountBinding>& binding,
                             WorkspaceCx& cx) = 0;

  // ---- its part of the quit; none when the quit asks nothing of it
  virtual std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) = 0;

  // ---- a mode's own panel, drawn while the workspace shows that mode expanded and nothing
  // else (a surface, a document) is over it
  // Its panel, when the current mode is its own; none otherwise.
  virtual std::optional<SurfaceDraw> render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) = 0;
  // Where the keys go in the composer's place while its mode is shown expanded; none leaves
  // them with the composer.
  virtual std::optional<glaze::FocusId> mode_keys(const WorkspaceHost& ws, const glaze::App& app) const = 0;
  // The composer's text of `mode`, submitted: true when the panel took it.
  virtual bool take_text(WorkspaceHost& ws, WorkspaceMode mode, std::string& text, WorkspaceCx& cx) = 0;

  // ---- the composer's destination in a mode of its own, for routed text and dictation
  // Which destination a mode's composer serves is the domain's one mode table
  // (`state::destination_for_mode`); a panel that keeps a selection the table reads (the
  // focused terminal pane, the selected tab or conversation) writes it into `view` here.
  virtual void fill_destination_view(const WorkspaceHost&, DomainState&, const glaze::App&) const {}
  // The draft and field of `destination` when this panel keeps it; none when it is not this
  // join's or its panel is not there (most panels: they answer none here, once).
  virtual std::optional<ComposerDestination> composer_destination(WorkspaceHost&, const DraftDestination&, glaze::App&) {
    return std::nullopt;
  }
  // Why text routed into `mode` must wait now (a recording, a save, a connection settling), as
  // a sentence; none when it may be staged.
  virtual std::optional<std::string> route_gate(const WorkspaceHost&, WorkspaceMode, const glaze::App&) const {
    return std::nullopt;
  }

  // ---- an input method composing in one of its fields that the current view shows: the
  // global shortcuts wait until it ends
  virtual bool composing(const WorkspaceHost&, const glaze::App&) const { return false; }

  // ---- assistive technology editing one of its text fields (named by the field's id)
  // Why the panel takes no edit of that field now (busy, another request's field); none when
  // the id is not one of its fields or the edit may go on.
  virtual std::optional<std::string> field_refusal(const WorkspaceHost&, std::string_view, const glaze::App&) const {
    return std::nullopt;
  }

  // ---- the three duties the window walks the joins for; a panel with nothing of its own for
  // one answers nothing here, once.
  // Assistive technology acting on what its panel draws: the routes of its targets (its fields,
  // controls and editors), set in `context`. Where joins share a kind of target (the text and
  // search fields, the editors), each passes on the ids that are not its own to the route it
  // found there. The workspace asks the joins from last to first, so an earlier join's route
  // wraps the later ones' and is tried first.
  // The routes run within the action, while `ws`, `window` and `cx` are there.
  virtual void accessibility_targets(WorkspaceHost&, workspace_view::RoutingContext&, glaze::Window&, WorkspaceCx&) {}
  // "Ask about this view": what its panel shows of the current view, for the source the view
  // gives Chat; and, while its mode is shown, a source of its own in the view's place (the
  // reviewed System evidence): none when the view's contents answer, else the refusal or none.
  virtual void view_contents(const WorkspaceHost&, ViewContents&, glaze::App&) const {}
  virtual std::optional<std::optional<std::string>> ask_about_view(WorkspaceHost&, WorkspaceCx&) { return std::nullopt; }
  // Its members of the state receipt.
  virtual void state_receipt(const WorkspaceHost&, workspace_view::ReceiptInputs&, const glaze::App&) const {}
};

// A panel shown only over the current view (the built-in tools and viewers): it has no mode of
// its own, so it draws no mode's panel, takes no mode's keys and no composer's text.
class SurfaceJoin : public PanelJoin {
 public:
  std::optional<SurfaceDraw> render_mode(WorkspaceHost&, glaze::Window&, WorkspaceCx&) final { return std::nullopt; }
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost&, const glaze::App&) const final { return std::nullopt; }
  bool take_text(WorkspaceHost&, WorkspaceMode, std::string&, WorkspaceCx&) final { return false; }
};

// A mode's own panel (Music, System, …): it is opened by its mode, never by a destination number,
// and never shown over another view, so the surface concerns are answered none here, once. A mode
// join still answers its own keys, text, commands, account and quit.
class ModeJoin : public PanelJoin {
 public:
  std::vector<std::uint8_t> destinations() const override { return {}; }
  std::optional<std::string> open_destination(WorkspaceHost&, std::uint8_t, WorkspaceCx&) override { return std::nullopt; }
  bool over_view() const final { return false; }
  void leave(WorkspaceHost&, WorkspaceCx&) final {}
  std::optional<SurfaceDraw> draw(WorkspaceHost&, glaze::Window&, WorkspaceCx&) final { return std::nullopt; }
  void describe(workspace_view::ViewState&, const glaze::App&) const final {}
  void size(window_geometry::SizingView&) const final {}
};

}  // namespace halvo::workspace
