#pragma once
// The Settings mode's join: the panel is made in the workspace's first steps, drawn in the
// Settings mode, given the keys there, opened at a section by the panels' settings buttons, and
// asked by the quit whether a save or a connection check still runs. Its events are the
// workspace's answer to the panel: mode switches and Settings sections, web addresses and files
// opened through the desktop, window geometry re-applied, changed preferences and workspace
// settings handed to the panels, the catalogue state the catalogue panel follows, source
// configuration answers and the resets of service ownership. What the panel does lives in
// ui/settings; the account binding the workspace propagates from its session stays the
// workspace's.
//
// A chrome request or option is the presentation byte the workspace shows a mode in (0 the
// command bar, 2 the workspace presentation whose size follows the mode's own layout, 3
// expanded); `Workspace::set_mode` adjusts it for the modes that cannot show in it.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/state/workspace_mode.h"
#include "foundation/change_signal.h"
#include "glaze/app/context.h"
#include "glaze/app/entity.h"
#include "glaze/app/task.h"
#include "platform/records/preferences_record.h"
#include "platform/settings/settings.h"
#include "platform/user_catalogues/user_catalogues.h"
#include "ui/settings/sections.h"
#include "ui/settings/settings_event.h"
#include "ui/settings_favorites/bar_save.h"
#include "ui/workspace/panel_join.h"

namespace halvo::ui::settings {
class SettingsPanel;
}  // namespace halvo::ui::settings

