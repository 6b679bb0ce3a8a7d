/*
 * Runs one Spotify sign-in from start to finish on the calling thread: it opens the authorization
 * page, waits on a loopback port for the redirect, trades the code for a token, checks the account
 * and saves the connection. connect_in_background drives these steps, and a failure in one returns
 * at once, so nothing is saved unless all of them succeed. The redirect address, the state and the
 * verifier tie the steps together and must stay the same throughout an attempt. Waiting is done by
 * polling with short sleeps, so the shared cancel flag is noticed between passes.
 */
#include "platform/spotify/sign_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <charconv>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "foundation/json/value.h"
#include "foundation/unique_fd.h"
#include "foundation/url/url.h"
#include "foundation/uuid/uuid.h"
#include "platform/spotify/callback_request.h"

namespace halvo::spotify {
namespace {

using Clock = std::chrono::steady_clock;

// Unlike the header trimming in the callback code, this also strips line breaks, form feeds and
// vertical tabs, as pasted text may carry them.
std::string_view trim_whitespace(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The 32 hexadecimal digits of a fresh random UUID, without hyphens.
MusicResult<std::string> simple_uuid() {
  auto uuid = Uuid::random_v4();
  if (!uuid) return music::music_failure("Spotify authorization could not create its one-time values.");
  std::string text = uuid->to_string();
  std::erase(text, '-');
  return text;
}

// SHA-256 of the verifier in URL-safe base64 without padding: 43 characters.
std::string code_challenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  // A 32-byte digest encodes to 44 characters plus a terminating zero, which fits. The last of the
  // 44 is one "=" of padding, and removing it leaves 43.
  unsigned char encoded[64] = {};
  int size = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  std::string text(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(size));
  while (!text.empty() && text.back() == '=') text.pop_back();
  // Plus and slash have meanings of their own in URLs, so the URL-safe alphabet uses hyphen and
  // underscore in their place.
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

// A launcher that outlived its wait is reaped on a thread of its own, never blocking the attempt.
void reap_later(pid_t pid) {
  // The pid is copied into the thread, which shares nothing with the attempt and may outlive it.
  // Without this wait an exited launcher would stay a zombie for as long as this process runs.
  std::thread([pid] { (void)wait_child(pid, std::chrono::hours(24 * 365)); }).detach();
}

// Opens the authorization page. The launcher may stay in the foreground until the browser it
// started exits (xdg-open does on desktops it does not know), so after five seconds the attempt
// stops waiting for it and goes on to the callback; only a launcher that fails within them, or a
// cancel, fails the step.
bool open_browser(const std::string& address, const Url& authorization, const Cancel& cancel,
                  const SignInSettings& settings) {
  // The finished address is parsed again and checked before it goes to an outside program: https
  // on port 443, the expected host, no user name, password or fragment. The path must be exactly
  // /authorize, so an authorization base with a deeper path fails here.
  auto url = Url::parse(address);
  if (!url || url->scheme != "https" || url->host != authorization.host || url->port_or_default() != 443 ||
      url->pathname() != "/authorize" || !url->username.empty() || !url->password.empty() || url->fragment)
    return false;
  if (cancel.load()) return false;
  ChildSpec launch;
  launch.program = settings.browser;
  launch.args = {address};
  // All three streams go to the null device, so the launcher can neither read this process's input
  // nor write into its output.
  launch.stdin_spec = StdioNull{};
  launch.stdout_spec = StdioNull{};
  launch.stderr_spec = StdioNull{};
  auto child = spawn_child(launch);
  if (!child) return false;
  const auto started = Clock::now();
  for (;;) {
    // A zero timeout makes this a poll. The result has two layers: an error means the wait itself
    // failed, while an empty value means the launcher is still running.
    auto exit = wait_child(child->pid, std::chrono::milliseconds(0));
    if (!exit) {
      ::kill(child->pid, SIGKILL);
      reap_later(child->pid);
      return false;
    }
    // A launcher that ends in time decides the step by its exit: success goes on to the callback,
    // anything else fails.
    if (*exit) return (*exit)->success();
    // On a cancel the launcher is killed and then waited for, for at most five seconds, so that it
    // is normally reaped before the attempt returns.
    if (cancel.load()) {
      ::kill(child->pid, SIGKILL);
      (void)wait_child(child->pid, std::chrono::seconds(5));
      return false;
    }
    // The launcher is not killed here, since the browser may depend on it.
    if (Clock::now() - started >= kBrowserWait) {
      reap_later(child->pid);
      return true;
    }
    std::this_thread::sleep_for(kSignInPass);
  }
}

// One accepted connection whose head is not complete yet. It owns the socket, so removing the
// entry from the list closes the connection. Its age is counted from accepted, not from the last
// bytes received.
struct PendingCallback {
  UniqueFd fd;
  std::string head;
  Clock::time_point accepted;
};

bool loopback_peer(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr) >> 24) == 127;
  if (peer.ss_family == AF_INET6) {
    const auto& address = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&address);
  }
  return false;
}

