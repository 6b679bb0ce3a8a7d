// The Files and Sources pages' list edits: file-search folders added through the folder picker
// and removed one by one, and the source channels switched on and off. Each stays in the draft
// until the preferences are saved.

#include <algorithm>

#include "foundation/utf8.h"
#include "glaze/app/app.h"
#include "glaze/app/context.h"
#include "glaze/platform/path_prompt_closure.h"
#include "ui/settings/settings_panel.h"

namespace halvo::ui::settings {

namespace {
using Cx = glaze::Context<SettingsPanel>;
inline constexpr std::string_view kFoldersPrompt = "Choose file search folders";
inline constexpr std::string_view kFoldersSelected = "Folders selected. Save settings to apply.";
inline constexpr std::string_view kPickerClosed = "Folder picker closed: ";
inline constexpr std::string_view kPickerFailed = "Folder picker failed: ";
}  // namespace

// An unknown channel is shown under its own identifier. In that case the result views the caller's
// characters, so it must not outlive them.
std::string_view source_channel_name(std::string_view channel) {
  if (channel == "com.stelk.launcher") return "Stelk Launcher";
  if (channel == "com.tinycast.app") return "Tinycast";
  return channel;
}

void SettingsPanel::add_file_search_folders(Cx& cx) {
  if (is_busy() || !preferences_loaded) return;
  glaze::PathPromptOptions options;
  options.files = false;
  options.directories = true;
  options.multiple = true;
  options.prompt = std::string(kFoldersPrompt);
  auto answer = cx.app().platform().prompt_for_paths(std::move(options));
  // The picker's answer is awaited without marking an operation in flight; the stored task alone
  // stands for the open prompt.
  preferences_task.store(cx.spawn([answer = std::move(answer)](glaze::WeakEntity<SettingsPanel> weak,
                                                               glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto chosen = co_await std::move(answer);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](SettingsPanel& p, Cx& pcx) {
        // Done before the outcome is looked at, so the early returns for an error or a cancelled
        // prompt release the slot too.
        p.preferences_task.finish();
        if (!chosen) {
          const std::string& why = chosen.error().message;
          // A prompt that was closed and one that failed both arrive as errors; only the leading
          // words differ, and the error's own message follows.
          const bool closed = glaze::is_path_prompt_closure(chosen.error());
          p.set_status((closed ? std::string(kPickerClosed) : std::string(kPickerFailed)) + why, pcx);
          return;
        }
        if (!*chosen) return;  // cancelled
        for (const auto& path : **chosen) {
          // Cleaned before the comparison, since the list holds cleaned text; comparing the raw
          // path could miss an entry already there.
          std::string text = replace_invalid_utf8(path.native());
          // Checked against the growing list, so repeats within one selection are dropped as well.
          // With "/a" listed, choosing "/a" and "/b" leaves "/a", "/b".
          if (std::ranges::find(p.draft.file_search_folders, text) == p.draft.file_search_folders.end())
            p.draft.file_search_folders.push_back(std::move(text));
        }
        p.notice = std::string(kFoldersSelected);
        pcx.notify();
      });
    });
  }));
}

void SettingsPanel::remove_file_search_folder(const std::string& folder, Cx& cx) {
  if (!edit_draft(cx)) return;
  // Removes each equal entry and does nothing when the folder is not listed.
  std::erase(draft.file_search_folders, folder);
  cx.notify();
}

void SettingsPanel::toggle_source_channel(const std::string& channel, bool listed, Cx& cx) {
  if (!edit_draft(cx)) return;
  // The flag tells the state before the click, so true switches the channel off. Switching on
  // appends: with "a", "b" listed, turning "a" off and on again gives "b", "a".
  if (listed) std::erase(draft.source_channels, channel);
  else draft.source_channels.push_back(channel);
  cx.notify();
}

}  // namespace halvo::ui::settings
