#pragma once
// The Web mode's join: the Browser panel is built with the workspace over the retained tabs and a
// "BrowserProfile" folder of the state directory, drawn as the Web mode's page area (hidden
// whenever that area is not on screen), reached by the "browser:" toolbar and tab-strip verbs
// and Alt+Left/Right, kept in the retained state through its change events, its notices shown in
// the notice line, its start page's favourites loaded from the bound account's saved links and
// dropped when the account changes, and exported in the state receipt. The Web composer is its
// address field: a submitted address opens in the selected tab, anything else is searched for in
// the background and the results are listed under the composer. What a tab does lives in
// ui/browser.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/app/entity.h"
#include "glaze/app/task.h"
#include "glaze/keymap/focus.h"
#include "platform/settings/web_destinations.h"
#include "ui/native_page/page_launcher.h"
#include "ui/workspace/panel_join.h"
#include "ui/workspace/web_results.h"

namespace glaze {
struct Keystroke;
}  // namespace glaze

namespace halvo::input {
class TextInput;
}  // namespace halvo::input

namespace halvo::retained {
struct BrowserState;
}  // namespace halvo::retained

namespace halvo::ui::browser {
class BrowserPanel;
struct BrowserNotice;
}  // namespace halvo::ui::browser

namespace halvo::workspace_view {
struct ReceiptInputs;
}  // namespace halvo::workspace_view

