#pragma once
// The user catalogues: saved commands, quicklinks and extension registries, each one JSON file
// in the owner-only store "SearchCatalogues", loaded together into one immutable snapshot. A
// save rewrites its whole file only when the bytes on disk are still the ones last read or
// written here, then raises the snapshot's revision and publishes the new snapshot.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/record.h"
#include "foundation/result.h"
#include "foundation/uuid/uuid.h"
#include "platform/private_storage/private_storage.h"
#include "platform/records/quicklink_records.h"

namespace halvo::user_catalogues {

inline constexpr std::string_view kStoreName = "SearchCatalogues";
inline constexpr std::uint64_t kFileLimit = 8'388'608;
inline constexpr std::string_view kCommandsFile = "commands.json";
inline constexpr std::string_view kQuicklinksFile = "quicklinks.json";
inline constexpr std::string_view kRegistriesFile = "extension-registries.json";
inline constexpr std::string_view kChangedOnDisk =
    "The catalogue changed on disk. Reload before saving; your editor draft is retained.";

struct CustomCommand {
  Uuid id;
  std::string name;
  std::string command;
  bool loads_shell_environment = false;
  bool requires_confirmation = true;
  bool shows_confirmation = true;
  std::optional<std::string> note;  // in memory only
  friend bool operator==(const CustomCommand&, const CustomCommand&) = default;
};
constexpr auto json_table(std::type_identity<CustomCommand>) {
  using namespace json;
  using C = CustomCommand;
  return record<C>("CustomCommand", lenient, required("id", &C::id), required("name", &C::name),
                   required("command", &C::command), defaulted("loadsShellEnvironment", &C::loads_shell_environment),
                   defaulted("requiresConfirmation", &C::requires_confirmation),
                   defaulted("showsConfirmation", &C::shows_confirmation));
}

struct ExtensionRegistry {
  std::string id, name, kind, owner, repository, path, ref;
  bool is_enabled = false;
  friend bool operator==(const ExtensionRegistry&, const ExtensionRegistry&) = default;
};
constexpr auto json_table(std::type_identity<ExtensionRegistry>) {
  using namespace json;
  using R = ExtensionRegistry;
  return record<R>("ExtensionRegistry", lenient, required("id", &R::id), required("name", &R::name),
                   required("kind", &R::kind), required("owner", &R::owner), required("repository", &R::repository),
                   required("path", &R::path), required("ref", &R::ref), required("isEnabled", &R::is_enabled));
}

struct UserCatalogueSnapshot {
  std::vector<CustomCommand> commands;
  std::vector<records::Quicklink> quicklinks;
  std::vector<ExtensionRegistry> registries;
  std::uint64_t revision = 0;
};

enum class CatalogueFile : std::uint8_t { commands = 0, quicklinks = 1, registries = 2 };
std::string_view file_name(CatalogueFile file);

// The exact bytes of a file as last read or written; none: the file did not exist.
using FileBytes = std::optional<std::string>;

struct LoadedCatalogues {
  UserCatalogueSnapshot snapshot;
  std::array<FileBytes, 3> bytes;
};

Result<LoadedCatalogues> load(const private_storage::PrivateStore& store);
Result<std::vector<records::Quicklink>> parse_quicklinks(std::string_view bytes);
// Pretty-printed with two-space indentation, fields in table order.
Result<std::string> encode_commands(const std::vector<CustomCommand>& commands);
Result<std::string> encode_quicklinks(const std::vector<records::Quicklink>& quicklinks, std::uint32_t version = 1);
Result<std::string> encode_registries(const std::vector<ExtensionRegistry>& registries);
bool changed_on_disk(const FileBytes& current, const FileBytes& recorded);
// The two texts compared after Unicode lower-casing.
bool names_equal_folded(std::string_view a, std::string_view b);
Status validate_quicklink(const records::Quicklink& draft, const std::vector<records::Quicklink>& existing,
                          bool editing, const std::optional<Uuid>& edited);

struct SaveResult {
  std::string path;
  std::uint64_t revision = 0;
  std::uint64_t count = 1;
};

class UserCatalogueStore {
 public:
  UserCatalogueStore(private_storage::PrivateStore store, LoadedCatalogues loaded);
  std::shared_ptr<const UserCatalogueSnapshot> current() const;
  // Called with every newly published snapshot (on the saving thread).
  void on_change(std::function<void(std::shared_ptr<const UserCatalogueSnapshot>)> listener);
  // The save protocol: `change` edits a copy of the snapshot; `file`'s list is then written.
  Result<SaveResult> save(CatalogueFile file, const std::function<Status(UserCatalogueSnapshot&)>& change);
  // Reads all three files again: they become the baselines, and the snapshot moves one revision
  // on; the count is every record read. A failed read keeps the snapshot and baselines.
  Result<SaveResult> reload();
  std::string directory() const { return store_.directory(); }

 private:
  private_storage::PrivateStore store_;
  mutable std::mutex lock_;
  std::array<FileBytes, 3> bytes_;
  std::shared_ptr<const UserCatalogueSnapshot> snapshot_;
  std::function<void(std::shared_ptr<const UserCatalogueSnapshot>)> listener_;
};

Result<SaveResult> save_registry(UserCatalogueStore& catalogues, ExtensionRegistry draft);

// The user's catalogues from their private store under `state_directory`, read and ready to save.
Result<std::shared_ptr<UserCatalogueStore>> open_user_catalogues(const std::string& state_directory);

}  // namespace halvo::user_catalogues
