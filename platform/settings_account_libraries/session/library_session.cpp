#include "platform/settings_account_libraries/session/library_session.h"

#include "platform/accounts/account_requests.h"
#include "platform/settings_account_libraries/text_rules.h"

namespace halvo {

namespace {

using namespace account_libraries;

constexpr std::string_view kUseNativeSession =
    "Use this computer's verified native account session to open the library.";
constexpr std::string_view kLibrariesUnavailable = "Account libraries are unavailable.";
constexpr std::string_view kChangedOpenAgain = "The initiating native account session changed. Open the library again.";
constexpr std::string_view kChangedUnconfirmed =
    "The initiating native account session changed. No result was confirmed.";
constexpr std::string_view kChangedAfterWrite =
    "The account changed after the bookmark write. It may already have committed; sign in to the original account "
    "and reload.";

}  // namespace

ServiceResult<std::shared_ptr<LibrarySession>> LibrarySession::open(const AccountService& service,
                                                                    std::string_view account_id,
                                                                    std::shared_ptr<NativeSessionToken> token,
                                                                    std::string_view private_data_directory) {
  const std::string unscoped = std::string(private_data_directory) + "/Browser";
  HALVO_TRY(check_token(*token));
  auto guard = service.lock();
  if (!guard) return fail(library_error("Account operations are unavailable."));
  auto session = HALVO_TRY(service.load_session());
  auto verified = session.verified_account_id();
  if (!session.transport || *session.transport != kNativeBearerTransport || !verified || *verified != account_id)
    return fail(library_error(kUseNativeSession));
  auto binding = std::make_shared<LibraryBinding>();
  binding->token = token;
  binding->digest = binding_digest(service, session);
  BindingCheck check{service, binding};
  auto runtime = HALVO_TRY(settings_account::account_worker_runtime());
  HALVO_TRY(runtime.block_on([&] { return settings_account::verify_stored_account(service, session); }));
  HALVO_TRY(check.confirm_binding());
  std::string name(service.origin());
  name.push_back('\0');
  name.append(account_id);
  auto store =
      HALVO_TRY(private_storage::PrivateStore::open(unscoped + "/" + hex_lower(sha256(name)), kLibraryStoreLimit));
  auto library =
      std::make_shared<LibrarySession>(std::string(account_id), std::move(store), unscoped, std::move(check));
  HALVO_TRY(check_token(*token));
  return library;
}

ServiceResult<mobile::PairingSnapshot> LibrarySession::cancel_enrollment() {
  const auto& token = binding().binding->token;
  LibraryLease lease = NativeSessionToken::issue_lease(token);
  HALVO_TRY(mobile::end_enrollment(*pairing_, token, lease.generation - 1));
  auto guard = pairing_->pairing()->mutex.lock();
  if (guard.poisoned()) return fail(mobile::ssh_error(mobile::kOwnerUnavailable));
  return mobile::snapshot_of(pairing_->pairing()->data);
}

ServiceResult<LibraryResult> LibrarySession::run(const LibraryLease& lease, LibraryRequest& request,
                                                 bool& wrote_links) {
  const LinksContext links{store_, unscoped_directory_, binding(), lease};
  auto with_inventory = [&](std::optional<mobile::PairingSnapshot> snapshot,
                            bool refresh) -> ServiceResult<LibraryResult> {
    PairingResult result;
    result.pairing = std::move(snapshot);
    result.inventory = HALVO_TRY(device_inventory(*pairing_, inventory_, refresh));
    return LibraryResult(std::move(result));
  };
  auto wrote = [&](ServiceResult<std::vector<Bookmark>> saved) -> ServiceResult<LibraryResult> {
    if (!saved) return std::unexpected(std::move(saved).error());
    wrote_links = true;
    return LibraryResult(std::move(*saved));
  };
  switch (request.index()) {
    case 0: return LibraryResult(HALVO_TRY(load_links(store_)));
    case 1: return LibraryResult(HALVO_TRY(read_legacy_links(unscoped_directory_, std::get<1>(request).source)));
    case 2: {
      auto& import = std::get<2>(request);
      return wrote(import_legacy_links(links, import.source, import.reviewed));
    }
    case 3: {
      auto& save = std::get<3>(request);
      return wrote(save_link(links, save.title, save.url, save.previous_url));
    }
    case 4: return wrote(remove_link(links, std::get<4>(request).url));
    case 5: return LibraryResult(HALVO_TRY(vault::list_credentials()));
    case 6: {
      auto& save = std::get<6>(request);
      std::optional<std::string_view> id;
      if (save.id) id = *save.id;
      return LibraryResult(HALVO_TRY(vault::save_credential(save.title, save.username, save.password.view(), id)));
    }
    case 7: return LibraryResult(HALVO_TRY(vault::delete_credential(std::get<7>(request).id)));
    case 8: return LibraryResult(HALVO_TRY(vault::reveal_password(std::get<8>(request).id)));
    case 9: {
      auto snapshot = HALVO_TRY(mobile::start_pairing(*pairing_, lease, std::get<9>(request).host));
      return with_inventory(std::move(snapshot), true);
    }
    case 10: return with_inventory(HALVO_TRY(mobile::pairing_status(*pairing_)), false);
    case 11: return with_inventory(HALVO_TRY(mobile::cancel_pairing(*pairing_)), false);
    case 12: return with_inventory(std::nullopt, true);
    case 13: return with_inventory(HALVO_TRY(mobile::approve_pairing(*pairing_, lease)), false);
    case 14: return with_inventory(HALVO_TRY(cancel_enrollment()), false);
    default: {
      HALVO_TRY(revoke_device_key(*pairing_, lease, std::get<15>(request).device_id));
      return with_inventory(std::nullopt, false);
    }
  }
}

ServiceResult<LibraryResult> LibrarySession::dispatch(const LibraryLease& lease, LibraryRequest request) {
  HALVO_TRY(binding().check_lease(lease));
  auto operation = operation_.lock();
  if (operation.poisoned()) return fail(library_error(kLibrariesUnavailable));
  const std::size_t tag = request.index();
  HALVO_TRY(binding().check_lease(lease));
  if (tag >= 11) HALVO_TRY(binding().check_enrollment_lease(lease));
  if (tag == 10 && !binding().is_still_bound()) {
    HALVO_TRY(cancel_enrollment());
    return fail(library_error(kChangedOpenAgain));
  }
  bool wrote_links = false;
  if (tag <= 7) {
    auto account = binding().service.lock();
    if (!account) return fail(library_error("Account operations are unavailable."));
    auto result = run(lease, request, wrote_links);
    auto confirmed = check_current();
    // A request that failed keeps its own sentence: a save cut short by a changed session says
    // that it may have committed, which the retired-token sentence would hide.
    if (!result || confirmed) return result;
    if (wrote_links) return fail(library_error(kChangedAfterWrite).with_unconfirmed());
    return std::unexpected(std::move(confirmed).error());
  }
  auto result = run(lease, request, wrote_links);
  if (!binding().is_still_bound()) return fail(library_error(kChangedUnconfirmed).with_unconfirmed());
  return result;
}

}  // namespace halvo