namespace halvo::workspace {

struct BrowserTabShown;

inline constexpr std::string_view kNoCookiesToImport = "Open a browser page before importing cookies.";
inline constexpr std::string_view kBrowserActionUnavailable = "This browser action is currently unavailable.";

class BrowserJoin final : public ModeJoin {
 public:
  std::string_view panel() const override { return "browser"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  // The Web composer follows the selected tab: each tab has a field of its own (the entry field
  // serves while none is selected), made when the tab is first shown and swapped in, so every
  // tab keeps its own text, caret and selection.
  void refresh_composer(WorkspaceHost& ws, WorkspaceCx& cx);
  // The field of tab `tab` ("" is the entry field); none before that tab was first shown.
  std::optional<glaze::Entity<input::TextInput>> composer(const std::string& tab) const;
  // A change of a Web composer field: the field bound to its tab writes its text and selection
  // into that tab's address draft (the entry field into the entry draft).
  void composer_changed(WorkspaceHost& ws, const glaze::Entity<input::TextInput>& field, WorkspaceCx& cx);
  // The tab the Web composer is bound to and the browser selects now ("" for none).
  std::string selected_tab(const glaze::App& app) const;
  // The page area is measured by the panel while it is drawn; anywhere else it is hidden, and a
  // start page that comes on screen loads the account's favourites.
  void present(WorkspaceHost& ws, const workspace_view::ViewState& state, WorkspaceCx& cx) override;
  // Its back step is the presentation's; Escape goes to the composer, its address field.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // "browser:" verbs arrive from the Web composer's submit in any mode, and the toolbar's only
  // while the Web view shows: the workspace hands them to `command`, which says which.
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost&, std::string_view, std::string_view, WorkspaceCx&) override {
    return std::nullopt;
  }
  // The favourites are the last account's saved links: they go with it, and the new account's
  // load when the start page shows.
  void account_replaced(WorkspaceHost& ws, WorkspaceCx& cx) override;
  void account_bound(WorkspaceHost& ws, const std::optional<settings_account::AccountBinding>& binding,
                     WorkspaceCx& cx) override;
  // The tabs' renderers end with the panel; the quit asks nothing of it.
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx&) override { return nullptr; }
  void view_contents(const WorkspaceHost& ws, ViewContents& contents, glaze::App& app) const override;
  void state_receipt(const WorkspaceHost& ws, workspace_view::ReceiptInputs& in, const glaze::App& app) const override;
  std::optional<SurfaceDraw> render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  // The composer beside the page is its address field and keeps the keys.
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost&, const glaze::App&) const override { return std::nullopt; }
  bool take_text(WorkspaceHost& ws, WorkspaceMode mode, std::string& text, WorkspaceCx& cx) override;
  // The Web composer edits the selected tab's address draft, or the entry draft with no tab.
  void fill_destination_view(const WorkspaceHost& ws, DomainState& view, const glaze::App& app) const override;
  std::optional<ComposerDestination> composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                          glaze::App& app) override;

  const std::optional<glaze::Entity<ui::browser::BrowserPanel>>& browser() const { return browser_; }
  // A "browser:" verb, the prefix taken off: none, or the refusal.
  std::optional<std::string> command(WorkspaceHost& ws, std::string_view rest, WorkspaceCx& cx);
  // Alt+Left and Alt+Right while the page shows: true when the key stepped through the history.
  bool history_key(WorkspaceHost& ws, const glaze::Keystroke& keystroke, WorkspaceCx& cx);
  // Opens `text` as an address in the selected tab: none, or the refusal.
  std::optional<std::string> open_address(std::string_view text, WorkspaceCx& cx);
  // The clipboard's cookies imported into the shown page's profile; the answer is the notice.
  void import_cookies(WorkspaceHost& ws, WorkspaceCx& cx);
  // The Web composer shows the selected tab's page address, as a browser's address bar does,
  // and goes on following it while it shows what was put there; a submitted address is taken
  // and replaced by the page's address even while composing.
  void follow_address(WorkspaceHost& ws, WorkspaceCx& cx, bool submitted = false);
  bool composer_shows_address(const WorkspaceHost& ws, const glaze::App& app) const;

  // The answered Web search results are the Web view shown, not the page behind them.
  bool web_results_active() const { return web_search_ && web_search_->result && !web_search_->hidden; }
  // A mode switch hides the page's native surface; a failure goes to standard error, as the
  // switch goes on.
  void conceal(WorkspaceCx& cx);

  // The tab list drawn over the Web view.
  bool tab_list_open() const { return tab_list_open_; }
  void close_tab_list() { tab_list_open_ = false; }

  // The web search settings in effect: the preference's provider, and Chat's account gateway
  // for gateway search.
  settings::WebConfig web_settings(const WorkspaceHost& ws, const glaze::App& app) const;
  // "browser:result:" with a listed result's identity: its page opens in the selected tab.
  std::optional<std::string> open_web_result(WorkspaceHost& ws, std::string_view identity, WorkspaceCx& cx);
  // The focus of each listed result, while results are listed; none otherwise.
  const std::map<std::string, glaze::FocusHandle>* web_result_focus(const WorkspaceHost& ws) const;
  void select_web_result(std::size_t index) {
    if (web_search_) web_search_->selected = index;
  }

  // Its part of the frame's view state: the tab list, and while the Web mode shows, the tabs,
  // the toolbar and the search results.
  void view_state(const WorkspaceHost& ws, workspace_view::ViewState& v, const glaze::App& app) const;
  // Its part of the state receipt: the profile, the shown page's bounds and the tabs.
  void receipt(workspace_view::ReceiptInputs& in, const glaze::App& app) const;
  // Ask about this view: the selected tab and what it shows; none before the panel exists.
  std::optional<BrowserTabShown> shown_tab(const glaze::App& app) const;
  // How browser pages start their renderers (the browser tabs', the personal apps' portal);
  // given before the join starts, empty for the real worker.
  void set_launch(ui::native_page::PageLauncher launch) { launch_ = std::move(launch); }
  // The workspace's window, read before the panel is made: a window without a raw handle can
  // show no page, which the panel is told as its profile error.
  void set_window(glaze::Window& window);
  const ui::native_page::PageLauncher& launch() const { return launch_; }

 private:
  static void on_browser_notice(WorkspaceHost& ws, const ui::browser::BrowserNotice& notice, WorkspaceCx& cx);
  // The web search of the web composer: the submitted query under its identity, its result
  // (none while it runs), the row selected and whether the list is hidden behind the page.
  struct WebSearchState {
    std::array<std::uint8_t, 16> identity{};
    std::string query;
    std::optional<std::expected<std::vector<WebResult>, std::string>> result;
    std::optional<std::size_t> selected;
    bool active = false;
    bool hidden = false;
  };

  bool on_screen(const WorkspaceHost& ws) const;
  void hand_over(WorkspaceHost& ws, std::string text, WorkspaceCx& cx);
  void hide(WorkspaceHost& ws, WorkspaceCx& cx);
  void load_favorites(WorkspaceHost& ws, WorkspaceCx& cx);
  std::optional<std::optional<std::string>> route_panel(WorkspaceHost& ws, std::string_view rest, WorkspaceCx& cx);
  void start_web_search(WorkspaceHost& ws, std::string query, WorkspaceCx& cx);
  void install_web_results(WorkspaceHost& ws, const std::array<std::uint8_t, 16>& identity,
                           const settings::WebConfig& settings,
                           std::expected<std::vector<WebResult>, std::string> outcome, WorkspaceCx& cx);

  std::optional<glaze::Entity<ui::browser::BrowserPanel>> browser_;
  std::optional<std::string> profile_error_;
  std::optional<std::string> window_error_;
  bool start_shown_ = false;
  // Fields of tabs closed since the last change: what was typed there and never taken is kept in
  // private recovery, then the field goes.
  void retire_closed_fields(WorkspaceHost& ws, const retained::BrowserState& before, WorkspaceCx& cx);
  glaze::Entity<input::TextInput> make_composer(WorkspaceHost& ws, const std::string& tab, WorkspaceCx& cx);

  // The Web composer field of each tab shown so far, by tab ("" is the entry field).
  std::map<std::string, glaze::Entity<input::TextInput>> composer_inputs_;
  // What follow_address last put into each tab's composer, by tab.
  std::map<std::string, std::string> shown_addresses_;
  std::optional<std::string> shown_refusal_;  // the notice of the last address refused
  std::optional<glaze::Task<void>> favorites_task_;
  bool tab_list_open_ = false;
  std::optional<WebSearchState> web_search_;
  std::map<std::string, glaze::FocusHandle> web_result_focus_;
  std::optional<glaze::Task<void>> search_task_;
  ui::native_page::PageLauncher launch_;
};

}  // namespace halvo::workspace
