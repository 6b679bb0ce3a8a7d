/*
 * Runs the Notes Library inside the Notes mode: it builds the gallery once, shows it over the
 * mode's workspace presentation and answers the events the gallery emits. Opening resolves the
 * Notes folder on a background thread and then hands it to the gallery; creating, opening and
 * moving notes first pass through checks against the document view, so that unsaved or retained
 * drafts are not overtaken. Moves and template imports share one shape: a begin call on the
 * gallery, a background job that holds copies of its inputs, and a finish call back on the app
 * through a weak workspace handle. Most entry points depend on shown(), which also guarantees that
 * the gallery exists.
 */
#include "ui/workspace/joins/notes_gallery.h"

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/platform/path_prompt_closure.h"
#include "platform/notes_library/moving.h"
#include "platform/notes_library/templates.h"
#include "ui/document/document_panel.h"
#include "ui/quit/quit_join.h"
#include "ui/settings/document_settings.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace {
namespace ng = ui::notes_gallery;
using Gallery = ng::NotesGallery;
using GalleryCx = glaze::Context<Gallery>;

constexpr std::string_view kNoLongerOpen = "The Notes Library is no longer open.";

// The connected Notes folder: the notes folder name joined to the documents folder.
std::optional<std::string> notes_destination(const std::string& state_directory) {
  ::halvo::settings::WorkspaceYamlSettings settings;
  // With no state directory, or when the read yields nothing, the default settings stand and the
  // folder is worked out from those.
  if (!state_directory.empty())
    if (auto read = ui::settings::read_workspace_yaml_file(state_directory)) settings = std::move(*read);
  // HOME counts only as an absolute path: "/home/ana" is passed on, while "ana", an empty value or
  // an unset variable all become "".
  const char* home = std::getenv("HOME");
  return ::halvo::settings::notes_folder(settings, home && *home == '/' ? home : "");
}

// The dirty retained draft of `path`: none, the one draft, or the refusal when several differ.
std::variant<std::monostate, const retained::FileDocumentRecovery*, std::string> retained_draft_for_path(
    const DocumentJoin& state, const std::string& path) {
  // The result points into the document join's own records, so it must be used before those
  // records change; the caller here only looks at which alternative it got.
  std::vector<const retained::FileDocumentRecovery*> found;
  const auto consider = [&](const retained::FileDocumentRecovery& r) {
    // Paths are compared here as exact strings, unlike in start_note_move, and clean records never
    // count.
    if (!r.dirty || r.path != path) return;
    // The same draft can stand both as the current record and among the conflicts, so equal copies
    // count once. With record A and conflicts A and B, found ends as A and B and the path is
    // refused; with conflicts holding only A, it ends as one draft.
    for (const auto* f : found)
      if (*f == r) return;
    found.push_back(&r);
  };
  if (state.record()) consider(*state.record());
  for (const auto& r : state.conflicts()) consider(r);
  if (found.size() > 1)
    return fmt::format("{} has multiple retained document drafts. The recovery versions need review before reopening; "
                       "all drafts are retained.",
                       path);
  if (found.size() == 1) return found.front();
  return std::monostate{};
}
}  // namespace

void NotesGalleryJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  gallery_ = cx.app().new_entity<Gallery>([](GalleryCx& gcx) { return Gallery::create(gcx); });
  // The join lives as long as the workspace that holds the subscriptions.
  ws.keep_subscription(cx.subscribe<ng::NotesGalleryEvent>(
      *gallery_, [this](Workspace& ws_entity, const glaze::Entity<Gallery>&, const ng::NotesGalleryEvent& event,
                        WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        handle_event(ws, event, wcx); }));
  ws.keep_subscription(cx.observe(*gallery_, [this](Workspace& ws_entity, const auto&, WorkspaceCx& wcx) {
    WorkspaceHost& ws = workspace_host(ws_entity);
    // A gallery that is not on screen still changes state, for instance when a job ends; the
    // workspace is redrawn only when that change can be seen.
    if (shown(ws)) wcx.notify();
  }));
}

// Callers dereference gallery_ without a check of their own once this returns true, so the
// gallery_ test has to stay part of it.
bool NotesGalleryJoin::shown(const WorkspaceHost& ws) const {
  return gallery_ && open_ && ws.mode() == WorkspaceMode::notes && ws.presentation() >= kWorkspacePresentation;
}

