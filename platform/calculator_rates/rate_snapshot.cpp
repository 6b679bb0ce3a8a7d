/*
 * One acceptance rule guards what comes in: text is decoded, then the whole snapshot is checked,
 * and a failure of either step gives no snapshot. Encoding and the currency table take the
 * snapshot as it is given, so a caller that needs validity establishes it first. Freshness is a
 * separate question: a valid snapshot may be stale.
 */
#include "platform/calculator_rates/rate_snapshot.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "platform/multi_tool/tool_preferences.h"

namespace halvo::calculator {
namespace {

// The loop runs first because from_chars accepts a leading minus. Empty text passes the loop and
// is refused by from_chars, as is a number too large for int.
std::optional<int> digits(std::string_view text) {
  int value = 0;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool valid_reference_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const auto year = digits(text.substr(0, 4));
  const auto month = digits(text.substr(5, 2));
  const auto day = digits(text.substr(8, 2));
  if (!year || !month || !day) return false;
  // The chrono types hold the numbers without checking them; ok() applies the calendar, so
  // 2024-02-30 gets this far and fails there.
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  return date.ok();
}

bool valid_currency_code(std::string_view code) {
  if (code.size() != 3) return false;
  for (char c : code)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

bool snapshot_valid(const RateSnapshot& snapshot) {
  if (!valid_reference_date(snapshot.reference_date)) return false;
  if (snapshot.rates.size() < kMinSnapshotRates || snapshot.rates.size() > kMaxSnapshotRates) return false;
  const auto euro = snapshot.rates.find("EUR");
  if (euro == snapshot.rates.end() || euro->second != 1.0) return false;
  // The finite test is needed beside the sign test: NaN <= 0.0 is false, and infinity is above
  // zero.
  for (const auto& [code, rate] : snapshot.rates)
    if (!valid_currency_code(code) || !std::isfinite(rate) || rate <= 0.0) return false;
  return true;
}

bool rates_fresh(const RateSnapshot& snapshot, std::int64_t now) {
  // A fetch time before 1970 is never fresh; a clock before 1970 reads as 0.
  if (snapshot.fetched_at < 0) return false;
  // A negative `now` is raised to 0 because the cast would turn it into a huge unsigned time.
  return tools::is_within_one_day(static_cast<std::uint64_t>(snapshot.fetched_at),
                                  static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0)));
}

Result<std::string> encode_snapshot(const RateSnapshot& snapshot) { return json::encode(snapshot); }

std::optional<RateSnapshot> decode_snapshot(std::string_view text) {
  auto decoded = json::decode<RateSnapshot>(text);
  if (!decoded || !snapshot_valid(*decoded)) return std::nullopt;
  return std::move(*decoded);
}

ExchangeRateTable currency_table(const RateSnapshot& snapshot) {
  ExchangeRateTable table;
  for (const auto& [code, rate] : snapshot.rates) table.rates.emplace(code, rate);
  return table;
}

}  // namespace halvo::calculator
