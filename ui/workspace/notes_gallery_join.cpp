// The notes gallery inside the workspace: built with it over the connected Notes folder (the
// workspace settings' notes folder below the documents folder, the home folder standing for
// "workspace"), shown in the Notes workspace by "open-notes-gallery", its events answered here:
// a note card opens the note in the document panel, "Back to Notes" returns to the mode.

#include <cstdlib>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "platform/notes_library/moving.h"
#include "platform/notes_library/templates.h"
#include "ui/settings/document_settings.h"
#include "ui/workspace/capture_drafts.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace {
using glaze::Context;
namespace ng = ui::notes_gallery;
using Gallery = ng::NotesGallery;
using GalleryCx = glaze::Context<Gallery>;

// The connected Notes folder: the notes folder name joined to the documents folder.
std::optional<std::string> notes_destination(const std::string& state_directory) {
  ::halvo::settings::WorkspaceYamlSettings settings;
  // An empty state directory, or a settings file that cannot be read, leaves the default settings
  // in place, so a folder is still worked out from the defaults.
  if (!state_directory.empty())
    if (auto read = ui::settings::read_workspace_yaml_file(state_directory)) settings = std::move(*read);
  // An absolute notes folder stands by itself and skips the documents folder: "/data/notes" is
  // returned unchanged. The empty test comes first because front() on an empty string is
  // undefined.
  if (!settings.notes_directory.empty() && settings.notes_directory.front() == '/') return settings.notes_directory;
  const char* home = std::getenv("HOME");
  // HOME counts only when it is an absolute path. Unset, empty or relative, it is passed on as an
  // empty string, and the check below then decides whether the resulting base can be used.
  const std::string base =
      ::halvo::settings::workspace_folder_label(settings.documents_directory, home && *home == '/' ? home : "");
  // A base that is not absolute gives no folder instead of a path relative to the process's
  // working directory. open_notes_gallery turns that missing folder into a notice.
  if (base.empty() || base.front() != '/') return std::nullopt;
  // With a base of "/home/u/Documents" and a notes folder of "Notes" the result is
  // "/home/u/Documents/Notes".
  return base + "/" + settings.notes_directory;
}
}  // namespace

// Ties the gallery to the workspace in two ways: its events go to handle_notes_gallery_event,
// which may change mode or open documents, while its plain changes only ask for a redraw.
void Workspace::start_notes_gallery(Context<Workspace>& cx) {
  notes_gallery_ = cx.app().new_entity<Gallery>([](GalleryCx& gcx) { return Gallery::create(gcx); });
  subscriptions_.push_back(cx.subscribe<ng::NotesGalleryEvent>(
      *notes_gallery_, [](Workspace& ws, const glaze::Entity<Gallery>&, const ng::NotesGalleryEvent& event,
                          Context<Workspace>& wcx) { ws.handle_notes_gallery_event(event, wcx); }));
  subscriptions_.push_back(cx.observe(*notes_gallery_, [](Workspace& ws, const auto&, Context<Workspace>& wcx) {
    // A change in a gallery that is not on screen costs no workspace redraw.
    if (ws.notes_gallery_shown()) wcx.notify();
  }));
}

// The open flag alone is not enough: the workspace must also be in the Notes mode and at least at
// the workspace presentation. Routing, redraws, most event handling and template imports rely on
// this one test.
bool Workspace::notes_gallery_shown() const {
  return notes_gallery_ && notes_gallery_open_ && mode_ == WorkspaceMode::notes && presentation_ >= kWorkspacePresentation;
}

