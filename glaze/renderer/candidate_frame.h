#pragma once
// Candidate frames: every draw of a window opens a candidate with a 64-bit generation; only a
// candidate that is still current when it finishes (its contour masks ready, its native input
// handoff settled) becomes the window's active frame. The window's draw entry drives these
// states; they hold no window of their own.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/result.h"
#include "glaze/contour/contour_frame_budget.h"

namespace glaze {

inline constexpr std::string_view kCandidateGenerationExhausted = "candidate frame generation is exhausted";
inline constexpr std::string_view kCandidateSuperseded = "superseded candidate frame cannot activate";
inline constexpr std::string_view kCandidateTokenNeedsPrepaint = "candidate frame token requires actual prepaint";
inline constexpr std::string_view kCandidateGenerationUnavailable = "candidate frame generation is unavailable";

struct CandidateFrameToken {
  std::array<std::uint32_t, 2> window_id{};  // the first never zero
  std::uint64_t generation = 0;
  friend bool operator==(const CandidateFrameToken&, const CandidateFrameToken&) = default;
};

struct CandidateFrameStatus {
  enum class Kind { Ready, Pending, Failed } kind = Kind::Ready;
  std::string failure;  // with Failed
  static CandidateFrameStatus ready() { return {}; }
  static CandidateFrameStatus pending() { return {Kind::Pending, {}}; }
  static CandidateFrameStatus failed(std::string_view text) { return {Kind::Failed, std::string(text)}; }
  friend bool operator==(const CandidateFrameStatus&, const CandidateFrameStatus&) = default;
};

// The status a frame gets from its scene's contour budget.
CandidateFrameStatus candidate_status(const contour::ContourFrameBudget& budget);

class CandidateFrames {
 public:
  explicit CandidateFrames(std::array<std::uint32_t, 2> window_id, std::uint64_t last_generation = 0)
      : window_id_(window_id), last_generation_(last_generation) {}

  // Opens the next candidate. At the largest generation the window becomes exhausted for
  // good: current and active are cleared and every later draw fails the same way.
  halvo::Result<CandidateFrameToken> open();
  // The current token, for views painting during prepaint.
  halvo::Result<CandidateFrameToken> token(bool in_prepaint) const;
  // Activates the draw's token when it is still current; otherwise the status becomes
  // "superseded candidate frame cannot activate" and false is returned.
  bool activate(const CandidateFrameToken& token);
  // A newer open (or exhaustion) supersedes the current candidate.
  void record_status(CandidateFrameStatus status) { status_ = std::move(status); }

  const CandidateFrameStatus& status() const { return status_; }
  const std::optional<CandidateFrameToken>& current() const { return current_; }
  const std::optional<CandidateFrameToken>& active() const { return active_; }
  bool exhausted() const { return exhausted_; }
  std::uint64_t last_generation() const { return last_generation_; }

 private:
  std::array<std::uint32_t, 2> window_id_;
  std::uint64_t last_generation_;
  bool exhausted_ = false;
  std::optional<CandidateFrameToken> current_;
  std::optional<CandidateFrameToken> active_;
  CandidateFrameStatus status_;
};

// Handing platform text input from one client to the next while text may be being composed.
using InputOwner = std::array<std::uint32_t, 2>;  // first 0: the handler has no identity

inline constexpr std::string_view kHandoffOwnerChanged = "The committed native input owner changed after acknowledgment.";
inline constexpr std::string_view kHandoffNotCommitted = "The previous input client did not commit its marked text.";
inline constexpr std::string_view kHandoffNoIdentity = "The composing client has no concrete owner identity.";
inline constexpr std::string_view kHandoffNoAcknowledgment = "The native input-context reset ended without acknowledgment.";

struct HandoffIdle {};
struct HandoffRefused {
  std::string message;
  InputOwner previous;
  InputOwner incoming;
};
struct HandoffResetting {
  InputOwner previous;
};
struct HandoffAcknowledged {
  InputOwner owner;
};
struct HandoffFailed {
  std::string message;
  InputOwner owner;
};
using NativeInputHandoff = std::variant<HandoffIdle, HandoffRefused, HandoffResetting, HandoffAcknowledged, HandoffFailed>;

// What the draw does after checking the handoff of a ready frame.
enum class HandoffDecision {
  Proceed,       // the frame may activate
  Hold,          // keep the previous input client; discard when the state is not idle
  RequestReset,  // ask the platform to reset its input context for the previous owner
};

struct HandoffCheck {
  std::optional<InputOwner> previous;  // of the retained native input handler
  InputOwner incoming{};               // of the last handler the new frame registered
  bool retained_has_marked_text = false;
};

HandoffDecision check_handoff(NativeInputHandoff& state, const HandoffCheck& check);
// The platform refused the reset: refused with its text.
void handoff_reset_refused(NativeInputHandoff& state, std::string message, const HandoffCheck& check);
// The platform accepted; the retained handler was told to unmark. Still-marked text fails the
// handoff; otherwise it is resetting until the acknowledgment arrives. Returns whether a wait
// for the acknowledgment is needed.
bool handoff_reset_accepted(NativeInputHandoff& state, const HandoffCheck& check, bool still_marked);
// The acknowledgment task's answer: applied only while still resetting for the same owner.
void handoff_acknowledgment(NativeInputHandoff& state, InputOwner owner, const halvo::Result<bool>& acknowledged);

}  // namespace glaze
