#pragma once
// A conversation's own settings (name, purpose, instructions, style, reference notes and texts,
// model overrides): the .config file and store form, the lenient stored reading that keeps
// newer settings intact, the strict import, the limits, and the context sent ahead of a message.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/result.h"

namespace halvo::chat {

inline constexpr std::size_t kMaxConfigFileBytes = 256'000;
inline constexpr std::size_t kMaxStoredSettingsBytes = 65'536;
inline constexpr std::size_t kMaxNameCharacters = 80;
inline constexpr std::size_t kMaxPurposeCharacters = 120;
inline constexpr std::size_t kMaxAvatarSeedCharacters = 100;
inline constexpr std::size_t kMaxReferenceNotesCharacters = 12'000;
inline constexpr std::size_t kMaxInstructionsCharacters = 2'000;
inline constexpr std::size_t kMaxStyleCharacters = 120;
inline constexpr std::size_t kMaxAttachments = 5;
inline constexpr std::size_t kMaxAttachmentTitleCharacters = 255;
inline constexpr std::size_t kMaxAttachmentContentCharacters = 12'000;
inline constexpr std::size_t kMaxAttachmentContentTotalCharacters = 40'000;
inline constexpr std::size_t kMaxCloudSetupCharacters = 7'000;

inline constexpr std::string_view kInvalidSetup = "This conversation setup is invalid or requires a newer Halvo version.";
inline constexpr std::string_view kNoSessionOverrides =
    "This session does not support per-conversation model, gateway, or tool overrides.";

struct ConversationAttachment {
  std::string id;
  std::string title;
  std::string content;
  double attachedAt = 0.0;
  friend bool operator==(const ConversationAttachment&, const ConversationAttachment&) = default;
};

struct ConfigurationFields {
  std::int64_t schemaVersion = 1;
  std::string name;
  std::string purpose;
  std::string avatarSeed;
  std::optional<std::string> instructions;
  std::optional<std::string> modelID;
  std::optional<std::string> gatewayID;
  std::optional<std::vector<std::string>> enabledToolIDs;
  std::string referenceNotes;
  std::vector<ConversationAttachment> attachments;
  std::optional<std::string> language;
  std::optional<std::string> detailLevel;
  std::optional<std::string> formatting;
  std::optional<std::string> workingStyle;
  // The whole object of a setting written by a newer version, kept as read.
  std::optional<json::Value> retained;
  friend bool operator==(const ConfigurationFields&, const ConfigurationFields&) = default;
};

struct ConfigurationImportError {
  enum class Kind : std::uint8_t {
    choose_file = 0,
    too_large = 1,
    malformed = 2,
    unrecognized_fields = 3,
    unsupported_version = 4,
    over_storage_limits = 5,
    cloud_setup_too_long = 6,
    carried = 7,
    unreadable = 8,
  };
  Kind kind = Kind::malformed;
  std::string carried_message;  // kind 7 only

  std::string message() const;
  friend bool operator==(const ConfigurationImportError&, const ConfigurationImportError&) = default;
};

template <typename T>
using ImportResult = std::expected<T, ConfigurationImportError>;

Result<ConfigurationFields> read_conversation_settings(const json::Value& value);
ImportResult<ConfigurationFields> import_conversation_settings(std::string_view bytes, bool cloud);
std::expected<void, ConfigurationImportError> validate_and_encode_settings(const ConfigurationFields& fields);
// Nothing when the record is usable; otherwise the message that says it is not.
std::optional<std::string> encode_conversation_settings(const ConfigurationFields& fields);
// The one JSON form, used by the export and by the conversation store.
Result<std::string> write_conversation_settings(const ConfigurationFields& fields);
std::string compose_settings_context(const ConfigurationFields& fields, std::string_view message);
// The text to send in a session, or the message that refuses the settings.
std::expected<std::string, std::string> settings_for_session(const ConfigurationFields& fields, std::string_view message);

// Bytes a number takes in the conversation store's float notation.
std::size_t stored_number_length(double value);

}  // namespace halvo::chat
