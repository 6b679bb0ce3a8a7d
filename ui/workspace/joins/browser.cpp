#include "ui/workspace/joins/browser.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "foundation/json/writer.h"
#include "foundation/uuid/uuid.h"
#include "platform/accounts/credential_store.h"
#include "platform/records/preferences_record.h"
#include "platform/settings_account/account_operation.h"
#include "platform/tool_web/web_tools.h"
#include "ui/browser/browser_panel.h"
#include "ui/browser/cookie_import.h"
#include "ui/browser/shown_address.h"
#include "ui/browser/website_address.h"
#include "ui/input/text_input.h"
#include "ui/native_page/page_panel.h"
#include "domain/state/domain_state.h"
#include "domain/state/intent.h"
#include "ui/retained_state/retained_state.h"
#include "ui/settings/settings_panel.h"
#include "ui/workspace/joins/account_libraries.h"
#include "ui/workspace/mode_text.h"
#include "ui/workspace/view_source.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/state_receipt.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace br = ui::browser;
using glaze::Context;

namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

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

// The browser's word replaces whatever the workspace said before.
void BrowserJoin::on_browser_notice(WorkspaceHost& ws, const br::BrowserNotice& notice, WorkspaceCx& cx) {
  ws.replace_notice(notice.message);
  cx.notify();
}

void BrowserJoin::set_window(glaze::Window& window) {
  window_error_ = br::window_handle_error(window.platform_window());
}

void BrowserJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  br::BrowserPanelOptions options;
  options.state = ws.retained_state().browser;
  options.dark = ws.appearance().dark;
  options.launch = launch_ ? launch_ : ui::native_page::default_launcher();
  if (ws.state_directory().empty()) {
    options.profile_error = std::string(br::kProfileCreationFailed) + "no state directory";
  } else {
    const std::filesystem::path root = std::filesystem::path(ws.state_directory()) / "BrowserProfile";
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (!error) std::filesystem::permissions(root, std::filesystem::perms::owner_all, error);
    if (error) {
      options.profile_error = std::string(br::kProfileCreationFailed) + error.message();
    } else {
      auto resolved = std::filesystem::canonical(root, error);
      if (error) options.profile_error = "Browser profile resolution failed: " + error.message();
      else options.profile_root = resolved;
    }
  }
  // A profile that could not be made says so first; a window without a handle comes next.
  if (!options.profile_error) options.profile_error = window_error_;
  profile_error_ = options.profile_error;
  browser_ = cx.app().new_entity<br::BrowserPanel>(
      [&](Context<br::BrowserPanel>& bcx) { return br::BrowserPanel(std::move(options), bcx); });
  ws.keep_subscription(cx.template subscribe<br::BrowserNotice>(
      *browser_, [this](Workspace& ws_entity, const auto&, const br::BrowserNotice& notice, Context<Workspace>& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        on_browser_notice(ws, notice, wcx);
      }));
  // The join lives as long as the workspace that holds the subscription.
  ws.keep_subscription(cx.template subscribe<br::BrowserChanged>(
      *browser_, [this](Workspace& ws_entity, const auto&, const br::BrowserChanged& changed, Context<Workspace>& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        // The panel holds every address draft the composers write, so its record is the newest.
        retained::BrowserState& kept = ws.retained_browser();
        const retained::BrowserState before = std::exchange(kept, changed.state);
        refresh_composer(ws, wcx);
        retire_closed_fields(ws, before, wcx);
        ws.schedule_draft_save(wcx);
        follow_address(ws, wcx);
        if (ws.mode() == WorkspaceMode::web) wcx.notify();
      }));

  // The field made with the workspace is the entry field, the one that serves while no tab is
  // selected; the selected tab's field, with that tab's draft, is made and swapped in.
  composer_inputs_.insert_or_assign(std::string(), ws.composer(WorkspaceMode::web));
  ws.composer(WorkspaceMode::web).update(cx.app(), [](input::TextInput& input, Context<input::TextInput>&) {
    input.set_select_all_on_entry_click(true);
  });
  ws.set_mode_route({WorkspaceMode::web, std::string()});
  refresh_composer(ws, cx);
  // The line kept from the last run is the selected tab's page address when it shows it: the
  // field goes on following that tab, as after any tab change. Anything else is the user's
  // unsent typing and stays theirs.
  const std::string kept(ws.composer(WorkspaceMode::web).read(cx.app()).text());
  if (kept.empty() || kept == br::page_address(browser_->read(cx.app()), selected_tab(cx.app()))) follow_address(ws, cx, true);
}

