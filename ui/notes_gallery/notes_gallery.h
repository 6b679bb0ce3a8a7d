#pragma once
// The notes gallery: the connected Notes folders as a list of folder and note cards, searched
// as the user types. Its picture is computed off the interface thread, one computation at a
// time; a newer request supersedes an older one, an outdated result is never shown, and an
// incomplete reload never replaces a library the user already has. What needs the rest of the
// workspace (opening a note, going back to Notes) it asks for with a `NotesGalleryEvent`.

#include <atomic>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "glaze/elements/div.h"
#include "glaze/window/window.h"
#include "platform/notes_library/creation.h"
#include "ui/notes_gallery/gallery_controls.h"
#include "ui/input/text_input.h"
#include "ui/notes_gallery/gallery_search.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::ui::notes_gallery {

// A card's preview line: on the plain card, or on the selected card's accent tint.
glaze::Hsla card_description_colour(bool dark, std::uint8_t palette, bool selected);

using Cx = glaze::Context<class NotesGallery>;
// The owner a note is opened with: the library's shared Notes index.
using NoteOwner = std::shared_ptr<const void>;

struct BackToNotes {};
struct OpenNote {
  std::string path;
  NoteOwner owner;
};
// A note creation finished and the new note is in the reloaded library.
struct NoteCreated {
  NoteOwner owner;
  std::string path;
};
// The user confirmed a new note's name; the workspace checks it and starts the job.
struct CreateNote {
  std::uint64_t location_generation = 0;
  std::string root;
  std::string folder;
  std::string name;
  std::string path;
};
struct CreationNotice {
  std::string text;
};
struct ConnectedFolders {};
// A listed note as the move knows it.
struct NoteCard {
  std::string path;
  std::string digest;
  std::string title;
  friend bool operator==(const NoteCard&, const NoteCard&) = default;
};
// A note card being dragged, with the look its preview is drawn in.
struct DraggedNote {
  NoteCard note;
  bool dark = false;
  std::uint8_t palette = 0;
};
// What follows the pointer while a note card is dragged: a card with the note's title.
struct DragPreview {
  static constexpr std::string_view kTypeName = "halvo::ui::notes_gallery::DragPreview";
  DraggedNote dragged;
  glaze::AnyElement render(glaze::Window& window, glaze::Context<DragPreview>& cx);
};
struct MoveNote {
  bool restore = false;
  NoteCard note;
  std::string destination;
};
// The user chose a listed template: its text goes into the current note.
struct ApplyTemplate {
  std::shared_ptr<const std::string> text;
};
struct ImportTemplate {};
using NotesGalleryEvent = std::variant<BackToNotes, OpenNote, NoteCreated, CreateNote, CreationNotice, ConnectedFolders,
                                       ApplyTemplate, ImportTemplate, MoveNote>;

inline constexpr std::string_view kMoving = "Moving note…";
inline constexpr std::string_view kRestored = "Restored {} to its original folder.";
inline constexpr std::string_view kMoved = "Moved {} to {}.";

inline constexpr std::string_view kEnterFilename = "Enter a filename without path separators.";
inline constexpr std::string_view kChooseFolderForNote = "Choose a Notes folder before creating a note.";
inline constexpr std::string_view kChooseFolderForFolder = "Choose a Notes folder before creating a folder.";
inline constexpr std::string_view kNotARoot = "The selected folder is no longer a connected Notes root.";
inline constexpr std::string_view kFolderFailedLate =
    "A folder creation request failed after cancellation or a location change: {}";
inline constexpr std::string_view kFolderCreatedLate =
    "Created {} after the request was canceled or the Notes location changed.";
inline constexpr std::string_view kNoteFailedLate = "A Notes creation request failed after the location changed: {}";
inline constexpr std::string_view kNoteCreatedLate = "Created {} after the Notes location changed; it was not opened.";
inline constexpr std::string_view kNoteCreatedNoRefresh = "Created {}, but could not refresh the Notes library: {}";
inline constexpr std::string_view kNoteCreatedNotIndexed =
    "Created {}, but the Notes index was incomplete or did not include it. Refresh the library to open it.";

inline constexpr std::string_view kGenerationExhausted = "The notes gallery's request counter is exhausted.";

class NotesGallery {
 public:
  static NotesGallery create(Cx& cx);

