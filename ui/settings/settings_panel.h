#pragma once
// The Settings panel: an editable draft of the preferences record and of the workspace
// settings, the text fields of every page, the rail group, tab and section shown, a status and
// a notice line, and the bookkeeping of the background operations it runs (the start-up load,
// the preference save and reload, the chat setup save). Every operation checks the busy rule,
// hands copies to a background job and keeps its completion in the one task slot; the panel
// tells the workspace what to do through `SettingsPanelEvent`s.
//
//   auto panel = settings::new_settings_panel(app, state_directory, chat_panel);
//   panel.update(app, [&](SettingsPanel& p, auto& cx) { p.handle_surface_action("save", cx); });

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/app.h"
#include "glaze/app/context.h"
#include "glaze/app/entity.h"
#include "glaze/app/subscription.h"
#include "glaze/app/task.h"
#include "glaze/keymap/focus.h"
#include "foundation/http/http_transport.h"
#include "platform/records/preferences_record.h"
#include "platform/settings/settings.h"
#include "platform/settings_account/account_currency.h"
#include "platform/settings_account/account_flow.h"
#include "platform/settings_account/connection_file.h"
#include "platform/settings_account_login/device_sign_in.h"
#include "ui/accessibility/atspi/platform_adapter.h"
#include "ui/chat/provider_profile.h"
#include "ui/input/text_input.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "ui/favorites/favorites_view.h"
#include "ui/settings/sections.h"
#include "ui/settings/settings_event.h"
#include "ui/settings_catalogues/catalogue_page.h"
#include "ui/settings_favorites/bar_save.h"

namespace halvo::ui::chat {
class ChatPanel;
}

