#pragma once
// The workspace's two capture drafts as the capture reads them: which draft a mode selects,
// each draft's recovery owner and capture date, and which draft an owner identity belongs to.

#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "foundation/uuid/uuid.h"
#include "ui/capture/capture_date.h"
#include "ui/capture/capture_save.h"
#include "ui/capture/capture_texts.h"
#include "ui/retained_state/retained_state.h"
#include "domain/state/workspace_mode.h"

namespace halvo::workspace::capture_drafts {

inline std::optional<capture::DraftKind> kind_of(WorkspaceMode mode) {
  if (mode == WorkspaceMode::notes) return capture::DraftKind::notes;
  if (mode == WorkspaceMode::voice) return capture::DraftKind::voice;
  return std::nullopt;
}

inline WorkspaceMode mode_of(capture::DraftKind kind) {
  return kind == capture::DraftKind::notes ? WorkspaceMode::notes : WorkspaceMode::voice;
}

inline retained::CaptureState& draft_of(retained::RetainedState& state, capture::DraftKind kind) {
  return kind == capture::DraftKind::notes ? state.capture : state.voice_capture;
}
inline const retained::CaptureState& draft_of(const retained::RetainedState& state, capture::DraftKind kind) {
  return kind == capture::DraftKind::notes ? state.capture : state.voice_capture;
}

// The draft's recovery owner, or the refusal the notice shows.
inline std::variant<Uuid, std::string> recovery_owner(const retained::CaptureState& draft) {
  if (!draft.recording_owner) return std::string(capture::kNoRecoveryOwner);
  auto parsed = Uuid::parse(*draft.recording_owner);
  if (!parsed) return fmt::format(fmt::runtime(capture::kInvalidRecoveryOwner), parsed.error().message);
  return *parsed;
}

// The draft's capture date (now when none was recorded), or the refusal.
inline std::variant<audio::CaptureTime, std::string> capture_date(const retained::CaptureState& draft) {
  if (!draft.captured_at) return audio::capture_time_now();
  auto parsed = capture::parse_capture_date(*draft.captured_at);
  if (!parsed) return fmt::format(fmt::runtime(capture::kInvalidCaptureDate), parsed.error().message);
  return *parsed;
}

// The single draft whose owner is `owner`; none when neither or both are.
inline std::optional<capture::DraftKind> destination_of_capture(const retained::RetainedState& state, const Uuid& owner) {
  std::optional<capture::DraftKind> found;
  int matches = 0;
  for (capture::DraftKind kind : {capture::DraftKind::notes, capture::DraftKind::voice}) {
    auto parsed = recovery_owner(draft_of(state, kind));
    if (auto* id = std::get_if<Uuid>(&parsed); id && *id == owner) {
      found = kind;
      ++matches;
    }
  }
  return matches == 1 ? found : std::nullopt;
}

inline bool draft_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace halvo::workspace::capture_drafts
