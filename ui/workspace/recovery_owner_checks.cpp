/*
 * Goes over the two drafts twice, dates first and then owners with their dictation recovery, and
 * ends by comparing the two owners. A finding does not stop the later checks, so one draft can add
 * several sentences. The list comes back empty when nothing is found.
 */
#include "ui/workspace/recovery_owner_checks.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "domain/state/identifiers.h"
#include "foundation/uuid/uuid.h"
#include "ui/capture/capture_date.h"
#include "ui/retained_state/retained_state.h"

namespace halvo::workspace {

namespace {

// The owner's findings keep the draft as it was saved, and say so.
constexpr std::string_view kBytesKept = " Private saved bytes are unchanged.";

// An error's text as the end of a sentence that more words follow.
std::string ended(std::string text) {
  // The next sentence is joined straight on, so the text must end as one: "bad length" becomes
  // "bad length.", "Bad length!" stays, and empty text becomes a lone full stop.
  if (text.empty() || (text.back() != '.' && text.back() != '!' && text.back() != '?')) text += '.';
  return text;
}

// Refers to the draft inside the caller's state without copying it, so it must not outlive that
// state.
struct SavedDraft {
  std::string_view title;
  const retained::CaptureState& draft;
};

}  // namespace

std::vector<std::string> capture_recovery_notices(const retained::RetainedState& state) {
  const std::array<SavedDraft, 2> drafts{{{"Notes", state.capture}, {"Voice", state.voice_capture}}};
  std::vector<std::string> notices;
  for (const auto& [title, draft] : drafts) {
    if (!draft.captured_at) continue;
    if (auto date = capture::parse_capture_date(*draft.captured_at); !date)
      notices.push_back(
          fmt::format("{} recovery date is unreadable; its saved bytes are unchanged: {}", title, date.error().message));
  }
  // Indexed like drafts: 0 is Notes, 1 is Voice. A slot is filled only by an owner that parsed and
  // is not nil.
  std::array<std::optional<Uuid>, 2> owners;
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    const auto& [title, draft] = drafts[i];
    // A draft saved before it ever recorded has no owner yet; the capture gives it one.
    if (draft.recording_owner) {
      const std::string& text = *draft.recording_owner;
      auto parsed = Uuid::parse(text);
      if (text.empty() || (parsed && parsed->is_nil()))
        notices.push_back(fmt::format("{} has an empty capture recovery owner.{}", title, kBytesKept));
      else if (!parsed)
        notices.push_back(fmt::format("{} capture recovery owner is invalid: {}{}", title, ended(parsed.error().message), kBytesKept));
      else
        owners[i] = *parsed;
    }
    // Runs for a missing or already reported owner too.
    if (auto checked = state::check_dictation_recovery(draft.recording_owner, draft.dictation_recovery); !checked)
      notices.push_back(fmt::format("{} dictation recovery is invalid: {}{}", title, ended(checked.error().message), kBytesKept));
  }
  // Two drafts without a usable owner are no clash, so both slots must be filled before their
  // values are compared.
  if (owners[0] && owners[1] && *owners[0] == *owners[1])
    notices.push_back(fmt::format("Notes and Voice have the same recovery owner. Both saved drafts are retained.{}", kBytesKept));
  return notices;
}

}  // namespace halvo::workspace
