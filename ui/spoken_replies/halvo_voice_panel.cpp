/*
 * Draws the panel and turns its actions into background jobs whose results end up in the status
 * line. Creating the panel starts a preference load. After that a button press goes through
 * handle_action, which checks visibility, then Stop, then busy_, and either refuses with a
 * sentence or starts a job. The job's coroutine returns to the panel through one of the two apply
 * functions, which clear busy_ and rewrite the status. render rebuilds the element tree from those
 * members, so a change shows only once cx.notify() has been called. set_visible_owner(true) has to
 * come before an action is accepted.
 */
#include "ui/spoken_replies/halvo_voice_panel.h"

#include <limits>

#include <fmt/format.h>

#include "foundation/utf8.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/actions/actions.h"
#include "ui/panel_button/panel_button.h"
#include "ui/panel_button/tab_stop.h"
#include "ui/theme/theme.h"

namespace halvo::halvo_voice {

namespace sr = spoken_replies;
using glaze::Context;
using glaze::DefiniteLength;
using Field = input::TextInput;
using Cx = HalvoVoicePanel::Cx;

namespace {

constexpr std::string_view kTitle = "Halvo Voice \u00b7 Spoken replies";
constexpr std::string_view kPurpose = "Reads completed assistant replies. Does not record, dictate or open a microphone.";
constexpr std::string_view kNoHandoff = "No completed assistant reply has been handed off by Chat yet.";
// Takes the place of the voice field in its row while busy_ is set.
constexpr std::string_view kRetained = "Voice preferences are retained while this operation finishes.";
constexpr std::string_view kKeyNote =
    "The key stays in this device's private credential store; it is never copied between devices. ElevenLabs receives "
    "only the reply you ask it to read.";
constexpr std::string_view kProducersNote =
    "Linux playback requires eSpeak NG and PipeWire (pw-play); ElevenLabs MP3 playback also requires ffmpeg. Missing "
    "producers are reported, never simulated.";
// Limits only what is drawn. The read job gets the whole hand-over, so a reply longer than this is
// still passed on in full.
constexpr std::size_t kHandoffPreviewCharacters = 512;

// Returns a view into the caller's bytes, so it lives no longer than they do. Blank text gives an
// empty view, which the save actions test for. Spaces inside the text stay: "voice 1" comes back
// unchanged.
std::string_view trim_space(std::string_view text) {
  // Compares with ASCII characters only, so a byte of a longer UTF-8 character never matches and
  // no character is split by the trimming.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The first `count` characters of `text`, cut only between characters.
std::string first_characters(std::string_view text, std::size_t count) {
  // A byte offset, while seen counts characters. For "aéb" (bytes 61 c3 a9 62) and a count of 2,
  // the first round moves it to 1 and the second to 2, then past the continuation byte a9 to 3,
  // giving "aé".
  std::size_t at = 0;
  // Text shorter than count ends the loop at its size, so the whole text is returned, and empty
  // text gives an empty string.
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

glaze::AnyElement line(std::string text, glaze::Hsla colour, float size = 12) {
  return glaze::into_any_element(glaze::div()
                                     .text_size(glaze::AbsoluteLength::px(size))
                                     .text_color(colour)
                                     .child(glaze::text(glaze::SharedString(std::move(text)))));
}

}  // namespace

// Both fields and the root focus must exist before the load is started: its result is written into
// the voice field, and render and focus_handle() dereference root_focus_ without a check.
HalvoVoicePanel HalvoVoicePanel::create(HalvoVoiceOptions options, Cx& cx) {
  HalvoVoicePanel panel;
  panel.options_ = std::move(options);
  panel.voice_field_ = cx.app().new_entity<Field>([&](Context<Field>& fcx) {
    auto field = Field::create("ElevenLabs voice ID", fcx);
    field.make_tab_stop(fcx);
    return field;
  });
  // The key is typed into a masked field: bullets on screen, no text for assistive technology,
  // nothing kept in undo history or drafts.
  panel.key_field_ = cx.app().new_entity<Field>([&](Context<Field>& fcx) {
    auto field = Field::create("ElevenLabs API key (optional)", fcx);
    field.set_masked(true, fcx);
    field.make_tab_stop(fcx);
    return field;
  });
  panel.root_focus_ = cx.focus_handle();
  // The job runs on the background executor, so it captures its own copy of the path and does not
  // reach into the panel.
  const std::string directory = panel.options_.context.private_directory;
  panel.start_preferences(std::string(kLoading), [directory] { return sr::load_preferences(directory); }, cx);
  return panel;
}

// A null handle drops the panel's scene and returns before the fields are touched. With a scene,
// both fields are bound even if the first is refused, and the caller learns of the first refusal
// only.
std::optional<std::string> HalvoVoicePanel::set_semantic_scene(semantic::SemanticSceneHandle scene, Cx& cx) {
  scene_ = std::move(scene);
  if (!scene_) return std::nullopt;
  std::optional<std::string> refused;
  const auto bind = [&](glaze::Entity<Field>& entity, const char* id, const char* label) {
    entity.update(cx.app(), [&](Field& f, Context<Field>& fcx) {
      // A second error must not replace the first, hence the test of refused. The label is set
      // whether or not the identity was accepted.
      if (auto error = f.set_semantic_id(scene_, id, fcx); error && !refused) refused = error->message;
      f.set_semantic_label(label, fcx);
    });
  };
  bind(voice_field_, "halvo-voice.voice-id", "ElevenLabs voice ID");
  bind(key_field_, "halvo-voice.api-key", "ElevenLabs API key");
  return refused;
}

void HalvoVoicePanel::advance_generation() {
  // Stops at the largest value and does not wrap to 0, so the number never goes backwards.
  if (generation_ != std::numeric_limits<std::uint64_t>::max()) ++generation_;
}

Status HalvoVoicePanel::check_spoken_reply_handoff(std::optional<sr::SpokenReplyHandoff> handoff, Cx& cx) {
  const sr::SpokenReplyOwner& owner = options_.context.owner;
  // A refusal returns from here, before the notify, so a rejected reply leaves handoff_ as it was
  // and causes no redraw.
  HALVO_TRY_STATUS(sr::accept_reply_handoff(handoff_, owner, std::move(handoff)));
  cx.notify();
  return {};
}

void HalvoVoicePanel::set_display_flags(bool dark, std::uint8_t palette, Cx& cx) {
  // Returning early keeps a caller that repeats the same pair from causing redraws. Either value
  // differing is enough to go on, so a new palette with the same dark flag still reaches the
  // fields.
  if (dark == dark_ && palette == palette_) return;
  dark_ = dark;
  palette_ = palette;
  // One field after the other, each in its own update.
  voice_field_.update(cx.app(), [&](Field& f, Context<Field>& fcx) { f.set_display_flags(dark, palette, fcx); });
  key_field_.update(cx.app(), [&](Field& f, Context<Field>& fcx) { f.set_display_flags(dark, palette, fcx); });
  cx.notify();
}

void HalvoVoicePanel::set_visible_owner(bool visible, Cx& cx) {
  if (visible_owner_ == visible) return;
  visible_owner_ = visible;
  cx.notify();
}

void HalvoVoicePanel::set_owner(sr::SpokenReplyOwner owner, sr::ReplyAccountBinding binding, sr::AccountCheck check) {
  // Only these three parts of the context change; the private directory, the programs and the
  // endpoint stay as created. A read job copies the context when it starts, so these assignments
  // do not reach one that is running.
  options_.context.owner = std::move(owner);
  options_.context.binding = std::move(binding);
  options_.context.check = std::move(check);
}

void HalvoVoicePanel::emit_back(Cx& cx) { cx.emit(HalvoVoiceBack{}); }

std::optional<std::string> HalvoVoicePanel::handle_action(std::string_view id, Cx& cx) {
  // Comes first, so a hidden panel gives this refusal for every id, "back" and unknown ones
  // included.
  if (!visible_owner_) return std::string(kNotVisibleOwner);
  if (id == "back") {
    emit_back(cx);
    return std::nullopt;
  }
  // Handled ahead of the busy check because a reply being read keeps busy_ set, and Stop has to
  // work just then.
  if (id == "stop") {
    // Only "read-reply" sets the token, so Stop during a preference job is refused here even
    // though the panel is busy.
    if (!active_reply_) return std::string(kNoActiveReply);
    // Only asks the worker to end. busy_ and active_reply_ stay set until the worker's result
    // reaches apply_reply_result, so no new action can start while the player is still winding
    // down.
    active_reply_->cancel();
    status_ = std::string(kStopping);
    cx.notify();
    return std::nullopt;
  }
  // One operation at a time: each action below starts a job or is refused, and task_ has room for
  // one.
  if (busy_) return std::string(kBusy);
  const std::string directory = options_.context.private_directory;
  if (id == "reload") {
    start_preferences(std::string(kLoading), [directory] { return sr::load_preferences(directory); }, cx);
  } else if (id == "save-voice") {
    // The text is copied out of the field, since the job outlives this call. A field of blanks
    // trims to nothing and becomes the default voice id. Other text is passed on unchecked, so an
    // invalid id is reported later through the status and not as a refusal here.
    std::string voice(trim_space(voice_field_.read(cx.app()).text()));
    if (voice.empty()) voice = std::string(sr::kDefaultVoiceId);
    start_preferences("Saving the selected reply voice\u2026",
                      [directory, voice] { return sr::save_voice_id(directory, voice); }, cx);
  } else if (id == "save-key") {
    const std::string_view typed = key_field_.read(cx.app()).text();
    // Tested on a trimmed view and before the field is cleared, so a refused blank entry stays as
    // typed.
    if (trim_space(typed).empty()) return std::string(kEnterKeyFirst);
    // Held only by the save job; the field is cleared before the save is even started.
    auto key = std::make_shared<SecretBytes>(typed);
    // Has to follow the copy into key, because typed is only a view of the text this call clears.
    key_field_.update(cx.app(), [](Field& f, Context<Field>& fcx) { f.set_text("", fcx); });
    start_preferences("Saving this device's ElevenLabs key\u2026",
                      [directory, key] { return sr::save_api_key(directory, std::string(key->view())); }, cx);
  } else if (id == "remove-key") {
    // Removal is a save with no key. It comes back through the same path as the other preference
    // jobs, and has_key_ then turns false.
    start_preferences("Removing this device's ElevenLabs key\u2026",
                      [directory] { return sr::save_api_key(directory, std::nullopt); }, cx);
  } else if (id == "read-reply") {
    if (!handoff_) return std::string(kNoReply);
    // Shared by the panel and the worker: the panel cancels through active_reply_ while the worker
    // watches the same object, and shared ownership keeps it alive until both are done.
    auto token = std::make_shared<sr::ReplyCancel>();
    active_reply_ = token;
    busy_ = true;
    advance_generation();
    const std::uint64_t generation = generation_;
    status_ = std::string(kReplySubmitted);
    // The hand-over and the context are captured by value, so a later hand-over or a change of
    // owner does not alter the reply being read.
    auto job = cx.app().background_executor().spawn(
        [handoff = *handoff_, context = options_.context, token] { return sr::run_spoken_reply(handoff, context, *token); });
    // Holds a weak handle, so a running job does not keep the panel alive. If the panel is gone by
    // the time the result arrives, the update has nothing to act on and its outcome is ignored.
    auto finish = [job = std::move(job), generation](glaze::WeakEntity<HalvoVoicePanel> weak,
                                                     glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto result = co_await std::move(job);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](HalvoVoicePanel& p, Cx& pcx) { p.apply_reply_result(generation, std::move(result), pcx); });
      });
    };
    task_ = cx.spawn(std::move(finish));
  } else {
    return std::string(kUnknownAction);
  }
  // Needed for "read-reply", which changes the status without start_preferences. "back" and "stop"
  // have returned earlier.
  cx.notify();
  return std::nullopt;
}

