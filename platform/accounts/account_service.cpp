/*
 * Turns stored session bytes into a checked ManagedSession and back, and builds the service that
 * reads and writes them. Loading goes through ManagedSession::decode: size limit, strict JSON
 * parse, then check_gateway, which also sends the re-encoded session through the Chat credential
 * loader, so a session accepted here could yield request headers. Saving runs the same check
 * before the store is written. The store is the shared state: load_session and save_session rely
 * on a lock the caller holds, while load_managed_session takes it itself.
 */
#include "platform/accounts/account_service.h"

#include <time.h>

#include <cmath>

#include "foundation/json/reader.h"
#include "foundation/json/writer.h"

namespace halvo {
namespace {

using ServiceErrorKind::invalid;

constexpr std::string_view kSessionRejected = "The account session is expired, invalid or belongs to another gateway.";

// Returns std::unexpected rather than a ServiceResult, so one helper fits functions with different
// result types.
std::unexpected<ServiceError> refuse_credential(std::string_view message) {
  return std::unexpected(ServiceError::credential(std::string(message)));
}
std::unexpected<ServiceError> refuse_input(std::string_view message) {
  return std::unexpected(ServiceError::make(invalid, std::string(message)));
}

// An enumerator is both an index into kMemberKeys and a bit position in the parser's `seen` mask,
// so the two lists must stay in the same order.
enum Member : unsigned { version_bit, origin_bit, cookie_bit, value_bit, expires_bit, account_bit, transport_bit };
constexpr std::string_view kMemberKeys[] = {"version", "origin", "cookieName", "value", "expiresAt", "accountID",
                                            "transport"};
// Bits 0 to 4, version to expiresAt. accountID and transport are bits 5 and 6 and may be absent.
constexpr unsigned kRequiredMembers = 0b11111;

// Peeks first, so a number, null or object is refused without being read as text. The result is a
// copy and does not depend on the reader's view.
bool read_text(json::Reader& reader, std::string& out) {
  if (reader.peek() != '"') return false;
  std::string_view text;
  if (!reader.read_string(text)) return false;
  out.assign(text);
  return true;
}

// An explicit null gives the same empty optional as an absent key, while an empty string is kept
// as a present value.
bool read_optional_text(json::Reader& reader, std::optional<std::string>& out) {
  if (reader.peek() == 'n') {
    out.reset();
    return reader.read_null();
  }
  std::string text;
  if (!read_text(reader, text)) return false;
  out = std::move(text);
  return true;
}

// Whole and fractional numbers both end up as a double; integers above 2^53 may be rounded.
bool read_double(json::Reader& reader, double& out) {
  int c = reader.peek();
  if (c != '-' && (c < '0' || c > '9')) return false;
  json::Number number;
  if (!reader.read_number(number)) return false;
  switch (number.kind) {
    case json::Number::Kind::unsigned_integer: out = static_cast<double>(number.u); break;
    case json::Number::Kind::negative_integer: out = static_cast<double>(number.i); break;
    case json::Number::Kind::floating: out = number.f; break;
  }
  return true;
}

bool read_version(json::Reader& reader, std::uint8_t& out) {
  int c = reader.peek();
  if (c < '0' || c > '9') return false;
  json::Number number;
  // The range check comes before the narrowing cast: 256 is refused here instead of wrapping to
  // version 0.
  if (!reader.read_number(number) || number.kind != json::Number::Kind::unsigned_integer || number.u > 255)
    return false;
  out = static_cast<std::uint8_t>(number.u);
  return true;
}

}  // namespace

// Gives 0 when the clock cannot be read or stands before 1970. Otherwise 12 s and 500,000,000 ns
// give 12.5.
double now_unix_seconds() {
  struct timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// ---- ManagedSession

ManagedSession::ManagedSession(ManagedSession&& other) noexcept
    : version(other.version),
      origin(std::move(other.origin)),
      cookie_name(std::move(other.cookie_name)),
      expires_at(other.expires_at),
      account_id(std::move(other.account_id)),
      transport(std::move(other.transport)) {
  value.swap(other.value);
  wipe(other.value);
}

ManagedSession& ManagedSession::operator=(ManagedSession&& other) noexcept {
  // Without this test, self-assignment would wipe the value it is meant to keep.
  if (this == &other) return *this;
  version = other.version;
  origin = std::move(other.origin);
  cookie_name = std::move(other.cookie_name);
  // Wiped before the swap, so that `other` is handed a cleared string and not this session's old
  // secret.
  wipe(value);
  value.swap(other.value);
  wipe(other.value);
  expires_at = other.expires_at;
  account_id = std::move(other.account_id);
  transport = std::move(other.transport);
  return *this;
}

// Checks shape only: known keys have the right JSON type and appear once, and the required ones
// are present. Version, origin and expiry are left to check_gateway and load_saved_credential. A
// failure gives nullopt without a reason, so the callers choose the message.
std::optional<ManagedSession> ManagedSession::parse_json(std::string_view text) {
  json::Reader reader(text);
  reader.set_redact_strings(true);
  if (reader.peek() != '{' || !reader.begin_object()) return std::nullopt;
  ManagedSession session;
  unsigned seen = 0;
  for (;;) {
    std::string_view key_view;
    bool done = false;
    if (!reader.next_key(key_view, done)) return std::nullopt;
    if (done) break;
    // key_view comes from the reader, so it is copied before colon() moves the reader on.
    std::string key(key_view);
    if (!reader.colon()) return std::nullopt;
    int member = -1;
    for (int i = 0; i < 7; ++i)
      if (key == kMemberKeys[i]) member = i;
    // Unknown keys are skipped before the duplicate test, so they may repeat and a session with
    // extra members still parses.
    if (member < 0) {
      if (!reader.skip_value()) return std::nullopt;
      continue;
    }
    if (seen & (1u << member)) return std::nullopt;  // a key given twice
    seen |= 1u << member;
    bool ok = false;
    switch (member) {
      case version_bit: ok = read_version(reader, session.version); break;
      case origin_bit: ok = read_text(reader, session.origin); break;
      case cookie_bit: ok = read_text(reader, session.cookie_name); break;
      case value_bit: ok = read_text(reader, session.value); break;
      case expires_bit: ok = read_double(reader, session.expires_at); break;
      case account_bit: ok = read_optional_text(reader, session.account_id); break;
      case transport_bit: ok = read_optional_text(reader, session.transport); break;
    }
    if (!ok) return std::nullopt;
  }
  // With expiresAt missing, `seen` is at most 0b1101111; masked with 0b11111 that leaves 0b01111,
  // and the session is refused.
  if (!reader.finish() || (seen & kRequiredMembers) != kRequiredMembers) return std::nullopt;
  return session;
}

ServiceResult<SecretBytes> ManagedSession::encode() const {
  static const ServiceError failure = ServiceError::credential("The account session is invalid.");
  // JSON has no form for NaN or infinity, so such an expiry fails before anything is written.
  if (!std::isfinite(expires_at)) return std::unexpected(failure);
  // 300 bytes of text reserve 6 * 300 + 256 = 2,056 bytes; the 256 covers key names, punctuation
  // and the two numbers. A buffer that had to grow could leave a copy of the secret behind.
  std::size_t texts = origin.size() + cookie_name.size() + value.size() + account_id.value_or("").size() +
                      transport.value_or("").size();
  // Escaping grows a byte to at most six; the writer never moves its buffer past this.
  json::Writer writer(6 * texts + 256);
  writer.begin_object();
  writer.key("version");
  writer.unsigned_integer(version);
  writer.key("origin");
  writer.string(origin);
  writer.key("cookieName");
  writer.string(cookie_name);
  writer.key("value");
  writer.string(value);
  writer.key("expiresAt");
  writer.floating(expires_at);
  // Absent optionals are left out rather than written as null; parse_json reads both the same way.
  if (account_id) {
    writer.key("accountID");
    writer.string(*account_id);
  }
  if (transport) {
    writer.key("transport");
    writer.string(*transport);
  }
  writer.end_object();
  auto text = std::move(writer).finish();
  if (!text) return std::unexpected(failure);
  return SecretBytes(std::move(*text));
}

ServiceResult<ManagedSession> ManagedSession::decode(const AccountService& service, std::string_view bytes,
                                                     bool imported) {
  // The size is tested before parsing, so oversized input never reaches the JSON reader.
  if (bytes.empty() || bytes.size() > kMaxSessionBytes)
    return refuse_credential("The account session exceeds its storage limit or is empty.");
  auto session = parse_json(bytes);
  if (!session) return refuse_credential("The account session is invalid. Import a fresh Cloud session.");
  // Gateway rules are applied before the session is handed out. A missing account id passes here;
  // callers that need one also call verified_account_id.
  HALVO_TRY_STATUS(check_gateway(service, *session, imported));
  return std::move(*session);
}

ServiceResult<void> ManagedSession::check_gateway(const AccountService& service, const ManagedSession& session,
                                                  bool imported) {
  double now = now_unix_seconds();
  double expiry = session.expiry_unix();
  // An imported session may not name a transport at all; a stored one may name none or the native
  // bearer transport.
  bool transport_ok = imported ? !session.transport
                               : (!session.transport || *session.transport == kNativeBearerTransport);
  // An expiry equal to `now` already counts as expired, while an imported session may expire
  // exactly at the lifetime limit. The account id may be absent, but not empty or too long.
  bool ok = session.version == 1 && transport_ok && session.origin == service.origin() && std::isfinite(expiry) &&
            now < expiry && (!imported || expiry <= now + kMaxImportedLifetimeSeconds) &&
            (!session.account_id || (!session.account_id->empty() && session.account_id->size() <= kMaxAccountIdBytes));
  if (!ok) return refuse_credential(kSessionRejected);
  // Runs the path Chat itself uses: encode, load as a saved credential, build headers. This is
  // where the cookie name and the form of the value are checked. The inner error is replaced by
  // the message below.
  auto connection = to_chat_credential(service.origin(), session);
  bool yields_headers = connection && chat::credential_headers(connection->credential, service.gateway()).has_value();
  if (!yields_headers)
    return refuse_credential("The account session is expired or belongs to another gateway. Sign in again.");
  return {};
}

// Stricter than check_gateway, which accepts a session without an account id: here absence is an
// error too.
ServiceResult<std::string> ManagedSession::verified_account_id() const {
  if (!account_id || account_id->empty() || account_id->size() > kMaxAccountIdBytes)
    return refuse_credential("The session has no verified account identity. Import it again.");
  return *account_id;
}

ServiceResult<chat::ProviderConnection> ManagedSession::to_chat_credential(std::string_view gateway_origin,
                                                                           const ManagedSession& session) {
  // `encoded` stays in a local because the loader reads through its view.
  auto encoded = HALVO_TRY(session.encode());
  return chat::load_saved_credential(gateway_origin, encoded.view());
}

// ---- AccountService

bool settings_account::bare_gateway_origin(const Url& url) {
  // The HTTP exception compares the host text exactly, so "localhost" is refused. An absent port
  // is accepted; an explicit 0 is not.
  return url.host && !url.host->empty() &&
         (url.scheme == "https" || (url.scheme == "http" && *url.host == "127.0.0.1")) && url.username.empty() &&
         url.password.empty() && !url.query && !url.fragment && url.pathname() == "/" && !(url.port && *url.port == 0);
}

ServiceResult<AccountService> build_account_service(std::string_view origin, std::shared_ptr<CredentialStore> store,
                                                    std::string_view session_key, http::ClientOptions options) {
  auto url = Url::parse(origin);
  if (!url) return refuse_credential("Choose a valid Cloud gateway origin.");
  if (!settings_account::bare_gateway_origin(*url)) return refuse_credential("Use an HTTPS gateway origin without a path or inline credentials.");
  if (session_key.empty()) return refuse_input("Choose an account credential key.");
  auto client = http::Client::build(std::move(options));
  if (!client) return refuse_input("The account transport could not be initialized.");
  // Sessions are matched against this text by equality, and load_saved_credential derives its own
  // side with provider_origin too. Serializing it any other way would make valid sessions look
  // foreign.
  auto serialized = chat::provider_origin(*url);
  if (!serialized) return refuse_credential("Choose a valid Cloud gateway origin.");
  return AccountService(std::move(*url), std::move(*serialized), std::string(session_key), std::move(store),
                        *client);
}

// Copies of the service share the lock through a shared_ptr, so a guard taken from one copy also
// holds off the others.
ServiceResult<LockGuard> AccountService::lock() const {
  auto guard = lock_->acquire();
  if (!guard) return refuse_input("Account operations are unavailable.");
  return std::move(*guard);
}

// An empty store is an error here, unlike in load_managed_session, which reports it as signed out.
ServiceResult<ManagedSession> AccountService::load_session() const {
  auto bytes = HALVO_TRY(store_->get(session_key_));
  if (!bytes) return refuse_credential("Import an account session to use Cloud settings.");
  auto session = HALVO_TRY(ManagedSession::decode(*this, bytes->view(), false));
  // Called for its check alone; the returned id is dropped.
  HALVO_TRY(session.verified_account_id());
  return session;
}

}  // namespace halvo

namespace halvo::settings_account {
namespace {
// One flag per thread, so a runtime active on one thread does not block account work on another.
thread_local bool g_inside_runtime = false;
}

// The previous flag is saved and put back, so scopes nest: leaving an inner scope keeps the thread
// marked, and leaving the outermost clears it.
WorkerRuntime::Scope::Scope() : outer_(g_inside_runtime) { g_inside_runtime = true; }
WorkerRuntime::Scope::~Scope() { g_inside_runtime = outer_; }
bool WorkerRuntime::inside_runtime() { return g_inside_runtime; }

// The test is made when the runtime is built. An operation already running under block_on is
// inside a Scope, so its attempt to build a second runtime is refused.
ServiceResult<WorkerRuntime> account_worker_runtime() {
  if (WorkerRuntime::inside_runtime())
    return refuse_input("Account operations need their own Settings worker.");
  return WorkerRuntime();
}

// The guard lives until return, covering both the read and the check. A stored session that fails
// its checks is an error, not an empty result, so callers can tell it from being signed out. The
// binding carries no session value.
ServiceResult<std::optional<SessionBinding>> load_managed_session(const AccountService& service) {
  auto guard = HALVO_TRY(service.lock());
  auto bytes = HALVO_TRY(service.store()->get(service.session_key()));
  if (!bytes) return std::optional<SessionBinding>();
  auto session = HALVO_TRY(ManagedSession::decode(service, bytes->view(), false));
  auto account = HALVO_TRY(session.verified_account_id());
  return std::optional<SessionBinding>(SessionBinding{service.origin(), std::move(account), session.expiry_unix()});
}

ServiceError session_save_error() {
  return ServiceError::credential("The private account session could not be saved and verified.");
}

// Turns a read that succeeded but found nothing into a save failure.
ServiceResult<SecretBytes> require_saved_session(std::optional<SecretBytes> read_back) {
  if (!read_back) return std::unexpected(session_save_error());
  return std::move(*read_back);
}

ServiceResult<void> save_session(const AccountService& service, const ManagedSession& session, bool imported) {
  // Checked before the write, so a refused session leaves the stored one untouched.
  HALVO_TRY_STATUS(ManagedSession::check_gateway(service, session, imported));
  auto encoded = session.encode();
  // The same limit decode applies, so what is stored here is not later refused for its size.
  if (!encoded || encoded->size() > kMaxSessionBytes) return std::unexpected(session_save_error());
  HALVO_TRY_STATUS(service.store()->put(service.session_key(), encoded->view()));
  auto read_back = HALVO_TRY(service.store()->get(service.session_key()));
  auto saved = HALVO_TRY(require_saved_session(std::move(read_back)));
  // Success means the store returned the same bytes, not merely that put reported no error.
  if (saved.view() != encoded->view()) return std::unexpected(session_save_error());
  return {};
}

}  // namespace halvo::settings_account