  // The connected folders and the default destination; a change reloads the library.
  void set_roots(std::vector<std::string> roots, std::optional<std::string> destination, Cx& cx);
  void refresh_library(Cx& cx);
  void request_snapshot(Cx& cx);
  void set_query(std::string query, Cx& cx);
  void open_folder(std::optional<std::string> folder, Cx& cx);
  void show_templates(bool shown, Cx& cx);

  // The card under the selection: Enter opens its folder or note, or applies its template;
  // nothing while a move is pending.
  void move_selection(int delta, Cx& cx);
  void activate_selection(Cx& cx);
  // Escape: out of a folder, else back to Notes.
  void back(Cx& cx);

  // ---- moving: "Move…" on the selected note, "Move here" in the shown folder, "Undo move"
  void choose_move_candidate(Cx& cx);
  void move_here(Cx& cx);
  void cancel_move(Cx& cx);
  void undo_move(Cx& cx);
  void request_move(const NoteCard& note, const std::string& destination, bool restore, Cx& cx);
  // A folder card takes a dragged note only from another folder, and only while nothing is moving.
  bool accepts_drop(const NoteCard& note, const std::string& folder) const;
  // The workspace started the move job, or refused it with `status`.
  void begin_move(Cx& cx);
  void set_status(std::optional<std::string> status, Cx& cx);
  void finish_move(const std::string& root, const NoteCard& note, const std::string& destination, bool restore,
                   std::expected<std::string, std::string> result, Cx& cx);
  bool move_pending() const { return move_pending_; }
  const std::optional<NoteCard>& move_candidate() const { return move_candidate_; }
  const std::optional<std::string>& status() const { return status_; }
  bool can_undo_move() const { return last_move_.has_value(); }

  // ---- template import: "Import Markdown template…" in the templates view
  void request_import(Cx& cx);
  void begin_import(Cx& cx);
  void finish_import(std::expected<std::string, std::string> result, Cx& cx);
  bool import_pending() const { return import_pending_; }
  bool showing_templates() const { return showing_templates_; }
  const std::optional<std::string>& destination() const { return destination_; }

  // ---- creation: the name field, the confirmation and the jobs' results
  void open_name_field(bool folder, Cx& cx);
  void close_name_field(Cx& cx);
  void set_name_text(std::string text, Cx& cx);
  // The search field's edit: its text without white space at the ends becomes the search, and
  // the gallery is searched again (even when the trimmed text did not change).
  void on_search_changed(const glaze::Entity<input::TextInput>& field, const input::InputChanged& event, Cx& cx);
  const glaze::Entity<input::TextInput>& search_field() const { return *search_field_; }
  // An input method is composing in its search or name field.
  bool composing(const glaze::App& app) const;
  // The field naming a new note or folder while the gallery shows it and nothing is being
  // created; none otherwise.
  std::optional<glaze::Entity<input::TextInput>> open_name_input() const;
  // Enter in the name field.
  void submit_name(Cx& cx);
  void create_note(Cx& cx);
  void create_folder(Cx& cx);
  // The workspace's answer to `CreateNote`: its refusal, or none to start the job.
  void accept_note_creation(const CreateNote& request, std::optional<std::string> refusal, Cx& cx);
  void post_creation_notice(std::string text, Cx& cx);
  void dismiss_creation_notices(Cx& cx);
  const std::optional<std::string>& creation_notice() const { return creation_notice_; }
  const std::vector<std::string>& creation_notices() const { return creation_notices_; }
  bool note_creation_pending() const { return note_creation_pending_; }
  bool folder_creation_pending() const { return folder_creation_pending_; }
  bool name_field_open() const { return new_note_open_ || new_folder_open_; }
  std::uint64_t location_generation() const { return location_generation_; }

  // ---- reading
  const std::vector<std::string>& roots() const { return roots_; }
  const std::string& query() const { return query_; }
  const GallerySnapshot& snapshot() const { return snapshot_; }
  const std::optional<std::string>& refresh_status() const { return refresh_status_; }
  const std::optional<std::string>& selected_folder() const { return selected_folder_; }
  const std::shared_ptr<const nl::NotesLibrary>& library() const { return library_; }
  bool in_flight() const { return in_flight_; }
  std::uint64_t generation() const { return generation_; }
  std::size_t selection() const { return selection_; }
  // Folder cards, then note cards (or the template cards), as the list shows them.
  std::vector<const GalleryCard*> cards() const;
  bool take_focus_request() { return std::exchange(focus_requested_, false); }
  const glaze::FocusHandle& focus_handle() const { return focus_; }

