// The Calculator viewer inside the workspace: the panel is built with the workspace and its
// history and rates are loaded once in the background; its global shortcut and the Plugins
// entry open it over the Search bar, "calculator:" commands reach it while it is shown, Escape
// clears its expression (and leaves it once empty), its height follows the expression, and the
// quit waits while a history save runs. What the calculator does lives in ui/calculator.

#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace calc = halvo::calculator;
using glaze::Context;
using CalculatorCx = Context<calc::CalculatorPanel>;

namespace {

// What opening the viewer needs of the workspace.
class CalculatorViewerHost final : public ViewerHost {
 public:
  CalculatorViewerHost(Workspace& ws, Context<Workspace>& cx) : ws_(ws), cx_(cx) {}
  SurfaceReturn return_target() const override { return ws_.calculator_return_target(); }
  void set_mode(WorkspaceMode mode, std::uint8_t presentation) override { ws_.set_mode(mode, presentation, cx_); }
  void show_viewer(Viewer, SurfaceReturn back) override { ws_.show_calculator(back, cx_); }
  // The viewer's frame is the calculator's own size, never one the user adjusted for the bar.
  void clear_controlled_frame_and_work_area() override {}
  void sync_native_frame() override { ws_.fit_window(cx_); }
  void reconcile_native_geometry() override {}
  void focus_viewer(Viewer) override { ws_.focus_calculator(cx_); }

 private:
  Workspace& ws_;
  Context<Workspace>& cx_;
};

}  // namespace

void Workspace::start_calculator(Context<Workspace>& cx) {
  calculator_ = cx.app().new_entity<calc::CalculatorPanel>(
      [&](CalculatorCx& pcx) { return calc::CalculatorPanel::create({}, pcx); });
  calculator_->update(cx.app(), [&](calc::CalculatorPanel& p, CalculatorCx&) { p.set_semantic_scene(semantic_scene_); });
  subscriptions_.push_back(cx.observe(*calculator_, [](Workspace& ws, const auto& panel, Context<Workspace>& wcx) {
    ws.calculator_expression_ = panel.read(wcx.app()).expression();
    if (ws.calculator_shown()) wcx.notify();
  }));
  subscriptions_.push_back(cx.subscribe<calc::CalculatorHeightChanged>(
      *calculator_, [](Workspace& ws, const auto& panel, const calc::CalculatorHeightChanged&, Context<Workspace>& wcx) {
        ws.calculator_expression_ = panel.read(wcx.app()).expression();
        if (ws.calculator_shown()) ws.fit_window(wcx);
      }));
  // The history and the saved rates are read once, off the interface thread; the panel takes
  // the result in one update.
  auto job = cx.app().background_executor().spawn(
      [root = std::filesystem::path(state_directory_)] { return calc::load_calculator(root); });
  auto deliver = [job = std::move(job), panel = calculator_->downgrade()](glaze::WeakEntity<Workspace> weak,
                                                                         glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto loaded = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)panel.update(a, [&](calc::CalculatorPanel& p, CalculatorCx& pcx) { p.apply_load(std::move(loaded), pcx); });
      (void)weak.update(a, [](Workspace&, Context<Workspace>& wcx) { wcx.notify(); });
    });
  };
  calculator_load_task_ = cx.spawn(std::move(deliver));
}

void Workspace::open_calculator(Context<Workspace>& cx) {
  if (!calculator_ || closing()) return;
  capture_window_target(cx);
  CalculatorViewerHost host(*this, cx);
  open_viewer(Viewer::Calculator, host);
}

SurfaceReturn Workspace::calculator_return_target() const {
  if (calculator_open_) return calculator_return_;
  return SurfaceReturn{mode_, presentation_};
}

void Workspace::show_calculator(SurfaceReturn back, Context<Workspace>& cx) {
  calculator_open_ = true;
  calculator_return_ = back;
  cx.notify();
}

void Workspace::focus_calculator(Context<Workspace>& cx) {
  if (!calculator_) return;
  move_focus(calculator_->read(cx.app()).input().read(cx.app()).focus_handle().id(), cx);
}

void Workspace::close_calculator(Context<Workspace>&) { calculator_open_ = false; }

bool Workspace::calculator_cancel_key(Context<Workspace>& cx) {
  if (!calculator_shown()) return false;
  const bool empty = calculator_->read(cx.app()).input().read(cx.app()).text().empty();
  if (!empty) {
    // The expression is cleared as any new one is typed.
    calculator_->update(cx.app(), [](calc::CalculatorPanel& p, CalculatorCx& pcx) { p.set_expression("", pcx); });
    focus_calculator(cx);
    return true;
  }
  const SurfaceReturn back = calculator_return_;
  set_mode(back.mode, back.presentation, cx);
  return true;
}

glaze::AnyElement Workspace::render_calculator(glaze::Window& window, Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  calculator_->update(cx.app(), [&](calc::CalculatorPanel& p, CalculatorCx& pcx) {
    p.set_display(dark, palette, pcx);
    out = p.render(window, pcx);
  });
  return out;
}

std::optional<std::string> Workspace::route_calculator(std::string_view rest, Context<Workspace>& cx) {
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
    auto strong = panel_;
    return strong && strong->read(app_).history_saving();
  }

 private:
  glaze::App& app_;
  const std::optional<glaze::Entity<calc::CalculatorPanel>>& panel_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> Workspace::calculator_quit_join(Context<Workspace>& cx) {
  return std::make_shared<CalculatorQuitJoin>(cx.app(), calculator_);
}

}  // namespace halvo::workspace
