/*
 * Runs HTTP exchanges on libcurl's multi interface. add() checks a request and turns it into a
 * Transfer, which poll() drives; libcurl then calls on_open_socket, on_header and on_write, and
 * these pass the reply to the caller's sink. collect() turns libcurl's completion messages into
 * results, which wait in the transfer map until take_result() fetches them. Both run() forms are
 * loops over these steps, and Client wraps one of them with a fresh Runtime for each exchange.
 * Callbacks run inside poll(), on the thread that calls it.
 */
#include "foundation/http/http_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "foundation/http/curl_library.h"
#include "foundation/http/loopback.h"
#include "foundation/secret_bytes.h"
#include "foundation/url/url.h"
#include "foundation/utf8.h"

namespace halvo::http {
namespace {

// Every call below comes from a runtime, and a runtime exists only once libcurl was opened.
const CurlFunctions& curl() { return **curl_library(); }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // libcurl hands over header lines with their line ending, so the back also loses CR and LF. The
  // blank line that closes the headers thus trims to nothing.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool header_text_ok(std::string_view text) {
  // CR or LF would end the header line early, and a NUL would cut it short, as libcurl takes it as
  // a C string.
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// The header list holds secrets: its strings are wiped before they are freed.
struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    // The wipe comes first because slist_free_all releases the very nodes this loop follows. An
    // empty list is null, which both steps accept.
    for (auto* node = list; node != nullptr; node = node->next) wipe_memory(node->data, std::strlen(node->data));
    curl().slist_free_all(list);
  }
  // An empty value is sent as an empty header ("Name;" in libcurl's terms).
  bool add(std::string_view name, std::string_view value) {
    SecretBytes line = SecretBytes::with_capacity(name.size() + value.size() + 3);
    line.append(name.data(), name.size());
    line.append(value.empty() ? ";" : ": ", value.empty() ? 1 : 2);
    line.append(value.data(), value.size());
    line.append("", 1);  // the terminating NUL curl expects
    return add_line(line.data());
  }
  bool add_line(const char* line) {
    auto* grown = curl().slist_append(list, line);
    // A failed append leaves the old list intact, so `list` keeps its value and the destructor
    // still frees it.
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

// Owns a list as HeaderList does but without wiping; it holds host-to-address entries.
struct SList {
  curl_slist* list = nullptr;
  SList() = default;
  SList(const SList&) = delete;
  SList& operator=(const SList&) = delete;
  ~SList() { curl().slist_free_all(list); }
};

// One request and its state. libcurl holds raw pointers to this object, its error buffer, lists
// and body, so it lives behind a unique_ptr and must not move while `easy` exists.
struct Transfer {
  Runtime::TransferId id = 0;
  CURL* easy = nullptr;
  HeaderList headers;
  SList resolve;
  ResponseSink* sink = nullptr;
  std::string body;
  bool loopback_only = false;
  std::function<bool(const sockaddr*)> admit_address;
  bool responded = false;
  bool sink_ended = false;
  bool refused_address = false;
  Response response;
  char error[CURL_ERROR_SIZE] = {};
  std::optional<TransferResult> result;

  // This body runs before the members are destroyed, so the easy handle goes before the lists and
  // body it points to. A handle still in the multi set must be removed from it first.
  ~Transfer() {
    if (easy) curl().easy_cleanup(easy);
  }

  // Hands the response to the sink at most once, on whichever comes first: the blank line after
  // the headers, a body chunk or the end of the transfer. Later calls only repeat whether the sink
  // still wants data.
  bool deliver_response() {
    if (responded) return !sink_ended;
    responded = true;
    char* effective = nullptr;
    if (curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
      response.final_url = effective;
    if (!sink->on_response(response)) sink_ended = true;
    return !sink_ended;
  }
};

// Called for each header line. Returning anything but the given length makes libcurl abort the
// transfer, which is how a sink's refusal takes effect.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (t->responded) return length;  // trailers
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim 1xx answer) starts the headers afresh.
    t->response.headers.clear();
    t->response.content_length.reset();
    auto space = line.find(' ');
    unsigned status = 0;
    // "HTTP/1.1 204" is read as 2, 20, 204. The bound is tested before each digit, so the result
    // is at most 9999 and fits 16 bits; without digits it is 0.
    if (space != std::string_view::npos)
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && status < 1000; ++i)
        status = status * 10 + static_cast<unsigned>(line[i] - '0');
    t->response.status = static_cast<std::uint16_t>(status);
    return length;
  }
  if (trim(line).empty()) {
    // An interim answer such as 103 also ends in a blank line, but it is not delivered: the final
    // status line replaces it.
    if (t->response.status >= 200 && !t->deliver_response()) return 0;
    return length;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string name = ascii_lowercase(trim(line.substr(0, colon)));
  std::string_view value = trim(line.substr(colon + 1));
  if (name == "content-length") {
    std::uint64_t announced = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), announced);
    // The digits must reach the end of the value, so "12, 12" sets no length. A number too large
    // for 64 bits becomes UINT64_MAX, so a size limit sees it as too big rather than unknown.
    if (error == std::errc() && end == value.data() + value.size()) t->response.content_length = announced;
    else if (error == std::errc::result_out_of_range) t->response.content_length = UINT64_MAX;
  }
  // Repeated names stay separate fields, in the order they arrived.
  t->response.headers.push_back({std::move(name), std::string(value)});
  return length;
}

