#pragma once
// Records the completed replies a chat panel emits, as the workspace receives them.

#include <vector>

#include "glaze/app/context.h"
#include "ui/chat/chat_panel.h"

namespace halvo::ui::chat {

struct ReplyRecorder {
  std::vector<SpokenReplyHandoff> handoffs;
  glaze::Subscription subscription;
};

inline glaze::Entity<ReplyRecorder> record_replies(glaze::App& app, const glaze::Entity<ChatPanel>& panel) {
  return app.new_entity<ReplyRecorder>([&](glaze::Context<ReplyRecorder>& cx) {
    ReplyRecorder recorder;
    recorder.subscription = cx.subscribe<ChatReplyCompleted>(
        panel, [](ReplyRecorder& r, const auto&, const ChatReplyCompleted& completed, auto&) {
          r.handoffs.push_back(completed.handoff);
        });
    return recorder;
  });
}

}  // namespace halvo::ui::chat
