#pragma once
// The spoken-replies panel ("Halvo Voice"): reads the completed reply Chat handed over aloud,
// one reply at a time in the whole application, and keeps this device's reply voice and
// ElevenLabs key. It never records or opens a microphone. Every long step runs on the
// background executor; each result carries the generation it was started under, and a result of
// an older generation is dropped, so a superseded result never changes the panel.
//
//   auto panel = app.new_entity<HalvoVoicePanel>([&](auto& cx) { return HalvoVoicePanel::create(options, cx); });
//   // in an update of the panel:
//   (void)panel.check_spoken_reply_handoff(handoff, cx);
//   panel.set_visible_owner(true, cx);
//   auto refused = panel.handle_action("read-reply", cx);

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/element.h"
#include "glaze/window/window.h"
#include "platform/spoken_replies/reply_handoff.h"
#include "platform/spoken_replies/reply_worker.h"
#include "ui/input/text_input.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::halvo_voice {

inline constexpr std::string_view kNotVisibleOwner = "Halvo Voice is not the visible owner.";
inline constexpr std::string_view kLoading = "Loading spoken reply preferences\u2026";
inline constexpr std::string_view kBusy = "Wait for the current spoken reply operation, or Stop playback.";
inline constexpr std::string_view kNoActiveReply = "No spoken reply is active.";
inline constexpr std::string_view kStopping = "Stopping the requested spoken reply\u2026";
inline constexpr std::string_view kEnterKeyFirst = "Enter an ElevenLabs API key first.";
inline constexpr std::string_view kNoReply =
    "There is no completed Halvo reply to read yet. Return to Chat and finish a reply first.";
inline constexpr std::string_view kReplySubmitted =
    "Reply submitted to the speech provider; waiting for actual player completion. Stop cancels synthesis and playback.";
inline constexpr std::string_view kUnknownAction = "Unknown spoken reply action.";

// Emitted by "back" and by Escape: the workspace leaves the panel.
struct HalvoVoiceBack {};

struct HalvoVoiceOptions {
  spoken_replies::SpokenReplyContext context;
};

class HalvoVoicePanel {
 public:
  using Cx = glaze::Context<HalvoVoicePanel>;

  // Starts loading the preferences at once.
  static HalvoVoicePanel create(HalvoVoiceOptions options, Cx& cx);

  // A button's, a key's or the "halvo-voice:" router's action; nothing, or the refusal.
  std::optional<std::string> handle_action(std::string_view id, Cx& cx);
  // Replaces the reply to read; a reply of another account or workspace is refused and the
  // pending one kept. An empty handoff clears it.
  Status check_spoken_reply_handoff(std::optional<spoken_replies::SpokenReplyHandoff> handoff, Cx& cx);
  void set_display_flags(bool dark, std::uint8_t palette, Cx& cx);
  void set_visible_owner(bool visible, Cx& cx);
  // Whom the panel serves now and the account session its replies follow; a reply already
  // running keeps the session it started in.
  void set_owner(spoken_replies::SpokenReplyOwner owner, spoken_replies::ReplyAccountBinding binding,
                 spoken_replies::AccountCheck check);
  // Publishes the two fields under their accessible identities; the refusal, if one was refused.
  std::optional<std::string> set_semantic_scene(semantic::SemanticSceneHandle scene, Cx& cx);
  void emit_back(Cx& cx);
  // The root's key listener: Tab and Shift+Tab walk the focus, Escape emits the back event;
  // while either field composes every key goes on to it. Gone panels take no keys.
  static void on_key_down(const glaze::WeakEntity<HalvoVoicePanel>& panel, const glaze::KeyDownEvent& event,
                          glaze::DispatchPhase phase, glaze::Window& window, glaze::App& app);

  glaze::AnyElement render(glaze::Window& window, Cx& cx);

  const std::string& status() const { return status_; }
  const std::optional<spoken_replies::SpokenReplyHandoff>& handoff() const { return handoff_; }
  const std::optional<spoken_replies::SpokenReplyOutcome>& last_outcome() const { return last_outcome_; }
  const glaze::Entity<input::TextInput>& voice_field() const { return voice_field_; }
  const glaze::Entity<input::TextInput>& key_field() const { return key_field_; }
  const spoken_replies::SpokenReplyContext& context() const { return options_.context; }
  const glaze::FocusHandle& focus_handle() const { return *root_focus_; }
  bool has_key() const { return has_key_; }
  bool busy() const { return busy_; }
  bool reply_active() const { return active_reply_ != nullptr; }
  std::uint64_t generation() const { return generation_; }
  // The fields take text: shown and not behind a running operation.
  bool fields_editable() const { return visible_owner_ && !busy_; }

 private:
  HalvoVoicePanel() = default;
  using PreferenceWork = std::function<Result<spoken_replies::SpokenReplySettings>()>;
  void start_preferences(std::string status, PreferenceWork work, Cx& cx);
  void apply_preference_result(std::uint64_t generation, Result<spoken_replies::SpokenReplySettings> result, Cx& cx);
  void apply_reply_result(std::uint64_t generation, Result<spoken_replies::SpokenReplyOutcome> result, Cx& cx);
  void advance_generation();
  glaze::AnyElement voice_button(std::string_view id, std::string_view label, bool enabled, Cx& cx);

  HalvoVoiceOptions options_;
  std::string status_;
  std::optional<spoken_replies::SpokenReplyHandoff> handoff_;
  std::optional<spoken_replies::SpokenReplyOutcome> last_outcome_;
  std::optional<glaze::Task<void>> task_;
  glaze::Entity<input::TextInput> voice_field_;
  glaze::Entity<input::TextInput> key_field_;
  bool has_key_ = false;
  bool busy_ = false;
  bool visible_owner_ = false;
  bool dark_ = true;
  std::uint8_t palette_ = 0;
  std::uint64_t generation_ = 0;
  std::shared_ptr<spoken_replies::ReplyCancel> active_reply_;
  std::map<std::string, glaze::FocusHandle> focus_map_;
  std::optional<glaze::FocusHandle> root_focus_;
  semantic::SemanticSceneHandle scene_;
};

}  // namespace halvo::halvo_voice

namespace halvo::voice {
// The workspace's name for handing a reply to the panel.
inline Status check_spoken_reply_handoff(halvo_voice::HalvoVoicePanel& panel,
                                         std::optional<spoken_replies::SpokenReplyHandoff> handoff,
                                         halvo_voice::HalvoVoicePanel::Cx& cx) {
  return panel.check_spoken_reply_handoff(std::move(handoff), cx);
}
}  // namespace halvo::voice