bool BrowserJoin::on_screen(const WorkspaceHost& ws) const {
  return ws.mode() == WorkspaceMode::web && ws.presentation() >= kWorkspacePresentation && !ws.closing();
}

void BrowserJoin::present(WorkspaceHost& ws, const workspace_view::ViewState& state, WorkspaceCx& cx) {
  if (!on_screen(ws) || state.web.shown) hide(ws, cx);
  const bool start = browser_ && on_screen(ws) && !state.web.shown &&
                     browser_->read(cx.app()).view().kind == br::BrowserView::Kind::start;
  const bool appeared = start && !start_shown_;
  start_shown_ = start;
  if (appeared) load_favorites(ws, cx);
}

std::optional<SurfaceDraw> BrowserJoin::render_mode(WorkspaceHost& ws, glaze::Window&, WorkspaceCx& cx) {
  if (!browser_ || ws.mode() != WorkspaceMode::web) return std::nullopt;
  const auto [dark, palette] = ws.appearance();
  browser_->update(cx.app(), [&](br::BrowserPanel& panel, Context<br::BrowserPanel>& bcx) {
    panel.set_appearance(dark, palette, bcx);
  });
  return SurfaceDraw{glaze::into_any_element(*browser_), true};
}

void BrowserJoin::hide(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!browser_ || !browser_->read(cx.app()).surface_visible()) return;
  auto hidden = browser_->update(cx.app(), [](br::BrowserPanel& panel, Context<br::BrowserPanel>& bcx) {
    return panel.set_content_bounds(std::nullopt, false, bcx);
  });
  if (!hidden) ws.replace_notice(hidden.error().message);
}

void BrowserJoin::conceal(WorkspaceCx& cx) {
  if (!browser_) return;
  auto hidden = browser_->update(cx.app(), [](br::BrowserPanel& panel, Context<br::BrowserPanel>& bcx) {
    return panel.set_content_bounds(std::nullopt, false, bcx);
  });
  if (!hidden) fmt::print(stderr, "Browser concealment failed: {}\n", hidden.error().message);
}

void BrowserJoin::account_replaced(WorkspaceHost&, WorkspaceCx& cx) {
  if (!browser_) return;
  browser_->update(cx.app(), [](br::BrowserPanel& panel, Context<br::BrowserPanel>& bcx) { panel.set_favorites({}, bcx); });
}

void BrowserJoin::account_bound(WorkspaceHost& ws, const std::optional<settings_account::AccountBinding>&, WorkspaceCx& cx) {
  // A start page in view loads the new account's links now; otherwise they load when it next
  // appears.
  if (browser_ && start_shown_) load_favorites(ws, cx);
}

void BrowserJoin::load_favorites(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!browser_) return;
  // The answers arrive inside the workspace's own update, so they go to the panel directly.
  const auto hand_over = [browser = *browser_](std::vector<std::string> favorites, std::optional<std::string> failure,
                                               glaze::App& app) {
    browser.update(app, [&](br::BrowserPanel& panel, Context<br::BrowserPanel>& bcx) {
      panel.set_favorites(std::move(favorites), bcx);
      if (failure) panel.emit_notice(std::move(*failure), bcx);
    });
  };
  // The saved links are read through the account libraries' own session, opened for the account
  // they are bound to: the host keeps neither, so the Browser asks that join for both steps.
  auto& libraries = ws.join<AccountLibrariesJoin>();
  auto task = libraries.resolve_opening(
      ws, [&libraries, hand_over](WorkspaceHost& ws, std::optional<settings_account::SessionBinding> binding, WorkspaceCx& wcx) {
        if (!binding) return hand_over({}, std::nullopt, wcx.app());
        libraries.load_saved_links(
            ws,
            [hand_over](std::optional<std::expected<std::vector<account_libraries::Bookmark>, std::string>> links,
                        glaze::App& app) {
              std::vector<std::string> favorites;
              std::optional<std::string> failure;
              // A list that cannot be read shows no favourites and says why; its file is kept.
              if (links && !*links) failure = std::move(*links).error();
              else if (links)
                for (auto& link : **links) favorites.push_back(std::move(link.url));
              hand_over(std::move(favorites), std::move(failure), app);
            },
            wcx);
      },
      cx);
  if (task) favorites_task_ = std::move(*task);
}

