// The rate snapshot's validity rule, its freshness, and its file form.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/calculator_rates/rate_snapshot.h"

namespace halvo::calculator {
namespace {
namespace rate_snapshot_test {

// The valid starting point: three rates, a real date and a fetch time.
RateSnapshot usual() { return RateSnapshot{{{"EUR", 1.0}, {"USD", 1.085}, {"GBP", 0.8412}}, "2026-12-16", 1'800'000'000}; }

TEST(RateSnapshot, ValidOnlyWithARealDateAndSoundRates) {
  struct Case {
    const char* name;
    // A lambda without captures converts to this plain function pointer, so the table can hold
    // each change as code.
    void (*change)(RateSnapshot&);
    bool valid;
  };
  // Each case changes the valid snapshot in one respect. "no euro" puts JPY in its place to keep
  // three rates, so the count cannot be the cause. "signed day" has the right length and dashes,
  // so only the digit test can refuse it; "unpadded" is 8 characters long and fails on length.
  const Case cases[] = {
      {"as published", [](RateSnapshot&) {}, true},
      {"leap day", [](RateSnapshot& s) { s.reference_date = "2024-02-29"; }, true},
      {"30 February", [](RateSnapshot& s) { s.reference_date = "2024-02-30"; }, false},
      {"29 February of a common year", [](RateSnapshot& s) { s.reference_date = "2023-02-29"; }, false},
      {"month 13", [](RateSnapshot& s) { s.reference_date = "2024-13-01"; }, false},
      {"unpadded", [](RateSnapshot& s) { s.reference_date = "2024-2-3"; }, false},
      {"signed day", [](RateSnapshot& s) { s.reference_date = "2024-02-+1"; }, false},
      {"no date", [](RateSnapshot& s) { s.reference_date.clear(); }, false},
      {"only the euro", [](RateSnapshot& s) { s.rates = {{"EUR", 1.0}}; }, false},
      {"no euro", [](RateSnapshot& s) { s.rates.erase("EUR"); s.rates["JPY"] = 162.0; }, false},
      {"euro not exactly one", [](RateSnapshot& s) { s.rates["EUR"] = 1.0000001; }, false},
      {"lower-case code", [](RateSnapshot& s) { s.rates["usd"] = 1.0; }, false},
      {"four-letter code", [](RateSnapshot& s) { s.rates["USDT"] = 1.0; }, false},
      {"zero rate", [](RateSnapshot& s) { s.rates["USD"] = 0.0; }, false},
      {"negative rate", [](RateSnapshot& s) { s.rates["USD"] = -1.0; }, false},
      {"infinite rate", [](RateSnapshot& s) { s.rates["USD"] = std::numeric_limits<double>::infinity(); }, false},
      {"NaN rate", [](RateSnapshot& s) { s.rates["USD"] = std::nan(""); }, false},
  };
  for (const auto& c : cases) {
    // A new copy for each case keeps one change from leaking into the next.
    RateSnapshot snapshot = usual();
    c.change(snapshot);
    EXPECT_EQ(snapshot_valid(snapshot), c.valid) << c.name;
  }
}

TEST(RateSnapshot, HoldsAtMostTwoHundredRates) {
  RateSnapshot snapshot = usual();
  snapshot.rates = {{"EUR", 1.0}};
  // The codes run QAA, QAB and so on, 26 to each middle letter. The 199 needed beside the euro are
  // seven full rows, 182 codes, and 17 more, ending at QHQ. None can equal EUR or ZZZ, so the next
  // insertion makes exactly 201.
  for (char a = 'A'; snapshot.rates.size() < 200; ++a)
    for (char b = 'A'; b <= 'Z' && snapshot.rates.size() < 200; ++b) snapshot.rates[std::string{'Q', a, b}] = 2.0;
  EXPECT_TRUE(snapshot_valid(snapshot));
  snapshot.rates["ZZZ"] = 2.0;
  EXPECT_FALSE(snapshot_valid(snapshot));
}

TEST(RateSnapshot, FreshForLessThanADayAndNeverFromTheFuture) {
  const std::int64_t now = 1'800'000'000;
  const struct {
    std::int64_t age_seconds;
    // A day is 86,400 seconds: an age of 86,399 is the last fresh one. An age of -1 means a fetch
    // one second after `now`.
    bool fresh;
  } cases[] = {{0, true}, {86'399, true}, {86'400, false}, {1'000'000, false}, {-1, false}};
  for (const auto& c : cases) {
    RateSnapshot snapshot = usual();
    snapshot.fetched_at = now - c.age_seconds;
    EXPECT_EQ(rates_fresh(snapshot, now), c.fresh) << c.age_seconds;
  }
  RateSnapshot ancient = usual();
  // The lowest possible time is caught by the test for negative values, before the cast to
  // unsigned could make it a large one.
  ancient.fetched_at = std::numeric_limits<std::int64_t>::min();
  EXPECT_FALSE(rates_fresh(ancient, now));
}

TEST(RateSnapshot, FileFormRoundTripsAndRefusesWhatTheRuleRefuses) {
  auto text = encode_snapshot(usual());
  ASSERT_TRUE(text);
  // The map sorts its codes, so GBP comes before USD although usual() lists them the other way
  // round.
  EXPECT_EQ(*text, R"({"rates":{"EUR":1.0,"GBP":0.8412,"USD":1.085},"reference_date":"2026-12-16","fetched_at":1800000000})");
  EXPECT_EQ(decode_snapshot(*text), usual());
  // The first four texts decode and then fail the rule. The last three fail in decoding: a
  // fractional fetch time, a missing member and an array in place of the object.
  for (const char* bad : {
           R"({"rates":{"EUR":1,"usd":1.1},"reference_date":"2026-12-16","fetched_at":1})",
           R"({"rates":{"EUR":1,"USD":0},"reference_date":"2026-12-16","fetched_at":1})",
           R"({"rates":{"USD":1.1,"GBP":0.8},"reference_date":"2026-12-16","fetched_at":1})",
           R"({"rates":{"EUR":1,"USD":1.1},"reference_date":"2026-02-30","fetched_at":1})",
           R"({"rates":{"EUR":1,"USD":1.1},"reference_date":"2026-12-16","fetched_at":1.5})",
           R"({"rates":{"EUR":1,"USD":1.1},"reference_date":"2026-12-16"})",
           R"([])",
       })
    EXPECT_FALSE(decode_snapshot(bad)) << bad;
}

TEST(RateSnapshot, CurrencyTableHoldsEveryRate) {
  const auto table = currency_table(usual());
  // The fallback of 0 cannot pass for a rate here, since none of them is zero.
  EXPECT_EQ(table.rate("USD").value_or(0), 1.085);
  EXPECT_EQ(table.rate("EUR").value_or(0), 1.0);
  EXPECT_FALSE(table.rate("JPY"));
}

}  // namespace rate_snapshot_test
}  // namespace
}  // namespace halvo::calculator