namespace halvo::ui::settings {

inline constexpr std::string_view kTabGone = "This Settings tab is no longer visible.";
inline constexpr std::string_view kAppearanceGone = "Appearance controls are no longer visible.";
inline constexpr std::string_view kUnknownAction = "Unknown Settings surface action.";
// A drawn control's action payload: this prefix and the name the window routes it by
// ("account.sign-in", "surface:" and the control's name, or "catalogue:" and its action).
inline constexpr std::string_view kControlAction = "settings-control:";
inline constexpr std::string_view kSignInControl = "settings.account.sign-in";
inline constexpr std::string_view kAccountSignIn = "account.sign-in";
inline constexpr std::string_view kControlGone = "This Settings control is no longer shown.";
inline constexpr std::string_view kControlUnsupported = "This Settings control does not take that action.";
inline constexpr std::string_view kSignInUnavailable = "Sign-in is unavailable in the current Settings view.";
inline constexpr std::string_view kUnknownAppearance = "Unknown appearance.";
inline constexpr std::string_view kUnknownShape = "Unknown shape family.";
inline constexpr std::string_view kUnknownMaterial = "Unknown material.";
inline constexpr std::string_view kRecoverFirst =
    "Recover the existing settings file before saving; current drafts are retained.";
inline constexpr std::string_view kChangedOutside =
    "Preferences changed outside this draft. Reload Settings before saving; the current draft is retained.";
inline constexpr std::string_view kChangedOnDisk =
    "Preferences changed on disk. Reload before saving; the current draft is retained.";
inline constexpr std::string_view kPreferencesSaved = "Preferences saved.";
inline constexpr std::string_view kChatSetupSaved = "Chat setup saved. Sending still requires an explicit Send.";
inline constexpr std::string_view kLoadingSettings = "Loading private settings…";
// Edits made while a save runs would be replaced by the record it writes: they wait for it.
inline constexpr std::string_view kWaitForSave = "Wait for the current save to finish; your edit was not applied.";
inline constexpr std::string_view kComputerAddress = "halvo-computer://local";
inline constexpr std::string_view kCancellingSignIn = "Cancelling sign-in…";
inline constexpr std::string_view kNoCloudComputer = "No Cloud Computer service is connected.";
inline constexpr std::string_view kPortalOriginInvalid = "The account portal origin is invalid.";
inline constexpr std::string_view kDocumentDirectoryPrompt = "Choose the document directory";
inline constexpr std::string_view kDocumentDirectoryNotSelected = "The document directory could not be selected.";
inline constexpr std::string_view kDocumentDirectorySelected =
    "Document directory selected. Save document settings to apply.";

// The settings inputs by id, and the chat provider key field that follows them.
enum InputId : std::uint8_t {
  kBaseUrlInput = 0,
  kModelInput = 1,
  kCredentialKeyInput = 2,
  kSearchKeyInput = 3,
  kIgnoreInput = 4,
  kNoteFoldersInput = 5,
  kSnippetFoldersInput = 6,
  kDisplayNameInput = 7,
  kScrollbackInput = 8,
  kFontSizeInput = 9,
  kGapInput = 10,
  kInsetInput = 11,
  kGlideInput = 12,
  kOutputsInput = 13,
  kNotesInput = 14,
  kProviderKeyInput = 15,
};
inline constexpr std::uint8_t kInputCount = 16;
std::string_view input_placeholder(std::uint8_t id);

// A settings field's key and title: assistive technology finds the field as
// "halvo.settings.field.{key}" and reads the title as its name.
struct FieldKeyAndTitle {
  std::string_view key;
  std::string_view title;
};
FieldKeyAndTitle field_key_and_title(std::uint8_t id);
// The field key of field `id`; empty past the last field.
std::string_view settings_field_key(std::uint8_t id);
std::string settings_field_identity(std::uint8_t id);
std::string catalogue_field_identity(std::string_view name);

// The palette names in their order, and the identifiers their rows use.
std::string_view palette_name(records::Appearance appearance);
std::string_view palette_identifier(records::Appearance appearance);
// The `appearance` preference as the theme reads it ("system", "dark", ...).
std::string_view appearance_key(records::Appearance appearance);

// One task slot: storing a task drops the previous one (cancelling its completion). The
// completion marks the slot idle; the finished task itself is dropped by the next store.
struct TaskSlot {
  std::optional<glaze::Task<void>> task;
  bool running = false;
  void store(glaze::Task<void> next) {
    task = std::move(next);
    running = true;
  }
  void finish() { running = false; }
  bool busy() const { return running; }
};

inline constexpr std::string_view kNoCatalogueManager = "Catalogue editing is not connected in this window.";

class SettingsPanel;

// The catalogue manager the Quicklinks, Commands and Extensions pages draw and act through.
struct CatalogueManagerLink {
  std::function<settings_catalogues::CatalogueManagerState()> state;
  settings_catalogues::CatalogueActionHandler act;
  // An operation (the first load among them) is running.
  std::function<bool()> working;
  // Told the panel and its context while an action is handled (and none after): the manager's
  // editor writes and reads the panel's own text fields.
  std::function<void(SettingsPanel*, glaze::Context<SettingsPanel>*)> bind;
};

class SettingsPanel {
 public:
  static SettingsPanel create(std::string state_directory, std::optional<glaze::Entity<chat::ChatPanel>> chat,
                              glaze::Context<SettingsPanel>& cx);

  bool is_busy() const;
  void select_section(SectionChoice section, glaze::Context<SettingsPanel>& cx);
  void select_group(std::uint8_t group, glaze::Context<SettingsPanel>& cx);
  void set_status(std::string text, glaze::Context<SettingsPanel>& cx);
  glaze::Entity<input::TextInput>& input(std::uint8_t id);
  const glaze::Entity<input::TextInput>& input(std::uint8_t id) const;
  std::string input_text(std::uint8_t id, glaze::App& app) const;
  // Whether one of the panel's fields holds an input-method composition.
  bool composing(const glaze::App& app) const;

