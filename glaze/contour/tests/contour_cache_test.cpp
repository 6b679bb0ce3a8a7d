/*
 * Exercises the mask cache, then the per-frame word buffer that is filled through it. A budget is
 * charged with a chain of scaled contours and returns a one-based reference. It writes analytic
 * records when the chain allows it, and otherwise asks a `ContourMaskSource` for a mask and packs
 * the bytes into words. Both test sources answer from a real `ContourCache`. Some tests check
 * words by position and others read them back through `ContourWordsReader`, so a layout change has
 * to reach the budget, the reader and the offsets used here together.
 */
#include "glaze/contour/contour_cache.h"

#include <gtest/gtest.h>

#include <bit>

#include "glaze/contour/contour_frame_budget.h"
#include "glaze/contour/contour_words.h"
#include "glaze/contour/tests/contour_fixtures.h"
#include "glaze/contour/tests/contour_words_reader.h"

namespace glaze::contour {
namespace {
namespace contour_cache_test {

using namespace glaze::contour::testing;

// Builds a one-row mask whose coverage holds exactly `bytes` elements, so a test picks the size
// charged to the cache without rasterising anything.
ContourMask mask_of_bytes(std::size_t bytes) {
  return ContourMask{std::make_shared<const std::vector<std::uint8_t>>(bytes, 7), 0, 0, 0, std::uint32_t(bytes), 1};
}

// The x origin is the one thing that varies, so different values of `i` give different keys and
// equal values give equal keys.
ContourMaskRequest keyed(int i) { return request_of({scaled(rectangle(float(i), 0, 2, 2))}); }

TEST(ContourCache, EvictsLeastRecentlyUsedAtTheEntryBudget) {
  ContourCache cache;
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(cache.insert(keyed(i), mask_of_bytes(4)).has_value());
  ASSERT_TRUE(cache.lookup(keyed(0)).has_value());  // the oldest becomes the newest
  // This is the 129th distinct key, so one entry has to go. The lookup above moved key 0 to the
  // front, which leaves key 1 as the oldest.
  ASSERT_TRUE(cache.insert(keyed(128), mask_of_bytes(4)).has_value());
  EXPECT_EQ(cache.size(), 128u);
  EXPECT_TRUE(cache.lookup(keyed(0)).has_value());
  EXPECT_FALSE(cache.lookup(keyed(1)).has_value());
  // The evicted mask's four bytes must be taken off the total as well; otherwise it would read 129
  // * 4 = 516 instead of 512.
  EXPECT_EQ(cache.total_bytes(), 128u * 4u);
}

TEST(ContourCache, KeepsItsByteBudget) {
  ContourCache cache;
  ASSERT_TRUE(cache.insert(keyed(1), mask_of_bytes(100)).has_value());
  ASSERT_TRUE(cache.insert(keyed(2), mask_of_bytes(200)).has_value());
  // A mask that could never fit is refused before anything is evicted, which is why both earlier
  // entries are still there afterwards.
  EXPECT_EQ(cache.insert(keyed(3), mask_of_bytes(kMaxContourCacheBytes + 1)).error().message,
            kCacheItemExceedsBudget);
  EXPECT_EQ(cache.size(), 2u);
  // The limit is inclusive: a mask of exactly the budget is accepted. It leaves no room for the
  // 100 and 200 bytes already held, so both are evicted.
  ASSERT_TRUE(cache.insert(keyed(4), mask_of_bytes(kMaxContourCacheBytes)).has_value());
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.total_bytes(), kMaxContourCacheBytes);
  EXPECT_TRUE(cache.lookup(keyed(4)).has_value());
}

TEST(ContourCache, RasterisesOnceAndCachesNoFailure) {
  ContourCache cache;
  auto first = cache.get_or_rasterize(keyed(1));
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->hit);
  auto second = cache.get_or_rasterize(keyed(1));
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->hit);
  // Coverage is held by shared pointer, so this checks that the hit returns the same array, not a
  // second one with equal bytes.
  EXPECT_EQ(second->mask.coverage, first->mask.coverage);