// As with headers, a short return aborts the transfer; `sink_ended` lets collect() tell that from
// a real failure.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (!t->deliver_response()) return 0;
  // For an empty chunk 0 is the full length, so this reports success and spares the sink an empty
  // call.
  if (length == 0) return 0;
  if (!t->sink->on_body(std::string_view(data, length))) {
    t->sink_ended = true;
    return 0;
  }
  return length;
}

// Judges the address in its text form, as inet_ntop writes it. Families other than IPv4 and IPv6
// count as not loopback.
bool loopback_address(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  else
    return false;
  return chat::is_loopback_address(text);
}

// libcurl calls this with the address already resolved, so the checks apply to what is about to be
// connected to and not to what the host name suggests.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  if ((t->loopback_only && !loopback_address(&address->addr)) ||
      (t->admit_address && !t->admit_address(&address->addr))) {
    // libcurl will only report a failed connection; the flag lets collect() name the real cause.
    t->refused_address = true;
    return CURL_SOCKET_BAD;
  }
  // Setting close-on-exec at creation leaves no moment in which a child started by another thread
  // could inherit the socket.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Where a URL may connect: nullopt for https (anywhere), the loopback addresses for http, or
// an error for anything that may not be sent.
Result<std::optional<std::vector<std::string>>> reachable_addresses(const Url& url) {
  if (!url.host || url.host->empty()) return fail("the URL is not valid");
  if (url.scheme == "https") return std::optional<std::vector<std::string>>();
  if (url.scheme != "http") return fail("only HTTPS and loopback HTTP are used");
  auto pinned = chat::loopback_addresses(url);
  if (!pinned || pinned->empty()) return fail("plain HTTP is only used for loopback services");
  return pinned;
}

}  // namespace

std::vector<HeaderField> header_fields(const chat::Headers& headers) {
  std::vector<HeaderField> fields;
  // HeaderField declares a destructor and so has no implicit move; growing the vector would copy
  // every value again.
  fields.reserve(headers.size());
  for (const auto& header : headers) fields.push_back({header.name, std::string(header.value.view()), header.sensitive});
  return fields;
}

// Owns the multi handle and the transfers. A finished transfer stays in the map, marked by its
// `result`, until it is taken or cancelled.
struct Runtime::State {
  CURLM* multi = nullptr;
  TransferId next_id = 1;
  std::map<TransferId, std::unique_ptr<Transfer>> transfers;

  // Easy handles leave the multi handle before their cleanup, and the multi handle goes last.
  // Transfers with a result are skipped: collect() already removed them, or they never joined.
  ~State() {
    for (auto& [id, t] : transfers)
      if (t->easy && !t->result) curl().multi_remove_handle(multi, t->easy);
    transfers.clear();
    if (multi) curl().multi_cleanup(multi);
  }

