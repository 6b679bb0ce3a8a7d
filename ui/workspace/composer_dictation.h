#pragma once
// The shared composer's dictation: the one dictation the window records with, the composer
// binding it records for, and the state of placing its words there and saving them before the
// recording is cleaned up, with the dictation's entry points. The workspace holds it by pointer;
// only these entry points (composer_dictation.cpp) change it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "domain/state/workspace_mode.h"
#include "glaze/app/entity.h"
#include "ui/chat_dictation/composer_binding.h"
#include "ui/workspace/dictation_presentation.h"

namespace glaze {
template <typename T>
class Context;
}  // namespace glaze

namespace glaze {
class App;
}  // namespace glaze

namespace halvo::ui::chat_dictation {
class ChatDictation;
}  // namespace halvo::ui::chat_dictation

namespace halvo::quit {
class QuitJoin;
}  // namespace halvo::quit

namespace halvo::workspace {

class Workspace;

struct ComposerDictation {
  // The binding of the composer of `mode` now: its destination and, in Conversations, the chat
  // namespace.
  static ui::chat_dictation::ComposerBinding target(Workspace& ws, WorkspaceMode mode, glaze::App& app);
  // Starts dictation into the composer of `mode` (a running one stops): nothing, or the refusal.
  std::optional<std::string> start_composer_dictation(Workspace& ws, WorkspaceMode mode, glaze::Context<Workspace>& cx);
  void stop(Workspace& ws, glaze::Context<Workspace>& cx);
  // After every change of dictation or composer state: starts a requested recording, places
  // newer dictated text, and saves the drafts before the saved dictation is cleaned up.
  void sync(Workspace& ws, glaze::Context<Workspace>& cx);
  // A running dictation whose composer now serves another destination (another conversation,
  // pane, tab or query) stops there; what it recorded stays retained for the destination it was
  // started for, placed once that destination is shown again.
  void stop_retargeted(Workspace& ws, glaze::Context<Workspace>& cx);
  // Puts `text` with the caret `anchor`..`head` into the binding's destination draft; a
  // destination that is gone, or a terminal input an input method composes in, keeps the text
  // in private recovery (the notice says so) and false is returned. Routed into the binding
  // being dictated into, the text becomes what the dictation places its next words after.
  static bool route(Workspace& ws, const ui::chat_dictation::ComposerBinding& binding, std::string text,
                    std::uint64_t anchor, std::uint64_t head, glaze::Context<Workspace>& cx);
  // Its part of the quit: a running recording gets 4 seconds to stop and its last words are placed.
  static std::shared_ptr<quit::QuitJoin> quit_join(Workspace& ws, glaze::Context<Workspace>& cx);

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
  std::optional<DictationPresentation> dictation_origin;

 private:
  // `route` without telling the dictation: the way its own synchronisation places its words,
  // which it records itself.
  static bool place(Workspace& ws, const ui::chat_dictation::ComposerBinding& binding, std::string text,
                    std::uint64_t anchor, std::uint64_t head, glaze::Context<Workspace>& cx);
};

// The dictation status poll, started with the dictation and again by every start or clean-up
// after it ended: every 75 ms it reads the microphone, draws the dictation again only for a
// visible change, and places new words.
void watch_composer_dictation(Workspace& ws, glaze::Context<Workspace>& cx);

}  // namespace halvo::workspace
