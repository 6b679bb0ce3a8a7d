// The Browser panel inside the workspace: built with it over the retained tabs and a
// "BrowserProfile" folder of the state directory, drawn as the Web mode's page area (hidden
// whenever that area is not on screen), reached by the "browser:" toolbar and tab-strip verbs,
// kept in the retained state through its change events, its notices shown in the notice line,
// its start page's favourites loaded from the bound account's saved links, and exported in the
// state receipt.

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/json/writer.h"
#include "ui/browser/cookie_import.h"
#include "ui/browser/shown_address.h"
#include "ui/browser/website_address.h"
#include "ui/workspace/joins/account_libraries.h"
#include "ui/workspace/mode_text.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace br = ui::browser;
using glaze::Context;

void Workspace::start_browser_panel(Context<Workspace>& cx) {
  br::BrowserPanelOptions options;
  options.state = state_.browser;
  options.dark = appearance_.dark;
  options.launch = browser_launch_ ? browser_launch_ : ui::native_page::default_launcher();
  if (state_directory_.empty()) {
    options.profile_error = std::string(br::kProfileCreationFailed) + "no state directory";
  } else {
    const std::filesystem::path root = std::filesystem::path(state_directory_) / "BrowserProfile";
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
  browser_profile_error_ = options.profile_error;
  browser_ = cx.app().new_entity<br::BrowserPanel>(
      [&](Context<br::BrowserPanel>& bcx) { return br::BrowserPanel(std::move(options), bcx); });
  subscriptions_.push_back(cx.template subscribe<br::BrowserNotice>(
      *browser_, [](Workspace& ws, const auto&, const br::BrowserNotice& notice, Context<Workspace>& wcx) {
        ws.on_browser_notice(notice, wcx);
      }));
  subscriptions_.push_back(cx.template subscribe<br::BrowserChanged>(
      *browser_, [](Workspace& ws, const auto&, const br::BrowserChanged& changed, Context<Workspace>& wcx) {
        // The Web composer writes the entry field's draft straight into the retained state; the
        // panel's copy of it is never the newer one, so it must not overwrite what was typed.
        Draft entry = std::move(ws.state_.browser.entry_draft);
        ws.state_.browser = changed.state;
        ws.state_.browser.entry_draft = std::move(entry);
        ws.schedule_draft_save(wcx);
        ws.follow_browser_address(wcx);
        if (ws.mode_ == WorkspaceMode::web) wcx.notify();
      }));

  // The Web composer is the address field: a click into the page's address takes all of it.
  auto field = composers_[WorkspaceMode::web];
  field.update(cx.app(), [](input::TextInput& input, Context<input::TextInput>&) {
    input.set_select_all_on_entry_click(true);
  });
  // The line kept from the last run is the address the field showed then when it names one of
  // the restored tabs' addresses: the field goes on following the selected tab, as after any tab
  // change. Anything else is the user's unsent typing and stays theirs.
  const std::string kept(field.read(cx.app()).text());
  const auto& tabs = browser_->read(cx.app()).state().tabs;
  const bool shown_at_quit = kept.empty() || std::ranges::any_of(tabs, [&](const auto& entry) {
    const auto& tab = entry.second;
    return tab.committed_url == kept || tab.address.text == kept;
  });
  if (shown_at_quit) follow_browser_address(cx, true);
}

void Workspace::on_browser_notice(const br::BrowserNotice& notice, Context<Workspace>& cx) {
  notice_ = notice.message;
  cx.notify();
}

bool Workspace::browser_on_screen() const {
  return mode_ == WorkspaceMode::web && presentation_ >= kWorkspacePresentation && !closing();
}

glaze::AnyElement Workspace::render_browser_panel(Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  browser_->update(cx.app(), [&](br::BrowserPanel& panel, Context<br::BrowserPanel>& bcx) {
    panel.set_appearance(dark, palette, bcx);
  });
  return glaze::into_any_element(*browser_);
}

void Workspace::hide_browser(Context<Workspace>& cx) {
  if (!browser_ || !browser_->read(cx.app()).surface_visible()) return;
  auto hidden = browser_->update(cx.app(), [](br::BrowserPanel& panel, Context<br::BrowserPanel>& bcx) {
    return panel.set_content_bounds(std::nullopt, false, bcx);
  });
  if (!hidden) replace_notice(hidden.error().message);
}

void Workspace::present_browser_start(bool web_results_shown, Context<Workspace>& cx) {
  const bool start = browser_ && browser_on_screen() && !web_results_shown &&
                     browser_->read(cx.app()).view().kind == br::BrowserView::Kind::start;
  const bool appeared = start && !browser_start_shown_;
  browser_start_shown_ = start;
  if (appeared) load_browser_favorites(cx);
}

void Workspace::load_browser_favorites(Context<Workspace>& cx) {
  if (!browser_) return;
  // The answers arrive inside the workspace's own update, so they go to the panel directly.
  const auto hand_over = [browser = *browser_](std::vector<std::string> favorites, std::optional<std::string> failure,
                                               glaze::App& app) {
    browser.update(app, [&](br::BrowserPanel& panel, Context<br::BrowserPanel>& bcx) {
      panel.set_favorites(std::move(favorites), bcx);
      if (failure) panel.emit_notice(std::move(*failure), bcx);
    });
  };
  auto task = join<AccountLibrariesJoin>().resolve_opening(
      *this, [hand_over](Workspace& ws, std::optional<settings_account::SessionBinding> binding, Context<Workspace>& wcx) {
        if (!binding) return hand_over({}, std::nullopt, wcx.app());
        ws.join<AccountLibrariesJoin>().load_saved_links(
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
  if (task) browser_favorites_task_ = std::move(*task);
}

void Workspace::browser_view_state(workspace_view::ViewState& v, const glaze::App& app) const {
  if (!browser_) return;
  const auto& panel = browser_->read(app);
  for (const auto& [id, tab] : panel.state().tabs)
    v.tabs.push_back({id, tab.title.empty() ? tab.address.text : tab.title, panel.state().selected_tab == id});
  for (const auto& control : panel.toolbar_controls())
    v.browser_controls.push_back({control.id, control.label, control.command, control.icon, control.enabled});
}

std::optional<std::string> Workspace::open_browser_address(std::string_view text, Context<Workspace>& cx) {
  if (!browser_) return absent_panel_text(WorkspaceMode::web);
  auto opened = browser_->update(cx.app(), [&](br::BrowserPanel& panel, Context<br::BrowserPanel>& bcx) {
    return panel.open_result(text, bcx);
  });
  if (!opened) return opened.error().message;
  return std::nullopt;
}

void Workspace::hand_over_web(std::string text, Context<Workspace>& cx) {
  if (!br::names_website_address(text)) return start_web_search(std::move(text), cx);
  if (auto refused = open_browser_address(text, cx)) return set_notice(std::move(*refused), cx);
  // What was typed has been taken: from now on the field shows the page's address.
  follow_browser_address(cx, true);
  cx.notify();
}

bool Workspace::composer_shows_browser_address(const glaze::App& app) const {
  const std::size_t web = WorkspaceMode(WorkspaceMode::web).id();
  return web < composers_.size() && !web_shown_address_.empty() &&
         composers_[web].read(app).text() == web_shown_address_;
}

void Workspace::follow_browser_address(Context<Workspace>& cx, bool submitted) {
  if (!browser_) return;
  auto field = composers_[WorkspaceMode::web];
  const auto& input = field.read(cx.app());
  // Text the user typed or is composing stays; it is theirs until they submit it.
  if (!submitted && (input.is_composing() || input.text() != web_shown_address_)) return;
  std::string address = br::shown_page_address(browser_->read(cx.app()));
  if (!submitted && address == web_shown_address_) return;
  web_shown_address_ = address;
  // The field now speaks for the tab shown, which the next typed text is captured for.
  composer_selections_.erase(WorkspaceMode(WorkspaceMode::web).id());
  field.update(cx.app(), [&](input::TextInput& shown, Context<input::TextInput>& field_cx) {
    shown.set_text(address, field_cx);
    shown.move_to(0, field_cx);
    shown.select_to(address.size(), field_cx);
  });
}

bool Workspace::browser_history_key(const glaze::Keystroke& keystroke, Context<Workspace>& cx) {
  const auto& m = keystroke.modifiers;
  if (!m.alt || m.control || m.shift || m.platform || m.function) return false;
  if (keystroke.key != "left" && keystroke.key != "right") return false;
  if (!browser_ || !browser_on_screen()) return false;
  const bool forward = keystroke.key == "right";
  const auto& panel = browser_->read(cx.app());
  if (!(forward ? panel.can_go_forward() : panel.can_go_back())) return false;
  auto stepped = browser_->update(cx.app(), [&](br::BrowserPanel& p, Context<br::BrowserPanel>& bcx) {
    return p.go_in_history(forward, bcx);
  });
  if (!stepped) replace_notice(stepped.error().message);
  return true;
}

std::optional<std::optional<std::string>> Workspace::route_browser_panel(std::string_view rest, Context<Workspace>& cx) {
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
    move_focus(composers_[WorkspaceMode::web].read(cx.app()).focus_handle().id(), cx);
    cx.notify();
    return answer(std::move(opened));
  }
  if (rest == "import-cookies") {
    // The import's own answer, refusal or start, is the notice it sets.
    tab_list_open_ = false;
    import_browser_cookies(cx);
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

void Workspace::import_browser_cookies(Context<Workspace>& cx) {
  if (!browser_ || mode_ != WorkspaceMode::web || presentation_ < kWorkspacePresentation)
    return set_notice(std::string(kNoCookiesToImport), cx);
  auto item = cx.app().platform().read_from_clipboard();
  std::optional<std::string> text = item ? item->text() : std::nullopt;
  auto started = browser_->update(cx.app(), [&](br::BrowserPanel& panel, Context<br::BrowserPanel>& bcx) {
    return br::start_cookie_import(panel, std::move(text), bcx);
  });
  set_notice(started ? std::string(br::kImportingCookies) : started.error().message, cx);
}

void Workspace::browser_receipt(workspace_view::ReceiptInputs& in, const glaze::App& app) const {
  if (!browser_) {
    in.browser_error = browser_profile_error_;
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

}  // namespace halvo::workspace
