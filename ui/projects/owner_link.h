#pragma once
// What the workspace does with the native Projects owner for the signed-in account: re-stamp it
// when the account changes (the old epoch is refused from then on), give it the account's
// connection, read a saved conversation through it, and decide whether a read that has come
// back still belongs to what the panel shows.
//
//   HALVO_TRY_STATUS(projects::rebind_owner(*owner, binding));
//   HALVO_TRY_STATUS(projects::connect_owner(*owner, ++generation, service));

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/result.h"
#include "platform/accounts/account_service.h"
#include "platform/projects/authority.h"
#include "ui/projects/projects_panel.h"

namespace halvo::ui::projects {

inline constexpr std::string_view kConversationChanged =
    "The account, project or conversation changed before the read completed.";
inline constexpr std::string_view kConnectionChanged = "The native Projects connection changed before this conversation read.";
inline constexpr std::string_view kStoppedBeforeRead = "The Projects owner stopped before reading the conversation.";

// What the owner is told of the account it now works for.
std::string binding_text(const pj::Binding& binding);

// Supersedes the owner (work stamped with its previous epoch is refused) and sends it the new
// account stamped with the new epoch.
Status rebind_owner(const pj::ProjectsOwner& owner, const pj::Binding& binding);
// Sends the account again under the current epoch (an owner opened for this account).
Status tell_owner(const pj::ProjectsOwner& owner, const pj::Binding& binding);
// Makes a connection over `service` the owner's current one; its runs and checks use it.
Status connect_owner(const pj::ProjectsOwner& owner, std::uint64_t generation,
                     std::shared_ptr<const AccountService> service, std::string model);

// Blocking: the saved conversation, read for the owner epoch the request was made under.
Result<pj::receipts::SavedConversation> read_conversation(const pj::ProjectsOwner& owner, std::uint64_t epoch,
                                                          const OpenConversation& request);
// None when a read that has come back may be shown: the same owner epoch, the panel shown with
// no form or command in the way, the same account, and the project still selected and still
// holding that conversation in the owner's current snapshot; else the sentence to show.
std::optional<std::string> stale_conversation(const ProjectsPanel& panel, const pj::ProjectsOwner& owner,
                                              std::uint64_t epoch, const OpenConversation& request);

}  // namespace halvo::ui::projects
