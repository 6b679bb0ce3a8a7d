#include "platform/chat/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "foundation/url/url.h"

namespace halvo::platform::chat::http {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool header_text_ok(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

struct Transfer {
  Runtime::TransferId id = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ResponseSink* sink = nullptr;
  std::string body;
  bool loopback_only = false;
  bool responded = false;
  bool sink_ended = false;
  bool refused_address = false;
  long status = 0;
  Response response;
  char error[CURL_ERROR_SIZE] = {};
  std::optional<TransferResult> result;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }

  bool deliver_response() {
    if (responded) return !sink_ended;
    responded = true;
    response.status = status;
    if (!sink->on_response(response)) sink_ended = true;
    return !sink_ended;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim 1xx answer) starts the headers afresh.
    t->response.headers.clear();
    auto space = line.find(' ');
    long status = 0;
    if (space != std::string_view::npos)
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        status = status * 10 + (line[i] - '0');
    t->status = status;
    return length;
  }
  if (trim(line).empty()) {
    if (t->status >= 200) {
      if (!t->deliver_response()) return 0;
    }
    return length;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    t->response.headers.push_back({lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  return length;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (!t->deliver_response()) return 0;
  if (length == 0) return 0;
  if (!t->sink->on_body(std::string_view(data, length))) {
    t->sink_ended = true;
    return 0;
  }
  return length;
}

bool loopback_address(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (t->loopback_only && !loopback_address(&address->addr)) {
    t->refused_address = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

}  // namespace

struct Runtime::State {
  CURLM* multi = nullptr;
  TransferId next_id = 1;
  std::map<TransferId, std::unique_ptr<Transfer>> transfers;

  ~State() {
    for (auto& [id, t] : transfers)
      if (t->easy && !t->result) curl_multi_remove_handle(multi, t->easy);
    transfers.clear();
    if (multi) curl_multi_cleanup(multi);
  }

  void collect() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      CURLcode code = message->data.result;
      curl_multi_remove_handle(multi, message->easy_handle);
      if (!t) continue;
      TransferResult result;
      if (code == CURLE_OK) {
        bool go_on = t->deliver_response();
        result.outcome = go_on ? Outcome::complete : Outcome::ended_by_sink;
      } else if (t->sink_ended) {
        result.outcome = Outcome::ended_by_sink;
      } else {
        result.outcome = Outcome::failed;
        result.cause = t->refused_address ? std::string("the address is not a loopback address")
                                          : std::string(t->error[0] ? t->error : curl_easy_strerror(code));
      }
      result.responded = t->responded;
      t->result = std::move(result);
    }
  }
};

std::optional<std::string> Response::header(std::string_view lower_name) const {
  for (const auto& field : headers)
    if (field.name == lower_name) return field.value;
  return std::nullopt;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  in_addr address{};
  std::string text(host);
  if (inet_pton(AF_INET, text.c_str(), &address) == 1) return (ntohl(address.s_addr) >> 24) == 127;
  return false;
}

bool usable_url(std::string_view text) {
  auto url = Url::parse(text);
  if (!url || !url->host) return false;
  return url->scheme == "https" || (url->scheme == "http" && is_loopback_host(*url->host));
}

Result<std::unique_ptr<Runtime>> Runtime::create() {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return fail("libcurl could not be initialised");
  std::unique_ptr<Runtime> runtime(new Runtime());
  runtime->state_ = std::make_unique<State>();
  runtime->state_->multi = curl_multi_init();
  if (!runtime->state_->multi) return fail("libcurl could not create a transfer set");
  return runtime;
}

Runtime::~Runtime() = default;

Runtime::TransferId Runtime::add(const Request& request, ResponseSink& sink) {
  auto t = std::make_unique<Transfer>();
  t->id = state_->next_id++;
  t->sink = &sink;
  TransferId id = t->id;
  auto refuse = [&](std::string cause) {
    t->result = TransferResult{Outcome::refused_locally, false, std::move(cause)};
    state_->transfers.emplace(id, std::move(t));
    return id;
  };

  auto url = Url::parse(request.url);
  if (!url || !url->host) return refuse("the URL is not valid");
  if (url->scheme == "http") {
    if (!is_loopback_host(*url->host)) return refuse("plain HTTP is only used for loopback services");
    t->loopback_only = true;
  } else if (url->scheme != "https") {
    return refuse("only HTTPS and loopback HTTP are used");
  }
  for (const auto& field : request.headers) {
    if (field.name.empty() || !header_text_ok(field.name) || !header_text_ok(field.value) ||
        field.name.find(':') != std::string::npos)
      return refuse("a request header is not a valid header value");
    t->headers = curl_slist_append(t->headers, (field.name + ": " + field.value).c_str());
  }
  // No interim "100 Continue" round: the body goes with the request.
  t->headers = curl_slist_append(t->headers, "Expect:");

  CURL* easy = curl_easy_init();
  if (!easy) return refuse("libcurl could not create a transfer");
  t->easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeout.count()));
  if (request.timeout.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);
  // A loopback service is reached directly: a proxy would carry the credential off the machine.
  if (t->loopback_only) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  if (request.method == "POST") {
    t->body = request.body.value_or(std::string());
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  if (curl_multi_add_handle(state_->multi, easy) != CURLM_OK) return refuse("libcurl could not start the transfer");
  state_->transfers.emplace(id, std::move(t));
  return id;
}

void Runtime::poll(std::chrono::milliseconds wait) {
  int running = 0;
  curl_multi_perform(state_->multi, &running);
  state_->collect();
  bool any_running = std::any_of(state_->transfers.begin(), state_->transfers.end(),
                                 [](const auto& entry) { return !entry.second->result; });
  if (!any_running) return;
  int events = 0;
  curl_multi_poll(state_->multi, nullptr, 0, static_cast<int>(std::max<std::int64_t>(0, wait.count())), &events);
  curl_multi_perform(state_->multi, &running);
  state_->collect();
}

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
  if (found->second->easy && !found->second->result) curl_multi_remove_handle(state_->multi, found->second->easy);
  state_->transfers.erase(found);
}

void Runtime::wake() { curl_multi_wakeup(state_->multi); }

TransferResult Runtime::run(const Request& request, ResponseSink& sink, StopSignal* stop) {
  if (stop) stop->set_waker([this] { wake(); });
  TransferId id = add(request, sink);
  TransferResult result;
  for (;;) {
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
  if (stop) stop->set_waker({});
  return result;
}

}  // namespace halvo::platform::chat::http
