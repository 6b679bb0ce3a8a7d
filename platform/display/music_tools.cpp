#include "platform/display/music_tools.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "foundation/json/reader.h"
#include "foundation/json/writer.h"
#include "foundation/utf8.h"
#include "foundation/uuid/uuid.h"
#include "platform/display/loopback_peer.h"
#include "platform/display/unix.h"
#include "platform/display/watched_thread.h"

namespace halvo::music_tools {
namespace {

using Clock = std::chrono::steady_clock;
// Used for three waits: the sweep's period while requests are registered, the polling of a busy
// provider lock, and the pause before a blocked send is tried again.
constexpr auto kAcceptSleep = std::chrono::milliseconds(20);
// Applied twice per connection, once to reading the whole request and once to writing the reply,
// so time spent in the provider uses up neither.
constexpr auto kRequestDeadline = std::chrono::seconds(5);
constexpr auto kRegisteredDeadline = std::chrono::seconds(13);
constexpr auto kSettleDeadline = std::chrono::seconds(5);
constexpr std::size_t kHeadRead = 512;
// Counts every byte read before the blank line is found, including any body bytes that arrive in
// the same read.
constexpr std::size_t kMaxHead = 8192;
constexpr std::size_t kBodyRead = 1024;
constexpr std::size_t kMaxBody = 8192;
constexpr std::size_t kMaxControlMembers = 8;  // the members a control body may name
constexpr std::size_t kMaxHeaders = 32;
constexpr std::size_t kMaxRegistered = 32;
constexpr std::size_t kMaxReplyBytes = 1'048'576;
constexpr std::size_t kTokenBytes = 64;

constexpr std::string_view kMalformed = "Malformed, cancelled or oversized HTTP request.";
constexpr std::string_view kRevoked = "View expired or revoked.";
// Sent with each reply, JSON included. Anything the page loads from a new host must be added here,
// because default-src 'none' blocks whatever no other directive names.
constexpr std::string_view kCsp =
    "default-src 'none'; script-src 'self' https://www.youtube.com https://i.ytimg.com; style-src 'self'; "
    "img-src https: http:; connect-src 'self'; frame-src https://www.youtube.com https://www.youtube-nocookie.com; "
    "base-uri 'none'; frame-ancestors 'none'";

// Dropping the hyphens turns the usual 36-character form into 32 characters. The result is empty
// when no random id could be made, which is why prepare checks the length of its token.
std::string simple_uuid() {
  auto id = Uuid::random_v4();
  std::string text = id ? id->to_string() : std::string();
  std::erase(text, '-');
  return text;
}

// The default covers 502, so a new status needs its own case here or it goes out as "Bad Gateway".
std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 415: return "Unsupported Media Type";
    case 503: return "Service Unavailable";
    default: return "Bad Gateway";
  }
}

struct Response {
  int status = 200;
  // A view, not a copy: it must point at text that outlives the response, such as a literal.
  std::string_view content_type = "application/json";
  std::string body;
};

// The last argument tells the page whether repeating the action could apply it twice. It is false
// wherever the provider was not reached.
Response failure_response(int status, std::string_view message, bool may_have_applied) {
  json::Writer w;
  w.begin_object();
  w.key("ok"), w.boolean(false);
  w.key("error"), w.string(message);
  w.key("mutationMayHaveApplied"), w.boolean(may_have_applied);
  w.end_object();
  auto text = std::move(w).finish();
  return {status, "application/json", text ? *text : std::string(R"({"ok":false,"error":"Response encoding failed"})")};
}

bool token_char(char c) {
  // The cast matters: passing a negative char to isalnum is undefined behaviour.
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Strips spaces and tabs at both ends and keeps inner ones; text of blanks alone becomes empty.
std::string trim(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(start, end - start + 1));
}

struct HttpRequest {
  std::string method;
  std::string target;
  // Keys are stored in lower case, so lookups must use lower-case names such as "content-type".
  std::map<std::string, std::string> headers;
  std::string body;
};

