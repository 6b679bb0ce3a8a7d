#pragma once
// The last pipeline step: the local language model tidies the shaped text; its answer is kept
// only when it passes plausibility checks.

#include <optional>
#include <string>
#include <string_view>

#include "platform/dictation/shaper.h"

namespace halvo::dictation {

inline constexpr int kCleanUpTimeoutSeconds = 6;
inline constexpr std::size_t kMinWordsForCleanUp = 3;
inline constexpr double kMaxAnswerRatio = 1.4;
inline constexpr double kMinAnswerRatio = 0.4;
inline constexpr double kMinOneLineTerminalRatio = 0.05;

// The chat-completions request body for the shaped text.
std::string clean_up_request_body(std::string_view shaped, DestinationClass destination);
// The answer's content with think spans cut and trimmed, when it passes the checks.
std::optional<std::string> accept_answer(std::string_view content, std::string_view shaped, DestinationClass destination);
// Whether the reply body carries an acceptable answer.
std::optional<std::string> answer_from_reply(std::string_view body, std::string_view shaped, DestinationClass destination);

std::optional<std::string> clean_up_with_local_model(std::string_view shaped, DestinationClass destination);

}  // namespace halvo::dictation
