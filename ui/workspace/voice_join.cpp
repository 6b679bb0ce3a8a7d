// The transient dictation pane inside the workspace: built with it over a private dictation
// folder of the state directory, opened by the voice shortcuts and shown in the Voice mode,
// polled every 75 ms while it works, its events answered (the insertion, the closing, the
// attention and the screen question for Chat), its named actions routed, and stopped by the quit.

#include <unistd.h>

#include "platform/dictation/shaper.h"
#include "platform/accounts/managed_session.h"
#include "ui/chat/chat_actions.h"
#include "ui/clipboard/copy_verified.h"
#include "ui/personal_apps/account_link.h"
#include "ui/plugins/native_inventory.h"
#include "ui/transient_dictation/live_speech.h"
#include "ui/transient_dictation/pane_microphone.h"
#include "ui/transient_dictation/screen_attach.h"
#include "glaze/elements/text_element.h"
#include "ui/workspace/compositor_desktop.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace_view/refine.h"

namespace halvo::workspace {

namespace {
namespace td = transient_dictation;
using glaze::Context;
using PaneCx = Context<td::DictationPane>;

// Shown when the toggle would open the pane while the separate `dictation_` recorder is active.
inline constexpr std::string_view kStopRecordingFirst = "Stop the current recording before opening dictation.";
inline constexpr std::string_view kVoiceHint =
    "Press the voice shortcut or Start dictation to speak. Return offers the cleaned text to the window you came "
    "from; Escape discards.";

// Below the window controls' 34-pixel strip.
glaze::Div below_controls(glaze::Div panel) {
  // Only the top side changes, so the 16 pixels both callers set beforehand with p() stay on the
  // other three. The content then starts 6 pixels under the strip (40 - 34).
  return workspace_view::refine(std::move(panel),
                                [](glaze::StyleRefinement& s) { s.padding.top = glaze::DefiniteLength::px(40); });
}

// Only a target of exactly "focused-window" is described as the focused window; every other value
// reads as the focused display. The "eye:" value is built from the capture time alone, so two
// captures with an equal `captured_at` yield the same one.
ui::chat::SelectedChatSource chat_source_of(const td::ScreenAttachment& a) {
  return ui::chat::SelectedChatSource{
      "Halvo Eye · " + a.label, "eye:" + a.captured_at, a.text, true,
      "Text read from the " + std::string(a.target == "focused-window" ? "focused window" : "focused display") + " (" +
          a.label + ") with " + a.source + " at " + a.captured_at + ". Pixels are not attached."};
}
}  // namespace

// Builds the pane's entity and the observer that ties it to the workspace. The observer is what
// drains the model's events and restarts polling, so code that changes the model has to notify the
// pane, or its events wait for the next notification.
void Workspace::start_dictation_pane(Context<Workspace>& cx) {
  // Dictation recordings of this process hear the speech service.
  audio::set_speech_worker_starter(td::live_speech_starter());
  // The pane keeps its own files here and its audio in the "recordings" folder below it.
  const std::filesystem::path directory = std::filesystem::path(state_directory_) / "TransientDictation";
  td::PaneContext context;
  context.directory = directory;
  context.microphone = td::voice_pane_microphone(directory / "recordings");
  context.pipeline = [](const std::string& text, const std::optional<std::string>& destination) {
    return dictation::prepare_dictation(text, destination);
  };
  // Every copy is read back: only a clipboard that holds exactly the text counts as copied.
  context.copy = [app = &cx.app()](const std::string& text) { return clipboard::copy_verified(app->platform(), text); };
  // `context` is moved into the model and is empty afterwards. Its copy function holds a bare
  // pointer to the app, so the pane must not outlive the app.
  dictation_pane_ = cx.app().new_entity<td::DictationPane>([&](PaneCx& pcx) {
    return td::DictationPane{td::TransientDictation(std::move(context)), pcx.focus_handle(), semantic_scene_};
  });
  // Events are handled before the watch starts, because answering one, such as delivering an
  // insertion, can change whether the model still wants ticks.
  subscriptions_.push_back(cx.observe(*dictation_pane_, [](Workspace& ws, const auto&, Context<Workspace>& wcx) {
    ws.handle_dictation_pane_events(wcx);
    ws.watch_dictation_pane(wcx);
    // In the other modes the pane is not drawn, so its changes need no new frame of the workspace.
    if (ws.mode_ == WorkspaceMode::voice) wcx.notify();
  }));
}

// One shortcut both opens and finishes. With the pane open in the Voice mode it submits Commit or
// Discard as the flag says; in every other state it records where the user came from, opens the
// model and brings the Voice mode forward. A pane still open under another mode takes the opening
// path too.
void Workspace::toggle_dictation_pane(bool commit_when_open, Context<Workspace>& cx) {
  if (!dictation_pane_ || closing()) return;
  const auto& pane = dictation_pane_->read(cx.app()).model;
  if (pane.is_open() && mode_ == WorkspaceMode::voice) {
    dictation_pane_->update(cx.app(), [&](td::DictationPane& p, PaneCx& pcx) {
      // The Start dictation button passes false, so a click that arrives after the pane has
      // already opened discards rather than commits.
      p.model.submit(commit_when_open ? td::FinishAction::Commit : td::FinishAction::Discard);
      pcx.notify();
    });
    // No watch is started here: the notification above reaches the observer, which handles the
    // events and then watches.
    return;
  }
  // This test follows the finishing branch, so an open pane can still be closed while the other
  // recorder runs.
  if (dictation_ && dictation_->read(cx.app()).is_active()) return set_notice(std::string(kStopRecordingFirst), cx);
  // The window to return to, and the external window focused now, which the text is meant for.
  DictationPresentation origin;
  // Mode, presentation, focus and bounds are read before anything opens, because set_mode and
  // activate_window below change them.
  origin.mode = mode_;
  origin.chrome = presentation_;
  // Without a window the focus and the placement stay unset, and bounds of zero width are not
  // recorded as a placement.
  if (window_id_)
    (void)cx.app().update_window(*window_id_, [&](glaze::Window& window, glaze::App&) {
      origin.focus = window.focus_id();
      if (auto bounds = window.observed_native_bounds(); bounds && bounds->size.width > 0)
        origin.placement = PresentationBounds{bounds->origin.x, bounds->origin.y, bounds->size.width, bounds->size.height};
    });
  const auto remembered = external_focus_target();
  // The target is captured by value, so the function stays usable after this call returns. With no
  // external window remembered it passes an empty target instead of skipping the creation.
  auto bind = [remembered] {
    return linux_voice::NativeInsertion::create(
        remembered.present ? std::optional<linux_voice::RememberedTarget>(linux_voice::RememberedTarget{
                                 remembered.start, static_cast<std::uint32_t>(remembered.pid)})
                           : std::nullopt);
  };
  // The pane is notified whether or not the model opened. A returned sentence means refusal, and
  // leaving at that point keeps the mode, the window and the saved origin as they were.
  auto refused = dictation_pane_->update(cx.app(), [&](td::DictationPane& p, PaneCx& pcx) {
    auto answer = p.model.open(bind);
    pcx.notify();
    return answer;
  });
  if (refused) return set_notice(std::move(*refused), cx);
  // An origin already stored is kept. If the pane was opened from Chat and is opened again from
  // the Voice mode before that origin is cleared, the way back is still Chat and not the Voice
  // mode itself.
  if (!dictation_presentation_) dictation_presentation_ = origin;
  // The Voice mode alone is not enough: a presentation smaller than the workspace one is enlarged
  // as well.
  if (mode_ != WorkspaceMode::voice || presentation_ < kWorkspacePresentation)
    set_mode(WorkspaceMode::voice, kWorkspacePresentation, cx);
  // The focus is only requested here; the next render_voice_panel with the pane open moves it,
  // after the pane has been drawn.
  dictation_pane_focus_ = true;
  watch_dictation_pane(cx);
  activate_window(cx);
}

// Passes a named action to the model and returns the model's answer unchanged. The open check
// comes first because an action can arrive from a button drawn before the pane closed.
std::optional<std::string> Workspace::route_dictation_action(std::string_view name, Context<Workspace>& cx) {
  if (!dictation_pane_ || !dictation_pane_->read(cx.app()).model.is_open())
    return std::string("The dictation pane is no longer open.");
  auto answer = dictation_pane_->update(cx.app(), [&](td::DictationPane& p, PaneCx& pcx) {
    auto result = p.model.handle_named_action(name);
    pcx.notify();
    return result;
  });
  // An action can start work that needs polling; when a loop already runs this returns at once.
  watch_dictation_pane(cx);
  return answer;
}

// Empties the model's event queue in one update and answers the batch in order. That update ends
// before the loop because the insertion and Chat branches update the pane again. Events raised
// meanwhile are left for the next notification.
void Workspace::handle_dictation_pane_events(Context<Workspace>& cx) {
  if (!dictation_pane_) return;
  auto events = dictation_pane_->update(cx.app(), [](td::DictationPane& p, PaneCx&) { return p.model.take_events(); });
  // Shared by the closing and the Chat question; with no window there is nothing to put back and
  // it does nothing.
  const auto restore = [&] {
    if (!window_id_) return;
    (void)cx.app().update_window(*window_id_, [&](glaze::Window& window, glaze::App&) {
      restore_dictation_presentation(window, cx);
    });
  };
  for (auto& event : events) {
    if (std::holds_alternative<td::InsertEvent>(event)) {
      // The remembered window gets the focus back before anything is typed into it.
      hand_off_dictation_window(dictation_presentation_);
      hide_window(cx);
      // The desktop lives only to the end of this branch, so deliver_pending must finish with it
      // before returning.
      CompositorDesktop desktop;
      dictation_pane_->update(cx.app(), [&](td::DictationPane& p, PaneCx& pcx) {
        p.model.deliver_pending(desktop);
        pcx.notify();
      });
    } else if (std::holds_alternative<td::ClosedEvent>(event)) {
      restore();
    } else if (std::holds_alternative<td::AttentionEvent>(event)) {
      // The saved origin is left alone here, so closing the pane later still returns to the view
      // it was opened from, not to the one that was interrupted.
      if (mode_ != WorkspaceMode::voice || presentation_ < kWorkspacePresentation)
        set_mode(WorkspaceMode::voice, kWorkspacePresentation, cx);
      dictation_pane_focus_ = true;
      if (!window_active(cx.app())) activate_window(cx);
    } else if (auto* ask = std::get_if<td::AskChatEvent>(&event)) {
      // Restoring comes before sending: on success send_screen_to_chat then sets the Chat mode
      // over the restored view, and on refusal the user is already back where they started and
      // sees the notice there.
      restore();
      std::optional<std::string> refusal = send_screen_to_chat(ask->attachment, ask->question, cx);
      if (refusal) set_notice(*refusal, cx);
      dictation_pane_->update(cx.app(), [&](td::DictationPane& p, PaneCx& pcx) {
        // The pane hears either outcome; an empty value means that Chat took the question.
        p.model.chat_answered(refusal);
        pcx.notify();
      });
    }
  }
}

// Keeps at most one polling loop. The flag is raised before the loop is spawned and lowered once
// the model wants no more ticks, so calling this after every change costs nothing while a loop
// runs.
void Workspace::watch_dictation_pane(Context<Workspace>& cx) {
  if (dictation_pane_watched_ || !dictation_pane_ || !dictation_pane_->read(cx.app()).model.wants_ticks()) return;
  dictation_pane_watched_ = true;
  auto background = cx.app().background_executor();
  cx.spawn([background](glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) -> glaze::Future<void> {
      for (;;) {
        co_await background.timer(td::kPollInterval);
        // Starts as false on each round, so if the app or the workspace no longer runs the
        // closures below, the loop ends instead of waiting forever.
        bool more = false;
        (void)app.update([&](glaze::App& a) {
          (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
            if (!ws.dictation_pane_) return;
            ws.dictation_pane_->update(wcx.app(), [](td::DictationPane& p, PaneCx& pcx) {
              // tick() reports whether anything changed; only then is the observer run, so idle
              // rounds cause no redraw.
              if (p.model.tick()) pcx.notify();
            });
            more = ws.dictation_pane_->read(wcx.app()).model.wants_ticks();
            // Lowered in the same workspace update that read wants_ticks, so no watch request can
            // fall between the two and be lost.
            if (!more) ws.dictation_pane_watched_ = false;
          });
        });
        if (!more) co_return;
      }
    }).detach();
}

