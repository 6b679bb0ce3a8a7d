#pragma once
// What a composer submission asks for, decided from its text alone: a mode switch, a refusal
// sentence that keeps the draft, or text handed to a destination mode. Slash commands name
// another destination; everything else goes to the composer's own mode.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "domain/state/workspace_mode.h"

namespace halvo::workspace {

// The presentations a submission can ask for; the compact ones come first.
inline constexpr std::uint8_t kCommandBarPresentation = 0;
inline constexpr std::uint8_t kResultsPresentation = 1;
inline constexpr std::uint8_t kWorkspacePresentation = 2;
inline constexpr std::uint8_t kExpandedPresentation = 3;

inline constexpr std::size_t kPaperRequestBytes = 8192;
inline constexpr std::string_view kPaperBlank = "Enter a Paper address or search.";
inline constexpr std::string_view kPaperTooLong = "The Paper request exceeds its limit; the draft is retained.";
inline constexpr std::string_view kNoTextComposer = "This destination has no text composer. Draft retained.";
inline constexpr std::string_view kChatRouteUnsettled =
    "Finish or recover the Chat account connection before routing text.";
inline constexpr std::string_view kRouteTargetChanged =
    "The destination account, session or tab changed. Both drafts retained; select it again.";
inline constexpr std::string_view kDestinationChanged =
    "The input destination changed. Its draft was retained; submit from the current destination.";

inline constexpr std::string_view kDestinationDraftUnavailable =
    "The destination draft is unavailable. Draft retained.";
inline constexpr std::string_view kDestinationEditing =
    "The destination has editing or composition in progress. Finish or clear it first; both drafts retained.";
inline constexpr std::string_view kCaptureBusyForRouting =
    "Finish recording, recovery or saving before routing text to this editor.";
inline constexpr std::string_view kEditorUnsaved =
    "This editor has unsaved text. Save or clear it before routing new text.";

inline constexpr std::string_view kInputOrSelectionChanged =
    "The input or service selection changed. Draft retained; submit from the current destination.";
inline constexpr std::string_view kServiceSelectionChanged =
    "The service selection changed. Its draft was retained; submit from the current destination.";

enum class CommandOutcome : std::uint8_t { UnknownCommand, MalformedCommand, MissingPayload };
std::string_view outcome_name(CommandOutcome outcome);
// "{outcome}: use an exact command followed by a space and text, ..."
std::string command_refusal(CommandOutcome outcome);

struct SwitchTo {
  WorkspaceMode mode;
  std::uint8_t presentation = kWorkspacePresentation;
  friend bool operator==(const SwitchTo&, const SwitchTo&) = default;
};
struct Refuse {
  std::string sentence;
  friend bool operator==(const Refuse&, const Refuse&) = default;
};
struct HandOver {
  WorkspaceMode mode;
  std::string text;
  bool routed = false;  // reached through a slash command from another composer
  friend bool operator==(const HandOver&, const HandOver&) = default;
};
using SubmitPlan = std::variant<SwitchTo, Refuse, HandOver>;

// The destination routed text is meant for: its mode and what it names inside that mode (the
// Chat account and conversation, the Terminal session, the Web tab); empty for other modes.
struct ComposerTarget {
  WorkspaceMode mode;
  std::string scope;
  friend bool operator==(const ComposerTarget&, const ComposerTarget&) = default;
};

// 1 to 255 bytes of ASCII letters, digits, "-", "." and "_", not starting with "-".
bool valid_application_id(std::string_view id);

// The decision for `text` submitted from the composer of `mode` shown in `presentation`.
SubmitPlan plan_submission(WorkspaceMode mode, std::uint8_t presentation, std::string_view text);

}  // namespace halvo::workspace
