#pragma once
// The commands the notes gallery's controls carry, and what decides which controls a frame
// draws: the header row in its fixed order, one card per listed folder, note or template (at
// most 100 a page, a 101st only making "Next" appear), and the names assistive technology reads.
// Control ids are stable across frames: a card's id is the SHA-256 of its path (or template
// title), so two notes titled alike in different folders never share one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/notes_gallery/gallery_search.h"

namespace halvo::ui::notes_gallery {

inline constexpr std::size_t kPageCards = 100;
inline constexpr std::string_view kStaleControl = "This Notes Library control is no longer visible.";
inline constexpr std::string_view kActionPrefix = "notes-gallery:";

// The tag numbers are fixed: the dispatcher matches on them.
enum class GalleryCommand : std::uint8_t {
  BackToNotes = 0,
  OpenFolder = 1,
  OpenNote = 2,
  StartMove = 3,
  MoveHere = 4,
  CancelMove = 5,
  UndoMove = 6,
  Refresh = 7,
  ConnectedFolders = 8,
  ShowSection = 9,
  NewFromTemplate = 10,
  NewNote = 11,
  CreateNote = 12,
  CancelNewNote = 13,
  NewFolder = 14,
  CreateFolder = 15,
  CancelNewFolder = 16,
  DismissCreationNotices = 17,
  ImportTemplate = 18,
  ShowPage = 19,
};

struct NotesGalleryAction {
  GalleryCommand command = GalleryCommand::BackToNotes;
  std::string path;             // OpenFolder (empty: every connected folder), OpenNote, StartMove, template name
  std::uint8_t section = 0;     // ShowSection: 0 recent notes, 1 templates
  std::size_t offset = 0;       // ShowPage
  friend bool operator==(const NotesGalleryAction&, const NotesGalleryAction&) = default;
};

struct GalleryControl {
  std::string id;
  std::string label;
  std::optional<std::string> description;
  NotesGalleryAction action;
  friend bool operator==(const GalleryControl&, const GalleryControl&) = default;
};

// What the header depends on.
struct HeaderState {
  bool creation_notices = false;
  bool templates_section = false;
  bool roots_connected = false;
  bool new_note_open = false;
  bool new_folder_open = false;
  bool creating = false;        // a note or folder creation runs
  bool importing = false;
  std::optional<std::string> open_folder;
  bool open_folder_is_root = false;
  std::optional<std::string> moving_note;  // the note a pending move carries
  bool busy = false;
  bool scanning = false;
  bool undoable_move = false;
  std::size_t page_offset = 0;
  bool next_page = false;
};

std::vector<GalleryControl> header_controls(const HeaderState& state);

// "notes-gallery.{folder|note|template}.{sha256 of key}", and a note's "Move…" control.
std::string card_id(const GalleryCard& card);
std::string move_control_id(std::string_view note_path);
GalleryControl card_control(const GalleryCard& card);

// The cards of the page at `offset` (at most 100) and whether a later page exists.
struct GalleryPage {
  std::vector<const GalleryCard*> cards;
  bool next = false;
};
GalleryPage page_of(const std::vector<const GalleryCard*>& listed, std::size_t offset);

// What assistive technology reads for a control.
std::string semantic_label(const GalleryControl& control);

// The parent folder of a path ("" when it has none).
std::string parent_of(std::string_view path);

}  // namespace halvo::ui::notes_gallery
