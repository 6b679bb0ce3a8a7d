// The panel requests answered by the joins whose panels keep what is asked for: the host walks
// its joins, so the panel that asks never names the one that answers.
#include "ui/workspace/panel_requests.h"

#include "platform/settings/web_destinations.h"
#include "ui/catalogue/catalogue_panel.h"
#include "ui/notes_gallery/notes_gallery.h"
#include "ui/quicklinks/snippet_owner.h"
#include "ui/sources/sources_panel.h"
#include "ui/terminal/workspace.h"
#include "ui/workspace/catalogue_services.h"
#include "ui/workspace/joins/account_libraries.h"
#include "ui/workspace/joins/browser.h"
#include "ui/workspace/joins/calculator.h"
#include "ui/workspace/joins/capture.h"
#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/cubbo.h"
#include "ui/workspace/joins/diagnose.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/favorites.h"
#include "ui/workspace/joins/files.h"
#include "ui/workspace/joins/halvo_voice.h"
#include "ui/workspace/joins/multi_tool.h"
#include "ui/workspace/joins/music.h"
#include "ui/workspace/joins/native_commands.h"
#include "ui/workspace/joins/notes_gallery.h"
#include "ui/workspace/joins/quicklink.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/joins/sources.h"
#include "ui/workspace/joins/terminal.h"
#include "ui/workspace/panel_host.h"

