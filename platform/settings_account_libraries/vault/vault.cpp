/*
 * Turns each vault request into a load, change, write and read-back of one JSON list kept in a
 * single Secret Service item. The public functions check their arguments, take a process-wide lock
 * and start a worker through run_request; execute and apply then run the request on a fresh
 * session. Saves and deletes both end in write_and_confirm, which compares the stored text with
 * what was loaded before writing and reports success only after reading the result back. Failures
 * travel as a Failure inside the answer and become a ServiceError at the public boundary.
 */
#include "platform/settings_account_libraries/vault/vault.h"

#include <array>
#include <set>
#include <thread>

#include "foundation/poisonable_mutex.h"
#include "foundation/utf8.h"
#include "foundation/uuid/uuid.h"
#include "platform/settings_account_libraries/strict_json.h"
#include "platform/settings_account_libraries/text_rules.h"
#include "platform/settings_account_libraries/vault/owner_verification.h"
#include "platform/settings_account_libraries/vault/secret_service.h"

namespace halvo::vault {

namespace {

ServiceError vault_error(std::string_view message) {
  return ServiceError::make(ServiceErrorKind::refused, std::string(message));
}

// Converts to both load's result and VaultAnswer, so the transaction steps can return it directly.
// vault_error is the counterpart for functions that return a ServiceResult.
Failure failure(std::string_view message) { return Failure{std::string(message)}; }

std::vector<EntrySummary> summaries(const std::vector<Entry>& list) {
  std::vector<EntrySummary> out;
  out.reserve(list.size());
  for (const auto& entry : list) out.push_back({entry.id, entry.title, entry.username});
  return out;
}

bool is_text_type(std::string_view type) {
  // gnome-keyring answers "text/plain" whatever type was stored, so reads accept any text type;
  // the reading rules guard the content.
  return type == kContentType || type.starts_with("text/");
}

// The loading steps; on success `item` holds the vault item's path (empty when there is none)
// and `loaded` the stored text.
struct Loaded {
  std::string collection;
  std::string item;
  // Kept exactly as read, because write_and_confirm compares it byte for byte with the stored text
  // before overwriting it.
  SecretBytes text;
};

// Refuses early and leaves storage untouched: the collection must exist, be persistent and be
// unlocked before its items are searched, and the item must be unlocked before its secret is read.
std::variant<Loaded, Failure> load(SecretServiceSession& service) {
  if (!service.open()) return failure(kStorageUnavailable);
  auto default_path = service.read_alias("default");
  if (!default_path || *default_path == "/") return failure(kNoDefaultCollection);
  auto session_path = service.read_alias("session");
  if (!session_path) return failure(kStorageUnavailable);
  // The "session" alias names the keyring that lasts only for the login. If the default alias
  // points to the same path, saved passwords would vanish at logout. A "/" means there is no
  // session collection, so there is nothing to compare.
  if (*session_path != "/" && *session_path == *default_path) return failure(kTemporaryKeyring);
  auto locked = service.locked(*default_path, false);
  if (!locked) return failure(kStorageUnavailable);
  if (*locked) return failure(kLocked);
  auto items = service.search_items(*default_path, item_attributes());
  if (!items) return failure(kStorageUnavailable);
  // With two matching items there is no telling which one is the vault, so neither is read or
  // changed.
  if (items->size() > 1) return failure(kUndecodable);
  Loaded loaded;
  loaded.collection = *default_path;
  if (items->empty()) {
    // A missing item is loaded as an empty list, so decoding needs no special case. The empty item
    // path is what later makes write_and_confirm create the item.
    loaded.text = SecretBytes(std::string_view("[]"));
    return loaded;
  }
  loaded.item = items->front();
  auto item_locked = service.locked(loaded.item, true);
  if (!item_locked) return failure(kStorageUnavailable);
  if (*item_locked) return failure(kLocked);
  auto secret = service.get_secret(loaded.item);
  if (!secret) return failure(kStorageUnavailable);
  if (!is_text_type(secret->content_type)) return failure(kUndecodable);
  loaded.text = std::move(secret->value);
  return loaded;
}

// Failures before the write mean that nothing was changed. From the write onwards the outcome may
// be unknown, so storage failures are reported as kUnconfirmed, which tells the user to load the
// vault again.
VaultAnswer write_and_confirm(SecretServiceSession& service, const Loaded& loaded, const std::vector<Entry>& list) {
  auto encoded = encode_vault(list);
  if (!encoded) return failure(kCannotEncode);
  // decode_vault applies the same limit, so a larger text could be stored but not loaded again.
  // Field limits alone stay under it: 256 entries of 512 + 1,024 + 4,096 bytes make 1,441,792 of
  // 2,097,152. JSON escaping can exceed it, since a quote or backslash takes at least two bytes.
  if (encoded->size() > kMaxVaultBytes) return failure(kStorageLimit);
  // Asked again because the keyring may have been locked since load looked.
  auto locked = service.locked(loaded.collection, false);
  if (!locked) return failure(kStorageUnavailable);
  if (*locked) return failure(kLocked);
  std::string written;
  if (!loaded.item.empty()) {
    auto current = service.get_secret(loaded.item);
    if (!current) return failure(kStorageUnavailable);
    // Compares the raw text, not the entries, so even a rewrite that only alters spacing counts as
    // a change. The vault lock covers this process alone; this check is for other programs that
    // write to the keyring.
    if (current->value.view() != loaded.text.view()) return failure(kChangedElsewhere);
    if (!service.set_secret(loaded.item, encoded->view(), kContentType)) return failure(kUnconfirmed);
    written = loaded.item;
  } else {
    // No item existed at load time. If one has appeared since, creating another would leave two
    // matches, which load refuses.
    auto found = service.search_items(loaded.collection, item_attributes());
    if (!found) return failure(kStorageUnavailable);
    if (!found->empty()) return failure(kChangedElsewhere);
    auto created = service.create_item(loaded.collection, kItemLabel, item_attributes(), encoded->view(), kContentType);
    if (!created) return failure(kUnconfirmed);
    written = *created;
  }
  // Success rests on what storage now returns, not on the write call's status: the text must match
  // byte for byte, and the written item must be the single match in the collection.
  auto back = service.get_secret(written);
  if (!back || back->value.view() != encoded->view()) return failure(kUnconfirmed);
  auto items = service.search_items(loaded.collection, item_attributes());
  if (!items || items->size() != 1 || items->front() != written) return failure(kUnconfirmed);
  // The listing is built from the text read back, so the caller sees what is stored.
  auto decoded = decode_vault(back->value.view());
  if (!decoded) return failure(decoded.error().message);
  return Listing{summaries(*decoded)};
}

VaultAnswer apply(SecretServiceSession& service, const VaultRequest& request) {
  auto loaded_or = load(service);
  if (auto* failed = std::get_if<Failure>(&loaded_or)) return std::move(*failed);
  auto& loaded = std::get<Loaded>(loaded_or);
  // Decoding fills a separate list, so loaded.text keeps its original bytes while the entries are
  // changed below.
  auto decoded = decode_vault(loaded.text.view());
  if (!decoded) return failure(decoded.error().message);
  std::vector<Entry>& list = *decoded;

  if (std::holds_alternative<List>(request)) return Listing{summaries(list)};
  if (const auto* reveal = std::get_if<Reveal>(&request)) {
    for (const auto& entry : list)
      if (entry.id == reveal->id) return Password{SecretBytes(std::string_view(entry.password))};
    return failure(kNotFound);
  }
  // Rebuilds the list without the given id and keeps the order of the rest. The return value tells
  // whether the id was there; if not, the list ends up with the same entries as before.
  auto remove_id = [&](std::string_view id) {
    std::vector<Entry> kept;
    kept.reserve(list.size() + 1);
    bool found = false;
    for (auto& entry : list) {
      if (entry.id == id) found = true;
      else kept.push_back(std::move(entry));
    }
    list = std::move(kept);
    return found;
  };
  if (const auto* remove = std::get_if<Delete>(&request)) {
    if (!remove_id(remove->id)) return failure(kNotFound);
    return write_and_confirm(service, loaded, list);
  }
  const auto& save = std::get<Save>(request);
  std::string id;
  // With an id the save replaces an existing entry and keeps its id; without one it adds an entry
  // under a new random id.
  if (save.id) {
    if (!remove_id(*save.id)) return failure(kNotFound);
    id = *save.id;
  } else {
    auto fresh = Uuid::random_v4();
    if (!fresh) return failure(kStorageUnavailable);
    id = fresh->to_string();
  }
  // Checked after the old entry is taken out, so editing works in a full vault: 256 entries drop
  // to 255 and pass, while a new entry on top of 256 is refused.
  if (list.size() >= kMaxEntries) return failure(kFull);
  std::vector<Entry> next;
  next.reserve(list.size() + 1);
  // The saved entry goes first, so an edited one moves to the top of the list. The title is stored
  // trimmed, while username and password are kept exactly as given.
  next.emplace_back(std::move(id), std::string(account_libraries::trim_unicode_space(save.title)), save.username,
                    std::string(save.password.view()));
  for (auto& entry : list) next.push_back(std::move(entry));
  return write_and_confirm(service, loaded, next);
}

PoisonableMutex& vault_lock() {
  static PoisonableMutex mutex;
  return mutex;
}

// Holds the lock for the whole body, so requests in this process run one after another and can't
// interleave between loading and writing. A poisoned lock refuses the request without running the
// body.
template <typename T, typename Body>
ServiceResult<T> under_vault_lock(Body&& body) {
  auto guard = vault_lock().lock();
  if (guard.poisoned()) return fail(vault_error(kUnavailable));
  return body();
}

}  // namespace

// Parsing alone would accept any spelling the parser allows. Requiring the text to survive a round
// trip leaves one spelling per id, so plain string comparison is enough to find entries and detect
// duplicates.
bool is_canonical_entry_id(std::string_view text) {
  auto parsed = Uuid::parse(text);
  return parsed && parsed->to_string() == text;
}

// Limits count bytes, not characters, and the title's length is taken before trimming: "  Mail "
// counts as 7 bytes, although apply stores "Mail". A username may be empty; a password may not,
// but one made of spaces passes.
bool entry_fields_valid(std::string_view title, std::string_view username, std::string_view password) {
  return !account_libraries::trim_unicode_space(title).empty() && title.size() <= kMaxTitleBytes &&
         username.size() <= kMaxUsernameBytes && !password.empty() && password.size() <= kMaxPasswordBytes;
}

ServiceResult<void> check_credential_id(std::string_view id) {
  if (!is_canonical_entry_id(id)) return fail(vault_error(kNotFound));
  return {};
}

// Accepts only what the vault's own rules allow, since the item can be written by other programs.
// Any deviation fails the whole list rather than skipping an entry, because a later save would
// then write the list back without it.
ServiceResult<std::vector<Entry>> decode_vault(std::string_view bytes) {
  auto bad = [] { return fail(vault_error(kUndecodable)); };
  if (bytes.size() > kMaxVaultBytes || !is_valid_utf8(bytes)) return bad();
  account_libraries::StrictJsonReader reader(bytes);
  std::vector<Entry> list;
  if (!reader.eat('[')) return bad();
  std::set<std::string> ids;
  if (!reader.eat(']')) {
    for (;;) {
      if (!reader.eat('{')) return bad();
      Entry entry;
      // The four keys may come in any order, but each must appear exactly once: four rounds with
      // no unknown key and no repeat leave none missing.
      std::array<bool, 4> seen{};
      for (int field = 0; field < 4; ++field) {
        if (field > 0 && !reader.eat(',')) return bad();
        std::string key;
        if (!reader.string(key) || !reader.eat(':')) return bad();
        std::string* target = nullptr;
        int index = -1;
        if (key == "id") target = &entry.id, index = 0;
        else if (key == "title") target = &entry.title, index = 1;
        else if (key == "username") target = &entry.username, index = 2;
        else if (key == "password") target = &entry.password, index = 3;
        // The target test comes first because index is still -1 for an unknown key and must not be
        // used as a subscript.
        if (!target || seen[static_cast<std::size_t>(index)]) return bad();
        seen[static_cast<std::size_t>(index)] = true;
        if (!reader.string(*target)) return bad();
      }
      if (!reader.eat('}')) return bad();
      // Tested before adding, so 256 entries pass and the 257th fails the list.
      if (list.size() >= kMaxEntries) return bad();
      if (!is_canonical_entry_id(entry.id) || !entry_fields_valid(entry.title, entry.username, entry.password) ||
          !ids.insert(entry.id).second)
        return bad();
      list.push_back(std::move(entry));
      // After a comma the loop demands another "{", so a trailing comma as in "[{...},]" is
      // rejected.
      if (reader.eat(',')) continue;
      if (reader.eat(']')) break;
      return bad();
    }
  }
  if (!reader.at_end()) return bad();
  return list;
}

ServiceResult<SecretBytes> encode_vault(const std::vector<Entry>& list) {
  // Starts with the 2 bytes of "[]", which is the whole text of an empty list.
  std::size_t size = 2;
  for (const auto& entry : list) {
    if (!is_valid_utf8(entry.id) || !is_valid_utf8(entry.title) || !is_valid_utf8(entry.username) ||
        !is_valid_utf8(entry.password))
      return fail(vault_error(kCannotEncode));
    // Each entry counts 40 bytes of keys and punctuation plus 1 for a comma. The first entry has
    // no comma, so a non-empty list reserves one byte more than it needs. Keep this in step with
    // the appends below.
    size += 1 + std::string_view(R"({"id":,"title":,"username":,"password":})").size() +
            account_libraries::json_string_size(entry.id) + account_libraries::json_string_size(entry.title) +
            account_libraries::json_string_size(entry.username) + account_libraries::json_string_size(entry.password);
  }
  // Reserved up front so that the text holding every password is never moved (and left behind).
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(R"({"id":)");
    account_libraries::append_json_string(out, list[i].id);
    out.append(R"(,"title":)");
    account_libraries::append_json_string(out, list[i].title);
    out.append(R"(,"username":)");
    account_libraries::append_json_string(out, list[i].username);
    out.append(R"(,"password":)");
    account_libraries::append_json_string(out, list[i].password);
    out.push_back('}');
  }
  out.push_back(']');
  return SecretBytes(std::move(out));
}