namespace {
// A Web result row's action: the results it belongs to and its place among them, so a row of
// results replaced since is refused rather than opening another page.
std::string web_result_action(const std::array<std::uint8_t, 16>& results, std::size_t n) {
  return fmt::format("browser:result:{}:{}", Uuid(results).to_string(), n);
}

}  // namespace

void BrowserJoin::view_state(const WorkspaceHost& ws, workspace_view::ViewState& v, const glaze::App& app) const {
  v.tab_list_open = tab_list_open_;
  if (ws.mode() != WorkspaceMode::web) return;
  // Only the Web mode draws the browser's tabs and toolbar.
  if (browser_) {
    const auto& panel = browser_->read(app);
    for (const auto& [id, tab] : panel.state().tabs)
      v.tabs.push_back({id, tab.title.empty() ? tab.address.text : tab.title, panel.state().selected_tab == id});
    for (const auto& control : panel.toolbar_controls())
      v.browser_controls.push_back({control.id, control.label, control.command, control.icon, control.enabled});
  }
  if (!web_search_ || web_search_->hidden) return;
  v.web.shown = true;
  v.web.identity = web_search_->identity;
  v.web.searching = !web_search_->result.has_value();
  v.web.selected = web_search_->selected;
  if (web_search_->result && *web_search_->result)
    for (std::size_t n = 0; n < (*web_search_->result)->size(); ++n) {
      v.web.rows.push_back((**web_search_->result)[n].title);
      v.web.actions.push_back(web_result_action(web_search_->identity, n));
    }
}

std::optional<std::string> BrowserJoin::open_address(std::string_view text, WorkspaceCx& cx) {
  if (!browser_) return absent_panel_text(WorkspaceMode::web);
  auto opened = browser_->update(cx.app(), [&](br::BrowserPanel& panel, Context<br::BrowserPanel>& bcx) {
    return panel.open_result(text, bcx);
  });
  if (!opened) return opened.error().message;
  return std::nullopt;
}

void BrowserJoin::fill_destination_view(const WorkspaceHost&, DomainState& view, const glaze::App& app) const {
  if (!browser_) return;
  const auto& selected = browser_->read(app).state().selected_tab;
  if (!selected) return;
  view.browser.selected_tab = *selected;
  view.browser.tabs.emplace(*selected, BrowserTabState{});
}

std::optional<ComposerDestination> BrowserJoin::composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                                  glaze::App& app) {
  using Kind = DraftDestination::Kind;
  if (!browser_ || (destination.kind != Kind::browser_entry && destination.kind != Kind::browser_tab)) return std::nullopt;
  // The Web composer is the selected tab's address line: it edits that tab's address. Another
  // tab than the selected one is not the composer's destination.
  if (destination.kind == Kind::browser_tab && browser_->read(app).state().selected_tab != destination.key)
    return std::nullopt;
  const std::string tab = destination.kind == Kind::browser_tab ? destination.key : std::string();
  return ComposerDestination{destination, ws.retained_draft(destination),
                             composer(tab).value_or(ws.composer(WorkspaceMode::web)), false};
}

std::string BrowserJoin::selected_tab(const glaze::App& app) const {
  if (!browser_) return {};
  return browser_->read(app).state().selected_tab.value_or(std::string());
}

std::optional<glaze::Entity<input::TextInput>> BrowserJoin::composer(const std::string& tab) const {
  const auto found = composer_inputs_.find(tab);
  if (found == composer_inputs_.end()) return std::nullopt;
  return found->second;
}

