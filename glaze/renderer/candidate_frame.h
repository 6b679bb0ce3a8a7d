#pragma once
// Candidate frames: every draw of a window opens a candidate with a 64-bit generation; only a
// candidate that is still current when it finishes (its contour masks ready, its native input
// handoff settled, which the window judges) becomes the window's active frame. The window's draw
// entry drives these states; they hold no window of their own.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace glaze