// Stops a pane that is open while the mode is no longer Voice; in all other states it does
// nothing.
void Workspace::sync_dictation_pane(Context<Workspace>& cx) {
  if (!dictation_pane_) return;
  const auto& pane = dictation_pane_->read(cx.app()).model;
  if (!pane.is_open() || mode_ == WorkspaceMode::voice) return;
  // Another mode took the window: the recording stops and everything stays for the next opening.
  dictation_presentation_.reset();
  // The origin was dropped first so that hiding does not lead back to the earlier view, away from
  // the mode the user just chose. It also lets the next opening record a new origin.
  dictation_pane_->update(cx.app(), [](td::DictationPane& p, PaneCx& pcx) {
    p.model.submit(td::FinishAction::Hide);
    pcx.notify();
  });
  // Hiding may leave work that still needs ticks, such as ending the recording.
  watch_dictation_pane(cx);
}

// Draws one of two views: the open pane in a 400 by 180 box, or the composer, hint, retained text
// and Start dictation button. The pane must already be built, and `composer` is used only by the
// second view.
glaze::AnyElement Workspace::render_voice_panel(glaze::Window& window, std::optional<glaze::AnyElement> composer,
                                                Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  // Reading the request clears it, so the focus moves once and later frames do not pull it back to
  // the pane.
  const bool focus = std::exchange(dictation_pane_focus_, false);
  const bool open = dictation_pane_->read(cx.app()).model.is_open();
  if (open) {
    // The appearance is copied in at every frame, so a theme change reaches the pane without a
    // separate call.
    dictation_pane_->update(cx.app(), [&](td::DictationPane& p, PaneCx& pcx) {
      p.dark = dark;
      p.palette = palette;
      out = td::render_dictation_pane(p, window, pcx);
    });
    if (focus) move_focus(dictation_pane_->read(cx.app()).focus.id(), cx);
    return glaze::into_any_element(below_controls(glaze::div()
                                                      .id(glaze::ElementId::name("voice.panel"))
                                                      .size_full()
                                                      .flex_col()
                                                      .items_center()
                                                      .p(glaze::DefiniteLength::px(16)))
                                       .child(glaze::div()
                                                  .w(glaze::Length::px(400))
                                                  .h(glaze::Length::px(180))
                                                  .child(std::move(out))));
  }
  // This reference holds to the end because nothing below updates the pane.
  const auto& model = dictation_pane_->read(cx.app()).model;
  // A weak handle keeps the click handler from holding the workspace alive.
  auto weak = cx.weak_entity();
  // Children are appended to `panel` in place: the result of child() is discarded each time, and
  // the same object is returned at the end.
  auto panel = below_controls(glaze::div()
                                  .id(glaze::ElementId::name("voice.panel"))
                                  .size_full()
                                  .flex_col()
                                  .gap(glaze::DefiniteLength::px(8))
                                  .p(glaze::DefiniteLength::px(16))
                                  .text_color(theme::text(dark)));
  if (composer)
    (void)std::move(panel).child(glaze::div()
                                     .w(glaze::Length::full())
                                     .h(glaze::Length::px(36))
                                     .flex_row()
                                     .items_center()
                                     .p(glaze::DefiniteLength::px(8))
                                     .rounded(glaze::AbsoluteLength::px(theme::shape_pick(18, 2)))
                                     .bg(theme::surface(dark, palette))
                                     .child(std::move(*composer)));
  (void)std::move(panel).child(glaze::div().text_color(theme::secondary_text(dark, palette)).child(glaze::SharedString(std::string(kVoiceHint))));
  if (!model.transcript().empty())
    (void)std::move(panel).child(glaze::div()
                                     .id(glaze::ElementId::name("voice.retained"))
                                     .p(glaze::DefiniteLength::px(8))
                                     .bg(theme::surface(dark, palette))
                                     .child(glaze::SharedString("Retained dictation: " + model.transcript())));
  if (model.message())
    (void)std::move(panel).child(glaze::div().text_sm().child(glaze::SharedString(*model.message())));
  (void)std::move(panel).child(glaze::div()
                                   .id(glaze::ElementId::name("voice.dictate"))
                                   .p(glaze::DefiniteLength::px(8))
                                   .rounded(glaze::AbsoluteLength::px(theme::shape_pick(8, 2)))
                                   .bg(theme::surface(dark, palette))
                                   .on_click([weak](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
                                     (void)weak.update(app, [](Workspace& ws, Context<Workspace>& wcx) {
                                       ws.toggle_dictation_pane(false, wcx);
                                     });
                                   })
                                   .child(glaze::SharedString("Start dictation")));
  return glaze::into_any_element(std::move(panel));
}