void BrowserJoin::composer_changed(WorkspaceHost& ws, const glaze::Entity<input::TextInput>& field, WorkspaceCx& cx) {
  // Only the field bound to its tab speaks for it; a field swapped out keeps its text to itself.
  if (!(field == ws.composer(WorkspaceMode::web))) return;
  const std::string tab = ws.mode_route(WorkspaceMode::web).scope;
  const DraftDestination destination = tab.empty() ? DraftDestination::browser_entry() : DraftDestination::browser_tab(tab);
  Draft* kept = ws.retained_draft(destination);
  // A tab closed under its field has no draft left to write.
  if (kept == nullptr) return;
  const auto& input = field.read(cx.app());
  const auto [anchor, head] = input.selection_anchor_head();
  if (kept->text == input.text() && kept->selection.anchor == anchor && kept->selection.head == head) return;
  std::string text(input.text());
  kept->replace_text(text, anchor, head);
  // The panel holds the tabs' records; its published change brings the same draft back.
  if (browser_)
    (void)browser_->update(cx.app(), [&](br::BrowserPanel& panel, Context<br::BrowserPanel>& bcx) {
      return panel.place_address_draft(destination, std::move(text), anchor, head, bcx);
    });
  ws.schedule_draft_save(cx);
}

glaze::Entity<input::TextInput> BrowserJoin::make_composer(WorkspaceHost& ws, const std::string& tab, WorkspaceCx& cx) {
  auto field = ws.build_composer(WorkspaceMode::web, tab, cx);
  // The Web composer is the address field: a click into the page's address takes all of it.
  field.update(cx.app(), [](input::TextInput& input, Context<input::TextInput>&) { input.set_select_all_on_entry_click(true); });
  return field;
}

void BrowserJoin::retire_closed_fields(WorkspaceHost& ws, const retained::BrowserState& before, WorkspaceCx& cx) {
  const auto& open = ws.retained_browser().tabs;
  for (auto it = composer_inputs_.begin(); it != composer_inputs_.end();) {
    const std::string& tab = it->first;
    // The entry field always has its draft; the field still shown stays until another replaces it.
    if (tab.empty() || open.contains(tab) || it->second == ws.composer(WorkspaceMode::web)) {
      ++it;
      continue;
    }
    const std::string text(it->second.read(cx.app()).text());
    // Only typed text: an address the field merely showed is the closed tab's, gone with it.
    const auto shown = shown_addresses_.find(tab);
    const auto was = before.tabs.find(tab);
    const bool showed_address = (shown != shown_addresses_.end() && shown->second == text) ||
                                (was != before.tabs.end() && was->second.committed_url == text);
    if (!text.empty() && !showed_address)
      if (auto key = DraftDestination::browser_tab(tab).to_json()) {
        ws.retain_in_recovery(*key, text, cx);
        ws.set_notice(std::string(state::kDestinationGoneMessage), cx);
      }
    shown_addresses_.erase(tab);
    it = composer_inputs_.erase(it);
  }
}

bool BrowserJoin::take_text(WorkspaceHost& ws, WorkspaceMode mode, std::string& text, WorkspaceCx& cx) {
  if (mode != WorkspaceMode::web) return false;
  hand_over(ws, std::move(text), cx);
  return true;
}

void BrowserJoin::hand_over(WorkspaceHost& ws, std::string text, WorkspaceCx& cx) {
  // A refusal of an earlier address no longer holds once a later one is taken.
  const auto withdraw_refusal = [&] {
    if (auto shown = std::exchange(shown_refusal_, std::nullopt); shown && ws.notice() == shown) ws.clear_notice(cx);
  };
  if (!br::names_website_address(text)) {
    withdraw_refusal();
    return start_web_search(ws, std::move(text), cx);
  }
  if (auto refused = open_address(text, cx)) {
    shown_refusal_ = *refused;
    return ws.set_notice(std::move(*refused), cx);
  }
  withdraw_refusal();
  if (ws.mode_route(WorkspaceMode::web).scope.empty()) {
    // Typed with no tab, the address opened a tab of its own, whose field shows it: the entry
    // field's text has been taken.
    ws.composer(WorkspaceMode::web).update(cx.app(), [](input::TextInput& input, Context<input::TextInput>& fcx) {
      input.set_text("", fcx);
    });
  } else {
    // What was typed has been taken: from now on the field shows the page's address.
    follow_address(ws, cx, true);
  }
  cx.notify();
}

