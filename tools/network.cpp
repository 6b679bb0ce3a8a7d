/*
 * Runs the tools that go out to the network: place search, weather, translation, DNS lookup, free
 * API calls and a look at a site's headers. Each checks its input before anything is sent, builds
 * its request with api_request and shapes the reply into a small ordered tree. All but the header
 * look pass through send_json, which accepts just a complete 2xx JSON reply of bounded size.
 * Service origins sit in one slot behind a mutex and are copied out, so a later change does not
 * reach a client already built. HALVO_TRY leaves the function with the error when a step fails.
 */
#include "tools/network.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "foundation/utf8.h"
#include "tools/text_operations.h"

namespace halvo::tools {
namespace {

std::mutex hosts_lock;
// Gives a reference to the shared hosts, so the caller must hold `hosts_lock` for as long as it
// uses it.
ServiceHosts& hosts_slot() {
  static ServiceHosts hosts;
  return hosts;
}

bool loopback_host(const std::string& host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

// What send_json and site_inspect share: the reply head and at most `limit` body bytes.
struct Exchange {
  http::TransferResult result;
  http::BodyCollector body;
};

// The shortest decimal text without exponent: 52.52, -0.1, 13 for 13.0.
std::string coordinate_text(double value) {
  // The 1e15 bound keeps the cast well inside the range of long long.
  if (value == std::floor(value) && std::fabs(value) < 1e15) return fmt::format("{}", static_cast<long long>(value));
  std::string text = fmt::format("{}", value);
  // Very small values come out of `{}` with an exponent: 0.00001 gives "1e-05", which is written
  // again with six decimals as "0.000010".
  if (text.find_first_of("eE") != std::string::npos) text = fmt::format("{:f}", value);
  return text;
}

// Changes ASCII letters only and ignores the locale, so "pt-br" becomes "PT-BR" everywhere and
// other bytes pass through.
std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

// The copy is made before the lock is released, so callers can read their hosts without holding
// it.
ServiceHosts service_hosts() {
  std::lock_guard lock(hosts_lock);
  return hosts_slot();
}

void set_service_hosts(ServiceHosts hosts) {
  std::lock_guard lock(hosts_lock);
  hosts_slot() = std::move(hosts);
}

bool has_control_characters(std::string_view text) { return text_has_control_character(text); }

// An empty credential passes, since it stands for "no key" in the callers. Control characters are
// refused because the text may end up in a header, where a line break would end the line early.
Result<void> check_credential(std::string_view credential) {
  if (credential.size() > kMaxCredentialBytes || has_control_characters(credential)) return fail("Invalid API credential.");
  return {};
}

// Checks the shape alone, not whether the language exists: "zh-Hant" passes, while "e" and "en_US"
// do not.
bool is_language_code(std::string_view text, bool allow_auto) {
  // "auto" is the detect-the-language word, never a target code.
  if (text == "auto") return allow_auto;
  if (text.size() < 2 || text.size() > 16) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// Size and control characters are checked on the text as given, before trimming, so a pasted line
// feed is refused while spaces around the URL are not. A query is let through here; translate
// refuses it on its own.
Result<Url> parse_endpoint(std::string_view text) {
  if (text.size() > kMaxEndpointBytes || has_control_characters(text)) return fail("Invalid API URL.");
  auto url = Url::parse(trim_white_space(text));
  if (!url) return fail("Enter an API URL.");
  const std::string refusal = "Use HTTPS, or HTTP on localhost for a local translator.";
  // On success the host is present and not empty, which lets translate dereference `url.host`
  // without a check.
  if (!url->host || url->host->empty() || !url->username.empty() || !url->password.empty() || url->fragment)
    return fail(refusal);
  if (url->scheme == "https") return *url;
  if (url->scheme == "http" && loopback_host(*url->host)) return *url;
  return fail(refusal);
}

// Gives the header's value if it is short, printable ASCII, and otherwise an empty string, so
// callers cannot tell a missing header from a refused one.
std::string header_text(const http::Response& response, std::string_view lower_name) {
  auto value = response.header(lower_name);
  if (!value || value->size() > kMaxHeaderTextBytes) return {};
  // Bytes from 0x80 up are refused whichever way `char` is signed: as negative values they fall
  // below 0x20, as positive ones they exceed 0x7e.
  for (char c : *value)
    if (c < 0x20 || c > 0x7e) return {};
  return *value;
}

// Pairs the HTTP client with a copy of the hosts, so the origin and the CA bundle of a request
// come from the same settings.
Result<ApiClient> api_client() {
  auto client = http::Client::build({kApiConnectTimeout, kApiRequestTimeout});
  if (!client) return fail("Could not start the API client.");
  return ApiClient{std::move(*client), service_hosts()};
}

http::Request api_request(const ApiClient& client, std::string method, std::string url) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.push_back({"User-Agent", std::string(kUserAgent)});
  request.timeout = kApiRequestTimeout;
  request.connect_timeout = kApiConnectTimeout;
  request.direct = true;
  request.ca_bundle = client.hosts.ca_bundle;
  return request;
}

Result<void> set_json_body(http::Request& request, const Tree& body) {
  // The text is written before the request is touched, so a failure leaves the request without a
  // half-set body or a stray Content-Type.
  auto text = write_compact(body);
  if (!text) return fail("The API request could not be written.");
  request.body = std::move(*text);
  request.headers.push_back({"Content-Type", "application/json"});
  return {};
}

Result<Tree> send_json(const ApiClient& client, const http::Request& request) {
  // One byte past the bound is read, so an over-long reply is told from one of exactly the bound.
  http::BodyCollector body(kMaxReplyBytes + 1);
  auto result = client.client.send(request, body);
  if (!body.responded) return fail("The API could not be reached. Check your connection.");
  auto status = body.response.status;
  // The status is judged before the body, so a 500 with a huge or broken page is still reported as
  // HTTP 500. A redirect status that arrives here is a failure too.
  if (status < 200 || status > 299) return fail(fmt::format("The API returned HTTP {}.", status));
  // Size comes before the transfer outcome, so a reply cut off at the bound is called too large
  // rather than unreadable.
  if (body.over_limit || body.body.size() > kMaxReplyBytes) return fail("API response is too large.");
  if (result.outcome != http::Outcome::complete) return fail("Could not read the API response.");
  auto tree = parse_tree(body.body);
  if (!tree) return fail("The API returned invalid JSON.");
  return std::move(*tree);
}

// Joins the pairs in the order given and percent-encodes keys and values byte by byte, so "São
// Paulo" in UTF-8 becomes "S%C3%A3o%20Paulo". A space is `%20`, not `+`.
std::string query_string(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto encode = [](std::string_view text) {
    std::string out;
    // `unsigned char` matters: a negative `char` would not format as two hex digits.
    for (unsigned char c : text) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_' || c == '~')
        out.push_back(static_cast<char>(c));
      else
        out += fmt::format("%{:02X}", c);
    }
    return out;
  };
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += encode(key) + "=" + encode(value);
  }
  return out;
}

Result<Tree> weather_places(std::string_view city, std::string_view api_key) {
  HALVO_TRY(check_credential(api_key));
  std::string_view trimmed = trim_white_space(city);
  // Lengths are counted in bytes, the upper one on the untrimmed text and the lower one on the
  // trimmed text.
  if (city.size() > 200 || trimmed.size() < 2 || has_control_characters(city))
    return fail("Enter a city name, at least two characters.");
  auto client = HALVO_TRY(api_client());
  std::vector<std::pair<std::string, std::string>> query = {
      {"name", std::string(trimmed)}, {"count", "5"}, {"language", "en"}, {"format", "json"}};
  if (!api_key.empty()) query.emplace_back("apikey", std::string(api_key));
  // Having a key decides both the extra query member and the origin, and the two must stay in
  // step.
  const auto& origin = api_key.empty() ? client.hosts.geocoding_public : client.hosts.geocoding_customer;
  auto reply = HALVO_TRY(send_json(client, api_request(client, "GET", origin + "/v1/search?" + query_string(query))));
  Tree::Array places;
  // A reply without "results" means that no place matched and gives an empty list, not an error.
  if (const Tree* results = reply.find("results")) {
    if (!results->is_array()) return fail("The weather API returned invalid places.");
    for (const auto& item : results->as_array()) {
      // find() gives nullptr on anything but an object, so these lookups may come before the
      // is_object() check. One malformed record fails the whole search.
      const Tree* name = item.find("name");
      const Tree* latitude = item.find("latitude");
      const Tree* longitude = item.find("longitude");
      const Tree* country = item.find("country");
      const Tree* admin1 = item.find("admin1");
      if (!item.is_object() || !name || !name->is_string() || !latitude || !latitude->is_number() || !longitude ||
          !longitude->is_number() || (country && !country->is_string()) || (admin1 && !admin1->is_string()))
        return fail("The weather API returned invalid places.");
      Tree place = Tree::object();
      place.set("name", *name);
      // Region and country may be absent in the reply but are always set in the answer, as empty
      // strings if need be.
      place.set("region", admin1 ? *admin1 : Tree(""));
      place.set("country", country ? *country : Tree(""));
      place.set("latitude", *latitude);
      place.set("longitude", *longitude);
      places.push_back(std::move(place));
    }
  }
  Tree answer = Tree::object();
  answer.set("places", Tree(std::move(places)));
  answer.set("attribution", "Open-Meteo / GeoNames");
  return answer;
}

Result<Tree> weather(double latitude, double longitude, bool fahrenheit, std::string_view api_key) {
  HALVO_TRY(check_credential(api_key));
  // NaN compares false with every bound and would slip through the range tests, hence the
  // isfinite() checks.
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || latitude < -90 || latitude > 90 || longitude < -180 ||
      longitude > 180)
    return fail("Enter valid latitude and longitude.");
  auto client = HALVO_TRY(api_client());
  std::vector<std::pair<std::string, std::string>> query = {
      {"latitude", coordinate_text(latitude)},
      {"longitude", coordinate_text(longitude)},
      {"current", "temperature_2m,apparent_temperature,relative_humidity_2m,weather_code,wind_speed_10m"},
      {"daily", "weather_code,temperature_2m_max,temperature_2m_min,precipitation_probability_max"},
      {"forecast_days", "3"},
      {"timezone", "auto"},
      {"temperature_unit", fahrenheit ? "fahrenheit" : "celsius"},
      {"wind_speed_unit", fahrenheit ? "mph" : "kmh"}};
  if (!api_key.empty()) query.emplace_back("apikey", std::string(api_key));
  const auto& origin = api_key.empty() ? client.hosts.forecast_public : client.hosts.forecast_customer;
  auto reply = HALVO_TRY(send_json(client, api_request(client, "GET", origin + "/v1/forecast?" + query_string(query))));
  const Tree* current = reply.find("current");
  // Only the temperature and the time are required. If "current" is not an object, find() gives
  // nullptr and the same error results.
  if (!current || !current->find("temperature_2m") || !current->find("temperature_2m")->is_number() ||
      !current->find("time") || !current->find("time")->is_string())
    return fail("Weather conditions are unavailable.");
  Tree answer = Tree::object();
  answer.set("current", *current);
  // operator[] turns a member missing from the reply into JSON null, so the answer has all four
  // keys either way.
  for (std::string_view key : {"current_units", "daily", "daily_units", "timezone"}) answer.set(key, reply[key]);
  answer.set("attribution", "Open-Meteo");
  return answer;
}

