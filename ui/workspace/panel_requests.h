#pragma once
// What one panel asks of another, as operations of the host: a join asks "open this document" or
// "tell Chat's listeners its text was sent", and the host finds the join that answers
// (panel_answers.cpp), so no join names another. A panel that is not there answers nothing, or
// the refusal. Only the host (panel_host.h) is one of these.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "glaze/app/entity.h"
#include "ui/workspace/panel_join.h"

namespace halvo::ui::chat {
class ChatPanel;
struct SelectedChatSource;
}  // namespace halvo::ui::chat

namespace halvo::ui::settings {
class SettingsPanel;
enum class Section : std::uint8_t;
}  // namespace halvo::ui::settings

namespace halvo::ui::document {
class FileDocumentPanel;
}  // namespace halvo::ui::document

namespace halvo::settings_favorites {
struct BarSaveAcknowledgement;
}  // namespace halvo::settings_favorites

namespace halvo::settings {
struct WorkspaceYamlSettings;
struct WebConfig;
}  // namespace halvo::settings

namespace halvo::records {
struct Quicklink;
struct SourceConfiguration;
}  // namespace halvo::records

namespace halvo::spoken_replies {
struct SpokenReplyHandoff;
}  // namespace halvo::spoken_replies

namespace halvo::catalogue {
class CataloguePanel;
}  // namespace halvo::catalogue

namespace halvo::user_catalogues {
class UserCatalogueStore;
}  // namespace halvo::user_catalogues

namespace halvo::quicklinks {
struct SnippetSourceOwner;
}  // namespace halvo::quicklinks

namespace halvo::terminal::workspace {
class TerminalWorkspace;
}  // namespace halvo::terminal::workspace

namespace halvo::ui::music {
class MusicPanel;
}  // namespace halvo::ui::music

namespace halvo::ui::cubbo {
class CubboRegistry;
}  // namespace halvo::ui::cubbo

namespace halvo::workspace {

class CatalogueServices;

class PanelRequests {
 public:
  // ---- Chat
  const std::optional<glaze::Entity<ui::chat::ChatPanel>>& chat_panel() const;
  std::string chat_namespace(const glaze::App& app) const;
  // Why text routed to Chat is not taken now; none when it may be.
  std::optional<std::string> chat_route_selection(const glaze::App& app) const;
  void refresh_chat_composer(WorkspaceCx& cx);
  // `source` attached to a new Chat conversation: none, or the refusal.
  std::optional<std::string> attach_chat_source(ui::chat::SelectedChatSource source, WorkspaceCx& cx);
  const std::optional<spoken_replies::SpokenReplyHandoff>& pending_spoken_reply() const;
  // What Chat tells the panels that wait on it: a reply kept for speaking, text a conversation
  // took, and a send that settled.
  void spoken_reply_accepted(WorkspaceCx& cx);
  void chat_text_consumed(const std::string& thread_key, const std::string& text, WorkspaceCx& cx);
  void chat_send_settled(WorkspaceCx& cx);

  // ---- Settings, and what its changes tell the others
  const std::optional<glaze::Entity<ui::settings::SettingsPanel>>& settings_panel() const;
  // The service ownership generation, which a service bound under an older one must not outlive.
  std::uint64_t service_ownership() const;
  const std::optional<settings::WorkspaceYamlSettings>& workspace_settings() const;
  void open_settings_at(ui::settings::Section section, WorkspaceCx& cx);
  void settings_changed(WorkspaceCx& cx);
  void apply_workspace_settings(const settings::WorkspaceYamlSettings& settings, WorkspaceCx& cx);
  void acknowledge_favourites(const settings_favorites::BarSaveAcknowledgement& ack, WorkspaceCx& cx);
  bool configure_sources(const records::SourceConfiguration& configuration, WorkspaceCx& cx);
  void tell_sources(std::string text, WorkspaceCx& cx);
  // The account libraries leave the ownership `identity` replaced and bind to the new one.
  void reset_account_libraries(std::uint64_t identity, WorkspaceCx& cx);