// Reads within the deadline; false on stop, deadline, close or error.
bool read_some(int fd, std::string& into, std::size_t most, const MusicToolsCustody& custody,
               Clock::time_point deadline) {
  char buffer[kBodyRead > kHeadRead ? kBodyRead : kHeadRead];
  for (;;) {
    // Checked before every recv. The socket's 100 ms receive timeout makes a silent client return
    // here regularly, so a stop or the deadline is noticed soon even when no byte arrives.
    if (custody.stopping() || Clock::now() >= deadline) return false;
    ssize_t got = ::recv(fd, buffer, std::min(most, sizeof buffer), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    // Zero means the peer closed its sending side, which ends an unfinished request just as an
    // error does.
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
}

// Accepts a deliberately narrow form of HTTP/1.1 and returns nothing for all else. One deadline
// covers head and body together, so a client sending a byte at a time cannot extend it.
std::optional<HttpRequest> read_request(int fd, const MusicToolsCustody& custody) {
  auto deadline = Clock::now() + kRequestDeadline;
  std::string bytes;
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    // Reached when 8192 bytes hold no blank line. The test also keeps the size passed to read_some
    // above zero, since a recv of zero bytes would look like a closed connection.
    if (bytes.size() >= kMaxHead) return std::nullopt;
    std::size_t before = bytes.size();
    if (!read_some(fd, bytes, std::min(kHeadRead, kMaxHead - bytes.size()), custody, deadline)) return std::nullopt;
    // The search backs up three bytes because the four-byte terminator may straddle two reads. If
    // the first 512 bytes end in "\r\n\r", the next search starts at 509 and finds it once the
    // "\n" arrives.
    head_end = bytes.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
  }
  std::string_view head(bytes.data(), head_end);
  if (!is_valid_utf8(head)) return std::nullopt;
  HttpRequest request;
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t first = request_line.find(' ');
  // When there is no first space, npos is carried over so that the next test refuses the line.
  std::size_t second = first == std::string_view::npos ? first : request_line.find(' ', first + 1);
  // Exactly two spaces are allowed, so method, target and version are split without ambiguity.
  if (second == std::string_view::npos || request_line.find(' ', second + 1) != std::string_view::npos)
    return std::nullopt;
  request.method = request_line.substr(0, first);
  request.target = request_line.substr(first + 1, second - first - 1);
  std::string_view version = request_line.substr(second + 1);
  if (request.method.empty() ||
      !std::all_of(request.method.begin(), request.method.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    return std::nullopt;
  // Only a path beginning with "/" passes, so an absolute URL or "*" as the target is refused.
  if (request.target.empty() || request.target.front() != '/' ||
      !std::all_of(request.target.begin(), request.target.end(), [](char c) { return c >= 0x21 && c <= 0x7e; }))
    return std::nullopt;
  if (version != "HTTP/1.1") return std::nullopt;
  // With no header lines the head ends at the request line, so the loop below does not run.
  std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(at, end - at);
    // On the last line this moves two past the end of the head, which ends the loop.
    at = end + 2;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    // Blanks are not token characters, so a space before the colon and a folded continuation line
    // are both refused.
    if (!std::all_of(name.begin(), name.end(), token_char)) return std::nullopt;
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); }))
      return std::nullopt;
    if (request.headers.size() >= kMaxHeaders) return std::nullopt;
    // A repeated header fails the whole request, whatever its letter case: "Host" and "host"
    // become the same key. No later check has to choose between two values.
    if (!request.headers.emplace(ascii_lowercase(name), trim(value)).second) return std::nullopt;
  }
  // Content-Length is the one body framing understood here, so a chunked body is refused rather
  // than read as something else.
  if (request.headers.contains("transfer-encoding")) return std::nullopt;
  std::size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    const std::string& text = it->second;
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    // Leading zeros do not change the number; more than five digits after them exceed the bound.
    std::string_view digits = std::string_view(text).substr(std::min(text.find_first_not_of('0'), text.size()));
    // Keeps stoul within range for any input. "0008192" leaves "8192" and passes, "8193" fails the
    // bound below, and "000" leaves no digits and means zero.
    if (digits.size() > 5) return std::nullopt;
    length = digits.empty() ? 0 : std::stoul(std::string(digits));
    if (length > kMaxBody) return std::nullopt;
  }
  std::size_t body_start = head_end + 4;
  // Bytes beyond the declared body are refused, so there is no pipelining. A request without
  // Content-Length has length 0 and may carry no body at all.
  if (bytes.size() > body_start + length) return std::nullopt;
  request.body = bytes.substr(body_start);
  while (request.body.size() < length)
    if (!read_some(fd, request.body, std::min(kBodyRead, length - request.body.size()), custody, deadline))
      return std::nullopt;
  return request;
}

// Gives up silently on a stop, the deadline or a send error. The status line and headers may
// already be out by then, so no other reply could follow.
void write_response(int fd, const Response& response, const MusicToolsCustody& custody) {
  std::string out = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nReferrer-Policy: strict-origin-when-cross-origin\r\n"
      "Content-Security-Policy: {}\r\n\r\n",
      response.status, reason(response.status), response.content_type, response.body.size(), kCsp);
  out += response.body;
  auto deadline = Clock::now() + kRequestDeadline;
  std::size_t written = 0;
  while (written < out.size()) {
    if (Clock::now() >= deadline || custody.stopping()) return;
    // MSG_NOSIGNAL turns a write to a departed client into an error return; without it SIGPIPE
    // could end the process.
    ssize_t sent = ::send(fd, out.data() + written, out.size() - written, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      // The pause prevents a busy loop: after an API call the socket is non-blocking, because
      // watch_connection sets that flag on the shared open file, and a full send buffer then
      // returns at once.
      std::this_thread::sleep_for(kAcceptSleep);
      continue;
    }
    if (sent <= 0) return;
    // send may take only part of the data, so the next round continues after the bytes already
    // accepted.
    written += static_cast<std::size_t>(sent);
  }
}

