/*
 * Turns gallery state into plain control records: an id, a label, an optional description and the
 * action to carry. header_controls builds the whole row afresh from a HeaderState and keeps
 * nothing between calls, so a conditional control is present only while its conditions hold.
 * page_of cuts the listed cards into pages, card_control makes a control from one card, and
 * semantic_label words a finished control from its command and description.
 */
#include "ui/notes_gallery/gallery_controls.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/file_digest.h"

namespace halvo::ui::notes_gallery {
namespace {

GalleryControl plain(std::string id, std::string label, GalleryCommand command) {
  return {std::move(id), std::move(label), std::nullopt, NotesGalleryAction{command}};
}

std::string_view kind_word(GalleryCard::Kind kind) {
  switch (kind) {
    case GalleryCard::Kind::folder: return "folder";
    case GalleryCard::Kind::template_: return "template";
    case GalleryCard::Kind::note: break;
  }
  return "note";
}

// A card's name for the semantic labels: the last path component.
std::string file_name(std::string_view path) {
  // Without a slash the whole path is the name, so "/notes/plan.md" and "plan.md" both give
  // "plan.md".
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and both "/" and "a" give an empty
// string, which header_controls takes to mean there is no parent to offer.
std::string parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return path.size() > 1 ? std::string("/") : std::string();
  return std::string(path.substr(0, slash));
}

std::vector<GalleryControl> header_controls(const HeaderState& s) {
  std::vector<GalleryControl> out;
  out.push_back(plain("notes-gallery.back", "Back to Notes", GalleryCommand::BackToNotes));
  out.push_back(plain("notes-gallery.refresh", "Refresh", GalleryCommand::Refresh));
  if (s.creation_notices)
    out.push_back(plain("notes-gallery.dismiss-creation-notices", "Dismiss creation notices",
                        GalleryCommand::DismissCreationNotices));
  out.push_back(plain("notes-gallery.roots", "Connected folders", GalleryCommand::ConnectedFolders));
  out.push_back({"notes-gallery.recents", "Recent notes", std::nullopt, {GalleryCommand::ShowSection, {}, 0}});
  out.push_back({"notes-gallery.templates", "Templates", std::nullopt, {GalleryCommand::ShowSection, {}, 1}});
  // The three branches exclude one another: an open note form hides the folder form and the two
  // buttons that open them, and a running creation hides all six controls.
  if (!s.templates_section && s.roots_connected) {
    if (s.new_note_open && !s.creating) {
      out.push_back(plain("notes-gallery.create-note", "Create note", GalleryCommand::CreateNote));
      out.push_back(plain("notes-gallery.cancel-new-note", "Cancel new note", GalleryCommand::CancelNewNote));
    } else if (s.new_folder_open && !s.creating) {
      out.push_back(plain("notes-gallery.create-folder", "Create folder", GalleryCommand::CreateFolder));
      out.push_back(plain("notes-gallery.cancel-new-folder", "Cancel new folder", GalleryCommand::CancelNewFolder));
    } else if (!s.creating) {
      out.push_back(plain("notes-gallery.new-note", "New note", GalleryCommand::NewNote));
      out.push_back(plain("notes-gallery.new-folder", "New folder", GalleryCommand::NewFolder));
    }
  }
  if (s.templates_section && !s.importing)
    out.push_back(plain("notes-gallery.import", "Import Markdown template…", GalleryCommand::ImportTemplate));
  if (s.open_folder) {
    out.push_back({"notes-gallery.all-roots", "All connected notes", std::nullopt, {GalleryCommand::OpenFolder, ""}});
    const std::string parent = parent_of(*s.open_folder);
    // An empty parent has to be left out because OpenFolder with an empty path already means every
    // connected folder.
    if (!s.open_folder_is_root && !parent.empty())
      out.push_back({"notes-gallery.parent", "Parent folder", std::nullopt, {GalleryCommand::OpenFolder, parent}});
  }
  if (s.moving_note) {
    const std::string from = parent_of(*s.moving_note);
    // The folder the note already lies in is no destination: for "/a/n.md" the control is missing
    // while "/a" is open. "Cancel move" below has no such conditions and stays through busy and
    // scanning states.
    if (!s.busy && !s.scanning && s.open_folder.value_or("") != from)
      out.push_back(plain("notes-gallery.move-here", "Move here", GalleryCommand::MoveHere));
    out.push_back(plain("notes-gallery.cancel-move", "Cancel move", GalleryCommand::CancelMove));
  }
  if (s.undoable_move && !s.busy && !s.scanning)
    out.push_back(plain("notes-gallery.undo", "Undo move", GalleryCommand::UndoMove));
  // The offset is unsigned, so a bare subtraction could wrap around: with 100 cards a page, 150
  // leads back to 50, while 100 and 40 both lead back to 0.
  if (s.page_offset > 0)
    out.push_back({"notes-gallery.previous", "Previous", std::nullopt,
                   {GalleryCommand::ShowPage, {}, 0, s.page_offset > kPageCards ? s.page_offset - kPageCards : 0}});
  if (s.next_page)
    out.push_back({"notes-gallery.next", "Next", std::nullopt, {GalleryCommand::ShowPage, {}, 0, s.page_offset + kPageCards}});
  return out;
}

std::string card_id(const GalleryCard& card) {
  const std::string_view key = card.kind == GalleryCard::Kind::template_ ? std::string_view(card.title) : card.path;
  return fmt::format("notes-gallery.{}.{}", kind_word(card.kind), sha256_hex(key));
}

std::string move_control_id(std::string_view note_path) { return "notes-gallery.move." + sha256_hex(note_path); }

GalleryControl card_control(const GalleryCard& card) {
  GalleryControl c;
  c.id = card_id(card);
  c.label = card.title;
  // semantic_label tests only whether a description is present, so an empty preview leaves it
  // unset instead of storing an empty string.
  if (!card.preview.empty()) c.description = card.preview;
  switch (card.kind) {
    case GalleryCard::Kind::folder: c.action = {GalleryCommand::OpenFolder, card.path}; break;
    case GalleryCard::Kind::note: c.action = {GalleryCommand::OpenNote, card.path}; break;
    case GalleryCard::Kind::template_: c.action = {GalleryCommand::NewFromTemplate, card.path}; break;
  }
  return c;
}

// The page borrows pointers to the caller's cards, which must outlive it.
GalleryPage page_of(const std::vector<const GalleryCard*>& listed, std::size_t offset) {
  GalleryPage page;
  // An offset at or past the end gives an empty page without a next one; the iterator arithmetic
  // below relies on this check.
  if (offset >= listed.size()) return page;
  const std::size_t end = std::min(listed.size(), offset + kPageCards);
  page.cards.assign(listed.begin() + static_cast<std::ptrdiff_t>(offset), listed.begin() + static_cast<std::ptrdiff_t>(end));
  // With 200 cards listed, offset 0 has a next page (200 > 100) and offset 100 has none (200 > 200
  // fails).
  page.next = listed.size() > offset + kPageCards;
  return page;
}

// The command decides first, so a template card reads the same with or without a preview. A
// control without a description, which includes the whole header row, otherwise reads as its bare
// label.
std::string semantic_label(const GalleryControl& control) {
  switch (control.action.command) {
    case GalleryCommand::NewFromTemplate: return fmt::format("Start a note from {} template", control.label);
    case GalleryCommand::StartMove: return fmt::format("Move {}", file_name(control.action.path));
    default: break;
  }
  if (control.description) {
    if (control.action.command == GalleryCommand::OpenFolder)
      return fmt::format("Open folder {}, {}", control.label, *control.description);
    return fmt::format("Open note {}", control.label);
  }
  return control.label;
}

}  // namespace halvo::ui::notes_gallery
