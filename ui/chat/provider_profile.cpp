/*
 * Decides whether a provider profile may be used, and derives the names that keep one connection's
 * conversations apart from another's. The profile is validated first, its base URL is reduced to
 * an origin, the stored credential is checked for the profile's kind, and a SHA-256 digest over
 * the origin and the account or credential gives the namespace. The identity of a conversation is
 * built by the same steps in the same order, so both refuse bad input with the same sentence.
 * Changing what enters a digest gives existing connections new namespaces. No state is kept
 * between calls.
 */
#include "ui/chat/provider_profile.h"

#include <openssl/evp.h>

#include <array>

#include "domain/validators/unicode_text.h"
#include "foundation/url/url.h"
#include "foundation/utf8.h"
#include "platform/accounts/chat_credential.h"

namespace halvo::ui::chat {
namespace {

using Refusal = std::optional<std::string>;

Refusal refuse(std::string_view sentence) { return std::string(sentence); }

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, bytes C2 80 to C2 9F).
bool text_has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    // C2 alone decides nothing: C2 A0, the no-break space, passes, while C2 85 is refused. The
    // bound test keeps a C2 at the very end from reading past the text.
    if (byte == 0xc2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

// The limit counts bytes, not characters, and is inclusive. Empty text passes, which lets a
// profile leave its model blank.
bool plain_text(std::string_view text, std::size_t max_bytes) {
  return text.size() <= max_bytes && !text_has_control_character(text);
}

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// Unlike isalnum this does not depend on the locale and accepts negative char values, so bytes of
// non-ASCII text are simply refused.
bool ascii_alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The credential key names one file of the credential store, so it must be one safe name.
bool safe_credential_key(std::string_view key) {
  // A leading letter or digit rules out names such as ".key" and "-key". The empty test must come
  // before front(), which is undefined on an empty view.
  if (key.empty() || key.size() > kMaxCredentialKeyBytes || !ascii_alphanumeric(key.front())) return false;
  for (char c : key)
    if (!ascii_alphanumeric(c) && c != '.' && c != '_' && c != '-') return false;
  // The loop has already refused slashes; this limits what dots can do: "a.b" passes, "a..b" and
  // "key." fail.
  return !key.ends_with('.') && key.find("..") == std::string_view::npos;
}

// The label becomes part of the unbound namespace, so renaming one gives existing profiles of that
// kind a different namespace.
std::string_view kind_label(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::halvo_gateway: return "gateway";
    case ProviderKind::open_ai_compatible: return "compatible";
    case ProviderKind::halvo_computer: return "computer";
  }
  return "gateway";
}

Refusal validate_remote(const ProviderProfile& profile) {
  const std::string& base = profile.base_url;
  // A shorter size after trimming means white space at an end. It is refused rather than removed,
  // because the base URL is later digested exactly as stored.
  if (!plain_text(base, kMaxBaseUrlBytes) || unicode_text::trim(base).size() != base.size() ||
      !plain_text(profile.model, kMaxModelBytes))
    return refuse(kProviderUrlInvalid);
  auto url = Url::parse(base);
  if (!url) return refuse(kEnterValidBaseUrl);
  bool loopback = url->host && is_loopback_host(*url->host);
  std::string path = url->pathname();
  // Trailing slashes are dropped in this view for the endpoint test alone, so
  // /v1/chat/completions/ is caught too; the tests for % and // still see the whole path.
  std::string_view trimmed = path;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  bool ok = (url->scheme == "https" || (url->scheme == "http" && loopback)) && url->username.empty() &&
            url->password.empty() && !url->query && !url->fragment && !(url->port && *url->port == 0) &&
            path.find('%') == std::string::npos && path.find("//") == std::string::npos &&
            !trimmed.ends_with("/chat/completions");
  if (!ok) return refuse(kBaseUrlRules);
  if (profile.provider == ProviderKind::halvo_gateway &&
      (path != "/" || (url->scheme == "http" && *url->host != "127.0.0.1") || profile.stream || profile.allow_tools))
    return refuse(kGatewayRules);
  return std::nullopt;
}

// The "accountId" member of a saved account session, as the one record of interest.
struct AccountIdentifier {
  std::optional<std::string> account_id;
};
// Lenient, so the other members of a session do not make decoding fail.
constexpr auto json_table(std::type_identity<AccountIdentifier>) {
  using namespace json;
  return record<AccountIdentifier>("AccountIdentifier", lenient,
                                   optional("accountId", &AccountIdentifier::account_id));
}

// The digest lets two identities be compared without keeping the credential itself in them.
std::string credential_account(std::string_view credential) { return "credential:" + sha256_hex(credential); }

}  // namespace