std::optional<glaze::FocusId> NotesGalleryJoin::mode_keys(const WorkspaceHost& ws, const glaze::App& app) const {
  if (!shown(ws)) return std::nullopt;
  return gallery_->read(app).focus_handle().id();
}

// Returns a refusal for the caller to show. An empty result means that the Library is open and its
// folder is on the way, not that the folder has loaded.
std::optional<std::string> NotesGalleryJoin::open(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (ws.mode() != WorkspaceMode::notes || ws.presentation() < kWorkspacePresentation)
    return std::string("Open the Notes workspace to browse saved notes.");
  if (!gallery_) return std::string(kNoLongerOpen);
  // Set before the folder is known, so the gallery can be drawn while the settings are still being
  // read.
  open_ = true;
  // The settings file is read off the interface thread; the gallery then loads its folder. The
  // Notes folder a fresh home has not made yet (the first saved note makes it) is made here, so
  // that an empty Library reads as empty and can take a new note, not as a folder it cannot read.
  auto destination = cx.app().background_executor().spawn([dir = ws.state_directory()] {
    auto folder = notes_destination(dir);
    std::error_code ignored;
    // A failure to create the folder is dropped on purpose: the path is returned all the same, and
    // the gallery is given it as its root.
    if (folder && !std::filesystem::exists(*folder, ignored)) std::filesystem::create_directories(*folder, ignored);
    return folder;
  });
  // The coroutine captures this, but touches it only inside the weak update, which needs a live
  // workspace, and the join lives as long as that workspace.
  auto connect = [this, destination = std::move(destination)](glaze::WeakEntity<Workspace> weak,
                                                              glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto folder = co_await std::move(destination);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        if (!gallery_) return;
        std::vector<std::string> roots;
        // Without a folder the gallery is still updated, with no roots and no destination, so it
        // does not keep those of an earlier opening; the notice then tells the user what to set.
        if (folder) roots.push_back(*folder);
        gallery_->update(wcx.app(), [&](Gallery& g, GalleryCx& gcx) { g.set_roots(roots, folder, gcx); });
        if (!folder) ws.set_notice("Choose a Notes folder in the workspace settings.", wcx);
      });
    });
  };
  connect_task_ = cx.spawn(std::move(connect));
  // A request for the next render_mode, which moves the focus once and clears it.
  focus_ = true;
  cx.notify();
  return std::nullopt;
}

// Handles the part of a command after its prefix. The shown() check comes first because each
// branch below dereferences gallery_.
std::optional<std::string> NotesGalleryJoin::command(WorkspaceHost& ws, std::string_view rest, WorkspaceCx& cx) {
  if (!shown(ws)) return std::string(kNoLongerOpen);
  if (rest == "refresh") {
    gallery_->update(cx.app(), [](Gallery& g, GalleryCx& gcx) { g.refresh_library(gcx); });
    return std::nullopt;
  }
  // A control's assistive-technology action: activated as a click on it would be.
  if (rest.starts_with("notes-gallery.")) {
    // The id keeps its "notes-gallery." prefix, since the gallery is given the control's full
    // name; whatever refusal activate returns goes straight to the caller.
    const std::string id(rest);
    return gallery_->update(cx.app(), [&](Gallery& g, GalleryCx& gcx) { return g.activate(id, gcx); });
  }
  if (rest == "back") {
    gallery_->update(cx.app(), [](Gallery& g, GalleryCx& gcx) { g.back(gcx); });
    return std::nullopt;
  }
  return std::string(kNotConnected);
}

