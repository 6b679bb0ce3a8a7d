#include "platform/settings_account_libraries/mobile/pairing.h"

#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "platform/settings_account_libraries/mobile/listener.h"
#include "platform/settings_account_libraries/strict_json.h"
#include "platform/settings_account_libraries/text_rules.h"
#include "platform/settings_account_libraries/vault/owner_verification.h"

namespace halvo::mobile {

namespace {

using account_libraries::Base64Alphabet;

constexpr std::string_view kNotCurrent = "The pairing request is no longer current.";
constexpr std::string_view kVerifying = "Owner verification is already in progress.";
constexpr std::string_view kApproveReason = "Allow this iPhone to access your computer account over SSH.";
constexpr int kBacklog = 8;

ServiceError pairing_error(std::string_view message) { return ssh_error(message); }

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

bool host_valid(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostBytes) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view(".-:_[]%").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// A P-256 key and a self-signed certificate for "halvo-pairing", and the TLS 1.3-only server
// configuration that presents them. `certificate_sha256` gets the hexadecimal digest of the DER.
ServiceResult<TlsConfiguration> make_tls(std::string& certificate_sha256) {
  auto refuse = [] { return fail(pairing_error("A temporary pairing certificate could not be created.")); };
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!key || !cert) return refuse();
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return refuse();
  serial[0] &= 0x7F;
  BIGNUM* serial_number = BN_bin2bn(serial, sizeof serial, nullptr);
  ASN1_INTEGER* asn1_serial = serial_number ? BN_to_ASN1_INTEGER(serial_number, nullptr) : nullptr;
  BN_free(serial_number);
  const bool made = asn1_serial && X509_set_version(cert.get(), 2) == 1 &&
                    X509_set_serialNumber(cert.get(), asn1_serial) == 1 &&
                    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60) &&
                    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) &&
                    X509_set_pubkey(cert.get(), key.get()) == 1;
  ASN1_INTEGER_free(asn1_serial);
  if (!made) return refuse();
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("halvo-pairing"), -1,
                                 -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 || X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
    return refuse();
  unsigned char* der = nullptr;
  const int der_size = i2d_X509(cert.get(), &der);
  if (der_size <= 0) return refuse();
  certificate_sha256 = account_libraries::hex_lower(account_libraries::sha256(
      std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(der_size))));
  OPENSSL_free(der);
  TlsConfiguration tls(SSL_CTX_new(TLS_server_method()));
  if (!tls || SSL_CTX_set_min_proto_version(tls.get(), TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(tls.get(), TLS1_3_VERSION) != 1 ||
      SSL_CTX_use_certificate(tls.get(), cert.get()) != 1 || SSL_CTX_use_PrivateKey(tls.get(), key.get()) != 1 ||
      SSL_CTX_check_private_key(tls.get()) != 1)
    return refuse();
  SSL_CTX_set_session_cache_mode(tls.get(), SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(tls.get(), 0);
  return tls;
}

ServiceResult<UniqueFd> open_listening_socket(std::uint16_t& port) {
  auto refuse = [] { return fail(pairing_error("The local pairing listener could not be started.")); };
  UniqueFd fd(::socket(AF_INET6, SOCK_STREAM, 0));
  if (!fd.valid()) return refuse();
  int off = 0;
  int on = 1;
  ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  address.sin6_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return refuse();
  if (::listen(fd.get(), kBacklog) != 0) return refuse();
  const int flags = ::fcntl(fd.get(), F_GETFL);
  socklen_t length = sizeof address;
  if (::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0 || flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(pairing_error(kOwnerUnavailable));
  port = ntohs(address.sin6_port);
  return fd;
}

std::string success_body(const InvitationRecord& invitation) {
  std::string body = "{\"host\":";
  account_libraries::append_json_string(body, invitation.host);
  body += fmt::format(",\"port\":{},\"username\":", kSshPort);
  account_libraries::append_json_string(body, invitation.user.name);
  body += ",\"hostKey\":";
  account_libraries::append_json_string(body, invitation.host_key);
  body += "}";
  return body;
}

// Whether the phone's connection is still there, seen through the duplicated socket.
bool still_connected(int fd) {
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return false;
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 0) < 0) return false;
  return (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

// The candidate check of an approval, with the pairing state locked.
ServiceResult<void> check_candidate(PairingData& data, const PairingOwner& owner, const Uuid& identity,
                                    const Uuid& connection, const LibraryLease& lease) {
  expire_if_due(data);
  if (auto leased = owner.binding().check_enrollment_lease(lease); !leased) {
    fail_pairing(data, PairingState::cancelled, 410, "cancelled");
    return leased;
  }
  if (data.state != PairingState::pending || data.identity != identity)
    return fail(pairing_error(data.state == PairingState::expired ? kInvitationExpired : kNotCurrent));
  if (!data.invitation) return fail(pairing_error(kInvitationExpired));
  auto user = resolve_ssh_user();
  if (data.invitation->account_id != owner.account_id() || !user || *user != data.invitation->user) {
    fail_pairing(data, PairingState::cancelled, 410, "account_changed");
    return fail(pairing_error(kReconnectAccount));
  }
  const auto& candidate = data.invitation->candidate;
  if (!candidate || candidate->connection != connection) return fail(pairing_error(kPhoneDisconnected));
  if (!still_connected(candidate->socket.get())) {
    fail_pairing(data, PairingState::disconnected, 410, "disconnected");
    return fail(pairing_error(kPhoneDisconnected));
  }
  auto host_key = HALVO_TRY(read_host_key());
  if (host_key != data.invitation->host_key) {
    fail_pairing(data, PairingState::host_key_changed, 410, "host_key_changed");
    return fail(pairing_error(kHostKeyChanged));
  }
  return {};
}

ServiceResult<void> join_listener(PairingOwner& owner) {
  auto slot = owner.slot_mutex.lock();
  if (slot.poisoned()) return fail(pairing_error(kOwnerUnavailable));
  std::thread listener = std::move(owner.listener);
  if (listener.joinable()) listener.join();
  return {};
}

// Ends an open invitation as cancelled and drops the pending reply, so a waiting phone is
// disconnected without a body; then joins the listener.
ServiceResult<void> cancel_open_pairing(PairingOwner& owner, std::optional<std::uint64_t> up_to_generation) {
  {
    auto guard = owner.pairing()->mutex.lock();
    if (guard.poisoned()) return fail(pairing_error(kOwnerUnavailable));
    PairingData& data = owner.pairing()->data;
    expire_if_due(data);
    if (data.invitation && (!up_to_generation || data.generation <= *up_to_generation))
      fail_pairing(data, PairingState::cancelled, 410, "cancelled");
    data.reply.reset();
  }
  return join_listener(owner);
}

}  // namespace

std::string error_body(std::string_view code) { return fmt::format("{{\"error\":\"{}\"}}", code); }

std::optional<std::int64_t> unix_now() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(now.tv_sec);
}

