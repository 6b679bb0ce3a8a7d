/*
 * Renders a composer binding's mode, destination and namespace as one text and hashes it into the
 * recording owner token. Changing any part of that text changes the token, so a recording kept
 * under the old one is no longer matched to its binding.
 */
#include "ui/chat_dictation/composer_binding.h"

#include <array>

#include "foundation/file_digest.h"
#include "foundation/json/writer.h"

namespace halvo::ui::chat_dictation {

std::string_view binding_mode_name(WorkspaceMode mode) {
  // Indexed by mode id, so the order must follow the ids; a missing last entry would still compile
  // and give an empty name.
  static constexpr std::array<std::string_view, WorkspaceMode::kCount> kNames = {
      "Search", "Terminal", "Browser", "Conversations", "Music", "Notes",  "Voice",
      "System", "Symbols",  "Sources", "Projects",      "Tools", "Paper",  "Settings"};
  return kNames[mode.id()];
}

std::string composer_owner_text(const ComposerBinding& binding) {
  std::string destination = "none";
  if (binding.destination) {
    auto text = binding.destination->to_json();
    // A destination that cannot be written (invalid UTF-8 in its key) still gets a stable form.
    destination = text ? *text : "invalid:" + sha256_hex(binding.destination->key + '\n' + binding.destination->pane_id);
  }
  json::Writer w;
  w.string(binding.connection_namespace);
  auto name = std::move(w).finish();
  // The written JSON string already has its quotes; only the hashed fallback adds them here.
  return "ComposerBinding{mode:" + std::string(binding_mode_name(binding.mode)) + ",destination:" + destination +
         ",namespace:" + (name ? *name : "\"invalid:" + sha256_hex(binding.connection_namespace) + "\"") + "}";
}

std::string dictation_owner_token(std::string_view owner_text) { return sha256_hex(owner_text); }

}  // namespace halvo::ui::chat_dictation
