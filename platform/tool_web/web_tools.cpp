/*
 * Answers web operations on plain text input with a result tree. WebTools::run checks the input,
 * copies the configuration, dispatches on the operation name, and withholds the answer if the
 * configuration revision moved meanwhile. A page read passes through public_url for the address
 * text, fetch_public_page for lookup and redirects, read_page for status, type and size, and then
 * Markdown conversion. The configuration and its revision are shared between callers and are
 * accessed under lock_ in offer and snapshot.
 */
#include "platform/tool_web/web_tools.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "foundation/utf8.h"
#include "tools/text_operations.h"
#include "platform/accounts/account_service.h"
#include "platform/public_address/public_address.h"
#include "platform/tool_web/markdown.h"

namespace halvo::tool_web {
namespace {

using tools::trim_white_space;

// Addresses a public page must not send the reader to: loopback, link-local, private, shared
// (100.64.0.0/10), unspecified and multicast.
bool restricted_v4(std::uint32_t a) {
  auto in = [&](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x7f000000, 8) || in(0xa9fe0000, 16) || in(0x0a000000, 8) || in(0xac100000, 12) || in(0xc0a80000, 16) ||
         in(0x64400000, 10) || in(0x00000000, 8) || in(0xe0000000, 4) || a == 0xffffffff;
}

// Expects addresses in network byte order, as getaddrinfo delivers them; IPv4 is converted with
// ntohl because the range table is written in host order.
bool restricted_address(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return restricted_v4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr, bytes.size());
    if (auto v4 = mapped_ipv4(bytes))
      return restricted_v4((std::uint32_t((*v4)[0]) << 24) | (std::uint32_t((*v4)[1]) << 16) |
                           (std::uint32_t((*v4)[2]) << 8) | (*v4)[3]);
    return is_local_ipv6_range(bytes);
  }
  // An unknown address family counts as restricted, so a new family has to be handled explicitly
  // before it can pass.
  return true;
}

// Gives an empty string for families other than IPv4 and IPv6. The lookup and the connection
// filter both use this function, so an address has one spelling and plain string comparison is
// enough.
std::string address_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

struct Resolved {
  std::vector<std::string> addresses;  // numeric texts
  bool restricted = false;             // any of them
};

// One lookup per request; its answer is what the connection may use.
std::optional<Resolved> resolve_host(const Url& url, const WebHosts& hosts) {
  std::string host = *url.host;
  // URL hosts keep the brackets of an IPv6 literal, but getaddrinfo wants it bare: "[::1]" becomes
  // "::1".
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from repeating each address for stream, datagram and
  // raw sockets.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string port = std::to_string(url.port_or_default().value_or(80));
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || list == nullptr) return std::nullopt;
  Resolved resolved;
  for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    std::string text = address_text(entry->ai_addr);
    if (text.empty() || std::find(resolved.addresses.begin(), resolved.addresses.end(), text) != resolved.addresses.end())
      continue;
    // Addresses listed in treat_as_public are still collected but do not mark the host as
    // restricted. One other restricted address is enough to mark the whole host, even beside
    // public ones.
    bool seam = std::find(hosts.treat_as_public.begin(), hosts.treat_as_public.end(), text) != hosts.treat_as_public.end();
    if (!seam && restricted_address(entry->ai_addr)) resolved.restricted = true;
    resolved.addresses.push_back(std::move(text));
  }
  ::freeaddrinfo(list);
  if (resolved.addresses.empty()) return std::nullopt;
  return resolved;
}


}  // namespace

std::string decode_lossy(std::string_view bytes) { return ::halvo::replace_invalid_utf8(bytes); }

// Cuts by code points, not bytes, so a multi-byte character is never split. With "aéb" (four
// bytes) and a count of 2, the index stops at 3 and the result is "aé". Text shorter than the
// count comes back whole.
std::string cut_chars(std::string_view text, std::size_t count) {
  std::size_t chars = 0, i = 0;
  while (i < text.size() && chars < count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) ++i;
    ++chars;
  }
  return std::string(text.substr(0, i));
}

// Judges the text alone: length, control characters, scheme, a non-empty host and no inline
// credentials. Where the host leads is decided later, by resolve_host.
std::optional<Url> public_url(std::string_view text) {
  if (text.size() > kMaxInputBytes || text_has_control_character(text)) return std::nullopt;
  auto url = Url::parse(text);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty() ||
      !url->username.empty() || !url->password.empty())
    return std::nullopt;
  return std::move(*url);
}

