#pragma once
// The chat panel as an entity of the application: built (its store loaded) inline, its jobs on
// the application's executors, its continuations main-thread tasks holding a weak handle, and
// its shutdown as one task the quit protocol awaits.
//
//   auto panel = chat::new_chat_panel(app, state_directory);
//   panel.update(app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) { p.send_message(text, cx); });
//   glaze::Task<std::optional<std::string>> quit = chat::shutdown_chat(app, panel);

#include <optional>
#include <string>

#include "glaze/app/app.h"
#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "ui/chat/chat_panel.h"

namespace halvo::ui::chat {

glaze::Entity<ChatPanel> new_chat_panel(glaze::App& app, std::string state_directory,
                                        const EnvironmentLookup& environment = process_environment());

// Prepares the shutdown on the main thread, runs the job on the background executor and puts
// its result back into the panel; the error text, or none.
glaze::Task<std::optional<std::string>> shutdown_chat(glaze::App& app, const glaze::Entity<ChatPanel>& panel);

}  // namespace halvo::ui::chat