ProviderProfile default_provider_profile() {
  ProviderProfile profile;
  // stream and allow_tools keep their false defaults, which the gateway rules require, and the
  // empty model is accepted by validation.
  profile.provider = ProviderKind::halvo_gateway;
  profile.base_url = std::string(kDefaultGatewayBaseUrl);
  profile.credential_key = std::string(kDefaultCredentialKey);
  return profile;
}

Result<std::string> encode_provider_profile(const ProviderProfile& profile) { return json::encode(profile); }

std::expected<ProviderProfile, std::string> decode_provider_profile(std::string_view bytes) {
  auto profile = json::decode<ProviderProfile>(bytes, {.redact_strings = true});
  if (!profile) return std::unexpected(std::string(kCorruptProvider));
  return std::move(*profile);
}

std::optional<std::string> validate_provider_profile(const ProviderProfile& profile) {
  // Computer addresses take their own branch because validate_remote accepts no scheme but http
  // and https.
  if (profile.provider == ProviderKind::halvo_computer) {
    if (!profile.base_url.starts_with(kComputerScheme)) return refuse(kComputerSchemeRequired);
    const std::string& base = profile.base_url;
    if (!plain_text(base, kMaxBaseUrlBytes) || unicode_text::trim(base).size() != base.size() ||
        !plain_text(profile.model, kMaxModelBytes))
      return refuse(kComputerAddressInvalid);
  } else if (auto refused = validate_remote(profile)) {
    return refused;
  }
  if (profile.computer_command.size() > kMaxComputerCommandBytes) return refuse(kComputerCommandTooLong);
  // Every kind reads its credential under this key, the computer session included.
  if (!safe_credential_key(profile.credential_key)) return refuse(kUnsafeCredentialKey);
  return std::nullopt;
}

// Hashes the bytes as they are, so texts that differ in case or by a trailing slash give different
// digests.
std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x4f becomes "4f".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

std::string scoped_digest_key(std::string_view prefix, std::string_view a, std::string_view b) {
  std::string joined;
  joined.reserve(a.size() + 1 + b.size());
  // The line feed marks where a ends; without it "ab" with "c" and "a" with "bc" would share a
  // digest. This holds while a itself has no line feed.
  joined.append(a).push_back('\n');
  joined.append(b);
  return std::string(prefix) + sha256_hex(joined);
}

std::expected<std::string, std::string> provider_origin_text(std::string_view base_url) {
  auto url = Url::parse(base_url);
  if (!url) return std::unexpected(std::string(kInvalidOrigin));
  bool tuple = url->host && !url->host->empty() &&
               (url->scheme == "http" || url->scheme == "https" || url->scheme == "ws" || url->scheme == "wss" ||
                url->scheme == "ftp");
  // A success, not an error: a halvo-computer address that parses ends here, since its scheme is
  // not in the list.
  if (!tuple) return std::string("null");
  auto origin = ::halvo::chat::provider_origin(*url);
  if (!origin) return std::unexpected(std::string(kInvalidOrigin));
  std::string text = std::move(*origin);
  while (text.ends_with('/')) text.pop_back();
  return text;
}

std::string unbound_namespace(const ProviderProfile& profile) {
  return scoped_digest_key("unbound." + std::string(kind_label(profile.provider)) + ".", profile.base_url,
                           profile.credential_key);
}

