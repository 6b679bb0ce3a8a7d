#include "platform/settings_account_libraries/mobile/listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "foundation/utf8.h"
#include "platform/settings_account_libraries/strict_json.h"
#include "platform/settings_account_libraries/text_rules.h"

namespace halvo::mobile {

namespace {

constexpr int kAcceptsPerPass = 8;
constexpr int kReadsPerPass = 4;
constexpr int kWritesPerPass = 4;
constexpr std::string_view kTokenCharacters = "!#$%&'*+-.^_`|~";

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string_view reason_of(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    default: return "Internal Server Error";
  }
}

bool is_token_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kTokenCharacters.find(c) != std::string_view::npos;
}

// The errors accept(2) passes on from one pending connection; the listening socket is fine.
bool connection_error(int error) {
  switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
      return true;
    default:
      return false;
  }
}

struct Connection {
  UniqueFd fd;
  std::unique_ptr<SSL, SslFree> ssl;
  std::string request;  // wiped whenever cleared or dropped
  SteadyClock::time_point accepted;
  SteadyClock::time_point closing_deadline;
  Uuid id;
  bool awaiting = false;
  bool closing = false;
  std::string unsent;  // response bytes TLS has not taken yet
  bool close_alert_sent = false;

  Connection() { request.reserve(kMaxRequestBytes); }
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection() { wipe(request); }
};

ParseOutcome refuse(std::uint16_t status, std::string_view code) {
  ParseOutcome outcome;
  outcome.kind = ParseOutcome::Kind::refuse;
  outcome.status = status;
  outcome.code = std::string(code);
  return outcome;
}

// A JSON object with exactly "name", "publicKey" and "signature", or an array of the three.
bool decode_proof(std::string_view body, ParsedProof& proof) {
  account_libraries::StrictJsonReader reader(body);
  if (reader.eat('[')) {
    if (!reader.string(proof.name) || !reader.eat(',') || !reader.string(proof.public_key) || !reader.eat(',') ||
        !reader.string(proof.signature) || !reader.eat(']'))
      return false;
    return reader.at_end();
  }
  if (!reader.eat('{')) return false;
  bool seen[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && !reader.eat(',')) return false;
    std::string key;
    if (!reader.string(key) || !reader.eat(':')) return false;
    int index = key == "name" ? 0 : key == "publicKey" ? 1 : key == "signature" ? 2 : -1;
    if (index < 0 || seen[index]) return false;
    seen[index] = true;
    std::string* target = index == 0 ? &proof.name : index == 1 ? &proof.public_key : &proof.signature;
    if (!reader.string(*target)) return false;
  }
  return reader.eat('}') && reader.at_end();
}

bool verify_signature(std::string_view raw_key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw_key.data()), raw_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

class Listener {
 public:
  Listener(UniqueFd listening, TlsConfiguration tls, std::shared_ptr<SharedPairing> pairing, Uuid identity,
           LibraryLease lease, account_libraries::BindingCheck binding)
      : listening_(std::move(listening)),
        tls_(std::move(tls)),
        pairing_(std::move(pairing)),
        identity_(identity),
        lease_(std::move(lease)),
        binding_(std::move(binding)) {}

  void run() {
    for (;;) {
      if (!pass()) break;
    }
    connections_.clear();
  }

 private:
  // One pass of the main loop; false once the listener stops.
  bool pass() {
    bool invitation = false;
    {
      auto guard = pairing_->mutex.lock();
      if (guard.poisoned()) return false;
      PairingData& data = pairing_->data;
      if (data.identity != identity_) return false;
      if (!binding_.check_enrollment_lease(lease_)) {
        fail_pairing(data, PairingState::cancelled, 410, "cancelled");
        data.reply.reset();
        return false;
      }
      expire_if_due(data);
      if (data.reply) {
        PendingReply reply = std::move(*data.reply);
        data.reply.reset();
        Connection* target = nullptr;
        for (auto& connection : connections_)
          if (connection.id == reply.connection) target = &connection;
        if (!target || !respond(*target, reply.status, reply.body)) return false;
        replied_ = reply.connection;
      }
      invitation = data.invitation.has_value();
    }
    if (invitation) {
      if (!accept_connections()) return false;
    } else {
      // The pairing is over: only the connection with the final reply may finish closing.
      for (std::size_t i = 0; i < connections_.size();) {
        if (replied_ && connections_[i].id == *replied_ && connections_[i].closing) {
          ++i;
          continue;
        }
        remove(i);
      }
      if (connections_.empty()) return false;
    }
    for (std::size_t i = 0; i < connections_.size();) {
      if (serve(connections_[i])) {
        ++i;
      } else {
        const bool awaiting = connections_[i].awaiting;
        const Uuid id = connections_[i].id;
        remove(i);
        if (awaiting) report_disconnect(id);
      }
    }
    return wait();
  }

