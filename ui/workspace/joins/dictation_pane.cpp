/*
 * Ties the dictation pane's model to the workspace window. The pane entity holds the dictation
 * itself, while this join holds whether that pane is the surface over the view (`shown_`) and
 * whether the next frame gives it the focus (`focus_`). Calls go into the model through
 * pane_->update; its answers come back as events, which the observer set up in start hands to
 * handle_events. While the model wants ticks, one polling loop begun by watch keeps it moving. A
 * screen capture takes a second path: it is read on the background executor, then joins a
 * dictation or goes on to Chat.
 */
#include "ui/workspace/joins/dictation_pane.h"
#include "ui/note_editor/editor.h"
#include "ui/capture/capture_save.h"
#include "ui/workspace/composer_pill.h"

#include <utility>
#include <variant>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "platform/dictation/shaper.h"
#include "platform/native_insertion/native_insertion.h"
#include "ui/chat/chat_actions.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat_dictation/chat_dictation.h"
#include "ui/clipboard/copy_verified.h"
#include "ui/quit/quit_join.h"
#include "ui/theme/theme.h"
#include "ui/transient_dictation/live_speech.h"
#include "ui/transient_dictation/pane_microphone.h"
#include "ui/transient_dictation/pane_view.h"
#include "ui/transient_dictation/screen_attach.h"
#include "ui/window_geometry/size_targets.h"
#include "ui/workspace/compositor_desktop.h"
#include "ui/workspace/dictation_presentation.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/refine.h"
#include "ui/workspace_view/root_render.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace {
namespace td = transient_dictation;
using glaze::Context;
using PaneCx = Context<td::DictationPane>;

inline constexpr std::string_view kVoiceHint =
    "Press the voice shortcut or Start dictation to speak. Return offers the cleaned text to the window you came "
    "from; Escape discards.";

// Below the window controls' 34-pixel strip.
glaze::Div below_controls(glaze::Div panel) {
  // Forty pixels leave 6 free below the 34-pixel strip. Just the top is set here; the 16 pixels
  // render_mode asks for are meant for the other sides.
  return workspace_view::refine(std::move(panel),
                                [](glaze::StyleRefinement& s) { s.padding.top = glaze::DefiniteLength::px(40); });
}

// For a capture labelled L at time T the first string is "Halvo Eye · L" and the second "eye:T",
// so two captures with the same time text get the same second string. A target other than
// "focused-window" is described as the focused display.
ui::chat::SelectedChatSource chat_source_of(const td::ScreenAttachment& a) {
  return ui::chat::SelectedChatSource{
      "Halvo Eye · " + a.label, "eye:" + a.captured_at, a.text, true,
      "Text read from the " + std::string(a.target == "focused-window" ? "focused window" : "focused display") + " (" +
          a.label + ") with " + a.source + " at " + a.captured_at + ". Pixels are not attached."};
}

// Answers false without a window and also when the window update does not run, because `active`
// starts false and the update's own result is dropped. The caller then asks for an activation,
// which is the useful side to err on.
bool window_active(const WorkspaceHost& ws, glaze::App& app) {
  if (!ws.window_id()) return false;
  bool active = false;
  (void)app.update_window(*ws.window_id(), [&](glaze::Window& window, glaze::App&) { active = window.is_active(); });
  return active;
}
}  // namespace

void DictationPaneJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  // Dictation recordings of this process hear the speech service.
  audio::set_speech_worker_starter(td::live_speech_starter());
  const std::filesystem::path directory = std::filesystem::path(ws.state_directory()) / "TransientDictation";
  td::PaneContext context;
  context.directory = directory;
  context.microphone = td::voice_pane_microphone(directory / "recordings");
  context.pipeline = [](const std::string& text, const std::optional<std::string>& destination) {
    return dictation::prepare_dictation(text, destination);
  };
  // Every copy is read back: only a clipboard that holds exactly the text counts as copied.
  context.copy = [app = &cx.app()](const std::string& text) { return clipboard::copy_verified(app->platform(), text); };
  // The builder moves `context` into the model through a reference capture, so `context` is spent
  // after this call. The observer below needs `pane_` already set, which is why the entity comes
  // first.
  pane_ = cx.app().new_entity<td::DictationPane>([&](PaneCx& pcx) {
    return td::DictationPane{td::TransientDictation(std::move(context)), pcx.focus_handle(), ws.semantic_scene()};
  });
  // The join lives as long as the workspace that holds the subscription.
  ws.keep_subscription(cx.observe(*pane_, [this](Workspace& ws_entity, const auto&, WorkspaceCx& wcx) {
    WorkspaceHost& ws = workspace_host(ws_entity);
    // Events are answered before watch looks at the model, because an answer such as
    // deliver_pending can itself leave the model wanting ticks.
    handle_events(ws, wcx);
    watch(wcx);
    // In Voice mode render_mode prints the model's transcript and message, so a change in the pane
    // has to redraw the workspace too.
    if (ws.mode() == WorkspaceMode::voice) wcx.notify();
  }));
}

