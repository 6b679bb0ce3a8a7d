/*
 * Packs the contour chains of a frame into one word array: a header with a table of chain entries,
 * then the data those entries point to. charge returns a chain's 1-based reference, reusing it for
 * an equal chain. New chains go through charge_unchecked, which writes analytic records when every
 * outline has an exact form and otherwise packs a mask from the source; add_chain then fills the
 * table entry. The first error of any kind closes the frame until reset.
 */
#include "glaze/contour/contour_frame_budget.h"

#include "glaze/contour/contour_refusal.h"

#include <bit>
#include <cstring>

#include "glaze/contour/contour_words.h"

namespace glaze::contour {
namespace {

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

void append_record(std::vector<std::uint32_t>& records, const float (&values)[6], std::uint32_t flags) {
  for (float v : values) records.push_back(bits(v));
  records.push_back(flags);
  records.push_back(0);
}

}  // namespace

halvo::Error contour_preparing() { return halvo::Error(std::string(kContourPreparationPending)); }
bool is_contour_preparing(const halvo::Error& error) {
  // Any added context makes the error count as a real failure, so a pending answer must reach
  // charge unwrapped.
  return error.message == kContourPreparationPending && error.context.empty();
}

// One outline or hole without an exact form sends the whole chain to a mask, as does an empty
// chain.
bool chain_is_analytic(const std::vector<ScaledContour>& entries) {
  for (const ScaledContour& entry : entries) {
    if (!entry.analytic_present) return false;
    for (const ScaledContour& hole : entry.hole_list())
      if (!hole.analytic_present) return false;
  }
  return !entries.empty();
}

ContourFrameBudget::ContourFrameBudget() { reset(); }

void ContourFrameBudget::reset() {
  failed_ = pending_ = false;
  failure_.reset();
  chains_.clear();
  descriptors_.clear();
  words_.assign(kContourDataStartWord, 0);
  words_[0] = kContourDataStartWord;
  cache_hits_ = 0;
  mask_bytes_ = blur_work_ = 0;
}

std::vector<std::uint32_t> ContourFrameBudget::take_words() {
  std::vector<std::uint32_t> words = std::move(words_);
  // Gives the moved-from array its header back and also clears failure and pending, so state() has
  // to be read before this.
  reset();
  return words;
}

ContourFrameState ContourFrameBudget::state() const {
  if (failure_) return ContourFrameState::failed;
  if (pending_) return ContourFrameState::pending;
  return ContourFrameState::ready;
}

halvo::Result<std::uint32_t> ContourFrameBudget::charge(const ContourMaskRequest& chain, ContourMaskSource& source) {
  // Pending closes the frame as well, and even chains charged earlier are refused from then on.
  if (failed_) return refuse(kFrameAlreadyFailed);
  // References start at 1, so a successful charge never returns 0.
  for (std::size_t i = 0; i < chains_.size(); ++i)
    if (chains_[i] == chain) return static_cast<std::uint32_t>(i + 1);
  auto charged = charge_unchecked(chain, source);
  if (!charged) {
    failed_ = true;
    if (is_contour_preparing(charged.error()))
      pending_ = true;
    else if (!failure_)
      failure_ = charged.error().message;
  }
  return charged;
}

std::uint32_t ContourFrameBudget::add_chain(const ContourMaskRequest& chain, const ContourChainDescriptor& descriptor,
                                            std::uint32_t entry_word1, std::uint32_t entry_word5,
                                            std::uint32_t entry_word6) {
  const std::uint32_t reference = static_cast<std::uint32_t>(chains_.size() + 1);
  // The chain's data must already be in words_: growing the array after this would leave the
  // pointer dangling, and words_[0] below records the final length.
  std::uint32_t* entry = words_.data() + kContourHeaderWords + kContourChainEntryWords * (reference - 1);
  if (descriptor.analytic) {
    entry[0] = descriptor.word_offset;
    entry[1] = entry_word1;
  } else {
    entry[0] = bits(descriptor.origin_x);
    entry[1] = bits(descriptor.origin_y);
    entry[2] = descriptor.width;
    entry[3] = descriptor.height;
    entry[4] = descriptor.word_offset;
    entry[5] = entry_word5;
  }
  // Tells the two layouts apart: the analytic tag, or 0 for a mask.
  entry[6] = entry_word6;
  chains_.push_back(chain);
  descriptors_.push_back(descriptor);
  words_[0] = static_cast<std::uint32_t>(words_.size());
  words_[1] = reference;
  return reference;
}

halvo::Result<std::uint32_t> ContourFrameBudget::charge_unchecked(const ContourMaskRequest& chain,
                                                                  ContourMaskSource& source) {
  if (chains_.size() >= kMaxFrameContourChains) return refuse(kFrameMaskBudgetExceeded);
  const auto& entries = chain.entry_list();

  if (chain_is_analytic(entries)) {
    std::vector<std::uint32_t> records;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Only the last entry and its holes take part in the shadow.
      const bool participant = chain.shadow == 1 && i + 1 == entries.size();
      const std::uint32_t extra = participant ? kContourRecordShadowParticipant : 0;
      append_record(records, entries[i].analytic, entries[i].analytic_flags | extra);
      for (const ScaledContour& hole : entries[i].hole_list())
        append_record(records, hole.analytic, hole.analytic_flags | kContourRecordHole | extra);
    }
    if (chain.shadow == 1) {
      // Half the blur is stored, so a blur of 8 is written as 4.
      const float shadow[6] = {chain.shadow_blur / 2.0f, chain.shadow_offset_x, chain.shadow_offset_y, 0, 0, 0};
      append_record(records, shadow, kContourRecordShadow);
    }
    // append_record writes eight words, which kContourRecordWords has to match. Two entries, one
    // with a hole, plus a shadow make 4 records.
    const std::uint32_t count = static_cast<std::uint32_t>(records.size() / kContourRecordWords);
    // Tested before anything is inserted, so a refusal leaves words_ unchanged; the factor 4 turns
    // words into bytes.
    if (count > kMaxContourRecordsPerChain || (words_.size() + records.size()) * 4 > kMaxFrameContourBytes)
      return refuse(kFrameByteBudgetExceeded);
    ContourChainDescriptor descriptor;
    descriptor.word_offset = static_cast<std::uint32_t>(words_.size());
    descriptor.analytic = true;
    words_.insert(words_.end(), records.begin(), records.end());
    return add_chain(chain, descriptor, count, 0, kContourAnalyticTag);
  }

