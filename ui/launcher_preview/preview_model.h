#pragma once
// The launcher preview's records and the pure parts of its menu: which list an opening shows,
// how many rows a page holds, how the pager moves and which row numbers may be activated. The
// workspace holds the open preview and carries out what these decide.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/chat/conversation_settings.h"

namespace halvo::launcher_preview {

// For workspace mode m the upper list is 2m and the lower 2m+1, with the web and chat pairs
// exchanged (files 0, terminal 1, chat 2, web 3, music 4, notes 5).
enum class LauncherPreviewMode : std::uint8_t {
  Applications = 0,
  Folders = 1,
  TerminalSessions = 2,
  RecentCommands = 3,
  ConversationSetups = 4,
  Conversations = 5,
  WebAddresses = 6,
  WebRecent = 7,
  MusicPlaylists = 8,
  MusicTray = 9,
  TemplateFiles = 10,
  NoteFiles = 11,
};

struct Application {
  std::string path;  // the .desktop file
  friend bool operator==(const Application&, const Application&) = default;
};
struct Folder {
  std::string path;
  friend bool operator==(const Folder&, const Folder&) = default;
};
struct Command {
  std::string text;
  friend bool operator==(const Command&, const Command&) = default;
};
struct TerminalSession {
  std::string id;
  friend bool operator==(const TerminalSession&, const TerminalSession&) = default;
};
struct Conversation {
  std::string id;
  friend bool operator==(const Conversation&, const Conversation&) = default;
};
struct ConversationSetup {
  chat::ConfigurationFields setup;
};
struct WebAddress {
  std::string address;
  friend bool operator==(const WebAddress&, const WebAddress&) = default;
};
struct MusicAction {
  std::string key;
  friend bool operator==(const MusicAction&, const MusicAction&) = default;
};
struct NoteFile {
  std::string path;
  friend bool operator==(const NoteFile&, const NoteFile&) = default;
};

using PreviewItemKind = std::variant<Application, Folder, Command, TerminalSession, Conversation, ConversationSetup,
                                     WebAddress, MusicAction, NoteFile>;

struct LauncherPreviewItem {
  std::string name;
  std::string detail;
  std::optional<std::string> icon;
  PreviewItemKind kind;
  bool template_flag = false;  // NoteFile only
};

// The open preview the workspace holds; absent while the menu is closed.
struct LauncherPreview {
  std::vector<LauncherPreviewItem> rows;  // empty for the live modes
  double extent = 0;
  std::size_t first_visible = 0;
  std::size_t page = 0;
  LauncherPreviewMode mode = LauncherPreviewMode::Applications;
};

inline constexpr std::string_view kUnknownMenuAction = "Unknown launcher menu action";
inline constexpr std::string_view kLauncherMenuClosed = "The launcher menu is closed";
inline constexpr std::string_view kChooseVisibleItem = "Choose a visible preview item";
inline constexpr std::string_view kSelectionChanged = "The launcher selection changed";
inline constexpr std::string_view kClearNoteFirst = "Save or clear the current note before applying a template";

// Row numbers past this are never activated in the modes that list rather than page.
inline constexpr std::size_t kMaxListedItem = 511;

// The list an opening shows for workspace mode `kind` (files 0 … notes 5), upper or lower.
std::optional<LauncherPreviewMode> mode_for_opening(std::uint8_t kind, bool upper);
std::size_t page_size(LauncherPreviewMode mode);
// The modes whose rows come from the file system scan.
bool scanned(LauncherPreviewMode mode);

// One of the menu's words, or an item number.
struct MenuUpper {};
struct MenuLower {};
struct MenuClose {};
struct MenuModes {};
struct MenuNext {};
struct MenuPrevious {};
struct MenuItem {
  std::uint64_t index = 0;
};
using MenuAction = std::variant<MenuUpper, MenuLower, MenuClose, MenuModes, MenuNext, MenuPrevious, MenuItem>;
// None for anything else, "item:" with nothing or letters after it included.
std::optional<MenuAction> parse_menu_action(std::string_view text);

// The page after "next" (forward) or "previous" over `rows` rows: no wrap-around.
std::size_t turn_page(LauncherPreviewMode mode, std::size_t page, std::size_t rows, bool forward);
// Whether row `n` may be activated while `first_visible` is the first row shown: the paged
// modes allow only the visible page, the listed ones any row up to 511.
bool item_visible(LauncherPreviewMode mode, std::size_t first_visible, std::uint64_t n);

}  // namespace halvo::launcher_preview
