#pragma once
// The chat panel's private, durable store: the owner-only directory "Chat" under the private
// state directory, holding `conversations.json` (the Archive) and `provider.json` (the
// provider profile). Loaded once while the panel is built; a store that cannot be read is
// left exactly as it is, and no worker is opened, so nothing in that run can overwrite it.
//
//   auto load = chat::load_conversation_store(state_directory, environment);
//   // load.archive, load.status, load.worker (only after a clean load), load.provider ...

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accounts/credential_store.h"
#include "platform/persistence/persistence_worker.h"
#include "platform/private_storage/private_storage.h"
#include "ui/chat/chat_records.h"
#include "ui/chat/provider_profile.h"

namespace halvo::ui::chat {

inline constexpr std::string_view kChatDirectory = "Chat";
inline constexpr std::string_view kSecretsDirectory = "secrets";
inline constexpr std::string_view kArchiveEntry = "conversations.json";
inline constexpr std::string_view kInvitationEntry = "chat-connection";
inline constexpr std::string_view kAllowLocalChatVariable = "HALVO_ALLOW_LOCAL_CHAT";

inline constexpr std::string_view kCorruptStorage =
    "Conversation storage is corrupt. Recover the saved file before making changes.";
inline constexpr std::string_view kMissingSelected = "Conversation storage refers to a missing selected conversation.";
inline constexpr std::string_view kInvalidAccountSelection = "Conversation storage has an invalid account selection.";
inline constexpr std::string_view kForeignGroupSelection = "Saved group selection belongs to a different account.";
inline constexpr std::string_view kClosedBeforeDelivery =
    "The app closed before delivery was confirmed. The exact submission is retained; it will not be resent automatically.";
inline constexpr std::string_view kDeliveryInterrupted =
    "Delivery was interrupted. Check replies; this request will not be resent.";
inline constexpr std::string_view kRecoverProvider = "Recover provider settings before restoring a connection.";
inline constexpr std::string_view kPersistenceUnavailable = "Conversation persistence could not be initialized.";
inline constexpr std::string_view kDirectoryRemoved = "The private Chat directory was removed.";
inline constexpr std::string_view kDirectoryReplaced =
    "The private Chat directory was replaced. Reopen its storage before sending.";
inline constexpr std::string_view kImportInvitation = "Import a developer Chat invitation in Settings before using Vey.";
inline constexpr std::string_view kInvalidInvitation = "The Vey invitation is invalid. Review and import a valid invitation.";

// The chat directory opened twice: as a credential store (for `provider.json`) and as a data
// store with the archive's byte limit, with the identity it had when it was opened.
struct ChatPrivateStore {
  std::string directory;
  std::shared_ptr<PrivateCredentialStore> credentials;
  private_storage::PrivateStore data;
  dev_t device = 0;
  ino_t inode = 0;
};

using ChatPersistenceWorker = persistence::PersistenceWorker<Archive>;

// What Chat is connected to: the account namespace, and the invitation while bound to one.
struct RestoredConnection {
  std::string connection_namespace;
  std::optional<InvitationSummary> invitation;
};

// The environment the restore consults; the process environment by default.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvironmentLookup process_environment();

std::string chat_directory(std::string_view state_directory);
// The credential store's directory beside it: the provider profile and the keys it names.
std::string secrets_directory(std::string_view state_directory);

std::expected<std::shared_ptr<ChatPrivateStore>, std::string> open_chat_store(std::string_view state_directory);
// Nothing when the directory is still the private directory that was opened.
std::optional<std::string> verify_private_directory(const ChatPrivateStore& store);

struct ArchiveLoad {
  Archive archive;  // empty whenever there is a failure
  std::optional<std::string> failure;
};
ArchiveLoad load_archive(const ChatPrivateStore& store);
// The rules between records; the first broken rule's sentence.
std::optional<std::string> check_archive_rules(const Archive& archive);
// Submissions and group deliveries a restart cut off are marked for the user to check; true
// when anything changed.
bool restore_interrupted_deliveries(Archive& archive);
std::expected<ProviderProfile, std::string> read_provider_profile(const ChatPrivateStore& store);
// None when the worker cannot be opened.
std::shared_ptr<ChatPersistenceWorker> open_persistence_worker(std::string_view state_directory);

// Opens "secrets", reads the profile's credential (absent allowed) and derives the namespace.
std::expected<std::string, std::string> resolve_account_connection(std::string_view state_directory,
                                                                   const ProviderProfile& profile);
// The developer chat invitation saved as "chat-connection", as its summary.
std::expected<InvitationSummary, std::string> load_invitation_summary(std::string_view state_directory);
std::expected<RestoredConnection, std::string> restore_connection(
    std::string_view state_directory, const std::expected<ProviderProfile, std::string>& provider,
    const EnvironmentLookup& environment);

struct StoreLoad {
  Archive archive;
  std::optional<std::string> load_failure;
  std::shared_ptr<ChatPrivateStore> private_store;
  std::shared_ptr<ChatPersistenceWorker> worker;
  std::expected<ProviderProfile, std::string> provider;
  RestoredConnection connection;
  std::optional<std::string> connection_failure;
  std::optional<std::string> status;
  bool restore_changed = false;
};
StoreLoad load_conversation_store(std::string_view state_directory, const EnvironmentLookup& environment);

}  // namespace halvo::ui::chat