void fail_pairing(PairingData& data, PairingState state, std::uint16_t status, std::string_view code) {
  if (data.invitation && data.invitation->candidate)
    data.reply = PendingReply{error_body(code), data.invitation->candidate->connection, status};
  data.invitation.reset();
  data.state = state;
}

void expire_if_due(PairingData& data) {
  if (!data.invitation) return;
  const auto now = SteadyClock::now();
  const auto wall = unix_now();
  const auto& invitation = *data.invitation;
  if (now >= invitation.deadline || !wall || *wall >= invitation.expires_at ||
      (invitation.candidate && now >= invitation.candidate->deadline))
    fail_pairing(data, PairingState::expired, 410, "expired");
}

PairingSnapshot snapshot_of(const PairingData& data) {
  PairingSnapshot snapshot;
  snapshot.state = static_cast<std::uint8_t>(data.state);
  if (data.invitation) {
    snapshot.pairing_text = SecretBytes(data.invitation->pairing_text.view());
    snapshot.expires_at = data.invitation->expires_at;
    snapshot.host_key_fingerprint = key_fingerprint(data.invitation->host_key);
    if (data.invitation->candidate) {
      snapshot.device_name = data.invitation->candidate->device_name;
      snapshot.key_fingerprint = data.invitation->candidate->fingerprint;
    }
  }
  return snapshot;
}

PairingOwner::~PairingOwner() { (void)cancel_open_pairing(*this, std::nullopt); }

