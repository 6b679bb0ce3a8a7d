/*
 * Sends operations to a gateway under the stored account session. resolve_binding asks the gateway
 * which account the session belongs to and returns that with the origin and a digest of the token;
 * send takes this binding and refuses to work if the stored session no longer matches it. Both
 * take the service lock before loading the session and keep it until they return, and both do
 * their network work on the account worker runtime. Errors tell the caller what to do next: sign
 * in again, try later, or treat the outcome as unknown.
 */
#include "platform/settings_account_cubbo/account_calls.h"

#include <openssl/sha.h>

#include "foundation/http/http_transport.h"
#include "platform/accounts/account_requests.h"

namespace halvo::settings_account_cubbo {
namespace {

using cubbo::CubboError;

// The libcurl runtime's stop check over a CancelSignal: a cancel wakes the waiting poll.
class SignalStop final : public http::StopCheck {
 public:
  // Keeps a reference, so the signal must outlive this object.
  explicit SignalStop(const CancelSignal& signal) : signal_(signal) {}
  bool stop_requested() const override { return signal_.is_cancelled(); }
  void set_waker(std::function<void()> waker) override {
    // The old registration goes first, so two wakers are never registered at once. An empty waker
    // just removes the current one.
    registration_.reset();
    if (waker) registration_ = signal_.on_cancel(std::move(waker));
  }

