/*
 * Writes, reads and checks the workspace YAML file for the Settings panel. The free functions do
 * the file work and hold no panel state, so a save or a reload runs them on the background
 * executor with copied arguments. The panel methods start those jobs and take the result back
 * through a weak handle. What ties them together is the baseline, the record last loaded or saved:
 * a save goes ahead only while the file still equals it, and a failed reload clears it, which
 * blocks saving and folder picking until a reload succeeds.
 */
#include "ui/settings/document_settings.h"

#include <filesystem>

#include "foundation/utf8.h"
#include "glaze/app/app.h"
#include "glaze/app/context.h"
#include "ui/settings/settings_panel.h"

namespace halvo::ui::settings {

namespace {
namespace hs = ::halvo::settings;
using Cx = glaze::Context<SettingsPanel>;
}  // namespace

// Values go in unquoted and unescaped, so a line feed inside a name would start a new line of the
// file; validate_document_settings parses this text back before run_document_save stores it. The
// whole text is built afresh from the record, so comments or spacing added by hand do not survive
// a save.
std::string render_workspace_yaml(const hs::WorkspaceYamlSettings& s) {
  std::string out;
  out += "# Notes and output folder names are relative to documents_directory. Use plain YAML values.\n";
  out += "# Save in your editor, then choose Reload YAML in Halvo Bar Settings > Fine Grained.\n";
  out += "outputs_directory: " + s.outputs_directory + "\n";
  out += "notes_directory: " + s.notes_directory + "\n";
  out += std::string("save_conversations: ") + (s.save_conversations ? "true" : "false") + "\n";
  out += "documents_directory: " + s.documents_directory + "\n";
  out += std::string("filesystem_enabled: ") + (s.filesystem_enabled ? "true" : "false") + "\n";
  return out;
}

std::expected<void, std::string> validate_document_settings(const hs::WorkspaceYamlSettings& s) {
  // The folder rules first, so a bad documents directory is named as such even when the file
  // would trim it; then a value the reader would read back differently (a line feed or a
  // surrounding blank in a name) is refused by the reader's own rules, so what is written
  // always reads back the same.
  if (auto checked = hs::validate_workspace_folders(s); !checked) return std::unexpected(checked.error().message);
  // Parses the very text a save would write, so the check and the file cannot drift apart when a
  // key is added to the renderer.
  auto parsed = hs::parse_workspace_yaml(render_workspace_yaml(s));
  if (!parsed) return std::unexpected(parsed.error().message);
  if (!(*parsed == s)) return std::unexpected(std::string(hs::kUseRelativeFolders));
  return {};
}

std::expected<hs::WorkspaceYamlSettings, std::string> read_workspace_yaml_file(const std::string& state_directory) {
  auto store = hs::open_settings_store(state_directory);
  if (!store) return std::unexpected(store.error().message);
  auto read = hs::read_workspace_yaml(*store);
  if (!read) return std::unexpected(read.error().message);
  return std::move(*read);
}

std::expected<hs::WorkspaceYamlSettings, std::string> run_document_save(const std::string& state_directory,
                                                                        const hs::WorkspaceYamlSettings& candidate,
                                                                        const hs::WorkspaceYamlSettings& baseline) {
  // Order matters here: open, read, compare, validate, write. Each failure returns before the put,
  // so a refused save leaves the file as it was, and a file that cannot be read is refused too,
  // not replaced.
  auto store = hs::open_settings_store(state_directory);
  if (!store) return std::unexpected(store.error().message);
  auto current = hs::read_workspace_yaml(*store);
  if (!current) return std::unexpected(current.error().message);
  // Compared before it is replaced: a valid hand edit made after the last load stays.
  if (!(*current == baseline)) return std::unexpected(std::string(kYamlChangedOnDisk));
  if (auto valid = validate_document_settings(candidate); !valid) return std::unexpected(std::move(valid.error()));
  auto written = store->credentials->put(hs::kWorkspaceYamlEntry, render_workspace_yaml(candidate));
  if (!written) return std::unexpected(written.error().message);
  // The candidate can stand for the file's content without another read, because the validation
  // has shown that its text parses back to an equal record. The caller makes it the new baseline.
  return candidate;
}

void SettingsPanel::save_document_settings(Cx& cx) {
  if (is_busy() || !workspace_baseline) return set_status(std::string(kRecoverYaml), cx);
  // The two folder names come from the input fields; the documents directory and both switches
  // come from the draft, where the other controls keep them.
  hs::WorkspaceYamlSettings candidate = workspace_draft;
  candidate.outputs_directory = input_text(kOutputsInput, cx.app());
  candidate.notes_directory = input_text(kNotesInput, cx.app());
  // Checked before anything is marked in flight, so a bad name is reported at once and no job
  // starts. The job checks again after its comparison with the file.
  if (auto valid = validate_document_settings(candidate); !valid) return set_status(std::move(valid.error()), cx);
  // From here the continuation below has to clear the flag, which it does first, whether the save
  // succeeded or not.
  operation_in_flight = true;
  auto job = cx.app().background_executor().spawn(
      [dir = state_directory, candidate, base = *workspace_baseline] { return run_document_save(dir, candidate, base); });
  preferences_task.store(cx.spawn([job = std::move(job)](glaze::WeakEntity<SettingsPanel> weak,
                                                         glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto saved = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](SettingsPanel& p, Cx& pcx) {
        p.operation_in_flight = false;
        p.preferences_task.finish();
        if (saved) {
          // Draft and baseline both become the saved record, so a second save compares the file
          // with what this one wrote.
          p.workspace_draft = *saved;
          p.workspace_baseline = *saved;
          p.workspace_error.reset();
          p.notice = std::string(kDocumentSettingsSaved);
          pcx.emit(SettingsPanelEvent{panel_event::WorkspaceSettingsLoaded{*saved}});
        } else {
          // Draft and baseline stay, so the user's values are kept for another try. After a
          // refusal because the file changed, the old baseline keeps refusing until a reload,
          // unless the file returns to its former content.
          p.workspace_error = saved.error();
        }
        pcx.notify();
      });
    });
  }));
  cx.notify();
}