// Returns the refusal text, or nothing once opening has begun. Nothing does not mean that a folder
// was found: that is known only when the background read ends, and a missing folder is then
// reported as a notice.
std::optional<std::string> Workspace::open_notes_gallery(Context<Workspace>& cx) {
  if (mode_ != WorkspaceMode::notes || presentation_ < kWorkspacePresentation)
    return std::string("Open the Notes workspace to browse saved notes.");
  if (!notes_gallery_) return std::string("The Notes Library is no longer open.");
  // Set before the folder is known, so the gallery counts as shown while the settings are still
  // being read.
  notes_gallery_open_ = true;
  // The settings file is read off the interface thread; the gallery then loads its folder.
  auto destination = cx.app().background_executor().spawn([dir = state_directory_] { return notes_destination(dir); });
  auto connect = [destination = std::move(destination)](glaze::WeakEntity<Workspace> weak,
                                                        glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto folder = co_await std::move(destination);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        // The coroutine was suspended during the read, so the gallery is checked again before it
        // is dereferenced.
        if (!ws.notes_gallery_) return;
        std::vector<std::string> roots;
        // Without a folder the gallery is still updated, with an empty list of roots, so it does
        // not keep roots from an earlier opening.
        if (folder) roots.push_back(*folder);
        ws.notes_gallery_->update(wcx.app(), [&](Gallery& g, GalleryCx& gcx) { g.set_roots(roots, folder, gcx); });
        if (!folder) ws.set_notice("Choose a Notes folder in the workspace settings.", wcx);
      });
    });
  };
  notes_gallery_connect_task_ = cx.spawn(std::move(connect));
  // A one-time request: the next render_notes_gallery takes it and moves the focus into the
  // gallery.
  notes_gallery_focus_ = true;
  cx.notify();
  return std::nullopt;
}

// Runs one gallery verb, given in `rest`, and returns the refusal text or nothing. It is refused
// while the gallery is not on screen, and an unknown verb gets the general "not connected" answer.
std::optional<std::string> Workspace::route_notes_gallery(std::string_view rest, Context<Workspace>& cx) {
  if (!notes_gallery_shown()) return std::string("The Notes Library is no longer open.");
  if (rest == "refresh") {
    notes_gallery_->update(cx.app(), [](Gallery& g, GalleryCx& gcx) { g.refresh_library(gcx); });
    return std::nullopt;
  }
  // A control's assistive-technology action: activated as a click on it would be.
  if (rest.starts_with("notes-gallery.")) {
    const std::string id(rest);
    // The result of activate is passed straight on, so a control's own refusal reaches the caller.
    return notes_gallery_->update(cx.app(), [&](Gallery& g, GalleryCx& gcx) { return g.activate(id, gcx); });
  }
  if (rest == "back") {
    notes_gallery_->update(cx.app(), [](Gallery& g, GalleryCx& gcx) { g.back(gcx); });
    return std::nullopt;
  }
  return std::string(kNotConnected);
}

namespace {
// The dirty retained draft of `path`: none, the one draft, or the refusal when several differ.
std::variant<std::monostate, const retained::FileDocumentRecovery*, std::string> retained_draft_for_path(
    const retained::RetainedState& state, const std::string& path) {
  // Holds pointers into `state`, and so does a single result handed back. They are good only until
  // the retained state changes, so a caller should use the answer at once.
  std::vector<const retained::FileDocumentRecovery*> found;
  const auto consider = [&](const retained::FileDocumentRecovery& r) {
    if (!r.dirty || r.path != path) return;
    // The same draft can be both the current document and a recorded conflict. Equal records count
    // once: two identical copies give one draft, while two that differ in any compared field give
    // the refusal.
    for (const auto* f : found)
      if (*f == r) return;
    found.push_back(&r);
  };
  if (state.document) consider(*state.document);
  for (const auto& r : state.document_recovery_conflicts) consider(r);
  if (found.size() > 1)
    return fmt::format("{} has multiple retained document drafts. The recovery versions need review before reopening; "
                       "all drafts are retained.",
                       path);
  if (found.size() == 1) return found.front();
  return std::monostate{};
}
}  // namespace

