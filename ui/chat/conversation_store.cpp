/*
 * Builds the chat panel's starting state from disk: the archive of conversations and groups, the
 * provider profile, the account connection and the worker that saves later changes.
 * load_conversation_store drives the rest in a fixed order, since the connection depends on the
 * profile and the worker on a successful archive load. Failures come back as sentences for the
 * user rather than stopping the load, so the panel always receives a usable StoreLoad. Deliveries
 * that were in progress when the app last closed are marked as uncertain on the way.
 */
#include "ui/chat/conversation_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

#include "domain/chat/group_conversation.h"
#include "platform/chat/invitation.h"
#include "ui/chat/group_turns.h"

namespace halvo::ui::chat {
namespace {

// Adds a slash only where one is needed: "/s" and "/s/" both give "/s/Chat", and an empty
// directory gives the bare name, which is a relative path.
std::string join(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// Folds a failed read and an absent credential into the same empty result, so a caller that must
// tell them apart has to test for the error first.
std::optional<std::string> credential_text(const ServiceResult<std::optional<SecretBytes>>& value) {
  if (!value || !*value) return std::nullopt;
  return std::string((*value)->view());
}

}  // namespace

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy. A
    // variable that is set but empty gives an empty string, not an absent value.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

std::string chat_directory(std::string_view state_directory) { return join(state_directory, kChatDirectory); }

std::string secrets_directory(std::string_view state_directory) { return join(state_directory, kSecretsDirectory); }

std::expected<std::shared_ptr<ChatPrivateStore>, std::string> open_chat_store(std::string_view state_directory) {
  std::string directory = chat_directory(state_directory);
  auto credentials = PrivateCredentialStore::open(directory);
  if (!credentials) return std::unexpected(credentials.error().message);
  auto data = private_storage::PrivateStore::open(directory, kArchiveLimitBytes);
  if (!data) return std::unexpected(data.error().message);
  // The reference points at the object behind the credentials pointer, so it stays valid when that
  // pointer is moved into the new store below.
  const auto& handle = (*credentials)->handle();
  return std::make_shared<ChatPrivateStore>(
      ChatPrivateStore{directory, std::move(*credentials), std::move(*data), handle.device(), handle.inode()});
}

std::optional<std::string> verify_private_directory(const ChatPrivateStore& store) {
  // AT_SYMLINK_NOFOLLOW makes the call describe the path itself, so a link put in the directory's
  // place shows up as a link even when it leads to the original.
  struct stat status {};
  if (::fstatat(AT_FDCWD, store.directory.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return std::string(kDirectoryRemoved);
  // Device and inode are compared together, because an inode number identifies a directory only
  // within its own device.
  if (S_ISLNK(status.st_mode) || status.st_dev != store.device || status.st_ino != store.inode)
    return std::string(kDirectoryReplaced);
  auto reopened = private_storage::DirectoryHandle::open(store.directory);
  if (!reopened) return reopened.error().message;
  return std::nullopt;
}

ArchiveLoad load_archive(const ChatPrivateStore& store) {
  auto failed = [](std::string message) { return ArchiveLoad{{}, std::move(message)}; };
  if (auto refused = verify_private_directory(store)) return failed(std::move(*refused));
  auto bytes = private_store::read_private_data(store.data, kArchiveEntry);
  if (!bytes) return failed(bytes.error().message);
  // Nothing saved yet is a normal first run: the result is an empty archive with no failure, which
  // lets load_conversation_store open a worker.
  if (!*bytes) return {};
  auto archive = decode_archive((*bytes)->view());
  if (!archive) return failed(std::string(kCorruptStorage));
  if (auto broken = check_archive_rules(*archive)) return failed(std::move(*broken));
  return {std::move(*archive), std::nullopt};
}

std::optional<std::string> check_archive_rules(const Archive& archive) {
  if (archive.selected && !archive.conversations.contains(*archive.selected)) return std::string(kMissingSelected);
  // The entry must exist and also belong to the account it is listed under. If "a" maps to
  // conversation "c1" and c1 is stored under namespace "b", the archive is refused.
  for (const auto& [name, id] : archive.selected_by_namespace) {
    auto found = archive.conversations.find(id);
    if (found == archive.conversations.end() || found->second->conversation_namespace != name)
      return std::string(kInvalidAccountSelection);
  }
  for (const auto& [id, group] : archive.groups)
    if (auto valid = ::halvo::chat::validate_group(domain_group(group)); !valid) return valid.error().message;
  for (const auto& [name, id] : archive.group_selection) {
    auto found = archive.groups.find(id);
    if (found == archive.groups.end() || found->second.group_namespace != name)
      return std::string(kForeignGroupSelection);
  }
  return std::nullopt;
}

bool restore_interrupted_deliveries(Archive& archive) {
  bool changed = false;
  for (auto& [key, shared] : archive.conversations) {
    const auto& stored = shared->receipt;
    // Read first, edit later: conversations with no receipt, or with one in another state, are
    // skipped without calling edit. Both staged and sending count as cut off, since neither shows
    // whether the submission arrived.
    if (!stored || (stored->delivery != SubmissionDelivery::staged && stored->delivery != SubmissionDelivery::sending))
      continue;
    Conversation& conversation = shared.edit();
    conversation.receipt->delivery = SubmissionDelivery::unconfirmed;
    conversation.error = std::string(kClosedBeforeDelivery);
    changed = true;
  }
  for (auto& [id, group] : archive.groups)
    for (auto& message : group.messages)
      for (auto& delivery : message.deliveries) {
        // Other delivery states are left as they are, so running this again on its own result
        // changes nothing and returns false.
        if (delivery.state != GroupDeliveryState::Sending) continue;
        delivery.state = GroupDeliveryState::NeedsCheck;
        delivery.error = std::string(kDeliveryInterrupted);
        changed = true;
      }
  return changed;
}

std::expected<ProviderProfile, std::string> read_provider_profile(const ChatPrivateStore& store) {
  auto saved = store.credentials->get(kProviderEntry);
  if (!saved) return std::unexpected(saved.error().message);
  ProviderProfile profile = default_provider_profile();
  // With no saved entry the default profile stands; a saved one replaces it. Either way the result
  // is validated before it is returned.
  if (*saved) profile = HALVO_TRY(decode_provider_profile((*saved)->view()));
  if (auto refused = validate_provider_profile(profile)) return std::unexpected(std::move(*refused));
  return profile;
}

std::shared_ptr<ChatPersistenceWorker> open_persistence_worker(std::string_view state_directory) {
  // This must name the same file load_archive reads: a state directory of "/s" gives
  // "/s/Chat/conversations.json".
  std::filesystem::path destination = join(chat_directory(state_directory), kArchiveEntry);
  auto worker = ChatPersistenceWorker::create(destination, kArchiveLimitBytes, &encode_archive);
  if (!worker) return nullptr;
  return std::make_shared<ChatPersistenceWorker>(std::move(*worker));
}

std::expected<std::string, std::string> resolve_account_connection(std::string_view state_directory,
                                                                   const ProviderProfile& profile) {
  if (auto refused = validate_provider_profile(profile)) return std::unexpected(std::move(*refused));
  auto secrets = PrivateCredentialStore::open(secrets_directory(state_directory));
  if (!secrets) return std::unexpected(secrets.error().message);
  auto credential = (*secrets)->get(profile.credential_key);
  // A failed credential read ends here, so the empty text below can only mean that no credential
  // is saved, which derive_namespace accepts.
  if (!credential) return std::unexpected(credential.error().message);
  auto text = credential_text(credential);
  return derive_namespace(profile, text ? std::optional<std::string_view>(*text) : std::nullopt);
}

std::expected<InvitationSummary, std::string> load_invitation_summary(std::string_view state_directory) {
  auto secrets = PrivateCredentialStore::open(secrets_directory(state_directory));
  if (!secrets) return std::unexpected(secrets.error().message);
  auto saved = (*secrets)->get(kInvitationEntry);
  if (!saved) return std::unexpected(saved.error().message);
  if (!*saved) return std::unexpected(std::string(kImportInvitation));
  auto wire = platform::chat::import_invitation((*saved)->view());
  if (!wire) return std::unexpected(std::string(kInvalidInvitation));
  return InvitationSummary{wire->id, wire->name, wire->endpoint};
}

std::expected<RestoredConnection, std::string> restore_connection(
    std::string_view state_directory, const std::expected<ProviderProfile, std::string>& provider,
    const EnvironmentLookup& environment) {
  if (!provider) return std::unexpected(std::string(kRecoverProvider));
  auto resolved = resolve_account_connection(state_directory, *provider);
  // Either no namespace could be derived or the derived one carries the "unbound." prefix. Only
  // then may the saved invitation stand in for the account.
  bool unbound = !resolved || resolved->starts_with("unbound.");
  // The lookup is tested before use because calling an empty std::function throws. The variable
  // must be exactly "1"; "true" or an empty value does not count.
  if (provider->provider == ProviderKind::halvo_gateway && unbound && environment &&
      environment(kAllowLocalChatVariable) == std::optional<std::string>("1")) {
    auto invitation = HALVO_TRY(load_invitation_summary(state_directory));
    // Members in a braced list are initialised left to right, so the namespace is computed before
    // the invitation is moved away.
    return RestoredConnection{invitation_namespace(invitation), std::move(invitation)};
  }
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return RestoredConnection{std::move(*resolved), std::nullopt};
}

StoreLoad load_conversation_store(std::string_view state_directory, const EnvironmentLookup& environment) {
  StoreLoad load{.provider = default_provider_profile()};
  auto store = open_chat_store(state_directory);
  if (!store) {
    load.load_failure = std::move(store.error());
  } else {
    load.private_store = std::move(*store);
    auto loaded = load_archive(*load.private_store);
    load.archive = std::move(loaded.archive);
    load.load_failure = std::move(loaded.failure);
  }
  // Runs after a failed load too, where the archive is empty and nothing changes.
  load.restore_changed = restore_interrupted_deliveries(load.archive);
  if (load.private_store)
    load.provider = read_provider_profile(*load.private_store);
  else
    load.provider = std::unexpected(load.load_failure.value_or(std::string(kRecoverProvider)));
  // A store that opened but held a bad archive still supplies the profile above, yet gets no
  // worker.
  if (!load.load_failure) load.worker = open_persistence_worker(state_directory);

  auto connection = restore_connection(state_directory, load.provider, environment);
  if (connection) {
    load.connection = std::move(*connection);
  } else {
    load.connection_failure = std::move(connection.error());
    // Even without a connection the panel gets a namespace to file conversations under, derived
    // from the profile or, when that is unreadable, from the default one.
    load.connection.connection_namespace =
        unbound_namespace(load.provider ? *load.provider : default_provider_profile());
  }

  // One message is shown, the earliest cause first. If the store cannot be opened, the connection
  // fails as well with the text about recovering provider settings, but the status keeps the
  // reason the store gave.
  if (load.load_failure)
    load.status = load.load_failure;
  else if (load.connection_failure)
    load.status = load.connection_failure;
  else if (!load.worker)
    load.status = std::string(kPersistenceUnavailable);
  return load;
}

}  // namespace halvo::ui::chat