// Attaches the capture first, then shows Chat and sends the question. A failed attachment returns
// its sentence before the mode changes; an empty return means the question was handed over.
std::optional<std::string> Workspace::send_screen_to_chat(const td::ScreenAttachment& capture, const std::string& question,
                                                         Context<Workspace>& cx) {
  if (!chat_) return std::string("Chat is unavailable.");
  auto thread = chat_->update(cx.app(), [&](ui::chat::ChatPanel& panel, Context<ui::chat::ChatPanel>& pcx) {
    return ui::chat::attach_source(panel, chat_source_of(capture), pcx);
  });
  if (!thread) return thread.error();
  set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
  activate_window(cx);
  // The question goes last, when its source is already attached.
  chat_->update(cx.app(), [&](ui::chat::ChatPanel& panel, Context<ui::chat::ChatPanel>& pcx) {
    panel.send_message(question, pcx);
  });
  return std::nullopt;
}

// Reads the screen in the background and gives the text to an open dictation or, failing that, to
// Chat. The environment is read here, before the work leaves this thread.
void Workspace::run_screen_attach(Context<Workspace>& cx) {
  if (closing()) return;
  auto captured = cx.app().background_executor().spawn(
      [environment = td::current_capture_environment()] { return td::capture_screen_text(environment); });
  // The workspace holds one such task, so a further request takes the place of the earlier one.
  screen_attach_task_ = cx.spawn([captured = std::move(captured)](glaze::WeakEntity<Workspace> weak,
                                                                  glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto capture = co_await std::move(captured);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        if (!capture) return ws.set_notice(capture.error(), wcx);
        // A dictation that records takes the capture; its question comes when the user commits.
        bool attached = false;
        if (ws.dictation_pane_ && ws.mode_ == WorkspaceMode::voice)
          attached = ws.dictation_pane_->update(wcx.app(), [&](td::DictationPane& p, PaneCx& pcx) {
            const bool taken = p.model.attach_screen(*capture);
            if (taken) pcx.notify();
            return taken;
          });
        if (attached) return;
        // With no spoken words to send, the question is made from an empty text and the capture.
        if (auto refused = ws.send_screen_to_chat(*capture, td::chat_question("", *capture), wcx))
          ws.set_notice(std::move(*refused), wcx);
      });
    });
  });
}