  // ---- the document view over Files
  const std::optional<glaze::Entity<ui::document::FileDocumentPanel>>& document_panel() const;
  // `owner` is the note's owner as the document panel keeps it (none for a plain file).
  void open_document(const std::filesystem::path& path, std::shared_ptr<const void> owner, WorkspaceCx& cx);
  // A file a preview showed, opened whole: the editor says when the file has changed since.
  void open_previewed_document(const std::filesystem::path& path, std::string text, bool truncated,
                                       WorkspaceCx& cx);
  // `come_back`: closing it returns to the view it opened over. The refusal, or none.
  std::optional<std::string> open_read_only_document(std::string title, std::string text, bool come_back,
                                                             WorkspaceCx& cx);
  bool document_shown() const;
  bool document_recovery_in_progress() const;
  // A recovery, unsaved edits, a pending open or a recovery check: the view must not be taken.
  bool document_unfinished(const glaze::App& app) const;
  void leave_document_preview(std::uint8_t presentation, WorkspaceCx& cx);
  void settle_note_audio(WorkspaceCx& cx);
  // A document open a panel asked for ended: none, or why it failed.
  void document_open_finished(const std::optional<std::string>& failure, WorkspaceCx& cx);

  // ---- what the panels keep that the others read
  // The file catalogue (none when it could not open; the reason is among the service notices,
  // and `catalogue_failure` says it while it is not running), its panel and the user's saved
  // commands, quicklinks and registries, and the owner of the approved snippet sources a
  // quicklink template may reach (none without the live catalogue).
  CatalogueServices* catalogue_services() const;
  const std::string& catalogue_failure() const;
  // The file catalogue was opened again (or failed to): those who edit it take the new one.
  void catalogue_reopened(WorkspaceCx& cx);
  const std::optional<glaze::Entity<catalogue::CataloguePanel>>& catalogue_panel() const;
  const std::shared_ptr<user_catalogues::UserCatalogueStore>& user_catalogues() const;
  std::shared_ptr<const quicklinks::SnippetSourceOwner> snippet_owner() const;
  // The terminal's tabs, groups and panes, each over its own terminal session.
  const std::optional<glaze::Entity<terminal::workspace::TerminalWorkspace>>& terminal_workspace() const;
  const std::optional<glaze::Entity<ui::music::MusicPanel>>& music_panel() const;
  // The micro-VM receipts' directory and account, rebound with the services.
  const ui::cubbo::CubboRegistry& cubbo_registry() const;

  // ---- the other panels
  bool terminal_input_locked(const glaze::App& app) const;
  void set_terminal_input_locked(bool locked, WorkspaceCx& cx);
  bool source_policy_change_pending() const;
  // A memo capture whose microphone is starting, recording or stopping.
  bool capture_recording(const glaze::App& app) const;
  const std::optional<std::variant<settings::WorkspaceYamlSettings, std::string>>& capture_settings()
      const;
  void apply_note_template(std::string text, WorkspaceCx& cx);
  bool notes_gallery_shown() const;
  void close_notes_gallery();
  void notes_library_changed(WorkspaceCx& cx);
  void choose_quicklink(const records::Quicklink& quicklink, WorkspaceCx& cx);
  // A folder shown in the Files panel, and a file selected there with `notice`; false when not.
  void open_folder(const std::string& path, WorkspaceCx& cx);
  bool show_file(const std::string& path, std::string notice, WorkspaceCx& cx);
  // An address opened in the browser's selected tab: none, or the refusal.
  std::optional<std::string> open_address(std::string_view address, WorkspaceCx& cx);
  settings::WebConfig web_settings(const glaze::App& app) const;
  // False when there is no calculator.
  bool open_calculator(std::string text, WorkspaceCx& cx);
  // The native commands and the Multi Tool each close the other as they open.
  void close_native_commands(WorkspaceCx& cx);
  void close_multi_tool(WorkspaceCx& cx);

 protected:
  ~PanelRequests() = default;

 private:
  WorkspaceHost& host();
  const WorkspaceHost& host() const;
};

}  // namespace halvo::workspace
