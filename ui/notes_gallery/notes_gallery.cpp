/*
 * Drives a gallery of folder, note and template cards: it turns typing, keys and location changes
 * into background snapshot requests and shows the results. One snapshot runs at a time; a change
 * made meanwhile raises generation_ and sets pending_, and apply_snapshot starts the next run when
 * the current one ends. Moves, imports and note creations leave as events, and the listener
 * reports back through the begin_, accept_ and finish_ methods. A separate location_generation_
 * tells a finished creation whether the user is still where it was started.
 */
#include "ui/notes_gallery/notes_gallery.h"

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "glaze/keymap/focus.h"
#include "ui/theme/theme.h"

namespace halvo::ui::notes_gallery {

namespace {
constexpr std::string_view kSearchPlaceholder = "Search full notes\u2026";
constexpr std::string_view kTemplateSearchPlaceholder = "Type to search templates \u00b7 Enter uses a template";

// Strips spaces, tabs and line ends from both sides and leaves inner ones alone. For "  plan \n" b
// is 2 and e is 5, so four characters are kept; text of whitespace alone gives an empty string.
std::string trimmed(std::string_view text) {
  const auto b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(b, e - b + 1));
}
}  // namespace

NotesGallery NotesGallery::create(Cx& cx) {
  NotesGallery gallery(cx.focus_handle());
  // Their accessible identities and labels come with the first frame that has a scene.
  const auto field = [&](std::string_view placeholder) {
    return cx.app().new_entity<input::TextInput>([&](glaze::Context<input::TextInput>& fcx) {
      auto input = input::TextInput::create(placeholder, fcx);
      input.make_tab_stop(fcx);
      return input;
    });
  };
  gallery.search_field_ = field(kSearchPlaceholder);
  gallery.name_field_ = field("Note filename");
  gallery.subscriptions_.push_back(cx.subscribe<input::InputChanged>(
      *gallery.search_field_, [](NotesGallery& g, const glaze::Entity<input::TextInput>& f, const input::InputChanged& e,
                                 Cx& gcx) { g.on_search_changed(f, e, gcx); }));
  // Enter in a field: the search opens the selected card, the name field creates. The field
  // sends nothing while it composes; a composition begun since is looked at again.
  gallery.subscriptions_.push_back(cx.subscribe<input::InputSubmitted>(
      *gallery.search_field_, [](NotesGallery& g, const auto&, const input::InputSubmitted&, Cx& gcx) {
        if (!g.composing(gcx.app())) g.activate_selection(gcx);
      }));
  gallery.subscriptions_.push_back(cx.subscribe<input::InputSubmitted>(
      *gallery.name_field_, [](NotesGallery& g, const auto&, const input::InputSubmitted&, Cx& gcx) {
        if (!g.composing(gcx.app())) g.submit_name(gcx);
      }));
  return gallery;
}

// Typing sends the gallery back to the first page and first card, because the old positions belong
// to another result list. The query is stored trimmed, so a search of blanks counts as no search
// in back().
void NotesGallery::on_search_changed(const glaze::Entity<input::TextInput>&, const input::InputChanged& event, Cx& cx) {
  query_ = trimmed(event.text);
  page_offset_ = 0;
  selection_ = 0;
  request_snapshot(cx);
}

// Looks at both fields, so a composition in either one holds back gallery keys and submits.
bool NotesGallery::composing(const glaze::App& app) const {
  return search_field_->read(app).is_composing() || name_field_->read(app).is_composing();
}

std::string NotesGallery::name_text(const glaze::App& app) const { return std::string(name_field_->read(app).text()); }

// Hands out the name field only while it is open and no creation or move is running, so the name
// can't be edited under a running operation.
std::optional<glaze::Entity<input::TextInput>> NotesGallery::open_name_input() const {
  if (!name_field_open() || note_creation_pending_ || folder_creation_pending_ || move_pending_) return std::nullopt;
  return name_field_;
}

void NotesGallery::set_roots(std::vector<std::string> roots, std::optional<std::string> destination, Cx& cx) {
  // Equal roots are ignored only if a library is loaded or a computation is running. After a
  // failed first load neither holds, so passing the same roots again retries it.
  if (roots == roots_ && destination == destination_ && (library_ || in_flight_)) return;
  roots_ = std::move(roots);
  destination_ = std::move(destination);
  selected_folder_.reset();
  refresh_library(cx);
}