Result<std::shared_ptr<WebTools>> WebTools::create(std::shared_ptr<CredentialStore> store, WebConfig config,
                                                   WebHosts hosts) {
  HALVO_TRY(settings::check_web_config(config));
  return std::make_shared<WebTools>(std::move(store), std::move(config), std::move(hosts));
}

// Validation comes before the lock, so a rejected configuration leaves the current one and its
// revision untouched.
Result<void> WebTools::offer(const WebConfig& config) {
  HALVO_TRY(settings::check_web_config(config));
  std::lock_guard guard(lock_);
  // Offering an identical configuration keeps the revision, so requests already running are not
  // invalidated for nothing.
  if (state_.config == config) return {};
  if (state_.revision == UINT64_MAX) return fail("Web configuration revisions are exhausted.");
  state_.config = config;
  ++state_.revision;
  return {};
}

WebConfigState WebTools::snapshot() const {
  std::lock_guard guard(lock_);
  return state_;
}

Result<void> check_revision(const WebTools& web, std::uint64_t expected) {
  if (web.snapshot().revision != expected) return fail("Web settings changed while this request was running. Run it again.");
  return {};
}

// Input limits apply to the raw text, while emptiness is tested after trimming, so a string of
// spaces is refused.
Result<tools::Tree> WebTools::run(std::string_view op, std::string_view text) const {
  if (op != "web_search" && op != "web_read" && op != "web_resolve") return fail("Unknown web operation.");
  std::string_view input = trim_white_space(text);
  if (text.size() > kMaxInputBytes || text_has_control_character(text) || input.empty())
    return fail("Enter a web address or query without control characters (at most 8192 bytes).");
  if (settings_account::WorkerRuntime::inside_runtime()) return fail("Web tools must run on their background worker.");
  // Works on a copy, so lock_ is not held during network calls and offer can proceed meanwhile.
  WebConfigState state = snapshot();
  Result<tools::Tree> answer = op == "web_read"     ? read_public_page(hosts_, input)
                               : op == "web_search" ? web_search(*this, state, input)
                                                    : web_resolve(*this, state, input);
  // A failed operation returns its own error; the revision check applies to successful answers
  // only.
  if (!answer) return answer;
  HALVO_TRY(check_revision(*this, state.revision));
  return answer;
}

Result<http::Client> build_transport() {
  auto client = http::Client::build({kConnectTimeout, kRequestTimeout});
  if (!client) return fail("Could not prepare the web transport.");
  return std::move(*client);
}

http::Request web_request(const WebHosts& hosts, std::string method, std::string url) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.push_back({"User-Agent", std::string(kUserAgent)});
  request.connect_timeout = kConnectTimeout;
  request.timeout = kRequestTimeout;
  request.direct = true;
  request.any_http_host = true;
  request.ca_bundle = hosts.ca_bundle;
  return request;
}

Result<std::unique_ptr<PageResponse>> fetch_public_page(const WebHosts& hosts, const Url& start) {
  auto client = HALVO_TRY(build_transport());
  // One deadline covers the whole redirect chain; each hop gets only what is left of it, replacing
  // the default timeout set by web_request.
  auto deadline = std::chrono::steady_clock::now() + kFetchDeadline;
  Url current = start;
  bool left_public = false;  // a public address was used somewhere in the chain
  for (int attempt = 0; attempt < kMaxRequests; ++attempt) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return fail("The page request timed out.");
    auto resolved = resolve_host(current, hosts);
    if (!resolved) return fail("Could not fetch the public page.");
    if (attempt > 0 && left_public && resolved->restricted) return fail("The page redirected to an unsafe address.");
    if (!resolved->restricted) left_public = true;

    auto response = std::make_unique<PageResponse>();
    response->url = current.href();
    http::Request request = web_request(hosts, "GET", response->url);
    request.timeout = remaining;
    std::string host = *current.host;
    bool literal = host.front() == '[' || std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
    if (!literal) {
      std::string list;
      for (const auto& address : resolved->addresses)
        list += (list.empty() ? "" : ",") + (address.find(':') != std::string::npos ? "[" + address + "]" : address);
      request.pinned.push_back(fmt::format("{}:{}:{}", host, current.port_or_default().value_or(80), list));
    }
    // The connection may use only what was judged above.
    request.admit_address = [addresses = resolved->addresses](const sockaddr* address) {
      return std::find(addresses.begin(), addresses.end(), address_text(address)) != addresses.end();
    };
    response->result = client.send(request, response->body);
    // Only a missing response head ends the fetch here. A body that broke off is kept with its
    // result, and read_bounded_body reports it.
    if (!response->body.responded) return fail("Could not fetch the public page.");
    auto status = response->body.response.status;
    if (status < 300 || status > 399) return response;
    // The limit counts requests, not redirects, so the last permitted request must not answer with
    // another redirect.
    if (attempt == kMaxRequests - 1) return fail("The public page redirected too many times.");
    auto location = response->body.response.header("location");
    if (!location || text_has_control_character(*location)) return fail("The page redirected to an unsafe address.");
    auto next = resolve_url(current, *location);
    if (!next) return fail("The page redirected to an unsafe address.");
    // The target, made absolute against the current address, must meet the same text rules as the
    // first one; its host is then looked up afresh on the next pass.
    auto checked = public_url(next->href());
    if (!checked) return fail("The page redirected to an unsafe address.");
    current = std::move(*checked);
  }
  return fail("The public page redirected too many times.");
}

