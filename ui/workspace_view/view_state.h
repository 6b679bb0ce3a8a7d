#pragma once
// What the workspace window's root render reads, gathered by the workspace once per frame: a
// plain value, so the render is a function of it (and of the panel views handed beside it) and
// can be drawn and tested without the panels that own the values.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/state/workspace_mode.h"
#include "glaze/app/app.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/element.h"
#include "ui/chrome_keys/chrome_key_listeners.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "ui/theme/theme.h"

namespace halvo::shapes {
class SourceContourCache;
}

namespace halvo::workspace_view {

// In gate order: the first two are the compact presentations.
enum class ShellPresentation : std::uint8_t { CommandBar = 0, Results = 1, Workspace = 2, Expanded = 3, Fullsize = 4, Focus = 5 };
inline bool compact(ShellPresentation p) { return p < ShellPresentation::Workspace; }
inline bool expanded(ShellPresentation p) { return p >= ShellPresentation::Expanded; }
std::string_view presentation_name(ShellPresentation p);

enum class BuiltinTool : std::uint8_t {
  PluginBuilder, UserGen, Diagnose, ScheduledTasks, Favorites, HalvoVoice, Cubbo, Visra, Preferences, Mirel,
  Calculator, Colors, Symbols, SystemCheck, MultiTool, WindowCommands, SystemCommands, AccountLibrary, AccountSettings,
};

struct AuxiliarySurface {
  enum class Kind : std::uint8_t { Dictation, MultiTool, NativeCommands, Calculator, NotesGallery, Colors, Quicklink, Builtin };
  Kind kind = Kind::Dictation;
  BuiltinTool tool = BuiltinTool::PluginBuilder;  // Builtin only
  std::uint8_t library_kind = 0;                  // AccountLibrary only: 0 connect, 1 bookmarks, 2 passwords
  friend bool operator==(const AuxiliarySurface&, const AuxiliarySurface&) = default;
};
// The title a surface is described by ("Colors", "Halvo Voice", "Password Manager", …).
std::string_view surface_title(const AuxiliarySurface& surface);
// The export name ("NativeCommands", "Builtin(Diagnose)", "Builtin(AccountLibrary(Passwords))").
std::string surface_export_name(const AuxiliarySurface& surface);
// Built-in tools shown as a surface are those that own a panel.
bool builtin_owns_panel(BuiltinTool tool);

struct LauncherPreview {
  double measured_height = 0;
  std::size_t selected = 0;
  std::uint8_t layout = 0;  // menu kind × 2, plus 1 when opened downward
  std::size_t page = 0;
  std::vector<std::string> items;  // the rows' visible texts
};
// "Recent applications", "Favorite folders", … by layout byte; none past the table.
std::optional<std::string_view> launcher_list_title(std::uint8_t layout);

struct BrowserTab {
  std::string id;
  std::string title;
  bool selected = false;
};

// A browser toolbar control: back, forward or reload.
struct BrowserControl {
  std::string id, label, verb, icon;
  bool enabled = false;
};

struct WebResults {
  bool shown = false;
  bool searching = false;  // a results load is running
  bool incomplete = false;
  std::optional<std::size_t> selected;
  std::vector<std::string> rows;
  std::vector<std::string> actions;  // each row's action string, where it has one
  // Which query the results answer: a row drawn for other results is stale.
  std::array<std::uint8_t, 16> identity{};
};

// One destination of the Web mode's start lists.
struct WebDestination {
  std::string title;
  std::string detail;
  std::string address;
};

// What the note-capture ribbon shows of the capture slot and its controller.
struct CaptureDate {
  int month = 1;  // 1 to 12
  int day = 1;
  int hour = 0;   // 0 to 23
  int minute = 0;
};

struct CaptureRibbonState {
  std::uint8_t slot = 0;
  CaptureDate date;
  bool has_saved_note = false;
  bool live = false;       // the live capture belongs to this slot
  bool has_text = false;   // the slot's editor holds more than white space
  bool has_audio = false;
  bool recording = false;  // the controller's state is one of the active ones
  bool locked = false;     // closing, recovery, saving or clean-ups in flight
  bool closing = false;
  bool cleanup_pending = false;
  bool quit_blocked = false;  // the controller reports a quit blocker
  std::uint64_t elapsed_seconds = 0;
  std::optional<std::string> status;
};

// The size record of the last applied window size and the target content size.
struct GeometryRecord {
  std::optional<std::pair<ShellPresentation, WorkspaceMode>> committed;
  double target_width = 0;
  double target_height = 0;
};

struct ViewState {
  WorkspaceMode mode = WorkspaceMode::files;
  ShellPresentation presentation = ShellPresentation::CommandBar;
  std::optional<AuxiliarySurface> surface;
  bool choose_mode = false;
  bool quitting = false;  // a quit has passed its gates
  std::vector<WorkspaceMode> chooser_modes;  // offered for the trimmed query, in order
  std::optional<WorkspaceMode> chooser_highlight;
  bool search_document = false;
  bool search_folder_scope = false;
  std::optional<std::string> notice;
  theme::Appearance appearance;
  float viewport_width = 0;
  float viewport_height = 0;
  double margin = 0;  // the transparent window margin on each side
  GeometryRecord geometry;
  bool compositor_holds = false;
  bool compositor_placement = false;
  // Nothing composites the window's transparent pixels (a bare X server): corners stay square.
  bool square_corners = false;
  // The current mode's retained layout: its tall flag and whether its sidebar and footer show.
  bool tall = false;
  bool sidebar_shown = true;
  bool footer_shown = true;
  bool full_keyboard_access = false;
  std::optional<LauncherPreview> preview;
  std::array<std::string, WorkspaceMode::kCount> titles;  // `WorkspaceMode::title` by mode id
  std::string composer_text;
  bool field_dictation_here = false;  // a field dictation writes into this mode's composer
  bool chat_dictation_active = false;
  bool chat_dictation_preparing = false;
  float chat_dictation_level = 0;
  std::optional<std::string> dictation_live_text;
  // The tray button's status text and kind (0 idle, 1 active, 2 none) for the current mode.
  std::optional<std::string> tray_status;
  std::uint8_t tray_status_kind = 2;
  std::vector<BrowserTab> tabs;
  std::vector<BrowserControl> browser_controls;
  bool tab_list_open = false;
  WebResults web;
  bool published_project_view = false;
  bool document_shown = false;
  std::string document_path;
  // What the document footer says beside its controls; none for no message.
  std::optional<std::string> document_footer_message;
  std::string home;
  bool chat_sidebar_shown = false;
  // The line above the Chat composer: why the last Enter sent nothing, where nothing else says it.
  std::optional<std::string> chat_composer_error;
  // The model of Chat's provider profile, named on the chip that opens its settings; empty
  // without one.
  std::string chat_profile_model;
  bool personal_apps_portal = false;
  bool startup_overlay = false;
  // The corner radius the window frame published for this frame, if any.
  std::optional<float> window_radius;
  // The capture slot of the notes and voice views, when the workspace presents one.
  std::optional<CaptureRibbonState> capture;
};

// How the view reaches the workspace and assistive technology.
struct ViewHooks {
  // Runs a control's verb through the shell router inside one update of the workspace; a
  // refusal becomes the notice there. Absent: the controls are drawn without handlers.
  std::function<void(const std::string& verb, glaze::App& app)> run_verb;
  // The key-down listener of an activatable control carrying `verb`: Enter or Space routes the
  // verb. Absent: the controls take no keys.
  std::function<KeyDownListener(const std::string& verb)> action_key;
  // The sidebar's tool entries switch the mode directly.
  std::function<void(WorkspaceMode mode, ShellPresentation presentation, glaze::App& app)> set_mode;
  // Absent: controls are drawn without semantic nodes.
  semantic::SemanticSceneHandle scene;
  // Control id → focus handle; a control in neither map takes no keyboard focus.
  std::map<std::string, glaze::FocusHandle> focus;
  std::map<std::string, glaze::FocusHandle> quicklink_focus;
  // With Keyboard navigation on: the focus handle the workspace keeps for any other chrome
  // control, made the first time the control is drawn so its focus survives redraws. Absent:
  // those controls take no keyboard focus.
  std::function<glaze::FocusHandle(const std::string& id)> control_focus;
  bool quicklink_awaiting = false;
  // Web results: select one (and scroll the list to it); open a start-list destination in the
  // browser, answering with a refusal. Absent: the rows are drawn without the handler.
  std::function<void(std::size_t index, glaze::App& app)> select_web_result;
  std::function<void(const std::string& address, glaze::App& app)> open_destination;
  // The view's built outlines, kept across frames for the chrome drawn on window contours.
  // Absent: the content card is a rounded box.
  std::shared_ptr<shapes::SourceContourCache> contours;
  // Told of every paint failure of the chrome drawn on window contours; the frame goes on.
  std::function<void(const std::string& text, glaze::Window& window, glaze::App& app)> contour_failed;
};

// The views the workspace hands the render, each laid out and cached by its panel.
struct ViewContent {
  std::optional<glaze::AnyElement> panel;     // the current mode's, or the open surface's, panel view
  std::optional<glaze::AnyElement> composer;  // the current mode's composer
  std::optional<glaze::AnyElement> sidebar_list;  // the hierarchy the current mode's panel gives the sidebar
  std::optional<glaze::AnyElement> terminal_bar;  // the terminal workspace's tab strip and navigation
  std::optional<glaze::AnyElement> files_breadcrumbs;  // the Files footer's path to the folder shown
  // The compact bar's panel stands above the bar (the window grew upward for it), not below.
  bool panel_above_bar = false;
};

}  // namespace halvo::workspace_view