void SettingsPanel::reload_workspace_yaml(Cx& cx) {
  // No baseline is asked for, unlike in a save: a reload is how a missing one is regained.
  if (is_busy()) return;
  operation_in_flight = true;
  auto job = cx.app().background_executor().spawn([dir = state_directory] { return read_workspace_yaml_file(dir); });
  preferences_task.store(cx.spawn([job = std::move(job)](glaze::WeakEntity<SettingsPanel> weak,
                                                         glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto read = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](SettingsPanel& p, Cx& pcx) {
        p.operation_in_flight = false;
        p.preferences_task.finish();
        if (read) {
          p.workspace_draft = *read;
          p.workspace_baseline = *read;
          p.workspace_error.reset();
          // Must follow the new draft. The next save takes the folder names from the input fields,
          // so stale fields would write the old names back.
          p.refresh_form(pcx);
          pcx.emit(SettingsPanelEvent{panel_event::WorkspaceSettingsLoaded{*read}});
        } else {
          p.workspace_error = read.error();
          // Without a baseline there is nothing to compare the file with, so saving and folder
          // picking stop here. The draft is kept.
          p.workspace_baseline.reset();
        }
        pcx.notify();
      });
    });
  }));
  cx.notify();
}

void SettingsPanel::choose_document_directory(Cx& cx) {
  if (is_busy() || !workspace_baseline) return;
  glaze::PathPromptOptions options;
  options.files = false;
  options.directories = true;
  options.multiple = false;
  options.prompt = std::string(kDocumentDirectoryPrompt);
  auto answer = cx.app().platform().prompt_for_paths(std::move(options));
  // Only waits for the user: the slot is full, but nothing is in flight.
  preferences_task.store(cx.spawn([answer = std::move(answer)](glaze::WeakEntity<SettingsPanel> weak,
                                                               glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto chosen = co_await std::move(answer);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](SettingsPanel& p, Cx& pcx) {
        p.preferences_task.finish();
        if (chosen && !*chosen) return pcx.notify();  // cancelled
        // By now the answer is either an error or a list; anything but exactly one path counts as
        // no selection and leaves the draft alone.
        if (!chosen || (*chosen)->size() != 1)
          return p.set_status(std::string(kDocumentDirectoryNotSelected), pcx);
        // Checked by the save, like a typed one.
        p.workspace_draft.documents_directory = replace_invalid_utf8((*chosen)->front().native());
        // Only the draft has changed. The baseline still describes the file, so the later save can
        // tell this choice from a hand edit.
        p.notice = std::string(kDocumentDirectorySelected);
        pcx.notify();
      });
    });
  }));
  cx.notify();
}

void SettingsPanel::edit_workspace_yaml(Cx& cx) {
  // Only announces the path; whoever handles the event opens it. There is no busy or baseline
  // check, so a file that failed to load can still be opened for repair.
  cx.emit(SettingsPanelEvent{
      panel_event::OpenFile{std::filesystem::path(state_directory) / "Settings" / std::string(hs::kWorkspaceYamlEntry)}});
}

}  // namespace halvo::ui::settings