// Whether the body is an object that names one member twice; parsing to a value would keep
// only the last of them.
bool repeats_a_member(std::string_view text) {
  json::Reader reader(text);
  // False here does not mean the text is valid. The caller runs json::parse first, and
  // control_request refuses anything that is not an object.
  if (reader.peek() != '{' || !reader.begin_object()) return false;
  std::vector<std::string> keys;
  for (;;) {
    std::string_view key;
    bool done = false;
    if (!reader.next_key(key, done) || done) return false;
    // Tested before the size limit, so a ninth key that repeats one of the first eight is still
    // reported.
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return true;
    if (keys.size() >= kMaxControlMembers) return false;  // more than the rules allow: refused anyway
    keys.emplace_back(key);
    if (!reader.colon() || !reader.skip_value()) return false;
  }
}

// The action rules: the request, or the rule's message.
Result<MusicToolsRequest> control_request(const json::Value& body) {
  static const std::vector<std::string_view> kMembers = {"action", "id",          "value", "uri",
                                                         "query",  "name", "description", "uris"};
  if (!body.is_object()) return fail("Invalid control request.");
  MusicToolsRequest out;
  // A member set to null counts as absent, so {"action":"play","value":null} is the same request
  // as {"action":"play"}.
  auto present = [&](std::string_view key) {
    const json::Value* v = body.find(key);
    return v && !v->is_null();
  };
  for (const json::Member& member : body.as_object())
    if (std::find(kMembers.begin(), kMembers.end(), member.key) == kMembers.end())
      return fail("Invalid control request.");
  const json::Value* action = body.find("action");
  if (!action || !action->is_string()) return fail("Invalid control request.");
  auto string_of = [&](std::string_view key) -> Result<std::optional<std::string>> {
    if (!present(key)) return std::optional<std::string>();
    if (!body.find(key)->is_string()) return fail("Invalid control request.");
    return std::optional<std::string>(body.find(key)->as_string());
  };
  out.id = HALVO_TRY(string_of("id"));
  out.uri = HALVO_TRY(string_of("uri"));
  out.query = HALVO_TRY(string_of("query"));
  out.name = HALVO_TRY(string_of("name"));
  out.description = HALVO_TRY(string_of("description"));
  if (present("value")) {
    if (!body.find("value")->is_number()) return fail("Invalid control request.");
    out.value = body.find("value")->as_double();
  }
  bool has_uris = present("uris");
  if (has_uris) {
    if (!body.find("uris")->is_array()) return fail("Invalid control request.");
    for (const json::Value& uri : body.find("uris")->as_array()) {
      if (!uri.is_string()) return fail("Invalid control request.");
      out.uris.push_back(uri.as_string());
    }
  }
  const std::string& name = action->as_string();
  out.kind = name;
  auto page = [&]() -> Result<void> {
    // A missing value means page 0. 3 and 100000 pass; 2.5, -1 and 100001 are refused.
    double v = out.value.value_or(0);
    if (!std::isfinite(v) || v < 0 || v > 100'000 || std::floor(v) != v) return fail("Invalid library page.");
    return {};
  };
  if (name == "playlist-tracks") {
    if (!out.id || out.id->size() != 22 ||
        !std::all_of(out.id->begin(), out.id->end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }) ||
        out.uri || out.query || out.name || out.description || has_uris)
      return fail("Invalid playlist page.");
    HALVO_TRY_STATUS(page());
    out.library = true;
    return out;
  }
  // The refusals between the branches narrow the allowed fields step by step: an id is accepted
  // only above this line, playlist fields only by the next branch, then a query only by search and
  // a uri only by the track actions. A branch moved below the refusal of its own field could never
  // succeed.
  if (out.id) return fail("Unexpected playlist identity.");
  if (name == "create-playlist") {
    std::string title = out.name ? trim(*out.name) : std::string();
    // Limits apply to the trimmed title and count characters, not bytes, so a title of 100
    // two-byte letters still fits.
    bool ok = utf8_char_count(title) >= 1 && utf8_char_count(title) <= 100 &&
              utf8_char_count(out.description.value_or("")) <= 300 && !out.uris.empty() && out.uris.size() <= 50 &&
              !out.query && !out.value && !out.uri;
    for (const std::string& uri : out.uris) ok = ok && music::parse_track_uri(uri);
    if (!ok) return fail("Name your playlist and choose 1–50 Spotify tracks.");
    out.name = title;
    // An absent description becomes an empty one, so the provider finds both text fields set for
    // this action.
    out.description = out.description.value_or("");
    out.library = out.mutating = true;
    return out;
  }
  if (out.name || out.description || has_uris) return fail("Unexpected playlist fields.");
  if (name == "search") {
    if (out.value || out.uri) return fail("Unexpected search fields.");
    if (!out.query) return fail("Search query required.");
    std::string query = trim(*out.query);
    // Checked after trimming, so a query of blanks alone is refused as empty.
    if (query.empty() || utf8_char_count(query) > 200 || display::has_control_character(query))
      return fail("Search query is invalid.");
    out.query = query;
    out.library = true;
    return out;
  }
  if (out.query) return fail("Unexpected query.");
  if (name == "like" || name == "unlike" || name == "saved-status" || name == "play-uri") {
    if (out.value) return fail("Unexpected value.");
    if (!out.uri || !music::parse_track_uri(*out.uri)) return fail("A Spotify track identity is required.");
    out.library = name != "play-uri";
    // Saving, unsaving and playing a track change something; "saved-status" only reads. "play-uri"
    // is the one action of this group that runs in the control class.
    out.mutating = name != "saved-status";
    return out;
  }
  if (out.uri) return fail("Unexpected track.");
  for (std::string_view simple : {"play", "pause", "playpause", "next", "previous", "open", "queue", "recent"}) {
    if (name != simple) continue;
    if (out.value) return fail("This action does not accept a value.");
    out.library = name == "queue" || name == "recent";
    // Within this list the two flags are opposites: "queue" and "recent" are library reads, and
    // the rest act on the player.
    out.mutating = !out.library;
    return out;
  }
  if (name == "liked" || name == "playlists") {
    HALVO_TRY_STATUS(page());
    out.library = true;
    return out;
  }
  if (name == "shuffle" || name == "repeat") {
    // The state must be given as exactly 0 or 1; a missing value is not treated as a toggle.
    if (!out.value || (*out.value != 0 && *out.value != 1)) return fail("Shuffle or repeat state is required.");
    out.mutating = true;
    return out;
  }
  if (name == "volume" || name == "seek") {
    double most = name == "volume" ? 100 : 86'400;
    if (!out.value || !std::isfinite(*out.value) || *out.value < 0 || *out.value > most)
      return fail("Value is out of range.");
    out.mutating = true;
    return out;
  }
  // "status" and "video" also end here when sent as control actions, because route builds those
  // two requests itself.
  return fail("Unsupported control action.");
}

}  // namespace

