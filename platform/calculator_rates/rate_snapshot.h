#pragma once
// The euro reference rates the calculator converts with: the record stored as "ecb-rates.json",
// the one validity rule every reader and writer of that file applies, how fresh a snapshot is,
// and the currency table an evaluation reads.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "domain/calculator/exchange_rates.h"
#include "foundation/json/record.h"
#include "foundation/result.h"

namespace halvo::calculator {

inline constexpr std::string_view kRatesFile = "ecb-rates.json";
inline constexpr std::size_t kMinSnapshotRates = 2;
inline constexpr std::size_t kMaxSnapshotRates = 200;

// The currencies whose three-letter codes make an expression one that needs rates.
inline constexpr std::array<std::string_view, 33> kSupportedCurrencies = {
    "EUR", "USD", "JPY", "BGN", "CZK", "DKK", "GBP", "HUF", "PLN", "RON", "SEK", "CHF", "ISK", "NOK", "HRK", "RUB", "TRY",
    "AUD", "BRL", "CAD", "CNY", "HKD", "IDR", "ILS", "INR", "KRW", "MXN", "MYR", "NZD", "PHP", "SGD", "THB", "ZAR"};

struct RateSnapshot {
  std::map<std::string, double> rates;  // units of each currency per euro; "EUR" is 1
  std::string reference_date;           // as the bank publishes it, year-month-day
  std::int64_t fetched_at = 0;          // Unix seconds when the document was received
  friend bool operator==(const RateSnapshot&, const RateSnapshot&) = default;
};

constexpr auto json_table(std::type_identity<RateSnapshot>) {
  using namespace halvo::json;
  return record<RateSnapshot>("RateSnapshot", lenient, required("rates", &RateSnapshot::rates),
                              required("reference_date", &RateSnapshot::reference_date),
                              required("fetched_at", &RateSnapshot::fetched_at));
}

// "YYYY-MM-DD" naming a real calendar day (2024-02-29 is one, 2023-02-29 is not).
bool valid_reference_date(std::string_view text);
// Exactly three ASCII capital letters.
bool valid_currency_code(std::string_view code);
// The date is real, 2 to 200 rates, "EUR" exactly 1, every code three capitals, every rate
// finite and above zero.
bool snapshot_valid(const RateSnapshot& snapshot);

// Fresh when fetched no later than `now` and less than 24 hours before it; a fetch time in the
// future counts as stale.
bool rates_fresh(const RateSnapshot& snapshot, std::int64_t now_unix_seconds);

// The compact JSON of the file.
Result<std::string> encode_snapshot(const RateSnapshot& snapshot);
// None when the text is not a valid snapshot.
std::optional<RateSnapshot> decode_snapshot(std::string_view text);

ExchangeRateTable currency_table(const RateSnapshot& snapshot);

}  // namespace halvo::calculator
