#include "ui/workspace/settings_events.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace halvo::workspace {

namespace {

template <class... F>
struct SettingsVisitor : F... {
  using F::operator()...;
};

inline constexpr std::uint8_t kCommandBar = 0;
inline constexpr std::uint8_t kLayoutChrome = 2;
inline constexpr std::uint8_t kExpanded = 3;

std::string lowercase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool blank(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
}

// The three sections that live in the expanded Settings view rather than over the current one.
bool section_opens_settings(std::uint8_t section) { return section == 11 || section == 14 || section == 18; }
bool offered_section(std::uint8_t section) { return section == 12 || section == 5 || section_opens_settings(section); }

void unavailable(SettingsPanelHandle& panel) {
  panel.set_status(std::string(kDestinationUnavailable));
  panel.notify();
}

void reset_services(SettingsEventState& state, SettingsEventHost& host) {
  if (state.service_ownership == std::numeric_limits<std::uint64_t>::max())
    return host.stop_for_exhaustion(std::string(kServiceOwnershipExhausted));
  host.reset_service_ownership(++state.service_ownership);
}

}  // namespace

bool reduced_motion(bool preference, bool environment_set) { return preference || environment_set; }

std::uint8_t open_mode_chrome(std::uint8_t mode) {
  if (mode == WorkspaceMode::plugins) return kLayoutChrome;
  if (mode == WorkspaceMode::settings || mode == WorkspaceMode::system) return kExpanded;
  return kCommandBar;
}

bool apply_catalogue_state(const CatalogueStateValue& value, CataloguePanelHandle& panel) {
  if (panel.shown_value() == value) return false;
  CatalogueRebuild model;
  model.items = value.catalogues;
  std::vector<CatalogueStateItem> shown;
  for (const auto& entry : value.entries)
    if (entry.selected) shown.push_back(entry);
  std::ranges::stable_sort(shown, {}, [](const CatalogueStateItem& item) { return lowercase(item.name); });
  model.items.insert(model.items.end(), shown.begin(), shown.end());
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
            const ModeReturn back = state.settings_return.value_or(ModeReturn{});
            state.settings_return.reset();
            host.set_mode(back.mode, back.chrome);
          },
          [&](const e::OpenMode& open) {
            auto mode = WorkspaceMode::from_id(open.mode);
            if (!mode) return unavailable(panel);
            host.set_mode(*mode, open_mode_chrome(open.mode));
          },
          [&](const e::OpenMusic&) { host.set_mode(WorkspaceMode::music, kLayoutChrome); },
          [&](const e::OpenPlugins&) { host.set_mode(WorkspaceMode::plugins, kLayoutChrome); },
          [&](const e::ShowPlugins&) { host.set_mode(WorkspaceMode::plugins, kLayoutChrome); },
          [&](const e::OpenSection& open) {
            if (!offered_section(open.section)) return unavailable(panel);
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
            if (!source.channel || source.channel == state.catalogue_channel) return;
            state.catalogue_channel = source.channel;
            if (auto* catalogue = host.catalogue_panel()) apply_catalogue_state(source.channel->current(), *catalogue);
            host.follow_catalogue_channel(source.channel);
          },
          [&](const e::CatalogueStateRefresh&) {
            if (!state.catalogue_channel) return;
            if (auto* catalogue = host.catalogue_panel())
              apply_catalogue_state(state.catalogue_channel->current(), *catalogue);
          },
          [&](const e::SourceConfigurationChosen& chosen) {
            // An answer to an earlier request is stale: the user has asked again since.
            if (state.source_request == 0 || chosen.request != state.source_request) return;
            state.source_configuration = chosen.configuration;
            if (!host.configure_sources(chosen.configuration)) host.tell_sources(std::string(kSourceOwnerClosed));
          },
          [&](const e::UnavailableDestination&) { unavailable(panel); },
          [&](const e::ResetServiceOwnership&) {
            state.service_reset_flag = true;
            reset_services(state, host);
          },
          [&](const e::SelectServices& select) {
            if (!select.selection || select.selection != state.service_selection) reset_services(state, host);
            state.service_selection = select.selection;
          },
      },
      event);
}

}  // namespace halvo::workspace