  // Assistive technology on a drawn control: a press runs the control named `name` in
  // `surface_controls` (a button by its id, a tab or choice by its surface action), a focus
  // request moves focus to it; one not drawn in the last frame is refused.
  std::optional<std::string> perform_surface_control(std::string_view name, const accessibility::ActionRequest& request,
                                                     glaze::Window& window, glaze::Context<SettingsPanel>& cx);
  // The account sign-in control pressed from the Settings surface: refused while the control is
  // not drawn or the panel is busy.
  std::optional<std::string> activate_account_sign_in(const accessibility::ActionRequest& request, glaze::Window& window,
                                                      glaze::Context<SettingsPanel>& cx);
  // A catalogue control ("catalogue:" and its action) pressed from the Settings surface.
  std::optional<std::string> perform_catalogue_control(std::string_view id, const accessibility::ActionRequest& request,
                                                       glaze::Window& window, glaze::Context<SettingsPanel>& cx);
  // The surface actions: "page:", "save", "palette:", "shape:", "material:"; the refusal, if any.
  std::optional<std::string> handle_surface_action(std::string_view action, glaze::Context<SettingsPanel>& cx);
  void reload_preferences(glaze::Context<SettingsPanel>& cx);
  // The preference sheet is the panel's menu over its pages. Closing it (Escape, or the
  // workspace before it shows Settings) takes a preference page, one the sheet alone shows
  // (app, appearance, files, sources, search, window-layout, your-terminal), back to the Bar
  // layout page at its place in the rail; nothing happens while the sheet is closed.
  void close_settings_menu(glaze::Context<SettingsPanel>& cx);
  // Back to the page Settings opens on, as a page of its own rather than the preference sheet:
  // an editor or sign-in of the page left ends as leaving any page ends it.
  void reset_view(glaze::Context<SettingsPanel>& cx);
  // The panel's key listener past its focus gate: true when the key was consumed.
  bool handle_key(std::string_view key, bool panel_focused, glaze::Context<SettingsPanel>& cx);

  // A source configuration save the workspace runs over preferences.json: from its start to its
  // end the panel counts as busy, so no Settings save or reload reads or writes the file between
  // the source save's read and its write. The end takes the record the file holds afterwards
  // (none when the save failed before reading it) and the sentence to show: on the status line
  // when the save succeeded, on the error line when it did not.
  void begin_source_save(glaze::Context<SettingsPanel>& cx);
  void finish_source_save(const std::optional<records::Preferences>& file_holds, std::string message, bool saved,
                          glaze::Context<SettingsPanel>& cx);
  // The two lines a source policy reports on: its error (emphasised, `status`) and its status
  // (`notice`). Setting one clears the other.
  void set_source_error(std::string text, glaze::Context<SettingsPanel>& cx);
  void set_source_status(std::string text, glaze::Context<SettingsPanel>& cx);

  // A draft edit of a switch or check row; refused (with the status) while a save is in flight.
  bool edit_draft(glaze::Context<SettingsPanel>& cx);

  // The chat setup: the provider kind choice and "Save setup".
  void choose_chat_kind(chat::ProviderKind kind, glaze::Context<SettingsPanel>& cx);
  void save_chat_setup(glaze::Context<SettingsPanel>& cx);
  // "Cancel" and "Connect" of a saved setup that changes Chat's provider kind, base URL or
  // model; the panel counts as busy while it waits for one of them.

  // The web-search provider (a draft edit) and its key, stored privately or removed.
  void choose_web_search_provider(records::WebSearchProvider provider, glaze::Context<SettingsPanel>& cx);
  void store_provider_key(bool remove, glaze::Context<SettingsPanel>& cx);

  // The file-search folders and the source channels of the draft.
  void add_file_search_folders(glaze::Context<SettingsPanel>& cx);
  void remove_file_search_folder(const std::string& folder, glaze::Context<SettingsPanel>& cx);
  void toggle_source_channel(const std::string& channel, bool listed, glaze::Context<SettingsPanel>& cx);

  // The document settings of halvo.yaml: saved compare-before-replace, reloaded, opened.
  void save_document_settings(glaze::Context<SettingsPanel>& cx);
  void reload_workspace_yaml(glaze::Context<SettingsPanel>& cx);
  void edit_workspace_yaml(glaze::Context<SettingsPanel>& cx);

  // The document directory, chosen with the folder prompt into the draft.
  void choose_document_directory(glaze::Context<SettingsPanel>& cx);

