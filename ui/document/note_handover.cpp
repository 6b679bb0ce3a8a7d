// What the document panel draws around its editor besides the audio buttons, and the two actions
// that hand the open note to the workspace: Paste back (the note's text for the entry field it was
// opened for) and Command (a terminal excursion that returns into the note). Both only mark the
// panel and emit an event; the workspace performs them and ends the marks. Also here: the compact
// layout, the links column, the document settings block and the read-only snapshot.

#include <fmt/format.h>

#include "glaze/elements/canvas.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "platform/audio_capture/microphone.h"
#include "platform/voice_records/microphone_service.h"
#include "ui/document/document_panel.h"
#include "ui/theme/theme.h"

namespace halvo::ui::document {

namespace {

// A byte offset moved back to the start of its UTF-8 character, within the text.
std::size_t clamp_return_offset(std::string_view text, std::size_t offset) {
  // An offset past the end becomes the end, which is always a character boundary; the text may
  // have become shorter since the offset was taken. Otherwise continuation bytes (10xxxxxx) are
  // stepped over backwards: in "é", bytes C3 A9, offset 1 lands on A9, A9 & C0 is 80, and the
  // result is 0.
  if (offset > text.size()) offset = text.size();
  while (offset > 0 && offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) --offset;
  return offset;
}

// Empty text counts as blank too, since the search then finds nothing. Only ASCII white space is
// skipped, so a non-breaking space is content.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

// ---- Paste back and Command ----

void FileDocumentPanel::paste_back(Cx& cx) {
  // A refusal leaves its sentence in the status line and asks for a repaint; the paste marks stay
  // as they were.
  const auto refuse = [&](std::string text) {
    status_ = std::move(text);
    cx.notify();
  };
  // This check has to stay first: the lines below dereference current_ without testing it.
  if (!note_settled()) return refuse(std::string(kPasteUnsettled));
  // One paste at a time: the token stays set until finish_paste_back is called with the same
  // receipt.
  if (paste_token_) return refuse(std::string(kPasteSettling));
  const auto& entry = cached_[*current_];
  const auto& e = entry.editor.read(cx.app());
  // Marked text is an input method's uncommitted composition; pasting now would hand over
  // provisional characters.
  if (e.core().marked_range()) return refuse(std::string(kPasteComposing));
  const std::string text(e.text());
  if (blank(text)) return refuse(std::string(kPasteEmpty));
  if (!external_target_) return refuse(std::string(kNoEntryTarget));
  const Uuid note = entry.session->generation();
  // The recording of this note is stopped first, so the pasted text is the final one.
  if (note_recording_ && recording_owner_ && *recording_owner_ == note) {
    // A recording that cannot be stopped refuses the paste while no mark is set yet, so the user
    // can simply try again.
    auto stopped = audio::request_recording_stop(*note_recording_->service->core(), note_recording_->owner);
    if (!stopped) return refuse(stopped.error().message);
  }
  // The token is drawn before any mark is set, so a failure here leaves no paste pending that
  // nobody could finish.
  auto token = Uuid::random_v4();
  if (!token) return refuse(token.error().message);
  // The two marks are set and cleared together; finish_paste_back dereferences paste_note_ on the
  // strength of paste_token_ alone. Both are in place before the event goes out.
  paste_token_ = *token;
  paste_note_ = note;
  status_.reset();
  cx.emit(NoteEvent{ExactWindowPaste{text, *external_target_, *token, note, entry.session->paths().requested.string()}});
  cx.notify();
}

void FileDocumentPanel::open_note_command(Cx& cx) {
  const auto refuse = [&](std::string text) {
    status_ = std::move(text);
    cx.notify();
  };
  // One sentence answers both cases, a note that is not settled and an excursion still under way.
  if (!note_settled() || excursion_token_) return refuse(std::string(kOneExcursion));
  const auto& entry = cached_[*current_];
  const auto& e = entry.editor.read(cx.app());
  if (e.core().marked_range()) return refuse(std::string(kCommandComposing));
  auto token = Uuid::random_v4();
  if (!token) return refuse(token.error().message);
  // All that the way back needs: generation and path find the cached document again, the selection
  // puts the caret back, and the owner is restored to the panel. Offsets are taken now and may no
  // longer fit the text on return.
  CommandReturn command{*token,          entry.session->generation(), entry.session->paths().requested.string(),
                        e.selection(),   external_target_,            note_owner_};
  excursion_token_ = *token;
  status_.reset();
  // The note's audio is settled before the workspace hears of the excursion, as it is when a
  // snapshot covers the note.
  settle_note_audio(cx);
  cx.emit(NoteEvent{std::move(command)});
  cx.notify();
}

// Ends the paste that `receipt` names. With no paste pending, or another one, it returns the
// matching sentence and changes nothing, so a late receipt cannot end a newer paste.
std::string FileDocumentPanel::finish_paste_back(const Uuid& receipt, std::string outcome, Cx& cx) {
  if (!paste_token_) return std::string(kNoPendingPaste);
  if (*paste_token_ != receipt) return std::string(kStalePasteReceipt);
  const auto note = *std::exchange(paste_note_, std::nullopt);
  paste_token_.reset();
  // The user may have moved to another document meanwhile; the outcome is then returned to the
  // caller but not shown under a note it does not concern.
  if (const auto* session = current_session(); session && (*session)->generation() == note) status_ = outcome;
  cx.notify();
  return outcome;
}

// Ends the excursion without going back to the note. An empty mark differs from every token, so a
// second call with the same token returns false.
bool FileDocumentPanel::finish_note_command(const Uuid& token, Cx& cx) {
  if (excursion_token_ != token) return false;
  excursion_token_.reset();
  cx.notify();
  return true;
}

// Returns nothing on success, else the refusal that is also shown as the status. A refusal keeps
// the excursion mark, so the same target can be tried again or ended through finish_note_command.
std::optional<std::string> FileDocumentPanel::return_from_note_command(const CommandReturn& target, Cx& cx) {
  const auto refuse = [&](std::string_view sentence) {
    status_ = std::string(sentence);
    cx.notify();
    return std::optional<std::string>(std::string(sentence));
  };
  if (excursion_token_ != target.token) return refuse(kCommandReturnStale);
  if (closing_) return refuse(kPreparingToClose);
  std::optional<std::size_t> index;
  // Both must match: the same path held under another generation is not the document the command
  // left.
  for (std::size_t i = 0; i < cached_.size(); ++i)
    if (cached_[i].session->generation() == target.note && cached_[i].session->paths().requested.string() == target.path)
      index = i;
  if (!index) return refuse(kCommandOwnerGone);
  // An open still pending could otherwise complete later and take the place of the note just
  // brought back.
  cancel_pending_open(cx);
  // Mode and owner are restored ahead of install, which is passed only the index and so has to
  // find them in the panel.
  note_mode_ = true;
  note_owner_ = target.owner;
  install(*index, cx);
  cached_[*index].editor.update(cx.app(), [&](editor::Editor& e, glaze::Context<editor::Editor>& ecx) {
    const std::string_view text = e.text();
    // Anchor and head are clamped separately, so a selection made backwards keeps its direction.
    e.set_selection(clamp_return_offset(text, target.selection.anchor), clamp_return_offset(text, target.selection.head),
                    ecx);
  });
  excursion_token_.reset();
  status_.reset();
  cx.notify();
  return std::nullopt;
}

// ---- layout ----

void FileDocumentPanel::track_compact_width(float width, Cx& cx) {
  // Written as a negation so that NaN is turned away along with zero and negative widths; `width
  // <= 0` would let it through.
  if (!(width > 0.0f)) return;
  const bool compact = width < kCompactWidth;
  // Only crossing the threshold repaints, not each change of width. A width of exactly
  // kCompactWidth is not compact.
  if (compact == compact_) return;
  compact_ = compact;
  cx.notify();
}

glaze::AnyElement FileDocumentPanel::action_button(const std::string& id, const std::string& label,
                                                   std::function<void(FileDocumentPanel&, Cx&)> action, Cx& cx) {
  // The focus handle is kept per id across renders; a fresh one each time would drop keyboard
  // focus at the next repaint. Ids must therefore be unique among the panel's buttons.
  auto handle = action_focus_.find(id);
  if (handle == action_focus_.end()) handle = action_focus_.emplace(id, cx.focus_handle()).first;
  const auto accent = theme::accent(dark_, palette_);
  auto look = glaze::div()
                  .id(glaze::ElementId::name(id))
                  .track_focus(handle->second)
                  .cursor(glaze::CursorStyle::PointingHand)
                  .p(glaze::DefiniteLength::px(6))
                  .rounded(glaze::AbsoluteLength::px(theme::shape_pick(6, 2)))
                  .bg(theme::surface(dark_, palette_))
                  .border_1()
                  .border_color(theme::overlay(dark_))
                  .hover([accent](glaze::StyleRefinement& s) { s.border_color = accent; })
                  .on_click([weak = cx.weak_entity(), action = std::move(action)](const glaze::ClickEvent& event,
                                                                                   glaze::Window&, glaze::App& app) {
                    (void)weak.update(app, [&](FileDocumentPanel& p, Cx& pcx) { action(p, pcx); });
                    // A click made with the keyboard stops here, so the same key press is not
                    // handled again further up.
                    if (std::holds_alternative<glaze::KeyboardClickEvent>(event)) app.stop_propagation();
                  })
                  .child(glaze::SharedString(label));
  auto any = glaze::into_any_element(std::move(look));
  // Without a semantic scene the bare button is enough; with one, it is wrapped so that its role,
  // label, focus and click action are published under the same id.
  if (!scene_) return any;
  semantic::PaintedSemantics painted;
  painted.author_key = id;
  painted.role = semantic::Role::Button;
  painted.label = label;
  painted.focus_handle = handle->second.id();
  painted.actions.push_back(semantic::PaintedAction{semantic::ActionKind::Click, id});
  return glaze::into_any_element(semantic::SemanticElement(id, scene_, std::move(any)).snapshot(std::move(painted)));
}

void FileDocumentPanel::open_note_link(std::size_t position, Cx& cx) {
  // The row passes the position it had when drawn. The list may have been rebuilt since, so the
  // position is checked again before use.
  if (closing_ || position >= note_links_.size() || !note_links_[position].resolved) return;
  cx.emit(DocumentFileRequest{DocumentFileRequest::Kind::open_link, *note_links_[position].resolved});
}

glaze::AnyElement FileDocumentPanel::render_links(Cx& cx) {
  auto links = glaze::div()
                   .id(glaze::ElementId::name("document.note-links"))
                   .flex_col()
                   .gap(glaze::DefiniteLength::px(4))
                   .text_sm()
                   .text_color(theme::secondary_text(dark_, palette_))
                   .overflow_hidden();
  // Compact: full width, at most 160 px high. Otherwise a fixed 220 px column that does not
  // shrink. The builder calls change `links` in place, which is why their results are dropped.
  if (compact_) (void)std::move(links).w(glaze::Length::full()).max_h(glaze::Length::px(160));
  else (void)std::move(links).w(glaze::Length::px(220)).flex_shrink(0);
  (void)std::move(links).child(glaze::div().text_color(theme::text(dark_)).child(glaze::SharedString("Links and backlinks")));
  for (std::size_t i = 0; i < note_links_.size(); ++i) {
    auto row = glaze::div()
                   .id(glaze::ElementId::name(fmt::format("document.note-link.{}", i)))
                   .child(glaze::SharedString(note_links_[i].label));
    // Only a resolved link gets the pointer, accent colour and click; missing or ambiguous ones
    // remain plain text.
    if (note_links_[i].resolved)
      (void)std::move(row)
                .cursor(glaze::CursorStyle::PointingHand)
                .text_color(theme::accent(dark_, palette_))
                .on_click([weak = cx.weak_entity(), i](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
                  (void)weak.update(app, [&](FileDocumentPanel& p, Cx& pcx) { p.open_note_link(i, pcx); });
                });
    (void)std::move(links).child(std::move(row));
  }
  return glaze::into_any_element(std::move(links));
}

// ---- the document settings ----

void FileDocumentPanel::run_settings_action(const std::string& id, Cx& cx) {
  // Saving is handled apart because it emits no file request and needs no path here; its result is
  // not used.
  if (id == "document.settings.save") {
    if (note_settled()) (void)save_now(cx);
    return;
  }
  const auto* session = current_session();
  // A snapshot has no file of its own, and the session behind it must not be revealed or copied in
  // its place.
  if (!session || read_only_) return;
  const std::string path = (*session)->paths().requested.string();
  if (path.empty()) return;
  using Kind = DocumentFileRequest::Kind;
  if (id == "document.settings.reveal") cx.emit(DocumentFileRequest{Kind::reveal, path});
  else if (id == "document.settings.nativeOpen") cx.emit(DocumentFileRequest{Kind::open_default, path});
  else if (id == "document.settings.copyPath") cx.emit(DocumentFileRequest{Kind::copy_path, path});
}

void FileDocumentPanel::request_close(Cx& cx) {
  std::string path;
  if (const auto* session = current_session(); session && !read_only_) path = (*session)->paths().requested.string();
  // The request goes out even with no document or over a snapshot; the path is then empty.
  cx.emit(DocumentFileRequest{DocumentFileRequest::Kind::close, std::move(path)});
}

glaze::AnyElement FileDocumentPanel::render_file_settings(Cx& cx) {
  std::string heading = "Document";
  if (const auto* session = current_session(); session && !read_only_) {
    const auto name = (*session)->paths().requested.filename().string();
    if (!name.empty()) heading = name;
  }
  auto block = glaze::div()
                   .id(glaze::ElementId::name("document.file-settings"))
                   .flex()
                   .flex_row()
                   .flex_wrap()
                   .gap(glaze::DefiniteLength::px(6));
  // These ids are compared as strings in run_settings_action, so a new button needs its branch
  // there or it does nothing.
  static constexpr std::pair<std::string_view, std::string_view> kButtons[] = {
      {"document.settings.save", "Save Now"},
      {"document.settings.reveal", "Reveal in file manager"},
      {"document.settings.nativeOpen", "Open in Default App"},
      {"document.settings.copyPath", "Copy Path"},
  };
  for (const auto& [id, label] : kButtons)
    (void)std::move(block).child(action_button(std::string(id), std::string(label),
                                               [id = std::string(id)](FileDocumentPanel& p, Cx& pcx) {
                                                 p.run_settings_action(id, pcx);
                                               },
                                               cx));
  return glaze::into_any_element(glaze::div()
                                     .flex_col()
                                     .gap(glaze::DefiniteLength::px(6))
                                     .child(glaze::div()
                                                .id(glaze::ElementId::name("document.file-settings.heading"))
                                                .text_color(theme::text(dark_))
                                                .child(glaze::SharedString(heading)))
                                     .child(std::move(block)));
}

// ---- the read-only snapshot ----

std::optional<std::string> FileDocumentPanel::open_read_only(std::string title, std::string text, Cx& cx) {
  const auto refuse = [&](std::string_view sentence) {
    status_ = std::string(sentence);
    cx.notify();
    return std::optional<std::string>(std::string(sentence));
  };
  // A pending open or recovery check would complete underneath the snapshot and change the
  // document behind it.
  if (pending_open_ || recovery_check_ || closing_) return refuse(kReadOnlyPending);
  if (const auto* entry = current_entry(); entry && entry->editor.read(cx.app()).core().marked_range())
    return refuse(kReadOnlyComposing);
  // The snapshot gets an editor of its own outside cached_, so the document's editor keeps its
  // text and current_ still points at it for return_to_document.
  auto editor = cx.app().new_entity<editor::Editor>([&](glaze::Context<editor::Editor>& ecx) {
    auto e = editor::Editor::create(text, ecx);
    e.set_appearance(dark_, palette_, ecx);
    e.set_read_only(true);
    return e;
  });
  // The audio of a note no longer shown stops with it, as on any switch away from the note.
  settle_note_audio(cx);
  read_only_ = ReadOnlyView{std::move(title), std::move(editor)};
  status_.reset();
  // Keys go to what is shown: the hidden document's editor must not take typing unseen.
  focus_requested_ = true;
  cx.notify();
  return std::nullopt;
}

std::optional<std::string> FileDocumentPanel::return_to_document(Cx& cx) {
  if (closing_) return std::string(kPreparingToClose);
  // With no snapshot shown there is nothing to undo, and that counts as success.
  if (!read_only_) return std::nullopt;
  read_only_.reset();
  cancel_pending_open(cx);
  // A snapshot can be opened with no document behind it. If there is one, the panel's edit
  // counters are reloaded from its entry and its state is announced again.
  if (current_) {
    auto& entry = cached_[*current_];
    edit_revision_ = entry.edit_revision;
    unsubmitted_ = entry.unsubmitted;
    emit_state(entry, cx);
  }
  status_.reset();
  (void)rebuild_note_links();
  // Opening the snapshot settled the note's audio, so the attachments and the search for an
  // unfinished recording are started anew.
  refresh_note_attachments(cx);
  start_audio_draft_recovery(cx);
  (void)refresh(cx);
  schedule_panel_poll(cx);
  focus_requested_ = true;
  cx.notify();
  return std::nullopt;
}

}  // namespace halvo::ui::document
