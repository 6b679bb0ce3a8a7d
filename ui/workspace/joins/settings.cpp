/*
 * Turns what the Settings panel reports into changes of the workspace and answers the workspace's
 * questions about that panel. A panel event is translated into a `SettingsEvent` or dropped, then
 * handled against two interfaces, one for the panel and one for the workspace, so the decisions
 * themselves touch neither directly. `SettingsJoin` supplies both sides and keeps in `events_`
 * what must last between events: the mode to return to, the followed catalogue channel and the
 * service ownership number. Its `make` creates the panel and subscribes to it; until then the
 * other methods find `settings_` empty and each has its own answer for that. The free functions in
 * between work out the bar's mode cycle and the Settings part of the state receipt.
 */
#include "ui/workspace/joins/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>

#include "glaze/app/future.h"
#include "glaze/elements/div.h"
#include "foundation/json/record.h"
#include "foundation/json/writer.h"
#include "platform/favorites/bar_layout.h"
#include "platform/records/preferences_record.h"
#include "ui/quit/quit_join.h"
#include "ui/music/music_panel.h"
#include "ui/settings/settings_panel.h"
#include "ui/sources/sources_panel.h"
#include "ui/terminal/workspace.h"
#include "domain/state/shell_geometry.h"
#include "ui/theme/theme.h"
#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/catalogue_state.h"
#include "ui/workspace/mode_text.h"
#include "ui/workspace/settings_return.h"
#include "ui/workspace/window_placement.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/state_receipt.h"
#include "ui/workspace_view/view_state.h"
#include "ui/workspace_view/native_actions.h"

namespace halvo::workspace {

namespace {

// Gathers the call operators of the lambdas it is built from, so `std::visit` picks the handler by
// the event's type. Neither use below has a catch-all lambda: an event kind added to the variant
// without a handler stops the build instead of being ignored.
template <class... F>
struct SettingsVisitor : F... {
  using F::operator()...;
};

// Resolves once the followed channel published past `seen`, or closed. The wake-up is set
// before the second look, so a value published in between still wakes the task.
class ChannelMoved : public glaze::LeafAwaiter<ChannelMoved> {
 public:
  ChannelMoved(std::shared_ptr<const CatalogueStateChannel> channel, std::shared_ptr<ChangeWaiter> waiter,
               std::uint64_t seen)
      : channel_(std::move(channel)), waiter_(std::move(waiter)), seen_(seen) {}
  glaze::Poll poll(const glaze::Waker& waker) {
    if (moved()) return glaze::Poll::Ready;
    // The callback owns its copy of the waker, because it is called after this poll has returned.
    waiter_->set([kept = glaze::Waker(waker)] { kept.wake(); });
    return moved() ? glaze::Poll::Ready : glaze::Poll::Pending;
  }
  // Woken once: the waker is let go, so a later publication wakes no finished wait.
  void take() { waiter_->set(nullptr); }

