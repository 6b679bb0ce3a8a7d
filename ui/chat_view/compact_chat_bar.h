#pragma once
// The compact chat bar's parts that the chat panel draws into the workspace's shared bar
// ("chat.shared-bar"): beside the composer the chat's button ("chat.stop" while a reply is in
// progress, else "chat.send"), the checking mark "chat.composer.checking" and, without a bound
// account, "chat.composer.setup"; below the bar the reply area, the notices
// "chat.compact.notice.{n}", the context line "chat.compact.source" and the controls
// "chat.compact.reconnect", "chat.compact.connection.return" and "chat.compact.new-conversation"
// when the panel offers them.
// Every button runs its chat action on the panel.
//
//   auto controls = composer_controls(panel, cx);
//   auto body = compact_body(panel, reply_view.render(dark, palette), cx);

#include <cstddef>
#include <optional>
#include <string_view>

#include "glaze/app/context.h"
#include "glaze/window/element.h"

namespace halvo::ui::chat {
class ChatPanel;
}  // namespace halvo::ui::chat

namespace halvo::ui::chat_view {

inline constexpr std::string_view kChecking = "…";
inline constexpr std::string_view kCheckingLabel = "Checking the Chat service";
inline constexpr std::string_view kSetUpChat = "Set up Chat";

// The composer's chat controls, in a row.
glaze::AnyElement composer_controls(chat::ChatPanel& panel, glaze::Context<chat::ChatPanel>& cx);
// What lies below the bar: `reply` (the reply view's element, if any) and the panel's lines and
// controls; none with nothing to show.
std::optional<glaze::AnyElement> compact_body(chat::ChatPanel& panel, std::optional<glaze::AnyElement> reply,
                                              glaze::Context<chat::ChatPanel>& cx);
// The height the compact window grows by for the body: 0 with nothing to show; otherwise 12, and
// 18 a row of the reply (`reply_rows`, none without one) and of the notices, 18 for the context
// line and 28 for the controls, kept between 32 and 240.
double compact_body_height(const chat::ChatPanel& panel, std::optional<std::size_t> reply_rows);

}  // namespace halvo::ui::chat_view