  auto too_wide = request_of({scaled(rectangle(0, 0, 5000, 1))});
  // The size stays at 1 after the failure, so a failed request takes no entry and does not push
  // out the good one.
  EXPECT_EQ(cache.get_or_rasterize(too_wide).error().message, kRasterDimensionBudgetExceeded);
  EXPECT_EQ(cache.size(), 1u);
}

// A mask source that answers from a cache, or "pending" for requests it is told to hold back.
struct ScriptedSource : ContourMaskSource {
  ContourCache cache;
  std::vector<ContourMaskRequest> pending;
  // Counts requests that reach the source, held back or not. A count that stays put shows the
  // budget answered by itself, from a shared descriptor or from analytic records.
  int asked = 0;
  halvo::Result<Answer> mask_for(const ContourMaskRequest& request) override {
    ++asked;
    // A default `Answer` is a success without a mask. The budget turns it into its own "preparing"
    // error, which differs from the source failing.
    for (const auto& p : pending)
      if (p == request) return Answer{};
    auto cached = HALVO_TRY(cache.get_or_rasterize(request));
    return Answer{cached.mask, cached.hit};
  }
};

// Floats are stored in the word buffer as their raw bits, so they are reinterpreted, not
// converted.
float word_float(const std::vector<std::uint32_t>& words, std::size_t i) { return std::bit_cast<float>(words[i]); }

TEST(ContourFrameBudget, WritesMaskChainsAsTheFragmentStageReadsThem) {
  ContourFrameBudget budget;
  ScriptedSource source;
  // An empty frame already holds the header and the table of chain entries. Data is appended after
  // them, and word 0 tracks the total length.
  ASSERT_EQ(budget.words().size(), kContourDataStartWord);
  EXPECT_EQ(budget.words()[0], kContourDataStartWord);

  auto chain = request_of({scaled(rectangle(1.5f, 2, 3, 2))});
  auto reference = budget.charge(chain, source);
  ASSERT_TRUE(reference.has_value()) << reference.error().message;
  // References count from 1, which leaves 0 free to mean that no contour applies.
  EXPECT_EQ(*reference, 1u);
  EXPECT_EQ(budget.charge(chain, source).value(), 1u);  // the same chain shares its descriptor
  EXPECT_EQ(source.asked, 1);
  EXPECT_EQ(budget.descriptors().size(), 1u);

  const auto& w = budget.words();
  const std::size_t entry = kContourHeaderWords;
  EXPECT_EQ(w[0], w.size());
  EXPECT_EQ(w[1], 1u);
  // The rectangle spans x 1.5 to 4.5, so its mask starts at pixel 1 and ends before pixel 5: four
  // columns by two rows, eight bytes.
  EXPECT_EQ(word_float(w, entry + 0), 1.0f);  // floor of the origin
  EXPECT_EQ(word_float(w, entry + 1), 2.0f);
  EXPECT_EQ(w[entry + 2], 4u);  // ceil(4.5) - 1
  EXPECT_EQ(w[entry + 3], 2u);
  EXPECT_EQ(w[entry + 4], kContourDataStartWord);
  EXPECT_EQ(w[entry + 5], 8u);
  EXPECT_EQ(w[entry + 6], 0u);
  EXPECT_EQ(w.size(), kContourDataStartWord + 2);  // eight bytes, four to a word
  // Row 0: half, full, full, half covered; byte i in bits 8 (i mod 4).
  EXPECT_EQ(w[kContourDataStartWord], 0x80FFFF80u);
}