  void remove(std::size_t index) {
    std::swap(connections_[index], connections_.back());
    connections_.pop_back();
  }

  void report_disconnect(const Uuid& id) {
    auto guard = pairing_->mutex.lock();
    if (guard.poisoned()) return;
    PairingData& data = pairing_->data;
    if (data.identity == identity_ && data.invitation && data.invitation->candidate &&
        data.invitation->candidate->connection == id)
      fail_pairing(data, PairingState::disconnected, 410, "disconnected");
  }

  bool accept_connections() {
    for (int i = 0; i < kAcceptsPerPass; ++i) {
      int fd = ::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR) {
          --i;
          continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        // A peer that gave up before its connection was taken (or a network error pending on it)
        // ends only that connection, not the pairing.
        if (connection_error(errno)) continue;
        auto guard = pairing_->mutex.lock();
        fail_pairing(pairing_->data, PairingState::failed, 500, "listener_failed");
        return false;
      }
      UniqueFd socket(fd);
      if (connections_.size() >= kMaxConnections) {
        ::shutdown(socket.get(), SHUT_RDWR);
        continue;
      }
      int on = 1;
      if (::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) continue;
      auto id = Uuid::random_v4();
      std::unique_ptr<SSL, SslFree> ssl(SSL_new(tls_.get()));
      if (!id || !ssl || SSL_set_fd(ssl.get(), socket.get()) != 1) continue;
      SSL_set_accept_state(ssl.get());
      Connection connection;
      connection.fd = std::move(socket);
      connection.ssl = std::move(ssl);
      connection.accepted = SteadyClock::now();
      connection.id = *id;
      connections_.push_back(std::move(connection));
    }
    return true;
  }

  // Writes through TLS what it will take, then queues the close alert; false on a failure that
  // ends the connection.
  bool flush(Connection& c) {
    for (int attempt = 0; attempt < kWritesPerPass && !c.unsent.empty(); ++attempt) {
      ERR_clear_error();
      int n = SSL_write(c.ssl.get(), c.unsent.data(), static_cast<int>(c.unsent.size()));
      if (n > 0) {
        c.unsent.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      int error = SSL_get_error(c.ssl.get(), n);
      if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) return true;
      return false;
    }
    if (c.unsent.empty() && !c.close_alert_sent) {
      ERR_clear_error();
      SSL_shutdown(c.ssl.get());
      c.close_alert_sent = true;
    }
    return true;
  }

  // A closing connection stays while its response is not all written, at most until its
  // closing deadline.
  static bool keep_closing(const Connection& c) {
    return !(c.unsent.empty() && c.close_alert_sent) && SteadyClock::now() < c.closing_deadline;
  }

  bool respond(Connection& c, std::uint16_t status, std::string_view body) {
    c.unsent = http_response(status, body);
    c.closing = true;
    c.closing_deadline = SteadyClock::now() + kClosingTime;
    wipe(c.request);
    c.request.reserve(kMaxRequestBytes);
    return flush(c);
  }

  void respond_error(Connection& c, std::uint16_t status, std::string_view code) {
    if (!respond(c, status, error_body(code))) c.closing_deadline = SteadyClock::now();
  }

  // Serves one connection; false when it is to be removed.
  bool serve(Connection& c) {
    if (c.closing) return flush(c) && keep_closing(c);
    if (!SSL_is_init_finished(c.ssl.get())) {
      // SSL_get_error reads this thread's error queue: one left by another connection would
      // make a read that merely has to wait look like a failure of this one.
      ERR_clear_error();
      int r = SSL_do_handshake(c.ssl.get());
      if (r != 1) {
        int error = SSL_get_error(c.ssl.get(), r);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
        if (!timed_out(c)) return true;
        respond_error(c, 408, "timeout");
        return keep_closing(c);
      }
    }
    char scratch[kScratchBytes];
    for (int attempt = 0; attempt < kReadsPerPass; ++attempt) {
      ERR_clear_error();
      int n = SSL_read(c.ssl.get(), scratch, sizeof scratch);
      if (n <= 0) {
        int error = SSL_get_error(c.ssl.get(), n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) break;
        OPENSSL_cleanse(scratch, sizeof scratch);
        return false;  // end of stream, socket error or TLS protocol error
      }
      if (c.awaiting) continue;  // a waiting phone has nothing more to say
      if (c.request.size() + static_cast<std::size_t>(n) > kMaxRequestBytes) {
        OPENSSL_cleanse(scratch, sizeof scratch);
        respond_error(c, 413, "request_too_large");
        return keep_closing(c);
      }
      c.request.append(scratch, static_cast<std::size_t>(n));
      OPENSSL_cleanse(scratch, sizeof scratch);
    }
    if (c.awaiting || c.closing) return true;
    ParseOutcome outcome = parse_request(c.request);
    if (outcome.kind == ParseOutcome::Kind::wait) {
      if (c.request.size() >= kMaxRequestBytes) respond_error(c, 413, "request_too_large");
      else if (timed_out(c)) respond_error(c, 408, "timeout");
      return !c.closing || keep_closing(c);
    }
    if (outcome.kind == ParseOutcome::Kind::refuse) {
      respond_error(c, outcome.status, outcome.code);
      return keep_closing(c);
    }
    if (!present(c, outcome.proof)) return false;
    return !c.closing || keep_closing(c);
  }

  bool timed_out(const Connection& c) const { return SteadyClock::now() - c.accepted >= kRequestTimeout; }

  // Checks 13 to 21 with the pairing locked; false when the connection is to be closed.
  bool present(Connection& c, ParsedProof& proof) {
    auto guard = pairing_->mutex.lock();
    if (guard.poisoned()) return false;
    PairingData& data = pairing_->data;
    expire_if_due(data);
    if (data.identity != identity_ ||
        (data.state != PairingState::waiting && data.state != PairingState::pending) || !data.invitation) {
      respond_error(c, 410, "unavailable");
      return true;
    }
    auto& invitation = *data.invitation;
    std::string expected = "Bearer ";
    expected.append(invitation.token.view());
    const bool authorized = proof.authorization.size() == expected.size() &&
                            CRYPTO_memcmp(proof.authorization.data(), expected.data(), expected.size()) == 0;
    wipe(expected);
    if (!authorized) {
      respond_error(c, 401, "unauthorized");
      return true;
    }
    auto name = validate_device_name(proof.name);
    auto key = canonical_ed25519_key(proof.public_key);
    auto signature = account_libraries::base64_decode_canonical(proof.signature,
                                                                account_libraries::Base64Alphabet::standard, true);
    bool valid = name && key && *key == proof.public_key && signature && signature->size() == 64;
    if (valid) {
      std::string message = "halvo-pair-v1\n";
      message.append(invitation.token.view());
      message += "\n" + *key;
      valid = verify_signature(ed25519_raw_key(*key), *signature, message);
      wipe(message);
    }
    if (!valid) {
      respond_error(c, 400, "invalid_proof");
      return true;
    }
    if (invitation.candidate) {
      respond_error(c, 409, "candidate_pending");
      return true;
    }
    auto host_key = read_host_key();
    if (!host_key || *host_key != invitation.host_key) {
      fail_pairing(data, PairingState::host_key_changed, 410, "host_key_changed");
      respond_error(c, 410, "host_key_changed");
      return true;
    }
    UniqueFd duplicate(::fcntl(c.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!duplicate.valid()) return false;
    PairingCandidate candidate;
    candidate.device_name = *name;
    candidate.public_key = *key;
    candidate.fingerprint = key_fingerprint(*key);
    candidate.deadline = SteadyClock::now() + kCandidateLifetime;
    candidate.connection = c.id;
    candidate.socket = std::move(duplicate);
    invitation.candidate = std::move(candidate);
    data.state = PairingState::pending;
    c.awaiting = true;
    wipe(c.request);
    return true;
  }

  bool wait() {
    std::vector<pollfd> fds;
    fds.push_back({listening_.get(), POLLIN, 0});
    for (const auto& c : connections_) {
      short events = POLLIN;
      if (!c.unsent.empty() || SSL_want_write(c.ssl.get())) events |= POLLOUT;
      fds.push_back({c.fd.get(), events, 0});
    }
    for (;;) {
      int r = ::poll(fds.data(), fds.size(), kPollMilliseconds);
      if (r >= 0) return true;
      if (errno == EINTR) continue;
      auto guard = pairing_->mutex.lock();
      fail_pairing(pairing_->data, PairingState::failed, 500, "listener_failed");
      return false;
    }
  }

  UniqueFd listening_;
  TlsConfiguration tls_;
  std::shared_ptr<SharedPairing> pairing_;
  Uuid identity_;
  LibraryLease lease_;
  account_libraries::BindingCheck binding_;
  std::vector<Connection> connections_;
  std::optional<Uuid> replied_;
};

}  // namespace

