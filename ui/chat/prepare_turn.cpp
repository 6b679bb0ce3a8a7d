/*
 * Turns a submitted message and its conversation into a request that is ready to send, but does
 * not send it. prepare_turn checks the sources and the profile, reads the stored credential, and
 * confirms that account and conversation still belong together. Only then does it build the
 * connection, choose a model from the catalogue and assemble the messages. The caller's gate is
 * consulted between these stages, so a stopped send ends early with a refusal.
 */
#include "ui/chat/prepare_turn.h"

#include <algorithm>

#include "domain/validators/unicode_text.h"
#include "foundation/url/url.h"
#include "platform/accounts/chat_credential.h"
#include "platform/accounts/credential_store.h"
#include "platform/chat/worker.h"
#include "platform/projects/chat_requests.h"
#include "ui/chat/conversation_store.h"

namespace halvo::ui::chat {
namespace {

namespace pc = platform::chat;
using Refused = std::unexpected<std::string>;

Refused refuse_turn(std::string_view sentence) { return Refused(std::string(sentence)); }

// A panel that stopped the send meanwhile ends the preparation before its next step.
std::optional<Refused> require_open_gate(const TurnInputs& in) {
  // A caller that sets no gate_open function counts as open.
  if (in.gate_open && !in.gate_open()) return refuse_turn(kStoppedBeforeSent);
  return std::nullopt;
}

// The account credential as the chat clients take it: headers made for each request's URL.
pc::ChatCredential client_credential(::halvo::chat::ChatCredential credential) {
  // Copies of the callback share this one credential, which lives as long as the last of them.
  // Headers are made anew for each URL, so a URL that does not parse fails as a credential error
  // instead of being sent without headers.
  auto held = std::make_shared<::halvo::chat::ChatCredential>(std::move(credential));
  return pc::ChatCredential{[held](std::string_view url) -> ::halvo::ServiceResult<std::vector<pc::HeaderField>> {
    auto parsed = Url::parse(url);
    if (!parsed) return ::halvo::service_fail(::halvo::ServiceErrorKind::credential, std::string(kInvalidOrigin));
    auto headers = ::halvo::chat::credential_headers(*held, *parsed);
    if (!headers) return ::halvo::service_fail(::halvo::ServiceError::credential(headers.error().message));
    std::vector<pc::HeaderField> fields;
    for (const auto& header : *headers) fields.push_back({header.name, std::string(header.value.view())});
    return fields;
  }};
}

// Returns a view into its argument, so callers that keep the result copy it into a string.
std::string_view trimmed(std::string_view text) { return unicode_text::trim(text); }

}  // namespace

std::expected<platform::chat::ChatConnection, std::string> profile_connection(const ProviderProfile& profile,
                                                                             std::optional<std::string_view> credential) {
  pc::ChatTransport transport;
  transport.kind = profile.provider;
  transport.base_url = profile.base_url;
  std::string configured(trimmed(profile.model));
  // A blank model setting still yields a connection, which is what the catalogue lookup needs;
  // prepare_turn puts the model it finally chose into the request options.
  transport.model = configured.empty() ? std::string(kCatalogDefaultModel) : configured;
  if (profile.provider == ProviderKind::halvo_computer) transport.computer_command = trimmed(profile.computer_command);
  // A computer connection ignores any credential. For the others the stored text is read by
  // provider: a gateway's as a saved account credential, the rest as an API key. Without a
  // credential the transport is prepared with none.
  if (credential && profile.provider != ProviderKind::halvo_computer) {
    auto loaded = profile.provider == ProviderKind::halvo_gateway
                      ? ::halvo::chat::load_saved_credential(profile.base_url, *credential)
                      : ::halvo::chat::api_key_connection(profile.base_url, *credential);
    if (!loaded) return Refused(loaded.error().message);
    transport.credential = client_credential(std::move(loaded->credential));
  }
  auto connection = pc::prepare_connection(transport);
  if (!connection) return Refused(connection.error().message);
  return std::move(*connection);
}

std::expected<PreparedTurn, std::string> prepare_turn(const TurnInputs& in) {
  if (auto stopped = require_open_gate(in)) return std::move(*stopped);
  if (in.check_sources)
    if (auto refused = in.check_sources()) return Refused(std::move(*refused));
  if (auto stopped = require_open_gate(in)) return std::move(*stopped);
  const ProviderProfile& profile = in.profile;
  if (auto refused = validate_provider_profile(profile)) return Refused(std::move(*refused));

  auto secrets = PrivateCredentialStore::open(secrets_directory(in.state_directory));
  if (!secrets) return Refused(secrets.error().message);
  auto stored = (*secrets)->get(profile.credential_key);
  if (!stored) return Refused(stored.error().message);
  // This is a view into "stored", which therefore has to stay alive and unchanged while the
  // credential is in use.
  std::optional<std::string_view> credential;
  if (*stored) credential = (*stored)->view();

  auto connection_namespace = HALVO_TRY(derive_namespace(profile, credential));
  // The namespace is derived again from the credential stored now. If it differs from the one
  // noted at sending, the account changed in between and the turn is refused.
  if (in.send_namespace && *in.send_namespace != connection_namespace) return refuse_turn(kCredentialChanged);
  auto identity = HALVO_TRY(current_identity(profile, credential));
  if (!identity) return refuse_turn(kConnectHalvoAccount);
  // A recorded identity must equal the current one. Without a record, a history of none or one
  // message is accepted, while two or more are refused because their owner cannot be confirmed.
  if (in.identity ? *in.identity != *identity : in.history.size() > 1) return refuse_turn(kForeignConversation);
  if (auto stopped = require_open_gate(in)) return std::move(*stopped);

  std::string configured(trimmed(profile.model));
  auto connection = profile_connection(profile, credential);
  if (!connection) return Refused(std::move(connection.error()));

  auto catalogue = in.list_models ? in.list_models(*connection) : projects::chat_requests::run_model_catalog(*connection);
  if (!catalogue) return Refused(catalogue.error().message);
  const auto& models = catalogue->models;
  std::string model;
  // A configured model must match a catalogue id exactly after trimming; it is never swapped for
  // another. A blank one takes the catalogue's default, then the first entry: with no default and
  // the list "a", "b", the choice is "a".
  if (!configured.empty()) {
    if (std::none_of(models.begin(), models.end(), [&](const auto& m) { return m.id == configured; }))
      return refuse_turn(kChooseAdvertisedModel);
    model = configured;
  } else if (catalogue->default_model && !catalogue->default_model->empty()) {
    model = *catalogue->default_model;
  } else if (!models.empty()) {
    model = models.front().id;
  } else {
    return refuse_turn(kNoRunnableModel);
  }

  std::vector<ChatMessage> conversation;
  // The two extra places are for the system prompt and the new message: a history of 6 gives 8
  // messages. The order matters, with the prompt first and the submitted text last.
  conversation.reserve(in.history.size() + 2);
  // The request always opens with the conversation's system prompt, as built for it.
  conversation.push_back({ChatRole::system, in.system_prompt, std::nullopt, {}});
  conversation.insert(conversation.end(), in.history.begin(), in.history.end());
  conversation.push_back({ChatRole::user, in.submitted_text, std::nullopt, {}});
  pc::RequestOptions options;
  options.model = model;
  options.stream = profile.stream;
  options.idempotency_key = in.idempotency_key;
  auto request = pc::build_request(*connection, conversation, options);
  if (!request) return Refused(request.error().message);
  // The last look at the gate: the catalogue lookup may have taken a while, and the user may have
  // stopped the send during it.
  if (auto stopped = require_open_gate(in)) return std::move(*stopped);
  // The options took a copy of the model, so the local one can be moved out here.
  return PreparedTurn{std::move(*connection), std::move(*request), std::move(*identity), std::move(connection_namespace),
                      std::move(model)};
}

}  // namespace halvo::ui::chat
