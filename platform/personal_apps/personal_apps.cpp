/*
 * Fetches and checks the catalogue of personal apps, encodes and names saved inventories, builds
 * page paths and claims private pages. A fetch verifies the stored account, streams the response
 * into a size-bounded collector, then decodes and validates it and checks the gateway before
 * returning anything. Cancellation runs through one mutex-guarded state with two ends: a flag that
 * writes it and a watch that the network calls poll through a callback. Decoding settles only the
 * shape of the data, so validation must follow it before a catalogue is used.
 */
#include "platform/personal_apps/personal_apps.h"

#include "domain/validators/unicode_text.h"
#include "foundation/file_digest.h"
#include "foundation/json/record.h"
#include "foundation/utf8.h"
#include "foundation/uuid/uuid.h"
#include "platform/accounts/account_requests.h"

namespace halvo::personal_apps {

// Binds keys to members and no more. The form of the id, the path and the length limits are
// checked in validate_catalog, so an app that decodes is not yet a valid one.
constexpr auto json_table(std::type_identity<PersonalApp>) {
  using namespace halvo::json;
  return record<PersonalApp>("PersonalApp", lenient, required("id", &PersonalApp::id),
                             required("name", &PersonalApp::name), required("description", &PersonalApp::description),
                             required("activeVersion", &PersonalApp::active_version),
                             required("updatedAt", &PersonalApp::updated_at),
                             required("openPath", &PersonalApp::open_path), required("canEdit", &PersonalApp::can_edit));
}

constexpr auto json_table(std::type_identity<Catalog>) {
  using namespace halvo::json;
  return record<Catalog>("Catalog", lenient, required("apps", &Catalog::apps));
}

// Serves both encode_inventory and decode_inventory, so renaming a key here also changes what can
// be read back from inventories already saved. The member is `ns` because `namespace` is a
// reserved word.
constexpr auto json_table(std::type_identity<Inventory>) {
  using namespace halvo::json;
  return record<Inventory>("Inventory", lenient, required("origin", &Inventory::origin),
                           required("namespace", &Inventory::ns), required("apps", &Inventory::apps));
}

// Held jointly by a flag and its watch, so it lasts until the later of the two is gone. The mutex
// guards the three fields below it.
class CancelState {
 public:
  std::mutex mutex;
  bool value = false;
  // Counts calls of set, including those that store the same value again. A flag raised and
  // lowered between two polls therefore still shows as a change.
  std::uint64_t changes = 0;
  // Becomes true when the flag is destroyed or assigned over, and stays so.
  bool closed = false;
};

namespace {

using kind = ServiceErrorKind;

ServiceError refresh_unreachable() {
  return ServiceError::make(kind::unreachable, "Your apps could not be refreshed. Saved apps are still available.");
}
ServiceError catalog_unreadable() {
  return ServiceError::make(kind::unreachable, "The personal-app catalog could not be read.");
}
ServiceError catalog_too_large() {
  return ServiceError::make(kind::limit, "The personal-app catalog exceeds its size limit.");
}

// Gathers the body in memory. Where a callback returns false it has first set the error, so
// fetch_catalog can tell a refusal made here from a failed transfer, and must look at error()
// before it uses body().
class CatalogCollector final : public http::ResponseSink {
 public:
  explicit CatalogCollector(std::string endpoint) : endpoint_(std::move(endpoint)) {}
  bool on_response(const http::Response& head) override {
    // The final URL must equal the requested one, so an answer reached through a redirect to
    // another URL is refused even with status 200.
    if (head.final_url != endpoint_ || head.status != 200) {
      error_ = settings_account::unexpected_response();
      return false;
    }
    if (head.content_length && *head.content_length > kMaxCatalogBytes) {
      error_ = catalog_too_large();
      return false;
    }
    // The declared length only guides the allocation. Without one, 65,536 bytes are reserved, or
    // the limit if that is smaller.
    body_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(head.content_length.value_or(65'536), kMaxCatalogBytes)));
    return true;
  }
  bool on_body(std::string_view chunk) override {
    // Catches a body that is longer than declared or came with no length. The body never passes
    // the limit, so the subtraction cannot wrap, whereas adding the sizes could: with 10 bytes
    // left, a chunk of 10 fits and one of 11 is refused.
    if (chunk.size() > kMaxCatalogBytes - body_.size()) {
      error_ = catalog_too_large();
      return false;
    }
    body_.append(chunk);
    return true;
  }
  const std::optional<ServiceError>& error() const { return error_; }
  const std::string& body() const { return body_; }

 private:
  std::string endpoint_;
  std::optional<ServiceError> error_;
  std::string body_;
};

// Counts what a reader sees as characters, not bytes: an "e" followed by a combining accent is
// one.
bool within(std::string_view text, std::size_t characters) { return unicode_text::grapheme_count(text) <= characters; }

// None of these bytes needs escaping in a URL path, which is why app_page_path can append a
// checked token as it stands.
bool is_token_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// ---- cancellation flag

CancelFlag& CancelFlag::operator=(CancelFlag&& other) noexcept {
  if (this != &other) {
    // Must come before the state is replaced: watches of the old flag would otherwise never learn
    // that nobody can set it any more.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

CancelFlag::~CancelFlag() { close(); }

void CancelFlag::close() {
  if (!state_) return;
  std::lock_guard guard(state_->mutex);
  state_->closed = true;
}

// Any call cancels a fetch under way, even set(false), since the fetch compares the count of
// changes and not the value.
void CancelFlag::set(bool value) const {
  if (!state_) return;  // moved from
  std::lock_guard guard(state_->mutex);
  state_->value = value;
  ++state_->changes;
}

// Value and count are read under one lock so that they belong together. Read apart, a set(true)
// falling between them would give false with the new count, and the cancellation would go
// unnoticed.
std::pair<bool, std::uint64_t> CancelWatch::read() const {
  std::lock_guard guard(state_->mutex);
  return {state_->value, state_->changes};
}

bool CancelWatch::changed_since(std::uint64_t seen) const {
  std::lock_guard guard(state_->mutex);
  return state_->closed || state_->changes != seen;
}

std::pair<CancelFlag, CancelWatch> make_cancel_flag(bool initial) {
  auto state = std::make_shared<CancelState>();
  // Not counted as a change, so a flag that starts raised shows only in the value from read, not
  // through changed_since(0).
  state->value = initial;
  return {CancelFlag(state), CancelWatch(state)};
}

ServiceError refresh_cancelled() { return ServiceError::make(kind::invalid, "Personal-app refresh cancelled."); }

// ---- catalogue

std::optional<std::string> canonical_app_id(std::string_view text) {
  // 36 is the length of the hyphenated form: 32 hex digits and 4 hyphens. Shorter or longer
  // spellings are refused whatever the parser accepts.
  if (text.size() != 36) return std::nullopt;
  auto id = Uuid::parse(text);
  if (!id) return std::nullopt;
  std::string canonical = id->to_string();
  // Only letter case may differ from the canonical text, so uppercase input passes and comes back
  // in canonical form.
  if (!equals_ignoring_ascii_case(canonical, text)) return std::nullopt;
  return canonical;
}

Result<std::string> encode_inventory(const Inventory& inventory) { return json::encode(inventory); }

Result<Inventory> decode_inventory(std::string_view text) { return json::decode<Inventory>(text); }

// The newline keeps the parts distinct: without it "ab" with "c" and "a" with "bc" would share a
// name. Hashing also keeps characters such as slashes out of the filename. Changing the recipe
// would leave existing entries unfound.
std::string inventory_entry_name(std::string_view origin, std::string_view ns) {
  std::string text(origin);
  text += '\n';
  text += ns;
  return sha256_hex(text) + ".json";
}

Result<private_storage::PrivateStore> open_catalogue_store(const std::string& directory) {
  auto store = private_storage::PrivateStore::open(directory, kInventoryLimit);
  if (!store) return fail(store.error().message);
  return std::move(*store);
}

ServiceResult<Catalog> decode_catalog(std::string_view body) {
  auto catalog = json::decode<Catalog>(body);
  // The body arrived whole: one that is no catalogue is the service's unexpected response.
  if (!catalog) return std::unexpected(settings_account::unexpected_response());
  return std::move(*catalog);
}

bool validate_catalog(const std::vector<PersonalApp>& apps) {
  if (apps.size() > kMaxApps) return false;
  // Views into the ids of `apps`, which stays unchanged during the call. The scan for duplicates
  // is linear for each app, with the count already bounded by kMaxApps.
  std::vector<std::string_view> seen;
  seen.reserve(apps.size());
  for (const auto& app : apps) {
    auto canonical = canonical_app_id(app.id);
    // The id must already be canonical, so two spellings of one UUID cannot slip past the
    // duplicate check. The path must be the prefix and exactly this id, which leaves no room for a
    // further segment or a query.
    bool ok = canonical && *canonical == app.id && app.open_path.starts_with(kAppPathPrefix) &&
              std::string_view(app.open_path).substr(kAppPathPrefix.size()) == app.id &&
              !unicode_text::trim(app.name).empty() && within(app.name, kMaxNameCharacters) &&
              within(app.description, kMaxDescriptionCharacters) && !app.active_version.empty() &&
              within(app.active_version, kMaxVersionCharacters) && within(app.updated_at, kMaxUpdatedAtCharacters);
    if (!ok) return false;
    for (auto earlier : seen)
      if (earlier == app.id) return false;
    seen.push_back(app.id);
  }
  return true;
}

Result<std::string> app_page_path(const AppPage& page) {
  if (std::holds_alternative<NewApp>(page)) return std::string("/dashboard/apps?new=1");
  if (const auto* app = std::get_if<App>(&page)) {
    // More lenient than validate_catalog: an uppercase id is accepted, and the path gets its
    // canonical form.
    auto id = canonical_app_id(app->id);
    if (!id) return fail("Invalid personal-app identifier.");
    return std::string(kAppPathPrefix) + *id;
  }
  // Only an invitation can be left at this point. A further alternative in AppPage would make
  // std::get throw here.
  const auto& token = std::get<Invitation>(page).token;
  bool ok = token.size() >= kMinInvitationBytes && token.size() <= kMaxInvitationBytes;
  for (char c : token) ok = ok && is_token_byte(c);
  if (!ok) return fail("Invalid personal-app invitation.");
  return "/apps/invite/" + token;
}

ServiceResult<Catalog> fetch_catalog(const AccountService& service, const ManagedSession& session,
                                     const CancelWatch& cancel) {
  // Subscribing reads the value once; from then on any change, or a dropped flag, cancels.
  auto [raised, seen] = cancel.read();
  if (raised) return std::unexpected(refresh_cancelled());
  auto cancelled = [&cancel, seen = seen] { return cancel.changed_since(seen); };
  // The cancellation is always looked at first: when both are ready the refresh is cancelled.
  auto finish = [&](auto result) -> decltype(result) {
    if (cancelled()) return std::unexpected(refresh_cancelled());
    return result;
  };

  auto verified = settings_account::verify_stored_account(service, session, cancelled);
  if (cancelled()) return std::unexpected(refresh_cancelled());
  if (!verified) return std::unexpected(verified.error());

  auto endpoint = Url::parse(service.origin() + std::string(kCatalogPath));
  if (!endpoint) return std::unexpected(settings_account::unexpected_response());
  auto connection = HALVO_TRY(ManagedSession::to_chat_credential(service.origin(), session));
  auto headers = HALVO_TRY(chat::credential_headers(connection.credential, service.gateway()));
  http::Request request;
  request.url = endpoint->href();
  request.headers = http::header_fields(headers);
  request.headers.push_back({"Accept", "application/json"});

  CatalogCollector collector(request.url);
  auto sent = service.client().send(request, collector, cancelled);
  // The order picks the message. A refusal by the collector comes before the transport's outcome,
  // so that an oversized catalogue is not reported as unreadable; then no response at all, and
  // last a body that broke off.
  if (sent.outcome == http::Outcome::stopped || cancelled()) return std::unexpected(refresh_cancelled());
  if (collector.error()) return std::unexpected(*collector.error());
  if (!sent.responded) return std::unexpected(refresh_unreachable());
  if (sent.outcome != http::Outcome::complete) return std::unexpected(catalog_unreadable());

  auto catalog = HALVO_TRY(decode_catalog(collector.body()));
  if (!validate_catalog(catalog.apps)) return std::unexpected(settings_account::unexpected_response());
  HALVO_TRY_STATUS(ManagedSession::check_gateway(service, session, false));
  // Looks at the flag once more, so a cancellation that came during decoding or the gateway check
  // still discards the catalogue.
  return finish(ServiceResult<Catalog>(std::move(catalog)));
}

ServiceResult<PrivatePageClaim> claim_private_page(const AccountService& service, const ManagedSession& session,
                                                   std::string_view path, const CancelWatch& cancel) {
  // Checked before the flag is read or a request made, so an unfit session is refused even when
  // the claim was already cancelled.
  if (session.transport != std::optional<std::string>(std::string(kNativeBearerTransport)) || !session.account_id)
    return std::unexpected(ServiceError::make(kind::refused, std::string(kCannotClaim)));
  auto [raised, seen] = cancel.read();
  if (raised) return std::unexpected(settings_account::account_request_cancelled());
  auto cancelled = [&cancel, seen = seen] { return cancel.changed_since(seen); };
  json::Value::Object body;
  body.push_back({"path", json::Value(path)});
  auto reply = HALVO_TRY(settings_account::account_request(service, session, "POST", kClaimPath,
                                                            json::Value::object(std::move(body)), cancelled));
  // A missing key, a value of another type and an empty string all give nullopt, so the check
  // below treats them alike and no partly filled claim is returned.
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const json::Value* v = reply.find(key);
    if (!v || !v->is_string() || v->as_string().empty()) return std::nullopt;
    return v->as_string();
  };
  const json::Value* expires = reply.find("expiresAt");
  auto url = text("url"), token = text("token"), binding = text("binding");
  if (!url || !token || !binding || !expires || !expires->is_number())
    return std::unexpected(settings_account::unexpected_response());
  return PrivatePageClaim{std::move(*url), std::move(*token), std::move(*binding), expires->as_double()};
}

}  // namespace halvo::personal_apps