// One admitted API request as the sweep sees it. The cancel flag is shared with the worker; client
// is a duplicate descriptor, so the sweep never depends on the worker's own socket still being
// open.
struct RegisteredRequest {
  Clock::time_point deadline;
  CancelFlag cancel;
  std::string key;
  std::string grant_id;
  UniqueFd client;
};

// Grant expiry is compared on this wall clock, while request deadlines use the steady clock and
// are unaffected by clock changes. A time before 1970 is reported as 0.
double unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration<double>(since).count();
}

bool is_view_label(std::string_view text) {
  return !text.empty() && text.size() <= kMaxViewLabelBytes && !display::has_control_character(text);
}

// The random instance id ties a prepared grant to this custody, so install refuses one that
// another instance made.
MusicToolsCustody::MusicToolsCustody(std::uint16_t port) : instance_id_(simple_uuid()), port_(port) {}
// Defined here, where RegisteredRequest is complete; the header only declares that type, and
// destroying the registry's unique_ptrs needs its full definition.
MusicToolsCustody::~MusicToolsCustody() = default;

std::string MusicToolsCustody::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }
// Compared as exact text with the Host header, so a request addressed to "localhost" with the
// right port is still refused.
std::string MusicToolsCustody::expected_host() const { return fmt::format("127.0.0.1:{}", port_); }

// Builds a grant without storing it: the token opens nothing until install accepts the grant. The
// caller supplies now, but the bounds are checked against this process's clock. With now equal to
// that clock, a ttl of 3600 passes, while 0 and 90000 are refused.
Result<MusicToolsGrant> MusicToolsCustody::prepare(std::string_view view_id, std::string_view provider_session,
                                                    double now, double ttl_seconds) const {
  if (stopping()) return fail(std::string(kStopped));
  double expires = now + ttl_seconds;
  double wall = unix_seconds_now();
  if (!is_view_label(view_id) || !is_view_label(provider_session) || !std::isfinite(expires) || expires <= wall ||
      expires - wall > kMaxGrantAheadSeconds)
    return fail(std::string(kUnbounded));
  MusicToolsGrant grant;
  grant.view_id = view_id;
  grant.provider_session = provider_session;
  // Two ids of 32 characters give the 64 that kTokenBytes and admit_token expect.
  grant.token = simple_uuid() + simple_uuid();
  // Without the system's randomness there is no token to hand out; a short one would be
  // compared past its end.
  if (grant.token.size() != kTokenBytes) return fail("Music Tools could not make a view token.");
  // Browsers do not send the part after "#" to the server, so the page has to read the token there
  // and return it in the x-qoz-token header.
  grant.page_url = origin() + "/spotify#" + grant.token;
  grant.custody_instance = instance_id_;
  grant.expires_at = expires;
  return grant;
}

