#pragma once
// The native account session as the account libraries know it: a shared token with an
// enrollment generation and a retired flag, the leases requests carry, and the binding of a
// library to the stored session it was opened for (a digest of that session).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "foundation/service_error.h"
#include "platform/accounts/account_service.h"

namespace halvo {

inline constexpr std::string_view kRetiredMessage =
    "The initiating native account session changed or was retired. Open the library again.";
inline constexpr std::string_view kEnrollmentCancelled =
    "This enrollment request was cancelled. Create a new request when ready.";

struct LibraryLease;

class NativeSessionToken {
 public:
  static constexpr std::uint8_t kWriteInProgress = 1;
  static constexpr std::uint8_t kRetired = 2;

  static std::shared_ptr<NativeSessionToken> create() { return std::make_shared<NativeSessionToken>(); }

  // Advances the generation and answers a lease of the new one, which every older lease no
  // longer matches; at the largest value the token retires instead of wrapping.
  static LibraryLease issue_lease(const std::shared_ptr<NativeSessionToken>& token);
  static LibraryLease retire(const std::shared_ptr<NativeSessionToken>& token);

  bool retired() const { return (flags_.load() & kRetired) != 0; }
  std::uint64_t generation() const { return generation_.load(); }
  // Sets the write-in-progress bit when no bit is set; false otherwise.
  bool begin_write() {
    std::uint8_t expected = 0;
    return flags_.compare_exchange_strong(expected, kWriteInProgress);
  }
  void end_write() { flags_.fetch_and(static_cast<std::uint8_t>(~kWriteInProgress)); }
  // Kept for tests: puts the counter at its end, to reach its "exhausted" refusal.
  void set_generation_for_testing(std::uint64_t value) { generation_.store(value); }

 private:
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint8_t> flags_{0};
};

struct LibraryLease {
  std::shared_ptr<NativeSessionToken> token;
  std::uint64_t generation = 0;
};

using BindingDigest = std::array<std::uint8_t, 32>;

// The token and the digest of the stored session the library was opened for. The digest is
// wiped when the binding goes.
struct LibraryBinding {
  std::shared_ptr<NativeSessionToken> token;
  BindingDigest digest{};
  ~LibraryBinding();
};

namespace account_libraries {

ServiceError library_error(std::string_view message);
ServiceResult<void> check_token(const NativeSessionToken& token);
// SHA-256 over the versioned, length-prefixed fields of the service and the session.
BindingDigest binding_digest(const AccountService& service, const ManagedSession& session);

// What the library and its pairing owner need to confirm their binding: a copy of the service
// handle and the binding.
struct BindingCheck {
  AccountService service;
  std::shared_ptr<LibraryBinding> binding;

  // None when nothing is stored.
  ServiceResult<std::optional<BindingDigest>> stored_binding_digest() const;
  // The stored session must still give the binding's digest; otherwise the token retires.
  ServiceResult<void> confirm_binding() const;
  // confirm_binding under the account service's lock.
  bool is_still_bound() const;
  ServiceResult<void> check_lease(const LibraryLease& lease) const;
  ServiceResult<void> check_enrollment_lease(const LibraryLease& lease) const;
};

}  // namespace account_libraries
}  // namespace halvo
