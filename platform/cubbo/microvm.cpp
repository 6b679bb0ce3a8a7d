/*
 * Reads the box registry and runs the destroy effect up to the provider step. destroy_box holds
 * the effect lock while it looks the box up through read_registry, opens the native store and
 * examines the journal. Only an empty journal slot lets it write the new effect. Failures are
 * returned as message strings, and a registry or journal that fails its checks is left as it was
 * found.
 */
#include "platform/cubbo/microvm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/json/value.h"
#include "foundation/unique_fd.h"
#include "platform/cubbo/private_files.h"

namespace halvo::cubbo {
namespace {

using Failure = std::unexpected<std::string>;

// A "name" inside a registry member is replaced by the member name, whatever it holds.
struct ReplacedName {
  // The value is skipped without looking at its type, but it must still be consumed so that the
  // reader stands at the next member.
  static bool read(json::Reader& r, std::string&) { return r.skip_value(); }
  static void write(json::Writer& w, const std::string& value) { w.string(value); }
};

// A registry member's value: its name comes from the member name.
constexpr auto kRegistryEntry = [] {
  using namespace halvo::json;
  // Separate from BoxRecord's json_table, which requires "name". Here the field is defaulted, and
  // read_registry fills it from the member name.
  return record<BoxRecord>("BoxRecord", lenient, defaulted<ReplacedName>("name", &BoxRecord::name),
                           required("box", &BoxRecord::box), required("cpus", &BoxRecord::cpus),
                           required("memory", &BoxRecord::memory), required("console", &BoxRecord::console),
                           required("kernel", &BoxRecord::kernel), required("initramfs", &BoxRecord::initramfs));
}();

Failure storage_failure() { return Failure(std::string(kReceiptStorageMessage)); }

std::string registry_directory(std::string_view home) {
  // "/home/u/" gives "/home/u/.cubbo". A home of "/" keeps its slash and gives "//.cubbo", whose
  // doubled separator open_private_directory skips.
  std::string path(home);
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path + "/.cubbo";
}

bool owned_box(std::string_view name, const BoxRecord& record) {
  // For the member "web" the box must be exactly "cubbo-web"; a record pointing at another box is
  // refused.
  return valid_box_name(name) && record.box == "cubbo-" + std::string(name);
}

}  // namespace

bool valid_box_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxBoxNameLength) return false;
  // Plain byte ranges, independent of the locale: capitals, dots, slashes and non-ASCII bytes
  // fail.
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::expected<std::map<std::string, BoxRecord>, std::string> read_registry(std::string_view home) {
  // A missing directory is created, so a first read ends with an empty registry instead of an
  // error. Privacy is not required here; the check below is looser and refuses only another owner
  // or group or other write bits: 0755 passes, 0775 does not.
  auto directory = open_private_directory(registry_directory(home), true, false);
  if (!directory) return storage_failure();
  struct stat status {};
  if (::fstat(directory->get(), &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 022) != 0)
    return storage_failure();

  // Non-blocking, so a pipe under this name cannot stall the open; the regular-file check then
  // refuses it. A link fails the open itself and is a storage failure, not an absent registry.
  UniqueFd file(::openat(directory->get(), "state.json", O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::map<std::string, BoxRecord>{};
    return storage_failure();
  }
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & 022) != 0 || status.st_nlink != 1)
    return storage_failure();

  // One byte more than the limit: 262,144 bytes pass, and a 262,145th proves the file too long
  // without reading the rest. Counting what was read also covers a file that grows after fstat.
  std::string bytes(kMaxRegistryBytes + 1, '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    ssize_t got = ::read(file.get(), bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failure("VM registry could not be read.");
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  file.reset();
  if (have > kMaxRegistryBytes) return Failure("VM registry exceeds its storage limit.");
  bytes.resize(have);

  auto value = json::parse(bytes);
  if (!value) return Failure("The Cubbo VM registry is invalid; it was retained.");
  if (!value->is_object()) return Failure("The Cubbo VM registry is not an object.");

  // Walked in file order; the parsed value above has already shown the text to be valid JSON.
  std::size_t members = 0;
  {
    // Counts before any entry is decoded, so an oversized registry gets the limit message.
    // Repeated names count too: 1,001 members are refused even if they share one name.
    json::Reader reader(bytes);
    std::string_view key;
    bool done = false;
    reader.begin_object();
    while (reader.next_key(key, done) && !done) {
      if (++members > kMaxRegistryBoxes) return Failure("The Cubbo VM registry exceeds its box limit.");
      reader.colon();
      reader.skip_value();
    }
  }
  std::map<std::string, BoxRecord> boxes;
  json::Reader reader(bytes);
  std::string_view key;
  bool done = false;
  reader.begin_object();
  while (reader.next_key(key, done) && !done) {
    std::string name(key);
    reader.colon();
    BoxRecord record;
    // The peek refuses null, arrays and scalars before the record table is applied.
    if (reader.peek() != '{' || !kRegistryEntry.read(reader, record))
      return Failure("A Cubbo VM registry entry is invalid.");
    record.name = name;
    if (!owned_box(name, record) || record.cpus < 1 || record.cpus > 8)
      return Failure("A Cubbo VM registry entry crosses its owner boundary.");
    // When a name occurs twice, the later entry wins.
    boxes.insert_or_assign(std::move(name), std::move(record));
  }
  // The loop also ends when next_key fails, so without this check a partly read registry could be
  // returned as complete.
  if (reader.failed()) return Failure("A Cubbo VM registry entry is invalid.");
  return boxes;
}

