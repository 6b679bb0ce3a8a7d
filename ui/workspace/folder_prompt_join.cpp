// The desktop's folder prompt for the panels that keep a workspace folder (Projects, Scheduled
// Tasks): one folder, no files, and the answer handed back on the workspace.

#include "ui/workspace/workspace.h"

namespace halvo::workspace {

glaze::Task<void> Workspace::ask_for_folder(std::string prompt, FolderChosen chosen, glaze::Context<Workspace>& cx) {
  glaze::PathPromptOptions options;
  options.files = false;
  options.directories = true;
  options.multiple = false;
  options.prompt = std::move(prompt);
  auto answer = cx.app().platform().prompt_for_paths(std::move(options));
  auto apply = [answer = std::move(answer), chosen = std::move(chosen)](glaze::WeakEntity<Workspace> weak,
                                                                        glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto paths = co_await std::move(answer);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, glaze::Context<Workspace>& wcx) { chosen(ws, paths, wcx); });
    });
  };
  return cx.spawn(std::move(apply));
}

}  // namespace halvo::workspace
