/*
 * Carries one HTTP request over libcurl's multi interface on the calling thread and hands the
 * reply to a Receiver as it arrives. Client::send decides from the URL whether the exchange is
 * confined to loopback, sets the options and drives the transfer. Meanwhile libcurl calls
 * on_header, on_body and open_socket, which share one Exchange on send's stack. The flags they
 * leave there, together with libcurl's own result, decide the Outcome.
 */
#include "platform/accounts/http_transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/socket.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "foundation/url/url.h"
#include "platform/private_storage/secret_bytes.h"

namespace halvo::http {
namespace {

// Initialization runs once per process. A failure is remembered, so later calls return false
// without another try.
bool global_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// Handed to libcurl as a raw pointer, so it must stay in place while the transfer runs. The
// receiver and the easy handle are borrowed.
struct Exchange {
  Receiver* receiver = nullptr;
  CURL* easy = nullptr;
  ResponseHead head;
  bool head_done = false;
  bool stopped = false;
  bool loopback_only = false;
};

// Only `text` is lowered, so `prefix` must already be in lower case: "Content-Length: 5" matches
// "content-length:".
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The line ending goes too, because libcurl passes header lines with their CR LF; a blank line
  // thus trims to nothing.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Called with one complete header line at a time, which is not NUL-terminated. Returning anything
// but `length` makes libcurl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  if (exchange->head_done) return length;  // trailers
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) reply before it is forgotten.
    exchange->head.content_length.reset();
    auto space = line.find(' ');
    unsigned status = 0;
    // For "HTTP/1.1 204 No Content" parsing starts after the first space and stops behind 204.
    // Without digits there the status stays 0.
    if (space != std::string_view::npos) std::from_chars(line.data() + space + 1, line.data() + length, status);
    exchange->head.status = static_cast<std::uint16_t>(status);
    return length;
  }
  if (starts_with_ignoring_case(line, "content-length:")) {
    auto value = trim_ows(line.substr(15));
    std::uint64_t announced = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), announced);
    // The whole value must be a number: "12" is kept, "12, 12" leaves `end` short and is ignored.
    // A number too large for 64 bits becomes UINT64_MAX, so a receiver comparing it with a limit
    // still sees it as too long.
    if (error == std::errc() && end == value.data() + value.size()) exchange->head.content_length = announced;
    else if (error == std::errc::result_out_of_range) exchange->head.content_length = UINT64_MAX;
    return length;
  }
  if (trim_ows(line).empty()) {
    // The blank line after a 1xx reply ends only that interim head; the final status line is still
    // to come.
    if (exchange->head.status >= 100 && exchange->head.status < 200) return length;
    exchange->head_done = true;
    char* effective = nullptr;
    if (curl_easy_getinfo(exchange->easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
      exchange->head.final_url = effective;
    if (!exchange->receiver->on_head(exchange->head)) {
      // Returning 0 looks like a write failure to libcurl; this flag lets send report a deliberate
      // stop instead.
      exchange->stopped = true;
      return 0;
    }
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t length = size * count;
  if (!exchange->receiver->on_chunk(std::string_view(data, length))) {
    exchange->stopped = true;
    return 0;
  }
  return length;
}

// Converts the address to text so that is_loopback_address can judge it. Families other than IPv4
// and IPv6 count as not loopback.
bool sockaddr_is_loopback(const struct sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  } else {
    return false;
  }
  return chat::is_loopback_address(text);
}

// libcurl calls this instead of socket() with the address it is about to connect to. The check
// therefore sees the resolved address, not the host name, and a refused address gets no socket at
// all.
curl_socket_t open_socket(void* user, curlsocktype purpose, struct curl_sockaddr* address) {
  auto* exchange = static_cast<Exchange*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  if (exchange->loopback_only && !sockaddr_is_loopback(&address->addr)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The header list holds secrets: its strings are wiped before they are freed.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    // curl_slist_append made its own copy of each line, so wiping the SecretBytes in add() would
    // not reach these.
    for (auto* node = list; node != nullptr; node = node->next) wipe_memory(node->data, std::strlen(node->data));
    curl_slist_free_all(list);
  }
  // An empty value is written as "name;", the form with which libcurl sends a header that has no
  // value; "name:" would leave the header out. The 3 spare bytes cover ": " and the NUL: "Accept"
  // and "a/b" need 6 + 3 + 3 = 12.
  bool add(std::string_view name, std::string_view value) {
    SecretBytes line = SecretBytes::with_capacity(name.size() + value.size() + 3);
    line.append(name.data(), name.size());
    line.append(value.empty() ? ";" : ": ", value.empty() ? 1 : 2);
    line.append(value.data(), value.size());
    line.append("", 1);  // the terminating NUL curl expects
    auto* grown = curl_slist_append(list, line.data());
    // On failure the old list is untouched and still owned by `list`, so the destructor frees it.
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

struct EasyHandle {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  bool added = false;
  ~EasyHandle() {
    // An easy handle must leave its multi handle before either is cleaned up.
    if (added) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

}  // namespace

Result<Client> Client::build(ClientOptions options) {
  if (!global_ready()) return fail("libcurl could not be initialized.");
  // A trial handle makes a libcurl that cannot work fail here rather than at the first send.
  CURL* probe = curl_easy_init();
  if (probe == nullptr) return fail("libcurl could not make a transfer handle.");
  curl_easy_cleanup(probe);
  return Client(options);
}

Outcome Client::send(const Request& request, Receiver& receiver, const std::function<bool()>& cancelled) const {
  if (cancelled && cancelled()) return Outcome::cancelled;
  auto url = Url::parse(request.url);
  if (!url) return Outcome::not_sent;
  // No value means the URL is not confined to loopback; a list names the addresses it may connect
  // to.
  auto pinned = chat::loopback_addresses(*url);
  if (pinned && pinned->empty()) return Outcome::not_sent;  // plain HTTP off loopback goes nowhere

  EasyHandle handle;
  if (handle.easy == nullptr || handle.multi == nullptr) return Outcome::not_sent;
  Exchange exchange;
  exchange.receiver = &receiver;
  exchange.easy = handle.easy;
  exchange.loopback_only = pinned.has_value();
  CURL* easy = handle.easy;

  HeaderList headers;
  // Supplying Expect ourselves keeps libcurl from adding "Expect: 100-continue" and waiting for a
  // go-ahead before sending a larger body.
  bool ok = headers.add("Expect", "");
  for (const auto& header : request.headers) ok = ok && headers.add(header.name, header.value.view());
  curl_slist* resolve = nullptr;
  std::string resolve_entry;
  if (pinned && url->host == "localhost") {
    std::string addresses;
    for (const auto& address : *pinned)
      addresses += (addresses.empty() ? "" : ",") + (address.find(':') != std::string::npos ? "[" + address + "]" : address);
    resolve_entry = fmt::format("localhost:{}:{}", url->port_or_default().value_or(80), addresses);
    resolve = curl_slist_append(nullptr, resolve_entry.c_str());
    ok = ok && resolve != nullptr;
  }
  // libcurl keeps a pointer to this list rather than a copy, so it is freed only when send
  // returns, on whichever path.
  struct ResolveGuard {
    curl_slist* list;
    ~ResolveGuard() { curl_slist_free_all(list); }
  } resolve_guard{resolve};
  if (!ok) return Outcome::not_sent;

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 3xx reply therefore reaches the receiver like any other head.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which would be unsound with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &exchange);
  if (pinned) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    if (resolve != nullptr) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
  }
  if (request.body) {
    // The body is not copied, so the request must outlive the transfer. The explicit size lets it
    // contain NUL bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  // Setting a body switches libcurl to POST, so a GET with a body also needs its method name put
  // back by the other branch.
  if (request.method == "GET" && !request.body)
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  else
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  if (curl_multi_add_handle(handle.multi, easy) != CURLM_OK) return Outcome::not_sent;
  handle.added = true;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(handle.multi, &running) != CURLM_OK) return Outcome::not_sent;
    // Tested before the cancel check, so a transfer that has just finished is not reported as
    // cancelled.
    if (running == 0) break;
    if (cancelled && cancelled()) return Outcome::cancelled;
    int ready = 0;
    if (curl_multi_poll(handle.multi, nullptr, 0, static_cast<int>(kCancelPollInterval.count()), &ready) != CURLM_OK)
      return Outcome::not_sent;
    if (cancelled && cancelled()) return Outcome::cancelled;
  }
  CURLcode result = CURLE_OK;
  int left = 0;
  // curl_multi_perform reports only on the multi handle; the transfer's own result arrives as a
  // message.
  while (CURLMsg* message = curl_multi_info_read(handle.multi, &left))
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  // Must come first: a stop also gives an error result, and one made in on_body would otherwise
  // read as read_failed.
  if (exchange.stopped) return Outcome::stopped;
  if (result == CURLE_OK && exchange.head_done) return Outcome::complete;
  return exchange.head_done ? Outcome::read_failed : Outcome::not_sent;
}

}  // namespace halvo::http