void Workspace::handle_notes_gallery_event(const ng::NotesGalleryEvent& event, Context<Workspace>& cx) {
  // Taken once, before any branch changes the mode, so it tells whether the gallery was on screen
  // when the event arrived.
  const bool active = !closing() && notes_gallery_shown();
  // Gives the reason why `path` cannot be opened or created now, or nothing when the way is free.
  // It checks a running open or recovery first, then the current document, then retained drafts
  // for the path. It dereferences document_, so callers test that first.
  const auto document_busy_reason = [&](std::string_view operation, std::string_view busy, std::string_view drafted,
                                        const std::string& path) -> std::optional<std::string> {
    const auto& panel = document_->read(cx.app());
    if (document_recovery_in_progress_ || panel.pending_open() || panel.recovery_running()) return std::string(operation);
    if (panel.current_document_busy(cx.app())) return std::string(busy);
    auto draft = retained_draft_for_path(state_, path);
    // Several differing drafts bring their own message, which names the path. A single draft uses
    // the caller's wording instead.
    if (auto* refused = std::get_if<std::string>(&draft)) return *refused;
    if (std::holds_alternative<const retained::FileDocumentRecovery*>(draft)) return std::string(drafted);
    return std::nullopt;
  };
  // Answered even when the gallery is no longer shown: the note already exists on disk, so the
  // user has to learn that it was created although it was not opened.
  if (const auto* created = std::get_if<ng::NoteCreated>(&event)) {
    const auto post = [&](std::string text) {
      notes_gallery_->update(cx.app(), [&](Gallery& g, GalleryCx& gcx) { g.post_creation_notice(std::move(text), gcx); });
    };
    if (!active || !document_)
      return post(fmt::format("Created {}, but the Notes library is no longer active; it was not opened.", created->path));
    if (auto reason = document_busy_reason("Another document operation is in progress.",
                                           "The current document has an unsaved draft.",
                                           "A retained draft exists for this path.", created->path))
      return post(fmt::format("Created {}, but it could not be opened: {}", created->path, *reason));
    ++close_serial_;
    state_.document_visible = true;
    set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
    auto started = document_->update(cx.app(), [&](ui::document::FileDocumentPanel& p,
                                                   glaze::Context<ui::document::FileDocumentPanel>& pcx) {
      return p.open_path(created->path, created->owner, pcx);
    });
    // open_path answers with either a refusal text or a task. The refusal is handled here, which
    // is why the task can be taken from the variant without a further check below.
    if (auto* refused = std::get_if<std::string>(&started))
      return post(fmt::format("Created {}, but it could not be opened: {}", created->path, *refused));
    // The path is copied into the coroutine because `event` is a reference that need not outlive
    // this handler.
    auto opened = [task = std::move(std::get<1>(started)), path = created->path](
                      glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto failure = co_await std::move(task);
      // Success needs no message; only a failed open goes back to the gallery.
      if (!failure) co_return;
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
          if (!ws.notes_gallery_) return;
          ws.notes_gallery_->update(wcx.app(), [&](Gallery& g, GalleryCx& gcx) {
            g.post_creation_notice(fmt::format("Created {}, but it could not be opened: {}", path, *failure), gcx);
          });
        });
      });
    };
    document_open_task_ = cx.spawn(std::move(opened));
    return;
  }
  // The gallery gets an answer in every case, including when it is inactive. An empty refusal lets
  // the creation go ahead, and a filled one tells why it may not.
  if (const auto* create = std::get_if<ng::CreateNote>(&event)) {
    std::optional<std::string> refusal;
    if (!active || !document_) refusal = "The Notes library is no longer active.";
    else
      refusal = document_busy_reason("Finish opening or restoring the current document before creating a note.",
                                     "Save or resolve the current document draft before creating a note.",
                                     "The destination has a retained document draft. Restore or resolve it before "
                                     "creating a note.",
                                     create->path);
    notes_gallery_->update(cx.app(), [&](Gallery& g, GalleryCx& gcx) { g.accept_note_creation(*create, refusal, gcx); });
    return;
  }
  if (const auto* notice = std::get_if<ng::CreationNotice>(&event)) return set_notice(notice->text, cx);
  // Creation events and notices were dealt with above whatever is on screen. The requests below
  // act on the visible gallery, so late ones are dropped without a message.
  if (!active) return;
  if (std::holds_alternative<ng::BackToNotes>(event)) {
    // Cleared before the mode is set, so that notes_gallery_shown() is already false when set_mode
    // runs and the composer takes the gallery's place.
    notes_gallery_open_ = false;
    set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
    return;
  }
  if (const auto* open = std::get_if<ng::OpenNote>(&event)) {
    open_document(open->path, open->owner, std::nullopt, cx);
    return;
  }
  if (const auto* move = std::get_if<ng::MoveNote>(&event)) return start_note_move(*move, cx);
  if (const auto* chosen = std::get_if<ng::ApplyTemplate>(&event)) {
    // A template event that carries no text changes nothing.
    if (chosen->text) apply_gallery_template(std::string(*chosen->text), cx);
    return;
  }
  if (std::holds_alternative<ng::ImportTemplate>(event)) return choose_template(cx);
  if (std::holds_alternative<ng::ConnectedFolders>(event))
    if (auto refused = route_shell_action("capture-destination", cx)) set_notice(std::move(*refused), cx);
}