namespace halvo::workspace {

inline constexpr std::string_view kDestinationUnavailable =
    "This destination is unavailable. Return to Search or open an existing workspace from the Modes menu.";
inline constexpr std::string_view kSourceOwnerClosed = "The shared source owner closed before configuration.";
inline constexpr std::string_view kServiceOwnershipExhausted = "Service ownership identity space is exhausted.";
inline constexpr std::string_view kReduceMotionVariable = "HALVO_GLAZE_REDUCE_MOTION";

inline constexpr std::string_view kSettingsFieldPrefix = "halvo.settings.field.";
inline constexpr std::string_view kCatalogueFieldPrefix = "halvo.settings.catalogue.field.";
inline constexpr std::string_view kNotASettingsInput = "This action does not target a Settings input.";
inline constexpr std::string_view kNotACatalogueInput = "Not a catalogue input.";
inline constexpr std::string_view kCatalogueInputNotEditable = "This catalogue input is not currently editable.";
inline constexpr std::string_view kUnknownCatalogueInput = "Unknown catalogue input.";

// What the Settings surface's catalogue page lets assistive technology edit now: the open
// record editor's kind ("quicklink", "command" or "registry"), none with no editor open, and
// whether an operation (a save among them) runs.
struct CatalogueEditing {
  std::optional<std::string_view> editor;
  bool working = false;
  friend bool operator==(const CatalogueEditing&, const CatalogueEditing&) = default;
};
// Why a Settings or catalogue field named `id` takes no edit now; none when the id is not one
// of those or the edit may go on (the panel then finds the field, or says it is unavailable).
// `has_field`: the panel has a catalogue field of that name.
std::optional<std::string> settings_field_refusal(std::string_view id, const CatalogueEditing& editing, bool has_field);

// One entry of the catalogue state: a catalogue or source by name, and whether it is selected
// for display.
struct CatalogueStateItem {
  std::string name;
  std::string location;
  bool selected = false;
  friend bool operator==(const CatalogueStateItem&, const CatalogueStateItem&) = default;
};

// One value of the catalogue service's state: the catalogues in their order, and the entries
// of which those selected for display are shown too; `snapshot` is the published record they
// were read from, which the panel's model is built over.
struct CatalogueStateValue {
  std::vector<CatalogueStateItem> catalogues;
  std::vector<CatalogueStateItem> entries;
  std::shared_ptr<const user_catalogues::UserCatalogueSnapshot> snapshot;
  friend bool operator==(const CatalogueStateValue&, const CatalogueStateValue&) = default;
};

// The catalogue service's state channel: it always holds the latest value.
class CatalogueStateChannel {
 public:
  virtual ~CatalogueStateChannel() = default;
  virtual CatalogueStateValue current() const = 0;
  // Counts the values published; grows with each.
  virtual std::uint64_t version() const = 0;
  virtual bool closed() const = 0;
  // Blocks until the version differs from `seen` or the channel closes, at most `deadline`;
  // true when either happened.
  virtual bool wait_changed(std::uint64_t seen, std::chrono::milliseconds deadline) const = 0;
  // Registers a wake-up run on every value published and at the close, from the publishing
  // thread, for as long as `waiter` lives; false when the channel takes no more.
  virtual bool add_waiter(const std::shared_ptr<ChangeWaiter>& waiter) const = 0;
};

// What the catalogue panel is rebuilt from.
struct CatalogueRebuild {
  std::vector<CatalogueStateItem> items;
  bool searching = false;
};

// What the workspace needs of the catalogue panel.
class CataloguePanelHandle {
 public:
  virtual ~CataloguePanelHandle() = default;
  // The value the panel's model was built from; none before the first.
  virtual const std::optional<CatalogueStateValue>& shown_value() const = 0;
  virtual std::string query() const = 0;
  // Replaces the model: stops the previous model's outstanding work, advances the model
  // generation, clears the two derived views, takes the items and state, and refreshes.
  virtual void rebuild(CatalogueStateValue value, CatalogueRebuild model) = 0;
};

// Applies `value` unless the panel shows it already; true when the panel was rebuilt.
bool apply_catalogue_state(const CatalogueStateValue& value, CataloguePanelHandle& panel);

// The answer of a favourites bar-layout save, for the favourites editor that asked for it.
using FavouritesSaveAck = settings_favorites::BarSaveAcknowledgement;

using ServiceSelection = std::array<std::uint8_t, 32>;

namespace settings_event {
struct ReturnToPreviousMode {};
struct OpenMode {
  std::uint8_t mode = 0;
};
struct OpenMusic {};
struct OpenPlugins {};
// Plugins in the presentation that follows the plugins layout.
struct ShowPlugins {};
// One of the Settings sections 12, 5, 11, 14 and 18.
struct OpenSection {
  std::uint8_t section = 0;
};
struct OpenUrl {
  std::string url;
};
struct OpenFile {
  std::filesystem::path path;
};
struct ApplyWindowGeometry {};
struct PreferencesChanged {
  records::Preferences preferences;
};
struct WorkspaceSettingsChanged {
  settings::WorkspaceYamlSettings settings;
};
struct FavouritesSaved {
  FavouritesSaveAck ack;
};
struct CatalogueStateSource {
  std::shared_ptr<const CatalogueStateChannel> channel;
};
struct CatalogueStateRefresh {};
// The answer to the workspace's source configuration request `request`.
struct SourceConfigurationChosen {
  std::uint64_t request = 0;
  records::SourceConfiguration configuration;
};
struct UnavailableDestination {};
// Sets the workspace's reset flag, then resets service ownership.
struct ResetServiceOwnership {};
// Resets service ownership unless `selection` is the one held, then keeps it.
struct SelectServices {
  std::optional<ServiceSelection> selection;
};
}  // namespace settings_event

using SettingsEvent =
    std::variant<settings_event::ReturnToPreviousMode, settings_event::OpenMode, settings_event::OpenMusic,
                 settings_event::OpenPlugins, settings_event::ShowPlugins, settings_event::OpenSection,
                 settings_event::OpenUrl, settings_event::OpenFile, settings_event::ApplyWindowGeometry,
                 settings_event::PreferencesChanged, settings_event::WorkspaceSettingsChanged,
                 settings_event::FavouritesSaved, settings_event::CatalogueStateSource,
                 settings_event::CatalogueStateRefresh, settings_event::SourceConfigurationChosen,
                 settings_event::UnavailableDestination, settings_event::ResetServiceOwnership,
                 settings_event::SelectServices>;

// A mode and the chrome option it was shown with.
struct ModeReturn {
  WorkspaceMode mode = WorkspaceMode::files;
  std::uint8_t chrome = 0;
  friend bool operator==(const ModeReturn&, const ModeReturn&) = default;
};

// What the workspace keeps for these events.
struct SettingsEventState {
  // The mode to return to from Settings, remembered when Settings opened.
  std::optional<ModeReturn> settings_return;
  std::shared_ptr<const CatalogueStateChannel> catalogue_channel;
  // The identity of the source configuration request the workspace waits for; 0: none.
  std::uint64_t source_request = 0;
  std::optional<records::SourceConfiguration> source_configuration;
  std::optional<settings::WorkspaceYamlSettings> workspace_settings;
  bool service_reset_flag = false;
  std::optional<ServiceSelection> service_selection;
  std::uint64_t service_ownership = 0;
};

// What the workspace needs of the Settings panel.
class SettingsPanelHandle {
 public:
  virtual ~SettingsPanelHandle() = default;
  virtual void select_section(std::uint8_t section) = 0;
  virtual void set_status(std::string text) = 0;
  virtual void notify() = 0;
};

// The workspace operations the events reach.
class SettingsEventHost {
 public:
  virtual ~SettingsEventHost() = default;
  virtual void set_mode(WorkspaceMode mode, std::uint8_t chrome) = 0;
  // The mode switch that keeps a work presentation the chooser or the compositor holds, else
  // shows `requested`.
  virtual void switch_mode(WorkspaceMode mode, std::uint8_t requested) = 0;
  virtual void open_url(const std::string& url) = 0;
  virtual void open_with_system(const std::filesystem::path& path) = 0;
  // Defers a window task past the current update: clamp the requested size to the work area,
  // apply the geometry intent and reconcile it with the native window.
  virtual void reapply_window_geometry() = 0;
  virtual bool environment_reduces_motion() const = 0;
  virtual void apply_preferences(const records::Preferences& preferences, bool reduced_motion) = 0;
  virtual void refresh_dictation_routing() = 0;
  // Starts the pending memo pair recovery for the new folders and refreshes the panels that
  // depend on the folders (the settings are kept by then).
  virtual void apply_workspace_settings(const settings::WorkspaceYamlSettings& settings) = 0;
  virtual void acknowledge_favourites(const FavouritesSaveAck& ack) = 0;
  // The catalogue panel; none when the workspace holds none.
  virtual CataloguePanelHandle* catalogue_panel() = 0;
  // Starts the task that applies each later value of `channel` until it closes.
  // Follows the channel's publications after version `seen`, the one read before its state was
  // last applied, so that a publication in between is applied too.
  virtual void follow_catalogue_channel(std::shared_ptr<const CatalogueStateChannel> channel, std::uint64_t seen) = 0;
  // Hands the configuration to the background job of the shared source owner; false when that
  // owner is gone.
  virtual bool configure_sources(const records::SourceConfiguration& configuration) = 0;
  // Tells the Sources panel a sentence.
  virtual void tell_sources(std::string text) = 0;
  // Clears and restarts what the previous service owner held, under the new identity.
  virtual void reset_service_ownership(std::uint64_t identity) = 0;
  // Sets the quitting flag and the status line.
  virtual void stop_for_exhaustion(std::string status) = 0;
};

// Reduced motion: the preference asks for it, or else the environment variable is set.
bool reduced_motion(bool preference, bool environment_set);

// The chrome request of "Open mode n".
std::uint8_t open_mode_chrome(std::uint8_t mode);

void handle_settings_event(const SettingsEvent& event, SettingsEventState& state, SettingsPanelHandle& panel,
                           SettingsEventHost& host);

// The workspace event a panel event stands for; none for the kinds this build leaves alone.
std::optional<SettingsEvent> workspace_settings_event(const ui::settings::SettingsPanelEvent& event);

// The workspace mode a favourites bar code stands for (files 0, web 1, chat 2, terminal 3,
// music 4, notes 7); none for the other codes.
std::optional<WorkspaceMode> bar_mode(std::uint32_t bar);
// The next mode of a bar order: takes codes from `cursor` until one stands for a mode, and none
// when the order runs out.
std::optional<WorkspaceMode> next_bar_mode(std::span<const std::uint32_t>& cursor);
// The modes of a bar order, in order, without the codes that have none: the head of the
// workspace's mode pod order.
std::vector<WorkspaceMode> bar_modes(const std::vector<std::uint32_t>& order);
// The workspace's cycle order of its main modes: the bars the preferences show, in their order
// (the default order while none are loaded).
std::vector<WorkspaceMode> mode_cycle_order(const std::optional<records::Preferences>& preferences);
// The modes the bar shows, in cycle order: Chat only while it is allowed; the files mode alone
// when nothing else is left.
std::vector<WorkspaceMode> bar_cycle_modes(const std::vector<WorkspaceMode>& cycle_order, bool chat_allowed);
// The mode after `current` in a non-empty cycle, wrapping; the first when `current` is not in it.
WorkspaceMode mode_after(const std::vector<WorkspaceMode>& cycle, WorkspaceMode current);
// The mode keys the state receipt lists as the bar cycle.
std::vector<std::string> bar_cycle(const std::optional<records::Preferences>& preferences, bool chat_allowed);

// What the state receipt's `settings` member says of the Settings panel: the window size its
// mode is placed at, whether the preference sheet is open, the page shown, whether an operation
// runs, the status line, the account Settings holds, and the preferences and workspace settings
// as last loaded or saved (none until loaded).
struct SettingsReceipt {
  double window_width = 0;
  double window_height = 0;
  bool preferences_open = false;
  std::string selected;
  bool busy = false;
  std::optional<std::string> error;
  std::optional<std::string> account_id;
  std::optional<records::Preferences> preferences;
  std::optional<::halvo::settings::WorkspaceYamlSettings> workspace;
};
// The member as JSON: the preferences and the workspace settings in their stored encodings,
// `runtime_effects_verified` always false; none when it cannot be encoded.
std::optional<std::string> settings_receipt_member(const SettingsReceipt& receipt);

class SettingsJoin final : public ModeJoin {
 public:
  std::string_view panel() const override { return "settings"; }
  // The panel is made earlier, by `make`: the panels started before the joins read its
  // preferences and its session.
  void start(WorkspaceHost&, WorkspaceCx&) override {}
  // The panel is told its appearance as it is drawn; it samples nothing while hidden.
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  // Its Close (the × and Escape) is the panel's own event, which returns to the mode Settings was
  // opened from.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost&, std::string_view, std::string_view, WorkspaceCx&) override {
    return std::nullopt;
  }
  // Settings holds the session the account comes from; it is not handed one.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  void state_receipt(const WorkspaceHost& ws, workspace_view::ReceiptInputs& in, const glaze::App& app) const override;
  // The routes of its targets for assistive technology.
  void accessibility_targets(WorkspaceHost& ws, workspace_view::RoutingContext& context, glaze::Window& window,
                             WorkspaceCx& cx) override;
  std::optional<SurfaceDraw> render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  // Settings takes the keys itself in its expanded view: its arrows walk the tabs and groups.
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost& ws, const glaze::App& app) const override;
  // Settings draws no composer: nothing is handed over.
  bool take_text(WorkspaceHost&, WorkspaceMode, std::string&, WorkspaceCx&) override { return false; }
  std::optional<std::string> field_refusal(const WorkspaceHost& ws, std::string_view id, const glaze::App& app) const override;

  // Makes the panel, its events handled as the workspace's Settings events, its changes
  // followed by the shortcuts, Sources and the account propagation.
  void make(WorkspaceHost& ws, WorkspaceCx& cx);
  const std::optional<glaze::Entity<ui::settings::SettingsPanel>>& settings() const { return settings_; }
  // The state receipt's `settings` member, read from the panel; none before it is made.
  std::optional<std::string> member(const glaze::App& app) const;
  // What the workspace keeps for the Settings events (the return, the service ownership, …).
  // The catalogue state value the Search panel's user-catalogue model was last built from.
  const std::optional<CatalogueStateValue>& catalogue_shown() const { return catalogue_shown_; }
  SettingsEventState& events() { return events_; }
  const SettingsEventState& events() const { return events_; }
  // Settings is being entered from `back`: remembered for its return; an open preference sheet
  // closes, so that Settings opens on its rail.
  void entering(ModeReturn back, WorkspaceCx& cx);
  // The panel shows `section` when Settings is next shown; nothing without the panel.
  void select_section(ui::settings::Section section, WorkspaceCx& cx);
  // Settings opened at one of its sections, for a panel's own settings button.
  void open_at(WorkspaceHost& ws, ui::settings::Section section, WorkspaceCx& cx);
  // Settings opened on its account section, where the user signs in or changes account.
  void open_account(WorkspaceHost& ws, WorkspaceCx& cx);
  // A composition in one of its fields, while Settings is the mode.
  bool composing(const WorkspaceHost& ws, const glaze::App& app) const override;
  void handle_event(WorkspaceHost& ws, const SettingsEvent& event, SettingsPanelHandle& panel, WorkspaceCx& cx);
  // Hears `Event`s that `panel` emits in the workspace's window as Settings events, answered
  // through `handle` (a seam for tests, which emit them from a stand-in panel).
  template <typename Panel, typename W>
  void subscribe_events(W& ws, const glaze::Entity<Panel>& panel, std::shared_ptr<SettingsPanelHandle> handle,
                        glaze::Context<W>& cx) {
    if (!ws.window_id()) return;
    ws.keep_subscription(cx.template subscribe_in<SettingsEvent>(
        panel, *ws.window_id(),
        [this, handle = std::move(handle)](W& w, const glaze::Entity<Panel>&, const SettingsEvent& event, glaze::Window&,
                                           glaze::Context<W>& wcx) { handle_event(w, event, *handle, wcx); }));
  }

 private:
  std::optional<glaze::Entity<ui::settings::SettingsPanel>> settings_;
  SettingsEventState events_;
  // The catalogue state value the Search panel's model was last built from.
  std::optional<CatalogueStateValue> catalogue_shown_;
  std::vector<glaze::Task<void>> tasks_;
};

}  // namespace halvo::workspace