TEST(ContourFrameBudget, AnalyticChainsNeedEveryHoleAnalyticAndWriteHoleAndShadowRecords) {
  // The analytic values repeat the rectangle's own position and size. The trailing 1, 0 comes back
  // below as `kContourRecordSmoothCorner` with no further flag.
  auto analytic = [](Contour c, float x, float y, float w, float h) {
    return *Contour::with_analytic_outline(std::move(c), AnalyticOutline{x, y, w, h, 2, 0.5f, 1, 0});
  };
  Contour outer = analytic(rectangle(0, 0, 20, 20), 0, 0, 20, 20);
  Contour hole = analytic(rectangle(5, 5, 4, 4), 5, 5, 4, 4);
  Contour clip = analytic(rectangle(0, 0, 30, 30), 0, 0, 30, 30);
  Contour holed = *Contour::with_holes(outer, {hole});
  Contour plain_holed = *Contour::with_holes(outer, {rectangle(5, 5, 4, 4)});

  ContourFrameBudget budget;
  ScriptedSource source;
  // The clip has scale 1 and the holed outline scale 2, so the expected numbers show whether each
  // record uses its own entry's scale. The shadow offset and blur are not scaled.
  auto chain = shadow_request_of({scaled(clip), scaled(holed, 2)}, 1.5f, -2, 6);
  auto reference = budget.charge(chain, source);
  ASSERT_TRUE(reference.has_value());
  EXPECT_EQ(source.asked, 0);  // no mask needed
  const auto& w = budget.words();
  const std::size_t entry = kContourHeaderWords;
  // Word 6 tells the two kinds of entry apart. With the tag, words 0 and 1 are the first record's
  // position and the record count; with 0 there, they are the mask's origin.
  EXPECT_EQ(w[entry + 6], kContourAnalyticTag);
  EXPECT_EQ(w[entry + 0], kContourDataStartWord);
  ASSERT_EQ(w[entry + 1], 4u);  // clip, outline, its hole, shadow
  auto record = [&](std::size_t i) { return kContourDataStartWord + kContourRecordWords * i; };
  EXPECT_EQ(w[record(0) + 6], kContourRecordSmoothCorner);
  // Scale 2 turns the width 20 into 40 and the sixth analytic value 0.5 into 1; below, the hole's
  // x of 5 becomes 10.
  EXPECT_EQ(word_float(w, record(1) + 2), 40.0f);
  EXPECT_EQ(word_float(w, record(1) + 5), 1.0f);
  // The shadow is cast by the last entry and its hole, so those two carry the participant flag
  // while the clip's record does not.
  EXPECT_EQ(w[record(1) + 6], kContourRecordSmoothCorner | kContourRecordShadowParticipant);
  EXPECT_EQ(word_float(w, record(2) + 0), 10.0f);
  EXPECT_EQ(w[record(2) + 6], kContourRecordSmoothCorner | kContourRecordHole | kContourRecordShadowParticipant);
  // The shadow record stores half the blur, 6 / 2 = 3, followed by the offset unchanged.
  EXPECT_EQ(word_float(w, record(3) + 0), 3.0f);
  EXPECT_EQ(word_float(w, record(3) + 1), 1.5f);
  EXPECT_EQ(word_float(w, record(3) + 2), -2.0f);
  EXPECT_EQ(w[record(3) + 6], kContourRecordShadow);
  EXPECT_EQ(w[record(3) + 7], 0u);
  // `record(4)` is the position just past the four records, so nothing else was appended after
  // them.
  EXPECT_EQ(w[0], record(4));

  // An analytic outline with a plain hole is drawn from its mask.
  auto masked = budget.charge(request_of({scaled(plain_holed)}), source);
  ASSERT_TRUE(masked.has_value());
  EXPECT_EQ(*masked, 2u);
  EXPECT_EQ(source.asked, 1);
  EXPECT_EQ(w[entry + kContourChainEntryWords + 6], 0u);
}