namespace {

// The dictation pane's part of a quit: nothing more starts or reopens, the recording gets its 4
// seconds and a pending insertion settles; a refused quit lets it start again.
class DictationPaneQuitJoin final : public quit::QuitJoin {
 public:
  DictationPaneQuitJoin(glaze::App& app, const std::optional<glaze::Entity<td::DictationPane>>& pane) : app_(app), pane_(pane) {}
  std::string_view panel() const override { return "dictation pane"; }
  // These three steps match the three overrides below; a new override needs its step added here.
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({StopTransientDictation, ResumePanels, LastNativeInsertions});
  }
  void stop_transient_dictation(quit::Done done) override {
    // A copy of the handle, so the entity stays reachable while the step is prepared.
    auto entity = pane_;
    if (!entity) return done(std::nullopt);
    auto step = entity->update(app_, [](td::DictationPane& p, PaneCx&) {
      // The flag goes up before the cancellation, so nothing new starts between cancelling and the
      // shutdown step.
      p.model.set_shutting_down(true);
      p.model.cancel_insertion();
      return p.model.shutdown_step();
    });
    // The step runs off the foreground because it may wait for the recording; `done` is then
    // called from an app update on the foreground.
    auto stopped = app_.background_executor().spawn(std::move(step));
    app_.foreground_executor()
        .spawn([stopped = std::move(stopped), async = app_.to_async(), done = std::move(done)]() mutable -> glaze::Future<void> {
          auto error = co_await std::move(stopped);
          (void)async.update([&](glaze::App&) { done(std::move(error)); });
        })
        .detach();
  }
  void resume_panels() override {
    auto entity = pane_;
    if (!entity) return;
    entity->update(app_, [](td::DictationPane& p, PaneCx& pcx) {
      // Only the flag is undone; a cancelled insertion is not started again. The notification lets
      // the observer pick up events and polling.
      p.model.set_shutting_down(false);
      pcx.notify();
    });
  }
  // The workspace's native text insertion is the dictation pane's (a symbol's settles within its
  // own request, and Notes has no paste into another window): it is asked to give up, and its
  // text stays retained for the next start.
  void last_cancel_native_insertions() override {
    if (auto entity = pane_)
      entity->update(app_, [](td::DictationPane& p, PaneCx&) {
        // The same two calls as in stop_transient_dictation, but no shutdown step, since this
        // method has no callback to report through.
        p.model.set_shutting_down(true);
        p.model.cancel_insertion();
      });
  }

 private:
  glaze::App& app_;
  // Refers to the workspace's own optional, so each step sees the pane as it is then, and the join
  // must not outlive the workspace.
  const std::optional<glaze::Entity<td::DictationPane>>& pane_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> Workspace::dictation_pane_quit_join(Context<Workspace>& cx) {
  return std::make_shared<DictationPaneQuitJoin>(cx.app(), dictation_pane_);
}

}  // namespace halvo::workspace
