#pragma once
// Every secret goes through the credential store: one private file per key, at most 16,384
// bytes a value, replaced atomically. Values come back in buffers wiped when released.
//
//   auto store = HALVO_TRY(PrivateCredentialStore::open(state_directory + "/secrets"));
//   HALVO_TRY(store->put("elevenlabs-api-key", key));
//   auto value = HALVO_TRY(store->get("elevenlabs-api-key"));   // none when nothing is stored

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/private_storage/private_storage.h"

namespace halvo {

inline constexpr std::uint64_t kCredentialValueLimit = 16'384;

// Shared by reference count and usable from any thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual ServiceResult<std::optional<SecretBytes>> get(std::string_view key) const = 0;
  virtual ServiceResult<void> put(std::string_view key, std::string_view value) const = 0;
  virtual ServiceResult<void> remove(std::string_view key) const = 0;
};

class PrivateCredentialStore final : public CredentialStore {
 public:
  // Opens or creates the private directory (see private_storage::DirectoryHandle::open).
  static ServiceResult<std::shared_ptr<PrivateCredentialStore>> open(std::string_view directory);

  ServiceResult<std::optional<SecretBytes>> get(std::string_view key) const override;
  ServiceResult<void> put(std::string_view key, std::string_view value) const override;
  ServiceResult<void> remove(std::string_view key) const override;

  const std::string& directory() const { return handle_.directory(); }
  const private_storage::DirectoryHandle& handle() const { return handle_; }

  explicit PrivateCredentialStore(private_storage::DirectoryHandle handle) : handle_(std::move(handle)) {}

 private:
  private_storage::DirectoryHandle handle_;
};

}  // namespace halvo