// The common path of loading, saving and removing. Each kind of work yields the resulting
// settings, so one apply function serves them all. The work runs off the panel and must own what
// it captures. Callers check busy_ beforehand, as nothing here does.
void HalvoVoicePanel::start_preferences(std::string status, PreferenceWork work, Cx& cx) {
  busy_ = true;
  advance_generation();
  const std::uint64_t generation = generation_;
  status_ = std::move(status);
  auto job = cx.app().background_executor().spawn(std::move(work));
  auto finish = [job = std::move(job), generation](glaze::WeakEntity<HalvoVoicePanel> weak,
                                                   glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto result = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](HalvoVoicePanel& p, Cx& pcx) { p.apply_preference_result(generation, std::move(result), pcx); });
    });
  };
  task_ = cx.spawn(std::move(finish));
  cx.notify();
}

void HalvoVoicePanel::apply_preference_result(std::uint64_t generation, Result<sr::SpokenReplySettings> result, Cx& cx) {
  // Tested before anything is changed: a superseded result must not clear busy_ or task_, which by
  // then belong to a newer operation.
  if (generation != generation_) return;
  busy_ = false;
  task_.reset();
  if (!result) {
    // After a failure has_key_ and the voice field keep their earlier values, so an id that was
    // refused is still there to be corrected.
    status_ = result.error().message;
  } else {
    has_key_ = result->api_key.has_value();
    // Writes back the voice the job returned. A field left blank before saving therefore shows the
    // default id afterwards.
    voice_field_.update(cx.app(), [&](Field& f, Context<Field>& fcx) { f.set_text(result->voice_id, fcx); });
    status_ = has_key_ ? "Preferences loaded. Replies use ElevenLabs, with system voice fallback."
                       : "Preferences loaded. Replies use this device's system voice.";
  }
  cx.notify();
}