// Asks for a reload from the roots, not just a new query on the loaded library. A running
// computation is told to stop, and reload_requested_ stays set until start_snapshot takes it, so
// the reload follows once that run has reported back.
void NotesGallery::refresh_library(Cx& cx) {
  if (in_flight_ && cancel_) cancel_->store(true);
  reload_requested_ = true;
  request_snapshot(cx);
}

void NotesGallery::request_snapshot(Cx& cx) {
  // At the maximum the counter would wrap to 0 and an old result could pass for the current one,
  // so further requests are refused with a status instead.
  if (generation_ == UINT64_MAX) {
    refresh_status_ = std::string(kGenerationExhausted);
    cx.notify();
    return;
  }
  ++generation_;
  pending_ = true;
  start_snapshot(cx);
  cx.notify();
}

void NotesGallery::set_query(std::string query, Cx& cx) {
  // An equal query returns early, which keeps the page and the selection.
  if (query == query_) return;
  // The field shows what is searched; setting its text sends no change back.
  search_field_->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text(query, fcx); });
  page_offset_ = 0;
  query_ = std::move(query);
  selection_ = 0;
  request_snapshot(cx);
}

// Moves to another folder, or to the top level when folder is empty. advance_location comes along
// so that an open name field closes and a running creation is told to stop; both belonged to the
// old folder.
void NotesGallery::open_folder(std::optional<std::string> folder, Cx& cx) {
  if (folder == selected_folder_) return;
  page_offset_ = 0;
  advance_location(cx);
  selected_folder_ = std::move(folder);
  selection_ = 0;
  request_snapshot(cx);
}

// Switching between notes and templates counts as a change of location, just like opening a
// folder, and starts again at the first card.
void NotesGallery::show_templates(bool shown, Cx& cx) {
  if (shown == showing_templates_) return;
  page_offset_ = 0;
  advance_location(cx);
  showing_templates_ = shown;
  search_field_->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
    f.set_placeholder(shown ? kTemplateSearchPlaceholder : kSearchPlaceholder, fcx);
  });
  selection_ = 0;
  request_snapshot(cx);
}

void NotesGallery::start_snapshot(Cx& cx) {
  // With a run in flight pending_ stays set, and apply_snapshot calls here again. Several changes
  // made during one run thus end in a single follow-up run with the latest values.
  if (in_flight_ || !pending_) return;
  // Reads and clears the flag in one step, so a reload asked for after this point counts towards
  // the next run.
  const bool reload = std::exchange(reload_requested_, false);
  pending_ = false;
  // Without a library a query has nothing to search, so only a reload may start the first
  // computation.
  if (!library_ && !reload) return;
  in_flight_ = true;
  refresh_status_.reset();
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  // The worker gets copies of the state and does not touch the gallery itself. The same request
  // comes back with the result, so apply_snapshot can compare it with what the gallery shows by
  // then.
  SnapshotRequest request{roots_,   query_,   destination_, selected_folder_, focus_folder_, cancel_,
                          library_, reload,   showing_templates_, generation_};
  auto job = cx.app().background_executor().spawn([request] { return compute_snapshot(request); });
  auto finish = [job = std::move(job), request](glaze::WeakEntity<NotesGallery> weak,
                                                glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto result = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](NotesGallery& g, Cx& gcx) { g.apply_snapshot(request, std::move(result), gcx); });
    });
  };
  computation_ = cx.spawn(std::move(finish));
}