Result<std::string> read_bounded_body(const http::BodyCollector& body, const http::TransferResult& result) {
  if (body.response.content_length && *body.response.content_length > kMaxBodyBytes)
    return fail("The web response is too large.");
  // Tested before the outcome, so an oversized body is reported as too large and not as a general
  // read failure.
  if (body.over_limit) return fail("The web response is too large.");
  if (result.outcome != http::Outcome::complete) return fail("The web response could not be read.");
  return body.body;
}

Result<FetchedPage> read_page(const PageResponse& response) {
  const auto& head = response.body.response;
  if (head.status < 200 || head.status > 299) return fail(fmt::format("Site returned HTTP {}.", head.status));
  std::string type;
  // A missing or non-UTF-8 header leaves the type empty, which is accepted and later handled as
  // HTML. Lowercasing and prefix tests let "Text/HTML; charset=utf-8" through.
  if (auto header = head.header("content-type"); header && is_valid_utf8(*header)) type = ascii_lowercase(*header);
  if (!type.empty() && !type.starts_with("text/html") && !type.starts_with("application/xhtml+xml") &&
      !type.starts_with("text/plain"))
    return fail("This content type is not supported by Page Reader.");
  auto body = HALVO_TRY(read_bounded_body(response.body, response.result));
  // The address is that of the final hop, so relative links resolve against the page that was
  // actually delivered.
  return FetchedPage{decode_lossy(body), response.url, type};
}

Result<tools::Tree> read_public_page(const WebHosts& hosts, std::string_view text) {
  auto url = public_url(text);
  if (!url) return fail("Only HTTP and HTTPS sites without inline credentials are supported.");
  auto response = HALVO_TRY(fetch_public_page(hosts, *url));
  auto page = HALVO_TRY(read_page(*response));
  tools::Tree result = tools::Tree::object();
  result.set("url", page.url);
  if (page.content_type.starts_with("text/plain")) {
    result.set("title", *Url::parse(page.url)->host);
    result.set("text", page.text);
    result.set("links", tools::Tree(tools::Tree::Array{}));
    return result;
  }
  auto conversion = tool_web_markdown::convert_html(page.text, *Url::parse(page.url));
  std::string title(trim_white_space(conversion.title));
  std::string& markdown = conversion.markdown;
  // Drops a leading heading that only repeats the title. With title "News" and "# News\n\nBody",
  // the newline is at 6, the heading text is "News", the skip moves on to 8, and "Body" remains. A
  // page holding nothing but that heading becomes empty.
  if (!title.empty() && markdown.starts_with("# ")) {
    std::size_t end = markdown.find('\n');
    std::string_view first = std::string_view(markdown).substr(2, end == std::string::npos ? std::string::npos : end - 2);
    if (equals_ignoring_ascii_case(trim_white_space(first), title)) {
      std::size_t next = end == std::string::npos ? markdown.size() : end;
      while (next < markdown.size() && markdown[next] == '\n') ++next;
      markdown.erase(0, next);
    }
  }
  if (conversion.truncated) markdown += "\n\nThe page was too long to show in full.";
  tools::Tree::Array links;
  for (const auto& record : conversion.links) {
    // Links that fail the address rules, such as mailto ones, are left out of the list, though the
    // Markdown text is not altered.
    if (!public_url(record.url)) continue;
    tools::Tree link = tools::Tree::object();
    link.set("title", record.text);
    link.set("url", record.url);
    links.push_back(std::move(link));
  }
  result.set("title", conversion.title);
  result.set("text", markdown);
  result.set("links", tools::Tree(std::move(links)));
  return result;
}

}  // namespace halvo::tool_web
