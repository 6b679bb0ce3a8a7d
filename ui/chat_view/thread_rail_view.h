#pragma once
// The thread rail drawn beside the chat panel: the namespace's saved groups as buttons, then
// the conversations filtered by the search text as a list whose rows select their thread. The
// workspace draws it with the chat panel's entity context; the panel keeps its `ThreadRailView`.
//
//   auto rail = chat_view::render_thread_rail(panel, rail_view, cx);

#include <memory>

#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "glaze/list_model/list_state.h"
#include "ui/chat/thread_rail.h"

namespace halvo::ui::chat_view {

struct ThreadRailView {
  chat::ThreadRailCache entries;
  std::shared_ptr<glaze::ListState> list = std::make_shared<glaze::ListState>(glaze::ListAlignment::Top, 0.0f);
};

glaze::AnyElement render_thread_rail(chat::ChatPanel& panel, ThreadRailView& rail, glaze::Context<chat::ChatPanel>& cx);
// The rail with the panel's own view state (made on the first draw).
glaze::AnyElement render_thread_rail(chat::ChatPanel& panel, glaze::Context<chat::ChatPanel>& cx);

glaze::AnyElement render_thread_row(chat::ChatPanel& panel, const chat::ThreadEntry& entry,
                                    glaze::Context<chat::ChatPanel>& cx);

}  // namespace halvo::ui::chat_view