// Used both to search for the item and to create it. If these values change, load no longer finds
// an existing vault and treats it as empty.
std::map<std::string, std::string> item_attributes() {
  return {{"service", kServiceAttribute}, {"account", "vault"}};
}

// The deadline is set before apply because connecting and agreeing on the key count against it
// too. An answer that isn't a Failure is returned as it is, even if the deadline has passed by
// then.
VaultAnswer execute(const VaultRequest& request, std::chrono::steady_clock::time_point deadline) {
  SecretServiceSession service;
  service.set_deadline(deadline);
  VaultAnswer answer = apply(service, request);
  // A step cut short by the deadline reports the timeout, whatever it failed with.
  if (std::holds_alternative<Failure>(answer) && service.expired()) return failure(kTimedOut);
  return answer;
}

VaultAnswer run_request(VaultRequest request) {
  // The worker writes answer by reference, and it is read only after join(), so the two threads
  // don't touch it at the same time. The handler below covers a thread that can't be started,
  // which std::thread reports by throwing.
  VaultAnswer answer = failure(kStorageUnavailable);
  try {
    std::thread worker([&] {
      answer = execute(request, std::chrono::steady_clock::now() + kTransactionDeadline);
    });
    worker.join();
  } catch (...) {
    return failure(kStorageUnavailable);
  }
  return answer;
}