bool BrowserJoin::composer_shows_address(const WorkspaceHost& ws, const glaze::App& app) const {
  const auto shown = shown_addresses_.find(ws.mode_route(WorkspaceMode::web).scope);
  return shown != shown_addresses_.end() && !shown->second.empty() &&
         ws.composer(WorkspaceMode::web).read(app).text() == shown->second;
}

void BrowserJoin::refresh_composer(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!browser_) return;
  std::string now = selected_tab(cx.app());
  if (now == ws.mode_route(WorkspaceMode::web).scope) return;
  // The tab left keeps its field, and with it its text, caret and selection; the tab selected
  // brings back its own, or gets one made with its draft.
  auto found = composer_inputs_.find(now);
  const bool made = found == composer_inputs_.end();
  if (made) found = composer_inputs_.emplace(now, make_composer(ws, now, cx)).first;
  auto field = found->second;
  ws.replace_composer({WorkspaceMode::web, now}, field, cx);
  ws.stop_retargeted_dictation(cx);
  // A field that shows its tab's page address goes on following it; a field made now shows it
  // selected, to be typed over, as the address field does after every submitted address.
  const auto& input = field.read(cx.app());
  if (!input.is_composing() && !input.text().empty() && input.text() == br::page_address(browser_->read(cx.app()), now)) {
    if (made) follow_address(ws, cx, true);
    else shown_addresses_.insert_or_assign(now, std::string(input.text()));
  }
  cx.notify();
}

void BrowserJoin::follow_address(WorkspaceHost& ws, WorkspaceCx& cx, bool submitted) {
  if (!browser_) return;
  auto field = ws.composer(WorkspaceMode::web);
  const auto& input = field.read(cx.app());
  std::string& shown_address = shown_addresses_[ws.mode_route(WorkspaceMode::web).scope];
  // Text the user typed or is composing stays; it is theirs until they submit it.
  if (!submitted && (input.is_composing() || input.text() != shown_address)) return;
  std::string address = br::shown_page_address(browser_->read(cx.app()));
  if (!submitted && address == shown_address) return;
  shown_address = address;
  field.update(cx.app(), [&](input::TextInput& shown, Context<input::TextInput>& field_cx) {
    shown.set_text(address, field_cx);
    shown.move_to(0, field_cx);
    shown.select_to(address.size(), field_cx);
  });
}

bool BrowserJoin::history_key(WorkspaceHost& ws, const glaze::Keystroke& keystroke, WorkspaceCx& cx) {
  const auto& m = keystroke.modifiers;
  if (!m.alt || m.control || m.shift || m.platform || m.function) return false;
  if (keystroke.key != "left" && keystroke.key != "right") return false;
  if (!browser_ || !on_screen(ws)) return false;
  const bool forward = keystroke.key == "right";
  const auto& panel = browser_->read(cx.app());
  if (!(forward ? panel.can_go_forward() : panel.can_go_back())) return false;
  auto stepped = browser_->update(cx.app(), [&](br::BrowserPanel& p, Context<br::BrowserPanel>& bcx) {
    return p.go_in_history(forward, bcx);
  });
  if (!stepped) ws.replace_notice(stepped.error().message);
  return true;
}

