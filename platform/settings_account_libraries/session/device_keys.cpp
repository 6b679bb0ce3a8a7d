#include "platform/settings_account_libraries/session/device_keys.h"

#include "platform/settings_account_libraries/vault/owner_verification.h"

namespace halvo::account_libraries {

namespace {

// Reviews the file and stores the result in the pairing owner as the list revocations are
// checked against.
ServiceResult<std::vector<mobile::ManagedDeviceKey>> review_managed_keys(mobile::PairingOwner& owner) {
  auto reviewed = HALVO_TRY(mobile::review_authorized_keys());
  auto guard = owner.owner_mutex.lock();
  if (guard.poisoned()) return fail(mobile::ssh_error(mobile::kOwnerUnavailable));
  owner.reviewed_snapshot = reviewed.snapshot;
  owner.reviewed_keys.clear();
  for (const auto& key : reviewed.keys) owner.reviewed_keys.emplace(key.device_id, key);
  return reviewed.keys;
}

}  // namespace

ServiceResult<std::vector<mobile::ManagedDeviceKey>> device_inventory(mobile::PairingOwner& owner,
                                                                      DeviceInventory& inventory, bool refresh) {
  auto guard = inventory.mutex.lock();
  if (guard.poisoned()) return fail(library_error(kInventoryUnavailable));
  if (refresh) inventory.keys = HALVO_TRY(review_managed_keys(owner));
  return inventory.keys;
}

ServiceResult<void> revoke_device_key(mobile::PairingOwner& owner, const LibraryLease& lease,
                                      std::string_view device_id) {
  HALVO_TRY(owner.binding().check_enrollment_lease(lease));
  if (!mobile::parse_device_id(device_id)) return fail(library_error(kChooseManagedKey));
  mobile::ManagedDeviceKey selected;
  {
    auto guard = owner.owner_mutex.lock();
    if (guard.poisoned()) return fail(mobile::ssh_error(mobile::kOwnerUnavailable));
    auto found = owner.reviewed_keys.find(std::string(device_id));
    if (found == owner.reviewed_keys.end()) return fail(library_error(kReviewFirst));
    selected = found->second;
  }
  if (!vault::verify_owner(kRevokeReason)) return fail(library_error(mobile::kNotApproved));
  return mobile::remove_managed_key(selected);
}

}  // namespace halvo::account_libraries