std::string http_response(std::uint16_t status, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status,
      reason_of(status), body.size(), body);
}

ParseOutcome parse_request(std::string_view buffer) {
  const std::size_t head_end = buffer.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return ParseOutcome{};
  const std::string_view head = buffer.substr(0, head_end);
  if (!is_valid_utf8(head)) return refuse(400, "malformed_headers");
  const std::size_t first_end = head.find("\r\n");
  if (head.substr(0, first_end) != "POST /pair HTTP/1.1") return refuse(404, "not_found");
  std::vector<std::pair<std::string, std::string_view>> headers;
  std::size_t at = first_end == std::string_view::npos ? head.size() : first_end + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return refuse(400, "malformed_headers");
    for (char c : line.substr(0, colon))
      if (!is_token_character(c)) return refuse(400, "malformed_headers");
    std::string_view value = line.substr(colon + 1);
    for (char c : value) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7F) return refuse(400, "malformed_headers");
    }
    headers.emplace_back(ascii_lowercase(line.substr(0, colon)), trim_blanks(value));
  }
  for (std::size_t i = 0; i < headers.size(); ++i)
    for (std::size_t j = i + 1; j < headers.size(); ++j)
      if (headers[i].first == headers[j].first) return refuse(400, "duplicate_header");
  auto find = [&](std::string_view name) -> std::optional<std::string_view> {
    for (const auto& [key, value] : headers)
      if (key == name) return value;
    return std::nullopt;
  };
  auto length_text = find("content-length");
  if (!length_text || length_text->empty()) return refuse(400, "invalid_body");
  for (char c : *length_text)
    if (c < '0' || c > '9') return refuse(400, "invalid_body");
  if (find("transfer-encoding")) return refuse(400, "invalid_body");
  auto type = find("content-type");
  if (!type || !equals_ignoring_ascii_case(*type, "application/json")) return refuse(400, "invalid_body");
  std::size_t length = 0;
  for (char c : *length_text) {
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    if (length > (SIZE_MAX - digit) / 10) return refuse(400, "invalid_body");
    length = length * 10 + digit;
  }
  if (length > kMaxRequestBytes || head_end + 4 > kMaxRequestBytes - length) return refuse(413, "request_too_large");
  const std::size_t total = head_end + 4 + length;
  if (buffer.size() < total) return ParseOutcome{};
  if (buffer.size() > total) return refuse(400, "unexpected_data");
  ParseOutcome outcome;
  if (!decode_proof(buffer.substr(head_end + 4, length), outcome.proof)) return refuse(401, "unauthorized");
  auto authorization = find("authorization");
  outcome.proof.authorization = SecretBytes(authorization.value_or(std::string_view()));
  outcome.kind = ParseOutcome::Kind::proof;
  return outcome;
}

void run_listener(UniqueFd listening, TlsConfiguration tls, std::shared_ptr<SharedPairing> pairing, Uuid identity,
                  LibraryLease lease, account_libraries::BindingCheck binding) {
  set_current_thread_name(kListenerThreadName);
  // TLS writes to a phone that has already gone would raise SIGPIPE, which ends the whole
  // program unless something ignores it. Blocked on this thread, such a write fails with EPIPE
  // and only that connection ends.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  Listener listener(std::move(listening), std::move(tls), std::move(pairing), identity, std::move(lease),
                    std::move(binding));
  listener.run();
}

}  // namespace halvo::mobile