ServiceResult<PairingSnapshot> start_pairing(PairingOwner& owner, const LibraryLease& lease,
                                             std::string_view host_text) {
  HALVO_TRY(owner.binding().check_enrollment_lease(lease));
  const std::string host(account_libraries::trim_unicode_space(host_text));
  if (!host_valid(host)) return fail(pairing_error("The pairing host is invalid."));
  auto user = HALVO_TRY(resolve_ssh_user());
  auto host_key = HALVO_TRY(read_host_key());
  std::string certificate_sha256;
  auto tls = HALVO_TRY(make_tls(certificate_sha256));
  std::uint16_t port = 0;
  auto listening = HALVO_TRY(open_listening_socket(port));
  unsigned char random[32];
  if (RAND_bytes(random, sizeof random) != 1)
    return fail(pairing_error("A secure pairing token could not be created."));
  std::string token_text = account_libraries::base64_encode(
      std::string_view(reinterpret_cast<const char*>(random), sizeof random), Base64Alphabet::url_safe, false);
  wipe_memory(random, sizeof random);
  SecretBytes token(std::move(token_text));
  if (HALVO_TRY(read_host_key()) != host_key) return fail(pairing_error(kHostKeyChanged));

  HALVO_TRY(owner.binding().check_enrollment_lease(lease));
  HALVO_TRY(owner.binding().confirm_binding());
  HALVO_TRY(cancel_open_pairing(owner, std::nullopt));
  HALVO_TRY(owner.binding().check_enrollment_lease(lease));

  const auto now = unix_now();
  if (!now || *now > INT64_MAX - kPairingLifetime.count()) return fail(pairing_error(kOwnerUnavailable));
  const std::int64_t expires_at = *now + kPairingLifetime.count();
  const auto deadline = SteadyClock::now() + kPairingLifetime;

  std::string json;
  json.reserve(512 + host.size() * 6 + user.name.size() * 6 + host_key.size());
  json += "{\"v\":1,\"host\":";
  account_libraries::append_json_string(json, host);
  json += fmt::format(",\"port\":{},\"username\":", port);
  account_libraries::append_json_string(json, user.name);
  json += ",\"token\":\"";
  json.append(token.view());
  json +=
      fmt::format("\",\"certificateSHA256\":\"{}\",\"expiresAt\":{},\"sshHostKey\":", certificate_sha256, expires_at);
  account_libraries::append_json_string(json, host_key);
  json += "}";
  std::string encoded = account_libraries::base64_encode(json, Base64Alphabet::url_safe, false);
  wipe(json);
  SecretBytes pairing_text = SecretBytes::with_capacity(21 + encoded.size());
  pairing_text.append("halvo-pair://v1?data=", 21);
  pairing_text.append(encoded.data(), encoded.size());
  wipe(encoded);
  auto identity = Uuid::random_v4();
  if (!identity) return fail(pairing_error(kOwnerUnavailable));

  PairingSnapshot snapshot;
  {
    auto guard = owner.pairing()->mutex.lock();
    if (guard.poisoned()) return fail(pairing_error(kOwnerUnavailable));
    PairingData& data = owner.pairing()->data;
    data.identity = *identity;
    data.generation = lease.generation;
    data.state = PairingState::waiting;
    data.reply.reset();
    InvitationRecord invitation;
    invitation.account_id = owner.account_id();
    invitation.pairing_text = std::move(pairing_text);
    invitation.token = std::move(token);
    invitation.host = host;
    invitation.user = user;
    invitation.host_key = host_key;
    invitation.deadline = deadline;
    invitation.expires_at = expires_at;
    data.invitation = std::move(invitation);
    snapshot = snapshot_of(data);
  }
  auto slot = owner.slot_mutex.lock();
  if (slot.poisoned()) return fail(pairing_error(kOwnerUnavailable));
  try {
    owner.listener = std::thread(run_listener, std::move(listening), std::move(tls), owner.pairing(), *identity, lease,
                                 owner.binding());
  } catch (...) {
    auto guard = owner.pairing()->mutex.lock();
    fail_pairing(owner.pairing()->data, PairingState::failed, 500, "listener_failed");
    return fail(pairing_error("The local pairing listener could not be started."));
  }
  return snapshot;
}

