#pragma once
// The provider Chat talks to (`provider.json`), the checks a profile must pass before any turn
// leaves the machine, and the account namespaces that keep the conversations of different
// connections apart. Everything here is pure: no file is read.
//
//   if (auto refused = chat::validate_provider_profile(profile)) return *refused;
//   auto ns = chat::derive_namespace(profile, credential);   // "compatible.<64 hex digits>"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/json/record.h"
#include "foundation/result.h"
#include "ui/chat/chat_records.h"

namespace halvo::ui::chat {

inline constexpr std::string_view kProviderEntry = "provider.json";
inline constexpr std::string_view kDefaultCredentialKey = "xausu-mrnpeqb-kkvsc";
// The maker's account gateway, used by the profile Chat starts with.
inline constexpr std::string_view kDefaultGatewayBaseUrl = "https://cloud.halvo.app/";
inline constexpr std::string_view kComputerScheme = "halvo-computer://";

inline constexpr std::size_t kMaxBaseUrlBytes = 2'048;
inline constexpr std::size_t kMaxModelBytes = 256;
inline constexpr std::size_t kMaxCredentialKeyBytes = 100;
// Keeps a saved profile well inside the credential store's value limit.
inline constexpr std::size_t kMaxComputerCommandBytes = 4'096;
inline constexpr std::size_t kMaxAccountIdBytes = 256;

inline constexpr std::string_view kComputerSchemeRequired = "The computer session address must use halvo-computer://.";
inline constexpr std::string_view kComputerAddressInvalid = "The computer session address or model is invalid.";
inline constexpr std::string_view kProviderUrlInvalid = "The provider URL or model is invalid.";
inline constexpr std::string_view kEnterValidBaseUrl = "Enter a valid provider base URL.";
inline constexpr std::string_view kBaseUrlRules =
    "Use an HTTPS provider base URL or an explicit loopback service, without inline credentials, query or fragment.";
inline constexpr std::string_view kGatewayRules = "Halvo Cloud uses its gateway origin with nonstreaming text completions.";
inline constexpr std::string_view kUnsafeCredentialKey =
    "Choose a safe credential-store key; credentials do not belong in the provider profile.";
inline constexpr std::string_view kComputerCommandTooLong =
    "The computer session command is too long; use at most 4,096 bytes.";
inline constexpr std::string_view kInvalidOrigin = "Invalid provider origin.";
inline constexpr std::string_view kInvalidSavedCredential = "Saved provider credential is invalid.";
inline constexpr std::string_view kCorruptProvider = "Provider settings are corrupt. Save an explicit valid profile before sending.";

struct ProviderProfile {
  ProviderKind provider = ProviderKind::halvo_gateway;
  std::string base_url;
  std::string model;
  std::string credential_key;
  bool stream = false;
  bool allow_tools = false;
  std::string computer_command;
  friend bool operator==(const ProviderProfile&, const ProviderProfile&) = default;
};
// Unlike the conversation records, the profile refuses keys it does not know.
constexpr auto json_table(std::type_identity<ProviderProfile>) {
  using namespace json;
  using T = ProviderProfile;
  return record<T>("ProviderProfile", strict, required<With<kProviderKindTable>>("provider", &T::provider),
                   required("base_url", &T::base_url), required("model", &T::model),
                   required("credential_key", &T::credential_key), defaulted("stream", &T::stream),
                   defaulted("allow_tools", &T::allow_tools), defaulted("computer_command", &T::computer_command));
}

ProviderProfile default_provider_profile();
Result<std::string> encode_provider_profile(const ProviderProfile& profile);
// Any failure reads as kCorruptProvider.
std::expected<ProviderProfile, std::string> decode_provider_profile(std::string_view bytes);

// Nothing when the profile may be used, else the one sentence that refuses it.
std::optional<std::string> validate_provider_profile(const ProviderProfile& profile);

// Lowercase hexadecimal SHA-256 of `text` (64 digits).
std::string sha256_hex(std::string_view text);
// prefix + the digest of a, a line feed and b.
std::string scoped_digest_key(std::string_view prefix, std::string_view a, std::string_view b);
// The ASCII serialisation of the base URL's origin ("null" for an opaque one), without a
// trailing "/".
std::expected<std::string, std::string> provider_origin_text(std::string_view base_url);

// The namespace while no credential is stored: "unbound.<kind>.<digest(base_url, credential_key)>".
std::string unbound_namespace(const ProviderProfile& profile);
// The namespace of the profile with the stored credential (none when nothing is stored).
std::expected<std::string, std::string> derive_namespace(const ProviderProfile& profile,
                                                         std::optional<std::string_view> credential);
// The connection a conversation made now belongs to; the gateway without a credential has none.
std::expected<std::optional<ConnectionIdentity>, std::string> current_identity(
    const ProviderProfile& profile, std::optional<std::string_view> credential);
// "accountId" of a saved account session when it is usable: 1 to 256 bytes, no control character.
std::optional<std::string> saved_account_id(std::string_view credential);

// The namespace Chat works under while bound to an invitation: the id in lower case, ".", and
// the digest of the endpoint.
std::string invitation_namespace(const InvitationSummary& invitation);

}  // namespace halvo::ui::chat
