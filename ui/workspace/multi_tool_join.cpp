// The Multi Tool inside the workspace: opened from the Modes menu, its hotkey and the router,
// built in the background the first time (its credential store and web configuration), shown
// over the current view, kept in step with the web search setting, answered when it asks for
// another surface, and settled by the quit. What the panel does lives in ui/multi_tool.

#include <fmt/format.h>

#include "platform/accounts/credential_store.h"
#include "platform/settings_account/account_operation.h"
#include "ui/workspace/joins/calculator.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace mt = halvo::multi_tool;
using glaze::Context;
using MultiToolPanelType = mt::MultiToolPanel;
using MultiToolCx = Context<MultiToolPanelType>;

namespace {
inline constexpr std::string_view kNoCalculator = "The Calculator panel could not be started.";

settings::WebProvider provider_of(records::WebSearchProvider provider) {
  using R = records::WebSearchProvider;
  switch (provider) {
    case R::brave: return settings::WebProvider::brave;
    case R::exa: return settings::WebProvider::exa;
    case R::gateway: return settings::WebProvider::gateway;
    case R::private_search: break;
  }
  return settings::WebProvider::builtin;
}
}  // namespace

settings::WebConfig Workspace::current_web_settings(const glaze::App& app) const {
  settings::WebConfig config;
  if (preferences_) config.provider = provider_of(preferences_->web_search_provider);
  // Gateway search runs through the account gateway that Chat's connection names; without one
  // the tool library refuses it with its own sentence.
  if (config.provider == settings::WebProvider::gateway && settings_) {
    if (auto target = settings_->read(app).chat_account_target(app)) {
      config.gateway_origin = std::move(target->origin);
      config.credential_key = std::move(target->credential_key);
    }
  }
  return config;
}

void Workspace::open_multi_tool(Context<Workspace>& cx) {
  capture_window_target(cx);
  auto step = multi_tool_opening_.open(closing(), multi_tool_.has_value());
  if (!step) return set_notice(step.error().message, cx);
  if (std::holds_alternative<MultiToolOpening::OpenSurface>(*step)) return show_multi_tool(cx);
  const auto* start = std::get_if<MultiToolOpening::StartCreation>(&*step);
  if (!start) return;  // quitting, or a creation already runs
  const std::uint64_t generation = start->generation;
  set_notice(std::string(kOpeningMultiTool), cx);
  settings::WebConfig settings = current_web_settings(cx.app());
  auto job = cx.app().background_executor().spawn(
      [secrets = state_directory_ + "/" + std::string(settings_account::kSecretsDirectory),
       settings]() -> Result<std::shared_ptr<tool_web::WebTools>> {
        auto store = PrivateCredentialStore::open(secrets);
        if (!store) return fail(store.error().message);
        // Built as the settings stand; a provider they cannot use is reported when it is applied.
        return std::make_shared<tool_web::WebTools>(std::move(*store), settings, tool_web::WebHosts{});
      });
  multi_tool_opening_task_ = cx.spawn([job = std::move(job), generation, settings](
                                          glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto web = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        ws.build_multi_tool(generation, std::move(web), std::move(settings), wcx);
      });
    });
  });
}

void Workspace::build_multi_tool(std::uint64_t generation, Result<std::shared_ptr<tool_web::WebTools>> web,
                                 settings::WebConfig settings, Context<Workspace>& cx) {
  // This runs inside the opening task: its handle is let go, not dropped.
  if (multi_tool_opening_task_) std::move(*multi_tool_opening_task_).detach();
  multi_tool_opening_task_.reset();
  if (closing() || !web) {
    multi_tool_opening_.failed(generation);
    if (!closing() && !web) set_notice(web.error().message, cx);
    return;
  }
  if (!multi_tool_opening_.created(generation)) return;
  if (notice_ == kOpeningMultiTool) notice_.reset();
  multi_tool_web_ = *web;
  multi_tool_web_settings_ = std::move(settings);
  multi_tool_ = cx.app().new_entity<MultiToolPanelType>([&](MultiToolCx& pcx) {
    return MultiToolPanelType::create(mt::background_services(*web, state_directory_), semantic_scene_, pcx);
  });
  subscriptions_.push_back(cx.observe(*multi_tool_, [](Workspace& ws, const auto&, Context<Workspace>& wcx) {
    if (ws.multi_tool_shown()) wcx.notify();
  }));
  multi_tool_events_ = cx.subscribe<mt::MultiToolEvent>(
      *multi_tool_, [](Workspace& ws, const auto&, const mt::MultiToolEvent& event, Context<Workspace>& wcx) {
        ws.take_multi_tool_event(event, wcx);
      });
  show_multi_tool(cx);
}

void Workspace::show_multi_tool(Context<Workspace>& cx) {
  if (!multi_tool_ || closing()) return;
  apply_web_configuration(cx);
  if (!multi_tool_open_) {
    multi_tool_return_ = SurfaceReturn{mode_, presentation_};
    if (presentation_ < kWorkspacePresentation) set_mode(mode_, kWorkspacePresentation, cx);
    close_native_commands(cx);
    multi_tool_open_ = true;
  }
  multi_tool_->update(cx.app(), [](MultiToolPanelType& p, MultiToolCx& pcx) { p.focus_first_field(pcx); });
  (void)activate_window(cx);
  cx.notify();
}

