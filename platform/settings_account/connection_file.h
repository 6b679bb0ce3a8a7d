#pragma once
// Taking a connection from a file the user picked: an exported account session (reviewed, then
// connected with ConnectImportedSession) or a Chat invitation. The file is read under strict
// limits and never changed; nothing is stored or sent while the connection is only pending.
//
//   auto bytes = settings_account::read_connection_file(path);      // worker thread
//   auto pending = settings_account::review_exported_session(bytes->view(), gateway_origin);

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "foundation/secret_bytes.h"
#include "platform/chat/invitation.h"
#include "platform/settings_account/account_operation.h"

namespace halvo::settings_account {

inline constexpr std::size_t kMaxConnectionFileBytes = 16'384;

inline constexpr std::string_view kPickOneFile = "The native connection picker could not select one JSON file.";
inline constexpr std::string_view kFileNotOpened = "The selected connection file could not be opened.";
inline constexpr std::string_view kFileNotInspected = "The selected connection file could not be inspected.";
inline constexpr std::string_view kNotRegularFile = "Choose one regular JSON file.";
inline constexpr std::string_view kFileNotRead = "The connection file could not be read.";
inline constexpr std::string_view kFileTooLarge = "The connection file exceeds 16 KiB.";
inline constexpr std::string_view kSessionInvalid = "The exported account session is invalid.";
inline constexpr std::string_view kBearerNotSession =
    "Import an origin-bound managed account session, not a bearer credential.";
inline constexpr std::string_view kSessionNoOrigin = "The exported account session has no origin.";
inline constexpr std::string_view kChatBusyForImport =
    "Finish or stop the Chat operation before replacing its connection.";
inline constexpr std::string_view kSessionPromptTitle = "Choose an exported Halvo account session";
inline constexpr std::string_view kInvitationPromptTitle = "Choose your Chat invitation";
inline constexpr std::string_view kConnectionActiveSuffix = " is active. Service health has not been checked.";

enum class ImportKind : std::uint8_t { chat_invitation = 0, account_session = 1 };

// One regular file of at most 16 KiB, read whole. Opened without blocking and without becoming
// a controlling terminal, and checked through its descriptor, so a FIFO or a device never
// stalls the read. The descriptor is closed on every path.
Result<SecretBytes> read_connection_file(const std::string& path);

// Checks an exported session against the configured gateway and keeps it for review.
Result<ImportedSession> review_exported_session(std::string_view bytes, std::string_view gateway_origin);

// Decodes a Chat invitation with its own limits and messages.
Result<platform::chat::InvitationWire> review_chat_invitation(std::string_view bytes);

// What the path prompt answered.
struct PromptCancelled {};
struct PromptFailed {};  // closed or failed
using PickedPaths = std::variant<PromptCancelled, PromptFailed, std::vector<std::string>>;

// A decoded Chat invitation kept for review, with the file's text that Chat stores once the
// user confirms it (it holds the invitation's token: a secret).
struct PendingInvitation {
  platform::chat::InvitationWire invitation;
  SecretBytes document;
};

// The import's end: nothing to say (cancelled), a status sentence, or the pending connection.
struct ImportSilent {};
struct ImportRefused {
  std::string status;
};
using ImportOutcome = std::variant<ImportSilent, ImportRefused, ImportedSession, PendingInvitation>;

// The whole import after the prompt answered: one path, read, checked for its kind. Blocking
// (it reads the file): run it off the interface thread. The file is never changed and every
// failure leaves the earlier pending connection to the caller.
ImportOutcome import_connection(ImportKind kind, const PickedPaths& picked, std::string_view gateway_origin);

// The notice after a confirmed invitation became the active connection.
std::string connection_active_notice(std::string_view connection_name);

}  // namespace halvo::settings_account