  void collect() {
    int left = 0;
    while (CURLMsg* message = curl().multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl().easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      // Read before multi_remove_handle, after which `message` is no longer valid.
      CURLcode code = message->data.result;
      curl().multi_remove_handle(multi, message->easy_handle);
      if (!t) continue;
      TransferResult result;
      if (code == CURLE_OK) {
        // Delivers a reply that no callback has delivered yet, for example one whose status could
        // not be read and that had no body.
        bool go_on = t->deliver_response();
        result.outcome = go_on ? Outcome::complete : Outcome::ended_by_sink;
      } else if (t->sink_ended) {
        // libcurl reports an error here only because a callback stopped it at the sink's request.
        result.outcome = Outcome::ended_by_sink;
      } else {
        result.outcome = Outcome::failed;
        // The most specific cause wins: the refused address, then libcurl's detailed message, then
        // its general text for the code, as the message buffer may be empty.
        result.cause = t->refused_address ? std::string(t->loopback_only ? "the address is not a loopback address" : "the address was refused")
                                          : std::string(t->error[0] ? t->error : curl().easy_strerror(code));
      }
      result.responded = t->responded;
      t->result = std::move(result);
    }
  }
};

std::optional<std::string> Response::header(std::string_view lower_name) const {
  // Names were stored in lower case and are compared exactly, so "Content-Type" finds nothing. The
  // first of several equal names wins.
  for (const auto& field : headers)
    if (field.name == lower_name) return field.value;
  return std::nullopt;
}

bool BodyCollector::on_response(const Response& head) {
  response = head;
  responded = true;
  // A reply without an announced length passes here and is bounded by on_body alone.
  if (refuse_announced_excess_ && response.content_length && *response.content_length > limit_bytes_) {
    over_limit = true;
    return false;
  }
  return true;
}

bool BodyCollector::on_body(std::string_view chunk) {
  // The limit is inclusive. With a limit of 10 and 8 bytes held, a chunk of 2 is added, while one
  // of 3 is dropped whole and the 8 stay.
  if (body.size() + chunk.size() > limit_bytes_) {
    over_limit = true;
    return false;
  }
  body.append(chunk);
  return true;
}

// Uses the same rule as Runtime::add, except that add() also admits other HTTP hosts when the
// request sets `any_http_host`.
bool usable_url(std::string_view text) {
  auto url = Url::parse(text);
  return url && reachable_addresses(*url).has_value();
}

Result<std::unique_ptr<Runtime>> Runtime::create() {
  // Must succeed before curl() is used, because that shorthand dereferences the library result
  // unchecked.
  auto library = curl_library();
  if (!library) return fail(library.error());
  std::unique_ptr<Runtime> runtime(new Runtime());
  runtime->state_ = std::make_unique<State>();
  runtime->state_->multi = curl().multi_init();
  if (!runtime->state_->multi) return fail("libcurl could not create a transfer set");
  return runtime;
}

Runtime::~Runtime() = default;