// Moves one note file in the background. Drafts at either end are checked first, then a root
// common to both is found, and only then is the gallery told that a move has begun. Every refusal
// therefore comes before begin_move, and no finish_move is owed for it.
void Workspace::start_note_move(const ng::MoveNote& move, Context<Workspace>& cx) {
  const auto slash = move.note.path.rfind('/');
  // A path with no slash, or one that ends in a slash, has no file name to carry to the
  // destination.
  if (slash == std::string::npos || slash + 1 == move.note.path.size()) return;
  // "/n/a/x.md" moved to "/n/b" gives "/n/b/x.md"; the destination "/n/b/" gives the same, without
  // a doubled slash.
  const std::string target = move.destination + (move.destination.ends_with('/') ? "" : "/") + move.note.path.substr(slash + 1);
  // Two paths count as the same when each lies under the other.
  const auto same = [](std::string_view a, std::string_view b) {
    return notes_library::lies_under(a, b, true) && notes_library::lies_under(b, a, true);
  };
  const auto status = [&](std::optional<std::string> text) {
    notes_gallery_->update(cx.app(), [&](Gallery& g, GalleryCx& gcx) { g.set_status(std::move(text), gcx); });
  };
  const auto& panel = document_->read(cx.app());
  // An open or a recovery still under way blocks any move, whichever path it concerns.
  bool drafted = panel.pending_open() || panel.recovery_running();
  // A busy document blocks the move only when it is the note itself or sits at the target path.
  // Unsaved work in an unrelated document does not matter.
  if (const auto* session = panel.current_session(); session && panel.current_document_busy(cx.app()))
    drafted = drafted || same((*session)->paths().requested.string(), move.note.path) ||
              same((*session)->paths().requested.string(), target);
  // The target is checked as well as the source, since a draft kept for that path would otherwise
  // meet a different note there.
  const auto dirty_for = [&](const retained::FileDocumentRecovery& r) {
    return r.dirty && (same(r.path, move.note.path) || same(r.path, target));
  };
  if (state_.document && dirty_for(*state_.document)) drafted = true;
  for (const auto& r : state_.document_recovery_conflicts) drafted = drafted || dirty_for(r);
  if (drafted) return status("Save or recover this note’s draft before moving it.");
  std::optional<std::string> root;
  std::size_t depth = 0;
  // Picks the deepest root that holds both the note and the destination, measured by slashes. With
  // roots "/n" and "/n/work", moving "/n/work/a.md" to "/n/work/old" uses "/n/work" (2 over 1),
  // while moving it to "/n/home" uses "/n". On equal depth the later root wins.
  for (const auto& r : notes_gallery_->read(cx.app()).roots()) {
    if (!notes_library::lies_under(move.note.path, r, true) || !notes_library::lies_under(move.destination, r, true)) continue;
    const auto d = static_cast<std::size_t>(std::count(r.begin(), r.end(), '/'));
    if (!root || d >= depth) root = r, depth = d;
  }
  if (!root) return status("Moves must stay within one connected Notes root.");
  // One move at a time: a second request is ignored while the first is pending.
  if (notes_gallery_->read(cx.app()).move_pending()) return;
  notes_gallery_->update(cx.app(), [](Gallery& g, GalleryCx& gcx) { g.begin_move(gcx); });
  // The job gets its own copies of the root, path, digest and destination, so it touches no
  // workspace or gallery state from the background thread.
  auto job = cx.app().background_executor().spawn(
      [root = *root, path = move.note.path, digest = move.note.digest, destination = move.destination] {
        return notes_library::move_note(root, path, digest, destination);
      });
  auto finish = [job = std::move(job), root = *root, move](glaze::WeakEntity<Workspace> weak,
                                                           glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto result = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        if (!ws.notes_gallery_) return;
        ws.notes_gallery_->update(wcx.app(), [&](Gallery& g, GalleryCx& gcx) {
          // The whole original request goes back with the result, so the gallery can match the
          // outcome to the note, its destination and the restore flag.
          g.finish_move(root, move.note, move.destination, move.restore, std::move(result), gcx);
        });
      });
    });
  };
  note_move_task_ = cx.spawn(std::move(finish));
}