// Failures are not reported: text that is not JSON and an id of 257 bytes both give nothing, and
// the callers here then fall back on the credential.
std::optional<std::string> saved_account_id(std::string_view credential) {
  auto record = json::decode<AccountIdentifier>(credential, {.redact_strings = true});
  if (!record || !record->account_id) return std::nullopt;
  const std::string& id = *record->account_id;
  if (id.empty() || id.size() > kMaxAccountIdBytes || text_has_control_character(id)) return std::nullopt;
  return id;
}

namespace {

// The credential checks the account service makes for the profile's kind; the computer
// session's address is no web origin, so only its credential text is checked.
std::optional<std::string> check_credential(const ProviderProfile& profile, std::string_view credential) {
  if (profile.provider == ProviderKind::halvo_gateway) {
    // Only the error matters here; the loaded credential is dropped.
    auto loaded = ::halvo::chat::load_saved_credential(profile.base_url, credential);
    if (!loaded) return loaded.error().message;
    return std::nullopt;
  }
  auto checked = profile.provider == ProviderKind::halvo_computer
                     ? ::halvo::chat::check_api_key(credential)
                     : ::halvo::chat::check_compatible_credential(profile.base_url, credential);
  if (!checked) return checked.error().message;
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> derive_namespace(const ProviderProfile& profile,
                                                         std::optional<std::string_view> credential) {
  if (auto refused = validate_provider_profile(profile)) return std::unexpected(std::move(*refused));
  auto origin = HALVO_TRY(provider_origin_text(profile.base_url));
  bool gateway = profile.provider == ProviderKind::halvo_gateway;
  std::string_view local_prefix = profile.provider == ProviderKind::halvo_computer ? "computer." : "compatible.";
  if (!credential) {
    if (gateway) return unbound_namespace(profile);
    return scoped_digest_key(local_prefix, origin, "anonymous");
  }
  // Tested before the check for the kind, so malformed bytes get this fixed sentence.
  if (!is_valid_utf8(*credential)) return std::unexpected(std::string(kInvalidSavedCredential));
  if (auto refused = check_credential(profile, *credential)) return std::unexpected(std::move(*refused));
  if (!gateway) return scoped_digest_key("compatible.", origin, *credential);
  auto account = saved_account_id(*credential);
  // The account id comes first so that a renewed session of the same account keeps its namespace.
  // Without a usable id, a new credential means a new namespace.
  return scoped_digest_key("halvo.", origin, account ? std::string_view(*account) : *credential) + ".completions";
}

std::expected<std::optional<ConnectionIdentity>, std::string> current_identity(
    const ProviderProfile& profile, std::optional<std::string_view> credential) {
  if (auto refused = validate_provider_profile(profile)) return std::unexpected(std::move(*refused));
  auto origin = HALVO_TRY(provider_origin_text(profile.base_url));
  ConnectionIdentity identity{profile.provider, origin, profile.base_url, {}};
  if (!credential) {
    switch (profile.provider) {
      // A success holding no identity, which callers must tell apart from the error case.
      case ProviderKind::halvo_gateway: return std::optional<ConnectionIdentity>();
      case ProviderKind::open_ai_compatible: identity.account = "anonymous"; break;
      case ProviderKind::halvo_computer: identity.account = "local-computer"; break;
    }
    return identity;
  }
  if (!is_valid_utf8(*credential)) return std::unexpected(std::string(kInvalidSavedCredential));
  if (auto refused = check_credential(profile, *credential)) return std::unexpected(std::move(*refused));
  // A session without a usable account id falls out of this block and is identified by its
  // credential's digest. The prefixes "account:" and "credential:" keep the two forms from
  // matching each other.
  if (profile.provider == ProviderKind::halvo_gateway) {
    if (auto account = saved_account_id(*credential)) {
      identity.account = "account:" + *account;
      return identity;
    }
  }
  identity.account = credential_account(*credential);
  return identity;
}

std::string invitation_namespace(const InvitationSummary& invitation) {
  std::string id = invitation.id;
  // Two spellings of an id that differ in case give one namespace; the endpoint is hashed without
  // such folding.
  for (char& c : id)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return id + "." + sha256_hex(invitation.endpoint);
}

}  // namespace halvo::ui::chat
