/*
 * Hands out numbered leases on a shared session token and ties a library to the stored session it
 * was opened for. That session is reduced to a SHA-256 digest, which confirm_binding computes
 * again from the store and compares; a mismatch retires the token. Retirement is one-way, since no
 * method of the token clears that bit, and the lease checks refuse from then on.
 */
#include "platform/settings_account_libraries/session/native_session.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <bit>
#include <cstring>
#include <limits>
#include <string>

namespace halvo {

LibraryLease NativeSessionToken::issue_lease(const std::shared_ptr<NativeSessionToken>& token) {
  std::uint64_t current = token->generation_.load();
  for (;;) {
    if (current == std::numeric_limits<std::uint64_t>::max()) {
      token->flags_.fetch_or(kRetired);
      return LibraryLease{token, current};
    }
    // A failed exchange reloads current, so the loop goes on from the newer value: two callers
    // racing at 7 leave with 8 and 9, never both with 8.
    if (token->generation_.compare_exchange_weak(current, current + 1)) return LibraryLease{token, current + 1};
  }
}

LibraryLease NativeSessionToken::retire(const std::shared_ptr<NativeSessionToken>& token) {
  // Setting the bit with OR leaves a write in progress marked as such; the writer finds the
  // retirement when it looks at the flag afterwards.
  token->flags_.fetch_or(kRetired);
  return issue_lease(token);
}

LibraryBinding::~LibraryBinding() { OPENSSL_cleanse(digest.data(), digest.size()); }

namespace account_libraries {

namespace {

void put_field(std::string& out, std::string_view bytes) {
  // The eight length bytes, highest first, keep field borders distinct: "ab" then "c" and "a" then
  // "bc" give different input to the hash.
  std::uint64_t length = bytes.size();
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
  out.append(bytes);
}

void put_optional(std::string& out, const std::optional<std::string>& field) {
  if (!field) {
    // An absent field is one 0 byte, an empty one is a 1 byte and eight zero length bytes, so the
    // two hash differently.
    out.push_back('\0');
    return;
  }
  out.push_back('\1');
  put_field(out, *field);
}

}  // namespace

ServiceError library_error(std::string_view message) {
  return ServiceError::make(ServiceErrorKind::stopped, std::string(message));
}

ServiceResult<void> check_token(const NativeSessionToken& token) {
  if (token.retired()) return fail(library_error(kRetiredMessage));
  return {};
}

BindingDigest binding_digest(const AccountService& service, const ManagedSession& session) {
  std::string bytes("halvo-native-account-binding-v1", 31);
  bytes.push_back('\0');
  put_field(bytes, service.origin());
  put_field(bytes, service.session_key());
  bytes.push_back(static_cast<char>(session.version));
  const auto bits = std::bit_cast<std::uint64_t>(session.expires_at);
  for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((bits >> shift) & 0xFF));
  put_field(bytes, session.origin);
  put_field(bytes, session.cookie_name);
  put_field(bytes, session.value);
  put_optional(bytes, session.account_id);
  put_optional(bytes, session.transport);
  BindingDigest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  // The buffer held the session value.
  wipe(bytes);
  return digest;
}

ServiceResult<std::optional<BindingDigest>> BindingCheck::stored_binding_digest() const {
  auto bytes = HALVO_TRY(service.store()->get(service.session_key()));
  if (!bytes) return std::optional<BindingDigest>();
  auto session = HALVO_TRY(ManagedSession::decode(service, bytes->view(), false));
  // The account id itself is dropped here; the call matters because its failure stops the digest
  // from being computed.
  HALVO_TRY(session.verified_account_id());
  return std::optional<BindingDigest>(binding_digest(service, session));
}

ServiceResult<void> BindingCheck::confirm_binding() const {
  HALVO_TRY(check_token(*binding->token));
  auto stored = stored_binding_digest();
  // A read error, an empty store and a different digest all count as not the same, so each of them
  // retires the token.
  bool same = stored && *stored && CRYPTO_memcmp((*stored)->data(), binding->digest.data(), 32) == 0;
  if (stored && *stored) OPENSSL_cleanse((*stored)->data(), 32);
  if (!same) {
    NativeSessionToken::retire(binding->token);
    return fail(library_error(kRetiredMessage));
  }
  // Another thread may have retired the token while the store was being read.
  return check_token(*binding->token);
}

bool BindingCheck::is_still_bound() const {
  auto guard = service.lock();
  if (!guard) return false;
  return confirm_binding().has_value();
}

ServiceResult<void> BindingCheck::check_lease(const LibraryLease& lease) const {
  // Compares token identity, not generation: a lease from another token is refused even when the
  // numbers agree.
  if (!lease.token || lease.token.get() != binding->token.get()) return fail(library_error(kRetiredMessage));
  return check_token(*lease.token);
}

ServiceResult<void> BindingCheck::check_enrollment_lease(const LibraryLease& lease) const {
  HALVO_TRY(check_lease(lease));
  // After leases 5 and 6 are issued, lease 5 still passes check_lease but is refused here.
  if (lease.token->generation() != lease.generation) return fail(library_error(kEnrollmentCancelled));
  return {};
}

}  // namespace account_libraries
}  // namespace halvo