// Sends the whole reply, or returns false. The socket was accepted as non-blocking, so it is
// switched to blocking first. Otherwise a full send buffer would look like a failure.
bool acknowledge(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  // Half a second for each send, so a browser that stops reading cannot hold up the attempt for
  // long.
  timeval limit{0, 500'000};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return false;
  std::string reply = callback_acknowledgement();
  std::string_view rest = reply;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an error. A plain send could raise
    // SIGPIPE, which by default ends the process.
    ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // send may take only part of the text, so the loop goes on with what is left.
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Waits for the browser's redirect. Foreign, malformed or oversized requests are closed
// without a reply and the wait goes on; only the deadline, a cancel or a broken listener end it.
MusicResult<CallbackOutcome> wait_for_callback(int listener, const std::string& redirect, const std::string& state,
                                               Clock::time_point started, const Cancel& cancel,
                                               const SignInSettings& settings) {
  std::vector<PendingCallback> pending;
  for (;;) {
    HALVO_TRY_STATUS(check_cancelled(cancel));
    if (Clock::now() - started >= settings.callback_wait)
      return music::music_failure("Spotify authorization timed out waiting for the local callback.");
    // The cap on accepts per pass keeps a steady stream of new connections from starving the reads
    // and the deadline check.
    for (std::size_t accepted = 0; accepted < kMaxPendingCallbacks; ++accepted) {
      sockaddr_storage peer{};
      socklen_t size = sizeof peer;
      int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        // The listener is non-blocking, so this only means that no connection is waiting. An
        // interrupted call or a connection dropped before it was accepted is skipped, and other
        // errors end the attempt.
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return music::music_failure("Spotify's callback listener failed.");
      }
      // Ownership is taken before the checks, so a refused connection is closed by the continue.
      UniqueFd connection(fd);
      if (!loopback_peer(peer) || pending.size() >= kMaxPendingCallbacks) continue;
      PendingCallback entry{std::move(connection), {}, Clock::now()};
      entry.head.reserve(1024);
      pending.push_back(std::move(entry));
    }
    // There is no increment in the loop header: dropping an entry moves the next one into slot i,
    // so i advances only when the entry is kept.
    for (std::size_t i = 0; i < pending.size();) {
      HALVO_TRY_STATUS(check_cancelled(cancel));
      PendingCallback& entry = pending[i];
      // Erasing leaves the entry reference invalid, so each use of drop must be followed by
      // leaving this pass without touching entry again.
      auto drop = [&] { pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i)); };
      // The age runs from the accept, so a client cannot stay on the list by sending a byte now
      // and then.
      if (Clock::now() - entry.accepted > kPendingCallbackLife) {
        drop();
        continue;
      }
      char buffer[kCallbackReadBytes];
      ssize_t got = ::recv(entry.fd.get(), buffer, sizeof buffer, 0);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        ++i;
        continue;
      }
      // Zero means the peer closed before finishing its head. The size is checked before
      // appending, so a stored head never exceeds the limit.
      if (got <= 0 || entry.head.size() + static_cast<std::size_t>(got) > kMaxCallbackHeadBytes) {
        drop();
        continue;
      }
      entry.head.append(buffer, static_cast<std::size_t>(got));
      // The whole head is searched each time because the blank line may be split between two
      // reads.
      auto end = entry.head.find("\r\n\r\n");
      if (end == std::string::npos) {
        // A full head without a blank line can never be completed, so it is dropped instead of
        // kept waiting.
        if (entry.head.size() >= kMaxCallbackHeadBytes) drop();
        else ++i;
        continue;
      }
      // Only the bytes through the blank line are judged, and the 4 is the length of the
      // terminator. Anything read after it is ignored.
      auto outcome = judge_callback_head(std::string_view(entry.head).substr(0, end + 4), redirect, state);
      if (!outcome) {
        drop();
        continue;
      }
      // The browser gets its reply before the outcome is returned, because returning destroys the
      // list and closes this socket with the others.
      if (!acknowledge(entry.fd.get())) return music::music_failure("Spotify's callback acknowledgement was interrupted.");
      return std::move(*outcome);
    }
    std::this_thread::sleep_for(kSignInPass);
  }
}

