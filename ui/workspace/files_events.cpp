/*
 * Turns each Files event into calls on the document panel or the host and keeps no state: what the
 * event lacks, such as text or note owner, is asked of the panel when handled.
 */
#include "ui/workspace/files_events.h"

namespace halvo::workspace {

namespace {
// Joins the lambdas into one overload set; an alternative added to FilesEvent without its own
// lambda stops std::visit from compiling.
template <class... F>
struct FilesVisitor : F... {
  using F::operator()...;
};
}  // namespace

void handle_files_event(const FilesEvent& event, DocumentPanelHandle& panel, FilesEventHost& host) {
  namespace e = files_event;
  std::visit(FilesVisitor{
                 [&](const e::CloseDocument&) { host.close_document(); },
                 [&](const e::CopyDocumentText&) {
                   // Text that is present but empty is still written; only nullopt leaves the
                   // clipboard alone.
                   if (auto text = panel.editor_text()) host.write_clipboard(std::move(*text));
                 },
                 [&](const e::AskAboutView&) {
                   if (auto refused = host.ask_about_view()) host.show_status(std::move(*refused));
                 },
                 [&](const e::ToggleFileSettings&) {
                   if (!panel.closing() && panel.has_document()) panel.toggle_file_settings();
                 },
                 [&](const e::CopyPath& copy) { host.write_clipboard(copy.path.string()); },
                 [&](const e::RevealPath& reveal) { host.reveal_path(reveal.path); },
                 [&](const e::OpenWithSystem& open) { host.open_with_system(open.path); },
                 [&](const e::OpenLinkedNote& link) {
                   // A plain document has no note owner; its links are not notes to open.
                   if (auto owner = panel.note_owner()) host.open_document(link.path, link.heading, std::move(owner));
                 },
             },
             event);
}

}  // namespace halvo::workspace