bool DictationPaneJoin::open(const glaze::App& app) const { return pane_ && pane_->read(app).model.is_open(); }

// One key, three outcomes: a pane that is open and shown finishes its dictation, a refusal from
// the model becomes a notice, and otherwise the pane opens. Finishing returns at once; what
// follows from it arrives later as events in handle_events.
void DictationPaneJoin::toggle_dictation_pane(WorkspaceHost& ws, bool commit_when_open, WorkspaceCx& cx) {
  if (!pane_ || ws.closing()) return;
  const auto& pane = pane_->read(cx.app()).model;
  // Both conditions are needed. After leave the model may still hold a dictation that nobody sees;
  // the key then goes on to open() and shows it again instead of committing or discarding it
  // unseen.
  if (pane.is_open() && shown_) {
    pane_->update(cx.app(), [&](td::DictationPane& p, PaneCx& pcx) {
      p.model.submit(commit_when_open ? td::FinishAction::Commit : td::FinishAction::Discard);
      pcx.notify();
    });
    return;
  }
  // The pane itself refuses while the composer's dictation or a memo capture records.
  const bool other_recording = ws.dictation_active(cx.app()) || ws.capture_recording(cx.app());
  // The presentation to return to, and the external window focused now, which the text is meant for.
  const DictationPresentation origin = ws.current_presentation(cx);
  // Both values are read before show_surface and activate_window run. Read later, they would
  // describe the Search bar and this window instead of the place the user came from.
  const auto remembered = ws.external_focus_target();
  // A factory the model receives instead of a finished insertion. It holds its own copy of the
  // remembered window, so the target stays the one focused at the key press however late the
  // factory is called; with none present it passes nullopt.
  auto bind = [remembered] {
    return linux_voice::NativeInsertion::create(
        remembered.present ? std::optional<linux_voice::RememberedTarget>(linux_voice::RememberedTarget{
                                 remembered.start, static_cast<std::uint32_t>(remembered.pid)})
                           : std::nullopt);
  };
  auto refused = pane_->update(cx.app(), [&](td::DictationPane& p, PaneCx& pcx) {
    auto answer = p.model.open(bind, other_recording);
    pcx.notify();
    return answer;
  });
  // A refusal ends here, before `shown_`, the origin or `focus_` change, so a view already on
  // screen stays as it was.
  if (refused) return ws.set_notice(std::move(*refused), cx);
  show_surface(ws, cx);
  ws.dictation_origin() = origin;
  focus_ = true;
  watch(cx);
  ws.activate_window(cx);
}

// Used for a fresh opening and for an Attention event that arrives while another view has the
// window. When the surface is already shown, the mode is left alone and only the fit and the
// redraw are repeated.
void DictationPaneJoin::show_surface(WorkspaceHost& ws, WorkspaceCx& cx) {
  // The Search bar is what the overlay stands on; its own frame is sized by `size`.
  if (!shown_) ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx);
  // Set after the mode switch on purpose: leave does nothing while this is false, so the switch
  // cannot hide the pane that is just being shown. It must be true before fit_window, because size
  // reports the dictation frame only then.
  shown_ = true;
  ws.fit_window(cx);
  cx.notify();
}

void DictationPaneJoin::leave(WorkspaceHost& ws, WorkspaceCx& cx) {
  // The exchange makes a second call harmless: the first one clears `shown_`, the next finds it
  // false and stops.
  if (!std::exchange(shown_, false) || !pane_) return;
  // Another view took the window: the recording stops and everything stays for the next opening.
  ws.dictation_origin().reset();
  // The origin is dropped before this test, so a pane that already closed has no old view left to
  // return to either.
  if (!open(cx.app())) return;
  pane_->update(cx.app(), [](td::DictationPane& p, PaneCx& pcx) {
    p.model.submit(td::FinishAction::Hide);
    pcx.notify();
  });
  // Hiding ends the view and not necessarily the work; if the model still wants ticks, the loop
  // must be running to finish it.
  watch(cx);
}

