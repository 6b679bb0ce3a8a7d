/*
 * Fetches the rate document over HTTPS into a bounded buffer, then parses and stores it. The sink
 * records status and excess size as the transfer runs, and fetch_rates turns those records into
 * one error or passes the body on to the parser.
 */
#include "platform/calculator_rates/rate_feed.h"

#include <cstdlib>

#include "foundation/http/http_transport.h"
#include "platform/calculator_rates/rate_document.h"

namespace halvo::calculator {
namespace {

// Keeps at most the bound: an announced or received excess stops the transfer before it is held.
class DocumentSink final : public http::ResponseSink {
 public:
  bool on_response(const http::Response& response) override {
    status = response.status;
    if (status != 200) return false;
    if (response.content_length && *response.content_length > kMaxRateDocumentBytes) {
      too_large = true;
      return false;
    }
    return true;
  }
  bool on_body(std::string_view chunk) override {
    // The body never exceeds the bound, so the subtraction cannot wrap. With 131,000 bytes held,
    // 72 remain: a chunk of 72 is kept and one of 73 stops the transfer.
    if (chunk.size() > kMaxRateDocumentBytes - body.size()) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  }

  std::uint16_t status = 0;
  bool too_large = false;
  std::string body;
};

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An unset variable and an empty one both come back as empty text.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

RateFeed configured_rate_feed() {
  RateFeed feed;
  // The certificate bundle and the pin are read only when a host is set; alone they have no
  // effect.
  if (auto host = environment("HALVO_EXCHANGE_RATE_HOST"); !host.empty()) {
    feed.host = std::move(host);
    feed.ca_bundle = environment("HALVO_EXCHANGE_RATE_CA_BUNDLE");
    if (auto pin = environment("HALVO_EXCHANGE_RATE_PIN"); !pin.empty()) feed.pinned.push_back(std::move(pin));
  }
  return feed;
}

Result<RateSnapshot> fetch_rates(const RateFeed& feed) {
  auto runtime = http::Runtime::create();
  if (!runtime) return fail(runtime.error().message);
  http::Request request;
  request.method = "GET";
  request.url = "https://" + feed.host + std::string(kRateDocumentPath);
  // One limit for the whole exchange; the connection has no shorter one of its own.
  request.timeout = kRateExchangeTimeout;
  request.connect_timeout = kRateExchangeTimeout;
  request.ca_bundle = feed.ca_bundle;
  request.pinned = feed.pinned;
  DocumentSink sink;
  const http::TransferResult result = (*runtime)->run(request, sink);
  if (!result.responded || sink.status != 200) return fail(std::string(kRatesNotRefreshed));
  // Tested before the outcome, so an excess is reported as such and not as a general read failure.
  if (sink.too_large) return fail(std::string(kRatesTooLarge));
  if (result.outcome != http::Outcome::complete) return fail(std::string(kRatesUnreadable));
  // Taken after the transfer, so the stamp marks when the body had arrived.
  const std::int64_t fetched_at = feed.now ? feed.now() : system_now();
  return read_rate_document(sink.body, fetched_at);
}

Result<RateSnapshot> refresh_rates(const CalculatorStore& store, const RateFeed& feed) {
  auto snapshot = HALVO_TRY(fetch_rates(feed));
  // A failed write returns its error even though the fetch succeeded, so a returned snapshot has
  // been stored.
  HALVO_TRY_STATUS(store_rates(store, snapshot));
  return snapshot;
}

}  // namespace halvo::calculator
