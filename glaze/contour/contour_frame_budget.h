#pragma once
// One frame's contour budget: the distinct clip chains its primitives use, written as the
// contour words that the GPU reads (layout in contour_words.h). Created empty with each frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "glaze/contour/mask.h"

namespace glaze::contour {

inline constexpr std::size_t kMaxFrameContourChains = 512;
inline constexpr std::uint64_t kMaxFrameContourBytes = 16'777'216;

inline constexpr std::string_view kFrameAlreadyFailed = "contour frame already failed";
inline constexpr std::string_view kFrameMaskBudgetExceeded = "contour frame mask budget exceeded";
inline constexpr std::string_view kFrameByteBudgetExceeded = "contour frame byte budget exceeded";

// The error value meaning "a mask is still being prepared; draw again when the worker is done".
inline constexpr std::string_view kContourPreparationPending = "contour preparation pending";
inline constexpr std::string_view kContourPreparingDebugText = "ContourPreparing";
halvo::Error contour_preparing();
bool is_contour_preparing(const halvo::Error& error);

// True when the chain can be drawn from analytic records alone: every entry and every hole
// carries an analytic outline. A hole without one needs the mask, or it would draw filled.
bool chain_is_analytic(const std::vector<ScaledContour>& entries);

// Where a frame gets the mask of a chain: the worker (which may answer "pending") or the cache.
class ContourMaskSource {
 public:
  struct Answer {
    std::optional<ContourMask> mask;  // none while it is being prepared
    bool cache_hit = false;
  };
  virtual ~ContourMaskSource() = default;
  virtual halvo::Result<Answer> mask_for(const ContourMaskRequest& request) = 0;
};

struct ContourChainDescriptor {
  std::uint32_t word_offset = 0;  // of its mask bytes or analytic records
  std::uint32_t width = 0;        // mask size; 0 for analytic chains
  std::uint32_t height = 0;
  float origin_x = 0;
  float origin_y = 0;
  bool analytic = false;
};

enum class ContourFrameState { ready, pending, failed };

class ContourFrameBudget {
 public:
  ContourFrameBudget();

  // Charges a contour primitive's chain (the caller skips primitives whose clipped bounds are
  // empty) and returns its contour reference: the 1-based chain index that primitives carry.
  halvo::Result<std::uint32_t> charge(const ContourMaskRequest& chain, ContourMaskSource& source);

  // Back to the empty frame: only the header and an empty chain table.
  void reset();
  // The frame's words, moved out; the budget is reset for the next frame.
  std::vector<std::uint32_t> take_words();

  ContourFrameState state() const;
  // The first failure's text, when the frame failed for a reason other than a pending mask.
  const std::optional<std::string>& failure() const { return failure_; }
  bool failed() const { return failed_; }

  const std::vector<std::uint32_t>& words() const { return words_; }
  // Kept for the tests, which read the frame's chain table and charges through these.
  const std::vector<ContourChainDescriptor>& descriptors() const { return descriptors_; }
  std::size_t cache_hits() const { return cache_hits_; }
  std::uint64_t mask_bytes() const { return mask_bytes_; }
  std::uint64_t blur_work() const { return blur_work_; }

 private:
  halvo::Result<std::uint32_t> charge_unchecked(const ContourMaskRequest& chain, ContourMaskSource& source);
  std::uint32_t add_chain(const ContourMaskRequest& chain, const ContourChainDescriptor& descriptor,
                          std::uint32_t entry_word1, std::uint32_t entry_word5, std::uint32_t entry_word6);

  bool failed_ = false;
  bool pending_ = false;
  std::optional<std::string> failure_;
  std::vector<ContourMaskRequest> chains_;
  std::vector<ContourChainDescriptor> descriptors_;
  std::vector<std::uint32_t> words_;
  std::size_t cache_hits_ = 0;
  std::uint64_t mask_bytes_ = 0;
  std::uint64_t blur_work_ = 0;
};

}  // namespace glaze::contour