// Applies the entry rules again to what the worker returned, apart from the password rules, since
// summaries carry no password. A Password answer here is a mismatch and is reported as
// undecodable.
ServiceResult<std::vector<EntrySummary>> check_listing(VaultAnswer answer) {
  if (auto* failed = std::get_if<Failure>(&answer)) return fail(vault_error(failed->message));
  auto* listing = std::get_if<Listing>(&answer);
  if (!listing || listing->entries.size() > kMaxEntries) return fail(vault_error(kUndecodable));
  // The views point into listing->entries, which must not be altered while this set is in use.
  std::set<std::string_view> ids;
  for (const auto& entry : listing->entries) {
    if (!is_canonical_entry_id(entry.id) || account_libraries::trim_unicode_space(entry.title).empty() ||
        entry.title.size() > kMaxTitleBytes || entry.username.size() > kMaxUsernameBytes ||
        !ids.insert(entry.id).second)
      return fail(vault_error(kUndecodable));
  }
  return std::move(listing->entries);
}

ServiceResult<std::vector<EntrySummary>> list_credentials() {
  return under_vault_lock<std::vector<EntrySummary>>([] { return check_listing(run_request(List{})); });
}

ServiceResult<std::vector<EntrySummary>> save_credential(std::string_view title, std::string_view username,
                                                         std::string_view password,
                                                         std::optional<std::string_view> id) {
  // Checked before the lock is taken, so bad input costs no keyring access. A malformed id is
  // reported as not found, just like a well-formed one that is not in the vault.
  if (!entry_fields_valid(title, username, password)) return fail(vault_error(kFieldsInvalid));
  if (id && !is_canonical_entry_id(*id)) return fail(vault_error(kNotFound));
  return under_vault_lock<std::vector<EntrySummary>>([&] {
    Save save{std::string(title), std::string(username), SecretBytes(password),
              id ? std::optional<std::string>(std::string(*id)) : std::nullopt};
    return check_listing(run_request(std::move(save)));
  });
}

ServiceResult<std::vector<EntrySummary>> delete_credential(std::string_view id) {
  HALVO_TRY(check_credential_id(id));
  return under_vault_lock<std::vector<EntrySummary>>(
      [&] { return check_listing(run_request(Delete{std::string(id)})); });
}

ServiceResult<SecretBytes> reveal_password(std::string_view id) {
  HALVO_TRY(check_credential_id(id));
  // Runs after the cheap id check, so a malformed id doesn't bring up an authentication dialog,
  // and before the lock, so other vault requests aren't held up while the user answers. Whether
  // the id exists is learned only afterwards, from the vault itself.
  HALVO_TRY(verify_owner("Reveal a password in Halvo"));
  return under_vault_lock<SecretBytes>([&]() -> ServiceResult<SecretBytes> {
    VaultAnswer answer = run_request(Reveal{std::string(id)});
    if (auto* failed = std::get_if<Failure>(&answer)) return fail(vault_error(failed->message));
    if (auto* password = std::get_if<Password>(&answer)) return std::move(password->text);
    return fail(vault_error(kUndecodable));
  });
}

}  // namespace halvo::vault