  // The account section: each operation is requested (refused while Settings or Chat is busy),
  // started as one background job and completed on the interface thread (account_operations.cpp).
  void request_account_operation(settings_account::AccountOperation operation, glaze::Context<SettingsPanel>& cx);
  void start_account_operation(settings_account::AccountOperation operation, glaze::Context<SettingsPanel>& cx);
  // "Cancel sign-in" and Escape: asks the running sign-in to stop; it counts as running until
  // its job ends.
  void cancel_sign_in(glaze::Context<SettingsPanel>& cx);
  bool sign_in_running() const { return account_flow.has_value(); }
  // The display-name field from the cached account details.
  void sync_display_name(glaze::Context<SettingsPanel>& cx);
  // Chat's current connection as an account target; none when it is not a Halvo Cloud
  // connection (or there is no Chat panel).
  std::optional<settings_account::AccountTarget> chat_account_target(const glaze::App& app) const;
  // For the panels that act for the signed-in account: whether the cached account is still
  // current (stale records are discarded), and a copy of it while current and not busy.
  bool account_is_current(glaze::Context<SettingsPanel>& cx);
  std::optional<settings_account::AccountRecord> account_access(glaze::Context<SettingsPanel>& cx);

  // A connection taken from a file: an exported account session or a Chat invitation, kept for
  // review; "Connect" of the Chat section binds the reviewed invitation (connection_import.cpp).
  void import_connection(settings_account::ImportKind kind, glaze::Context<SettingsPanel>& cx);
  void confirm_chat_connection(glaze::Context<SettingsPanel>& cx);
  void discard_pending_connections(glaze::Context<SettingsPanel>& cx);

  // The account portal's page of `section` in the browser (policy, loop-builder, halvo-cloud,
  // personal-assistant, profile); the other sections point to the Chat settings instead.
  void open_portal_page(Section section, glaze::Context<SettingsPanel>& cx);

  // The favourites editor's bar-layout save, handed over by the workspace: the refusal to
  // deliver at once, or none when the write started or a conflict with the baseline was found;
  // those acknowledgements are emitted as `BarSaveAcknowledged` after the update
  // (bar_layout_save.cpp). A closing workspace hands out no account access.
  std::optional<settings_favorites::BarSaveAcknowledgement> save_bar_layout(
      const settings_favorites::BarSaveRequest& request, bool workspace_closing, glaze::Context<SettingsPanel>& cx);

  // The catalogue page (catalogue_join.cpp): the manager's state as the page reads it (an empty
  // one without a manager), a control's action passed to the manager, and whether its editor is
  // open (Escape closes it first).
  settings_catalogues::CatalogueManagerState catalogue_state() const;
  bool catalogue_working() const;
  void catalogue_action(const std::string& action, glaze::Context<SettingsPanel>& cx);
  bool catalogue_editor_open() const;
  glaze::Entity<input::TextInput>& catalogue_field(std::string_view name, glaze::Context<SettingsPanel>& cx);

  // The form refresh: every text field from the panel's values.
  void refresh_form(glaze::Context<SettingsPanel>& cx);
  void set_appearance(bool dark, std::uint8_t palette, glaze::Context<SettingsPanel>& cx);
  // The window's semantic capture: the controls and the fields are published into it.
  void set_semantic_scene(semantic::SemanticSceneHandle scene, glaze::App& app);
  // Focus of the surface controls and buttons by action or id, made on first draw.
  glaze::FocusHandle control_focus(const std::string& id, glaze::Context<SettingsPanel>& cx);

  glaze::AnyElement render(glaze::Window& window, glaze::Context<SettingsPanel>& cx);

