#include "ui/chat/chat_actions.h"

#include <algorithm>

#include "foundation/uuid/uuid.h"
#include "glaze/app/app.h"
#include "ui/chat/thread_rail.h"

namespace halvo::ui::chat {
namespace {

using PanelContext = glaze::Context<ChatPanel>;

bool account_connection(const ChatPanel& panel) {
  return !panel.vey_connection && panel.provider && panel.provider->provider == ProviderKind::halvo_gateway;
}

void close_owner_screens(ChatPanel& panel) {
  panel.selected_group.reset();
  panel.repl_open = false;
  panel.store.group_selection.erase(panel.connection_namespace);
}

std::optional<std::string> prefixed(ChatPanel& panel, std::string_view key, PanelContext& cx, bool& matched) {
  matched = true;
  auto argument = [&](std::string_view prefix) -> std::optional<std::string> {
    if (!key.starts_with(prefix)) return std::nullopt;
    return std::string(key.substr(prefix.size()));
  };
  if (auto id = argument("group.remove.confirm:")) {
    if (panel.removing_group != *id || panel.selected_group != *id || panel.group_busy)
      return "This group removal confirmation is no longer current.";
    panel.store.groups.erase(*id);
    panel.selected_group.reset();
    panel.store.group_selection.erase(panel.connection_namespace);
    panel.removing_group.reset();
    panel.renaming_group.reset();
    panel.announce_thread();
    panel.save_conversations();
    cx.notify();
    return std::nullopt;
  }
  if (auto found = panel.code_blocks.find(std::string(key)); found != panel.code_blocks.end()) {
    if (!panel.store.selected || found->second.first != *panel.store.selected)
      return "This code block belongs to a different conversation.";
    glaze::ClipboardItem item;
    item.entries.push_back(glaze::ClipboardString{found->second.second, std::nullopt});
    cx->platform().write_to_clipboard(std::move(item));
    return std::nullopt;
  }
  if (auto id = argument("group.select:")) return select_group(panel, *id, cx);
  if (auto id = argument("group.member:")) {
    bool listed = std::any_of(panel.hosted_threads.begin(), panel.hosted_threads.end(),
                              [&](const auto& thread) { return thread.id == *id; });
    if (!panel.group_form_open || panel.hosted_namespace != panel.connection_namespace || !listed)
      return "Refresh this account's group candidates first.";
    if (!panel.group_candidates.erase(*id)) panel.group_candidates.insert(*id);
    cx.notify();
    return std::nullopt;
  }
  if (auto conversation = argument("thread:")) {
    auto found = panel.store.conversations.find(*conversation);
    if (found == panel.store.conversations.end() || found->second->conversation_namespace != panel.connection_namespace)
      return "This conversation is not in the active account namespace.";
    select_thread(panel, *conversation);
    cx.notify();
    return std::nullopt;
  }
  matched = false;
  return std::nullopt;
}

}  // namespace

void new_conversation(ChatPanel& panel, PanelContext& cx) {
  if (panel.closing || !panel.saving_enabled) {
    panel.status = "Recover conversation storage before changing conversations.";
    cx.notify();
    return;
  }
  close_owner_screens(panel);
  auto id = Uuid::random_v4();
  if (!id) {
    panel.status = "A new conversation could not be started: " + id.error().message;
    cx.notify();
    return;
  }
  std::string key = panel.connection_namespace + ":" + id->to_string();
  Conversation conversation;
  conversation.title = std::string(kNewConversationTitle);
  conversation.conversation_namespace = panel.connection_namespace;
  if (account_connection(panel)) conversation.recipient = ChatRecipient::Bexa;
  panel.store.conversations.emplace(key, SharedRecord<Conversation>(std::move(conversation)));
  panel.store.selected = key;
  panel.save_conversations();
  panel.announce_thread();
  cx.notify();
}

std::optional<std::string> select_group(ChatPanel& panel, const std::string& id, PanelContext& cx) {
  auto found = panel.store.groups.find(id);
  if (found == panel.store.groups.end() || found->second.group_namespace != panel.connection_namespace)
    return "This group belongs to another account.";
  panel.selected_group = id;
  panel.configuration_open = false;
  panel.renaming_group.reset();
  panel.removing_group.reset();
  panel.recipient_chooser_open = false;
  panel.group_form_open = false;
  panel.store.group_selection[panel.connection_namespace] = id;
  panel.repl_open = false;
  panel.announce_thread();
  panel.compact_shown.reset();
  panel.request(ChatPanelRequest{ChatPanelRequestCode::show_chat, std::nullopt, std::nullopt});
  panel.save_conversations();
  cx.notify();
  return std::nullopt;
}

std::optional<std::string> choose_recipient(ChatPanel& panel, ChatRecipient persona, PanelContext& cx) {
  if (!account_connection(panel) || !panel.is_idle())
    return "Finish the current operation and choose the Halvo account connection before changing recipient.";
  new_conversation(panel, cx);
  if (!panel.store.selected) return "No conversation is selected.";
  auto found = panel.store.conversations.find(*panel.store.selected);
  if (found == panel.store.conversations.end()) return "The conversation is missing.";
  auto& conversation = found->second.edit();
  std::string name(recipient_name(persona));
  conversation.configuration.name = name;
  std::string seed = name;
  std::transform(seed.begin(), seed.end(), seed.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  conversation.configuration.avatarSeed = seed;
  conversation.recipient = persona;
  panel.selected_group.reset();
  panel.recipient_chooser_open = false;
  panel.save_conversations();
  cx.notify();
  return std::nullopt;
}

std::optional<std::string> handle_action(ChatPanel& panel, std::string_view key, PanelContext& cx) {
  if (panel.closing) return std::string(kChatClosing);
  bool matched = false;
  auto refusal = prefixed(panel, key, cx, matched);
  if (matched) return refusal;
  auto request = [&](ChatPanelRequestCode code) {
    panel.request(ChatPanelRequest{code, std::nullopt, std::nullopt});
    return std::optional<std::string>();
  };
  if (key == "chat.recipients") {
    panel.recipient_chooser_open = true;
    panel.group_form_open = false;
    panel.actions_menu_open = false;
    panel.configuration_open = false;
    panel.compact_shown.reset();
    request(ChatPanelRequestCode::show_chat);
  } else if (key == "chat.recipient.bexa") {
    return choose_recipient(panel, ChatRecipient::Bexa, cx);
  } else if (key == "chat.recipient.pivra") {
    return choose_recipient(panel, ChatRecipient::Pivra, cx);
  } else if (key == "chat.groups.new") {
    panel.recipient_chooser_open = false;
    panel.group_form_open = true;
    panel.actions_menu_open = false;
    panel.group_candidates.clear();
    panel.compact_shown.reset();
    request(ChatPanelRequestCode::show_chat);
  } else if (key == "chat.group.remove") {
    panel.removing_group = panel.selected_group;
  } else if (key == "chat.owner.close") {
    panel.recipient_chooser_open = false;
    panel.group_form_open = false;
    close_owner_screens(panel);
    panel.renaming_group.reset();
    panel.removing_group.reset();
    panel.announce_thread();
    panel.save_conversations();
  } else if (key == "chat.rail.new-thread") {
    new_conversation(panel, cx);
  } else if (key == "chat.actions") {
    panel.actions_menu_open = !panel.actions_menu_open;
  } else if (key == "chat.agent.setup") {
    if (panel.active_thread()) {
      panel.configuration_open = true;
    } else {
      panel.notice =
          "No conversation setup is selected. Open or start a conversation to configure its agent; connection setup is "
          "available in Settings.";
      request(ChatPanelRequestCode::open_chat_settings);
    }
    panel.actions_menu_open = false;
  } else if (key == "chat.composer.setup") {
    if (panel.selected_group || panel.repl_open)
      return "Configure hosted members in the group creator; the native REPL uses the verified account model.";
    if (panel.dictation_running) return "Stop dictation before changing conversation setup.";
    panel.configuration_open = !panel.configuration_open;
  } else if (key == "chat.sidecar") {
    return request(ChatPanelRequestCode::toggle_sidecar);
  } else if (key == "chat.back-to-source") {
    return request(ChatPanelRequestCode::back_to_source);
  } else if (key == "chat.threads") {
    return request(ChatPanelRequestCode::toggle_rail);
  } else if (key == "workspace.size.toggle") {
    return request(ChatPanelRequestCode::toggle_size);
  } else if (key == "chat.settings") {
    return request(ChatPanelRequestCode::open_chat_settings);
  } else if (key == "chat.account") {
    if (!account_connection(panel) || !panel.connection_namespace.starts_with("unbound."))
      return "This Chat connection already has an account.";
    return request(ChatPanelRequestCode::open_account_settings);
  } else if (key == "chat.stop") {
    panel.stop_reply(cx);
  } else {
    return std::string(kActionUnavailable);
  }
  cx.notify();
  return std::nullopt;
}

}  // namespace halvo::ui::chat
