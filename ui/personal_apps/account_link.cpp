/*
 * Ties the personal apps panel to a stored account session. native_binding reads that session once
 * into a Binding, and the fetch and claim callbacks later compare the stored session with that
 * Binding before they send anything. Each entry point that needs the service builds it through
 * link_service, takes its lock, and loads the session while holding it. Failures come back as a
 * Result carrying a sentence, and check_account_origin is a pure string check that touches no
 * store.
 */
#include "ui/personal_apps/account_link.h"

#include <fmt/format.h>

#include "foundation/url/url.h"
#include "platform/accounts/credential_store.h"
#include "platform/settings_account/account_operation.h"

namespace halvo::ui::personal_apps {

namespace {

// Carries over just the message; other detail of the service error is dropped here.
Error from(const ServiceError& error) { return Error{error.message}; }

// The session of the bound account, under the service lock the caller holds.
Result<ManagedSession> bound_session(const AccountService& service, const Binding& binding, std::string_view changed) {
  // A failed load, another account, another transport and another origin all give the caller's
  // sentence in `changed`. The test for a missing session must stay first, since the later ones
  // dereference it.
  auto session = service.load_session();
  if (!session || session->account_id != binding.account_id || session->transport != std::string(kNativeBearerTransport) ||
      service.origin() != binding.origin)
    return fail(std::string(changed));
  return std::move(*session);
}

}  // namespace

std::optional<std::string> check_account_origin(std::string_view origin, std::string_view account_id) {
  auto url = Url::parse(origin);
  if (!url) return std::string("Invalid personal-app account origin.");
  std::string host = url->host.value_or("");
  // Lower-cases ASCII letters so the loopback names match in any case; the canonical form below is
  // built from this host too, so an origin written with capitals is refused there.
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool loopback = host == "localhost" || host.starts_with("127.") || host == "::1" || host == "[::1]" || host == "0.0.0.0";
  // A bare origin parses with the path "/", so that one path is accepted.
  if (url->scheme != "https" || host.empty() || loopback || !url->username.empty() || !url->password.empty() ||
      url->query || url->fragment || url->pathname() != "/" || account_id.empty())
    return std::string("Bind a signed-in native account before loading personal apps.");
  const std::string canonical = url->port ? fmt::format("https://{}:{}", host, *url->port) : "https://" + host;
  if (origin != canonical) return std::string("The personal-app account origin is not canonical.");
  return std::nullopt;
}

Result<AccountService> link_service(const AccountLink& link) {
  auto store = PrivateCredentialStore::open(link.state_directory + "/" + std::string(settings_account::kSecretsDirectory));
  if (!store) return std::unexpected(from(store.error()));
  auto service = settings_account::build_account_transport(link.origin, *store, link.credential_key);
  if (!service) return std::unexpected(from(service.error()));
  return std::move(*service);
}

Result<Binding> native_binding(const AccountLink& link) {
  // An unconfigured link is answered as signed out before a credential store is opened.
  if (link.origin.empty() || link.credential_key.empty()) return fail(std::string(kSignInFirst));
  auto service = HALVO_TRY(link_service(link));
  auto guard = service.lock();
  if (!guard) return std::unexpected(from(guard.error()));
  auto session = service.load_session();
  if (!session || session->transport != std::string(kNativeBearerTransport)) return fail(std::string(kSignInFirst));
  // Copied into a string of its own because the Binding needs it three times. The origin beside it
  // comes from the service, not the link, as bound_session later compares it with
  // service.origin().
  const std::string account = *session->account_id;  // verified by load_session
  // The account identity scopes the saved catalogue and is the binding a claim must carry.
  return Binding{service.origin(), account, account, account};
}

PersonalAppsOptions account_options(std::string cache_directory, AccountLink link) {
  PersonalAppsOptions options;
  options.cache_directory = std::move(cache_directory);
  // The callback holds its own copy of the link, so it can outlive this call; nothing is opened
  // until it runs.
  options.fetch = [link](const Binding& binding, const pa::CancelWatch& cancel) -> Result<pa::Catalog> {
    auto service = HALVO_TRY(link_service(link));
    auto runtime = settings_account::account_worker_runtime();
    if (!runtime) return std::unexpected(from(runtime.error()));
    return runtime->block_on([&]() -> Result<pa::Catalog> {
      // The guard lives until the lambda returns, so the session check and the request that uses
      // the session run under one lock.
      auto guard = service.lock();
      if (!guard) return std::unexpected(from(guard.error()));
      auto session = HALVO_TRY(bound_session(service, binding, kSessionChangedRefresh));
      auto catalog = pa::fetch_catalog(service, session, cancel);
      if (!catalog) return std::unexpected(from(catalog.error()));
      return std::move(*catalog);
    });
  };
  options.claim = [link](const Binding& binding, const pa::AppPage& page,
                         const pa::CancelWatch& cancel) -> Result<native_page::PortalClaim> {
    // The path is worked out first, so a page without a valid one fails before the store is opened
    // or a claim is made.
    const std::string path = HALVO_TRY(pa::app_page_path(page));
    auto service = HALVO_TRY(link_service(link));
    auto runtime = settings_account::account_worker_runtime();
    if (!runtime) return std::unexpected(from(runtime.error()));
    return runtime->block_on([&]() -> Result<native_page::PortalClaim> {
      auto guard = service.lock();
      if (!guard) return std::unexpected(from(guard.error()));
      auto session = HALVO_TRY(bound_session(service, binding, kSessionChangedOpen));
      auto claimed = pa::claim_private_page(service, session, path, cancel);
      if (!claimed) return std::unexpected(from(claimed.error()));
      // The page must be the one asked for, on an origin of its own: the page panel opens the
      // origin followed by the route's path, never an address the reply chose.
      auto url = Url::parse(claimed->page_url);
      if (!url || !url->host || url->host->empty()) return fail("The private app claim names no page.");
      const std::string origin =
          url->port ? fmt::format("{}://{}:{}", url->scheme, *url->host, *url->port) : fmt::format("{}://{}", url->scheme, *url->host);
      if (origin + path != url->href()) return fail("The private app claim is for another page.");
      // Page and account come from the request, not the reply; the reply supplies the checked
      // origin, its binding, the expiry and the token, which is moved out rather than copied.
      return native_page::PortalClaim{page, origin, binding.account_id, std::move(claimed->binding), claimed->expires,
                                      std::move(claimed->token)};
    });
  };
  return options;
}

}  // namespace halvo::ui::personal_apps
