#pragma once
// The shared pieces of the tool library's network operations: input checks, the HTTP client
// every operation builds for itself, and the JSON reply reader with its size bound. The hosts
// of the outside services are settings of the library, so tests point them at stand-ins.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/http/http_transport.h"
#include "foundation/result.h"
#include "foundation/url/url.h"
#include "tools/json_tree.h"

namespace halvo::tools {

inline constexpr std::size_t kMaxReplyBytes = 262'144;
inline constexpr std::size_t kMaxEndpointBytes = 8'192;
inline constexpr std::size_t kMaxCredentialBytes = 4'096;
inline constexpr std::size_t kMaxHeaderTextBytes = 4'096;
inline constexpr std::chrono::milliseconds kApiConnectTimeout{5'000};
inline constexpr std::chrono::milliseconds kApiRequestTimeout{15'000};
inline constexpr std::string_view kUserAgent = "Halvo/1.0";

// Origins ("https://host[:port]") of the outside services, and the trust anchors.
struct ServiceHosts {
  std::string geocoding_public = "https://geocoding-api.open-meteo.com";
  std::string geocoding_customer = "https://customer-geocoding-api.open-meteo.com";
  std::string forecast_public = "https://api.open-meteo.com";
  std::string forecast_customer = "https://customer-api.open-meteo.com";
  std::string dns_over_https = "https://cloudflare-dns.com";
  std::vector<std::string> deepl_hosts = {"api.deepl.com", "api-free.deepl.com"};
  std::string ca_bundle;  // empty: the system's trusted certificates
};

// The process-wide hosts (copied for each request). set_service_hosts is kept for the tests,
// which point the services at a local server.
ServiceHosts service_hosts();
void set_service_hosts(ServiceHosts hosts);

bool has_control_characters(std::string_view text);
Result<void> check_credential(std::string_view credential);
bool is_language_code(std::string_view text, bool allow_auto);
Result<Url> parse_endpoint(std::string_view text);
// The value of a reply header when present, visible ASCII and at most 4,096 bytes; else "".
std::string header_text(const http::Response& response, std::string_view lower_name);

// One client per operation.
struct ApiClient {
  http::Client client;
  ServiceHosts hosts;
};
Result<ApiClient> api_client();

// A prepared request of the tool client (user agent, time-outs and direct connection set).
http::Request api_request(const ApiClient& client, std::string method, std::string url);
// Sends and reads a JSON reply (status 200-299, at most 262,144 bytes).
Result<Tree> send_json(const ApiClient& client, const http::Request& request);
// application/json body and its content type.
Result<void> set_json_body(http::Request& request, const Tree& body);

// "a=b&c=d" with every byte but unreserved characters percent-encoded.
std::string query_string(const std::vector<std::pair<std::string, std::string>>& pairs);

// The operations.
Result<Tree> weather_places(std::string_view city, std::string_view api_key);
Result<Tree> weather(double latitude, double longitude, bool fahrenheit, std::string_view api_key);
Result<Tree> translate(std::string_view text, std::string_view source, std::string_view target,
                       std::string_view endpoint, std::string_view api_key);
Result<Tree> dns_lookup(std::string_view name, std::string_view record_type);
Result<Tree> api_call(std::string_view endpoint, bool post, const Tree& body, std::string_view bearer);
Result<Tree> site_inspect(std::string_view url);

}  // namespace halvo::tools
