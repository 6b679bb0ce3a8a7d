#pragma once
// The contour words of one frame as the window hands them to its platform window's draw: the
// buffer that the fragment stages read ("b_contour_masks") and whether the frame's contour
// preparation is ready. The primitives of the scene carry their contour references themselves.
// A plain value, so that the platform layer can pass it on without knowing the contour system.

#include <cstdint>
#include <vector>

namespace glaze {

// Header (4 words) and chain table (512 entries of 8 words): a buffer never holds less.
inline constexpr std::uint32_t kFrameContourHeaderOnlyWords = 4100;

struct FrameContours {
  enum class Status { Ready, Pending, Failed } status = Status::Ready;
  std::vector<std::uint32_t> words = header_only_words();

  // No chains: every primitive without a contour (reference 0) draws unchanged. The program
  // reaches it through the default of `words` above.
  static std::vector<std::uint32_t> header_only_words() {
    std::vector<std::uint32_t> words(kFrameContourHeaderOnlyWords, 0);
    words[0] = kFrameContourHeaderOnlyWords;
    return words;
  }
  // Whether `words` still hold the header alone: no chain, so no data after the table either, and
  // the table as zero as a reset leaves it (a chain's entry is written only after its data).
  static bool holds_header_only(const std::vector<std::uint32_t>& words) {
    return words.size() == kFrameContourHeaderOnlyWords && words[0] == kFrameContourHeaderOnlyWords && words[1] == 0;
  }
  void reset() {
    status = Status::Ready;
    words.assign(kFrameContourHeaderOnlyWords, 0);
    words[0] = kFrameContourHeaderOnlyWords;
  }
};

}  // namespace glaze