 private:
  // A version that merely differs counts as moved, so several publications during one wait become
  // a single wake: seen at 4 and found at 7, the task applies the current value once. A closed
  // channel counts too, or the task waiting on it would sleep on with nothing left to wake it.
  bool moved() const { return channel_->closed() || channel_->version() != seen_; }
  std::shared_ptr<const CatalogueStateChannel> channel_;
  std::shared_ptr<ChangeWaiter> waiter_;
  std::uint64_t seen_;
};

inline constexpr std::uint8_t kCommandBar = 0;
inline constexpr std::uint8_t kLayoutChrome = 2;
inline constexpr std::uint8_t kExpanded = 3;

// Used for ordering names, not for showing them. The bytes pass through `unsigned char` because
// `std::tolower` is undefined for negative values, which a plain `char` can hold for text outside
// ASCII.
std::string lowercase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Empty text counts as blank, since `all_of` holds for an empty range.
bool blank(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
}

// The three sections that live in the expanded Settings view rather than over the current one.
bool section_opens_settings(std::uint8_t section) { return section == 11 || section == 14 || section == 18; }
// Sections 5 and 12 are selected without changing the mode; 11, 14 and 18 also switch to Settings.
// A section that `workspace_settings_event` sends must pass here as well, or the user gets the
// unavailable status instead of the page.
bool offered_section(std::uint8_t section) { return section == 12 || section == 5 || section_opens_settings(section); }

void unavailable(SettingsPanelHandle& panel) {
  panel.set_status(std::string(kDestinationUnavailable));
  panel.notify();
}

void reset_services(SettingsEventState& state, SettingsEventHost& host) {
  // Tested before the increment: past the largest value the counter would wrap to 0 and hand out
  // numbers that were already used, and an opening begun under an old number could then pass for a
  // current one. At the limit the number stays as it is and the host is told to stop.
  if (state.service_ownership == std::numeric_limits<std::uint64_t>::max())
    return host.stop_for_exhaustion(std::string(kServiceOwnershipExhausted));
  // The number is raised first and the new one passed on, so state and host agree: 7 becomes 8 in
  // both.
  host.reset_service_ownership(++state.service_ownership);
}

}  // namespace

// Either source is enough. The environment can turn reduced motion on, but it cannot turn off what
// the preference asks for.
bool reduced_motion(bool preference, bool environment_set) { return preference || environment_set; }

// The chrome asked for by `OpenMode` alone. The dedicated events choose their own: music reached
// through `OpenMode` asks for the command bar here, while `OpenMusic` sets the layout chrome.
std::uint8_t open_mode_chrome(std::uint8_t mode) {
  if (mode == WorkspaceMode::plugins) return kLayoutChrome;
  if (mode == WorkspaceMode::settings || mode == WorkspaceMode::system) return kExpanded;
  return kCommandBar;
}

// Returns false and leaves the panel alone when it already shows this value. Callers rely on that:
// a refresh, or a wake for a value applied a moment ago, costs one comparison and no rebuild.
bool apply_catalogue_state(const CatalogueStateValue& value, CataloguePanelHandle& panel) {
  if (panel.shown_value() == value) return false;
  CatalogueRebuild model;
  model.items = value.catalogues;
  std::vector<CatalogueStateItem> shown;
  for (const auto& entry : value.entries)
    if (entry.selected) shown.push_back(entry);
  // The selected entries follow the catalogues, ordered by name without regard to case. The sort
  // is stable, so names that differ only in case keep the order they came in: beta, Alpha, alpha
  // becomes Alpha, alpha, beta.
  std::ranges::stable_sort(shown, {}, [](const CatalogueStateItem& item) { return lowercase(item.name); });
  model.items.insert(model.items.end(), shown.begin(), shown.end());
  // A query of spaces alone is not a search.
  model.searching = !blank(panel.query());
  panel.rebuild(value, std::move(model));
  return true;
}

void handle_settings_event(const SettingsEvent& event, SettingsEventState& state, SettingsPanelHandle& panel,
                           SettingsEventHost& host) {
  namespace e = settings_event;
  std::visit(
      SettingsVisitor{
          [&](const e::ReturnToPreviousMode&) {
            // With no return kept, Settings goes back to the Search bar.
            const ModeReturn back = leave_settings(state.settings_return).value_or(ModeReturn{});
            host.set_mode(back.mode, back.chrome);
          },
          [&](const e::OpenMode& open) {
            auto mode = WorkspaceMode::from_id(open.mode);
            if (!mode) return unavailable(panel);
            host.switch_mode(*mode, open_mode_chrome(open.mode));
          },
          [&](const e::OpenMusic&) { host.set_mode(WorkspaceMode::music, kLayoutChrome); },
          [&](const e::OpenPlugins&) { host.set_mode(WorkspaceMode::plugins, kLayoutChrome); },
          [&](const e::ShowPlugins&) { host.set_mode(WorkspaceMode::plugins, kLayoutChrome); },
          [&](const e::OpenSection& open) {
            if (!offered_section(open.section)) return unavailable(panel);
            // Selected before the mode changes, so Settings already holds the requested section
            // when its view is brought up.
            panel.select_section(open.section);
            if (section_opens_settings(open.section)) host.set_mode(WorkspaceMode::settings, kExpanded);
          },
          [&](const e::OpenUrl& open) { host.open_url(open.url); },
          [&](const e::OpenFile& open) { host.open_with_system(open.path); },
          [&](const e::ApplyWindowGeometry&) { host.reapply_window_geometry(); },
          [&](const e::PreferencesChanged& changed) {
            host.apply_preferences(changed.preferences,
                                   reduced_motion(changed.preferences.reduce_motion, host.environment_reduces_motion()));
            host.refresh_dictation_routing();
          },
          [&](const e::WorkspaceSettingsChanged& changed) {
            state.workspace_settings = changed.settings;
            host.apply_workspace_settings(changed.settings);
          },
          [&](const e::FavouritesSaved& saved) { host.acknowledge_favourites(saved.ack); },
          [&](const e::CatalogueStateSource& source) {
            // The same channel announced again is ignored. Each accepted one starts a task that
            // follows it, so taking it twice would leave two tasks applying the same publications.
            if (!source.channel || source.channel == state.catalogue_channel) return;
            // Stored before the following starts, because the follower compares its own channel
            // with this one on each wake and ends when they differ.
            state.catalogue_channel = source.channel;
            // The version is read before the value. Should the channel go from 4 to 5 in between,
            // `current()` may already give 5 while `seen` is 4; the follower then wakes at once
            // and finds nothing to change. Read the other way round, value 4 could be shown with 5
            // noted as seen, and the update would be missed until the next one.
            const std::uint64_t seen = source.channel->version();
            // Without a catalogue panel nothing is applied now, but the channel is still followed,
            // so a later publication can reach a panel made in the meantime.
            if (auto* catalogue = host.catalogue_panel()) apply_catalogue_state(source.channel->current(), *catalogue);
            host.follow_catalogue_channel(source.channel, seen);
          },
          [&](const e::CatalogueStateRefresh&) {
            if (!state.catalogue_channel) return;
            if (auto* catalogue = host.catalogue_panel())
              apply_catalogue_state(state.catalogue_channel->current(), *catalogue);
          },
          [&](const e::SourceConfigurationChosen& chosen) {
            // An answer to an earlier request is stale: the user has asked again since.
            if (state.source_request == 0 || chosen.request != state.source_request) return;
            // Kept before the host is asked, so the choice stays in the state even when no owner
            // takes it and the user is told so.
            state.source_configuration = chosen.configuration;
            if (!host.configure_sources(chosen.configuration)) host.tell_sources(std::string(kSourceOwnerClosed));
          },
          [&](const e::UnavailableDestination&) { unavailable(panel); },
          [&](const e::ResetServiceOwnership&) {
            state.service_reset_flag = true;
            reset_services(state, host);
          },
          [&](const e::SelectServices& select) {
            // An absent selection starts a new ownership each time, even twice in a row. The same
            // selection repeated does not, which leaves work begun under the current number valid.
            if (!select.selection || select.selection != state.service_selection) reset_services(state, host);
            state.service_selection = select.selection;
          },
      },
      event);
}

namespace {

// The Settings section that holds the chat setup.
inline constexpr std::uint8_t kChatSection = 5;
// The Settings section of the sources and their set-up.
inline constexpr std::uint8_t kSourcesSection = static_cast<std::uint8_t>(ui::settings::Section::sources);

// The workspace's side of the Settings panel, as the event handling reaches it.
struct PanelLink final : SettingsPanelHandle {
  // The link refers to the app rather than owning it, so it must not be kept beyond the update it
  // was made in. The subscription in `make` builds a new one on its stack for each event.
  glaze::Entity<ui::settings::SettingsPanel> panel;
  glaze::App& app;
  PanelLink(glaze::Entity<ui::settings::SettingsPanel> p, glaze::App& a) : panel(std::move(p)), app(a) {}
  void select_section(std::uint8_t section) override {
    panel.update(app, [&](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& cx) {
      p.select_section(ui::settings::section_from_value(section), cx);
    });
  }
  void set_status(std::string text) override {
    panel.update(app, [&](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& cx) {
      p.set_status(std::move(text), cx);
    });
  }
  void notify() override {
    panel.update(app, [](ui::settings::SettingsPanel&, glaze::Context<ui::settings::SettingsPanel>& cx) { cx.notify(); });
  }
};

}  // namespace

// None means the event asks nothing of the workspace, and the subscriber stops there. The function
// reads only the event, so whether a destination exists is decided later, in
// `handle_settings_event`.
std::optional<SettingsEvent> workspace_settings_event(const ui::settings::SettingsPanelEvent& event) {
  namespace pe = ui::settings::panel_event;
  namespace e = settings_event;
  return std::visit(
      SettingsVisitor{
          [](const pe::Close&) -> std::optional<SettingsEvent> { return e::ReturnToPreviousMode{}; },
          // The preference sheet and the rail layout differ in size.
          [](const pe::SectionKindChanged&) -> std::optional<SettingsEvent> { return e::ApplyWindowGeometry{}; },
          [](const pe::OpenMode& m) -> std::optional<SettingsEvent> { return e::OpenMode{m.mode}; },
          [](const pe::OpenUrl& u) -> std::optional<SettingsEvent> { return e::OpenUrl{u.url}; },
          // "Install and set up Halvo" opens the Sources page of Settings itself.
          [](const pe::ShowSources&) -> std::optional<SettingsEvent> { return e::OpenSection{kSourcesSection}; },
          [](const pe::PreferencesApplied& a) -> std::optional<SettingsEvent> { return e::PreferencesChanged{a.preferences}; },
          [](const pe::WorkspaceSettingsLoaded& w) -> std::optional<SettingsEvent> {
            return e::WorkspaceSettingsChanged{w.settings};
          },
          [](const pe::BarSaveAcknowledged& a) -> std::optional<SettingsEvent> { return e::FavouritesSaved{a.acknowledgement}; },
          [](const pe::ConnectChat&) -> std::optional<SettingsEvent> { return std::nullopt; },
          // The account status stays with Settings; the panels that act for the account ask it.
          [](const pe::AccountStatusLoaded&) -> std::optional<SettingsEvent> { return std::nullopt; },
          // The catalogue panel follows the loaded catalogues' state, and takes it again at once
          // when an operation on them has finished.
          [](const pe::CataloguesLoaded& loaded) -> std::optional<SettingsEvent> {
            auto channel = user_catalogue_channel(loaded.catalogues);
            // Loaded catalogues without a channel leave the one followed so far in place.
            if (!channel) return std::nullopt;
            return e::CatalogueStateSource{std::move(channel)};
          },
          [](const pe::CatalogueOperationCompleted&) -> std::optional<SettingsEvent> { return e::CatalogueStateRefresh{}; },
          [](const pe::ShowChatSettings&) -> std::optional<SettingsEvent> { return e::OpenSection{kChatSection}; },
          [](const pe::OpenMusic&) -> std::optional<SettingsEvent> { return e::OpenMusic{}; },
          [](const pe::OpenAppShortcuts&) -> std::optional<SettingsEvent> { return e::OpenPlugins{}; },
          [](const pe::OpenPlugins&) -> std::optional<SettingsEvent> { return e::OpenPlugins{}; },
          [](const pe::OpenFile& f) -> std::optional<SettingsEvent> { return e::OpenFile{f.path}; },
      },
      event);
}

// Turns a bar code into the mode it opens. Codes without a case, such as 5 and 6, give none, so
// callers have to skip them rather than take each code in an order for a mode.
std::optional<WorkspaceMode> bar_mode(std::uint32_t bar) {
  switch (bar) {
    case 0: return WorkspaceMode::files;
    case 1: return WorkspaceMode::web;
    case 2: return WorkspaceMode::chat;
    case 3: return WorkspaceMode::terminal;
    case 4: return WorkspaceMode::music;
    case 7: return WorkspaceMode::notes;
    default: return std::nullopt;
  }
}

std::optional<WorkspaceMode> next_bar_mode(std::span<const std::uint32_t>& cursor) {
  while (!cursor.empty()) {
    const std::uint32_t code = cursor.front();
    // The code is dropped from the caller's span before it is looked up, so one without a mode is
    // passed over and the walk still ends. From 5, 2, 0 the first call returns chat and leaves
    // just 0.
    cursor = cursor.subspan(1);
    if (auto mode = bar_mode(code)) return mode;
  }
  return std::nullopt;
}

// Keeps the given order and its repetitions, and knows nothing of hidden bars: 0, 6, 4, 0 gives
// files, music, files.
std::vector<WorkspaceMode> bar_modes(const std::vector<std::uint32_t>& order) {
  std::vector<WorkspaceMode> out;
  std::span<const std::uint32_t> cursor(order);
  while (auto mode = next_bar_mode(cursor)) out.push_back(*mode);
  return out;
}

// The modes of the bars in layout order, without the hidden ones; with no preferences the default
// layout decides. Order 2, 0, 3 with 0 hidden gives chat, terminal. The result can be empty, which
// `bar_cycle_modes` makes up for.
std::vector<WorkspaceMode> mode_cycle_order(const std::optional<records::Preferences>& preferences) {
  const favorites::BarLayout layout = preferences ? favorites::layout_from_preferences(*preferences)
                                                  : favorites::default_layout();
  std::vector<WorkspaceMode> modes;
  for (std::uint32_t bar : layout.order)
    if (std::ranges::find(layout.hidden, bar) == layout.hidden.end())
      if (auto mode = bar_mode(bar)) modes.push_back(*mode);
  return modes;
}

std::vector<WorkspaceMode> bar_cycle_modes(const std::vector<WorkspaceMode>& cycle_order, bool chat_allowed) {
  std::vector<WorkspaceMode> shown;
  for (WorkspaceMode mode : cycle_order)
    if (mode != WorkspaceMode::chat || chat_allowed) shown.push_back(mode);
  // The cycle is never handed on empty: `mode_after` takes its front, which an empty vector does
  // not have. Files therefore stands in, also when chat was the only bar shown and is not allowed.
  if (shown.empty()) shown.push_back(WorkspaceMode::files);
  return shown;
}

// `cycle` must not be empty. In files, chat, music the mode after chat is music and the one after
// music is files again; a mode outside the cycle, such as Settings, also leads to files. The test
// for a missing mode comes first because `at + 1` may not be formed from the end.
WorkspaceMode mode_after(const std::vector<WorkspaceMode>& cycle, WorkspaceMode current) {
  const auto at = std::ranges::find(cycle, current);
  if (at == cycle.end() || at + 1 == cycle.end()) return cycle.front();
  return *(at + 1);
}


std::vector<std::string> bar_cycle(const std::optional<records::Preferences>& preferences, bool chat_allowed) {
  std::vector<std::string> keys;
  for (WorkspaceMode mode : bar_cycle_modes(mode_cycle_order(preferences), chat_allowed)) keys.emplace_back(mode.key());
  return keys;
}

// Writes null for a record that is absent, but gives no member at all when one is present and
// cannot be encoded. The half-written object is then discarded with the writer, so a reader sees
// either a complete member or none.
std::optional<std::string> settings_receipt_member(const SettingsReceipt& in) {
  json::Writer w;
  const auto optional_string = [&](const std::optional<std::string>& value) {
    if (value) w.string(*value);
    else w.null();
  };
  w.begin_object();
  w.key("registered_window");
  w.begin_object();
  w.key("width"), w.floating(in.window_width);
  w.key("height"), w.floating(in.window_height);
  w.end_object();
  w.key("preferences_open"), w.boolean(in.preferences_open);
  w.key("selected"), w.string(in.selected);
  w.key("busy"), w.boolean(in.busy);
  w.key("error"), optional_string(in.error);
  w.key("account_id"), optional_string(in.account_id);
  // A record member: its encoding, null without one; false when it cannot be encoded.
  const auto encoded_or_null = [&](const auto& value, const auto& encode) {
    // The comma writes the null and then yields true: a missing record counts as written.
    if (!value) return w.null(), true;
    auto encoded = encode(*value);
    if (!encoded) return false;
    // The record is JSON already, so it goes in as it is; written as a string it would arrive
    // quoted.
    w.raw(*encoded);
    return true;
  };
  w.key("preferences");
  if (!encoded_or_null(in.preferences, [](const auto& p) { return records::encode_preferences(p); })) return std::nullopt;
  w.key("workspace");
  if (!encoded_or_null(in.workspace, [](const auto& v) { return json::encode(v); })) return std::nullopt;
  // A constant, not a measurement: no input is consulted for it, so the receipt makes no claim
  // that the settings took effect.
  w.key("runtime_effects_verified"), w.boolean(false);
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> SettingsJoin::member(const glaze::App& app) const {
  if (!settings_) return std::nullopt;
  const auto& panel = settings_->read(app);
  // The size the Settings mode is placed at, whatever the display.
  const auto window = content_size(WorkspaceMode::settings, kExpandedPresentation, {});
  SettingsReceipt in;
  in.window_width = window.width;
  in.window_height = window.height;
  in.preferences_open = panel.preference_sheet;
  in.selected = std::string(ui::settings::section_key(panel.section));
  in.busy = panel.is_busy();
  in.error = panel.status;
  if (const auto& account = panel.account_cache.account) in.account_id = account->account_id;
  // Before the preferences have loaded the receipt says null, so a reader cannot take the panel's
  // starting values for the user's own.
  if (panel.preferences_loaded) in.preferences = panel.baseline;
  in.workspace = panel.workspace_baseline;
  return settings_receipt_member(in);
}

void SettingsJoin::make(WorkspaceHost& ws, WorkspaceCx& cx) {
  settings_ = ui::settings::new_settings_panel(cx.app(), ws.state_directory(), ws.chat_panel());
  settings_->update(cx.app(), [&](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& pcx) {
    p.set_semantic_scene(ws.semantic_scene(), pcx.app());
  });
  // The join lives as long as the workspace that holds the subscriptions.
  ws.keep_subscription(cx.subscribe<ui::settings::SettingsPanelEvent>(
      *settings_, [this](Workspace& ws_entity, const glaze::Entity<ui::settings::SettingsPanel>& panel,
                         const ui::settings::SettingsPanelEvent& event, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        auto translated = workspace_settings_event(event);
        if (!translated) return;
        PanelLink link(panel, wcx.app());
        handle_event(ws, *translated, link, wcx);
      }));
  // Runs on each notification of the panel, whichever mode is shown. Only the redraw depends on
  // the mode: the hotkeys, the settings and the account have to follow a change that finishes
  // after the user has left Settings.
  ws.keep_subscription(cx.observe(*settings_, [this](Workspace& ws_entity, const auto&, WorkspaceCx& wcx) {
    WorkspaceHost& ws = workspace_host(ws_entity);
    // A composition in a Settings field holds the global shortcuts back, as in a composer.
    ws.suppress_hotkeys(ws.closing(), wcx.app());
    if (ws.mode() == WorkspaceMode::settings) wcx.notify();
    ws.settings_changed(wcx);
    // A sign-in, sign-out or imported session changes the session Settings holds.
    ws.propagate_accounts(wcx);
  }));
}

// The host lives on the stack for this one event and holds references to `ws` and `cx`. Work that
// goes on afterwards, such as following a channel, must capture the join and what it needs itself,
// never the host.
void SettingsJoin::handle_event(WorkspaceHost& ws, const SettingsEvent& event, SettingsPanelHandle& panel, WorkspaceCx& cx) {
  struct Host final : SettingsEventHost {
    SettingsJoin& join;
    WorkspaceHost& ws;
    WorkspaceCx& cx;
    Host(SettingsJoin& j, WorkspaceHost& w, WorkspaceCx& c) : join(j), ws(w), cx(c) {}
    void set_mode(WorkspaceMode mode, std::uint8_t chrome) override { ws.set_mode(mode, chrome, cx); }
    void switch_mode(WorkspaceMode mode, std::uint8_t requested) override { ws.switch_mode(mode, requested, cx); }
    void open_url(const std::string& url) override { cx.app().platform().open_url(url); }
    void open_with_system(const std::filesystem::path& path) override { cx.app().platform().open_with_system(path); }
    // The size request runs after the current update: it clamps to the work area, records the
    // geometry intent and reconciles it with the native window.
    void reapply_window_geometry() override { ws.fit_window(cx); }
    // Being set is what counts: an empty value or 0 asks for reduced motion as well. `getenv`
    // needs a terminated name, so the constant has to stay a view of a whole string literal.
    bool environment_reduces_motion() const override { return std::getenv(kReduceMotionVariable.data()) != nullptr; }
    // The appearance, the corner shape and the bar order follow the saved preferences.
    void apply_preferences(const records::Preferences& preferences, bool reduce_motion) override {
      ws.apply_saved_preferences(preferences, cx);
      // The music panel's aurora is the workspace's one animation that follows the setting.
      if (const auto& music = ws.music_panel())
        music->update(cx.app(), [&](ui::music::MusicPanel& panel, glaze::Context<ui::music::MusicPanel>& mcx) {
          panel.set_reduce_motion(reduce_motion, mcx);
        });
      // The terminal's input lock follows its preference.
      ws.set_terminal_input_locked(preferences.terminal_input_locked, cx);
    }
    // Dictation into the composers is placed again under the preferences now in force.
    void refresh_dictation_routing() override { ws.sync_dictation(cx); }
    // The capture's Save folders follow the saved settings, and memo pair recovery runs again
    // for folders it has not scanned.
    void apply_workspace_settings(const settings::WorkspaceYamlSettings& settings) override {
      ws.apply_workspace_settings(settings, cx);
    }
    // The saved bars reach the workspace with the preferences Settings applies alongside; the
    // acknowledgement itself is for the Favorites editor (dropped while none was made).
    void acknowledge_favourites(const FavouritesSaveAck& ack) override { ws.acknowledge_favourites(ack, cx); }
    // The Search panel's user-catalogue model is what follows the catalogue state.
    std::optional<SearchCataloguePanel> search;
    CataloguePanelHandle* catalogue_panel() override {
      // Made on first use and kept for the rest of the event. Null tells the event handling that
      // there is no Search catalogue panel to update at present.
      if (!search) {
        const auto& panel = ws.join<CatalogueJoin>().catalogue_panel();
        if (!panel) return nullptr;
        search.emplace(*panel, cx.app(), join.catalogue_shown_);
      }
      return &*search;
    }
    void follow_catalogue_channel(std::shared_ptr<const CatalogueStateChannel> channel, std::uint64_t seen) override {
      // The task sleeps until the channel publishes: it looks at nothing while the catalogues
      // rest.
      auto waiter = std::make_shared<ChangeWaiter>();
      // A channel that refuses the waiter could not wake the task, so none is started.
      if (!channel->add_waiter(waiter)) return;
      join.tasks_.push_back(cx.spawn([self = &join, channel, waiter, applied = seen](glaze::WeakEntity<Workspace> weak,
                                                                                      glaze::AsyncApp app) -> glaze::Future<void> {
        // The lambda is not mutable, so its captured number is constant; this copy is the one that
        // moves forward.
        std::uint64_t seen = applied;
        for (;;) {
          // Named, not a temporary operand: g++ 12 destroys a co_await operand's temporaries twice.
          ChannelMoved moved(channel, waiter, seen);
          co_await moved;
          if (channel->closed()) co_return;
          // Noted before the value is read below, for the same reason as when following began: a
          // publication in between causes one more look instead of being lost.
          seen = channel->version();
          // False again on every round. When the workspace is gone the inner update does not run,
          // the flag stays false and the task ends.
          bool following = false;
          auto alive = app.update([&](glaze::App& a) {
            // The join lives as long as the workspace the update reaches.
            (void)weak.update(a, [&](Workspace& ws_entity, WorkspaceCx&) {
              // A newer channel may have taken this one's place. Its old follower must stop here,
              // or a late publication would overwrite what the new channel shows.
              following = self->events_.catalogue_channel == channel;
              if (!following) return;
              const auto& panel = workspace_host(ws_entity).join<CatalogueJoin>().catalogue_panel();
              // `following` is already true at this point, so a missing panel skips this value and
              // the task goes on waiting.
              if (!panel) return;
              SearchCataloguePanel search(*panel, a, self->catalogue_shown_);
              (void)apply_catalogue_state(channel->current(), search);
            });
          });
          if (!alive || !following) co_return;
        }
      }));
    }
    bool configure_sources(const records::SourceConfiguration& configuration) override {
      return ws.configure_sources(configuration, cx);
    }
    // Without a Sources panel the sentence is the workspace's.
    void tell_sources(std::string text) override { ws.tell_sources(std::move(text), cx); }
    void reset_service_ownership(std::uint64_t identity) override {
      ws.reset_account_libraries(identity, cx);
      cx.notify();
    }
    void stop_for_exhaustion(std::string status) override {
      ws.quit(cx);
      ws.set_notice(std::move(status), cx);
    }
  } host(*this, ws, cx);
  workspace::handle_settings_event(event, events_, panel, host);
}


void SettingsJoin::entering(ModeReturn back, WorkspaceCx& cx) {
  // Kept even when there is no panel, because the way back belongs to the workspace and
  // `ReturnToPreviousMode` would otherwise lead to the Search bar.
  events_.settings_return = back;
  if (!settings_) return;
  settings_->update(cx.app(), [](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& pcx) {
    p.close_settings_menu(pcx);
  });
}

void SettingsJoin::select_section(ui::settings::Section section, WorkspaceCx& cx) {
  if (!settings_) return;
  settings_->update(cx.app(), [&](ui::settings::SettingsPanel& panel, glaze::Context<ui::settings::SettingsPanel>& pcx) {
    panel.select_section(section, pcx);
  });
}

void SettingsJoin::open_at(WorkspaceHost& ws, ui::settings::Section section, WorkspaceCx& cx) {
  // Without a panel the user stays where they are and reads why. `open_account` differs: it
  // changes to the Settings mode either way.
  if (!settings_) return ws.set_notice(absent_panel_text(WorkspaceMode::settings), cx);
  select_section(section, cx);
  ws.set_mode(WorkspaceMode::settings, kExpandedPresentation, cx);
}

void SettingsJoin::open_account(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (settings_)
    settings_->update(cx.app(), [](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& pcx) {
      p.select_section(ui::settings::Section::halvo_cloud, pcx);
    });
  ws.set_mode(WorkspaceMode::settings, kExpandedPresentation, cx);
}

bool SettingsJoin::composing(const WorkspaceHost& ws, const glaze::App& app) const {
  return ws.mode() == WorkspaceMode::settings && settings_ && settings_->read(app).composing(app);
}

std::optional<glaze::FocusId> SettingsJoin::mode_keys(const WorkspaceHost& ws, const glaze::App& app) const {
  // The keys go to the panel only while Settings is the mode and the window is at least at the
  // workspace presentation.
  if (ws.mode() != WorkspaceMode::settings || ws.presentation() < kWorkspacePresentation || !settings_) return std::nullopt;
  const auto& focus = settings_->read(app).focus;
  if (!focus) return std::nullopt;
  return focus->id();
}

std::optional<SurfaceDraw> SettingsJoin::render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!settings_ || ws.mode() != WorkspaceMode::settings) return std::nullopt;
  const auto [dark, palette] = ws.appearance();
  // Filled inside the update, which has finished before the element is taken out below; the
  // callback must therefore set it on every path.
  std::optional<glaze::AnyElement> drawn;
  settings_->update(cx.app(), [&](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& pcx) {
    p.set_appearance(dark, palette, pcx);
    drawn = p.render(window, pcx);
  });
  // Below the window controls' 34-pixel strip.
  auto box = glaze::div().id(glaze::ElementId::name("workspace.settings")).size_full().flex_row().child(std::move(*drawn));
  box.base_style().padding.top = glaze::DefiniteLength::px(34);
  // Settings draws its own fields in the composer's place.
  return SurfaceDraw{glaze::into_any_element(std::move(box)), false};
}

