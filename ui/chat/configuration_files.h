#pragma once
// A conversation's setup written to and read back from a ".config" file: the requests the
// workspace handles with the platform's file prompts, the two tasks that finish them on the
// main thread, the file reader and writer, and the conversation-setup save. A change of the
// selected conversation or its connection while a prompt is open never writes the wrong setup
// or applies an imported one to the wrong conversation.
//
//   request_configuration_export(panel, cx, fields);   // ChatPanelRequest code 1
//   request_configuration_import(panel, cx, gateway);  // ChatPanelRequest code 0

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "glaze/app/context.h"
#include "ui/chat/chat_panel.h"

namespace halvo::ui::chat {

inline constexpr std::string_view kConfigurationFileName = "conversation.config";
inline constexpr std::string_view kImportPrompt = "Choose a conversation .config file";

// What an operation captured when it started and compares when it ends.
struct ConfigurationSelection {
  std::string connection_namespace;
  std::optional<std::string> key;
  std::optional<ConfigurationFields> configuration;
  friend bool operator==(const ConfigurationSelection&, const ConfigurationSelection&) = default;
};
ConfigurationSelection capture_selection(const ChatPanel& panel);

struct WrittenConfiguration {
  std::filesystem::path path;
  std::size_t bytes = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits
};
std::expected<std::string, std::string> read_configuration(const std::filesystem::path& path);
std::expected<WrittenConfiguration, std::string> write_configuration(const std::filesystem::path& path,
                                                                     std::string_view bytes);

inline constexpr std::string_view kSelectBeforeSetup = "Select a conversation before saving its setup.";
inline constexpr std::string_view kFinishBeforeSetup = "Finish or reconnect this conversation before changing its setup.";

// Replaces the selected conversation's setup and starts its save; the refusal, if any. A refusal
// after the replacement (no persistence, or a save that could not be queued) leaves the new
// setup in memory and says so.
std::optional<std::string> save_conversation_setup(ChatPanel& panel, const ConfigurationFields& fields);
// A setup chosen from outside the panel (a launcher row): with no conversation selected a new
// one is started to take it; refused while the active thread is busy or needs its delivery
// checked. Then saved as `save_conversation_setup` does, and redrawn.
std::optional<std::string> apply_conversation_setup(ChatPanel& panel, const ConfigurationFields& fields,
                                                    glaze::Context<ChatPanel>& cx);

void request_configuration_export(ChatPanel& panel, glaze::Context<ChatPanel>& cx, const ConfigurationFields& fields);
void request_configuration_import(ChatPanel& panel, glaze::Context<ChatPanel>& cx, bool for_gateway);
// A hosted group member's stored setup: exported like a conversation's, imported through the
// platform's file chooser into the store's member setups.
void request_member_export(ChatPanel& panel, glaze::Context<ChatPanel>& cx, const std::string& member,
                           const ConfigurationFields& fields);
void import_member_setup(ChatPanel& panel, glaze::Context<ChatPanel>& cx, const std::string& member);

}  // namespace halvo::ui::chat