// Takes in one finished computation. Results for other roots or another destination are dropped;
// for the same roots the library is kept even if the query has changed since, and the cards only
// if the generation still matches.
void NotesGallery::apply_snapshot(const SnapshotRequest& request, std::expected<SnapshotResult, std::string> result,
                                  Cx& cx) {
  in_flight_ = false;
  // The flag is cleared only if it belongs to this run. request_move refuses to start while
  // cancel_ is set, so leaving it would block moves.
  if (cancel_ == request.cancel) cancel_.reset();
  if (request.roots == roots_ && request.destination == destination_) {
    const bool current = request.generation == generation_;
    if (result) {
      // A library from an overtaken run is still good for the waiting query, which can then search
      // it without another reload.
      library_ = result->library;
      if (current) {
        snapshot_ = std::move(result->snapshot);
        const auto shown = cards().size();
        // A new snapshot may hold fewer cards. With selection 7 and 5 cards the selection becomes
        // 4, and with none it becomes 0.
        if (selection_ >= shown) selection_ = shown == 0 ? 0 : shown - 1;
        if (page_offset_ >= shown) page_offset_ = 0;
      }
    } else {
      // An overtaken run shows no error. If it was a reload and another run is waiting, the reload
      // is asked for again; otherwise the waiting run would go on with the old library or, without
      // one, not start at all.
      if (current) refresh_status_ = std::move(result.error());
      else if (request.reload && pending_) reload_requested_ = true;
    }
  }
  // Has to come after in_flight_ is cleared, or the waiting request would be turned away.
  start_snapshot(cx);
  cx.notify();
}

// Gives the cards in the order that selection_ and page_offset_ count in: templates alone, or
// folders followed by notes. The pointers lead into snapshot_, so they must not be kept past the
// next snapshot.
std::vector<const GalleryCard*> NotesGallery::cards() const {
  std::vector<const GalleryCard*> out;
  if (showing_templates_) {
    for (const auto& card : snapshot_.templates) out.push_back(&card);
    return out;
  }
  for (const auto& card : snapshot_.folders) out.push_back(&card);
  for (const auto& card : snapshot_.notes) out.push_back(&card);
  return out;
}

void NotesGallery::move_selection(int delta, Cx& cx) {
  const auto count = cards().size();
  if (count == 0) return;
  // The sum is signed so that a step up from card 0 gives -1 and is clamped to 0; unsigned
  // arithmetic would wrap to a huge index and land on the last card.
  const auto at = static_cast<long long>(selection_) + delta;
  selection_ = static_cast<std::size_t>(std::clamp<long long>(at, 0, static_cast<long long>(count) - 1));
  // The page follows the keyboard's card.
  page_offset_ = selection_ - selection_ % kPageCards;
  cx.notify();
}

void NotesGallery::activate_selection(Cx& cx) {
  auto shown = cards();
  // Also covers an empty gallery, where selection_ is 0 and there is no card to open.
  if (selection_ >= shown.size()) return;
  const GalleryCard& card = *shown[selection_];
  if (card.kind == GalleryCard::Kind::folder) return open_folder(card.path, cx);
  // A note or template chosen while a move runs could act on a note that is being moved.
  if (move_pending_) return;
  if (card.kind == GalleryCard::Kind::note && library_) {
    // The note is opened with the library's index as its owner, which keeps it alive.
    NoteOwner owner(library_, library_->index.get());
    cx.emit(NotesGalleryEvent{OpenNote{card.path, std::move(owner)}});
  }
  if (card.kind == GalleryCard::Kind::template_ && card.body) cx.emit(NotesGalleryEvent{ApplyTemplate{card.body}});
}

// Undoes one layer per call: first the search, then the folder, and only with neither left does it
// ask to leave the gallery.
void NotesGallery::back(Cx& cx) {
  if (!query_.empty()) return set_query({}, cx);
  if (selected_folder_) {
    // Up one folder; from a connected root, back to the list of roots.
    std::optional<std::string> up;
    // For a root /home/notes, the folder /home/notes/work leads up to /home/notes. The root itself
    // is found in the list, so up stays empty and the top level opens.
    if (std::find(roots_.begin(), roots_.end(), *selected_folder_) == roots_.end()) {
      auto slash = selected_folder_->rfind('/');
      if (slash != std::string::npos && slash > 0) up = selected_folder_->substr(0, slash);
    }
    return open_folder(std::move(up), cx);
  }
  cx.emit(NotesGalleryEvent{BackToNotes{}});
}