std::optional<SurfaceDraw> DictationPaneJoin::draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!shown_ || !pane_) return std::nullopt;
  const auto [dark, palette] = ws.appearance();
  // An empty element stands in until the update below assigns the rendered pane, so `out` holds a
  // valid element throughout.
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  pane_->update(cx.app(), [&](td::DictationPane& p, PaneCx& pcx) {
    p.dark = dark;
    p.palette = palette;
    out = td::render_dictation_pane(p, window, pcx);
  });
  // The focus moves once per request, after the pane's update has ended. Without the exchange each
  // frame would pull the focus back from wherever the user had put it.
  if (std::exchange(focus_, false)) ws.move_focus(pane_->read(cx.app()).focus.id(), cx);
  return SurfaceDraw{std::move(out), false};
}

void DictationPaneJoin::describe(workspace_view::ViewState& view, const glaze::App&) const {
  // describe and size both follow `shown_`, so the view's surface and the window's frame change
  // together. While it is false each leaves its argument as the caller filled it.
  if (shown_) view.surface = workspace_view::AuxiliarySurface{workspace_view::AuxiliarySurface::Kind::Dictation};
}

void DictationPaneJoin::size(window_geometry::SizingView& view) const {
  if (shown_) view.auxiliary = window_geometry::surface::kDictation;
}

// Returns false, with nothing touched, unless the pane is both open and shown. The earlier
// presentation is restored before the window hides, so the next time the window appears it already
// has the right view. Hide is submitted in place of Discard to keep the dictation.
bool DictationPaneJoin::dismiss(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!pane_ || !open(cx.app()) || !shown_) return false;
  ws.settle_note_audio(cx);
  pane_->update(cx.app(), [](td::DictationPane& p, PaneCx& pcx) {
    p.model.submit(td::FinishAction::Hide);
    pcx.notify();
  });
  if (const auto& id = ws.window_id())
    (void)cx.app().update_window(*id, [&](glaze::Window& window, glaze::App&) { ws.return_from_dictation(window, cx); });
  ws.hide_window(cx);
  watch(cx);
  cx.notify();
  return true;
}

std::optional<std::string> DictationPaneJoin::action(WorkspaceHost&, std::string_view name, WorkspaceCx& cx) {
  // Checked before the model is touched, so a command that arrives after the pane closed gets this
  // text as its answer and changes nothing.
  if (!open(cx.app())) return std::string(kDictationPaneClosed);
  auto answer = pane_->update(cx.app(), [&](td::DictationPane& p, PaneCx& pcx) {
    auto result = p.model.handle_named_action(name);
    pcx.notify();
    return result;
  });
  watch(cx);
  return answer;
}

void DictationPaneJoin::handle_events(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!pane_) return;
  // The events are taken in an update that ends before the loop starts, because the branches below
  // update the pane again themselves.
  auto events = pane_->update(cx.app(), [](td::DictationPane& p, PaneCx&) { return p.model.take_events(); });
  const auto restore = [&] {
    if (!ws.window_id()) return;
    (void)cx.app().update_window(*ws.window_id(), [&](glaze::Window& window, glaze::App&) {
      ws.return_from_dictation(window, cx);
    });
  };
  for (auto& event : events) {
    if (std::holds_alternative<td::Insert>(event)) {
      // The remembered window gets the focus back before anything is typed into it.
      hand_off_dictation_window(ws.dictation_origin());
      ws.hide_window(cx);
      CompositorDesktop desktop;
      pane_->update(cx.app(), [&](td::DictationPane& p, PaneCx& pcx) {
        p.model.deliver_pending(desktop);
        pcx.notify();
      });
    } else if (std::holds_alternative<td::Closed>(event)) {
      restore();
    } else if (std::holds_alternative<td::Attention>(event)) {
      if (!shown_) show_surface(ws, cx);
      // draw consumes this on the next frame, so the pane gets the keys back even when its surface
      // had been on screen all along.
      focus_ = true;
      if (!window_active(ws, cx.app())) ws.activate_window(cx);
    } else if (auto* ask = std::get_if<td::AskChat>(&event)) {
      // The earlier view is restored first and Chat is opened second. In the other order the
      // restored view would cover the conversation that was just started.
      restore();
      std::optional<std::string> refusal = send_screen_to_chat(ws, ask->attachment, ask->question, cx);
      if (refusal) ws.set_notice(*refusal, cx);
      // The model hears the outcome in both cases: nullopt when the question was sent, otherwise
      // the same refusal the notice shows.
      pane_->update(cx.app(), [&](td::DictationPane& p, PaneCx& pcx) {
        p.model.chat_answered(refusal);
        pcx.notify();
      });
    }
  }
  // A pane that closed with no view recorded to go back to leaves the surface all the same.
  if (shown_ && !open(cx.app())) {
    shown_ = false;
    ws.fit_window(cx);
    cx.notify();
  }
}