void Workspace::choose_template(Context<Workspace>& cx) {
  glaze::PathPromptOptions options;
  options.files = true;
  options.directories = false;
  options.multiple = false;
  options.prompt = "Choose a Markdown note template";
  auto answer = cx.app().platform().prompt_for_paths(std::move(options));
  auto chosen = [answer = std::move(answer)](glaze::WeakEntity<Workspace> weak,
                                             glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto paths = co_await std::move(answer);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) { ws.import_chosen_template(std::move(paths), wcx); });
    });
  };
  notes_template_task_ = cx.spawn(std::move(chosen));
}

// Second half of choose_template, run after the picker closes. The user may have left the gallery
// or begun to quit meanwhile, so the state is checked anew and not carried over from the moment
// the picker opened.
void Workspace::import_chosen_template(Result<std::optional<std::vector<std::filesystem::path>>> paths,
                                       Context<Workspace>& cx) {
  if (closing() || !notes_gallery_shown()) return;
  // Three outcomes are kept apart: a failed picker is reported, a dismissed one or an empty list
  // ends quietly, and a chosen file goes on.
  if (!paths) return set_notice(fmt::format("Template picker failed: {}", paths.error().message), cx);
  if (!*paths || (*paths)->empty()) return;
  const auto& gallery = notes_gallery_->read(cx.app());
  if (gallery.import_pending()) return set_notice("A template import is already pending.", cx);
  if (!gallery.destination())
    return set_notice("Choose a Notes capture destination before importing a template.", cx);
  // Marks the import as pending before the job starts; finish_import later receives its result,
  // whether it succeeded or failed.
  notes_gallery_->update(cx.app(), [](Gallery& g, GalleryCx& gcx) { g.begin_import(gcx); });
  auto job = cx.app().background_executor().spawn(
      [destination = *gallery.destination(), path = (*paths)->front().string()] {
        return notes_library::import_template(destination, path);
      });
  auto finish = [job = std::move(job)](glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto result = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        if (!ws.notes_gallery_) return;
        ws.notes_gallery_->update(wcx.app(), [&](Gallery& g, GalleryCx& gcx) { g.finish_import(std::move(result), gcx); });
      });
    });
  };
  notes_template_task_ = cx.spawn(std::move(finish));
}

// Expects notes_gallery_ to exist, since it is dereferenced without a test. The empty div only
// gives `out` a value until the gallery's own element replaces it.
glaze::AnyElement Workspace::render_notes_gallery(glaze::Window& window, Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  // Reading and clearing in one step means that only the first render after opening moves the
  // focus; later redraws leave it where the user put it.
  const bool focus = std::exchange(notes_gallery_focus_, false);
  notes_gallery_->update(cx.app(), [&](Gallery& g, GalleryCx& gcx) { out = g.render(window, dark, palette, &semantic_scene_, gcx); });
  if (focus) move_focus(notes_gallery_->read(cx.app()).focus_handle().id(), cx);
  return out;
}

namespace {

// A note or folder the gallery is still creating holds the quit: its file would be left half made.
class NotesGalleryQuitJoin final : public quit::QuitJoin {
 public:
  // Keeps a reference to the workspace's optional, not a copy, so each question sees whether a
  // gallery exists at that moment. The workspace must therefore outlive this object.
  NotesGalleryQuitJoin(glaze::App& app, const std::optional<glaze::Entity<Gallery>>& gallery) : app_(app), gallery_(gallery) {}
  std::string_view panel() const override { return "notes gallery"; }
  quit::QuitSteps answers() const override { return quit::quit_steps({quit::QuitStep::NotesCreating}); }
  bool notes_creating() override {
    auto live = gallery_;
    // Without a gallery nothing can be in creation, so the quit is not held.
    if (!live) return false;
    const auto& g = live->read(app_);
    return g.note_creation_pending() || g.folder_creation_pending();
  }