namespace {

// A Settings save or connection check still running refuses the shutdown at its commit.
class SettingsQuitJoin final : public quit::QuitJoin {
 public:
  // Refers to the join's own optional instead of copying the panel, so a panel made after this
  // object is still asked. In return it must not outlive the join.
  SettingsQuitJoin(glaze::App& app, const std::optional<glaze::Entity<ui::settings::SettingsPanel>>& panel)
      : app_(app), panel_(panel) {}
  std::string_view panel() const override { return "settings"; }
  quit::QuitSteps answers() const override { return quit::quit_steps({quit::QuitStep::SettingsBusy}); }
  // A save or a connection check; loading the preferences or a catalogue that is still indexing
  // holds no quit.
  bool settings_busy() override {
    if (!panel_) return false;
    const auto& p = panel_->read(app_);
    return p.operation_in_flight || p.source_edit_in_flight;
  }

 private:
  glaze::App& app_;
  const std::optional<glaze::Entity<ui::settings::SettingsPanel>>& panel_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> SettingsJoin::quit_join(WorkspaceCx& cx) {
  return std::make_shared<SettingsQuitJoin>(cx.app(), settings_);
}

// None means no objection, which is also the answer for an id with neither prefix, as that field
// belongs elsewhere. A settings id is refused only when no name follows its prefix. For catalogue
// ids the order of the tests picks the sentence: a field the editor does not take is called not
// editable even when it does not exist.
std::optional<std::string> settings_field_refusal(std::string_view id, const CatalogueEditing& editing, bool has_field) {
  if (id.starts_with(kSettingsFieldPrefix)) {
    if (id.size() == kSettingsFieldPrefix.size()) return std::string(kNotASettingsInput);
    return std::nullopt;
  }
  if (!id.starts_with(kCatalogueFieldPrefix)) return std::nullopt;
  const std::string_view name = id.substr(kCatalogueFieldPrefix.size());
  if (name.empty()) return std::string(kNotACatalogueInput);
  // An open editor takes only its own record's fields; without one only the export name is
  // typed into (it is on the page while no record is edited).
  std::vector<std::string_view> editable{"export-name"};
  if (editing.editor == "quicklink") editable = {"name", "target"};
  else if (editing.editor == "command") editable = {"name", "target", "application"};
  else if (editing.editor == "registry") editable = {"name", "owner", "repository", "directory", "revision"};
  // Work in progress refuses every catalogue field, the export name included. Otherwise "target"
  // passes with a quicklink or command editor open, but not with a registry one.
  if (editing.working || std::ranges::find(editable, name) == editable.end())
    return std::string(kCatalogueInputNotEditable);
  if (!has_field) return std::string(kUnknownCatalogueInput);
  return std::nullopt;
}

std::optional<std::string> SettingsJoin::field_refusal(const WorkspaceHost&, std::string_view id, const glaze::App& app) const {
  if (!id.starts_with(kSettingsFieldPrefix) && !id.starts_with(kCatalogueFieldPrefix)) return std::nullopt;
  CatalogueEditing editing;
  bool has_field = false;
  // Without a panel `has_field` stays false, so no catalogue field is accepted, while a named
  // settings field still meets no refusal here.
  if (settings_) {
    const auto& panel = settings_->read(app);
    if (const auto& manager = panel.catalogue_manager) {
      // `state` and `working` are callables that may be unset, so each is tested before it is
      // called.
      if (manager->state) {
        if (const auto editor = manager->state().editor) {
          using Kind = settings_catalogues::EditorKind;
          // Whatever is neither a quicklink nor a command is treated as a registry. A further
          // editor kind needs its own branch here and its own field list in
          // `settings_field_refusal`.
          editing.editor = editor->kind == Kind::quicklink ? "quicklink"
                           : editor->kind == Kind::command ? "command"
                                                           : "registry";
        }
      }
      editing.working = manager->working && manager->working();
    }
    if (id.starts_with(kCatalogueFieldPrefix))
      has_field = panel.catalogue_fields.contains(id.substr(kCatalogueFieldPrefix.size()));
  }
  return settings_field_refusal(id, editing, has_field);
}

void SettingsJoin::accessibility_targets(WorkspaceHost&, workspace_view::RoutingContext& context, glaze::Window& window,
                                         WorkspaceCx& cx) {
  // The closure refers to the window and context of this call, so the routing context must be used
  // while both still exist. The panel is looked up when a control is performed, not when the
  // closure is made.
  context.settings_control = [this, &window, &cx](workspace_view::SettingsControl which, const std::string& name,
                                                  const accessibility::ActionRequest& r) -> std::optional<std::string> {
    if (!settings_) return std::string(workspace_view::kSurfaceNotConnected);
    return settings_->update(cx.app(), [&](ui::settings::SettingsPanel& p,
                                           glaze::Context<ui::settings::SettingsPanel>& pcx) -> std::optional<std::string> {
      switch (which) {
        case workspace_view::SettingsControl::Catalogue: return p.perform_catalogue_control(name, r, window, pcx);
        case workspace_view::SettingsControl::AccountSignIn: return p.activate_account_sign_in(r, window, pcx);
        case workspace_view::SettingsControl::Surface: return p.perform_surface_control(name, r, window, pcx);
      }
      // Reached only by a value outside the three cases, and answered like a missing panel.
      return std::string(workspace_view::kSurfaceNotConnected);
    });
  };
}

void SettingsJoin::state_receipt(const WorkspaceHost&, workspace_view::ReceiptInputs& in, const glaze::App& app) const {
  // Empty both without a panel and when a record could not be encoded.
  in.settings_json = member(app);
}

}  // namespace halvo::workspace
