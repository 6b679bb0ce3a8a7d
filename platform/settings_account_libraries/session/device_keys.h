#pragma once
// The managed device keys: the inventory of Halvo-managed authorized_keys lines that the
// account libraries show, and the revocation of one reviewed key after owner verification.

#include <string_view>
#include <vector>

#include "foundation/poisonable_mutex.h"
#include "platform/settings_account_libraries/mobile/pairing.h"

namespace halvo::account_libraries {

inline constexpr std::string_view kInventoryUnavailable = "The managed device inventory is unavailable.";
inline constexpr std::string_view kChooseManagedKey = "Choose an Halvo-managed key from the reviewed list.";
inline constexpr std::string_view kReviewFirst = "Review the managed key before revoking it.";
inline constexpr std::string_view kRevokeReason = "Revoke this reviewed iPhone's SSH access to your computer account.";

struct DeviceInventory {
  PoisonableMutex mutex;
  std::vector<mobile::ManagedDeviceKey> keys;
};

// A copy of the inventory; with `refresh`, the keys are reviewed again first (and the reviewed
// keys of the pairing owner replaced).
ServiceResult<std::vector<mobile::ManagedDeviceKey>> device_inventory(mobile::PairingOwner& owner,
                                                                      DeviceInventory& inventory, bool refresh);
ServiceResult<void> revoke_device_key(mobile::PairingOwner& owner, const LibraryLease& lease,
                                      std::string_view device_id);

}  // namespace halvo::account_libraries
