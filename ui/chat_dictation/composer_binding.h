#pragma once
// The identity of the shared composer's destination in one workspace mode, and its owner text:
// the canonical rendering from which dictation derives its recording owner, so a retained
// recording is found again for the same destination after a restart.
//
//   ComposerBinding binding{"account.ns", DraftDestination::conversation_entry_namespace("account.ns"), WorkspaceMode::chat};
//   std::string owner = composer_owner_text(binding);

#include <optional>
#include <string>
#include <string_view>

#include "domain/state/draft_destination.h"
#include "domain/state/workspace_mode.h"

namespace halvo::ui::chat_dictation {

struct ComposerBinding {
  std::string connection_namespace;  // "namespace": the chat's namespace in the Conversations mode, else empty
  std::optional<DraftDestination> destination;
  WorkspaceMode mode = WorkspaceMode::chat;
  friend bool operator==(const ComposerBinding&, const ComposerBinding&) = default;
};

// The mode's name in the owner text ("Search", "Terminal", "Browser", "Conversations", ...).
std::string_view binding_mode_name(WorkspaceMode mode);
// "ComposerBinding{mode:<name>,destination:<destination JSON or none>,namespace:<JSON string>}";
// the same for the same binding in every run.
std::string composer_owner_text(const ComposerBinding& binding);
// The recording owner token of an owner text: its lowercase hexadecimal SHA-256.
std::string dictation_owner_token(std::string_view owner_text);

}  // namespace halvo::ui::chat_dictation