// Every path returns an id: a refused request is stored with its result already set, so the caller
// learns of it through take_result(). The sink is kept by pointer and must outlive the transfer.
Runtime::TransferId Runtime::add(const Request& request, ResponseSink& sink) {
  auto t = std::make_unique<Transfer>();
  t->id = state_->next_id++;
  t->sink = &sink;
  TransferId id = t->id;
  // Moves `t` into the map, so `t` must not be used afterwards; each call is therefore a return.
  auto refuse = [&](std::string cause) {
    t->result = TransferResult{Outcome::refused_locally, false, std::move(cause)};
    state_->transfers.emplace(id, std::move(t));
    return id;
  };

  auto url = Url::parse(request.url);
  if (!url) return refuse("the URL is not valid");
  auto pinned = reachable_addresses(*url);
  if (!pinned && request.any_http_host && url->scheme == "http" && url->host && !url->host->empty())
    pinned = std::optional<std::vector<std::string>>();  // no credential goes with it
  if (!pinned) return refuse(pinned.error().message);
  // Set only for plain HTTP to pinned loopback addresses. It turns on the socket check and the
  // proxy bypass below.
  t->loopback_only = pinned->has_value();
  t->admit_address = request.admit_address;
  for (const auto& field : request.headers) {
    // A colon in the name would shift the border between name and value: "A:b" would go out as
    // header "A".
    if (field.name.empty() || !header_text_ok(field.name) || !header_text_ok(field.value) ||
        field.name.find(':') != std::string::npos)
      return refuse("a request header is not a valid header value");
    if (!t->headers.add(field.name, field.value)) return refuse("libcurl could not hold the request headers");
  }
  // No interim "100 Continue" round: the body goes with the request.
  if (!t->headers.add_line("Expect:")) return refuse("libcurl could not hold the request headers");
  if (t->loopback_only && url->host == "localhost") {
    // Pinned without a resolver: "localhost" can only mean this machine.
    std::string addresses;
    for (const auto& address : **pinned)
      addresses += (addresses.empty() ? "" : ",") + (address.find(':') != std::string::npos ? "[" + address + "]" : address);
    std::string entry = fmt::format("localhost:{}:{}", url->port_or_default().value_or(80), addresses);
    t->resolve.list = curl().slist_append(nullptr, entry.c_str());
    if (t->resolve.list == nullptr) return refuse("libcurl could not hold the loopback addresses");
  }
  for (const auto& entry : request.pinned) {
    if (!header_text_ok(entry)) return refuse("a pinned address is not valid");
    auto* grown = curl().slist_append(t->resolve.list, entry.c_str());
    if (grown == nullptr) return refuse("libcurl could not hold the pinned addresses");
    t->resolve.list = grown;
  }

  CURL* easy = curl().easy_init();
  if (!easy) return refuse("libcurl could not create a transfer");
  t->easy = easy;
  // libcurl copies string options such as this one. The error buffer, both lists and the body are
  // used in place, which is why they are members of `t`.
  curl().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl().easy_setopt(easy, CURLOPT_PRIVATE, t.get());
  // Keeps libcurl from using signals for time-outs, which would disturb other threads.
  curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl().easy_setopt(easy, CURLOPT_MAXREDIRS, 0L);
  curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // CURL_HTTP_VERSION_2TLS tries HTTP/2 over TLS only; plain HTTP stays at 1.1.
  curl().easy_setopt(easy, CURLOPT_HTTP_VERSION,
                   static_cast<long>(request.http1_only ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2TLS));
  curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.timeout.count() > 0) curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error);
  curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl().easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
  curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
  curl().easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
  curl().easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl().easy_setopt(easy, CURLOPT_OPENSOCKETDATA, t.get());
  curl().easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers.list);
  if (t->loopback_only) {
    // A loopback service is reached directly: a proxy would carry the credential off the machine.
    curl().easy_setopt(easy, CURLOPT_PROXY, "");
    curl().easy_setopt(easy, CURLOPT_NOPROXY, "*");
  }
  if (request.direct) {
    curl().easy_setopt(easy, CURLOPT_PROXY, "");
    curl().easy_setopt(easy, CURLOPT_NOPROXY, "*");
  }
  if (t->resolve.list != nullptr) curl().easy_setopt(easy, CURLOPT_RESOLVE, t->resolve.list);
  if (!request.ca_bundle.empty()) curl().easy_setopt(easy, CURLOPT_CAINFO, request.ca_bundle.c_str());
  // A custom CA file changes which certificates are trusted, not these checks: the chain must
  // verify and the certificate must match the host name.
  curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.body) {
    // CURLOPT_POSTFIELDS does not copy, so the body needs a home that lasts as long as the handle.
    // The explicit size lets it contain NUL bytes.
    t->body = *request.body;
    curl().easy_setopt(easy, CURLOPT_POSTFIELDS, t->body.data());
    curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
    // POSTFIELDS already makes this a POST; for "PUT" only the method word changes and the body is
    // sent the same way.
    if (request.method != "POST") curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "POST") {
    curl().easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  } else if (request.method == "HEAD") {
    // Tells libcurl to expect no body. With only the method word changed, it would wait for the
    // bytes that Content-Length announces.
    curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (request.method != "GET") curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // Comes last, once all options are set. On failure the result set by `refuse` keeps ~State and
  // cancel() from removing a handle that never joined.
  if (curl().multi_add_handle(state_->multi, easy) != CURLM_OK) return refuse("libcurl could not start the transfer");
  state_->transfers.emplace(id, std::move(t));
  return id;
}

