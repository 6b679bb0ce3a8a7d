// Web search from the web composer: a text that names no address is searched in the background
// through the configured provider, and its results are listed under the composer, the first row
// focused when the composer still holds the query; a row opens its address in the browser.

#include <fmt/format.h>

#include "foundation/uuid/uuid.h"
#include "platform/accounts/credential_store.h"
#include "platform/settings_account/account_operation.h"
#include "platform/tool_web/web_tools.h"
#include "ui/settings/settings_panel.h"
#include "ui/workspace/web_results.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

using glaze::Context;

namespace {

// Returns a view into the argument, which must outlive it. For "  a b " the first kept position is
// 2 and the last 4, so 4 - 2 + 1 = 3 characters remain; a text of blanks gives an empty view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// `private_search` leaves the switch and becomes the builtin provider.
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

// Read when a search starts and again when its answer arrives, so that the two can be compared.
// The gateway fields are filled only for the gateway provider, so a changed Chat account does not
// invalidate a search made through another one.
settings::WebConfig Workspace::current_web_settings(const glaze::App& app) const {
  settings::WebConfig config;
  if (preferences_) config.provider = provider_of(preferences_->web_search_provider);
  // Gateway search runs through the account gateway that Chat's connection names; without one
  // the tool library refuses it with its own sentence.
  const auto& panel = join<SettingsJoin>().settings();
  if (config.provider == settings::WebProvider::gateway && panel) {
    if (auto target = panel->read(app).chat_account_target(app)) {
      config.gateway_origin = std::move(target->origin);
      config.credential_key = std::move(target->credential_key);
    }
  }
  return config;
}

// Replaces the current search with a new one and runs it in the background. If no identity can be
// made, the earlier search and its rows stay.
void Workspace::start_web_search(std::string query, Context<Workspace>& cx) {
  auto identity = Uuid::random_v4();
  if (!identity) return set_notice(identity.error().message, cx);
  const settings::WebConfig settings = current_web_settings(cx.app());
  web_search_ = WebSearchState{identity->bytes(), std::string(trimmed(query)), std::nullopt, std::nullopt, false, false};
  // The old handles must go, because emplace in install_web_results would keep an existing
  // "web.result.0".
  web_result_focus_.clear();
  if (presentation_ < kWorkspacePresentation) set_mode(WorkspaceMode::web, kWorkspacePresentation, cx);
  // The job works on its own copies of the path, settings and query and never touches the
  // workspace. Each failing stage returns its own message, which ends up as the notice.
  auto job = cx.app().background_executor().spawn(
      [secrets = state_directory_ + "/" + std::string(settings_account::kSecretsDirectory), settings,
       query = web_search_->query]() -> std::expected<std::vector<WebResult>, std::string> {
        auto store = PrivateCredentialStore::open(secrets);
        if (!store) return std::unexpected(store.error().message);
        auto web = tool_web::WebTools::create(std::move(*store), settings);
        if (!web) return std::unexpected(web.error().message);
        auto answer = (*web)->run("web_search", query);
        if (!answer) return std::unexpected(answer.error().message);
        return decode_web_results(*answer);
      });
  // The identity and settings travel with the answer so it can be matched on arrival.
  tasks_.push_back(cx.spawn([job = std::move(job), identity = identity->bytes(), settings](
                                glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto outcome = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        ws.install_web_results(identity, settings, std::move(outcome), wcx);
      });
    });
  }));
  cx.notify();
}

// Accepts an answer only for the search still current, then stores it, reports an error or
// prepares a focus handle per row.
void Workspace::install_web_results(const std::array<std::uint8_t, 16>& identity, const settings::WebConfig& settings,
                                    std::expected<std::vector<WebResult>, std::string> outcome, Context<Workspace>& cx) {
  // An answer to a search that was since replaced is dropped without a notice.
  if (!web_search_ || web_search_->identity != identity) return;
  // Even a good answer is turned into an error when the settings differ from those it was fetched
  // with.
  if (current_web_settings(cx.app()) != settings) outcome = std::unexpected(std::string(kSearchSettingsChanged));
  web_search_->result = outcome;
  if (!outcome) set_notice(outcome.error(), cx);
  const auto& field = composers_[WorkspaceMode::web].read(cx.app());
  std::optional<glaze::FocusId> focused;
  if (window_id_)
    (void)cx.app().update_window(*window_id_, [&](glaze::Window& window, glaze::App&) { focused = window.focus_id(); });
  if (outcome) {
    // Three results give the keys "web.result.0" to "web.result.2".
    for (std::size_t n = 0; n < outcome->size(); ++n) web_result_focus_.emplace(fmt::format("web.result.{}", n), cx.focus_handle());
    // The first row takes the focus only while the composer still holds the query untouched.
    if (!outcome->empty() && mode_ == WorkspaceMode::web && focused == field.focus_handle().id() &&
        trimmed(field.text()) == web_search_->query && !field.is_composing()) {
      web_search_->active = true;
      web_search_->selected = 0;
      move_focus(web_result_focus_.at("web.result.0").id(), cx);
    }
  }
  cx.notify();
}

// Refuses a row when there is no search, the search still runs, it failed, or `n` is past the end.
// The tests run in that order because each one makes the next dereference valid.
std::optional<std::string> Workspace::open_web_result(std::size_t n, Context<Workspace>& cx) {
  if (!web_search_ || !web_search_->result || !*web_search_->result || n >= (*web_search_->result)->size())
    return std::string("This Web result is no longer listed.");
  const std::string url = (**web_search_->result)[n].url;
  if (auto refused = open_browser_address(url, cx)) return refused;
  // Reached only once the address was opened; a refusal leaves the list on show.
  web_search_->hidden = true;
  cx.notify();
  return std::nullopt;
}

void Workspace::web_results_view(workspace_view::ViewState& v) const {
  if (!web_search_ || web_search_->hidden || mode_ != WorkspaceMode::web) return;
  v.web.shown = true;
  v.web.identity = web_search_->identity;
  // A failed search counts as finished: it is no longer searching and has no rows.
  v.web.searching = !web_search_->result.has_value();
  v.web.selected = web_search_->selected;
  if (web_search_->result && *web_search_->result)
    for (std::size_t n = 0; n < (*web_search_->result)->size(); ++n) {
      // Rows and actions are filled in step, so the second title pairs with "web-result:1", whose
      // number is the index open_web_result takes.
      v.web.rows.push_back((**web_search_->result)[n].title);
      v.web.actions.push_back(fmt::format("web-result:{}", n));
    }
}

}  // namespace halvo::workspace