 private:
  glaze::App& app_;
  const std::optional<glaze::Entity<Gallery>>& gallery_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> Workspace::notes_gallery_quit_join(Context<Workspace>& cx) {
  return std::make_shared<NotesGalleryQuitJoin>(cx.app(), notes_gallery_);
}

}  // namespace halvo::workspace

namespace halvo::workspace {

namespace {
// These follow the steps of applying a template: the first two refuse before any save, the third
// is for a save that did not start, the fourth for one that failed without a reason, and the last
// for one that succeeded after the gallery had left the screen.
constexpr std::string_view kTemplateWhileBusy = "Finish saving or composing the current note before using a template.";
constexpr std::string_view kTemplateWhileCapture = "Finish capture recovery or saving before using a template.";
constexpr std::string_view kTemplateNoteNotSaved = "The current note could not be saved; its draft was retained.";
constexpr std::string_view kTemplateSaveOwnerClosed = "The note save owner closed; the template was not applied.";
constexpr std::string_view kTemplateViewChanged = "The note was saved, but the view changed; choose the template again.";
}  // namespace

// A template goes into the Notes composer, which holds the note being written. Unsaved work
// there (typed text, or audio recorded for the note) is saved first, and the template follows
// only once that Save has reported success.
void Workspace::apply_gallery_template(std::string text, Context<Workspace>& cx) {
  const auto& composer = composers_[WorkspaceMode::notes].read(cx.app());
  std::optional<capture::CapturePresentation> shown;
  if (capture_) shown = capture_->read(cx.app()).snapshot();
  // A template already waiting for its save also refuses a new one, so the text in
  // template_after_save_ is never overwritten by a second choice.
  if (template_after_save_ || recording_start_in_flight_ || !pending_capture_saves_.empty() || composer.is_composing() ||
      (shown && shown->active()) || !draft_storage_open())
    return set_notice(std::string(kTemplateWhileBusy), cx);
  if ((shown && (shown->recovering || shown->saving)) || dictation_private_save_in_flight_)
    return set_notice(std::string(kTemplateWhileCapture), cx);
  const auto& note = capture_drafts::draft_of(state_, capture::DraftKind::notes);
  const auto owner = capture_drafts::recovery_owner(note);
  const auto* note_owner = std::get_if<Uuid>(&owner);
  // Recorded audio counts only when the capture belongs to this very note. When the draft's owner
  // is not a Uuid, or there is no capture, only text can make the note unsaved.
  const bool audio = shown && note_owner && shown->owner == *note_owner && shown->holds_audio();
  const bool unsaved = audio || !note.draft.text.empty() || !composer.text().empty();
  // With nothing to lose, the template goes in at once and no save is started.
  if (!unsaved) return route_template(text, cx);
  // Emptied first so that any notice present after save_capture is known to come from that save,
  // which the check below depends on.
  notice_.reset();
  save_capture(capture::DraftKind::notes, false, cx);
  // A capture that is not saving right after the call means that no save is running, so no later
  // success can be waited for and the template is dropped.
  if (!capture_ || !capture_->read(cx.app()).saving()) {
    // The Save's own refusal is kept when it gave one.
    if (!notice_) set_notice(std::string(kTemplateNoteNotSaved), cx);
    return;
  }
  // Stored only once the save is under way; finish_template_apply takes it out again when the
  // outcome is known.
  template_after_save_ = std::move(text);
}

// Reached directly when nothing was unsaved, or from finish_template_apply after a save. The field
// is tested here because, on the second way, time has passed since apply_gallery_template looked
// at it.
void Workspace::route_template(const std::string& text, Context<Workspace>& cx) {
  auto& field = composers_[WorkspaceMode::notes];
  // Work typed while the note was being saved stays; the template does not replace it.
  if (field.read(cx.app()).is_composing() || !field.read(cx.app()).text().empty())
    return set_notice(
        "The destination has editing or composition in progress. Finish or clear it first; both drafts retained.", cx);
  field.update(cx.app(), [&](input::TextInput& input, Context<input::TextInput>& fcx) { input.set_text(text, fcx); });
  // Back on the Notes composer, where the template's text is now to be written on.
  notes_gallery_open_ = false;
  set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
  move_focus(field.read(cx.app()).focus_handle().id(), cx);
  cx.notify();
}

// Takes the outcome of a save and settles the template waiting on it. The waiting text is removed
// before anything else, so every outcome ends the wait and a later save cannot apply an old
// template. With no template waiting it does nothing and shows no notice.
void Workspace::finish_template_apply(bool saved, std::optional<std::string> failure, Context<Workspace>& cx) {
  auto text = std::exchange(template_after_save_, std::nullopt);
  if (!text) return;
  // The save's own reason is preferred; the general text stands in when none was given.
  if (!saved) return set_notice(failure ? std::move(*failure) : std::string(kTemplateSaveOwnerClosed), cx);
  // The saved note stays saved, but the template is given up if the user has moved on, so the mode
  // and focus are not pulled back to Notes.
  if (closing() || !notes_gallery_shown()) return set_notice(std::string(kTemplateViewChanged), cx);
  route_template(*text, cx);
}

}  // namespace halvo::workspace
