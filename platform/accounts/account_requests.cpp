/*
 * Sends authenticated JSON requests to the account service and turns failures of transport,
 * status, size or content into a ServiceError. The general request function builds the call from a
 * service and a managed session, collects the reply under a size limit and returns parsed JSON.
 * The workspace and profile fetches sit on top of it and check the fields they need. The session
 * lookup at the end ties them together: it takes the lock, loads the session, confirms that the
 * service reports the same account, and only then asks for the profile.
 */
#include "platform/accounts/account_requests.h"

#include "foundation/secret_bytes.h"
#include "foundation/utf8.h"

#include "domain/validators/unicode_text.h"

namespace halvo::settings_account {
namespace {

using kind = ServiceErrorKind;

ServiceError make(ServiceErrorKind k, std::string_view message) { return ServiceError::make(k, std::string(message)); }

// Collects a reply body of at most the account limit; an announced or received excess stops
// the exchange before it is held.
class BodyCollector final : public http::ResponseSink {
 public:
  bool on_response(const http::Response& head) override {
    head_ = head;
    // A length equal to the limit is still accepted. The flag is what later lets the caller tell
    // an oversized reply from a broken one, as both end the exchange early.
    if (head.content_length && *head.content_length > kMaxAccountResponseBytes) {
      over_limit_ = true;
      return false;
    }
    // Without an announced length the first reservation is 16384 bytes, or the limit if that is
    // smaller.
    body_.reserve_more(static_cast<std::size_t>(std::min<std::uint64_t>(
        head.content_length.value_or(16'384), kMaxAccountResponseBytes)));
    return true;
  }
  bool on_body(std::string_view chunk) override {
    // The body never grows past the limit, so this subtraction cannot wrap, whereas adding the
    // sizes first could. With 10 bytes of room left, a chunk of 10 is taken and one of 11 is
    // refused.
    if (chunk.size() > kMaxAccountResponseBytes - body_.size()) {
      over_limit_ = true;
      return false;
    }
    // Asks for as much again as is already held, so many small chunks need few reservations. With
    // a capacity of 16384, 16000 bytes held and a chunk of 1000, it asks for 16384 more if the
    // limit leaves that room. The cap cannot fall below the chunk size, because the check above
    // has made sure the chunk fits.
    if (body_.capacity() - body_.size() < chunk.size())
      body_.reserve_more(std::min(std::max(body_.capacity(), chunk.size()), kMaxAccountResponseBytes - body_.size()));
    body_.append(chunk.data(), chunk.size());
    return true;
  }
  const http::Response& head() const { return head_; }
  bool over_limit() const { return over_limit_; }
  const SecretBytes& body() const { return body_; }

 private:
  http::Response head_;
  bool over_limit_ = false;
  SecretBytes body_;
};

// UTF-8 validity is checked first, so the scalar count at the end works on well-formed text. The
// length limit counts characters, not bytes: a two-byte letter counts once.
bool valid_display_name(std::string_view name) {
  if (!is_valid_utf8(name)) return false;
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up would be negative and be rejected as control
    // characters without this cast.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return unicode_text::scalar_count(name) <= kMaxDisplayNameCharacters;
}

}  // namespace

ServiceError unexpected_response() { return make(kind::unexpected, "The account service returned an unexpected response."); }
ServiceError sign_in_unreachable() { return make(kind::unreachable, "The sign-in service could not be reached."); }
// The message stays fixed; the HTTP status and the route travel in their own fields.
ServiceError sign_in_refused(std::uint16_t status, std::string_view route) {
  ServiceError error = make(kind::refused, "The sign-in service refused the request.");
  error.status = status;
  error.detail = std::string(route);
  return error;
}
ServiceError account_request_cancelled() { return make(kind::stopped, "The account request was cancelled."); }

// Returns the parsed reply only if the exchange completed, came from the requested address, had a
// 2xx status and carries a true "ok"; callers still have to check the other fields they read.
ServiceResult<json::Value> account_request(const AccountService& service, const ManagedSession& session,
                                           std::string_view method, std::string_view path,
                                           const std::optional<json::Value>& body,
                                           const std::function<bool()>& cancelled) {
  // The path is joined to the origin as plain text, so without a leading slash its first
  // characters could become part of the host name or port.
  if (!path.starts_with('/')) return std::unexpected(unexpected_response());
  auto url = Url::parse(service.origin() + std::string(path));
  if (!url) return std::unexpected(unexpected_response());
  // The parsed form is used both for sending and for the comparison with the final address, so
  // differences in spelling do not look like a redirect.
  std::string target = url->href();
  auto connection = HALVO_TRY(ManagedSession::to_chat_credential(service.origin(), session));
  auto headers = HALVO_TRY(chat::credential_headers(connection.credential, service.gateway()));

  http::Request request;
  request.method = std::string(method);
  request.url = target;
  request.headers = http::header_fields(headers);
  request.headers.push_back({"Accept", "application/json"});
  if (body) {
    auto encoded = json::write(*body);
    if (!encoded) return std::unexpected(unexpected_response());
    request.body = std::move(*encoded);
    request.headers.push_back({"Content-Type", "application/json"});
  }

  BodyCollector collector;
  auto sent = service.client().send(request, collector, cancelled);
  switch (sent.outcome) {
    case http::Outcome::complete: break;
    case http::Outcome::stopped: return std::unexpected(account_request_cancelled());
    case http::Outcome::refused_locally:
    case http::Outcome::failed:
    case http::Outcome::ended_by_sink:
      // The three outcomes are told apart by how far the exchange got: no response means
      // unreachable, a response stopped by the collector means too large, and anything else means
      // the reply broke off.
      if (!sent.responded)
        return std::unexpected(make(kind::unreachable, "The account service could not be reached. Refresh to try again."));
      if (collector.over_limit()) return std::unexpected(make(kind::limit, "The account response exceeds its size limit."));
      return std::unexpected(make(kind::unreachable, "The account response could not be read."));
  }
  // A different final address means a redirect was followed, so the reply is dropped before its
  // status or body is used.
  if (collector.head().final_url != target) return std::unexpected(unexpected_response());
  std::uint16_t status = collector.head().status;
  if (status < 200 || status > 299) {
    ServiceError error = make(kind::refused, "The account service refused the request.");
    error.status = status;
    error.detail = std::string(path);
    return std::unexpected(std::move(error));
  }
  auto value = json::parse(collector.body().view());
  if (!value) return std::unexpected(unexpected_response());
  const json::Value* ok = value->find("ok");
  // A missing "ok", the string "true" and a plain false are all rejected, even under status 200.
  if (ok == nullptr || !ok->is_bool() || !ok->as_bool()) return std::unexpected(unexpected_response());
  return std::move(*value);
}

ServiceResult<std::string> fetch_account_workspace(const AccountService& service, const ManagedSession& session,
                                                   const std::function<bool()>& cancelled) {
  auto reply = HALVO_TRY(account_request(service, session, "GET", kAccountPath, std::nullopt, cancelled));
  const json::Value* workspace = reply.find("workspaceId");
  // The size is measured in bytes, and an id of exactly kMaxWorkspaceIdBytes passes.
  if (workspace == nullptr || !workspace->is_string() || workspace->as_string().empty() ||
      workspace->as_string().size() > kMaxWorkspaceIdBytes)
    return std::unexpected(unexpected_response());
  return workspace->as_string();
}

// Compares the workspace id the service reports for these credentials with the account id held in
// the session. A failed request is returned as its own error, so the credential error is kept for
// a real difference.
ServiceResult<void> verify_stored_account(const AccountService& service, const ManagedSession& session,
                                          const std::function<bool()>& cancelled) {
  auto workspace = HALVO_TRY(fetch_account_workspace(service, session, cancelled));
  auto account = HALVO_TRY(session.verified_account_id());
  if (workspace != account)
    return std::unexpected(ServiceError::credential("The stored session account changed. Import a fresh account session."));
  return {};
}

// The account id comes from the session and the reply supplies only the display name. The reply is
// not compared with the account here, so the caller runs verify_stored_account first.
ServiceResult<CurrentSession> fetch_account_profile(const AccountService& service, const ManagedSession& session) {
  auto reply = HALVO_TRY(account_request(service, session, "GET", kProfilePath));
  auto account = HALVO_TRY(session.verified_account_id());
  // A profile without a readable display name shows as an empty name.
  std::string display_name;
  const json::Value* profile = reply.find("profile");
  // A reply without a profile object leads to a null name here rather than an error.
  const json::Value* name = profile != nullptr ? profile->find("displayName") : nullptr;
  if (name != nullptr && name->is_string() && valid_display_name(name->as_string())) display_name = name->as_string();
  return CurrentSession{std::move(account), std::move(display_name)};
}

}  // namespace halvo::settings_account

namespace halvo {

ServiceResult<settings_account::CurrentSession> AccountService::current_session() const {
  // The guard stays in scope until the function returns, so the lock covers loading the session
  // and both requests made with it.
  auto guard = HALVO_TRY(lock());
  auto session = HALVO_TRY(load_session());
  auto runtime = HALVO_TRY(settings_account::account_worker_runtime());
  return runtime.block_on([&]() -> ServiceResult<settings_account::CurrentSession> {
    // An account mismatch or a failed check returns here, before the profile is requested.
    HALVO_TRY_STATUS(settings_account::verify_stored_account(*this, session));
    return settings_account::fetch_account_profile(*this, session);
  });
}

}  // namespace halvo