// The order of the branches matters. Creation events are handled before the test for an active
// Library, because the gallery needs an answer to them even after the user has left; the events
// after that test act only while the Library is shown and the workspace is not closing.
void NotesGalleryJoin::handle_event(WorkspaceHost& ws, const ng::NotesGalleryEvent& event, WorkspaceCx& cx) {
  const bool active = !ws.closing() && shown(ws);
  const auto& document = ws.document_panel();
  // Gives the first reason that applies: a document operation under way, then a busy current
  // document, then a retained draft of the path. It dereferences the document panel, so both
  // callers test for the panel before calling it.
  const auto document_busy_reason = [&](std::string_view operation, std::string_view busy, std::string_view drafted,
                                        const std::string& path) -> std::optional<std::string> {
    const auto& panel = document->read(cx.app());
    if (ws.document_recovery_in_progress() || panel.pending_open() || panel.recovery_running()) return std::string(operation);
    if (panel.current_document_busy(cx.app())) return std::string(busy);
    // The Notes library edits the document view's own notes: their retained drafts are that
    // join's records, which the host does not hold, so the library reads them from it.
    auto draft = retained_draft_for_path(ws.join<DocumentJoin>(), path);
    // Several differing drafts bring their own sentence, which names the path; a single draft gets
    // the caller's wording, as the advice differs before and after a note is created.
    if (auto* refused = std::get_if<std::string>(&draft)) return *refused;
    if (std::holds_alternative<const retained::FileDocumentRecovery*>(draft)) return std::string(drafted);
    return std::nullopt;
  };
  // The note already exists when this event arrives, so each failure message says it was created
  // and adds only why it was not opened.
  if (const auto* created = std::get_if<ng::NoteCreated>(&event)) {
    const auto post = [&](std::string text) {
      gallery_->update(cx.app(), [&](Gallery& g, GalleryCx& gcx) { g.post_creation_notice(std::move(text), gcx); });
    };
    if (!active || !document)
      return post(fmt::format("Created {}, but the Notes library is no longer active; it was not opened.", created->path));
    if (auto reason = document_busy_reason("Another document operation is in progress.",
                                           "The current document has an unsaved draft.",
                                           "A retained draft exists for this path.", created->path))
      return post(fmt::format("Created {}, but it could not be opened: {}", created->path, *reason));
    // A note just created opens with its owner and a failure callback of the library's own,
    // a step of the document view that no other panel asks for: the host has no operation.
    auto refused = ws.join<DocumentJoin>().show_new(
        ws, created->path, created->owner, [this, path = created->path](WorkspaceHost&, std::string failure, WorkspaceCx& wcx) {
          // This can run after the event is gone, which is why the path was captured by value.
          if (!gallery_) return;
          gallery_->update(wcx.app(), [&](Gallery& g, GalleryCx& gcx) {
            g.post_creation_notice(fmt::format("Created {}, but it could not be opened: {}", path, failure), gcx);
          });
        },
        cx);
    // A refusal known at once is returned by show_new, while a later failure comes through the
    // callback above; both end in the same creation notice.
    if (refused) post(fmt::format("Created {}, but it could not be opened: {}", created->path, *refused));
    return;
  }
  if (const auto* create = std::get_if<ng::CreateNote>(&event)) {
    std::optional<std::string> refusal;
    if (!active || !document) refusal = "The Notes library is no longer active.";
    else
      refusal = document_busy_reason("Finish opening or restoring the current document before creating a note.",
                                     "Save or resolve the current document draft before creating a note.",
                                     "The destination has a retained document draft. Restore or resolve it before "
                                     "creating a note.",
                                     create->path);
    // Called with or without a refusal, so the gallery's request gets its answer either way; an
    // empty refusal lets the creation go ahead.
    gallery_->update(cx.app(), [&](Gallery& g, GalleryCx& gcx) { g.accept_note_creation(*create, refusal, gcx); });
    return;
  }
  if (const auto* notice = std::get_if<ng::CreationNotice>(&event)) return ws.set_notice(notice->text, cx);
  if (!active) return;
  if (std::holds_alternative<ng::BackToNotes>(event)) {
    // Cleared before the mode is set, so that shown() is already false when the workspace presents
    // the notes again.
    open_ = false;
    ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
    return;
  }
  if (const auto* open = std::get_if<ng::OpenNote>(&event)) {
    ws.open_document(open->path, open->owner, cx);
    return;
  }
  if (const auto* move = std::get_if<ng::MoveNote>(&event)) return start_note_move(ws, *move, cx);
  if (const auto* chosen = std::get_if<ng::ApplyTemplate>(&event)) {
    if (chosen->text) ws.apply_note_template(std::string(*chosen->text), cx);
    return;
  }
  if (std::holds_alternative<ng::ImportTemplate>(event)) return choose_template(cx);
  if (std::holds_alternative<ng::ConnectedFolders>(event))
    if (auto refused = ws.route_shell_action("capture-destination", cx)) ws.set_notice(std::move(*refused), cx);
}