std::optional<std::string> BrowserJoin::command(WorkspaceHost& ws, std::string_view rest, WorkspaceCx& cx) {
  using Refusal = std::optional<std::string>;
  const auto refuse = [](std::string_view sentence) -> Refusal { return std::string(sentence); };
  const auto& field = ws.composer(WorkspaceMode::web).read(cx.app());
  // A surface over the view, the mode chooser or the quit leaves the Web controls without a view.
  const auto shown = ws.effective_presentation();
  if (rest == "submit") {
    if (!shown || shown->mode != WorkspaceMode::web) return refuse("The Web composer is no longer active.");
    if (field.is_composing()) return refuse("Finish editing before submitting the Web composer.");
    ws.submit_composer(WorkspaceMode::web, std::string(field.text()), ws.composer_selection(WorkspaceMode::web), cx);
    return std::nullopt;
  }
  if (!shown || shown->mode != WorkspaceMode::web || shown->presentation < kWorkspacePresentation)
    return refuse("The browser toolbar is no longer active.");
  if (rest == "return-results") {
    tab_list_open_ = false;
    if (field.is_composing()) return refuse("Finish composing the address before returning to results.");
    if (!web_search_ || !web_search_->hidden) return refuse("There are no Web results to return to.");
    web_search_->hidden = false;
    ws.set_mode(WorkspaceMode::web, kExpandedPresentation, cx);
    // The keys go to the first result, or to the composer when the search found nothing.
    if (auto first = web_result_focus_.find("web.result.0"); first != web_result_focus_.end())
      ws.move_focus(first->second.id(), cx);
    else
      ws.focus_composer(cx);
    cx.notify();
    return std::nullopt;
  }
  if (rest.starts_with("result:")) return open_web_result(ws, rest.substr(7), cx);
  if (rest == "tabs") {
    tab_list_open_ = !tab_list_open_;
    cx.notify();
    return std::nullopt;
  }
  if (auto answered = route_panel(ws, rest, cx)) return *answered;
  return refuse(kBrowserActionUnavailable);
}

std::optional<std::optional<std::string>> BrowserJoin::route_panel(WorkspaceHost& ws, std::string_view rest, WorkspaceCx& cx) {
  using Answer = std::optional<std::optional<std::string>>;
  if (!browser_) return std::nullopt;
  const auto answer = [](Status status) -> Answer {
    if (!status) return std::optional<std::string>(status.error().message);
    return std::optional<std::string>();
  };
  const auto run = [&](auto operation) {
    return browser_->update(cx.app(), [&](br::BrowserPanel& panel, Context<br::BrowserPanel>& bcx) {
      return operation(panel, bcx);
    });
  };
  if (tab_list_open_ && (rest.starts_with("select-tab:") || rest.starts_with("close-tab:"))) {
    const bool select = rest.starts_with("select-tab:");
    const std::string tab(rest.substr(rest.find(':') + 1));
    Status done = run([&](br::BrowserPanel& p, Context<br::BrowserPanel>& bcx) {
      return select ? p.select_tab(tab, bcx) : p.close_tab(tab, bcx);
    });
    if (done && select) tab_list_open_ = false;
    cx.notify();
    return answer(std::move(done));
  }
  if (rest == "new-tab") {
    tab_list_open_ = false;
    Status opened = run([](br::BrowserPanel& p, Context<br::BrowserPanel>& bcx) { return p.new_tab(bcx); });
    // The keys go to the new tab's own field, swapped in now rather than after the panel's change.
    refresh_composer(ws, cx);
    ws.move_focus(ws.composer(WorkspaceMode::web).read(cx.app()).focus_handle().id(), cx);
    cx.notify();
    return answer(std::move(opened));
  }
  if (rest == "import-cookies") {
    // The import's own answer, refusal or start, is the notice it sets.
    tab_list_open_ = false;
    import_cookies(ws, cx);
    return std::optional<std::string>();
  }
  const auto& panel = browser_->read(cx.app());
  if (rest == "back" || rest == "forward") {
    const bool forward = rest == "forward";
    if (!(forward ? panel.can_go_forward() : panel.can_go_back()))
      return std::optional<std::string>(std::string(kBrowserActionUnavailable));
    return answer(run([&](br::BrowserPanel& p, Context<br::BrowserPanel>& bcx) { return p.go_in_history(forward, bcx); }));
  }
  if (rest == "reload") {
    if (!panel.can_reload()) return std::optional<std::string>(std::string(kBrowserActionUnavailable));
    return answer(run([](br::BrowserPanel& p, Context<br::BrowserPanel>& bcx) { return p.reload(bcx); }));
  }
  return std::nullopt;
}