 private:
  const CancelSignal& signal_;
  CancelSignal::Registration registration_;
};

// The expiry counts too: a session with the same token but a renewed lifetime is a different
// session here.
bool same_session(const ManagedSession& a, const ManagedSession& b) {
  return a.origin == b.origin && a.cookie_name == b.cookie_name && a.value == b.value &&
         a.expires_at == b.expires_at && a.account_id == b.account_id && a.transport == b.transport;
}

// A session without a recorded transport does not qualify.
bool native_bearer(const ManagedSession& session) {
  return session.transport && *session.transport == kNativeBearerTransport;
}

// The session still stands: it passes the gateway check and a fresh load is the same session.
bool session_unchanged(const AccountService& service, const ManagedSession& session) {
  if (!ManagedSession::check_gateway(service, session, false)) return false;
  // Reads the store again instead of relying on the copy in hand. A load that fails counts as a
  // change.
  auto fresh = service.load_session();
  return fresh && same_session(*fresh, session);
}

}  // namespace

// Lets a binding recognise a token later without carrying the token itself.
std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  ::SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

std::string CubboGateway::origin_text() const {
  std::string text = origin.scheme + "://" + origin.host.value_or("");
  if (origin.port) text += ":" + std::to_string(*origin.port);
  return text;
}

cubbo::CubboResult<AccountBinding> resolve_binding(const CubboGateway& gateway, const CancelSignal& signal) {
  if (!gateway.accounts) return std::unexpected(CubboError::sign_in_again());
  const AccountService& service = *gateway.accounts;
  // Held until return, so it covers the load, the request and the second look at the store.
  auto guard = service.lock();
  if (!guard) return std::unexpected(CubboError::sign_in_again());
  auto session = service.load_session();
  if (!session || !native_bearer(*session)) return std::unexpected(CubboError::sign_in_again());
  auto runtime = settings_account::account_worker_runtime();
  if (!runtime) return std::unexpected(CubboError::unavailable());
  if (signal.is_cancelled()) return std::unexpected(CubboError::stopped());
  auto account = runtime->block_on([&] {
    return settings_account::fetch_account_workspace(service, *session, [&] { return signal.is_cancelled(); });
  });
  // Tested before the account, because a cancelled fetch also comes back without one and would
  // otherwise be reported as a need to sign in.
  if (signal.is_cancelled()) return std::unexpected(CubboError::stopped());
  if (!account) return std::unexpected(CubboError::sign_in_again());
  // The request took time, so the session is compared with the store once more before the account
  // is tied to its token.
  if (!session_unchanged(service, *session)) return std::unexpected(CubboError::sign_in_again());
  return AccountBinding{gateway.origin_text(), std::move(*account), sha256(session->value)};
}

cubbo::CubboResult<cubbo::Operation> send(const CubboGateway& gateway, const AccountBinding& binding,
                                          std::string_view method, std::string_view path,
                                          const OperationRequest& operation, const CancelSignal& signal) {
  if (!gateway.accounts) return std::unexpected(CubboError::sign_in_again());
  const AccountService& service = *gateway.accounts;
  auto guard = service.lock();
  if (!guard) return std::unexpected(CubboError::sign_in_again());
  auto session = service.load_session();
  if (!session || !native_bearer(*session)) return std::unexpected(CubboError::sign_in_again());
  auto account = session->verified_account_id();
  // Time may have passed since the binding was made. Signing in again to the same account gives a
  // new token, so the digest differs and the operation is refused instead of going out under a
  // session it was not prepared for.
  if (gateway.origin_text() != binding.origin || !account || *account != binding.account_id ||
      sha256(session->value) != binding.session_digest)
    return std::unexpected(CubboError::sign_in_again());

  if (!path.starts_with('/')) return std::unexpected(CubboError::invalid_operation());
  auto url = Url::parse(binding.origin + std::string(path));
  if (!url) return std::unexpected(CubboError::invalid_operation());

  http::Request request;
  request.method = std::string(method);
  request.url = url->href();
  {
    // The inner block ends the life of the credential copies as soon as the request has its header
    // fields.
    auto connection = ManagedSession::to_chat_credential(service.origin(), *session);
    if (!connection) return std::unexpected(CubboError::sign_in_again());
    auto headers = chat::credential_headers(connection->credential, service.gateway());
    if (!headers) return std::unexpected(CubboError::sign_in_again());
    request.headers = http::header_fields(*headers);
  }
  request.headers.push_back({"Accept", "application/json"});
  request.timeout = kGatewayRequestTimeout;
  request.ca_bundle = gateway.ca_bundle;
  // A body marks an operation that may change something. It carries the operation's id as its
  // idempotency key, so sending the same operation again repeats the same key.
  if (operation.body) {
    request.headers.push_back({"Idempotency-Key", operation.id.to_string()});
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = *operation.body;
  }

  auto worker = settings_account::account_worker_runtime();
  if (!worker) return std::unexpected(CubboError::unavailable());
  return worker->block_on([&]() -> cubbo::CubboResult<cubbo::Operation> {
    // The signal may have fired while the work waited to run, and at this point nothing has been
    // sent.
    if (signal.is_cancelled()) return std::unexpected(CubboError::stopped());
    auto runtime = http::Runtime::create();
    if (!runtime) return std::unexpected(CubboError::unavailable());
    http::BodyCollector collector(kMaxReplyBytes, /*refuse_announced_excess=*/true);
    // Declared after the runtime and so destroyed before it, which removes the waker first.
    SignalStop stop(signal);
    auto sent = (*runtime)->run(request, collector, &stop);
    // The outcomes are kept apart by what the gateway may have seen. A local refusal means nothing
    // was sent, so it is merely unavailable.
    switch (sent.outcome) {
      case http::Outcome::stopped: return std::unexpected(CubboError::stopped());
      case http::Outcome::refused_locally: return std::unexpected(CubboError::unavailable());
      case http::Outcome::complete: break;
      case http::Outcome::ended_by_sink:
      case http::Outcome::failed:
        // Checked first, because going over the limit also ends the transfer early. There the
        // gateway did answer, so the result is an invalid reply and not an unknown one.
        if (collector.over_limit) return std::unexpected(CubboError::invalid_operation());
        // A transfer that broke may have reached the gateway.
        return std::unexpected(CubboError::uncertain());
    }
    // A cancel that arrives after a complete transfer still wins, and the reply is dropped
    // undecoded.
    if (signal.is_cancelled()) return std::unexpected(CubboError::stopped());
    const http::Response& head = collector.response;
    // Redirects are never followed: a redirected reply is refused.
    if (head.final_url != request.url || (head.status >= 300 && head.status <= 399))
      return std::unexpected(CubboError::invalid_operation());
    // Every status outside 300 to 399 gets here, including 4xx and 5xx, so the decoder must handle
    // error replies as well.
    return cubbo::decode_reply(head.status, collector.body);
  });
}

}  // namespace halvo::settings_account_cubbo
