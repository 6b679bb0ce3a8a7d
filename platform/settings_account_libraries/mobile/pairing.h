#pragma once
// Mobile pairing: a phone gets SSH access to this account without typing keys. A pairing opens
// a short-lived TLS 1.3 listener and a pairing text (shown as a QR code); the phone proves it
// holds the invitation token and its new Ed25519 key; the owner approves through polkit; the
// key becomes a Halvo-managed line of authorized_keys; the phone receives what it needs to
// connect over SSH. One pairing owner per account libraries session, shared with the listener.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/poisonable_mutex.h"
#include "foundation/secret_bytes.h"
#include "foundation/unique_fd.h"
#include "foundation/uuid/uuid.h"
#include "platform/settings_account_libraries/mobile/authorized_keys.h"
#include "platform/settings_account_libraries/session/native_session.h"

namespace halvo::mobile {

using SteadyClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kPairingLifetime{300};
inline constexpr std::chrono::seconds kCandidateLifetime{120};
inline constexpr std::size_t kMaxHostBytes = 255;
inline constexpr std::uint16_t kSshPort = 22;
inline constexpr const char* kListenerThreadName = "halvo-mobile-pairing";

inline constexpr std::string_view kOwnerUnavailable = "The mobile pairing owner is unavailable.";
inline constexpr std::string_view kInvitationExpired = "The pairing invitation expired. Create a new pairing code.";
inline constexpr std::string_view kPhoneDisconnected = "The phone disconnected. Create a new pairing code.";
inline constexpr std::string_view kHostKeyChanged = "The SSH host key changed. Create a new pairing code.";
inline constexpr std::string_view kNotApproved = "Computer owner authentication was not approved.";

enum class PairingState : std::uint8_t {
  idle = 0,
  waiting = 1,
  pending = 2,
  authorized = 3,
  expired = 5,
  cancelled = 6,
  disconnected = 7,
  host_key_changed = 8,
  failed = 9,
};

struct PairingCandidate {
  std::string device_name;
  std::string public_key;
  std::string fingerprint;
  SteadyClock::time_point deadline;
  Uuid connection;
  UniqueFd socket;  // a duplicate of the phone's connection, to see whether it is still there
  bool verifying = false;
};

struct InvitationRecord {
  std::string account_id;
  SecretBytes pairing_text;
  SecretBytes token;
  std::string host;
  SshUser user;
  std::string host_key;
  std::optional<PairingCandidate> candidate;
  SteadyClock::time_point deadline;
  std::int64_t expires_at = 0;  // Unix seconds
};

struct PendingReply {
  std::string body;
  Uuid connection;
  std::uint16_t status = 0;
};

struct PairingData {
  Uuid identity;
  std::uint64_t generation = 0;
  PairingState state = PairingState::idle;
  std::optional<InvitationRecord> invitation;
  std::optional<PendingReply> reply;
};

// The pairing state, shared by reference count with the listener thread.
struct SharedPairing {
  PoisonableMutex mutex;
  PairingData data;
};

struct PairingSnapshot {
  std::uint8_t state = 0;
  std::optional<SecretBytes> pairing_text;  // holds the token: wiped when released
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> host_key_fingerprint;
  std::optional<std::string> device_name;
  std::optional<std::string> key_fingerprint;
};

class PairingOwner {
 public:
  PairingOwner(account_libraries::BindingCheck binding, std::string account_id)
      : binding_(std::move(binding)), account_id_(std::move(account_id)), pairing_(std::make_shared<SharedPairing>()) {}
  // An open invitation is cancelled and the listener joined.
  ~PairingOwner();
  PairingOwner(const PairingOwner&) = delete;
  PairingOwner& operator=(const PairingOwner&) = delete;

  const account_libraries::BindingCheck& binding() const { return binding_; }
  const std::string& account_id() const { return account_id_; }
  const std::shared_ptr<SharedPairing>& pairing() const { return pairing_; }

  PoisonableMutex owner_mutex;  // taken before the pairing state's
  PoisonableMutex slot_mutex;
  std::thread listener;
  // The reviewed managed keys that a revocation is checked against.
  AuthorizedKeysSnapshot reviewed_snapshot;
  std::map<std::string, ManagedDeviceKey> reviewed_keys;

 private:
  account_libraries::BindingCheck binding_;
  std::string account_id_;
  std::shared_ptr<SharedPairing> pairing_;
};

ServiceResult<PairingSnapshot> start_pairing(PairingOwner& owner, const LibraryLease& lease, std::string_view host);
ServiceResult<PairingSnapshot> pairing_status(PairingOwner& owner);
ServiceResult<PairingSnapshot> cancel_pairing(PairingOwner& owner);
ServiceResult<PairingSnapshot> approve_pairing(PairingOwner& owner, const LibraryLease& lease);
// Ends the pairing of `generation` (or older); the token must be the owner's.
ServiceResult<void> end_enrollment(PairingOwner& owner, const std::shared_ptr<NativeSessionToken>& token,
                                   std::uint64_t generation);

// Shared with the listener; the caller holds the pairing state's lock.
void fail_pairing(PairingData& data, PairingState state, std::uint16_t status, std::string_view code);
void expire_if_due(PairingData& data);
PairingSnapshot snapshot_of(const PairingData& data);
std::optional<std::int64_t> unix_now();
std::string error_body(std::string_view code);

}  // namespace halvo::mobile