void BrowserJoin::import_cookies(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!browser_ || ws.mode() != WorkspaceMode::web || ws.presentation() < kWorkspacePresentation)
    return ws.set_notice(std::string(kNoCookiesToImport), cx);
  auto item = cx.app().platform().read_from_clipboard();
  std::optional<std::string> text = item ? item->text() : std::nullopt;
  auto started = browser_->update(cx.app(), [&](br::BrowserPanel& panel, Context<br::BrowserPanel>& bcx) {
    return br::start_cookie_import(panel, std::move(text), bcx);
  });
  ws.set_notice(started ? std::string(br::kImportingCookies) : started.error().message, cx);
}

settings::WebConfig BrowserJoin::web_settings(const WorkspaceHost& ws, const glaze::App& app) const {
  settings::WebConfig config;
  if (ws.preferences()) config.provider = provider_of(ws.preferences()->web_search_provider);
  // Gateway search runs through the account gateway that Chat's connection names, else through
  // the maker's account service.
  if (config.provider != settings::WebProvider::gateway) return config;
  const auto& settings_panel = ws.settings_panel();
  std::optional<settings_account::AccountTarget> target;
  if (settings_panel) target = settings_panel->read(app).chat_account_target(app);
  if (!target) target = settings_account::default_account_target();
  config.gateway_origin = std::move(target->origin);
  config.credential_key = std::move(target->credential_key);
  return config;
}

void BrowserJoin::start_web_search(WorkspaceHost& ws, std::string query, WorkspaceCx& cx) {
  // One search at a time: the next query stays in the composer until this one has answered.
  if (web_search_ && !web_search_->result)
    return ws.set_notice(std::string("Wait for the current Web search to finish before submitting another."), cx);
  auto identity = Uuid::random_v4();
  if (!identity) return ws.set_notice(identity.error().message, cx);
  const settings::WebConfig settings = web_settings(ws, cx.app());
  web_search_ = WebSearchState{identity->bytes(), std::string(trimmed(query)), std::nullopt, std::nullopt, false, false};
  web_result_focus_.clear();
  if (ws.presentation() < kWorkspacePresentation) ws.set_mode(WorkspaceMode::web, kWorkspacePresentation, cx);
  auto job = cx.app().background_executor().spawn(
      [secrets = ws.state_directory() + "/" + std::string(settings_account::kSecretsDirectory), settings,
       query = web_search_->query]() -> std::expected<std::vector<WebResult>, std::string> {
        auto store = PrivateCredentialStore::open(secrets);
        if (!store) return std::unexpected(store.error().message);
        auto web = tool_web::WebTools::create(std::move(*store), settings);
        if (!web) return std::unexpected(web.error().message);
        auto answer = (*web)->run("web_search", query);
        if (!answer) return std::unexpected(answer.error().message);
        return decode_web_results(*answer);
      });
  // The job answers through the workspace that owns this join, while it is still there; a newer
  // search drops the older one, whose answer would be refused anyway.
  search_task_ = cx.spawn([this, job = std::move(job), identity = identity->bytes(), settings](
                                glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto outcome = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, Context<Workspace>& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        install_web_results(ws, identity, settings, std::move(outcome), wcx);
      });
    });
  });
  cx.notify();
}

void BrowserJoin::install_web_results(WorkspaceHost& ws, const std::array<std::uint8_t, 16>& identity,
                                      const settings::WebConfig& settings,
                                      std::expected<std::vector<WebResult>, std::string> outcome, WorkspaceCx& cx) {
  if (!web_search_ || web_search_->identity != identity) return;
  if (web_settings(ws, cx.app()) != settings) outcome = std::unexpected(std::string(kSearchSettingsChanged));
  web_search_->result = outcome;
  if (!outcome) ws.set_notice(outcome.error(), cx);
  const auto& field = ws.composer(WorkspaceMode::web).read(cx.app());
  std::optional<glaze::FocusId> focused;
  if (ws.window_id())
    (void)cx.app().update_window(*ws.window_id(), [&](glaze::Window& window, glaze::App&) { focused = window.focus_id(); });
  if (outcome) {
    for (std::size_t n = 0; n < outcome->size(); ++n) web_result_focus_.emplace(fmt::format("web.result.{}", n), cx.focus_handle());
    // The first row takes the focus only while the composer still holds the query untouched.
    if (!outcome->empty() && ws.mode() == WorkspaceMode::web && focused == field.focus_handle().id() &&
        trimmed(field.text()) == web_search_->query && !field.is_composing()) {
      web_search_->active = true;
      web_search_->selected = 0;
      ws.move_focus(web_result_focus_.at("web.result.0").id(), cx);
    }
  }
  cx.notify();
}

