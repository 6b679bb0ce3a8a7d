#pragma once
// A group conversation sends one message to two to eight Cloud conversations: when a saved group
// is well formed, the text composed for one member, and the Cloud message limit.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/chat/conversation_settings.h"
#include "foundation/result.h"

namespace halvo::chat {

inline constexpr std::size_t kMinGroupMembers = 2;
inline constexpr std::size_t kMaxGroupMembers = 8;
inline constexpr std::size_t kMaxGroupTitleCharacters = 80;
inline constexpr std::size_t kCurrentReplyContextCharacters = 700;
inline constexpr std::size_t kEarlierContextCharacters = 300;
inline constexpr std::size_t kEarlierContextMessages = 3;
inline constexpr std::size_t kMaxGroupContextCharacters = 1'400;
inline constexpr std::size_t kMaxCloudMessageCharacters = 8'000;
inline constexpr std::size_t kMaxCloudMessageJsonBytes = 16'384;

inline constexpr std::string_view kInvalidGroup =
    "Groups require a name and two to eight Cloud conversations with at least two different profiles.";
inline constexpr std::string_view kInvalidDeliveries = "Saved group delivery membership is invalid.";
inline constexpr std::string_view kMissingGroupMessage = "The group message is missing.";
inline constexpr std::string_view kMissingRecipient = "The group recipient is missing.";
inline constexpr std::string_view kOverCloudLimit = "This saved setup and group message exceed the Cloud message limit.";

struct GroupMember {
  std::string id;
  std::string title;
  std::string botId;
};

struct GroupDelivery {
  std::string member_id;
  std::optional<std::string> reply;
  std::optional<std::string> request_message;
  ConfigurationFields configuration;
};

struct GroupMessage {
  std::string id;
  std::string text;
  std::vector<GroupDelivery> deliveries;
};

struct ChatGroup {
  std::string id;
  std::string group_namespace;  // "namespace"
  std::string title;
  std::vector<GroupMember> members;
  std::vector<GroupMessage> messages;
};

Status validate_group(const ChatGroup& group);
// The text to send to one member; the caller stores it as the delivery's request_message.
Result<std::string> compose_group_request(const ChatGroup& group, std::size_t message_index, std::size_t delivery_index);
// Whether a message fits what the service takes: at most 8,000 characters, and at most 16,384
// bytes as the JSON object {"message": text}.
bool check_group_message(std::string_view text);

}  // namespace halvo::chat
