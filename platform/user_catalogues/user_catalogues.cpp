/*
 * Loads the three catalogue files, checks drafts and writes changes back, one file per save.
 * Loading keeps each file's exact bytes next to the decoded lists, and a save goes ahead only
 * while the disk still holds those bytes. The store's mutex guards the recorded bytes, the current
 * snapshot and the listener. A change is made on a copy, written, and only then published, so
 * readers holding an older snapshot are not disturbed. Callers run validate_quicklink themselves,
 * while save_registry checks its draft before it goes through the same save.
 */
#include "platform/user_catalogues/user_catalogues.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "foundation/json/pretty.h"

#include "platform/user_catalogues/timestamp.h"
#include "domain/validators/unicode_text.h"
#include "platform/user_catalogues/quicklinks_import.h"

namespace halvo::user_catalogues {

namespace {

// Unicode lower-casing (not case folding): "Straße" stays "straße", a final sigma becomes "ς".
std::string lower(std::string_view text) {
  // The root locale keeps the result the same for every user; under Turkish rules, for example,
  // "I" would lower-case differently and names would compare differently.
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}


template <class T>
Result<std::string> encode_list(const std::vector<T>& list) {
  return json::pretty_json(HALVO_TRY(json::encode(list)));
}

// Keeps three outcomes apart: a failed read is an error, a missing file is an empty optional, and
// an existing file is its bytes, even if there are none.
Result<FileBytes> read_file(const private_storage::PrivateStore& store, std::string_view name) {
  auto read = private_store::read_private_data(store, name);
  if (!read) return fail(read.error().message);
  if (!*read) return FileBytes();
  return FileBytes(std::string((*read)->view()));
}

}  // namespace

std::string_view file_name(CatalogueFile file) {
  switch (file) {
    case CatalogueFile::commands: return kCommandsFile;
    case CatalogueFile::quicklinks: return kQuicklinksFile;
    case CatalogueFile::registries: return kRegistriesFile;
  }
  // Reached only by a value outside the enum, as the switch covers each named one.
  return kCommandsFile;
}

Result<std::vector<records::Quicklink>> parse_quicklinks(std::string_view bytes) {
  return records::read_quicklinks_file(bytes);
}

Result<std::string> encode_commands(const std::vector<CustomCommand>& commands) { return encode_list(commands); }
Result<std::string> encode_registries(const std::vector<ExtensionRegistry>& registries) { return encode_list(registries); }
Result<std::string> encode_quicklinks(const std::vector<records::Quicklink>& quicklinks, std::uint32_t version) {
  return json::pretty_json(HALVO_TRY(json::encode(records::LinkDocument{version, quicklinks})));
}

// Two absent files are equal, which allows the first save of a new file; absent and empty are not,
// so a file that appeared since the load blocks the save.
bool changed_on_disk(const FileBytes& current, const FileBytes& recorded) { return current != recorded; }

// Does no trimming, so callers that want to ignore outer spaces trim first.
bool names_equal_folded(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// Reads all three files before decoding any. A missing file leaves its list empty, while a file
// that cannot be read or decoded fails the whole load.
Result<LoadedCatalogues> load(const private_storage::PrivateStore& store) {
  LoadedCatalogues out;
  // The slots follow the CatalogueFile values 0, 1 and 2, because save finds a file's baseline by
  // that number.
  out.bytes[0] = HALVO_TRY(read_file(store, kCommandsFile));
  out.bytes[1] = HALVO_TRY(read_file(store, kQuicklinksFile));
  out.bytes[2] = HALVO_TRY(read_file(store, kRegistriesFile));
  auto& s = out.snapshot;
  if (out.bytes[0]) {
    auto commands = json::decode<std::vector<CustomCommand>>(*out.bytes[0]);
    if (!commands)
      return fail(fmt::format("Saved commands could not be read; restore {} before saving: {}", kCommandsFile,
                              commands.error().message));
    s.commands = std::move(*commands);
  }
  if (out.bytes[1]) s.quicklinks = HALVO_TRY(parse_quicklinks(*out.bytes[1]));
  if (out.bytes[2]) {
    auto registries = json::decode<std::vector<ExtensionRegistry>>(*out.bytes[2]);
    if (!registries)
      return fail(fmt::format("Saved registries could not be read; restore {} before saving: {}", kRegistriesFile,
                              registries.error().message));
    s.registries = std::move(*registries);
  }
  {
    // Ids are unique per list: the set is cleared in between, so a command and a quicklink may
    // share one. Registry ids are not checked here.
    std::unordered_set<std::string> seen;
    for (const auto& c : s.commands)
      if (!seen.insert(c.id.to_string()).second) return fail("Saved command IDs are duplicated.");
    seen.clear();
    for (const auto& q : s.quicklinks)
      if (!seen.insert(q.id.to_string()).second) return fail("Saved quicklink IDs are duplicated.");
  }
  // Sorts the snapshot only. The recorded bytes keep the file's order, so the sort does not count
  // as a change on disk, and names equal after lower-casing stay in file order.
  if (s.commands.size() >= 2)
    std::stable_sort(s.commands.begin(), s.commands.end(),
                     [](const CustomCommand& a, const CustomCommand& b) { return lower(a.name) < lower(b.name); });
  return out;
}

// Returns the first broken rule. Trimming is for the comparison only and leaves the draft as it
// is, so the caller decides what gets stored.
Status validate_quicklink(const records::Quicklink& draft, const std::vector<records::Quicklink>& existing,
                          bool editing, const std::optional<Uuid>& edited) {
  const std::string_view name = unicode_text::trim(draft.name);
  const std::string_view link = unicode_text::trim(draft.link);
  if (name.empty()) return fail(std::string(kNameEmpty));
  if (link.empty()) return fail(std::string(kLinkEmpty));
  if (name.find('\0') != std::string_view::npos || link.find('\0') != std::string_view::npos)
    return fail(std::string(kNullCharacters));
  if (!is_timestamp(draft.created_at) || (draft.pinned_at && !is_timestamp(*draft.pinned_at)))
    return fail(std::string(kBadDates));
  // An entry under edit must not clash with itself; it is left out only when editing is set and an
  // id is given.
  const auto others = [&](const records::Quicklink& q) { return !(editing && edited && q.id == *edited); };
  // Names are checked against the whole list before links, so a draft that clashes in both reports
  // the name.
  for (const auto& q : existing)
    if (others(q) && names_equal_folded(unicode_text::trim(q.name), name)) return fail(std::string(kNameExists));
  for (const auto& q : existing)
    if (others(q) && q.link == link) return fail(std::string(kLinkExists));
  return {};
}

// The loaded data must come from the same store, because save compares its bytes with the files
// found there.
UserCatalogueStore::UserCatalogueStore(private_storage::PrivateStore store, LoadedCatalogues loaded)
    : store_(std::move(store)),
      bytes_(std::move(loaded.bytes)),
      snapshot_(std::make_shared<const UserCatalogueSnapshot>(std::move(loaded.snapshot))) {}

// The lock covers only the copy of the pointer; the caller's snapshot stays valid and unchanged
// through later saves.
std::shared_ptr<const UserCatalogueSnapshot> UserCatalogueStore::current() const {
  std::lock_guard lock(lock_);
  return snapshot_;
}

void UserCatalogueStore::on_change(std::function<void(std::shared_ptr<const UserCatalogueSnapshot>)> listener) {
  std::lock_guard lock(lock_);
  listener_ = std::move(listener);
}

// The lock is held from the read to the publishing, so saves on this object run one after another.
// The change function runs under it and must not call back into this store, as the mutex is not
// recursive.
Result<SaveResult> UserCatalogueStore::save(CatalogueFile file, const std::function<Status(UserCatalogueSnapshot&)>& change) {
  std::unique_lock lock(lock_);
  const auto index = static_cast<std::size_t>(file);
  const std::string_view name = file_name(file);
  FileBytes now = HALVO_TRY(read_file(store_, name));
  // Compared before the change is applied, so a refused save leaves the file, the baseline and the
  // snapshot alone.
  if (changed_on_disk(now, bytes_[index])) return fail(std::string(kChangedOnDisk));
  UserCatalogueSnapshot copy = *snapshot_;
  // The change should touch only the list that belongs to the file: one list is written below, yet
  // the whole copy is published.
  HALVO_TRY_STATUS(change(copy));
  std::string encoded;
  switch (file) {
    case CatalogueFile::commands: encoded = HALVO_TRY(encode_commands(copy.commands)); break;
    case CatalogueFile::quicklinks: encoded = HALVO_TRY(encode_quicklinks(copy.quicklinks)); break;
    case CatalogueFile::registries: encoded = HALVO_TRY(encode_registries(copy.registries)); break;
  }
  if (auto written = private_storage::write_private(store_, name, encoded); !written)
    return fail(written.error().message);
  // Reached only after a successful write; any earlier return drops the copy and leaves the
  // revision as it was.
  ++copy.revision;
  // The bytes just written become the new baseline; without this the next save would take our own
  // write for a foreign change.
  bytes_[index] = std::move(encoded);
  snapshot_ = std::make_shared<const UserCatalogueSnapshot>(std::move(copy));
  auto published = snapshot_;
  auto listener = listener_;
  // The listener runs without the lock, so it may call current() or even save(). It gets the local
  // copies, because another thread may replace both members by then.
  lock.unlock();
  if (listener) listener(published);
  return SaveResult{store_.directory() + "/" + std::string(name), published->revision, 1};
}

// Accepts whatever is on disk, which is the way out after a save was refused. Notes on commands
// are lost, as they are not part of the JSON.
Result<SaveResult> UserCatalogueStore::reload() {
  std::unique_lock lock(lock_);
  LoadedCatalogues loaded = HALVO_TRY(load(store_));
  // A fresh load starts at revision 0, so the count is carried on here; it rises even if no file
  // changed.
  loaded.snapshot.revision = snapshot_->revision + 1;
  bytes_ = std::move(loaded.bytes);
  snapshot_ = std::make_shared<const UserCatalogueSnapshot>(std::move(loaded.snapshot));
  auto published = snapshot_;
  auto listener = listener_;
  lock.unlock();
  if (listener) listener(published);
  return SaveResult{store_.directory(), published->revision,
                    published->commands.size() + published->quicklinks.size() + published->registries.size()};
}

// Adds a registry or replaces the one with the same id. The draft is taken by value, so trimming
// does not alter the caller's copy; id and kind are not trimmed.
Result<SaveResult> save_registry(UserCatalogueStore& catalogues, ExtensionRegistry draft) {
  for (std::string* field : {&draft.name, &draft.owner, &draft.repository, &draft.path, &draft.ref})
    *field = std::string(unicode_text::trim(*field));
  if (draft.kind == "raycast")
    return fail("This private store API is no longer supported. Add a GitHub registry instead.");
  if (draft.kind != "github") return fail("Only GitHub registries are supported.");
  const auto bad_piece = [](std::string_view piece) {
    return piece == "." || piece == ".." || piece.find('\0') != std::string_view::npos;
  };
  bool refused = draft.id.empty() || draft.name.empty();
  for (const std::string* field : {&draft.owner, &draft.repository, &draft.ref})
    refused |= field->empty() || field->find('\0') != std::string::npos;
  // Owner and repository are single names, so unlike the path they may not hold a slash.
  for (const std::string* field : {&draft.owner, &draft.repository})
    refused |= field->find('/') != std::string::npos || *field == "." || *field == "..";
  std::string_view path = draft.path;
  // Checks the path piece by piece: "a/../b" gives "a" and then "..", which is refused. An empty
  // path is one empty piece and passes, as do the empty pieces in "/x" and "a//b".
  while (!refused) {
    const auto slash = path.find('/');
    refused |= bad_piece(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (refused) return fail("Enter a name, GitHub owner, repository, safe directory and revision.");
  return catalogues.save(CatalogueFile::registries, [&](UserCatalogueSnapshot& s) -> Status {
    // Removing first and then appending keeps ids unique, at the price that an edited registry
    // moves to the end.
    std::erase_if(s.registries, [&](const ExtensionRegistry& r) { return r.id == draft.id; });
    s.registries.push_back(draft);
    return {};
  });
}

// Any failure to open or load is returned as an error, so no store exists whose baselines were not
// read from disk.
Result<std::shared_ptr<UserCatalogueStore>> open_user_catalogues(const std::string& state_directory) {
  auto store = private_storage::PrivateStore::open(state_directory + "/" + std::string(kStoreName), kFileLimit);
  if (!store) return fail(store.error().message);
  auto loaded = HALVO_TRY(load(*store));
  return std::make_shared<UserCatalogueStore>(std::move(*store), std::move(loaded));
}

}  // namespace halvo::user_catalogues