std::expected<private_storage::PrivateStore, std::string> open_native_store(std::string_view home) {
  auto store = private_storage::PrivateStore::open(registry_directory(home) + "/halvo-native", kNativeStoreLimit);
  if (!store) return Failure(store.error().message);
  return std::move(*store);
}

std::expected<void, std::string> destroy_box(const MicroVmContext& context, std::string_view name) {
  // Does not wait: a second effect is refused at once. The guard lives until the function returns,
  // so no other effect using this lock can slip between the journal check and the journal write.
  auto guard = context.effect_lock->try_lock();
  if (!guard || guard->poisoned()) return Failure(std::string(kEffectInProgress));
  if (!valid_box_name(name)) return Failure("Invalid box name.");
  auto boxes = read_registry(context.home);
  if (!boxes) return Failure(std::move(boxes.error()));
  auto found = boxes->find(std::string(name));
  if (found == boxes->end()) return Failure("This box is no longer registered.");
  PendingEffect effect{"destroy", found->second};

  auto store = open_native_store(context.home);
  if (!store) return Failure(std::move(store.error()));
  auto entry = private_store::read_private_data(*store, kEffectJournalKey);
  if (!entry) return Failure(entry.error().message);
  // Whatever the journal holds stops the call. The checks below only choose the message, and the
  // entry is not overwritten, because it may be the only trace of an effect with an unknown
  // outcome.
  if (*entry) {
    auto pending = json::decode<PendingEffect>((*entry)->view());
    if (!pending) return Failure("The VM effect journal is invalid and was retained.");
    if (!owned_box(pending->record.name, pending->record) ||
        (pending->action != "provision" && pending->action != "destroy"))
      return Failure("The VM journal crosses its owner boundary.");
    return Failure(std::string(kReconcileFirst));
  }
  auto encoded = json::encode(effect);
  if (!encoded) return Failure("VM journal encoding failed.");
  // Journalled before the provider step, so the effect is on record by the time its outcome could
  // become uncertain. Nothing here removes it again, so while it remains the next destroy ends at
  // kReconcileFirst.
  if (auto written = private_storage::write_private(*store, kEffectJournalKey, *encoded); !written)
    return Failure(written.error().message);
  return Failure(std::string(kNoLinuxProvider));
}

}  // namespace halvo::cubbo