// Speaks two request formats and picks one by the endpoint's host: DeepL's for the hosts listed in
// `deepl_hosts`, and for any other host one with "q", "source" and "target".
Result<Tree> translate(std::string_view text, std::string_view source, std::string_view target,
                       std::string_view endpoint, std::string_view api_key) {
  HALVO_TRY(check_credential(api_key));
  if (text.size() > 16'384 || trim_white_space(text).empty()) return fail("Enter up to 16 KiB of text.");
  if (!is_language_code(source, true) || !is_language_code(target, false))
    return fail("Enter language codes such as en, es or de.");
  auto url = HALVO_TRY(parse_endpoint(endpoint));
  if (url.query) return fail("Keep API keys out of the endpoint URL.");
  // A path that already ends with "translate", trailing slashes or not, is the user's own
  // endpoint and is sent as typed; any other gets "/translate" after its last segment.
  const auto last = std::find_if(url.path.rbegin(), url.path.rend(), [](const auto& s) { return !s.empty(); });
  // `/api/` has the segments "api" and "": the empty one is dropped and the result is
  // `/api/translate`. An empty path becomes `/translate`.
  if (last == url.path.rend() || *last != "translate") {
    while (!url.path.empty() && url.path.back().empty()) url.path.pop_back();
    url.path.push_back("translate");
  }
  auto hosts = service_hosts();
  bool deepl = std::find(hosts.deepl_hosts.begin(), hosts.deepl_hosts.end(), *url.host) != hosts.deepl_hosts.end();
  Tree body = Tree::object();
  if (deepl) {
    if (api_key.empty()) return fail("Enter your DeepL API key.");
    // The text goes out as an array of one, which is why the translation is read from index 0 of
    // the reply.
    body.set("text", Tree(Tree::Array{Tree(text)}));
    body.set("target_lang", upper(target));
    // DeepL detects the language when "source_lang" is left out, so "auto" itself is not sent.
    if (source != "auto") body.set("source_lang", upper(source));
  } else {
    body.set("q", text);
    body.set("source", source);
    body.set("target", target);
    body.set("format", "text");
    // In this format the key travels in the body, so no Authorization header is added for it
    // below.
    if (!api_key.empty()) body.set("api_key", api_key);
  }
  auto client = HALVO_TRY(api_client());
  auto request = api_request(client, "POST", url.href());
  HALVO_TRY(set_json_body(request, body));
  if (deepl) request.headers.push_back({"Authorization", fmt::format("DeepL-Auth-Key {}", api_key), true});
  auto reply = HALVO_TRY(send_json(client, request));
  Tree answer = Tree::object();
  if (deepl) {
    // A missing member, an empty array or a wrong type at any step of this chain ends in null, and
    // the string check below handles them all.
    const Tree& translation = reply["translations"].at(0)["text"];
    if (!translation.is_string()) return fail("The API returned no translation.");
    answer.set("value", translation);
    answer.set("target", target);
  } else {
    const Tree& translation = reply["translatedText"];
    if (!translation.is_string() || translation.as_string().empty()) return fail("The API returned no translation.");
    answer.set("value", translation);
    // This repeats the requested source, so "auto" stays "auto" rather than becoming a detected
    // language.
    answer.set("source", source);
    answer.set("target", target);
  }
  return answer;
}

Result<Tree> dns_lookup(std::string_view raw_name, std::string_view record_type) {
  std::string_view name = trim_white_space(raw_name);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  // Runs on the name after trimming, so "example.com." is checked and sent as "example.com", while
  // "a..b" fails on its empty middle label.
  auto valid_name = [&] {
    if (name.empty() || name.size() > 253) return false;
    std::size_t start = 0;
    // `end + 1` steps past the dot. After the last label `start` is size + 1, which ends the loop:
    // for "a.b" it takes the values 0, 2 and 4.
    while (start <= name.size()) {
      std::size_t end = name.find('.', start);
      if (end == std::string_view::npos) end = name.size();
      std::string_view label = name.substr(start, end - start);
      if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
      // The underscore is allowed for names such as `_dmarc.example.com`.
      for (char c : label)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
          return false;
      start = end + 1;
    }
    return true;
  };
  if (!valid_name()) return fail("Enter a DNS name such as example.com.");
  // The type is matched in upper case, so "mx" is accepted and sent as "MX".
  std::string type = upper(record_type);
  static constexpr std::string_view kTypes[] = {"A", "AAAA", "MX", "TXT", "CNAME", "NS", "SOA", "CAA"};
  if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes)) return fail("Unsupported DNS record type.");
  auto client = HALVO_TRY(api_client());
  auto request = api_request(client, "GET", client.hosts.dns_over_https + "/dns-query?" +
                                                query_string({{"name", std::string(name)}, {"type", type}}));
  request.headers.push_back({"Accept", "application/dns-json"});
  auto reply = HALVO_TRY(send_json(client, request));
  // A missing "Status" reads as null and is refused by the kind check, so number() is not reached
  // on it.
  const Tree& status = reply["Status"];
  if (!status.is_number() || status.number().kind != json::Number::Kind::unsigned_integer)
    return fail("The resolver returned an invalid response.");
  if (status.number().u != 0) return fail(fmt::format("DNS lookup returned code {}.", status.number().u));
  Tree answer = Tree::object();
  // Status 0 without "Answer" is a success with no records and gives an empty array.
  const Tree* records = reply.find("Answer");
  answer.set("answers", records ? *records : Tree(Tree::Array{}));
  answer.set("attribution", "Cloudflare DNS");
  return answer;
}

