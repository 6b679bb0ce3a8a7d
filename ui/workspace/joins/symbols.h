#pragma once
// The Symbols mode's join: the panel is built with the workspace over the symbols mode's composer
// as its query field; it shows below the command bar as the compact picker while the bar holds a
// query, and as the full panel in the workspace presentations; its insertion requests are carried
// out at the caret of the external window that had the focus (the clipboard in its place when
// that is refused) and settled back; the quit flushes its preferences, and it is written into the
// state receipt. What the picker does lives in ui/symbols.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/entity.h"
#include "platform/native_insertion/native_insertion.h"
#include "ui/workspace/panel_join.h"

namespace halvo::symbols {
class SymbolsPanel;
}  // namespace halvo::symbols

namespace halvo::workspace {

inline constexpr std::string_view kHalvoClosing = "Halvo is closing.";
inline constexpr std::string_view kReceiptIncomplete =
    "The native insertion receipt is incomplete. Check the destination before retrying.";
inline constexpr std::string_view kClosedBeforeClipboard = "Halvo closed before the clipboard fallback could be applied.";
inline constexpr std::string_view kClipboardNotRetained =
    "The clipboard did not retain the exact selected text. Try Copy again.";

struct SymbolInsertionReply {
  enum Kind : std::uint8_t { Inserted = 0, Copied = 1, NotDone = 2, Failed = 3 };
  std::uint64_t request = 0;
  Kind kind = NotDone;
  std::uint64_t events = 0;  // Inserted: the input events sent
  std::string text;          // NotDone: the message; Failed: the error
  friend bool operator==(const SymbolInsertionReply&, const SymbolInsertionReply&) = default;
};

// The reply for a settled insertion. `copy` writes the text to the clipboard and reads it back
// (true when the same text came back); it runs only for a refused insertion while not quitting.
SymbolInsertionReply symbol_insertion_reply(const linux_voice::NativeInsertionOutcome& outcome, std::uint64_t request,
                                            bool quitting, const std::function<bool()>& copy);

class SymbolsJoin final : public ModeJoin {
 public:
  std::string_view panel() const override { return "symbols"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  // Keeps the frame's viewport, which the picker's grid is laid out in when it is drawn.
  void present(WorkspaceHost& ws, const workspace_view::ViewState& state, WorkspaceCx& cx) override;
  // Its Escape and back steps are the grid's own keys on the query field.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // Its actions arrive through its own keys and controls: it routes no "prefix:" commands.
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost&, std::string_view, std::string_view, WorkspaceCx&) override {
    return std::nullopt;
  }
  // Its recent glyphs and category are the machine user's, not the account's.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  void state_receipt(const WorkspaceHost& ws, workspace_view::ReceiptInputs& in, const glaze::App& app) const override;
  // The routes of its targets for assistive technology.
  void accessibility_targets(WorkspaceHost& ws, workspace_view::RoutingContext& context, glaze::Window& window,
                             WorkspaceCx& cx) override;
  // The full panel, with the query field in its own header.
  std::optional<SurfaceDraw> render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  // The panel shown in full has its own search field, which takes the keys in the composer's
  // place; in the compact bar the composer keeps them.
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost& ws, const glaze::App& app) const override;
  // A screen reader's edit of the search field while the panel closes.
  std::optional<std::string> field_refusal(const WorkspaceHost& ws, std::string_view id, const glaze::App& app) const override;
  // The composer is the panel's query field: Enter inserts the selected symbol through the
  // panel's keys, so nothing is handed over.
  bool take_text(WorkspaceHost& ws, WorkspaceMode mode, std::string& text, WorkspaceCx& cx) override;
  // The query field's text is the Symbols mode's own draft; text placed there (dictation) is
  // also given to the panel as its query (`place_query`), since a field set from outside tells
  // no one it changed.
  std::optional<ComposerDestination> composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                          glaze::App& app) override;
  void place_query(const std::string& text, WorkspaceCx& cx);

  // The compact presentations, where no mode's panel is drawn: the bar's field is given the grid
  // keys, and the picker shows below it while the bar holds a query.
  std::optional<glaze::AnyElement> compact(WorkspaceHost& ws, std::optional<glaze::AnyElement>& composer,
                                           glaze::Window& window, WorkspaceCx& cx);
  // The window's sizing follows the query: the picker grows it.
  void fill_sizing(const WorkspaceHost& ws, window_geometry::SizingView& view) const;
  // The panel's member of the state receipt, or none before it exists.
  std::optional<std::string> member(const glaze::App& app) const;
  // Inserts `text` at the external caret: one reply for `request`, now or when a pending
  // insertion settles (none once the application is gone).
  void insert(WorkspaceHost& ws, std::string text, std::uint64_t request,
              std::function<void(SymbolInsertionReply, glaze::App&)> deliver, WorkspaceCx& cx);

  const std::optional<glaze::Entity<symbols::SymbolsPanel>>& symbols() const { return symbols_; }
  const std::optional<glaze::Entity<input::TextInput>>& search_field() const { return search_; }
  const std::string& latest_insertion_text() const { return latest_insertion_text_; }  // kept for tests, which check what was last sent

 private:
  bool shown(const WorkspaceHost& ws) const;
  // The panel's presentation, appearance and viewport for the frame it is drawn in.
  void prepare(WorkspaceHost& ws, bool compact, symbols::SymbolsPanel& p, glaze::Context<symbols::SymbolsPanel>& pcx) const;
  double viewport_width_ = 0;
  double viewport_height_ = 0;
  // The bar's text and the search field's follow each other: what is typed in one is the query
  // in the other presentation too.
  void mirror(const glaze::Entity<input::TextInput>& from, const std::string& text, WorkspaceHost& ws, WorkspaceCx& cx);
  std::optional<glaze::Entity<symbols::SymbolsPanel>> symbols_;
  std::optional<glaze::Entity<input::TextInput>> search_;
  std::string query_;  // the query the window was last sized for
  std::string latest_insertion_text_;
};

}  // namespace halvo::workspace