// Starts the polling loop unless one runs already; `watched_` keeps it to a single loop, so
// callers may call this after any change. Each round waits kPollInterval, ticks the model and goes
// on while the model still wants ticks.
void DictationPaneJoin::watch(WorkspaceCx& cx) {
  if (watched_ || !pane_ || !pane_->read(cx.app()).model.wants_ticks()) return;
  watched_ = true;
  auto background = cx.app().background_executor();
  // The join lives as long as the workspace, which the loop reaches only while it upgrades.
  cx.spawn([this, background](glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) -> glaze::Future<void> {
      for (;;) {
        co_await background.timer(td::kPollInterval);
        // Starts false so that the loop also ends when the application or the workspace is gone:
        // the inner function then does not run and nothing sets it to true.
        bool more = false;
        (void)app.update([&](glaze::App& a) {
          (void)weak.update(a, [&](Workspace&, WorkspaceCx& wcx) {
            if (!pane_) return;
            pane_->update(wcx.app(), [](td::DictationPane& p, PaneCx& pcx) {
              // The notification reaches the observer from start, which is how events raised by a
              // tick get to handle_events.
              if (p.model.tick()) pcx.notify();
            });
            more = pane_->read(wcx.app()).model.wants_ticks();
            // Cleared in the same update that decides to stop, so a later watch starts a new loop
            // instead of trusting one that is about to return.
            if (!more) watched_ = false;
          });
        });
        if (!more) co_return;
      }
    }).detach();
}

void DictationPaneJoin::present(WorkspaceHost&, const workspace_view::ViewState& state, WorkspaceCx&) {
  // Kept for render_mode, which is not given the view state and must know whether to draw the
  // Voice editor itself.
  composer_drawn_ = workspace_view::composer_drawn(state);
}

std::optional<SurfaceDraw> DictationPaneJoin::render_mode(WorkspaceHost& ws, glaze::Window&, WorkspaceCx& cx) {
  if (!pane_ || ws.mode() != WorkspaceMode::voice) return std::nullopt;
  const auto [dark, palette] = ws.appearance();
  const auto& model = pane_->read(cx.app()).model;
  // The click handler holds a weak handle, so a drawn button does not keep the workspace alive.
  auto weak = cx.weak_entity();
  auto panel = below_controls(glaze::div()
                                  .id(glaze::ElementId::name("voice.panel"))
                                  .size_full()
                                  .flex_col()
                                  .gap(glaze::DefiniteLength::px(8))
                                  .p(glaze::DefiniteLength::px(16))
                                  .text_color(theme::text(dark)));
  // The transcript is written in the Voice editor, which the view shows wherever it does not
  // draw the bar's composer; the editor takes the room the hints leave.
  if (!composer_drawn_)
    (void)std::move(panel).child(glaze::div()
                                     .w(glaze::Length::full())
                                     .flex_grow(1)
                                     .min_h(glaze::Length::px(0))
                                     .child(glaze::into_any_element(ws.capture_editor(capture::DraftKind::voice))));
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
                                   // The join lives as long as the workspace the update reaches.
                                   .on_click([weak, this](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
                                     (void)weak.update(app, [this](Workspace& ws, WorkspaceCx& wcx) {
                                       // `false` decides what a click does while the pane is open
                                       // and shown: the dictation is discarded, not committed.
                                       toggle_dictation_pane(workspace_host(ws), false, wcx);
                                     });
                                   })
                                   .child(glaze::SharedString("Start dictation")));
  return SurfaceDraw{glaze::into_any_element(std::move(panel)), composer_drawn_};
}

