/*
 * Reads, writes and removes secrets as entries of one private directory. Each of the three
 * operations validates the key, takes the handle's lock and has open_directory succeed before it
 * touches the entry. The lock guard lives to the end of the method, so the checks and the change
 * happen under one hold.
 */
#include "platform/accounts/credential_store.h"

#include <unistd.h>

namespace halvo {
namespace {

constexpr std::string_view kUnavailable = "The credential store is unavailable.";
constexpr std::string_view kNotRead = "The private credential could not be read.";
constexpr std::string_view kTooLarge = "The private credential exceeds its storage limit.";
constexpr std::string_view kValueTooLarge = "The credential exceeds its storage limit.";
constexpr std::string_view kNotRemoved = "The private credential could not be removed.";
constexpr std::string_view kRemovalUnconfirmed = "The credential removal could not be confirmed.";

std::unexpected<ServiceError> refuse(std::string_view message) {
  return std::unexpected(ServiceError::credential(std::string(message)));
}

}  // namespace

ServiceResult<std::shared_ptr<PrivateCredentialStore>> PrivateCredentialStore::open(std::string_view directory) {
  auto handle = HALVO_TRY(private_storage::DirectoryHandle::open(directory));
  return std::make_shared<PrivateCredentialStore>(std::move(handle));
}

ServiceResult<std::optional<SecretBytes>> PrivateCredentialStore::get(std::string_view key) const {
  using namespace private_storage;
  HALVO_TRY_STATUS(validate_key(key));
  auto guard = HALVO_TRY(handle_.lock(kUnavailable));
  HALVO_TRY_STATUS(open_directory(handle_));
  auto value = HALVO_TRY(read_entry_bytes(handle_, key, kCredentialValueLimit, kNotRead, kTooLarge));
  // An absent entry is a success holding no value, which callers must tell apart from an error.
  if (!value) return value;
  HALVO_TRY_STATUS(open_directory(handle_));
  return value;
}

ServiceResult<void> PrivateCredentialStore::put(std::string_view key, std::string_view value) const {
  using namespace private_storage;
  HALVO_TRY_STATUS(validate_key(key));
  // Checked before the lock is taken: 16,384 bytes pass, 16,385 are refused without waiting.
  if (value.size() > kCredentialValueLimit) return refuse(kValueTooLarge);
  auto guard = HALVO_TRY(handle_.lock(kUnavailable));
  HALVO_TRY_STATUS(open_directory(handle_));
  return replace_entry(handle_, key, value, kCredentialValueLimit);
}

ServiceResult<void> PrivateCredentialStore::remove(std::string_view key) const {
  using namespace private_storage;
  HALVO_TRY_STATUS(validate_key(key));
  auto guard = HALVO_TRY(handle_.lock(kUnavailable));
  HALVO_TRY_STATUS(open_directory(handle_));
  auto entry = HALVO_TRY(read_entry(handle_, key, kCredentialValueLimit));
  // Removing a key that has no entry succeeds, so a removal can be repeated.
  if (!entry) return {};
  entry->reset();
  HALVO_TRY_STATUS(open_directory(handle_));
  std::string name(key);
  if (::unlinkat(handle_.descriptor(), name.c_str(), 0) != 0) return refuse(kNotRemoved);
  // The name is already gone here. Syncing the directory makes that last through a crash, so a
  // failure means unconfirmed, not still stored.
  if (::fsync(handle_.descriptor()) != 0) return refuse(kRemovalUnconfirmed);
  return {};
}

}  // namespace halvo
