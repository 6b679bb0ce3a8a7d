#pragma once
// The catalogue manager page of Settings, shared by the Quicklinks, Commands and Extensions
// sections: the rows, controls and editor form drawn from the manager's state, and the action
// text each control passes to the manager. The manager owns the catalogues and every action;
// this page only reads its state.
//
//   auto page = settings_catalogues::build_catalogue_page(state, CatalogueSection::quicklinks, working);
//   for (const auto& control : page.controls) ...   // id "settings.catalogue.<action>"
//   auto error = settings_catalogues::handle_action(manager, "edit:" + id);

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::settings_catalogues {

inline constexpr std::string_view kControlIdPrefix = "settings.catalogue.";
inline constexpr std::string_view kControlTokenPrefix = "catalogue:";
inline constexpr std::string_view kPluginsButtonId = "settings.extensions.plugins";
inline constexpr std::string_view kWorking = "Working…";
inline constexpr std::string_view kCommandNote =
    "Saving never executes a command. Search execution must honor these confirmation settings.";
inline constexpr std::string_view kRegistryNote =
    "GitHub registries provide searchable listings. Adding a registry does not install or execute an extension; "
    "reviewed declarative Plugins remain separate.";

enum class CatalogueSection : std::uint8_t { quicklinks, commands, extensions };

// The manager's state as the page reads it.
struct QuicklinkEntry {
  std::array<std::uint8_t, 16> id{};
  std::string name;
  std::string template_text;
  std::optional<std::uint32_t> pin;  // present: pinned
};
struct CommandEntry {
  std::array<std::uint8_t, 16> id{};
  std::string name;
  std::string command;
  std::optional<std::string> read_only_source;
};
struct RegistryEntry {
  std::string id;  // what the manager looks registries up by
  std::string name;
  std::string owner;
  std::string repository;
  std::string directory;
  std::string revision;
  bool enabled = true;
};
enum class EditorKind : std::uint8_t { command, quicklink, registry };
struct CatalogueEditor {
  EditorKind kind = EditorKind::command;
  bool load_shell_environment = false;
  bool require_confirmation = false;
  bool show_confirmation = false;
  bool show_in_root_search = false;
  bool enabled = true;
};
struct CatalogueManagerState {
  std::vector<QuicklinkEntry> quicklinks;
  std::vector<CommandEntry> commands;
  std::vector<RegistryEntry> registries;
  std::optional<CatalogueEditor> editor;
  std::optional<std::string> error;
  std::optional<std::string> notice;
};

// What the page hands actions to: the manager's action entry. An error text, or none.
using CatalogueActionHandler = std::function<std::optional<std::string>(std::string_view action)>;

struct CatalogueControl {
  std::string action;
  std::string label;
  std::string element_id() const { return std::string(kControlIdPrefix) + action; }
  std::string token() const { return std::string(kControlTokenPrefix) + action; }
};

struct CatalogueRow {
  std::string text;  // lines joined by "\n"
  std::vector<CatalogueControl> controls;
};

// One line of the page, in drawing order.
struct CatalogueLine {
  enum class Kind : std::uint8_t { controls, working, error, notice, field, note, plugins_button, row };
  Kind kind = Kind::controls;
  std::string text;                        // working, error, notice, note, row text; field: its name
  std::vector<CatalogueControl> controls;  // controls and row
};

struct CataloguePage {
  std::vector<CatalogueLine> lines;
};

CataloguePage build_catalogue_page(const CatalogueManagerState& state, CatalogueSection section, bool working);

// The label of a catalogue field (also its placeholder); an unknown field is its own label.
std::string_view catalogue_field_label(std::string_view field);
// The UUID in its hyphenated lower-case text form.
std::string uuid_text(const std::array<std::uint8_t, 16>& id);
// The quicklinks in display order: pinned first, then by lower-cased name, UUID bytes, position.
std::vector<const QuicklinkEntry*> ordered_quicklinks(const std::vector<QuicklinkEntry>& entries);

// Passes a control's action to the manager; the error text replaces the page's error line.
std::optional<std::string> handle_action(const CatalogueActionHandler& manager, std::string_view action);

}  // namespace halvo::settings_catalogues
