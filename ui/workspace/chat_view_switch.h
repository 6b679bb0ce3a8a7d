#pragma once
// How a switch into the Chat mode is presented: with a conversation, the native REPL or one of
// Chat's own screens open, Chat needs the workspace presentation's room, unless the caller asked
// for one of the compact, full-size or focus presentations.

#include <cstdint>

namespace halvo::ui::chat {
class ChatPanel;
}

namespace halvo::workspace {

// A conversation or the REPL is open, or the configuration or group form is.
bool chat_has_open_view(const ui::chat::ChatPanel& panel);

// The presentation a switch into Chat takes for the `requested` one.
std::uint8_t chat_presentation(std::uint8_t requested, bool open_view);

}  // namespace halvo::workspace