ServiceResult<PairingSnapshot> pairing_status(PairingOwner& owner) {
  const bool bound = owner.binding().is_still_bound();
  auto guard = owner.pairing()->mutex.lock();
  if (guard.poisoned()) return fail(pairing_error(kOwnerUnavailable));
  PairingData& data = owner.pairing()->data;
  expire_if_due(data);
  if (!bound && data.invitation) fail_pairing(data, PairingState::cancelled, 410, "account_changed");
  if (data.invitation && data.generation != owner.binding().binding->token->generation())
    fail_pairing(data, PairingState::cancelled, 410, "cancelled");
  if (data.invitation) {
    auto key = read_host_key();
    if (!key || *key != data.invitation->host_key)
      fail_pairing(data, PairingState::host_key_changed, 410, "host_key_changed");
  }
  return snapshot_of(data);
}

ServiceResult<PairingSnapshot> cancel_pairing(PairingOwner& owner) {
  HALVO_TRY(cancel_open_pairing(owner, std::nullopt));
  auto guard = owner.pairing()->mutex.lock();
  if (guard.poisoned()) return fail(pairing_error(kOwnerUnavailable));
  return snapshot_of(owner.pairing()->data);
}

ServiceResult<void> end_enrollment(PairingOwner& owner, const std::shared_ptr<NativeSessionToken>& token,
                                   std::uint64_t generation) {
  auto owner_guard = owner.owner_mutex.lock();
  if (owner_guard.poisoned()) return fail(pairing_error(kOwnerUnavailable));
  if (token.get() != owner.binding().binding->token.get())
    return fail(account_libraries::library_error(kRetiredMessage));
  return cancel_open_pairing(owner, generation);
}

ServiceResult<PairingSnapshot> approve_pairing(PairingOwner& owner, const LibraryLease& lease) {
  const auto& shared = owner.pairing();
  Uuid identity;
  Uuid connection;
  std::string key;
  std::string name;
  SshUser user;
  {
    auto guard = shared->mutex.lock();
    if (guard.poisoned()) return fail(pairing_error(kOwnerUnavailable));
    PairingData& data = shared->data;
    expire_if_due(data);
    HALVO_TRY(owner.binding().check_enrollment_lease(lease));
    if (data.state != PairingState::pending) return snapshot_of(data);
    if (!data.invitation || !data.invitation->candidate) return fail(pairing_error(kOwnerUnavailable));
    auto& candidate = *data.invitation->candidate;
    if (candidate.verifying) return fail(pairing_error(kVerifying));
    candidate.verifying = true;
    identity = data.identity;
    connection = candidate.connection;
    key = candidate.public_key;
    name = candidate.device_name;
    user = data.invitation->user;
  }
  // Fails the pairing when it is still this one and still has an invitation.
  auto fail_if_current = [&](std::string_view code) {
    auto guard = shared->mutex.lock();
    PairingData& data = shared->data;
    if (data.identity == identity && data.invitation) fail_pairing(data, PairingState::failed, 500, code);
  };

  if (!vault::verify_owner(kApproveReason)) {
    auto guard = shared->mutex.lock();
    PairingData& data = shared->data;
    if (data.identity == identity && data.invitation && data.invitation->candidate)
      data.invitation->candidate->verifying = false;
    expire_if_due(data);
    return fail(pairing_error(kNotApproved));
  }

  auto written = add_managed_key(user, key, name, [&]() -> ServiceResult<void> {
    auto guard = shared->mutex.lock();
    if (guard.poisoned()) return fail(pairing_error(kOwnerUnavailable));
    return check_candidate(shared->data, owner, identity, connection, lease);
  });
  if (!written) {
    fail_if_current("authorization_failed");
    return std::unexpected(std::move(written).error());
  }
  if (auto confirmed = owner.binding().confirm_binding(); !confirmed) {
    fail_if_current("authorization_unconfirmed");
    return std::unexpected(std::move(confirmed).error().with_unconfirmed());
  }
  auto guard = shared->mutex.lock();
  if (guard.poisoned()) return fail(pairing_error(kOwnerUnavailable));
  PairingData& data = shared->data;
  if (data.identity != identity || !data.invitation) return fail(pairing_error(kNotCurrent));
  data.reply = PendingReply{success_body(*data.invitation), connection, 200};
  data.state = PairingState::authorized;
  data.invitation.reset();
  return snapshot_of(data);
}

}  // namespace halvo::mobile