// Moves a note into another folder under the same name, after checking that no draft is tied to
// either the old or the new path. Refusals appear in the gallery's status, not as a workspace
// notice.
void NotesGalleryJoin::start_note_move(WorkspaceHost& ws, const ng::MoveNote& move, WorkspaceCx& cx) {
  const auto slash = move.note.path.rfind('/');
  // A path without a slash, or one ending in a slash, has no file name to carry over.
  if (slash == std::string::npos || slash + 1 == move.note.path.size()) return;
  // For example, "/n/a.md" moved to "/n/Work" gives "/n/Work/a.md", and "/n/Work/" gives the same
  // path without a doubled slash.
  const std::string target = move.destination + (move.destination.ends_with('/') ? "" : "/") + move.note.path.substr(slash + 1);
  // Two paths are the same when each lies under the other. A folder and a note within it pass in
  // one direction only, so they stay distinct.
  const auto same = [](std::string_view a, std::string_view b) {
    return notes_library::lies_under(a, b, true) && notes_library::lies_under(b, a, true);
  };
  const auto status = [&](std::optional<std::string> text) {
    gallery_->update(cx.app(), [&](Gallery& g, GalleryCx& gcx) { g.set_status(std::move(text), gcx); });
  };
  const auto& panel = ws.document_panel()->read(cx.app());
  // An open or recovery in progress blocks any move, whichever note it concerns; a busy current
  // document blocks only when it is the source or the target.
  bool drafted = panel.pending_open() || panel.recovery_running();
  if (const auto* session = panel.current_session(); session && panel.current_document_busy(cx.app()))
    drafted = drafted || same((*session)->paths().requested.string(), move.note.path) ||
              same((*session)->paths().requested.string(), target);
  const auto dirty_for = [&](const retained::FileDocumentRecovery& r) {
    return r.dirty && (same(r.path, move.note.path) || same(r.path, target));
  };
  // The document view's retained record and conflicts, as above: that join's own records.
  const auto& state = ws.join<DocumentJoin>();
  if (state.record() && dirty_for(*state.record())) drafted = true;
  for (const auto& r : state.conflicts()) drafted = drafted || dirty_for(r);
  if (drafted) return status("Save or recover this note’s draft before moving it.");
  const auto root = notes_library::move_root(gallery_->read(cx.app()).roots(), move.note.path, move.destination);
  if (!root) return status(std::string(notes_library::kMoveLeavesRoot));
  // A second request during a move is dropped silently. The check comes before begin_move, so the
  // running move keeps its state.
  if (gallery_->read(cx.app()).move_pending()) return;
  gallery_->update(cx.app(), [](Gallery& g, GalleryCx& gcx) { g.begin_move(gcx); });
  auto job = cx.app().background_executor().spawn(
      [root = *root, path = move.note.path, digest = move.note.digest, destination = move.destination] {
        return notes_library::move_note(root, path, digest, destination);
      });
  // The job took its own copy of the root, so finish keeps another for finish_move, along with a
  // copy of the event, whose reference does not outlast this call.
  auto finish = [this, job = std::move(job), root = *root, move](glaze::WeakEntity<Workspace> weak,
                                                                 glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto result = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace&, WorkspaceCx& wcx) {
        if (!gallery_) return;
        gallery_->update(wcx.app(), [&](Gallery& g, GalleryCx& gcx) {
          g.finish_move(root, move.note, move.destination, move.restore, std::move(result), gcx);
        });
      });
    });
  };
  move_task_ = cx.spawn(std::move(finish));
}

void NotesGalleryJoin::choose_template(WorkspaceCx& cx) {
  glaze::PathPromptOptions options;
  options.files = true;
  options.directories = false;
  options.multiple = false;
  options.prompt = "Choose a Markdown note template";
  auto answer = cx.app().platform().prompt_for_paths(std::move(options));
  auto chosen = [this, answer = std::move(answer)](glaze::WeakEntity<Workspace> weak,
                                                   glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto paths = co_await std::move(answer);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        await_template_choice(ws, std::move(paths), wcx); });
    });
  };
  template_task_ = cx.spawn(std::move(chosen));
}

