#pragma once
// The shared composer's dictation: the one dictation the window records with, the composer
// binding it records for, and the state of placing its words there and saving them before the
// recording is cleaned up. The workspace holds it by pointer; the workspace's dictation entry
// points (workspace_dictation.cpp) are the only code that changes it.

#include <cstdint>
#include <memory>
#include <optional>

#include "domain/state/workspace_mode.h"
#include "glaze/app/entity.h"
#include "ui/chat_dictation/composer_binding.h"
#include "ui/workspace/dictation_presentation.h"

namespace glaze {
template <typename T>
class Context;
}  // namespace glaze

namespace halvo::ui::chat_dictation {
class ChatDictation;
}  // namespace halvo::ui::chat_dictation

namespace halvo::workspace {

class Workspace;

struct ComposerDictation {
  // None only before the workspace made it.
  std::optional<glaze::Entity<ui::chat_dictation::ChatDictation>> dictation;
  // The destination the running or last recording was started for.
  std::optional<ui::chat_dictation::ComposerBinding> binding;
  // A draft save the recording's clean-up waits for is under way.
  bool flush_pending = false;
  // The status poll runs.
  bool watched = false;
  // The mode whose composer shows the dictation's transcript line, if one is shown.
  std::optional<WorkspaceMode> transcript_mode;
  // The dictation generation a retarget stopped, so that the stop is asked for once.
  std::optional<std::uint64_t> retarget_stopped;
  // How the workspace was presented when the dictation pane opened; applied once by the restore.
  std::optional<DictationPresentation> presentation;
};

// The dictation status poll, started with the dictation and again by every start or clean-up
// after it ended: every 75 ms it reads the microphone, draws the dictation again only for a
// visible change, and places new words.
void watch_composer_dictation(Workspace& ws, glaze::Context<Workspace>& cx);

}  // namespace halvo::workspace
