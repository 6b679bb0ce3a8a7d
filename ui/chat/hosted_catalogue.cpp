/*
 * Connects to the hosted account and keeps the panel's lists of its conversations and recipients.
 * A refresh starts on the main thread, fetches and checks both lists in a background job, then
 * returns to the main thread to apply them. The account namespace is captured at the start and
 * compared twice: with the stored credential before any request, and with the panel before the
 * result is shown. hosted_account_connection also guards the group turn's submissions and polls.
 */
#include "ui/chat/hosted_catalogue.h"

#include <set>

#include "foundation/json/value.h"
#include "foundation/utf8.h"
#include "glaze/app/app.h"
#include "glaze/app/task.h"
#include "platform/accounts/credential_store.h"
#include "platform/chat/turns.h"
#include "platform/projects/chat_requests.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/prepare_turn.h"

namespace halvo::ui::chat {
namespace {

namespace hosted = records::hosted;

std::string catalogue_error(const ::halvo::ServiceError& error) { return error.message; }

// T is deduced from the decoder passed in. The decoder's own error is dropped in favour of the
// malformed text, while a request error keeps its message.
template <typename T>
std::expected<T, std::string> fetch(const platform::chat::ChatConnection& connection, std::string segment,
                                    ::halvo::Result<T> (*decode)(const json::Value&), std::string_view malformed) {
  auto body = projects::chat_requests::send_hosted_request({*connection.transport, {std::move(segment)}, std::nullopt, {}});
  if (!body) return std::unexpected(catalogue_error(body.error()));
  auto decoded = decode(*body);
  if (!decoded) return std::unexpected(std::string(malformed));
  return std::move(*decoded);
}

}  // namespace

std::expected<HostedConnection, std::string> hosted_account_connection(const ProviderProfile& profile,
                                                                      std::string_view state_directory,
                                                                      std::string_view captured_namespace) {
  if (profile.provider != ProviderKind::halvo_gateway)
    return std::unexpected("Hosted groups and the native REPL require the Halvo account connection.");
  auto secrets = PrivateCredentialStore::open(secrets_directory(state_directory));
  if (!secrets) return std::unexpected(secrets.error().message);
  auto stored = (*secrets)->get(profile.credential_key);
  if (!stored) return std::unexpected(stored.error().message);
  // There are two layers here: the result tells whether the store could be read, and the value
  // inside tells whether a credential is saved under this key.
  if (!*stored) return std::unexpected("Sign in to the Halvo account first.");
  // A view into stored, which must stay alive and unchanged until profile_connection has returned.
  const std::string_view credential = (*stored)->view();
  if (!is_valid_utf8(credential)) return std::unexpected("The account credential is invalid.");
  auto derived = derive_namespace(profile, credential);
  if (!derived) return std::unexpected(std::move(derived.error()));
  // The namespace is derived afresh from the profile and the credential now in the store, so a
  // different sign-in is caught before a connection is built.
  if (*derived != captured_namespace)
    return std::unexpected("The account changed. Reconcile the connection before continuing; no request was sent.");
  auto connection = profile_connection(profile, credential);
  if (!connection) return std::unexpected(std::move(connection.error()));
  std::string model(profile.model);
  if (model.empty()) model = std::string(kCatalogDefaultModel);
  return HostedConnection{std::move(*connection), std::move(model)};
}

std::optional<std::string> check_hosted_catalogue(const HostedCatalogue& catalogue) {
  // The limits are inclusive: 4096 threads pass and 4097 are refused.
  if (catalogue.threads.size() > kMaxHostedThreads || catalogue.bots.size() > kMaxHostedBots)
    return "The hosted catalogue exceeds its limit.";
  // Holds views of the ids rather than copies, which works because the catalogue outlives the set
  // and isn't changed here. A failed insert reveals a duplicate id.
  std::set<std::string_view> seen;
  for (const auto& thread : catalogue.threads)
    if (!platform::chat::is_hosted_identity(thread.id) || !platform::chat::is_hosted_identity(thread.bot_id) || thread.title.size() > kMaxHostedTitleBytes ||
        !seen.insert(thread.id).second)
      return "The hosted catalogue contains invalid conversations.";
  // Cleared so that a bot may have the same id as a thread; ids must be unique only within their
  // own list. A bot also needs a name, whereas a thread's title may be empty.
  seen.clear();
  for (const auto& bot : catalogue.bots)
    if (!platform::chat::is_hosted_identity(bot.id) || bot.name.empty() || bot.name.size() > kMaxHostedNameBytes || !seen.insert(bot.id).second)
      return "The hosted catalogue contains invalid recipients.";
  return std::nullopt;
}

std::expected<HostedCatalogue, std::string> fetch_hosted_catalogue(const ProviderProfile& profile,
                                                                  std::string_view state_directory,
                                                                  std::string_view captured_namespace) {
  auto hosted_connection = hosted_account_connection(profile, state_directory, captured_namespace);
  if (!hosted_connection) return std::unexpected(std::move(hosted_connection.error()));
  const auto& connection = hosted_connection->connection;
  // The requests run one after the other, and a failure here means the bots are never asked for.
  auto threads = fetch(connection, "threads", &hosted::decode_threads, "The hosted conversation catalogue is malformed.");
  if (!threads) return std::unexpected(std::move(threads.error()));
  auto bots = fetch(connection, "bots", &hosted::decode_bots, "The hosted recipient catalogue is malformed.");
  if (!bots) return std::unexpected(std::move(bots.error()));
  HostedCatalogue catalogue{std::move(threads->threads), std::move(bots->bots)};
  if (auto refused = check_hosted_catalogue(catalogue)) return std::unexpected(std::move(*refused));
  return catalogue;
}

std::optional<std::string> refresh_hosted_catalogue(ChatPanel& panel, glaze::Context<ChatPanel>& cx) {
  // Refusals come before hosted_refreshing is set, so a refused call leaves the panel unchanged.
  if (panel.hosted_refreshing || !panel.is_idle())
    return "Finish the current operation before refreshing hosted conversations.";
  if (panel.vey_connection) return "Groups require hosted Cloud conversations, not an invitation-only Vey session.";
  if (!panel.provider) return panel.provider.error();
  panel.hosted_refreshing = true;
  // The job gets its own copies of the profile, directory and namespace, so it never reads the
  // panel from the background thread.
  auto job = cx->background_executor().spawn(
      [profile = *panel.provider, directory = panel.state_directory, captured = panel.connection_namespace] {
        return fetch_hosted_catalogue(profile, directory, captured);
      });
  // Keeps the namespace the fetch was made for, so that the result can be matched with the panel's
  // account when it arrives.
  cx.spawn([job = std::move(job), captured = panel.connection_namespace](glaze::WeakEntity<ChatPanel> weak,
                                                                         glaze::AsyncApp app) mutable -> glaze::Future<void> {
        auto result = co_await job;
        (void)app.update([&](glaze::App& a) {
          (void)weak.update(a, [&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
            apply_hosted_catalogue(p, captured, std::move(result));
            cx.notify();
          });
        });
      })
      .detach();
  cx.notify();
  return std::nullopt;
}

void apply_hosted_catalogue(ChatPanel& panel, std::string_view captured_namespace,
                            std::expected<HostedCatalogue, std::string> result) {
  // Cleared before the account test. Otherwise a fetch that ends after a change of account would
  // leave the flag set and block later refreshes.
  panel.hosted_refreshing = false;
  if (panel.connection_namespace != captured_namespace) return;  // another account now: no trace
  // A failed refresh changes only the status; the lists from the last good one stay.
  if (!result) {
    panel.status = std::move(result.error());
    return;
  }
  panel.hosted_threads = std::move(result->threads);
  panel.hosted_recipients = std::move(result->bots);
  // Stored with the lists to record which account they came from.
  panel.hosted_namespace = std::string(captured_namespace);
  panel.status.reset();
}

}  // namespace halvo::ui::chat