  ContourMaskSource::Answer answer = HALVO_TRY(source.mask_for(chain));
  // No mask without an error means it is still being made.
  if (!answer.mask) return std::unexpected(contour_preparing());
  const ContourMask& mask = *answer.mask;
  const std::size_t bytes = mask.byte_length();
  // Rounds up to whole words: 5 bytes take 2.
  const std::size_t packed = (bytes + 3) / 4;
  if ((words_.size() + packed) * 4 > kMaxFrameContourBytes) return refuse(kFrameByteBudgetExceeded);
  ContourChainDescriptor descriptor{static_cast<std::uint32_t>(words_.size()), mask.width, mask.height, mask.origin_x,
                                    mask.origin_y, false};
  const std::size_t start = words_.size();
  words_.resize(start + packed, 0);
  const std::uint8_t* data = mask.coverage->data();
  // The lowest byte of a word comes first: byte 5 lands in bits 8 to 15 of the second word. The OR
  // relies on resize having zeroed the words.
  for (std::size_t i = 0; i < bytes; ++i) words_[start + i / 4] |= std::uint32_t(data[i]) << (8 * (i % 4));
  cache_hits_ += answer.cache_hit ? 1 : 0;
  mask_bytes_ += bytes;
  blur_work_ += mask.work;
  return add_chain(chain, descriptor, 0, static_cast<std::uint32_t>(bytes), 0);
}

}  // namespace glaze::contour
