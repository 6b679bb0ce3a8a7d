#pragma once
// The chat session driver: reads frames, keeps the conversation and its journal, asks the
// model, vets and runs the commands it proposes in the harness's terminal, and reports every
// step as an event line.

#include <string>

#include "jux/chat/protocol.h"

namespace jux::chat {

class ChatEventSink {
 public:
  virtual ~ChatEventSink() = default;
  // True when the line was delivered.
  virtual bool emit(const std::string& line) = 0;
};

inline constexpr std::chrono::seconds kConsentTimeout{300};

extern const std::string_view kSystemPrompt;

// The whole session; 0 when it ended normally, 1 on a set-up failure or a closed output.
int run_session(const ChatConfig& config, ChatEventSink& sink, Inbox& inbox);

}  // namespace jux::chat
