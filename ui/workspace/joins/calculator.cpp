/*
 * Connects the calculator panel to the workspace as a surface shown over the current view. start()
 * creates the panel, subscribes to its changes and loads its saved data in the background. Opening
 * goes through open_viewer with a short-lived Host, whose callbacks lead back to show() and
 * focus(). From then on over_view(), true when the panel exists and open_ is set, gates drawing,
 * sizing, keys and stepping back. expression_ mirrors the panel's text for sizing, and return_
 * holds the place that step_back() restores.
 */
#include "ui/workspace/joins/calculator.h"

#include <filesystem>

#include "domain/validators/unicode_text.h"
#include "glaze/elements/div.h"
#include "ui/calculator/calculator_panel.h"
#include "ui/plugins/native_inventory.h"
#include "ui/input/text_input.h"
#include "ui/quit/quit_join.h"
#include "ui/workspace/field_identity.h"
#include "ui/window_geometry/size_targets.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace calc = halvo::calculator;
using CalculatorCx = glaze::Context<calc::CalculatorPanel>;

// What opening the viewer needs of the workspace.
class CalculatorJoin::Host final : public ViewerHost {
 public:
  Host(CalculatorJoin& join, WorkspaceHost& ws, WorkspaceCx& cx) : join_(join), ws_(ws), cx_(cx) {}
  SurfaceReturn return_target() const override { return join_.return_target(ws_); }
  void set_mode(WorkspaceMode mode, std::uint8_t presentation) override { ws_.set_mode(mode, presentation, cx_); }
  void show_viewer(Viewer, SurfaceReturn back) override { join_.show(back, cx_); }
  // The viewer's frame is the calculator's own size, never one the user adjusted for the bar.
  void clear_controlled_frame_and_work_area() override {}
  void sync_native_frame() override { ws_.fit_window(cx_); }
  void reconcile_native_geometry() override {}
  void focus_viewer(Viewer) override { join_.focus(ws_, cx_); }

 private:
  CalculatorJoin& join_;
  WorkspaceHost& ws_;
  WorkspaceCx& cx_;
};

void CalculatorJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  calculator_ = cx.app().new_entity<calc::CalculatorPanel>(
      [&](CalculatorCx& pcx) { return calc::CalculatorPanel::create({}, pcx); });
  calculator_->update(cx.app(), [&](calc::CalculatorPanel& p, CalculatorCx&) { p.set_semantic_scene(ws.semantic_scene()); });
  auto field = calculator_->read(cx.app()).input();
  (void)bind_field_identity(field, ws.semantic_scene(),
                            {"calculator.search", "Calculator expression", "Calculator input binding failed: "}, cx.app());
  // The join lives as long as the workspace that holds these subscriptions.
  ws.keep_subscription(cx.observe(*calculator_, [this](Workspace&, const auto& panel, WorkspaceCx& wcx) {
    // Copied even while the viewer is hidden, so the next opening is sized for the current text.
    expression_ = panel.read(wcx.app()).expression();
    if (over_view()) wcx.notify();
  }));
  // size() hands out expression_, so the copy is refreshed before fit_window() is asked for a new
  // fit.
  ws.keep_subscription(cx.subscribe<calc::CalculatorHeightChanged>(
      *calculator_, [this](Workspace& w_entity, const auto& panel, const calc::CalculatorHeightChanged&, WorkspaceCx& wcx) {
        WorkspaceHost& w = workspace_host(w_entity);
        expression_ = panel.read(wcx.app()).expression();
        if (over_view()) w.fit_window(wcx);
      }));
  // The history and the saved rates are read once, off the interface thread; the panel takes
  // the result in one update.
  auto job = cx.app().background_executor().spawn(
      [root = std::filesystem::path(ws.state_directory())] { return calc::load_calculator(root); });
  // Both the panel and the workspace are held weakly, so a slow load does not keep either alive;
  // if one is gone, its update is skipped and the result ignored.
  auto deliver = [job = std::move(job), panel = calculator_->downgrade()](glaze::WeakEntity<Workspace> weak,
                                                                         glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto loaded = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)panel.update(a, [&](calc::CalculatorPanel& p, CalculatorCx& pcx) { p.apply_load(std::move(loaded), pcx); });
      (void)weak.update(a, [](Workspace&, WorkspaceCx& wcx) { wcx.notify(); });
    });
  };
  // Kept in a member so that the task handle outlasts start().
  load_task_ = cx.spawn(std::move(deliver));
}

// The list has one entry, which is why open_destination() can ignore the number it is given.
std::vector<std::uint8_t> CalculatorJoin::destinations() const {
  return {static_cast<std::uint8_t>(halvo::plugins::NativePluginTarget::calculator)};
}