// Needs mutex_ held. It only raises the cancel flags; the entries stay until each worker
// unregisters its own, so the registry may hold requests of an old grant for a while.
void MusicToolsCustody::clear_grant_locked() {
  grant_.reset();
  for (auto& entry : registry_) entry->cancel->store(true);
}

void MusicToolsCustody::expire_grant_locked(double now) {
  if (grant_ && now >= grant_->expires_at) clear_grant_locked();
}

// Puts a prepared grant in force only if the display registered exactly that view, URL and expiry.
// On a mismatch the previous grant stays untouched, because clearing happens after the checks.
MusicResult<void> MusicToolsCustody::install(const MusicToolsGrant& prepared, const display::DisplaySession& registered) {
  std::lock_guard lock(mutex_);
  if (stopping() || prepared.custody_instance != instance_id_ || registered.id != prepared.view_id ||
      registered.url != prepared.page_url || std::memcmp(&registered.expires_at, &prepared.expires_at, sizeof(double)) != 0 ||
      registered.expires_at <= unix_seconds_now())
    return music::music_failure(kRegistrationMismatch);
  clear_grant_locked();
  grant_ = prepared;
  // The id is made at install and kept apart from the token, so workers and registry entries can
  // name their grant without carrying the secret.
  grant_->grant_id = simple_uuid();
  return {};
}

MusicResult<void> MusicToolsCustody::revalidate(const std::optional<display::DisplaySession>& current,
                                                std::string_view provider_session) {
  // Expiry is applied first, so a grant that has already lapsed cannot be revived by a later
  // expiry in the view.
  std::lock_guard lock(mutex_);
  double now = unix_seconds_now();
  expire_grant_locked(now);
  if (!grant_) return {};
  bool keep = current && current->id == grant_->view_id && current->url == grant_->page_url &&
              std::isfinite(current->expires_at) && current->expires_at > now &&
              current->expires_at - now <= kMaxGrantAheadSeconds && provider_session == grant_->provider_session;
  if (keep)
    grant_->expires_at = current->expires_at;
  else
    clear_grant_locked();
  return {};
}

MusicResult<void> MusicToolsCustody::clear_on_stop() {
  std::lock_guard lock(mutex_);
  clear_grant_locked();
  return {};
}

// Does not use the token up: the same page may present it for many requests while the grant lasts.
// Callers keep the returned id and pass it to grant_current later.
std::optional<std::string> MusicToolsCustody::admit_token(std::string_view token) {
  std::lock_guard lock(mutex_);
  expire_grant_locked(unix_seconds_now());
  if (!grant_ || token.size() != kTokenBytes) return std::nullopt;
  unsigned char difference = 0;
  // Differences are gathered over all 64 bytes instead of stopping at the first, so the loop's
  // length does not show how much of a guess matched. The size test above keeps both indexes in
  // range.
  for (std::size_t i = 0; i < kTokenBytes; ++i)
    difference |= static_cast<unsigned char>(token[i] ^ grant_->token[i]);
  if (difference != 0) return std::nullopt;
  return grant_->grant_id;
}

bool MusicToolsCustody::grant_current(std::string_view grant_id) {
  std::lock_guard lock(mutex_);
  expire_grant_locked(unix_seconds_now());
  return grant_ && grant_->grant_id == grant_id && !stopping();
}

// Takes a slot without a lock and without waiting. With a limit of 4, a counter at 3 becomes 4 and
// succeeds, and at 4 the call returns false. A failed exchange reloads seen, so the limit is
// tested again on the fresh count.
bool MusicToolsCustody::take_permit(bool library) {
  auto& counter = library ? library_admissions_ : control_admissions_;
  std::size_t limit = library ? kLibraryAdmissions : kControlAdmissions;
  std::size_t seen = counter.load();
  while (seen < limit)
    if (counter.compare_exchange_weak(seen, seen + 1)) return true;
  return false;
}

// Must run exactly once for each successful take_permit of the same class; an extra call at zero
// would wrap the unsigned counter and block the class.
void MusicToolsCustody::drop_permit(bool library) { (library ? library_admissions_ : control_admissions_).fetch_sub(1); }