// Returns true when the gallery has used the key and false to leave it to others. Order matters:
// compositions come first, then control shortcuts, then escape, and plain keys only outside a
// field.
bool NotesGallery::handle_key(const glaze::Keystroke& key, bool in_field, glaze::Window& window, Cx& cx) {
  // A composition takes every key until it ends.
  if (composing(cx.app())) return false;
  const auto& m = key.modifiers;
  if (m.control || m.alt || m.platform) {
    // Shortcuts need control without alt or platform; other combinations are passed on, so they
    // are not typed into a field below.
    if (!m.control || m.alt || m.platform) return false;
    if (key.key == "r") return refresh_library(cx), true;
    if (key.key == "n") return open_name_field(false, cx), true;
    if (key.key == "d") return open_name_field(true, cx), true;
    if (key.key == "t") return show_templates(!showing_templates_, cx), true;
    if (key.key == "m") return choose_move_candidate(cx), true;
    if (key.key == "i") return request_import(cx), true;
    if (key.key == "h") return move_here(cx), true;
    if (key.key == "z") return undo_move(cx), true;
    return false;
  }
  const bool naming = name_field_open();
  if (key.key == "escape") {
    // Escape closes the innermost thing first: the name field, then a chosen move, then one step
    // back. It is handled before the in_field test so that it works while typing too.
    if (naming) close_name_field(cx);
    else if (move_candidate_) cancel_move(cx);
    else back(cx);
    return true;
  }
  // Inside a field the field edits; Enter reaches the gallery through the field's submit.
  if (in_field) return false;
  if (key.key == "down") return move_selection(1, cx), true;
  if (key.key == "up") return move_selection(-1, cx), true;
  if (key.key == "enter") return activate_selection(cx), true;
  // Typing anywhere else in the gallery goes on in the field it belongs to.
  const bool printable = key.key_char && !key.key_char->empty() && static_cast<unsigned char>((*key.key_char)[0]) >= 0x20 &&
                         (*key.key_char)[0] != 0x7F;
  if (!printable && key.key != "backspace") return false;
  const auto& target = naming ? *name_field_ : *search_field_;
  target.update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
    // The caret goes to the end first, so the key extends the existing text wherever the caret was
    // left. Backspace selects back to the previous boundary, which may span several bytes, and
    // replaces that with nothing.
    f.move_to(f.text().size(), fcx);
    if (printable) {
      f.replace_text_in_range(std::nullopt, *key.key_char, fcx);
    } else if (!f.text().empty()) {
      f.select_to(f.previous_boundary(f.text().size()), fcx);
      f.replace_text_in_range(std::nullopt, "", fcx);
    }
  });
  // The key that started the typing is already in the text; focus moves so that the following ones
  // reach the field directly.
  window.focus(target.read(cx.app()).focus_handle().id());
  return true;
}

// ---- moving ----

namespace {
// Text before the last slash: /a/b.md gives /a, /b.md gives / and b.md gives an empty string,
// which finish_move takes as no folder to return to.
std::string parent_folder(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}
}  // namespace

void NotesGallery::choose_move_candidate(Cx& cx) {
  if (move_pending_) return;
  auto shown = cards();
  if (selection_ >= shown.size() || shown[selection_]->kind != GalleryCard::Kind::note) return;
  const GalleryCard& card = *shown[selection_];
  // Copies the card's data, because the user goes on to open other folders and each new snapshot
  // replaces the cards. move_here later uses this copy with the folder open at that time.
  move_candidate_ = NoteCard{card.path, card.digest, card.title};
  status_.reset();
  cx.notify();
}

void NotesGallery::move_here(Cx& cx) {
  if (!move_candidate_ || !selected_folder_) return;
  request_move(*move_candidate_, *selected_folder_, false, cx);
}

void NotesGallery::cancel_move(Cx& cx) {
  move_candidate_.reset();
  status_.reset();
  cx.notify();
}

void NotesGallery::undo_move(Cx& cx) {
  if (!last_move_) return;
  // Works on a copy, so the references passed on don't point into last_move_, which finish_move
  // may reset or replace.
  const auto last = *last_move_;
  request_move(last.note, last.original_folder, true, cx);
}

bool NotesGallery::accepts_drop(const NoteCard& note, const std::string& folder) const {
  if (move_pending_) return false;
  const std::string parent = parent_folder(note.path);
  // Two folders that each lie under the other are the same folder, so dropping a note where it
  // already is gets refused.
  return !(nl::lies_under(parent, folder, true) && nl::lies_under(folder, parent, true));
}