// `body` is used for POST alone; a GET ignores it. The reply may be any JSON type and is put under
// "data" unchanged.
Result<Tree> api_call(std::string_view endpoint, bool post, const Tree& body, std::string_view bearer) {
  HALVO_TRY(check_credential(bearer));
  auto url = HALVO_TRY(parse_endpoint(endpoint));
  auto client = HALVO_TRY(api_client());
  auto request = api_request(client, post ? "POST" : "GET", url.href());
  if (post) HALVO_TRY(set_json_body(request, body));
  if (!bearer.empty()) request.headers.push_back({"Authorization", fmt::format("Bearer {}", bearer), true});
  auto reply = HALVO_TRY(send_json(client, request));
  Tree answer = Tree::object();
  answer.set("data", std::move(reply));
  return answer;
}

Result<Tree> site_inspect(std::string_view address) {
  auto url = HALVO_TRY(parse_endpoint(address));
  auto client = HALVO_TRY(api_client());
  http::BodyCollector head(0);
  // The send result is dropped on purpose: `responded` decides, and any status counts as an
  // answer, so a 404 or a 301 is reported with its headers instead of failing as in send_json.
  client.client.send(api_request(client, "HEAD", url.href()), head);
  if (!head.responded) return fail("The site could not be reached.");
  Tree answer = Tree::object();
  answer.set("status", Tree(static_cast<std::uint64_t>(head.response.status)));
  answer.set("content_type", header_text(head.response, "content-type"));
  answer.set("content_length", header_text(head.response, "content-length"));
  answer.set("server", header_text(head.response, "server"));
  answer.set("redirect", header_text(head.response, "location"));
  return answer;
}

}  // namespace halvo::tools