// Attaches the capture first and sends the question second, so the message is asked with its
// source in place. A missing chat panel or a refused attachment returns its text before the mode
// changes, and the user stays where they were.
std::optional<std::string> DictationPaneJoin::send_screen_to_chat(WorkspaceHost& ws, const td::ScreenAttachment& capture,
                                                                  const std::string& question, WorkspaceCx& cx) {
  const auto& chat = ws.chat_panel();
  if (!chat) return std::string("Chat is unavailable.");
  auto thread = chat->update(cx.app(), [&](ui::chat::ChatPanel& panel, Context<ui::chat::ChatPanel>& pcx) {
    return ui::chat::attach_source(panel, chat_source_of(capture), pcx);
  });
  if (!thread) return thread.error();
  ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
  ws.activate_window(cx);
  chat->update(cx.app(), [&](ui::chat::ChatPanel& panel, Context<ui::chat::ChatPanel>& pcx) {
    panel.send_message(question, pcx);
  });
  return std::nullopt;
}

void DictationPaneJoin::attach_screen(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (ws.closing()) return;
  // The capture environment is read here, as the function object is made; just the text capture
  // itself runs on the background executor.
  auto captured = cx.app().background_executor().spawn(
      [environment = td::current_capture_environment()] { return td::capture_screen_text(environment); });
  // The task is kept in a member so that it outlives this call; a further capture takes the place
  // of the handle stored before.
  screen_attach_ = cx.spawn([this, captured = std::move(captured)](glaze::WeakEntity<Workspace> weak,
                                                                   glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto capture = co_await std::move(captured);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        apply_screen_capture(ws, std::move(capture), wcx); });
    });
  });
}

void DictationPaneJoin::apply_screen_capture(WorkspaceHost& ws, std::expected<td::ScreenAttachment, std::string> capture,
                                             WorkspaceCx& cx) {
  if (!capture) return ws.set_notice(capture.error(), cx);
  // A dictation that records takes the capture; its question comes when the user commits.
  bool attached = false;
  if (pane_ && shown_)
    attached = pane_->update(cx.app(), [&](td::DictationPane& p, PaneCx& pcx) {
      // The model decides whether it takes the capture. When it declines, `attached` stays false
      // and the capture goes on to Chat below.
      const bool taken = p.model.attach_screen(*capture);
      if (taken) pcx.notify();
      return taken;
    });
  if (attached) return;
  // The empty string means the user typed no question, so the text sent is built from the capture
  // alone.
  if (auto refused = send_screen_to_chat(ws, *capture, td::chat_question("", *capture), cx))
    ws.set_notice(std::move(*refused), cx);
}

namespace {

// The dictation pane's part of a quit: nothing more starts or reopens, the recording gets its 4
// seconds and a pending insertion settles; a refused quit lets it start again.
class DictationPaneQuitJoin final : public quit::QuitJoin {
 public:
  // Holds a reference to the join's `pane_`, not a copy of it. Each step therefore sees the pane
  // as it is at that moment, and the join must outlive this object.
  DictationPaneQuitJoin(glaze::App& app, const std::optional<glaze::Entity<td::DictationPane>>& pane) : app_(app), pane_(pane) {}
  std::string_view panel() const override { return "dictation pane"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    // Names the steps this object overrides below. A step added to one place has to be added to
    // the other.
    return quit::quit_steps({StopTransientDictation, ResumePanels, LastNativeInsertions});
  }
  void stop_transient_dictation(quit::Done done) override {
    auto entity = pane_;
    if (!entity) return done(std::nullopt);
    // The model prepares its shutdown job inside the update, and the job then runs on the
    // background executor. Its result returns through the foreground executor, so `done` is called
    // on the main thread. Without a pane `done` is called at once with no error.
    auto step = entity->update(app_, [](td::DictationPane& p, PaneCx&) { return p.model.begin_shutdown(); });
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
        // The mark is set here as well and not assumed from stop_transient_dictation, and it
        // precedes the cancellation, so the model already counts as shutting down when its
        // insertion is given up.
        p.model.set_shutting_down(true);
        p.model.cancel_insertion();
      });
  }

 private:
  glaze::App& app_;
  const std::optional<glaze::Entity<td::DictationPane>>& pane_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> DictationPaneJoin::quit_join(WorkspaceCx& cx) {
  return std::make_shared<DictationPaneQuitJoin>(cx.app(), pane_);
}

}  // namespace halvo::workspace