MusicResult<UniqueFd> bind_callback_listener(std::uint16_t port) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Binding to the loopback address alone keeps the port out of reach of other machines.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // Lets a new attempt bind the port while closed connections from an earlier one are still in
  // TIME_WAIT.
  int one = 1;
  if (!listener || ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0)
    return music::music_failure("Spotify authorization could not bind the local callback port.");
  // wait_for_callback accepts until the call would block. On a blocking listener it would hang
  // there and miss both the cancel and the deadline.
  int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return music::music_failure("Spotify's callback listener could not start.");
  return listener;
}

// Asks for the account's own profile with the new token. A token can be granted and still be
// unusable for this app, so the answer is checked here before the connection is saved.
MusicResult<void> verify_account(SpotifyClient& client, const Token& token, const Cancel& cancel) {
  auto address = Url::parse(client.configuration().api_base + "me");
  if (!address) return music::music_failure("Spotify's account address is invalid.");
  http::Request request = client.prepared("GET", address->href());
  request.headers.push_back({"Authorization", "Bearer " + token.accessToken, true});
  request.headers.push_back({"Accept", "application/json"});
  auto exchange = HALVO_TRY(client.run_exchange(std::move(request), kApiByteLimit, cancel, false));
  switch (exchange.status) {
    case 401: return music::music_failure("Spotify could not verify this connection. Connect again.");
    case 403:
      return music::music_failure(
          "Spotify hasn't enabled music access for this account in this app. The connection wasn't saved.");
    case 429: return music::music_failure("Spotify is busy. Try connecting again shortly.");
    default: break;
  }
  if (exchange.status < 200 || exchange.status > 299)
    return music::music_failure("Spotify could not verify music access. Try connecting again.");
  auto profile = json::parse(exchange.body);
  // A body that does not parse, or is not an object, gives a null id and ends in the same message
  // as a bad one.
  const json::Value* id = profile && profile->is_object() ? profile->find("id") : nullptr;
  // The id must be a string of at most 4096 bytes, not blank and without control characters. It
  // only proves that the profile is real and is not kept.
  bool valid = id && id->is_string() && id->as_string().size() <= 4096 && !trim_whitespace(id->as_string()).empty();
  if (valid)
    for (unsigned char c : id->as_string())
      if (c < 0x20 || c == 0x7F) valid = false;
  if (!valid) return music::music_failure("Spotify returned an invalid account profile.");
  return {};
}

}  // namespace

// Starts from the defaults and lets the environment replace single values. A value that fails its
// check is ignored without an error, so the default stays.
SignInSettings configured_sign_in() {
  SignInSettings settings;
  settings.client = configured_spotify();
  if (const char* base = std::getenv("HALVO_SPOTIFY_AUTHORIZATION_BASE")) {
    const std::string text(base);
    // The closing slash is required because "authorize" is appended directly to this text.
    if (text.starts_with("https://") && text.ends_with('/')) settings.authorization_base = text;
  }
  if (const char* port = std::getenv("HALVO_SPOTIFY_CALLBACK_PORT")) {
    unsigned value = 0;
    const std::string_view text(port);
    // The whole text must be a number from 1 to 65535. "80x" stops before the end, and "0" and
    // "70000" are out of range, so each of them is ignored.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && value > 0 && value <= 65535)
      settings.callback_port = static_cast<std::uint16_t>(value);
  }
  if (const char* browser = std::getenv("HALVO_SPOTIFY_BROWSER"); browser != nullptr && *browser != '\0')
    settings.browser = browser;
  return settings;
}