void NotesGalleryJoin::await_template_choice(WorkspaceHost& ws, Result<std::optional<std::vector<std::filesystem::path>>> paths,
                                             WorkspaceCx& cx) {
  // Checked again because the picker may stay open for a long time, during which the user can
  // leave the Library or close the workspace.
  if (ws.closing() || !shown(ws)) return;
  if (!paths) {
    // A prompt that went away without answering is a closure, not a failure of the picker.
    const std::string& why = paths.error().message;
    if (glaze::is_path_prompt_closure(paths.error()))
      return ws.set_notice(fmt::format("Template picker closed: {}", why), cx);
    return ws.set_notice(fmt::format("Template picker failed: {}", why), cx);
  }
  // No list or an empty list means nothing was chosen, so this ends without a notice.
  if (!*paths || (*paths)->empty()) return;
  const auto& gallery = gallery_->read(cx.app());
  if (gallery.import_pending()) return ws.set_notice("A template import is already pending.", cx);
  if (!gallery.destination())
    return ws.set_notice("Choose a Notes capture destination before importing a template.", cx);
  gallery_->update(cx.app(), [](Gallery& g, GalleryCx& gcx) { g.begin_import(gcx); });
  // The destination is copied now, so a Notes folder connected while the import runs does not
  // redirect it.
  auto job = cx.app().background_executor().spawn(
      [destination = *gallery.destination(), path = (*paths)->front().string()] {
        return notes_library::import_template(destination, path);
      });
  auto finish = [this, job = std::move(job)](glaze::WeakEntity<Workspace> weak,
                                             glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto result = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace&, WorkspaceCx& wcx) { finish_template_import(std::move(result), wcx); });
    });
  };
  template_task_ = cx.spawn(std::move(finish));
}

// Success and failure both go to the gallery, so an import begun with begin_import is ended in
// either case.
void NotesGalleryJoin::finish_template_import(std::expected<std::string, std::string> result, WorkspaceCx& cx) {
  if (!gallery_) return;
  gallery_->update(cx.app(), [&](Gallery& g, GalleryCx& gcx) { g.finish_import(std::move(result), gcx); });
}

std::optional<SurfaceDraw> NotesGalleryJoin::render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!shown(ws)) return std::nullopt;
  const auto [dark, palette] = ws.appearance();
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  // Read and cleared in one step, so later redraws do not pull the focus back from wherever the
  // user has moved it.
  const bool focus = std::exchange(focus_, false);
  gallery_->update(cx.app(), [&](Gallery& g, GalleryCx& gcx) { out = g.render(window, dark, palette, &ws.semantic_scene(), gcx); });
  // Done after the gallery's update has returned, once the view that is to take the focus has been
  // rendered.
  if (focus) ws.move_focus(gallery_->read(cx.app()).focus_handle().id(), cx);
  return SurfaceDraw{std::move(out), true};
}

namespace {

// A note or folder the gallery is still creating holds the quit: its file would be left half made.
class NotesGalleryQuitJoin final : public quit::QuitJoin {
 public:
  // Keeps a reference to the join's own gallery_, not a copy, so it sees the gallery as it is when
  // the quit asks. The join must therefore outlive this object.
  NotesGalleryQuitJoin(glaze::App& app, const std::optional<glaze::Entity<Gallery>>& gallery) : app_(app), gallery_(gallery) {}
  std::string_view panel() const override { return "notes gallery"; }
  quit::QuitSteps answers() const override { return quit::quit_steps({quit::QuitStep::NotesCreating}); }
  bool notes_creating() override {
    // The local copy of the handle holds the entity for the length of the read; with no gallery
    // there is nothing to wait for.
    auto live = gallery_;
    if (!live) return false;
    const auto& g = live->read(app_);
    return g.note_creation_pending() || g.folder_creation_pending();
  }

 private:
  glaze::App& app_;
  const std::optional<glaze::Entity<Gallery>>& gallery_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> NotesGalleryJoin::quit_join(WorkspaceCx& cx) {
  return std::make_shared<NotesGalleryQuitJoin>(cx.app(), gallery_);
}

bool NotesGalleryJoin::composing(const WorkspaceHost& ws, const glaze::App& app) const {
  // shown() goes first, as it is what makes the dereference of gallery_ valid.
  return shown(ws) && gallery_->read(app).composing(app);
}

// The name field lives as long as the Library, hidden while nothing is being named: a value set
// in it then would name nothing the user sees.
std::optional<std::string> NotesGalleryJoin::field_refusal(const WorkspaceHost&, std::string_view id,
                                                           const glaze::App& app) const {
  if (id == "notes-gallery.new-note-name" && !gallery_->read(app).open_name_input())
    return std::string("The new note filename is not editable.");
  // An empty result means no objection: it covers the name field while a name is being entered,
  // and any other id.
  return std::nullopt;
}

}  // namespace halvo::workspace
