#include "ui/chat/transcript_sync.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "glaze/app/app.h"
#include "glaze/app/task.h"

namespace halvo::ui::chat {
namespace {

namespace md = chat_markdown;

std::string_view role_label(ChatRole role) {
  switch (role) {
    case ChatRole::system: return "system";
    case ChatRole::developer: return "developer";
    case ChatRole::user: return "user";
    case ChatRole::assistant: return "assistant";
    case ChatRole::tool: return "tool";
  }
  return "assistant";
}

std::string tool_key(const ToolCall& call) {
  std::string key = call.id;
  for (const auto* part : {&call.type, &call.function.name, &call.function.arguments}) {
    key.push_back('\0');
    key += *part;
  }
  return key;
}

class Interner {
 public:
  explicit Interner(const md::TranscriptSnapshot* previous) : previous_(previous) {}

  md::SharedText text(std::size_t i, const std::string& key, std::string_view role, std::string_view body) {
    if (const auto* at = entry_at<md::MessageEntry>(i)) {
      if (at->role == role && at->text && *at->text == body) return at->text;
      if (at->key == key) return fresh(body);
    }
    if (previous_ && !by_text_) {
      by_text_.emplace();
      for (const auto& entry : previous_->entries)
        if (const auto* m = std::get_if<md::MessageEntry>(&entry); m && m->text) by_text_->try_emplace(*m->text, m->text);
    }
    if (by_text_)
      if (auto found = by_text_->find(std::string(body)); found != by_text_->end()) return found->second;
    return fresh(body);
  }

  md::SharedToolCall call(std::size_t i, const ToolCall& call) {
    if (const auto* at = entry_at<md::ToolEntry>(i)) {
      if (*at->call == call) return at->call;
      return std::make_shared<const ToolCall>(call);
    }
    if (previous_ && !by_call_) {
      by_call_.emplace();
      for (const auto& entry : previous_->entries)
        if (const auto* t = std::get_if<md::ToolEntry>(&entry)) by_call_->try_emplace(tool_key(*t->call), t->call);
    }
    if (by_call_)
      if (auto found = by_call_->find(tool_key(call)); found != by_call_->end() && *found->second == call)
        return found->second;
    return std::make_shared<const ToolCall>(call);
  }

 private:
  template <typename T>
  const T* entry_at(std::size_t i) const {
    if (!previous_ || i >= previous_->entries.size()) return nullptr;
    return std::get_if<T>(&previous_->entries[i]);
  }
  static md::SharedText fresh(std::string_view body) { return std::make_shared<const std::string>(body); }

  const md::TranscriptSnapshot* previous_;
  std::optional<std::unordered_map<std::string, md::SharedText>> by_text_;
  std::optional<std::unordered_map<std::string, md::SharedToolCall>> by_call_;
};

}  // namespace

md::SharedSnapshot build_transcript_snapshot(const Conversation& conversation, const md::SharedSnapshot& previous) {
  md::TranscriptSnapshot snapshot;
  Interner intern(previous.get());
  auto message = [&](std::string key, std::string_view role, std::string_view body) {
    auto text = intern.text(snapshot.entries.size(), key, role, body);
    snapshot.entries.emplace_back(std::in_place_type<md::MessageEntry>, std::move(key), std::string(role), std::move(text));
  };
  auto tool = [&](const ToolCall& call) {
    snapshot.entries.push_back(md::ToolEntry{intern.call(snapshot.entries.size(), call)});
  };
  std::vector<VeyInputRequest> trailing;
  if (conversation.vey) {
    for (const auto& m : conversation.vey->snapshot.messages) message(m.id, m.role, m.text);
    trailing = conversation.vey->snapshot.requests;
  } else {
    for (std::size_t i = 0; i < conversation.messages.size(); ++i) {
      const auto& m = conversation.messages[i];
      message("cloud." + std::to_string(i), role_label(m.role), m.content.value_or(std::string()));
      for (const auto& call : m.tool_calls) tool(call);
    }
    if (!conversation.partial.empty()) {
      message("cloud." + std::to_string(conversation.messages.size()), "assistant", conversation.partial);
      for (const auto& call : conversation.partial_tools) tool(call);
    }
  }
  if (previous && previous->trailing && *previous->trailing == trailing)
    snapshot.trailing = previous->trailing;
  else
    snapshot.trailing = std::make_shared<const std::vector<VeyInputRequest>>(std::move(trailing));
  return std::make_shared<const md::TranscriptSnapshot>(std::move(snapshot));
}

void sync_transcript(ChatPanel& panel, glaze::Context<ChatPanel>& cx) {
  auto& state = panel.transcript;
  if (state.select(panel.store.selected)) {
    panel.code_blocks.clear();
    panel.table_scroll_handles.clear();
    panel.transcript_task.reset();  // the switched-away conversation's rebuild is never shown
  }
  const Conversation* conversation = panel.shown_conversation();
  if (!state.wants_rebuild(panel.transcript_revision(), conversation != nullptr)) return;
  auto ticket =
      state.start(build_transcript_snapshot(*conversation, state.transcript_snapshot()), panel.transcript_revision());
  auto job = cx->background_executor().spawn(
      [snapshot = ticket.snapshot, previous = ticket.previous, shown = ticket.shown] {
        return md::rebuild_transcript(snapshot, previous, shown);
      });
  panel.transcript_task = cx.spawn([job = std::move(job), ticket = std::move(ticket)](
                                        glaze::WeakEntity<ChatPanel> weak, glaze::AsyncApp app) mutable
                                        -> glaze::Future<void> {
        md::RebuildResult result = co_await job;
        // A panel that is gone takes nothing.
        (void)app.update([&](glaze::App& a) {
          (void)weak.update(a, [&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
            const auto completion = p.transcript.complete(ticket, std::move(result), p.transcript_revision());
            if (completion == md::Completion::discarded) return;
            // This rebuild is the one held: it lets go of its own handle without cancelling itself.
            if (p.transcript_task) std::move(*p.transcript_task).detach();
            p.transcript_task.reset();
            if (completion == md::Completion::applied) cx.notify();
            sync_transcript(p, cx);  // the follow-up when the revision moved on meanwhile
          });
        });
      });
}

}  // namespace halvo::ui::chat