void Workspace::close_multi_tool(Context<Workspace>&) { multi_tool_open_ = false; }

void Workspace::apply_web_configuration(Context<Workspace>& cx) {
  const settings::WebConfig now = current_web_settings(cx.app());
  if (multi_tool_web_settings_ == now || !multi_tool_web_) return;
  if (auto offered = multi_tool_web_->offer(now); !offered) return set_notice(offered.error().message, cx);
  multi_tool_web_settings_ = now;
  if (multi_tool_)
    multi_tool_->update(cx.app(), [](MultiToolPanelType& p, MultiToolCx& pcx) { p.web_configuration_changed(pcx); });
}

void Workspace::take_multi_tool_event(const mt::MultiToolEvent& event, Context<Workspace>& cx) {
  if (!multi_tool_shown()) return;
  using E = mt::MultiToolEvent;
  if (std::holds_alternative<E::Back>(event.event)) {
    multi_tool_open_ = false;
    const SurfaceReturn back = multi_tool_return_.value_or(SurfaceReturn{WorkspaceMode::files, kCommandBarPresentation});
    multi_tool_return_.reset();
    set_mode(back.mode, back.presentation, cx);
    return cx.notify();
  }
  if (const auto* open = std::get_if<E::OpenUrl>(&event.event)) {
    if (auto refused = open_browser_address(open->address, cx)) return set_notice(std::move(*refused), cx);
    return set_mode(WorkspaceMode::web, kWorkspacePresentation, cx);
  }
  if (const auto* calculate = std::get_if<E::OpenCalculator>(&event.event)) {
    auto& calculator = join<CalculatorJoin>();
    if (!calculator.calculator()) return set_notice(std::string(kNoCalculator), cx);
    return calculator.open(*this, cx, calculate->text);
  }
  // Saved links and the password vault live in the account libraries view.
  using Kind = ui::account_libraries::LibraryKind;
  const Kind library = std::holds_alternative<E::OpenBookmarks>(event.event) ? Kind::Bookmarks : Kind::Vault;
  if (auto refused = open_account_library(static_cast<std::uint8_t>(library), cx)) set_notice(std::move(*refused), cx);
}

glaze::AnyElement Workspace::render_multi_tool(glaze::Window& window, Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  multi_tool_->update(cx.app(), [&](MultiToolPanelType& p, MultiToolCx& pcx) {
    p.set_display(dark, palette, pcx);
    out = p.render(window, pcx);
  });
  return out;
}

std::optional<std::string> Workspace::route_multi_tool(std::string_view rest, Context<Workspace>& cx) {
  return multi_tool_->update(cx.app(), [&](MultiToolPanelType& p, MultiToolCx& pcx) {
    // A refusal shows in the panel's reply area, where the panel puts its own failures.
    auto refused = p.handle_named_action(rest, pcx);
    if (refused) p.show_refusal(*refused, pcx);
    return refused;
  });
}

namespace {

// The multi tool's part of a quit: a running save of its tools refuses it, and its step at the
// commit ends once its requests and saves have.
class MultiToolQuitJoin final : public quit::QuitJoin {
 public:
  explicit MultiToolQuitJoin(Workspace& workspace, glaze::App& app) : workspace_(workspace), app_(app) {}
  std::string_view panel() const override { return "multi tool"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({ToolUpdateFinishing, PrepareAuxiliaryPanels});
  }
  bool tool_update_finishing() override { return workspace_.multi_tool_saving(app_); }
  void prepare_auxiliary_panels(std::function<void()> done) override {
    auto work = workspace_.take_multi_tool_work_for_shutdown(app_);
    // Abandoned requests may still finish; their replies are dropped, but each is awaited so
    // that no reply or write is cut off halfway.
    app_.foreground_executor()
        .spawn([work = std::move(work), async = app_.to_async(), done = std::move(done)]() mutable -> glaze::Future<void> {
          for (auto& task : work) co_await std::move(task);
          (void)async.update([&](glaze::App&) { done(); });
        })
        .detach();
  }

 private:
  Workspace& workspace_;
  glaze::App& app_;
};

}  // namespace

bool Workspace::multi_tool_saving(glaze::App& app) const { return multi_tool_ && multi_tool_->read(app).saving(); }

std::vector<glaze::Task<void>> Workspace::take_multi_tool_work_for_shutdown(glaze::App& app) {
  // An opening still preparing never builds the panel.
  multi_tool_opening_task_.reset();
  if (!multi_tool_) return {};
  return multi_tool_->update(app, [](MultiToolPanelType& p, MultiToolCx& pcx) { return p.take_work_for_shutdown(pcx); });
}

std::shared_ptr<quit::QuitJoin> Workspace::multi_tool_quit_join(Context<Workspace>& cx) {
  return std::make_shared<MultiToolQuitJoin>(*this, cx.app());
}

}  // namespace halvo::workspace
