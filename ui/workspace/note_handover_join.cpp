// The workspace's half of what the document panel hands over: the document settings' requests
// to the desktop, a note command run in the Terminal and taken back into its note, the paste of
// a note into the entry field it was opened for, and read-only snapshots shown as documents.

#include <fstream>

#include <fmt/format.h>

#include "ui/workspace/workspace.h"
#include "ui/workspace/joins/files.h"

namespace halvo::workspace {

using glaze::Context;
using Panel = ui::document::FileDocumentPanel;
using PanelCx = glaze::Context<Panel>;

namespace {
constexpr std::string_view kFinishTerminalComposition = "Finish the current Terminal composition before returning to Notes.";
constexpr std::string_view kPasteClosing = "Halvo is closing; the complete note was retained.";
// Nothing on Linux can bind the caret of the field the note came from and check at dispatch
// that it is still not a secure field: the paste is refused before any window, focus, input or
// clipboard is touched.
constexpr std::string_view kExactPasteUnavailable =
    "Exact-window Notes paste is unavailable: the Linux provider does not bind the original editable caret and "
    "recheck secure-field status at dispatch. Installing the Hyprland input plugin alone does not supply that "
    "contract. No focus, input, or clipboard change was submitted.";
constexpr std::string_view kCommandReturnRetained = "A Notes command return is already retained.";
}  // namespace

void Workspace::handle_document_file_request(const ui::document::DocumentFileRequest& request, Context<Workspace>& cx) {
  if (!document_handle_) return;
  using Kind = ui::document::DocumentFileRequest::Kind;
  const std::filesystem::path path = request.path;
  switch (request.kind) {
    case Kind::reveal: return run_files_event(files_event::RevealPath{path}, *document_handle_, cx);
    case Kind::open_default: return run_files_event(files_event::OpenWithSystem{path}, *document_handle_, cx);
    case Kind::copy_path: return run_files_event(files_event::CopyPath{path}, *document_handle_, cx);
    case Kind::open_link: return run_files_event(files_event::OpenLinkedNote{path, std::nullopt}, *document_handle_, cx);
    case Kind::close: return run_files_event(files_event::CloseDocument{}, *document_handle_, cx);
  }
}

void Workspace::handle_note_handover(const ui::document::NoteHandover& event, Context<Workspace>& cx) {
  if (const auto* paste = std::get_if<ui::document::NotePasteBack>(&event)) {
    notes_paste_settling_ = true;
    return finish_notes_paste(paste->token, std::string(closing() ? kPasteClosing : kExactPasteUnavailable), cx);
  }
  const auto& command = std::get<ui::document::NoteCommand>(event);
  if (note_command_return_) return set_notice(std::string(kCommandReturnRetained), cx);
  note_command_return_ = NoteCommandReturn{command, presentation_};
  set_mode(WorkspaceMode::terminal, kWorkspacePresentation, cx);
  cx.notify();
}

void Workspace::finish_notes_paste(const Uuid& receipt, std::string outcome, Context<Workspace>& cx) {
  notes_paste_settling_ = false;
  if (!document_) return;
  auto result = document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) {
    return p.finish_paste_back(receipt, std::move(outcome), pcx);
  });
  set_notice(std::move(result), cx);
}

void Workspace::external_entry_target(Context<Workspace>& cx) {
  if (!document_) return;
  // The application the user came from, as the desktop last reported it: where the note would
  // be pasted back.
  std::optional<ui::document::ExternalEntryTarget> target;
  if (const auto remembered = external_focus_target(); remembered.present) {
    std::string name;
    std::ifstream(fmt::format("/proc/{}/comm", remembered.pid)) >> name;
    target = ui::document::ExternalEntryTarget{name.empty() ? fmt::format("process {}", remembered.pid) : name, {}};
  }
  document_->update(cx.app(), [&](Panel& p, PanelCx&) { p.set_external_target(std::move(target)); });
}

bool Workspace::return_note_command(Context<Workspace>& cx) {
  if (!note_command_return_ || mode_ != WorkspaceMode::terminal || !document_) return false;
  if (composers_[WorkspaceMode::terminal].read(cx.app()).is_composing()) {
    set_notice(std::string(kFinishTerminalComposition), cx);
    return true;
  }
  schedule_draft_save(cx);
  std::optional<std::string> refused;
  document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) {
    refused = p.return_from_note_command(note_command_return_->target, pcx);
  });
  if (refused) {
    set_notice(std::move(*refused), cx);
    return true;
  }
  const auto back = std::move(*note_command_return_);
  note_command_return_.reset();
  state_.document_visible = true;
  // The note shows over the Files mode, whatever mode the command left from.
  set_mode(WorkspaceMode::files, back.presentation < kWorkspacePresentation ? kWorkspacePresentation : back.presentation,
           cx);
  if (auto editor = document_->read(cx.app()).editor()) move_focus(editor->read(cx.app()).focus_handle().id(), cx);
  schedule_draft_save(cx);
  cx.notify();
  return true;
}

std::optional<std::string> Workspace::open_read_only_document(std::string title, std::string text,
                                                              Context<Workspace>& cx) {
  if (!document_) return std::string(kNotConnected);
  auto refused = document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) {
    return p.open_read_only(std::move(title), std::move(text), pcx);
  });
  if (refused) return refused;
  ++close_serial_;
  state_.document_visible = true;
  set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
  cx.notify();
  return std::nullopt;
}

}  // namespace halvo::workspace