TEST(ContourFrameBudget, FailsOnceAndForTheRestOfTheFrame) {
  ScriptedSource source;
  {
    ContourFrameBudget budget;
    auto chain = keyed(1);
    // The same source serves both blocks, so this hold has to be lifted before the second one
    // runs.
    source.pending = {chain};
    auto pending = budget.charge(chain, source);
    ASSERT_FALSE(pending.has_value());
    EXPECT_TRUE(is_contour_preparing(pending.error()));
    EXPECT_EQ(pending.error().message, "contour preparation pending");
    EXPECT_EQ(budget.state(), ContourFrameState::pending);
    // Key 2 is not held back, yet it is refused: after a first failure the budget rejects later
    // charges until `reset`. The first call alone reports the real cause.
    EXPECT_EQ(budget.charge(keyed(2), source).error().message, kFrameAlreadyFailed);
    EXPECT_EQ(budget.charge(keyed(3), source).error().message, kFrameAlreadyFailed);
    budget.reset();
    EXPECT_EQ(budget.state(), ContourFrameState::ready);
    // A reset drops the data but keeps the fixed header and table, so the frame is again as a new
    // budget starts.
    EXPECT_EQ(budget.words().size(), kContourDataStartWord);
  }
  source.pending.clear();
  {
    ContourFrameBudget budget;
    // The keys are distinct, so each takes its own table entry. Key 1000 is new as well; a
    // repeated key would have shared an entry and not reached the limit.
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(budget.charge(keyed(i), source).has_value()) << i;
    EXPECT_EQ(budget.words()[1], 512u);
    EXPECT_EQ(budget.charge(keyed(1000), source).error().message, kFrameMaskBudgetExceeded);
    EXPECT_EQ(budget.state(), ContourFrameState::failed);
    EXPECT_EQ(budget.failure(), std::string(kFrameMaskBudgetExceeded));
  }
  {
    // Three masks of 2048 by 2047 fit in the 16 MiB of words with the header; a fourth does not.
    ContourFrameBudget budget;
    // The fractional x makes each 2047-wide rectangle touch 2048 columns and keeps the chains
    // distinct. Four masks would take 4 * 2048 * 2047 bytes and leave 8192 of the 16 MiB, less
    // than the words ahead of the data need.
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(budget.charge(request_of({scaled(rectangle(float(i + 1) / 4, 0, 2047, 2047))}), source).has_value());
    EXPECT_EQ(budget.charge(request_of({scaled(rectangle(0.125f, 0, 2047, 2047))}), source).error().message,
              kFrameByteBudgetExceeded);
    // The refused fourth mask is not counted, so the total still covers three.
    EXPECT_EQ(budget.mask_bytes(), 3u * 2048u * 2047u);
  }
}

}  // namespace contour_cache_test
}  // namespace
}  // namespace glaze::contour