void Runtime::poll(std::chrono::milliseconds wait) {
  int running = 0;
  // Performing before the wait starts newly added transfers at once.
  curl().multi_perform(state_->multi, &running);
  state_->collect();
  bool any_running = std::any_of(state_->transfers.begin(), state_->transfers.end(),
                                 [](const auto& entry) { return !entry.second->result; });
  // multi_poll would sleep for the whole wait even with nothing to watch, delaying results that
  // are ready.
  if (!any_running) return;
  int events = 0;
  curl().multi_poll(state_->multi, nullptr, 0, static_cast<int>(std::max<std::int64_t>(0, wait.count())), &events);
  curl().multi_perform(state_->multi, &running);
  state_->collect();
}

// Returns none for an unknown id as well as for a running transfer. Erasing the entry means a
// result can be taken once.
std::optional<TransferResult> Runtime::take_result(TransferId id) {
  auto found = state_->transfers.find(id);
  if (found == state_->transfers.end() || !found->second->result) return std::nullopt;
  auto result = std::move(*found->second->result);
  state_->transfers.erase(found);
  return result;
}

void Runtime::cancel(TransferId id) {
  auto found = state_->transfers.find(id);
  if (found == state_->transfers.end()) return;
  // A finished transfer has already left the multi handle. An unknown id is ignored, so a second
  // cancel does nothing.
  if (found->second->easy && !found->second->result) curl().multi_remove_handle(state_->multi, found->second->easy);
  state_->transfers.erase(found);
}

// A wake-up sent while no poll is waiting makes the next multi_poll return at once, so it is not
// lost.
void Runtime::wake() { curl().multi_wakeup(state_->multi); }

TransferResult Runtime::run(const Request& request, ResponseSink& sink, StopCheck* stop) {
  // Set before the first stop check, so a stop requested between a check and the poll still ends
  // the wait.
  if (stop) stop->set_waker([this] { wake(); });
  TransferId id = add(request, sink);
  TransferResult result;
  for (;;) {
    // Looked at before the result, so a stop wins even over a transfer that has just finished.
    if (stop && stop->stop_requested()) {
      cancel(id);
      result = TransferResult{Outcome::stopped, false, {}};
      break;
    }
    if (auto done = take_result(id)) {
      result = std::move(*done);
      break;
    }
    poll(std::chrono::milliseconds(1000));
  }
  // The waker captures this runtime, so it must be cleared before the caller can destroy the
  // runtime.
  if (stop) stop->set_waker({});
  return result;
}

TransferResult Runtime::run(const Request& request, ResponseSink& sink, const std::function<bool()>& cancelled) {
  if (cancelled && cancelled()) return TransferResult{Outcome::stopped, false, {}};
  TransferId id = add(request, sink);
  for (;;) {
    // Here the result is looked at first, so a finished transfer is reported even if a cancel
    // arrived meanwhile.
    if (auto done = take_result(id)) return std::move(*done);
    if (cancelled && cancelled()) {
      cancel(id);
      return TransferResult{Outcome::stopped, false, {}};
    }
    // Nothing wakes this loop on a cancel, so the interval bounds how long the wait can delay
    // noticing one.
    poll(kCancelPollInterval);
  }
}

Result<Client> Client::build(ClientOptions options) {
  // Made only to be dropped: a libcurl that cannot be opened or set up is reported here, not at
  // the first send.
  auto probe = Runtime::create();
  if (!probe) return fail("libcurl could not be initialized.");
  return Client(options);
}

// Each call has its own runtime, so calls share no connections or transfer state.
TransferResult Client::send(const Request& request, ResponseSink& sink, const std::function<bool()>& cancelled) const {
  auto runtime = Runtime::create();
  if (!runtime) return TransferResult{Outcome::refused_locally, false, runtime.error().message};
  Request limited = request;
  // The request's own time-out and CA file take precedence over the client's, but the connect
  // time-out is always the client's.
  if (limited.timeout.count() == 0) limited.timeout = options_.request_timeout;
  limited.connect_timeout = options_.connect_timeout;
  if (limited.ca_bundle.empty()) limited.ca_bundle = options_.ca_bundle;
  return (*runtime)->run(limited, sink, cancelled);
}

}  // namespace halvo::http