// Only asks for the move; nothing is marked as running until the listener calls begin_move. It is
// refused during a snapshot, when cancel_ is set, as well as during another move.
void NotesGallery::request_move(const NoteCard& note, const std::string& destination, bool restore, Cx& cx) {
  if (cancel_ || move_pending_) return;
  if (nl::lies_under(parent_folder(note.path), destination, true) && nl::lies_under(destination, parent_folder(note.path), true))
    return;
  cx.emit(NotesGalleryEvent{MoveNote{restore, note, destination}});
}

void NotesGallery::begin_move(Cx& cx) {
  move_pending_ = true;
  status_ = std::string(kMoving);
  cx.notify();
}

void NotesGallery::set_status(std::optional<std::string> status, Cx& cx) {
  status_ = std::move(status);
  cx.notify();
}

// Ends what begin_move started. A failure keeps move_candidate_ and last_move_, so the same move
// or undo can be tried again; a success reloads the library, as the note's path has changed.
void NotesGallery::finish_move(const std::string& root, const NoteCard& note, const std::string& destination,
                               bool restore, std::expected<std::string, std::string> result, Cx& cx) {
  move_pending_ = false;
  cx.notify();
  // The roots may have been switched while the move ran. If none of them lies under the moved
  // note's root, the result no longer concerns this gallery.
  if (std::none_of(roots_.begin(), roots_.end(), [&](const std::string& r) { return nl::lies_under(r, root, true); })) return;
  if (!result) {
    status_ = std::move(result.error());
    return;
  }
  move_candidate_.reset();
  if (restore) {
    status_ = fmt::format(fmt::runtime(kRestored), note.title);
    last_move_.reset();
  } else {
    const auto slash = destination.rfind('/');
    // Shows only the last part of the folder: /notes/work is shown as work. A path ending in a
    // slash, such as /, is shown whole, since nothing would be left after the slash.
    std::string shown = slash == std::string::npos || slash + 1 == destination.size() ? destination : destination.substr(slash + 1);
    status_ = fmt::format(fmt::runtime(kMoved), note.title, shown);
    std::string original = parent_folder(note.path);
    if (original.empty()) last_move_.reset();
    else last_move_ = LastMove{NoteCard{*result, note.digest, note.title}, std::move(original)};
  }
  refresh_library(cx);
}

// ---- template import ----

void NotesGallery::request_import(Cx& cx) {
  if (!showing_templates_ || import_pending_) return;
  cx.emit(NotesGalleryEvent{ImportTemplate{}});
}

// Set by the listener once an import really starts; until finish_import clears it, request_import
// does nothing.
void NotesGallery::begin_import(Cx& cx) {
  import_pending_ = true;
  cx.notify();
}

void NotesGallery::finish_import(std::expected<std::string, std::string> result, Cx& cx) {
  import_pending_ = false;
  if (!result) {
    // Uses the refresh status, so the message goes away when the next snapshot starts.
    refresh_status_ = std::move(result.error());
    return cx.notify();
  }
  showing_templates_ = true;
  refresh_library(cx);
}

// ---- creation ----

void NotesGallery::advance_location(Cx& cx) {
  // Stops at the maximum instead of wrapping to 0, where numbers given to earlier creations would
  // come round again.
  if (location_generation_ < UINT64_MAX) ++location_generation_;
  // Only a request to stop. The task still finishes and reports, and its finish method then finds
  // a different location generation.
  if (creation_cancel_) creation_cancel_->store(true);
  new_note_open_ = new_folder_open_ = false;
  cx.notify();
}

void NotesGallery::open_name_field(bool folder, Cx& cx) {
  // Exactly one of the two flags is set, and submit_name picks note or folder by it. Opening one
  // kind while the other is open switches over and clears the text.
  new_note_open_ = !folder;
  new_folder_open_ = folder;
  name_field_->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
    f.set_text("", fcx);
    f.set_placeholder(folder ? "Folder name" : "Note filename", fcx);
    f.set_semantic_label(folder ? "New folder name" : "New note filename", fcx);
  });
  focus_requested_ = true;
  cx.notify();
}

void NotesGallery::close_name_field(Cx& cx) {
  new_note_open_ = new_folder_open_ = false;
  set_name_text({}, cx);
  cx.notify();
}

void NotesGallery::set_name_text(std::string text, Cx& cx) {
  name_field_->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text(text, fcx); });
  cx.notify();
}

