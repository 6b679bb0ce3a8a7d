#include "ui/workspace/account_library_owner.h"

namespace halvo::workspace {

namespace al = ::halvo::account_libraries;
using ui::account_libraries::LibraryOutcome;

namespace {

// A held session is reused only for the same account, generation and claim, and while its
// native session still stands; otherwise its claim retires and it goes.
std::expected<std::shared_ptr<LibrarySession>, std::string> current_session(AccountLibraryOwner& owner, const ClaimHandle& claim,
                                                                            const LibraryOpening& opening,
                                                                            const LibrarySessionOpener& open) {
  if (owner.session) {
    const bool same = owner.claim == claim && owner.generation == opening.generation && owner.account == opening.account;
    if (same && !check_library_session_current(*owner.session)) return owner.session;
    if (owner.claim) owner.claim->retire();
    owner.session.reset();
    owner.claim.reset();
  }
  auto opened = open(opening);
  if (!opened) return std::unexpected(opened.error().message);
  owner.session = *opened;
  owner.generation = opening.generation;
  owner.claim = claim;
  owner.account = opening.account;
  return owner.session;
}

std::expected<al::LibraryResult, std::string> run(AccountLibraryOwner& owner, LibrarySession& session, al::LibraryRequest request) {
  const auto& token = session.binding().binding->token;
  // A new pairing starts a new enrollment generation; the other requests act in the current one.
  const LibraryLease lease = std::holds_alternative<al::StartPairing>(request)
                                 ? NativeSessionToken::issue_lease(token)
                                 : LibraryLease{token, token->generation()};
  auto result = session.dispatch(lease, std::move(request));
  // A session whose native session changed cannot serve again: the next request opens anew.
  if (token->retired()) owner.session.reset();
  if (!result) return std::unexpected(result.error().message);
  return std::move(*result);
}

}  // namespace

ServiceResult<std::shared_ptr<LibrarySession>> open_library_session(const LibraryOpening& opening) {
  auto service = ui::personal_apps::link_service(opening.link);
  if (!service) return fail(al::library_error(service.error().message));
  return LibrarySession::open(*service, opening.account_id, NativeSessionToken::create(), opening.data_directory);
}

LibraryOutcome run_library_request(AccountLibraryOwner& owner, const ClaimHandle& claim,
                                   ui::account_libraries::LibraryRequestSlot& slot, const LibraryOpening& opening,
                                   const LibrarySessionOpener& open) {
  auto guard = owner.lock.lock();
  if (guard.poisoned()) return std::unexpected(std::string(kLibraryOwnershipUnavailable));
  if (!claim || claim->retired()) return std::unexpected(std::string(kLibraryOwnerRetired));
  std::optional<al::LibraryRequest> request;
  {
    auto taken = slot.lock.lock();
    if (taken.poisoned()) return std::unexpected(std::string(kLibraryRequestUnavailable));
    request = std::exchange(slot.request, std::nullopt);
  }
  if (!request) return std::unexpected(std::string(kLibraryRequestTaken));
  auto session = current_session(owner, claim, opening, open);
  if (!session) return std::unexpected(std::move(session).error());
  return run(owner, **session, std::move(*request));
}

std::optional<std::string> check_library_session(AccountLibraryOwner& owner, std::string_view account, std::uint64_t generation,
                                                 const LibrarySessionCheck& check) {
  auto guard = owner.lock.lock();
  if (guard.poisoned()) return std::string(kLibraryOwnershipUnavailable);
  if (!owner.session || owner.account != account || owner.generation != generation) return std::nullopt;
  // A refused check keeps the session, so the refusal can be shown and the check made again.
  if (auto refused = check(*owner.session)) return refused;
  // Leaving ends a pairing still waiting for a phone; authorized keys stay as they are. The
  // confirmed session is released: the next request opens one for whatever account is bound then.
  (void)owner.session->cancel_enrollment();
  owner.session.reset();
  return std::nullopt;
}

std::expected<std::vector<al::Bookmark>, std::string> load_saved_links(AccountLibraryOwner& owner, const ClaimHandle& claim,
                                                                       const LibraryOpening& opening,
                                                                       const LibrarySessionOpener& open) {
  auto guard = owner.lock.lock();
  if (guard.poisoned()) return std::unexpected(std::string(kLibraryOwnershipUnavailable));
  if (!claim || claim->retired()) return std::unexpected(std::string(kSavedLinksOwnerRetired));
  auto session = current_session(owner, claim, opening, open);
  if (!session) return std::unexpected(std::move(session).error());
  auto result = run(owner, **session, al::LoadLinks{});
  if (!result) return std::unexpected(std::move(result).error());
  auto* links = std::get_if<std::vector<al::Bookmark>>(&*result);
  if (!links) return std::unexpected(std::string(kSavedLinksUnexpected));
  return std::move(*links);
}

}  // namespace halvo::workspace
