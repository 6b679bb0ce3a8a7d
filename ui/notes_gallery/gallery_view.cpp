// The notes gallery's frame: the header of commands, the title, the search and name fields, the
// notices and the status line above a wrapping grid of cards, a page of at most 100. Every
// control is registered with its command for this frame; a click, Enter or Space on it (or the
// assistive-technology action "notes-gallery:{id}") activates it through `activate`, so a
// control that a later frame no longer draws answers that it is no longer visible.

#include <tuple>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/image_element.h"
#include "glaze/elements/text_element.h"
#include "ui/notes_gallery/display_text.h"
#include "ui/notes_gallery/notes_gallery.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "ui/theme/contrast.h"
#include "ui/theme/theme.h"
#include "ui/workspace_view/folder_icons.h"

namespace halvo::ui::notes_gallery {

namespace {
using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;

// Shared by the cards and the drag preview, so what is dragged is as wide as a card. In the grid a
// panel narrower than this shrinks the card through its relative maximum width.
constexpr float kCardWidth = 176;
// Fixed, so the rows of the grid line up whatever a card holds. The description can take 4 * 14 =
// 56 px of it; the title, the gap and the padding share the rest, and overflow is clipped.
constexpr float kCardHeight = 105;
constexpr float kCardIcon = 18;
constexpr float kDescriptionLine = 14;
// Bounds the open folder's name in the gallery's title line. The titles on the cards do not go
// through this limit.
constexpr std::size_t kTitleCharacters = 120;

// A card's title line, after the desktop's folder icon for a folder once the shared cache knows
// it (a check it starts redraws the gallery).
glaze::AnyElement card_title(const GalleryCard& card, const glaze::WeakEntity<NotesGallery>& weak, glaze::App& app) {
  const bool folder = card.kind == GalleryCard::Kind::folder;
  // The element builders are called on an rvalue and change the element in place. That is why the
  // result can be dropped with (void) and the same variable used again afterwards, here and
  // throughout render.
  auto line = glaze::div().flex_row().items_center().gap(DefiniteLength::px(6));
  // A note, a template, or a folder for which the cache returns no icon yet is drawn with its
  // title alone.
  if (folder)
    if (auto icon = icons::FolderIconCache::shared().request(card.path, app, [weak, &app] {
          (void)weak.update(app, [](NotesGallery&, Cx& gcx) { gcx.notify(); });
        }))
      (void)std::move(line).child(
          glaze::img(glaze::Resource{glaze::ResourcePath{*icon}}).w(Length::px(kCardIcon)).h(Length::px(kCardIcon)));
  (void)std::move(line).child(glaze::text(glaze::SharedString(card.title)));
  return glaze::into_any_element(std::move(line));
}
// The selected card's accent fill. Kept light: on the tinted palettes the accent is near white,
// and a stronger fill leaves the card's small preview no colour that reads on it.
constexpr float kSelectedFill = 0.12f;

}  // namespace

// Picks the preview's text colour for the ground it really lies on: the panel for an ordinary
// card, the tinted fill for the selected one. If the loss is a quarter, the 7.0 target leaves
// about 7.0 * 0.75 = 5.25 on the screen, still above 4.5.
glaze::Hsla card_description_colour(bool dark, std::uint8_t palette, bool selected) {
  // The 11 px preview is smoothed into its card, which takes about a quarter off the contrast
  // the screen shows; picked at 7:1 (or as near as the ground allows), what is seen stays over
  // 4.5:1.
  constexpr double kSmallText = 7.0;
  const auto plain = theme::readable_on_panel(theme::secondary_text(dark, palette), dark, palette, kSmallText);
  if (!selected) return plain;
  // In control() the fill replaces the card's surface colour and is translucent, so the contrast
  // has to be measured against the accent blended over the palette colour. Both places use
  // kSelectedFill; a different strength in one of them would make this measurement wrong.
  const auto fill = theme::composite(theme::with_alpha(theme::accent(dark, palette), kSelectedFill), theme::palette_colour(palette));
  return theme::readable(plain, fill, kSmallText);
}

// The preview is an entity of its own with no access to the gallery's frame, so the dark flag and
// the palette travel inside the dragged note. They are those of the frame in which the card was
// drawn.
glaze::AnyElement DragPreview::render(glaze::Window&, glaze::Context<DragPreview>&) {
  return glaze::into_any_element(glaze::div()
                                     .w(Length::px(kCardWidth))
                                     .p(DefiniteLength::px(8))
                                     .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                                     .bg(theme::surface(dragged.dark, dragged.palette))
                                     .border_1()
                                     .border_color(theme::accent(dragged.dark, dragged.palette))
                                     .text_color(theme::text(dragged.dark))
                                     .child(glaze::text(glaze::SharedString(dragged.note.title))));
}

// The pointers do not own their cards, so use them before the gallery's listed cards are replaced.
std::vector<const GalleryCard*> NotesGallery::page_cards() const { return page_of(cards(), page_offset_).cards; }

void NotesGallery::show_page(std::size_t offset, Cx& cx) {
  const auto listed = cards();
  // Rounds down to the start of a page, and an offset at or past the end goes back to the first
  // page. With pages of 100 and 260 cards, 250 becomes 200, while 300 becomes 0.
  page_offset_ = offset < listed.size() ? offset - offset % kPageCards : 0;
  // The selection is an index into the whole list, not into the page, and has to land on the page
  // now shown. With the page at 200, a selection of 30 becomes 200 and one of 999 becomes 299.
  selection_ = std::min(std::max(selection_, page_offset_), page_offset_ + kPageCards - 1);
  // The last page may be short: with 260 cards, 299 is pulled back to 259. The empty list is
  // handled apart because size() - 1 would wrap around on an unsigned zero.
  if (selection_ >= listed.size()) selection_ = listed.empty() ? 0 : listed.size() - 1;
  cx.notify();
}

// Gathers what the header depends on into one value, which render passes to header_controls. A new
// condition for a header button therefore needs a field here rather than a test in render.
HeaderState NotesGallery::header_state() const {
  HeaderState s;
  s.creation_notices = creation_notice_.has_value() || !creation_notices_.empty();
  s.templates_section = showing_templates_;
  s.roots_connected = !roots_.empty();
  s.new_note_open = new_note_open_;
  s.new_folder_open = new_folder_open_;
  // Note and folder creation count as one state here, just as activate refuses a new name form
  // while either is pending.
  s.creating = note_creation_pending_ || folder_creation_pending_;
  s.importing = import_pending_;
  s.open_folder = selected_folder_;
  // The paths are compared as whole strings. With the root "/a" connected, "/a" gives true and
  // "/a/b" gives false; with no folder open the result is false.
  s.open_folder_is_root =
      selected_folder_ && std::find(roots_.begin(), roots_.end(), *selected_folder_) != roots_.end();
  if (move_candidate_) s.moving_note = move_candidate_->path;
  s.busy = move_pending_;
  s.scanning = in_flight_;
  s.undoable_move = last_move_.has_value();
  s.page_offset = page_offset_;
  s.next_page = page_of(cards(), page_offset_).next;
  return s;
}

// Runs the command that the latest frame registered under this id. A returned string is a refusal
// to show to the user. A command that is known but cannot run now, for example during a move, does
// nothing and returns nullopt, so no message appears.
std::optional<std::string> NotesGallery::activate(const std::string& id, Cx& cx) {
  const auto found = controls_.find(id);
  if (found == controls_.end()) return std::string(kStaleControl);
  // Copied out of the table, so the command keeps its path and offset whatever the handlers below
  // do to controls_.
  const NotesGalleryAction action = found->second;
  // Searches the cards listed now, on whichever page, since the list may have changed after the
  // frame that drew the control. It returns null when the path has gone, and the first match when
  // two cards share a path.
  const auto card_at = [&](const std::string& path) -> const GalleryCard* {
    for (const auto* card : cards())
      if (card->path == path) return card;
    return nullptr;
  };
  switch (action.command) {
    case GalleryCommand::BackToNotes:
      if (move_pending_) return std::nullopt;
      cx.emit(NotesGalleryEvent{BackToNotes{}});
      return std::nullopt;
    case GalleryCommand::OpenFolder:
      // An empty path in the action stands for no selected folder.
      open_folder(action.path.empty() ? std::nullopt : std::optional(action.path), cx);
      return std::nullopt;
    case GalleryCommand::OpenNote:
      // The library is dereferenced for its index just below, so a null one has to return here.
      if (move_pending_ || !library_) return std::nullopt;
      // The note is opened with the library's index as its owner, which keeps it alive.
      cx.emit(NotesGalleryEvent{OpenNote{action.path, NoteOwner(library_, library_->index.get())}});
      return std::nullopt;
    case GalleryCommand::StartMove:
      if (const auto* card = card_at(action.path); card && !move_pending_) {
        // The action carries just the path; the digest and the title come from the current card.
        // They are copied because the candidate has to outlast later snapshots while the user
        // looks for a destination.
        move_candidate_ = NoteCard{card->path, card->digest, card->title};
        status_.reset();
        cx.notify();
      }
      return std::nullopt;
    case GalleryCommand::MoveHere: move_here(cx); return std::nullopt;
    case GalleryCommand::CancelMove: cancel_move(cx); return std::nullopt;
    case GalleryCommand::UndoMove: undo_move(cx); return std::nullopt;
    case GalleryCommand::Refresh: refresh_library(cx); return std::nullopt;
    case GalleryCommand::ConnectedFolders:
      // The workspace owns the connected folders and their chooser.
      cx.emit(NotesGalleryEvent{ConnectedFolders{}});
      return std::nullopt;
    // Section 1 is the templates; another number shows the notes.
    case GalleryCommand::ShowSection: show_templates(action.section == 1, cx); return std::nullopt;
    case GalleryCommand::NewFromTemplate:
      // Only a card with a body can be applied. The test also keeps a null body out of the event
      // when the path now belongs to a note or a folder.
      if (const auto* card = card_at(action.path); card && card->body && !move_pending_)
        cx.emit(NotesGalleryEvent{ApplyTemplate{card->body}});
      return std::nullopt;
    case GalleryCommand::NewNote:
    case GalleryCommand::NewFolder:
      // One creation runs at a time, and none starts during a move. Notes and folders share a
      // single name field, so a second form would take over the first one's text.
      if (note_creation_pending_ || folder_creation_pending_ || move_pending_) return std::nullopt;
      open_name_field(action.command == GalleryCommand::NewFolder, cx);
      status_.reset();
      return std::nullopt;
    case GalleryCommand::CreateNote:
    case GalleryCommand::CreateFolder: submit_name(cx); return std::nullopt;
    case GalleryCommand::CancelNewNote:
    case GalleryCommand::CancelNewFolder:
      // A creation already handed on no longer belongs to what is shown: its late result is
      // told as a notice and never opened.
      advance_location(cx);
      close_name_field(cx);
      status_.reset();
      return std::nullopt;
    case GalleryCommand::DismissCreationNotices: dismiss_creation_notices(cx); return std::nullopt;
    case GalleryCommand::ImportTemplate: request_import(cx); return std::nullopt;
    case GalleryCommand::ShowPage: show_page(action.offset, cx); return std::nullopt;
  }
  return std::nullopt;
}

// One control: registered for this frame, focusable, activated by a click or by Enter or Space
// while it holds focus, and published to assistive technology as a button.
glaze::AnyElement NotesGallery::control(const GalleryControl& c, glaze::Div look, const Style& style,
                                        std::vector<std::string>& seen, Cx& cx, bool selected) {
  // The id is the key for the action, the focus handle and the spoken button alike, so it must be
  // unique within a frame. With a duplicate, the later control's action would replace the earlier
  // one's.
  controls_[c.id] = c.action;
  seen.push_back(c.id);
  // The focus handle is kept from frame to frame under the control's id. A new handle on each
  // redraw would have a new identity, and the focused button would lose the keyboard.
  auto handle = control_focus_.find(c.id);
  if (handle == control_focus_.end()) handle = control_focus_.emplace(c.id, cx.focus_handle()).first;
  auto weak = cx.weak_entity();
  const std::string id = c.id;
  // The click handler holds the id and not the action, so a late click is looked up in the table
  // of that moment and can be refused. The weak handle makes it do nothing once the gallery is
  // gone.
  const auto run = [weak, id](glaze::App& app) {
    (void)weak.update(app, [&](NotesGallery& g, Cx& gcx) {
      if (auto refused = g.activate(id, gcx)) g.set_status(std::move(*refused), gcx);
    });
  };
  const bool focused = style.window.focus_id() == handle->second.id();
  auto accent = theme::accent(style.dark, style.palette);
  auto control = std::move(look)
      .id(glaze::ElementId::name(c.id))
      .track_focus(handle->second)
      .cursor(glaze::CursorStyle::PointingHand)
      .p(DefiniteLength::px(8))
      .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
      .bg(selected ? theme::with_alpha(accent, kSelectedFill) : theme::surface(style.dark, style.palette))
      .border_1()
      .border_color(focused || selected ? theme::selection_ring(style.dark, style.palette) : theme::overlay(style.dark))
      .hover([accent](glaze::StyleRefinement& s) { s.border_color = accent; })
      // Enter and Space on the focused control arrive as a keyboard click; the gallery's own
      // Enter (open the selected card) must not act on the same key as well.
      .on_click([run](const glaze::ClickEvent& event, glaze::Window&, glaze::App& app) {
        // The command runs first for both kinds of click. A mouse click is then left to propagate,
        // while a keyboard click ends here.
        run(app);
        if (std::holds_alternative<glaze::KeyboardClickEvent>(event)) app.stop_propagation();
      });
  auto any = glaze::into_any_element(std::move(control));
  // Without a scene nothing is published, and the plain element works the same for mouse and
  // keyboard.
  if (!style.scene) return any;
  semantic::PaintedSemantics painted;
  painted.author_key = c.id;
  painted.role = semantic::Role::Button;
  painted.label = semantic_label(c);
  painted.focus_handle = handle->second.id();
  // The action's name is the prefix followed by the same id that controls_ uses, so assistive
  // technology can reach the command that a click runs.
  painted.actions.push_back(semantic::PaintedAction{semantic::ActionKind::Click, std::string(kActionPrefix) + c.id});
  return glaze::into_any_element(semantic::SemanticElement(c.id, *style.scene, std::move(any)).snapshot(std::move(painted)));
}

glaze::AnyElement NotesGallery::render(glaze::Window& window, bool dark, std::uint8_t palette,
                                       const semantic::SemanticSceneHandle* scene, Cx& cx) {
  // The table has to be emptied before the first control is drawn. Entries are added back as
  // controls are built, so what this frame leaves out has no entry and activate answers with the
  // stale message.
  controls_.clear();
  std::vector<std::string> seen;
  const Style style{window, dark, palette, scene};
  auto weak = cx.weak_entity();
  auto panel = glaze::div()
                   .id(glaze::ElementId::name("notes-gallery"))
                   .track_focus(focus_)
                   .key_context("NotesGallery")
                   .size_full()
                   .flex_col()
                   .gap(DefiniteLength::px(8))
                   .p(DefiniteLength::px(12))
                   .overflow_hidden()
                   .text_size(AbsoluteLength::px(13))
                   .text_color(theme::text(dark));
  const glaze::FocusId search_focus = search_field_->read(cx.app()).focus_handle().id();
  const glaze::FocusId name_focus = name_field_->read(cx.app()).focus_handle().id();
  (void)std::move(panel).on_key_down([weak, search_focus, name_focus](const glaze::KeyDownEvent& event,
                                                                      glaze::DispatchPhase phase, glaze::Window& window,
                                                                      glaze::App& app) {
    // Acting in the bubble phase gives the focused control the key first, so one that stops
    // propagation keeps it from the gallery's own shortcuts.
    if (phase != glaze::DispatchPhase::Bubble) return;
    // Tells handle_key whether the key was typed into one of the two text fields, where it may be
    // meant as text and not as a gallery command.
    const bool in_field = window.focus_id() == search_focus || window.focus_id() == name_focus;
    bool handled = false;
    (void)weak.update(app, [&](NotesGallery& g, Cx& gcx) { handled = g.handle_key(event.keystroke, in_field, window, gcx); });
    if (handled) app.stop_propagation();
  });
  // Up and Down in the search field move the card selection, before the field would take them.
  for (const int delta : {-1, 1}) {
    panel.interactivity().action_listeners.push_back(glaze::DispatchActionListener{
        delta < 0 ? glaze::type_id<input::text_input::Up>() : glaze::type_id<input::text_input::Down>(),
        std::make_shared<std::function<void(const glaze::Action&, glaze::DispatchPhase, glaze::Window&, glaze::App&)>>(
            [weak, search_focus, delta](const glaze::Action&, glaze::DispatchPhase phase, glaze::Window& window,
                                        glaze::App& app) {
              // The capture phase runs before the field's own handler. The name field is left out,
              // so Up and Down keep their usual meaning there.
              if (phase != glaze::DispatchPhase::Capture || window.focus_id() != search_focus) return;
              const bool moved = weak.update(app, [&](NotesGallery& g, Cx& gcx) {
                // While text is being composed the arrows belong to the field. Returning false
                // leaves the action to propagate to it.
                if (g.composing(app)) return false;
                g.move_selection(delta, gcx);
                return true;
              }).value_or(false);
              if (moved) app.stop_propagation();
            })});
  }
  if (scene && *scene && !fields_published_) {
    // Set first and taken back below if set_semantic_id returns true for either field. The next
    // render then goes through both fields again, and a field whose identity has settled gets its
    // label.
    fields_published_ = true;
    // A field takes its spoken label only once it has an identity to carry it.
    const char* name_label = new_folder_open_ ? "New folder name" : "New note filename";
    for (const auto& [field, id, label] : {std::tuple{*search_field_, "notes-gallery.search", "Search saved notes"},
                                           std::tuple{*name_field_, "notes-gallery.new-note-name", name_label}})
      field.update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
        if (f.set_semantic_id(*scene, id, fcx)) fields_published_ = false;
        else f.set_semantic_label(label, fcx);
      });
  }
  const auto field_row = [&](const char* id, const glaze::Entity<input::TextInput>& field) {
    auto row = glaze::div()
                   .id(glaze::ElementId::name(id))
                   .h(Length::px(30))
                   .flex()
                   .items_center()
                   .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                   .bg(theme::surface(dark, palette))
                   .child(glaze::into_any_element(field));
    // Sets the left and right padding alone, so the row's fixed 30 px height stays free for
    // centring the field.
    row.base_style().padding.left = row.base_style().padding.right = DefiniteLength::px(8);
    return row;
  };
  const auto secondary = [&](std::string id, std::string text) {
    return glaze::div()
        .id(glaze::ElementId::name(std::move(id)))
        .text_color(theme::secondary_text(dark, palette))
        .child(glaze::text(glaze::SharedString(std::move(text))));
  };

  auto header = glaze::div().id(glaze::ElementId::name("notes-gallery.header")).flex_row().flex_wrap().gap(DefiniteLength::px(6));
  for (const auto& c : header_controls(header_state()))
    (void)std::move(header).child(control(c, glaze::div().child(glaze::text(glaze::SharedString(c.label))), style, seen, cx));
  (void)std::move(panel).child(std::move(header));

  std::string title = "Notes Library";
  if (selected_folder_) {
    // Takes the part after the last slash: "/a/b" gives "b". Without a slash rfind returns npos,
    // and npos + 1 wraps to 0, so the whole string is used. A path ending in a slash gives an
    // empty name and leaves the default title.
    const std::string name = selected_folder_->substr(selected_folder_->rfind('/') + 1);
    if (!name.empty()) title = notes::display_text(name, kTitleCharacters);
  }
  (void)std::move(panel).child(glaze::div()
                                   .id(glaze::ElementId::name("notes-gallery.title"))
                                   .text_size(AbsoluteLength::px(16))
                                   .overflow_hidden()
                                   .child(glaze::text(glaze::SharedString(title))));
  (void)std::move(panel).child(field_row("notes-gallery.search.row", *search_field_));
  // Creation notices are kept apart from status_, so the commands that reset the status do not
  // wipe out the result of a creation.
  if (creation_notice_) (void)std::move(panel).child(secondary("notes-gallery.creation-notice", *creation_notice_));
  for (std::size_t i = 0; i < creation_notices_.size(); ++i)
    (void)std::move(panel).child(secondary(fmt::format("notes-gallery.creation-notice.{}", i), creation_notices_[i]));
  // The field is hidden while a creation is pending. A focus request waits until the row is drawn
  // and is then used up by the exchange, so later frames do not pull the keyboard back from where
  // the user has moved it.
  if (name_field_open() && !note_creation_pending_ && !folder_creation_pending_) {
    (void)std::move(panel).child(field_row("notes-gallery.name.row", *name_field_));
    // A form just opened takes the keyboard into its name field.
    if (std::exchange(focus_requested_, false))
      if (const auto name = open_name_input()) window.focus(name->read(cx.app()).focus_handle().id());
  }
  if (move_candidate_)
    (void)std::move(panel).child(
        secondary("notes-gallery.moving", fmt::format("Choose a destination for {}.", move_candidate_->title)));
  if (status_) (void)std::move(panel).child(secondary("notes-gallery.notice", *status_));

  const auto listed = cards();
  const auto page = page_of(listed, page_offset_);
  std::optional<std::string> line;
  // The first condition that holds wins, so a running scan hides an older refresh message, and a
  // snapshot's notice replaces the counts. With one note and no folders the last case reads "1
  // note, 0 folders". Before a library is loaded there may be no line.
  if (in_flight_) line = "Scanning saved notes…";
  else if (refresh_status_) line = refresh_status_;
  else if (snapshot_.notice) line = snapshot_.notice;
  else if (library_ && page.cards.empty()) line = "No matching Markdown notes.";
  else if (library_)
    line = fmt::format("{} {}, {} {}", snapshot_.note_matches, snapshot_.note_matches == 1 ? "note" : "notes",
                       snapshot_.folder_matches, snapshot_.folder_matches == 1 ? "folder" : "folders");
  if (line) (void)std::move(panel).child(secondary("notes-gallery.status", *line));

  auto grid = glaze::div().id(glaze::ElementId::name("notes-gallery.cards")).flex_row().flex_wrap().gap(DefiniteLength::px(8));
  for (std::size_t i = 0; i < page.cards.size(); ++i) {
    const GalleryCard& card = *page.cards[i];
    const GalleryControl c = card_control(card);
    // Turns the place on the page into a place in the whole list: with the page at 100, the fourth
    // card has i = 3 and is selected when selection_ is 103.
    const bool selected = page_offset_ + i == selection_;
    auto body = glaze::div()
                    .id(glaze::ElementId::name(c.id))
                    .w(Length::px(kCardWidth))
                    .max_w(Length::relative(1.0f))
                    .h(Length::px(kCardHeight))
                    .overflow_hidden()
                    .flex_col()
                    .gap(DefiniteLength::px(4))
                    .child(card_title(card, weak, cx.app()));
    if (c.description) {
      // At most four lines of the description show; the card clips the rest.
      auto description = glaze::div()
                             .text_size(AbsoluteLength::px(11))
                             .text_color(card_description_colour(dark, palette, selected))
                             .max_h(Length::px(4 * kDescriptionLine))
                             .flex_shrink(0)
                             .overflow_hidden();
      // The line height is fixed so that the 4 * 14 = 56 px limit falls between two lines. With
      // another height the fourth line could be cut through.
      description.base_style().text_style().line_height = DefiniteLength::px(kDescriptionLine);
      (void)std::move(body).child(std::move(description).child(glaze::text(glaze::SharedString(*c.description))));
    }
    // A note card is dragged onto a folder card to move it there; neither while a move runs.
    if (card.kind == GalleryCard::Kind::note && !move_pending_) {
      // The drag carries its own copy of the card, since the list may be replaced before the drop.
      // The digest is the one the note had when it was drawn.
      DraggedNote dragged{NoteCard{card.path, card.digest, card.title}, dark, palette};
      (void)std::move(body).on_drag<DraggedNote>(
          std::move(dragged), [](const DraggedNote& d, glaze::Point<float>, glaze::Window&, glaze::App& app) {
            auto preview = app.new_entity<DragPreview>([&](glaze::Context<DragPreview>&) { return DragPreview{d}; });
            return glaze::AnyView::from_entity(preview);
          });
    } else if (card.kind == GalleryCard::Kind::folder && !move_pending_) {
      // The drop handlers outlive this loop, so they capture a copy of the path and not a
      // reference to the card.
      const std::string folder = card.path;
      const auto accent = theme::accent(dark, palette);
      (void)std::move(body)
                 .drag_over<DraggedNote>([weak, folder, accent](glaze::StyleRefinement& s, const DraggedNote& d,
                                                                glaze::Window&, glaze::App& app) {
                   const auto gallery = weak.upgrade();
                   // The highlight uses the same test as the drop, so a folder that would refuse
                   // the note is not marked as a target.
                   if (!gallery || !gallery->read(app).accepts_drop(d.note, folder)) return;
                   s.border_widths.top = s.border_widths.right = s.border_widths.bottom = s.border_widths.left =
                       glaze::AbsoluteLength::px(2);
                   s.border_color = accent;
                   // Scales the accent's own alpha: an opaque accent gives 0.22, stronger than the
                   // 0.12 of the selected card, so the two are told apart.
                   s.background = glaze::Fill{glaze::solid_background(theme::with_alpha(accent, accent.a * 0.22f))};
                 })
                 .on_drop<DraggedNote>([weak, folder](const DraggedNote& d, glaze::Window&, glaze::App& app) {
                   (void)weak.update(app, [&](NotesGallery& g, Cx& gcx) {
                     // Tested again on release, because the gallery may have changed since the
                     // highlight was drawn.
                     if (g.accepts_drop(d.note, folder)) g.request_move(d.note, folder, false, gcx);
                   });
                 });
    }
    // The keyboard's card (Enter opens it) is told apart by its fill.
    auto cell =
        glaze::div().flex_col().gap(DefiniteLength::px(2)).child(control(c, std::move(body), style, seen, cx, selected));
    if (card.kind == GalleryCard::Kind::note && !move_pending_) {
      // The button sits beside the card and not inside it, so pressing it does not also open the
      // note. It offers the move without dragging, and its own id keeps it from replacing the
      // card's entry in controls_.
      GalleryControl move{move_control_id(card.path), "Move…", std::nullopt, {GalleryCommand::StartMove, card.path}};
      (void)std::move(cell).child(
          control(move, glaze::div().text_size(AbsoluteLength::px(11)).child(glaze::text(glaze::SharedString(move.label))),
                  style, seen, cx));
    }
    (void)std::move(grid).child(std::move(cell));
  }
  (void)std::move(panel).child(std::move(grid));
  // Focus handles of controls no longer drawn go with them.
  std::erase_if(control_focus_, [&](const auto& entry) {
    // This has to come after the last control is built, when seen is complete. Run earlier, it
    // would drop the handles of controls still to be drawn, and with them the keyboard focus.
    return std::find(seen.begin(), seen.end(), entry.first) == seen.end();
  });
  return glaze::into_any_element(std::move(panel));
}

}  // namespace halvo::ui::notes_gallery