void NotesGallery::submit_name(Cx& cx) {
  if (new_folder_open_) create_folder(cx);
  else create_note(cx);
}

// Chooses where a new item goes: the open folder, else the destination, else the root if there is
// just one. With two roots and nothing chosen it returns the message to show; a folder that
// belongs to no root is refused as well.
std::variant<std::string, NotesGallery::Parent> NotesGallery::creation_parent(bool folder) const {
  std::optional<std::string> parent = selected_folder_ ? selected_folder_ : destination_;
  if (!parent && roots_.size() == 1) parent = roots_.front();
  if (!parent) return std::string(folder ? kChooseFolderForFolder : kChooseFolderForNote);
  auto root = nl::root_for(roots_, *parent);
  if (!root) return std::string(kNotARoot);
  return Parent{*parent, *root};
}

void NotesGallery::create_note(Cx& cx) {
  if (note_creation_pending_ || !new_note_open_) return;
  auto parent = creation_parent(false);
  if (auto* refused = std::get_if<std::string>(&parent)) {
    creation_notice_ = std::move(*refused);
    return cx.notify();
  }
  const std::string name = trimmed(name_text(cx.app()));
  // The name must be a single path component. A slash, a backslash, or the names . and .. could
  // place the note outside the chosen folder.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
    creation_notice_ = std::string(kEnterFilename);
    return cx.notify();
  }
  const auto& where = std::get<Parent>(parent);
  // Set before the event goes out, so a second Enter creates nothing more. It stays set until
  // accept_note_creation turns the request down or finish_note_creation runs, so the listener has
  // to answer.
  note_creation_pending_ = true;
  creation_notice_.reset();
  // A slash is added only if the folder lacks one: /notes gets one, while the root folder / would
  // otherwise give a double slash.
  std::string path = where.folder + (where.folder.ends_with('/') ? "" : "/") + nl::note_file_name(name);
  cx.emit(NotesGalleryEvent{CreateNote{location_generation_, where.root, where.folder, name, std::move(path)}});
  cx.notify();
}

// The listener's answer to CreateNote. The work starts only if the request is still pending and
// the user hasn't changed location; a refusal is shown beside the still open field.
void NotesGallery::accept_note_creation(const CreateNote& request, std::optional<std::string> refusal, Cx& cx) {
  if (!note_creation_pending_ || request.location_generation != location_generation_) {
    note_creation_pending_ = false;
    return cx.notify();
  }
  if (refusal) {
    note_creation_pending_ = false;
    creation_notice_ = std::move(refusal);
    return cx.notify();
  }
  creation_cancel_ = std::make_shared<std::atomic<bool>>(false);
  auto job = cx.app().background_executor().spawn([request, roots = roots_, cancel = creation_cancel_] {
    return nl::run_note_creation(request.root, request.folder, request.name, roots, *cancel);
  });
  // Keeps the destination from the start of the work, because a changed destination does not raise
  // location_generation_ and has to be compared separately.
  auto finish = [job = std::move(job), request, destination = destination_](
                    glaze::WeakEntity<NotesGallery> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto result = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](NotesGallery& g, Cx& gcx) {
        g.finish_note_creation(request, destination, std::move(result), gcx);
      });
    });
  };
  creation_task_ = cx.spawn(std::move(finish));
  cx.notify();
}

