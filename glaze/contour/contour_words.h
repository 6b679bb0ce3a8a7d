#pragma once
// The frame's contour word buffer, as the fragment stages read it ("b_contour_masks").
// All words are 32-bit little-endian; "f32" words hold the bit pattern of a 32-bit float;
// positions are device pixels. Indices count from 0 within the buffer, an entry or a record.
//
// Header (words 0-3):
//   0  total word count of the buffer (equals the contour word count of GlobalParams)
//   1  number of chains in the table, at most 512
//   2  0
//   3  0
// Chain table (words 4-4099): 512 entries of 8 words; contour reference k (from 1; 0 means
// "no contour") has its entry at word 4 + 8 (k - 1). Data starts at word 4100.
//
// Mask entry (word 6 is 0):
//   0 origin x (f32)  1 origin y (f32)  2 width (u32, 1-4096)  3 height (u32, 1-4096)
//   4 data word offset (u32, >= 4100)  5 byte count (u32, width * height)  6 0  7 0
//   Byte i of the mask (rows of `width` bytes from the top) lies in bits 8 (i mod 4) of word
//   offset + i / 4; a partial last word is zero-padded.
//
// Analytic entry (word 6 is kContourAnalyticTag, "ANLY"):
//   0 records word offset (u32, >= 4100)  1 record count (u32, 1-64)  2-5, 7 0
// Analytic record (8 words):
//   0-5 origin x, origin y, width, height, corner radius, distance offset (f32 each)
//   6 flags: bit 0 smooth corner, bit 1 bounded corner profile, bit 2 hole, bit 3 shadow
//     record, bit 4 shadow participant
//   7 0
// Shadow record: 0 sigma (f32, half the blur)  1 offset x (f32)  2 offset y (f32)  3-5 0
//   6 flags = 8  7 0
// Records per chain: for each entry in order, its record and then one record per hole (with
// bit 2); when the chain asks for a shadow, the last entry's record and its holes' records
// carry bit 4 and the shadow record comes last.

#include <cstdint>

namespace glaze::contour {

inline constexpr std::uint32_t kContourHeaderWords = 4;
inline constexpr std::uint32_t kContourChainTableEntries = 512;
inline constexpr std::uint32_t kContourChainEntryWords = 8;
inline constexpr std::uint32_t kContourDataStartWord = kContourHeaderWords + kContourChainTableEntries * kContourChainEntryWords;
inline constexpr std::uint32_t kContourAnalyticTag = 0x414E4C59;
inline constexpr std::uint32_t kContourRecordWords = 8;
inline constexpr std::uint32_t kMaxContourRecordsPerChain = 64;

inline constexpr std::uint32_t kContourRecordSmoothCorner = 1u << 0;
inline constexpr std::uint32_t kContourRecordBoundedProfile = 1u << 1;
inline constexpr std::uint32_t kContourRecordHole = 1u << 2;
inline constexpr std::uint32_t kContourRecordShadow = 1u << 3;
inline constexpr std::uint32_t kContourRecordShadowParticipant = 1u << 4;

static_assert(kContourDataStartWord == 4100);

}  // namespace glaze::contour