namespace glaze::contour {
namespace {
namespace contour_cache_test {

using namespace glaze::contour::testing;

struct RasterSource : ContourMaskSource {
  ContourCache cache;
  halvo::Result<Answer> mask_for(const ContourMaskRequest& request) override {
    auto cached = HALVO_TRY(cache.get_or_rasterize(request));
    return Answer{cached.mask, cached.hit};
  }
};

// Gives the point outline and the analytic outline the same shape, so a chain can be drawn either
// way and the results compared.
Contour analytic_rectangle(float x, float y, float w, float h, float radius = 0) {
  Contour plain = radius > 0 ? rounded_rectangle(x, y, w, h, radius) : rectangle(x, y, w, h);
  return *Contour::with_analytic_outline(plain, AnalyticOutline{x, y, w, h, radius, 0});
}

TEST(ContourFrameWords, ReadBackAsTheFragmentStageReadsThem) {
  ContourFrameBudget budget;
  RasterSource source;
  auto masked = budget.charge(request_of({scaled(rectangle(2, 3, 5, 4))}), source);
  auto analytic = budget.charge(request_of({scaled(analytic_rectangle(0, 0, 10, 10)), scaled(analytic_rectangle(5, 0, 10, 10))}), source);
  ASSERT_TRUE(masked.has_value() && analytic.has_value());
  const auto& words = budget.words();
  ContourWordsReader reader(words, std::uint32_t(words.size()));
  // Reference 0 means no contour and gives full coverage. An unknown reference, such as 3 further
  // down, gives none.
  EXPECT_EQ(reader.coverage({0, 0}, 0), 1.0f);
  EXPECT_EQ(reader.coverage({3.5f, 4.5f}, *masked), 1.0f);  // a texel centre
  EXPECT_EQ(reader.coverage({1.5f, 4.5f}, *masked), 0.0f);
  // Sampling blends neighbouring texel centres: x = 2 lies halfway between 1.5, with coverage 0,
  // and 2.5, with coverage 1.
  EXPECT_NEAR(reader.coverage({2.0f, 4.5f}, *masked), 0.5f, 1e-6);  // half a pixel outside the edge
  // A chain is the intersection of its entries: spans 0 to 10 and 5 to 15 leave 5 to 10, which
  // holds 7.5 but not 2.5.
  EXPECT_EQ(reader.coverage({7.5f, 5}, *analytic), 1.0f);  // inside both
  EXPECT_EQ(reader.coverage({2.5f, 5}, *analytic), 0.0f);  // inside the first only
  EXPECT_EQ(reader.coverage({3.5f, 4.5f}, 3), 0.0f);  // no such chain
  // With a length one word short of the buffer, the reader gives 0 for a point that read 1 above.
  ContourWordsReader stale(words, std::uint32_t(words.size() - 1));
  EXPECT_EQ(stale.coverage({3.5f, 4.5f}, *masked), 0.0f);
}

// Holes and inner shadows drawn from analytic records match the same chain drawn from its mask.
TEST(ContourFrameWords, AnalyticRecordsAgreeWithTheMaskOfTheSameChain) {
  auto holed = [](bool analytic) {
    Contour outer = analytic ? analytic_rectangle(4, 4, 40, 30, 6) : rounded_rectangle(4, 4, 40, 30, 6);
    Contour hole = analytic ? analytic_rectangle(14, 12, 10, 8) : rectangle(14, 12, 10, 8);
    return scaled(*Contour::with_holes(outer, {hole}));
  };
  auto clip = [](bool analytic) { return scaled(analytic ? analytic_rectangle(0, 0, 60, 60) : rectangle(0, 0, 60, 60)); };
  struct Case {
    const char* name;
    bool shadow;
    float dx, dy;
    float tolerance;
  } cases[] = {{"holes", false, 0, 0, 0.08f}, {"hard inner shadow", true, 3, 2, 0.08f}};
  for (const auto& c : cases) {
    ContourFrameBudget budget;
    RasterSource source;
    auto make = [&](bool analytic) {
      return c.shadow ? shadow_request_of({clip(analytic), holed(analytic)}, c.dx, c.dy, 0)
                      : request_of({clip(analytic), holed(analytic)});
    };
    auto from_records = budget.charge(make(true), source);
    auto from_mask = budget.charge(make(false), source);
    ASSERT_TRUE(from_records.has_value() && from_mask.has_value()) << c.name;
    // Confirms that the two charges took different paths. If both came from masks, the comparison
    // below would match a mask with itself and prove nothing.
    ASSERT_EQ(budget.descriptors()[0].analytic, true);
    ASSERT_EQ(budget.descriptors()[1].analytic, false);
    ContourWordsReader reader(budget.words(), std::uint32_t(budget.words().size()));
    // (19, 16) is the middle of the hole, which spans 14 to 24 by 12 to 20. Checking it separately
    // guards against both paths being wrong in the same way.
    float worst = 0, hole_centre = reader.coverage({19, 16}, *from_records);
    // The grid of pixel centres reaches past the outline, which ends at x = 44 and y = 34, so the
    // outer edges are compared too.
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 50; ++x) {
        Point p{x + 0.5f, y + 0.5f};
        worst = std::max(worst, std::abs(reader.coverage(p, *from_records) - reader.coverage(p, *from_mask)));
      }
    EXPECT_LE(worst, c.tolerance) << c.name;
    EXPECT_EQ(hole_centre, 0.0f) << c.name;
  }
}

}  // namespace contour_cache_test
}  // namespace
}  // namespace glaze::contour
