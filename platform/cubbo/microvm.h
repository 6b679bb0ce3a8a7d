#pragma once
// The micro-VM registry (".cubbo/state.json" below home, read only: this system never writes
// it), the effect journal ("native-effect.json" in the private store ".cubbo/halvo-native")
// that holds at most one effect whose outcome at the engine is not confirmed, the effect lock
// and the box-name rule. There is no VM engine on Linux: the destroy effect checks everything,
// journals the effect and then always fails at the provider step.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/json/record.h"
#include "foundation/poisonable_mutex.h"
#include "platform/private_storage/private_storage.h"

namespace halvo::cubbo {

inline constexpr std::size_t kMaxRegistryBytes = 262'144;
inline constexpr std::size_t kMaxRegistryBoxes = 1'000;
inline constexpr std::size_t kMaxBoxNameLength = 60;
inline constexpr std::uint64_t kNativeStoreLimit = 262'144;
inline constexpr std::string_view kEffectJournalKey = "native-effect.json";

inline constexpr std::string_view kEffectInProgress = "A MicroVM effect is already in progress.";
inline constexpr std::string_view kReconcileFirst =
    "Reconcile the existing uncertain VM receipt with Refresh before another effect.";
inline constexpr std::string_view kNoLinuxProvider =
    "The native Dunmo provider requires Apple silicon and Virtualization.framework; no Linux VM engine is claimed.";

struct BoxRecord {
  std::string name;
  std::string box;  // "cubbo-" + name
  std::uint8_t cpus = 0;
  std::string memory;
  std::string console;
  std::string kernel;
  std::string initramfs;
  friend bool operator==(const BoxRecord&, const BoxRecord&) = default;
};

struct PendingEffect {
  std::string action;  // "provision" or "destroy"
  BoxRecord record;
  friend bool operator==(const PendingEffect&, const PendingEffect&) = default;
};

constexpr auto json_table(std::type_identity<BoxRecord>) {
  using namespace halvo::json;
  return record<BoxRecord>("BoxRecord", lenient, required("name", &BoxRecord::name), required("box", &BoxRecord::box),
                           required("cpus", &BoxRecord::cpus), required("memory", &BoxRecord::memory),
                           required("console", &BoxRecord::console), required("kernel", &BoxRecord::kernel),
                           required("initramfs", &BoxRecord::initramfs));
}

constexpr auto json_table(std::type_identity<PendingEffect>) {
  using namespace halvo::json;
  return record<PendingEffect>("PendingEffect", lenient, required("action", &PendingEffect::action),
                               required("record", &PendingEffect::record));
}

// What every micro-VM effect acts with; the lock is shared by all effects of the process.
struct MicroVmContext {
  std::string home;  // absolute
  std::shared_ptr<PoisonableMutex> effect_lock = std::make_shared<PoisonableMutex>();
};

// 1 to 60 characters, each a-z, 0-9 or '-'.
bool valid_box_name(std::string_view name);

// The registry's boxes by name, or the message of the first check that failed. The caller
// holds the effect lock.
std::expected<std::map<std::string, BoxRecord>, std::string> read_registry(std::string_view home);

std::expected<private_storage::PrivateStore, std::string> open_native_store(std::string_view home);

// The destroy effect of one box. On Linux it never succeeds: every call ends with one message.
std::expected<void, std::string> destroy_box(const MicroVmContext& context, std::string_view name);

}  // namespace halvo::cubbo
