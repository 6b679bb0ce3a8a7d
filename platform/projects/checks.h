#pragma once
// The checks before a project attempt reaches the account gateway: the gateway origin rule,
// the rule every gateway request that project code builds must pass, and the step bound to the
// Projects connection. Each answers with a short code.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/result.h"
#include "foundation/url/url.h"

namespace halvo::projects::checks {

inline constexpr std::string_view kInvalidOrigin = "invalid_origin";
inline constexpr std::string_view kInvalidRequest = "invalid_request";
inline constexpr std::string_view kConnectionRetired = "connection_retired";
inline constexpr std::size_t kMaxHeaders = 8;
inline constexpr std::size_t kMaxHeaderValueBytes = 16'400;
inline constexpr std::size_t kMaxBearerBytes = 16'384;
inline constexpr std::size_t kSessionCookieCharacters = 43;

struct GatewayRequest {
  std::string url;
  std::string method;
  std::string body;
  std::map<std::string, std::string> headers;
};

Result<Url> check_gateway_origin(std::string_view origin, bool allow_loopback);
Result<Url> check_gateway_request(std::string_view origin, const GatewayRequest& request, std::size_t body_limit,
                                  bool allow_loopback);

// Runs `step` only while the connection word still holds `expected`, and discards its result
// when the word changed while it ran.
template <class Step>
auto run_connection_bound(const std::atomic<std::uint64_t>& word, std::uint64_t expected, Step&& step)
    -> decltype(step()) {
  if (word.load() != expected) return fail(std::string(kConnectionRetired));
  auto result = std::forward<Step>(step)();
  if (!result) return result;
  if (word.load() != expected) return fail(std::string(kConnectionRetired));
  return result;
}

}  // namespace halvo::projects::checks