  // The frame: header controls, lines and a page of cards; `scene` (may be null) publishes each
  // control to assistive technology.
  glaze::AnyElement render(glaze::Window& window, bool dark, std::uint8_t palette,
                           const semantic::SemanticSceneHandle* scene, Cx& cx);
  // Runs the command of a control the last frame drew (a click, Enter or Space on it, or its
  // assistive-technology action); the refusal when that control is no longer drawn.
  std::optional<std::string> activate(const std::string& id, Cx& cx);
  const std::map<std::string, NotesGalleryAction>& controls() const { return controls_; }
  // The focus handle the last frame gave control `id`.
  const glaze::FocusHandle* control_focus(const std::string& id) const {
    auto found = control_focus_.find(id);
    return found == control_focus_.end() ? nullptr : &found->second;
  }
  void show_page(std::size_t offset, Cx& cx);
  std::size_t page_offset() const { return page_offset_; }
  std::vector<const GalleryCard*> page_cards() const;

 private:
  explicit NotesGallery(glaze::FocusHandle focus) : focus_(std::move(focus)) {}
  void start_snapshot(Cx& cx);
  void apply_snapshot(const SnapshotRequest& request, std::expected<SnapshotResult, std::string> result, Cx& cx);
  // A key the gallery itself takes; `in_field` while one of its text fields has the focus.
  bool handle_key(const glaze::Keystroke& key, bool in_field, glaze::Window& window, Cx& cx);
  std::string name_text(const glaze::App& app) const;
  // The gallery moved elsewhere: creations in flight report through the notices.
  void advance_location(Cx& cx);
  struct Parent {
    std::string folder;
    std::string root;
  };
  std::variant<std::string, Parent> creation_parent(bool folder) const;
  void finish_note_creation(const CreateNote& request, std::optional<std::string> destination,
                            nl::NoteCreation result, Cx& cx);
  void finish_folder_creation(std::uint64_t generation, std::string query, nl::FolderCreation result, Cx& cx);
  struct Style {
    glaze::Window& window;
    bool dark;
    std::uint8_t palette;
    const semantic::SemanticSceneHandle* scene;
  };
  HeaderState header_state() const;
  glaze::AnyElement control(const GalleryControl& c, glaze::Div look, const Style& style, std::vector<std::string>& seen,
                            Cx& cx, bool selected = false);

  glaze::FocusHandle focus_;
  std::vector<std::string> roots_;
  std::string query_;
  std::optional<std::string> destination_;
  std::optional<std::string> selected_folder_;
  std::optional<std::string> focus_folder_;
  bool showing_templates_ = false;
  std::shared_ptr<const nl::NotesLibrary> library_;
  GallerySnapshot snapshot_;
  std::optional<std::string> refresh_status_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<std::atomic<bool>> cancel_;
  bool in_flight_ = false;
  bool reload_requested_ = false;
  bool pending_ = false;
  std::size_t selection_ = 0;
  bool focus_requested_ = false;
  std::optional<glaze::Task<void>> computation_;
  // This frame's controls and their commands; a focus handle per control id while it is drawn.
  std::map<std::string, NotesGalleryAction> controls_;
  std::map<std::string, glaze::FocusHandle> control_focus_;
  std::size_t page_offset_ = 0;

  struct LastMove {
    NoteCard note;  // at its new path
    std::string original_folder;
  };
  std::optional<NoteCard> move_candidate_;
  std::optional<LastMove> last_move_;
  bool move_pending_ = false;
  std::optional<std::string> status_;

  bool import_pending_ = false;

  bool new_note_open_ = false;
  bool new_folder_open_ = false;
  // Created with the gallery; optional only because the entities are made after it.
  std::optional<glaze::Entity<input::TextInput>> search_field_, name_field_;
  std::vector<glaze::Subscription> subscriptions_;
  bool fields_published_ = false;  // the fields' identities are given in the first frame with a scene
  bool note_creation_pending_ = false;
  bool folder_creation_pending_ = false;
  std::optional<std::string> creation_notice_;
  std::vector<std::string> creation_notices_;
  std::uint64_t location_generation_ = 0;
  std::shared_ptr<std::atomic<bool>> creation_cancel_;
  std::optional<glaze::Task<void>> creation_task_;
};

}  // namespace halvo::ui::notes_gallery