  // Model.
  std::string state_directory;
  std::optional<glaze::Entity<chat::ChatPanel>> chat_panel;
  records::Preferences draft;
  records::Preferences baseline;
  ::halvo::settings::WorkspaceYamlSettings workspace_draft;
  std::optional<::halvo::settings::WorkspaceYamlSettings> workspace_baseline;
  std::optional<std::string> workspace_error;
  SectionChoice section = Section::app;
  bool preference_sheet = false;
  std::uint8_t group = 0;
  std::size_t tab = 0;
  std::optional<std::string> status;
  std::optional<std::string> notice;
  bool preferences_loaded = false;
  bool recovery_needed = false;
  bool changed_on_disk = false;
  bool operation_in_flight = false;
  // A preference save is running: the draft edits wait for it.
  bool preference_save_running = false;
  // The workspace's source configuration save is running (see `begin_source_save`).
  bool source_edit_in_flight = false;
  TaskSlot preferences_task;
  // The start-up account-status load.
  TaskSlot secrets_task;
  bool launch_at_login = true;
  bool voice_wake = false;
  chat::ProviderProfile chat_draft;

  // Catalogues: the manager (joined by the workspace), the page's error line, the focus of its
  // controls and its fields, made the first time each is drawn.
  std::optional<CatalogueManagerLink> catalogue_manager;
  std::optional<std::string> catalogue_error;
  std::map<std::string, glaze::FocusHandle> catalogue_focus;
  std::map<std::string, glaze::Entity<input::TextInput>, std::less<>> catalogue_fields;

  // Account: the chat-connection cache, the running sign-in (its prompt and cancel), and the
  // connections imported from files that wait for the user's review.
  settings_account::AccountCache account_cache;
  std::optional<settings_account::AccountFlow> account_flow;
  std::optional<settings_account::ImportedSession> pending_session;
  std::optional<settings_account::PendingInvitation> pending_invitation;
  // Where account jobs find the service's authority and the sign-in's clocks; the program
  // leaves both as they are (the system's trust store, real time), tests replace them.
  http::ClientOptions account_client_options;
  settings_account_login::SignInHooks sign_in_hooks;

  // View.
  std::optional<glaze::FocusHandle> focus;
  std::map<std::uint8_t, glaze::Entity<input::TextInput>> inputs;
  std::optional<glaze::Entity<input::TextInput>> search;
  std::map<std::string, glaze::FocusHandle> surface_focus;
  // The controls drawn in the last render that assistive technology can press, by name.
  std::map<std::string, std::function<void(SettingsPanel&, glaze::Window&, glaze::Context<SettingsPanel>&)>, std::less<>>
      surface_controls;
  std::vector<glaze::Subscription> subscriptions;
  semantic::SemanticSceneHandle semantic_scene;
  bool dark = true;
  std::uint8_t palette = 1;

 private:
  SettingsPanel() = default;
  void start_load(glaze::Context<SettingsPanel>& cx);
  void start_account_status_load(glaze::Context<SettingsPanel>& cx);
  // The save of a checked chat setup, through Chat, with the key typed for it.
  void start_chat_setup_save(chat::ProviderProfile profile, std::optional<SecretBytes> key,
                             glaze::Context<SettingsPanel>& cx);
  std::optional<std::string> save(glaze::Context<SettingsPanel>& cx);
  std::optional<std::string> select_page(std::string_view key, glaze::Context<SettingsPanel>& cx);
  // Publishes the field under `id` with `label` as its name, while a semantic capture is set.
  void bind_field_identity(glaze::Entity<input::TextInput>& field, std::string id, std::string label, glaze::App& app);
};

// The provider rows' labels ("Built-in", "Brave", ...) and identifiers ("BuiltIn", ...), and the
// credential entry of a provider that takes a key.
std::string_view web_search_label(records::WebSearchProvider provider);
std::string_view web_search_identifier(records::WebSearchProvider provider);
std::optional<std::string_view> web_search_entry(records::WebSearchProvider provider);

// The name a source channel's row shows ("Include Tinycast history").
std::string_view source_channel_name(std::string_view channel);
inline constexpr std::array<std::string_view, 2> kSourceChannels{"com.stelk.launcher", "com.tinycast.app"};

glaze::Entity<SettingsPanel> new_settings_panel(glaze::App& app, std::string state_directory,
                                                std::optional<glaze::Entity<chat::ChatPanel>> chat);

}  // namespace halvo::ui::settings