void HalvoVoicePanel::apply_reply_result(std::uint64_t generation, Result<sr::SpokenReplyOutcome> result, Cx& cx) {
  if (generation != generation_) return;
  busy_ = false;
  task_.reset();
  // Dropping the token disables Stop and makes reply_active() false, after a failure or a
  // cancellation as well as after success.
  active_reply_.reset();
  if (!result) {
    // A cancelled reply arrives here too, as an error with its own message, which replaces the
    // "Stopping" text. last_outcome_ keeps the previous completed reply.
    status_ = result.error().message;
  } else {
    // Empty unless ElevenLabs was tried and failed. With a player "p" and process 42, the system
    // voice alone gives "System reply player completed (p; process 42).", and a failure adds "
    // Cloud fallback: " and its reason.
    const std::string note = result->cloud_failure ? fmt::format(" Cloud fallback: {}", *result->cloud_failure) : "";
    status_ = fmt::format("{} reply player completed ({}; process {}).{}", sr::engine_name(result->engine),
                          result->player, result->pid, note);
    // Moved last, because the status above is formatted from the same result.
    last_outcome_ = std::move(*result);
  }
  cx.notify();
}

// Three names come from one id: for "stop" the element and its focus entry are "halvo-voice.stop",
// the accessible node is "halvo-voice.action.stop" and its action is "halvo-voice:stop". render
// looks up the focus entry by the first form, so the two must stay alike. The enabled flag affects
// the look and the control's state; handle_action makes its own checks.
glaze::AnyElement HalvoVoicePanel::voice_button(std::string_view id, std::string_view label, bool enabled, Cx& cx) {
  const std::string element_id = fmt::format("halvo-voice.{}", id);
  auto weak = cx.weak_entity();
  // The id is copied into a string because the closure outlives the view passed in.
  auto activate = [weak, id = std::string(id)](glaze::App& app) {
    (void)weak.update(app, [&](HalvoVoicePanel& p, Cx& pcx) {
      // A refusal becomes the status line, so pressing a button that cannot act still shows why.
      // Callers of handle_action itself get the sentence back and the status is left alone.
      if (auto refused = p.handle_action(id, pcx)) {
        p.status_ = std::move(*refused);
        pcx.notify();
      }
    });
  };
  // Drawn as every panel button is; its node in the accessible tree is the action's own key.
  auto element = glaze::div()
                     .id(glaze::ElementId::name(glaze::SharedString(element_id)))
                     .p(DefiniteLength::px(4))
                     .rounded(glaze::AbsoluteLength::px(4))
                     .bg(theme::surface(dark_, palette_))
                     .text_size(glaze::AbsoluteLength::px(12))
                     .text_color(enabled ? theme::text(dark_) : theme::secondary_text(dark_, palette_))
                     .child(glaze::text(glaze::SharedString(std::string(label))));
  return panel_button::actionable(std::move(element),
                                  {fmt::format("halvo-voice.action.{}", id), std::string(label), !enabled,
                                   fmt::format("halvo-voice:{}", id)},
                                  panel_button::tab_stop(focus_map_, element_id, cx), std::move(activate), scene_);
}