MusicResult<void> connect_in_background(std::string private_directory, std::string client_id,
                                        std::shared_ptr<std::atomic<bool>> in_flight,
                                        std::shared_ptr<std::atomic<bool>> cancel_flag, const SignInSettings& settings) {
  // Declared first and so destroyed last: it is held through every early return, until the store,
  // the client and the owner below are gone.
  InFlightGuard guard(std::move(in_flight));
  // cancel refers into the shared flag, which the parameter keeps alive for the whole call. The
  // pointer must not be null.
  const Cancel& cancel = *cancel_flag;
  auto store = PrivateCredentialStore::open(private_directory + "/secrets");
  if (!store) return music::music_failure(store.error().message);
  auto client = HALVO_TRY(SpotifyClient::create(*store, settings.client));
  const std::string identifier(trim_whitespace(client_id));
  if (!valid_client_identifier(identifier))
    return music::music_failure("Enter the Spotify public connection ID supplied with your beta.");
  // Held until the function returns, so it covers the browser step, the token exchange and the
  // save.
  auto owner = HALVO_TRY(client->acquire_operation_owner(cancel));

  // Two values of 32 digits give 64 characters, within the 43 to 128 that PKCE allows for a
  // verifier.
  const std::string verifier = HALVO_TRY(simple_uuid()) + HALVO_TRY(simple_uuid());
  const std::string state = HALVO_TRY(simple_uuid());
  // The same string goes into the authorization address, the callback check and the token
  // exchange. The token request must repeat the redirect address exactly as it was first sent.
  const std::string redirect = fmt::format("http://127.0.0.1:{}/spotify/callback", settings.callback_port);
  auto authorization = Url::parse(settings.authorization_base + "authorize");
  if (!authorization || !settings.authorization_base.ends_with('/'))
    return music::music_failure("Spotify's authorization address is invalid.");
  // Only the challenge travels through the browser. The verifier stays in memory until the token
  // request, so a code seen on the way is of no use without it.
  const std::string address = authorization->href() + "?" +
                              form_encode({{"client_id", identifier},
                                           {"response_type", "code"},
                                           {"redirect_uri", redirect},
                                           {"scope", std::string(kSignInScopes)},
                                           {"state", state},
                                           {"code_challenge_method", "S256"},
                                           {"code_challenge", code_challenge(verifier)}});
  HALVO_TRY_STATUS(check_cancelled(cancel));

  CallbackOutcome outcome;
  {
    // The port is bound before the browser opens, because a quick redirect could otherwise find
    // nobody listening. The enclosing block closes the listener as soon as the callback is in.
    auto listener = HALVO_TRY(bind_callback_listener(settings.callback_port));
    // The clock starts before the browser does, so time spent waiting for the launcher counts
    // against callback_wait.
    const auto started = Clock::now();
    HALVO_TRY_STATUS(check_cancelled(cancel));
    if (!open_browser(address, *authorization, cancel, settings))
      return music::music_failure("Spotify authorization could not open in your browser.");
    outcome = HALVO_TRY(wait_for_callback(listener.get(), redirect, state, started, cancel, settings));
  }
  HALVO_TRY_STATUS(check_cancelled(cancel));
  if (outcome.kind == CallbackOutcome::Kind::denied) return music::music_failure("Spotify authorization was cancelled.");
  if (outcome.kind == CallbackOutcome::Kind::failed) return music::music_failure("Spotify authorization failed.");

  // The server hashes code_verifier and compares it with the challenge sent earlier, which ties
  // this request to the one that opened the page.
  auto response = HALVO_TRY(client->exchange_token({{"grant_type", "authorization_code"},
                                                    {"code", outcome.code},
                                                    {"redirect_uri", redirect},
                                                    {"client_id", identifier},
                                                    {"code_verifier", verifier}},
                                                   cancel));
  double now = HALVO_TRY(settings.client.clock());
  Token token = HALVO_TRY(token_from_response(response, nullptr, identifier, now));
  // Walks the space-separated list and requires each scope by itself: "a b" checks "a", then "b".
  // A user may be granted less than was asked for, and such a token is refused, not saved.
  for (std::string_view rest = kSignInScopes; !rest.empty();) {
    auto space = rest.find(' ');
    if (!scope_contains(token.scope, rest.substr(0, space)))
      return music::music_failure("Spotify did not grant the library permissions required by Halvo. Reconnect explicitly.");
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  // The account is verified before saving, so a refused one leaves no stored connection behind.
  HALVO_TRY_STATUS(verify_account(*client, token, cancel));
  // The last point where a cancel still prevents the save.
  HALVO_TRY_STATUS(check_cancelled(cancel));
  return save_connection(client->store(), token);
}

}  // namespace halvo::spotify