namespace halvo::workspace {

// Only the host is a PanelRequests (panel_host.h).
WorkspaceHost& PanelRequests::host() { return static_cast<WorkspaceHost&>(*this); }
// Nothing is checked at run time here: the downcast is valid because WorkspaceHost derives from
// PanelRequests, and a second class derived from PanelRequests would make calls through host()
// undefined behaviour. This overload serves the const answers below; join() is itself const yet
// hands back a mutable join, so constness stops at the host.
const WorkspaceHost& PanelRequests::host() const { return static_cast<const WorkspaceHost&>(*this); }

// ---- Chat
const std::optional<glaze::Entity<ui::chat::ChatPanel>>& PanelRequests::chat_panel() const {
  // join() tries a dynamic_cast on each of the host's joins in turn and aborts the process when
  // none matches, so this must not be asked before the joins are made. An empty optional is the
  // milder case: the join is there but has no panel to give.
  return host().join<ChatJoin>().chat();
}
std::string PanelRequests::chat_namespace(const glaze::App& app) const {
  return host().join<ChatJoin>().connection_namespace(app);
}
std::optional<std::string> PanelRequests::chat_route_selection(const glaze::App& app) const {
  return host().join<ChatJoin>().chat_route_selection(app);
}
std::optional<std::string> PanelRequests::attach_chat_source(ui::chat::SelectedChatSource source, WorkspaceCx& cx) {
  return host().join<ChatJoin>().attach_source(std::move(source), cx);
}
// The host is passed along because the join reaches the rest of the workspace through it; joins
// that need only their own state are called without it.
void PanelRequests::refresh_chat_composer(WorkspaceCx& cx) { host().join<ChatJoin>().refresh_composer(host(), cx); }
const std::optional<spoken_replies::SpokenReplyHandoff>& PanelRequests::pending_spoken_reply() const {
  return host().join<ChatJoin>().pending_spoken_reply();
}
void PanelRequests::spoken_reply_accepted(WorkspaceCx& cx) { host().join<HalvoVoiceJoin>().reply_accepted(host(), cx); }
void PanelRequests::chat_text_consumed(const std::string& thread_key, const std::string& text, WorkspaceCx& cx) {
  // Both joins hear of the same consumed text, Diagnose first. Neither call returns anything, so
  // one cannot claim the text and keep it from the other.
  host().join<DiagnoseJoin>().chat_text_consumed(thread_key, text, cx);
  host().join<SourcesJoin>().chat_text_consumed(thread_key, text, cx);
}
// Unlike the consumed text above, the settled send goes to Diagnose alone.
void PanelRequests::chat_send_settled(WorkspaceCx& cx) { host().join<DiagnoseJoin>().chat_send_settled(host(), cx); }

// ---- Settings
const std::optional<glaze::Entity<ui::settings::SettingsPanel>>& PanelRequests::settings_panel() const {
  return host().join<SettingsJoin>().settings();
}
// Returned by value, so a caller that stores the number keeps a snapshot and has to ask again to
// notice a later change.
std::uint64_t PanelRequests::service_ownership() const { return host().join<SettingsJoin>().events().service_ownership; }
const std::optional<settings::WorkspaceYamlSettings>& PanelRequests::workspace_settings() const {
  return host().join<SettingsJoin>().events().workspace_settings;
}
void PanelRequests::open_settings_at(ui::settings::Section section, WorkspaceCx& cx) {
  host().join<SettingsJoin>().open_at(host(), section, cx);
}
// The Sources panel follows the source settings Settings holds.
void PanelRequests::settings_changed(WorkspaceCx& cx) { host().join<SourcesJoin>().observe_source_settings(host(), cx); }
// The capture's Save folders follow the saved settings.
void PanelRequests::apply_workspace_settings(const settings::WorkspaceYamlSettings& settings, WorkspaceCx& cx) {
  host().join<CaptureJoin>().apply_settings(host(), settings, cx);
}
void PanelRequests::acknowledge_favourites(const settings_favorites::BarSaveAcknowledgement& ack, WorkspaceCx& cx) {
  host().join<FavoritesJoin>().acknowledge(ack, cx);
}
bool PanelRequests::configure_sources(const records::SourceConfiguration& configuration, WorkspaceCx& cx) {
  return host().join<SourcesJoin>().request_configuration(host(), configuration, cx);
}
// Without a Sources panel the sentence is the workspace's.
void PanelRequests::tell_sources(std::string text, WorkspaceCx& cx) {
  const auto& panel = host().join<SourcesJoin>().sources();
  // The text is moved on exactly one path: into the notice here, or into the panel below. The
  // early return is what keeps the empty optional from being dereferenced.
  if (!panel) return host().set_notice(std::move(text), cx);
  // The callback captures the text by reference and moves out of it, so it may run only once and
  // only while this function is still on the stack.
  panel->update(cx.app(), [&](sources::SourcesPanel& p, glaze::Context<sources::SourcesPanel>& pcx) {
    p.set_message(std::move(text), pcx);
  });
}
void PanelRequests::reset_account_libraries(std::uint64_t identity, WorkspaceCx& cx) {
  // The previous owner's account library session goes with its ownership.
  auto& libraries = host().join<AccountLibrariesJoin>();
  // The identity passed in is the new generation, and the one before it is released: 8 releases 7.
  // The subtraction is unsigned, so callers must pass at least 1; 0 would wrap to the largest
  // 64-bit value. The release comes before the sync and the rebind, so the old session is given up
  // before anything follows the new account.
  libraries.release(host(), identity - 1, cx);
  // The account may have changed with it: the Projects owner follows.
  host().sync_native_services(cx);
  // The panel binds to the new generation: what it had in flight is dropped.
  libraries.rebind(host(), cx);
}

// ---- the document view
const std::optional<glaze::Entity<ui::document::FileDocumentPanel>>& PanelRequests::document_panel() const {
  return host().join<DocumentJoin>().document();
}
void PanelRequests::open_document(const std::filesystem::path& path, std::shared_ptr<const void> owner,
                                  WorkspaceCx& cx) {
  // The owner is a shared_ptr to const void: it can keep an object of any type alive without this
  // interface naming the type. It is moved, so ownership passes to the join without another
  // reference being counted here.
  host().join<DocumentJoin>().open(host(), path, std::move(owner), std::nullopt, cx);
}
void PanelRequests::open_previewed_document(const std::filesystem::path& path, std::string text, bool truncated,
                                            WorkspaceCx& cx) {
  // This takes the same open() as open_document, but with a null owner and the text supplied. The
  // truncated flag travels with the text, so the join can tell a cut preview from a complete one.
  host().join<DocumentJoin>().open(host(), path, nullptr, std::nullopt, cx,
                                   DocumentJoin::PreviewedText{std::move(text), truncated});
}
std::optional<std::string> PanelRequests::open_read_only_document(std::string title, std::string text, bool come_back,
                                                                  WorkspaceCx& cx) {
  return host().join<DocumentJoin>().open_read_only(host(), std::move(title), std::move(text), cx, come_back);
}
bool PanelRequests::document_shown() const { return host().join<DocumentJoin>().shown(host()); }
bool PanelRequests::document_recovery_in_progress() const { return host().join<DocumentJoin>().recovery_in_progress(); }
bool PanelRequests::document_unfinished(const glaze::App& app) const {
  const auto& document = host().join<DocumentJoin>();
  // A recovery counts as unfinished work even when no panel exists, so it is tested before the
  // panel. With no recovery and no panel the answer is false; with a panel, the panel decides.
  if (document.recovery_in_progress()) return true;
  const auto& panel = document.document();
  return panel && panel->read(app).unfinished_work(app);
}
void PanelRequests::leave_document_preview(std::uint8_t presentation, WorkspaceCx& cx) {
  host().join<DocumentJoin>().leave_document_preview(host(), presentation, cx);
}
void PanelRequests::settle_note_audio(WorkspaceCx& cx) { host().join<DocumentJoin>().settle_note_audio(cx); }
// Only Sources opens documents it waits on.
void PanelRequests::document_open_finished(const std::optional<std::string>& failure, WorkspaceCx& cx) {
  host().join<SourcesJoin>().finish_document_open(host(), failure, cx);
}

// ---- what the panels keep that the others read
CatalogueServices* PanelRequests::catalogue_services() const {
  // find_join gives null where join() would abort, so this can be asked before the joins are made.
  // Callers must accept null, which can also come from the join's own services().
  const auto* catalogue = host().find_join<CatalogueJoin>();
  return catalogue ? catalogue->services() : nullptr;
}
void PanelRequests::catalogue_reopened(WorkspaceCx& cx) {
  // With no Files join yet, the reopened catalogue is handed to nobody and the call does nothing.
  if (auto* files = host().find_join<FilesJoin>()) files->hand_catalogue(host(), cx);
}
const std::string& PanelRequests::catalogue_failure() const { return host().join<CatalogueJoin>().failure(); }
const std::optional<glaze::Entity<catalogue::CataloguePanel>>& PanelRequests::catalogue_panel() const {
  return host().join<CatalogueJoin>().catalogue_panel();
}
const std::shared_ptr<user_catalogues::UserCatalogueStore>& PanelRequests::user_catalogues() const {
  return host().join<CatalogueJoin>().user_catalogues();
}
std::shared_ptr<const quicklinks::SnippetSourceOwner> PanelRequests::snippet_owner() const {
  // Only the live catalogue holds approved sources; a frozen copy or none has no owner.
  const auto* services = host().join<CatalogueJoin>().services();
  // The null is passed on as an empty owner, so callers have to test the result before using it.
  // The lookup above uses join(), so unlike catalogue_services() this cannot be asked before the
  // joins exist.
  if (!services) return nullptr;
  return quicklinks::catalogue_snippet_owner(services->service());
}
// Read by the window-wide root listeners (root_shell.h) and the panels beside the terminal.
const std::optional<glaze::Entity<terminal::workspace::TerminalWorkspace>>& PanelRequests::terminal_workspace() const {
  // The function returns a reference, so the "no terminal" answer needs an object that outlives
  // the call; a local or temporary optional would leave the caller with a dangling reference. It
  // is const and stays empty, so one instance serves all callers.
  static const std::optional<glaze::Entity<terminal::workspace::TerminalWorkspace>> kNone;
  const auto* terminal = host().find_join<TerminalJoin>();
  // Both arms have to be lvalues of the same type. If either became a temporary, the conditional
  // would produce a copy and the returned reference would dangle.
  return terminal ? terminal->workspace() : kNone;
}
const std::optional<glaze::Entity<ui::music::MusicPanel>>& PanelRequests::music_panel() const {
  return host().join<MusicJoin>().music();
}
const ui::cubbo::CubboRegistry& PanelRequests::cubbo_registry() const { return host().join<CubboJoin>().registry(); }

// ---- the other panels
bool PanelRequests::capture_recording(const glaze::App& app) const {
  // Before the capture join is made the answer is simply false, rather than an abort.
  const auto* capture = host().find_join<CaptureJoin>();
  return capture && capture->recording(app);
}
bool PanelRequests::terminal_input_locked(const glaze::App& app) const {
  // Going through terminal_workspace() folds two cases into one: no terminal join and a join
  // without a workspace both read as not locked.
  const auto& terminal = terminal_workspace();
  return terminal && terminal->read(app).input_locked();
}
void PanelRequests::set_terminal_input_locked(bool locked, WorkspaceCx& cx) {
  const auto& terminal = terminal_workspace();
  // A lock asked for while there is no terminal is dropped, not remembered, so a terminal created
  // later does not receive it from here.
  if (!terminal) return;
  terminal->update(cx.app(), [&](terminal::workspace::TerminalWorkspace& tw,
                                 glaze::Context<terminal::workspace::TerminalWorkspace>& tcx) {
    // The setter runs only on a real change: asking for true while already locked compares true
    // with true and leaves the terminal untouched, so repeated requests are harmless.
    if (tw.input_locked() != locked) tw.set_input_locked(locked, tcx);
  });
}
bool PanelRequests::source_policy_change_pending() const { return host().join<SourcesJoin>().policy_change_pending(); }
const std::optional<std::variant<settings::WorkspaceYamlSettings, std::string>>& PanelRequests::capture_settings()
    const {
  // Callers have three cases to handle: an empty optional, the settings themselves, or a string in
  // their place.
  return host().join<CaptureJoin>().settings();
}
void PanelRequests::apply_note_template(std::string text, WorkspaceCx& cx) {
  host().join<CaptureJoin>().apply_gallery_template(host(), std::move(text), cx);
}
bool PanelRequests::notes_gallery_shown() const { return host().join<NotesGalleryJoin>().shown(host()); }
void PanelRequests::close_notes_gallery() { host().join<NotesGalleryJoin>().close(); }
// A saved note changes the library the gallery lists.
void PanelRequests::notes_library_changed(WorkspaceCx& cx) {
  // The optional is bound by reference and tested in one step; without a gallery there is no list
  // to refresh and the change is not recorded here.
  if (const auto& gallery = host().join<NotesGalleryJoin>().gallery())
    gallery->update(cx.app(), [](ui::notes_gallery::NotesGallery& g, glaze::Context<ui::notes_gallery::NotesGallery>& gcx) {
      g.refresh_library(gcx);
    });
}
void PanelRequests::choose_quicklink(const records::Quicklink& quicklink, WorkspaceCx& cx) {
  host().join<QuicklinkJoin>().choose(host(), quicklink, cx);
}
void PanelRequests::open_folder(const std::string& path, WorkspaceCx& cx) {
  auto& files = host().join<FilesJoin>();
  // The callback ignores its argument, so the outcome of the request does not reach this function
  // or its caller. The browsing view is then shown for the same path whatever that outcome is.
  files.open_request(host(), path, [](auto) {}, cx);
  files.show_browsing(host(), path, cx);
}
bool PanelRequests::show_file(const std::string& path, std::string notice, WorkspaceCx& cx) {
  return host().join<FilesJoin>().show_file(host(), path, std::move(notice), cx);
}
std::optional<std::string> PanelRequests::open_address(std::string_view address, WorkspaceCx& cx) {
  return host().join<BrowserJoin>().open_address(address, cx);
}
settings::WebConfig PanelRequests::web_settings(const glaze::App& app) const {
  return host().join<BrowserJoin>().web_settings(host(), app);
}
bool PanelRequests::open_calculator(std::string text, WorkspaceCx& cx) {
  auto& calculator = host().join<CalculatorJoin>();
  // The check comes before the text is moved, and false means nothing was opened. The text was
  // taken by value, so a caller wanting to use it elsewhere after a false must have kept its own
  // copy.
  if (!calculator.calculator()) return false;
  calculator.open_calculator_viewer(host(), cx, std::move(text));
  return true;
}
void PanelRequests::close_native_commands(WorkspaceCx& cx) { host().join<NativeCommandsJoin>().leave(host(), cx); }
void PanelRequests::close_multi_tool(WorkspaceCx& cx) { host().join<MultiToolJoin>().leave(host(), cx); }

}  // namespace halvo::workspace