// Handles each outcome of the creation. If the user is still in the same place, an error is shown
// as the field's notice and the field stays open for another try; if not, it is posted as a
// lasting notice.
void NotesGallery::finish_note_creation(const CreateNote& request, std::optional<std::string> destination,
                                        nl::NoteCreation result, Cx& cx) {
  note_creation_pending_ = false;
  creation_cancel_.reset();
  cx.notify();
  // An empty result carries neither a note nor an error, so there is nothing to report.
  if (!result) return;
  const bool unchanged = request.location_generation == location_generation_ && destination == destination_;
  if (!*result) {
    if (unchanged) creation_notice_ = std::move(result->error());
    else post_creation_notice(fmt::format(fmt::runtime(kNoteFailedLate), result->error()), cx);
    return;
  }
  auto& created = **result;
  // The note exists by now, so its path is reported even though the user has moved on. The name
  // field is left alone, as it may already hold a different name.
  if (!unchanged || !created.library) {
    post_creation_notice(fmt::format(fmt::runtime(kNoteCreatedLate), created.path), cx);
    return refresh_library(cx);
  }
  close_name_field(cx);
  if (!*created.library) {
    post_creation_notice(fmt::format(fmt::runtime(kNoteCreatedNoRefresh), created.path, created.library->error()), cx);
    return refresh_library(cx);
  }
  auto library = std::make_shared<const nl::NotesLibrary>(std::move(**created.library));
  // The new note can be opened only if the fresh index knows it. An incomplete library is not
  // adopted either; a notice and a reload take its place.
  if (library->incomplete || !library->index->note_at(created.path)) {
    post_creation_notice(fmt::format(fmt::runtime(kNoteCreatedNotIndexed), created.path), cx);
    return refresh_library(cx);
  }
  // The library read after the creation is put in place before NoteCreated goes out, so the event
  // and the gallery refer to the same index. The refresh then brings the cards up to date.
  library_ = library;
  refresh_library(cx);
  cx.emit(NotesGalleryEvent{NoteCreated{NoteOwner(library, library->index.get()), created.path}});
}

void NotesGallery::create_folder(Cx& cx) {
  // Folder creation also waits for a running note creation, since both share creation_cancel_ and
  // creation_task_ and a second start would overwrite them.
  if (folder_creation_pending_ || note_creation_pending_ || !new_folder_open_) return;
  auto parent = creation_parent(true);
  if (auto* refused = std::get_if<std::string>(&parent)) {
    creation_notice_ = std::move(*refused);
    return cx.notify();
  }
  const auto where = std::get<Parent>(parent);
  const std::string name = trimmed(name_text(cx.app()));
  creation_cancel_ = std::make_shared<std::atomic<bool>>(false);
  folder_creation_pending_ = true;
  creation_notice_.reset();
  auto job = cx.app().background_executor().spawn([where, name, cancel = creation_cancel_] {
    return nl::run_folder_creation(where.root, where.folder, name, *cancel);
  });
  // Carries the location and query from the start of the work, so finish_folder_creation can tell
  // whether the user has since gone elsewhere or typed a new search.
  auto finish = [job = std::move(job), generation = location_generation_, query = query_](
                    glaze::WeakEntity<NotesGallery> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto result = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](NotesGallery& g, Cx& gcx) {
        g.finish_folder_creation(generation, std::move(query), std::move(result), gcx);
      });
    });
  };
  creation_task_ = cx.spawn(std::move(finish));
  cx.notify();
}

void NotesGallery::finish_folder_creation(std::uint64_t generation, std::string query, nl::FolderCreation result,
                                          Cx& cx) {
  folder_creation_pending_ = false;
  creation_cancel_.reset();
  cx.notify();
  if (!result) return;
  const bool matches = generation == location_generation_;
  if (!*result) {
    if (matches) creation_notice_ = std::move(result->error());
    else post_creation_notice(fmt::format(fmt::runtime(kFolderFailedLate), result->error()), cx);
    return;
  }
  const std::string& made = **result;
  if (!matches) {
    post_creation_notice(fmt::format(fmt::runtime(kFolderCreatedLate), made), cx);
    return refresh_library(cx);
  }
  close_name_field(cx);
  const auto slash = made.rfind('/');
  // Opens the folder that holds the new one, which matters when the destination or the sole root
  // was used with no folder open. /notes/Plans opens /notes, and /Plans opens /.
  selected_folder_ = slash == 0 ? std::string("/") : made.substr(0, slash);
  focus_folder_ = made;
  // The search in force at the start could hide the new folder, so it is cleared. A query typed
  // since then is the user's own and stays.
  if (query_ == query) set_query({}, cx);
  selection_ = 0;
  refresh_library(cx);
}

// For outcomes that no longer belong to the open name field. They pile up until dismissed, unlike
// creation_notice_, which holds only one message.
void NotesGallery::post_creation_notice(std::string text, Cx& cx) {
  // Stores a copy first, because the next line moves the text into the event.
  creation_notices_.push_back(text);
  cx.emit(NotesGalleryEvent{CreationNotice{std::move(text)}});
  cx.notify();
}

void NotesGallery::dismiss_creation_notices(Cx& cx) {
  creation_notices_.clear();
  cx.notify();
}

}  // namespace halvo::ui::notes_gallery