void HalvoVoicePanel::on_key_down(const glaze::WeakEntity<HalvoVoicePanel>& panel, const glaze::KeyDownEvent& event,
                                  glaze::DispatchPhase phase, glaze::Window& window, glaze::App& app) {
  // The listener is called once per phase; acting in one of them keeps a single Tab from moving
  // the focus twice.
  if (phase != glaze::DispatchPhase::Bubble) return;
  (void)panel.update(app, [&](HalvoVoicePanel& p, Cx& cx) {
    // A composition in either field owns every key, Tab and Escape included: the field's input
    // method has had them, and nothing above may act on them (Tab would move the focus).
    const std::string_view key = event.keystroke.key;
    if (p.voice_field_.read(cx.app()).is_composing() || p.key_field_.read(cx.app()).is_composing()) {
      // Only Tab is stopped here. Escape and the other keys are left to travel on while the
      // composition lasts.
      if (key == "tab") cx.app().stop_propagation();
      return;
    }
    if (key == "tab") {
      if (event.keystroke.modifiers.shift) window.focus_prev();
      else window.focus_next();
      // Once the panel has used the key, stopping it keeps an ancestor from acting on it a second
      // time.
      cx.app().stop_propagation();
    } else if (key == "escape") {
      p.emit_back(cx);
      cx.app().stop_propagation();
    }
  });
}

