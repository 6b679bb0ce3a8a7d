#pragma once
// The texts of dictation's refusals in the workspace, and its waits.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "domain/state/workspace_mode.h"
#include "ui/chat_dictation/composer_binding.h"

namespace halvo::workspace {

inline constexpr std::string_view kDraftUnavailable = "The draft is unavailable.";
inline constexpr std::string_view kDraftEditorUnavailable = "The draft editor is unavailable.";
inline constexpr std::string_view kReadOnlyPreviewNoDictation = "This read-only preview has no dictation owner.";
inline constexpr std::string_view kStopRecordingBeforeDictating = "Stop the current recording before dictating.";
inline constexpr std::string_view kDraftEditorSettling = "Wait for the current draft editor to settle before dictating.";
inline constexpr std::string_view kDictationSaveFailed = "Dictation draft save failed: ";
// How often the dictation's microphone status is read while the workspace lives.
inline constexpr auto kDictationStatusPoll = std::chrono::milliseconds(75);
// At quit a running recording gets this long to stop; what it saved stays retained either way.
inline constexpr auto kQuitDictationStop = std::chrono::seconds(4);


}  // namespace halvo::workspace