std::optional<std::string> BrowserJoin::open_web_result(WorkspaceHost& ws, std::string_view identity, WorkspaceCx& cx) {
  // "{results}:{entry}": the results' identity and the entry's place among them.
  const auto colon = identity.rfind(':');
  std::size_t n = 0;
  const std::string_view digits = colon == std::string_view::npos ? std::string_view() : identity.substr(colon + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  auto results = Uuid::parse(identity.substr(0, colon == std::string_view::npos ? 0 : colon));
  if (!results || digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    return std::string("Invalid Web result.");
  if (!web_search_ || web_search_->hidden || !web_search_->result || web_search_->identity != results->bytes())
    return std::string("These Web results are no longer active.");
  if (!*web_search_->result || n >= (*web_search_->result)->size()) return std::string("This Web result is unavailable.");
  const std::string url = (**web_search_->result)[n].url;
  if (auto refused = open_address(url, cx)) return refused;
  web_search_->hidden = true;
  ws.switch_mode(WorkspaceMode::web, ws.presentation(), cx);
  cx.notify();
  return std::nullopt;
}

const std::map<std::string, glaze::FocusHandle>* BrowserJoin::web_result_focus(const WorkspaceHost& ws) const {
  if (!web_search_ || ws.mode() != WorkspaceMode::web) return nullptr;
  return &web_result_focus_;
}

void BrowserJoin::receipt(workspace_view::ReceiptInputs& in, const glaze::App& app) const {
  if (!browser_) {
    in.browser_error = profile_error_;
    return;
  }
  const auto& panel = browser_->read(app);
  if (const auto* page = panel.selected_page(); page && page->shown)
    in.browser_native_bounds = workspace_view::ReceiptRect{page->bounds.x, page->bounds.y, page->bounds.width, page->bounds.height};
  if (!panel.profile_error()) in.browser_profile_directory = panel.profile_root().string();
  in.browser_error = panel.profile_error() ? panel.profile_error() : panel.status();
  json::Writer w;
  w.begin_array();
  for (const auto& [id, tab] : panel.state().tabs) {
    w.begin_object();
    w.key("id");
    w.string(id);
    w.key("title");
    w.string(tab.title);
    w.key("committed_url");
    if (tab.committed_url) w.string(*tab.committed_url);
    else w.null();
    w.key("selected");
    w.boolean(panel.state().selected_tab == id);
    w.key("live");
    w.boolean(panel.native_tabs().contains(id));
    w.end_object();
  }
  w.end_array();
  if (auto text = std::move(w).finish()) in.browser_tabs_json = std::move(*text);
}

std::optional<BrowserTabShown> BrowserJoin::shown_tab(const glaze::App& app) const {
  if (!browser_) return std::nullopt;
  const auto& state = browser_->read(app).state();
  BrowserTabShown tab;
  tab.selected = state.selected_tab;
  if (state.selected_tab) {
    auto found = state.tabs.find(*state.selected_tab);
    tab.present = found != state.tabs.end();
    if (tab.present) tab.url = found->second.committed_url;
  }
  return tab;
}

void BrowserJoin::view_contents(const WorkspaceHost&, ViewContents& contents, glaze::App& app) const {
  contents.browser = shown_tab(app);
}

void BrowserJoin::state_receipt(const WorkspaceHost&, workspace_view::ReceiptInputs& in, const glaze::App& app) const {
  receipt(in, app);
}

}  // namespace halvo::workspace