Result<UniqueFd> watch_connection(int client) {
  UniqueFd watch(::fcntl(client, F_DUPFD_CLOEXEC, 0));
  if (!watch) return fail("HTTP connection cancellation custody is unavailable.");
  // Status flags belong to the open file that both descriptors share, so this makes the worker's
  // own socket non-blocking as well. The request has been read in full by then; only
  // write_response has to cope.
  int flags = ::fcntl(watch.get(), F_GETFL);
  if (flags < 0 || ::fcntl(watch.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return fail("HTTP connection cancellation polling is unavailable.");
  return watch;
}

bool MusicToolsCustody::register_request(const std::string& key, const std::string& grant_id, CancelFlag cancel,
                                         UniqueFd watch) {
  std::lock_guard lock(mutex_);
  // The stop is tested under the mutex that clear_on_stop also takes. A request is therefore
  // either refused here or already in the registry when the stop cancels it.
  if (stopping() || registry_.size() >= kMaxRegistered) return false;
  registry_.push_back(std::make_unique<RegisteredRequest>(
      RegisteredRequest{Clock::now() + kRegisteredDeadline, std::move(cancel), key, grant_id, std::move(watch)}));
  // The accept loop may be asleep without a timer because the registry was empty; ringing after
  // the insert makes it start sweeping.
  wake_.ring();
  return true;
}

bool MusicToolsCustody::watching() {
  std::lock_guard lock(mutex_);
  return !registry_.empty();
}

// Runs on the accept thread and only sets flags; the workers notice them and remove their own
// entries.
void MusicToolsCustody::sweep() {
  std::lock_guard lock(mutex_);
  expire_grant_locked(unix_seconds_now());
  auto now = Clock::now();
  for (auto& entry : registry_) {
    char byte;
    // Peeks without waiting or consuming. Only "nothing to read yet" counts as present: a closed
    // connection returns 0, and a client that sends more bytes after its request is cancelled too.
    ssize_t got = ::recv(entry->client.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    bool present = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    if (!grant_ || now >= entry->deadline || grant_->grant_id != entry->grant_id || !present)
      entry->cancel->store(true);
  }
}

void MusicToolsCustody::unregister_request(const std::string& key) {
  std::lock_guard lock(mutex_);
  std::erase_if(registry_, [&](const auto& entry) { return entry->key == key; });
}

Result<MusicToolsHandle> bind_music_tools(std::shared_ptr<MusicToolsProvider> provider) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return fail(display::os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname below reads the choice back, and the custody needs
  // it for the origin and Host it will accept.
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0)
    return fail(display::os_error_text(errno));
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(display::os_error_text(errno));
  MusicToolsHandle handle;
  handle.custody = std::make_shared<MusicToolsCustody>(ntohs(address.sin_port));
  handle.provider = std::move(provider);
  handle.listener = std::move(listener);
  return handle;
}

namespace {

// Carries one API call from admission to reply. Locals are destroyed in reverse order, so on each
// return the provider lock is released first, then the library permit, and the registry entry goes
// last.
Response api_response(const HttpRequest& request, const MusicToolsRequest& music, MusicToolsCustody& custody,
                      const std::shared_ptr<MusicToolsProvider>& provider, int fd) {
  // The client is made watchable before anything is admitted, so a request whose departure
  // could not be seen never reaches the provider.
  auto watch = watch_connection(fd);
  if (!watch) return failure_response(403, watch.error().message, false);
  auto token = request.headers.find("x-qoz-token");
  std::optional<std::string> grant_id =
      token == request.headers.end() ? std::nullopt : custody.admit_token(token->second);
  if (!grant_id) return failure_response(403, kRevoked, false);
  if (custody.stopping()) return failure_response(403, "Music Tools request admission is unavailable.", false);
  // Shared by the registry, the provider and this worker, so whichever side ends the request, the
  // others see it.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::string key = simple_uuid();
  if (!custody.register_request(key, *grant_id, cancel, std::move(*watch)))
    return failure_response(403, "Music Tools request admission is unavailable.", false);
  // Covers every return below. It raises the flag before removing the entry, so code that still
  // holds the flag learns that the request is over.
  struct Unregister {
    MusicToolsCustody& custody;
    std::string key;
    CancelFlag cancel;
    ~Unregister() {
      cancel->store(true);
      custody.unregister_request(key);
    }
  } guard{custody, key, cancel};
  auto deadline = Clock::now() + kRegisteredDeadline;
  // Returns the refusal if the request may not go on, or nothing if it may. The argument is false
  // before the provider call and the request's mutating flag after it.
  auto still_valid = [&](bool may_have_applied) -> std::optional<Response> {
    if (cancel->load())
      return failure_response(403, music::music_tools::kCancelledMessage, may_have_applied);
    if (Clock::now() >= deadline)
      return failure_response(
          403, "Music Tools request exceeded its deadline. Check the provider before repeating a mutation.",
          may_have_applied);
    if (!custody.grant_current(*grant_id))
      return failure_response(403, "View expired or revoked. Check the provider before repeating a mutation.",
                              may_have_applied);
    return std::nullopt;
  };
  bool library_permit = false;
  if (music.library) {
    // Library calls do not queue without bound: of four admitted, one can run while three wait for
    // the lock, and a fifth gets 503 at once. This comes on top of the control permit that serve
    // took for the connection.
    if (!custody.take_permit(true))
      return failure_response(503, "Spotify library is busy; retry only after the current action settles.", false);
    library_permit = true;
  }
  struct Permit {
    MusicToolsCustody& custody;
    bool held;
    ~Permit() {
      if (held) custody.drop_permit(true);
    }
  } permit{custody, library_permit};
  // Each class has its own lock, so a slow library call does not hold up play or pause.
  std::mutex& provider_lock = music.library ? custody.library_provider : custody.control_provider;
  std::unique_lock held(provider_lock, std::defer_lock);
  // Polls instead of blocking on the lock, so a waiting worker still notices cancellation, its
  // deadline or a revoked grant about every 20 ms.
  for (;;) {
    if (auto invalid = still_valid(false)) return *invalid;
    if (held.try_lock()) break;
    std::this_thread::sleep_for(kAcceptSleep);
  }
  // Checked again because the grant or client may have gone between the last check and getting the
  // lock; this is the last point where nothing can have been applied.
  if (auto invalid = still_valid(false)) return *invalid;
  if (!provider) return failure_response(503, "Music Tools controller is unavailable.", false);
  auto result = provider->execute(music, cancel);
  // Comes before the result is looked at: if the view was revoked during the call, its data is
  // withheld, and a mutating request reports that the change may have happened.
  if (auto invalid = still_valid(music.mutating)) return *invalid;
  if (!result) return failure_response(502, result.error().message, result.error().mutation_may_have_applied);
  const json::Value* ok = result->is_object() ? result->find("ok") : nullptr;
  if (!ok || !ok->is_bool())
    return failure_response(502, "Music Tools provider did not return a confirmed response.", music.mutating);
  auto text = json::write(*result);
  if (!text) return failure_response(502, "Response encoding failed", music.mutating);
  if (text->size() > kMaxReplyBytes)
    return failure_response(502, "Music Tools provider response exceeded its byte bound.", music.mutating);
  // An "ok" of false still sends the provider's own reply as the body, with status 502.
  return {ok->as_bool() ? 200 : 502, "application/json", std::move(*text)};
}

Response route(const HttpRequest& request, MusicToolsCustody& custody,
               const std::shared_ptr<MusicToolsProvider>& provider, int fd) {
  auto header = [&](std::string_view name) -> const std::string* {
    auto it = request.headers.find(std::string(name));
    return it == request.headers.end() ? nullptr : &it->second;
  };
  const std::string* host = header("host");
  // Comes first, so even the static assets are refused under another host name.
  if (!host || *host != custody.expected_host()) return failure_response(403, "Host rejected.", false);
  const std::string* origin = header("origin");
  const std::string* fetch_site = header("sec-fetch-site");
  // A GET may lack Origin, but a POST must carry the exact one. Sec-Fetch-Site is optional; when
  // sent, "cross-site" and "same-site" are refused, while "none", as in a page opened directly by
  // the user, passes.
  if ((origin && *origin != custody.origin()) || (request.method == "POST" && !origin) ||
      (fetch_site && *fetch_site != "same-origin" && *fetch_site != "none"))
    return failure_response(403, "Origin rejected. Mutations require the exact registered loopback origin.", false);
  // A GET with a body skips this block and ends as 404.
  if (request.method == "GET" && request.body.empty()) {
    if (auto asset = static_asset(request.target)) return {200, asset->content_type, std::string(asset->body)};
    if (request.target == "/api/spotify/status")
      return api_response(request, MusicToolsRequest{"status"}, custody, provider, fd);
  }
  if (request.method == "POST" && request.target == "/api/spotify/control") {
    const std::string* type = header("content-type");
    // Parameters after ";" are ignored, so "application/json; charset=utf-8" passes. Without a ";"
    // find returns npos and the whole value is compared.
    if (!type || trim(std::string_view(*type).substr(0, type->find(';'))) != "application/json")
      return failure_response(415, "JSON content type required.", false);
    auto body = json::parse(request.body);
    if (!body || repeats_a_member(request.body)) return failure_response(400, "Invalid control request.", false);
    auto music = control_request(*body);
    if (!music) return failure_response(400, music.error().message, false);
    return api_response(request, *music, custody, provider, fd);
  }
  if (request.method == "POST" && request.target == "/api/spotify/video") {
    // No body and "{}" are both accepted; {"id":"x"} is refused, so the page cannot choose the
    // track itself.
    bool empty = request.body.empty();
    if (!empty) {
      auto body = json::parse(request.body);
      empty = body && body->is_object() && body->as_object().empty();
    }
    if (!empty)
      return failure_response(400, "Video lookup accepts only the actual current player track, without input fields.",
                              false);
    return api_response(request, MusicToolsRequest{"video"}, custody, provider, fd);
  }
  return failure_response(404, "Route not found.", false);
}

}  // namespace

void serve_http_connection(UniqueFd socket, const std::shared_ptr<MusicToolsCustody>& custody,
                           const std::shared_ptr<MusicToolsProvider>& provider) {
  // 100 ms for receive and send, so neither call can block a worker for long without the stop and
  // the deadline being checked.
  timeval timeout{0, 100'000};
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
      ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
    return;
  auto request = read_request(socket.get(), *custody);
  Response response =
      request ? route(*request, *custody, provider, socket.get()) : failure_response(400, kMalformed, false);
  write_response(socket.get(), response, *custody);
}

// One thread accepts, sweeps and joins finished workers. Any failure leaves the loop through the
// same shutdown path as a stop, and is returned at the end.
Status serve(MusicToolsHandle handle) {
  auto custody = handle.custody;
  std::list<display::WatchedThread> workers;
  std::optional<std::string> failure;
  for (;;) {
    // Cleared before the stop is looked at: a stop after this rings it again.
    custody->clear_wake();
    if (custody->stopping() || failure) break;
    // Runs on every pass, so a stream of new connections does not keep departed clients from being
    // noticed.
    custody->sweep();
    for (auto it = workers.begin(); it != workers.end();) {
      if (!it->finished()) {
        ++it;
        continue;
      }
      // A true result from join means the worker panicked, which retires the whole service and not
      // just that connection.
      if (it->join()) failure = "A Music Tools connection worker panicked; service retired.";
      it = workers.erase(it);
    }
    if (failure) break;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    UniqueFd connection(::accept4(handle.listener.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    if (!connection) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // While requests are admitted the sweep runs every 20 ms; otherwise the loop sleeps
        // until a connection, a registered request, a worker's end or the stop.
        std::optional<Clock::time_point> sweep;
        if (custody->watching()) sweep = Clock::now() + kAcceptSleep;
        display::wait_readable({handle.listener.get(), custody->wake_fd()}, sweep);
        continue;
      }
      if (errno == EINTR) continue;
      failure = display::os_error_text(errno);
      break;
    }
    if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) continue;
    // Every account on the machine reaches the loopback port: one that is not ours is closed
    // before it can take a slot and hold it with an unfinished head.
    auto owner = display::loopback_peer_uid(connection.get());
    // An unset also_admitted_account compares unequal to every uid, so only this process's own
    // account passes then. A peer whose owner cannot be found is dropped as well.
    if (!owner || (*owner != ::geteuid() && *owner != handle.also_admitted_account)) continue;
    // Held for the whole connection, whatever it asks for. At 32 open connections the next one is
    // dropped without an HTTP reply.
    if (!custody->take_permit(false)) continue;
    auto fd = std::make_shared<UniqueFd>(std::move(connection));
    auto started = display::WatchedThread::start("halvo-music-tools-http", [fd, custody, provider = handle.provider] {
      // Returns the permit however the worker's body ends, including by an exception.
      struct Release {
        std::shared_ptr<MusicToolsCustody> custody;
        ~Release() { custody->drop_permit(false); }
      } release{custody};
      serve_http_connection(std::move(*fd), custody, provider);
    }, [custody] { custody->wake(); });
    if (!started) {
      // The worker's body never ran, so its Release does not exist and the permit has to be
      // returned here.
      custody->drop_permit(false);
      failure = started.error().message;
      break;
    }
    workers.push_back(std::move(*started));
  }
  // The stop flag is set before the registry is cleared. In the other order a request could
  // register after the clearing and run on without being cancelled.
  custody->stop();
  (void)custody->clear_on_stop();
  // Workers get five seconds to see the stop and finish. Each pass joins the finished ones before
  // testing the deadline, so one that ends just in time is still counted as settled.
  auto deadline = Clock::now() + kSettleDeadline;
  while (!workers.empty()) {
    for (auto it = workers.begin(); it != workers.end();) {
      if (!it->finished()) {
        ++it;
        continue;
      }
      if (it->join()) {
        std::string text = "A Music Tools connection worker panicked; service retired.";
        // A panic during shutdown is appended, so the error that first ended the loop stays in
        // front.
        failure = failure ? *failure + "; cleanup: " + text : text;
      }
      it = workers.erase(it);
    }
    if (workers.empty()) break;
    if (Clock::now() >= deadline) {
      failure = "Music Tools workers did not settle before the shutdown deadline.";
      break;
    }
    std::this_thread::sleep_for(kAcceptSleep);
  }
  handle.listener.reset();
  if (failure) return fail(*failure);
  return {};
}

}  // namespace halvo::music_tools
