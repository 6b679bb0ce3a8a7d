#pragma once
// The exchange-rate refresh: one HTTPS GET of the bank's daily document, bounded in time and
// size, read into a checked snapshot and stored before it is handed back. Runs on a worker,
// on a single-thread runtime of its own; nothing is retried.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "platform/calculator_rates/calculator_store.h"
#include "platform/calculator_rates/rate_snapshot.h"

namespace halvo::calculator {

inline constexpr std::string_view kRateDocumentPath = "/stats/eurofxref/eurofxref-daily.xml";
inline constexpr std::string_view kBankHost = "www.ecb.europa.eu";
inline constexpr std::uint64_t kMaxRateDocumentBytes = 131'072;
inline constexpr std::chrono::milliseconds kRateExchangeTimeout{15'000};

inline constexpr std::string_view kRatesNotRefreshed = "Exchange rates could not refresh.";
inline constexpr std::string_view kRatesTooLarge = "Exchange-rate response is too large.";
inline constexpr std::string_view kRatesUnreadable = "Exchange rates could not be read.";

// Where the document comes from. The host is a setting; tests name a loopback server with
// their own authority and pin the host to 127.0.0.1.
struct RateFeed {
  std::string host = std::string(kBankHost);  // "host" or "host:port"
  std::string ca_bundle;                      // trusted certificates in place of the system's
  std::vector<std::string> pinned;            // resolve entries "host:port:address"
  std::function<std::int64_t()> now;          // Unix seconds; the system clock by default
};

// The feed of this process: the bank, unless HALVO_EXCHANGE_RATE_HOST names another host
// (with HALVO_EXCHANGE_RATE_CA_BUNDLE and HALVO_EXCHANGE_RATE_PIN for a loopback stand-in).
RateFeed configured_rate_feed();

// Fetches and reads the document; nothing is stored.
Result<RateSnapshot> fetch_rates(const RateFeed& feed);
// Fetches, checks and stores the snapshot as "ecb-rates.json"; the stored snapshot.
Result<RateSnapshot> refresh_rates(const CalculatorStore& store, const RateFeed& feed);

}  // namespace halvo::calculator