void CalculatorJoin::open_calculator_viewer(WorkspaceHost& ws, WorkspaceCx& cx, std::optional<std::string> expression) {
  // Checked before anything changes: a refused open leaves the panel's expression as it was.
  if (!calculator_ || ws.closing()) return;
  // Without a value the field keeps its earlier text; a given but empty string still replaces it.
  if (expression)
    calculator_->update(cx.app(), [&](calc::CalculatorPanel& p, CalculatorCx& pcx) { p.set_expression(*expression, pcx); });
  ws.capture_window_target(cx);
  // Host lives on the stack and holds only references, so it is valid just for the duration of
  // this call.
  Host host(*this, ws, cx);
  open_viewer(Viewer::Calculator, host);
}

SurfaceReturn CalculatorJoin::return_target(const WorkspaceHost& ws) const { return ws.return_target(); }

void CalculatorJoin::show(SurfaceReturn back, WorkspaceCx& cx) {
  open_ = true;
  return_ = back;
  cx.notify();
}

void CalculatorJoin::focus(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!calculator_) return;
  // Focus goes to the text input inside the panel, so typing lands in the expression at once.
  ws.move_focus(calculator_->read(cx.app()).input().read(cx.app()).focus_handle().id(), cx);
}

bool CalculatorJoin::step_back(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!over_view()) return false;
  // Only the open flag is dropped: the panel and its expression survive, and a later open without
  // an expression shows them again.
  open_ = false;
  ws.set_mode(return_.mode, return_.presentation, cx);
  return true;
}

// Returning true means the key was used here, false that the calculator is not shown. With "2+2"
// in the field the press clears it and refocuses; with only spaces the trimmed text is empty, so
// the window is hidden instead.
bool CalculatorJoin::cancel_key(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!over_view()) return false;
  const auto& input = calculator_->read(cx.app()).input().read(cx.app());
  // An input method still composing keeps its text; the key only ends there.
  if (input.is_composing()) return true;
  if (!unicode_text::trim(input.text()).empty()) {
    // The expression is cleared as any new one is typed.
    calculator_->update(cx.app(), [](calc::CalculatorPanel& p, CalculatorCx& pcx) { p.clear_calculator_input(pcx); });
    focus(ws, cx);
    return true;
  }
  // Nothing to clear: the window goes, with the calculator still open for its return.
  ws.settle_note_audio(cx);
  ws.hide_window(cx);
  return true;
}

std::optional<SurfaceDraw> CalculatorJoin::draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  // over_view() also proves that calculator_ is set, which the dereference below relies on.
  if (!over_view()) return std::nullopt;
  const auto [dark, palette] = ws.appearance();
  SurfaceDraw out{glaze::into_any_element(glaze::div())};
  calculator_->update(cx.app(), [&](calc::CalculatorPanel& p, CalculatorCx& pcx) {
    // Set ahead of render() in the same update, so this frame is drawn with the current
    // appearance.
    p.set_display(dark, palette, pcx);
    out.panel = p.render(window, pcx);
  });
  return out;
}

void CalculatorJoin::describe(workspace_view::ViewState& view, const glaze::App&) const {
  if (over_view()) view.surface = workspace_view::AuxiliarySurface{workspace_view::AuxiliarySurface::Kind::Calculator};
}

// No App is passed in, so the panel cannot be read here; the copy in expression_ stands in for it.
// While hidden, the view is left untouched for whatever else fills it.
void CalculatorJoin::size(window_geometry::SizingView& view) const {
  if (!over_view()) return;
  view.auxiliary = window_geometry::surface::kCalculator;
  view.calculator_expression = expression_;
}

// The prefix is ignored because commands() lists just one; the panel's own answer is passed back
// unchanged.
std::optional<std::string> CalculatorJoin::route(WorkspaceHost&, std::string_view, std::string_view rest, WorkspaceCx& cx) {
  return calculator_->update(cx.app(), [&](calc::CalculatorPanel& p, CalculatorCx& pcx) { return p.handle_named_action(rest, pcx); });
}

namespace {

// The Calculator holds a quit while its history save runs or another is queued.
class CalculatorQuitJoin final : public quit::QuitJoin {
 public:
  CalculatorQuitJoin(glaze::App& app, const std::optional<glaze::Entity<calc::CalculatorPanel>>& panel) : app_(app), panel_(panel) {}
  std::string_view panel() const override { return "calculator"; }
  quit::QuitSteps answers() const override { return quit::quit_steps({quit::QuitStep::CalculatorHistorySaving}); }
  bool calculator_history_saving() override {
    // A copy of the handle keeps the panel alive for the read; an empty one means there is no save
    // to wait for.
    auto strong = panel_;
    return strong && strong->read(app_).history_saving();
  }

 private:
  glaze::App& app_;
  // Refers to the join's own member rather than a copy, so it follows the join's current panel and
  // must not outlive the join.
  const std::optional<glaze::Entity<calc::CalculatorPanel>>& panel_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> CalculatorJoin::quit_join(WorkspaceCx& cx) {
  return std::make_shared<CalculatorQuitJoin>(cx.app(), calculator_);
}

bool CalculatorJoin::composing(const WorkspaceHost&, const glaze::App& app) const {
  // The order matters: over_view() is false without a panel, and the short circuit then skips the
  // dereference.
  return over_view() && calculator_->read(app).composing(app);
}

}  // namespace halvo::workspace