glaze::AnyElement HalvoVoicePanel::render(glaze::Window& window, Cx& cx) {
  const glaze::Hsla ink = theme::text(dark_);
  const glaze::Hsla secondary = theme::secondary_text(dark_, palette_);
  const auto row = [] { return glaze::div().flex_row().flex_wrap().items_center().gap(DefiniteLength::px(6)); };
  const auto field_box = [&](const glaze::Entity<Field>& field) {
    return glaze::into_any_element(glaze::div()
                                       .min_w(glaze::Length::px(260))
                                       .p(DefiniteLength::px(4))
                                       .rounded(glaze::AbsoluteLength::px(4))
                                       .bg(theme::surface(dark_, palette_))
                                       .child(glaze::into_any_element(field)));
  };
  // A composition in a field keeps its own Escape.
  const auto composing = [](const HalvoVoicePanel& p, glaze::App& app) {
    return p.voice_field_.read(app).is_composing() || p.key_field_.read(app).is_composing();
  };
  // A disabled button takes no focus: the one just pressed (Save while the save runs) hands it
  // to the panel, so Escape still leaves the panel rather than the workspace.
  const std::pair<const char*, bool> disabled_now[] = {
      {"halvo-voice.read-reply", !(handoff_ && !busy_)}, {"halvo-voice.stop", active_reply_ == nullptr},
      {"halvo-voice.save-voice", busy_},                 {"halvo-voice.save-key", busy_},
      {"halvo-voice.remove-key", busy_ || !has_key_},    {"halvo-voice.reload", busy_}};
  // The flags above have to mirror the enabled arguments given to voice_button below. "back" is
  // not listed because it is always enabled. A button without a focus entry yet is skipped by the
  // lookup. Pressing Save voice ID sets busy_, so the next render finds that button focused and
  // disabled and moves the focus to the root.
  for (const auto& [id, disabled] : disabled_now)
    if (auto it = focus_map_.find(id); disabled && it != focus_map_.end() && window.focus_id() == it->second.id())
      window.focus(root_focus_->id());
  auto weak = cx.weak_entity();
  auto root =
      glaze::div()
          .id(glaze::ElementId::name("halvo-voice-panel"))
          .track_focus(*root_focus_)
          .size_full()
          .flex_col()
          .gap(DefiniteLength::px(8))
          .p(DefiniteLength::px(12))
          .overflow_hidden()
          .text_color(ink)
          .on_key_down([weak](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window& w,
                              glaze::App& app) { on_key_down(weak, event, phase, w, app); })
          // Escape is bound to the window's back step, which runs before any key listener:
          // inside the panel it leaves the panel.
          .on_action<halvo::actions::workspace::Collapse>(
              [weak, composing](const halvo::actions::workspace::Collapse&, glaze::Window&, glaze::App& app) {
                // Yields false both when a field is composing and when the panel is gone, so in
                // either case the action is passed on below.
                const bool left = weak.update(app, [&](HalvoVoicePanel& p, Cx& pcx) {
                                        if (composing(p, pcx.app())) return false;
                                        p.emit_back(pcx);
                                        return true;
                                      }).value_or(false);
                if (!left) app.propagate();
              });

  (void)std::move(root).child(row().child(voice_button("back", "Back", true, cx)));
  (void)std::move(root).child(line(std::string(kTitle), ink, 16));
  (void)std::move(root).child(line(std::string(kPurpose), secondary));
  (void)std::move(root).child(
      line(handoff_ ? fmt::format("Reply {}: {}", handoff_->reply_id,
                                  first_characters(handoff_->text ? *handoff_->text : std::string(), kHandoffPreviewCharacters))
                    : std::string(kNoHandoff),
           ink));
  (void)std::move(root).child(row()
                                  .child(voice_button("read-reply", "Read latest reply", handoff_ && !busy_, cx))
                                  .child(voice_button("stop", "Stop", active_reply_ != nullptr, cx)));
  (void)std::move(root).child(
      line(has_key_ ? "Provider: ElevenLabs \u2192 system voice on failure" : "Provider: System voice", ink));
  auto voice_row = row();
  // While an operation runs the fields are left out of the tree, so they cannot be typed into.
  // Their entities live on in the panel and keep their text until the fields are drawn again.
  if (busy_) (void)std::move(voice_row).child(line(std::string(kRetained), secondary));
  else (void)std::move(voice_row).child(field_box(voice_field_));
  (void)std::move(root).child(std::move(voice_row).child(voice_button("save-voice", "Save voice ID", !busy_, cx)));
  auto key_row = row();
  if (busy_) (void)std::move(key_row).child(glaze::into_any_element(glaze::div()));
  else (void)std::move(key_row).child(field_box(key_field_));
  (void)std::move(root).child(std::move(key_row)
                                  .child(voice_button("save-key", "Save API key", !busy_, cx))
                                  .child(voice_button("remove-key", "Remove API key", !busy_ && has_key_, cx))
                                  .child(voice_button("reload", "Reload preferences", !busy_, cx)));
  (void)std::move(root).child(line(std::string(kKeyNote), secondary));
  (void)std::move(root).child(line(std::string(kProducersNote), secondary));

  auto status = glaze::into_any_element(glaze::div().id(glaze::ElementId::name("halvo-voice.status")).child(line(status_, secondary)));
  // Without a scene the status is drawn as plain text. With one, the same string becomes the
  // node's label, so the screen and assistive technology agree.
  if (scene_) {
    semantic::PaintedSemantics node;
    node.author_key = "halvo-voice.status";
    node.role = semantic::Role::Label;
    node.label = status_;
    node.live = 1;
    status = glaze::into_any_element(
        semantic::SemanticElement("halvo-voice.status", scene_, std::move(status)).snapshot(std::move(node)));
  }
  (void)std::move(root).child(std::move(status));
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::halvo_voice
