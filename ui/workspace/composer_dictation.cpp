// Chat dictation hosted by the workspace: the binding it records for, the placement of its text
// into the bound draft, and the draft save that must be durable before the recording is removed.
// It dictates into the shared composer of whichever mode it was started in, so it is the
// composer's, not the Chat panel's; in Chat the composer's destination is the conversation the
// Chat join names.

#include <chrono>

#include "domain/state/intent.h"

#include "ui/chat_dictation/chat_dictation.h"
#include "ui/input/text_input.h"
#include "ui/quit/quit_join.h"
#include "ui/browser/browser_panel.h"
#include "ui/retained_state/retained_state.h"
#include "ui/workspace/joins/browser.h"
#include "ui/workspace/joins/capture.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/dictation_pane.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/terminal.h"
#include "ui/terminal/workspace.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/document/document_panel.h"
#include "ui/workspace/composer_dictation.h"
#include "ui/workspace/dictation_routing.h"
#include "ui/workspace/field_dictation.h"
#include "ui/workspace/held_drafts.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

using glaze::Context;
using ui::chat_dictation::BoundDraft;
using ui::chat_dictation::ChatDictation;
using ui::chat_dictation::ComposerBinding;

ComposerBinding ComposerDictation::target(Workspace& ws, WorkspaceMode mode, glaze::App& app) {
  ComposerBinding binding;
  binding.mode = mode;
  if (mode == WorkspaceMode::chat) binding.connection_namespace = ws.join<ChatJoin>().connection_namespace(app);
  // The destination the composer edits now; a mode whose panel is not there binds none.
  if (auto destination = ws.composer_destination(mode, app)) binding.destination = std::move(destination->destination);
  return binding;
}

namespace {

// The Web field that edits `destination`: the entry field, or the open tab's own field.
std::optional<glaze::Entity<input::TextInput>> web_field(Workspace& ws, const DraftDestination& destination) {
  if (destination.kind == DraftDestination::Kind::browser_entry) return ws.join<BrowserJoin>().composer("");
  if (destination.kind != DraftDestination::Kind::browser_tab || !ws.retained_browser().tabs.contains(destination.key))
    return std::nullopt;
  return ws.join<BrowserJoin>().composer(destination.key);
}

// The binding's destination draft, and the composer field that edits it; none when gone.
Draft* binding_draft(Workspace& ws, const ComposerBinding& binding, glaze::App& app) {
  if (!binding.destination) return nullptr;
  const DraftDestination& destination = *binding.destination;
  if (binding.mode != WorkspaceMode::web && binding.mode != WorkspaceMode::chat) {
    // Another session, pane or draft than the one the composer edits now is gone for this binding.
    auto now = ws.composer_destination(binding.mode, app);
    return now && now->destination == destination ? now->draft : nullptr;
  }
  auto& browser = ws.retained_browser();
  auto& chats = ws.retained_conversations();
  if (binding.mode == WorkspaceMode::web) {
    if (destination.kind != DraftDestination::Kind::browser_entry && destination.kind != DraftDestination::Kind::browser_tab)
      return nullptr;
    // The tab's own address draft (the entry draft with no tab), found as the domain finds it.
    return web_or_chat_draft(browser, chats, destination);
  }
  if (destination.kind != DraftDestination::Kind::conversation_entry_namespace &&
      destination.kind != DraftDestination::Kind::conversation)
    return nullptr;
  // A conversation the chat no longer holds is gone, whatever draft is still kept for it.
  if (destination.kind == DraftDestination::Kind::conversation &&
      !ws.join<ChatJoin>().holds_conversation(destination.key, app))
    return nullptr;
  return web_or_chat_draft(browser, chats, destination);
}

std::optional<glaze::Entity<input::TextInput>> binding_input(Workspace& ws, const ComposerBinding& binding,
                                                             glaze::App& app) {
  if (binding.destination && binding.mode != WorkspaceMode::web && binding.mode != WorkspaceMode::chat) {
    auto now = ws.composer_destination(binding.mode, app);
    if (!now || now->destination != *binding.destination) return std::nullopt;
    return now->field;
  }
  // Each Web field edits its own tab's draft, the entry field the entry draft.
  if (binding.destination && binding.mode == WorkspaceMode::web) return web_field(ws, *binding.destination);
  if (!binding.destination || binding.mode != WorkspaceMode::chat) return std::nullopt;
  const DraftDestination& destination = *binding.destination;
  std::string scope;
  if (destination.kind == DraftDestination::Kind::conversation) scope = destination.key;
  else if (destination.key != ws.join<ChatJoin>().connection_namespace(app)) return std::nullopt;
  return ws.join<ChatJoin>().composer(scope);
}

// Keeps the transcript line's mode, and the window's size with it, in step with the dictation.
void follow_dictation_line(Workspace& ws, Context<Workspace>& cx) {
  ComposerDictation& state = ws.composer_dictation();
  const bool line = state.binding && state.dictation->read(cx.app()).holds_transcript_line();
  const std::optional<WorkspaceMode> shown = line ? std::optional(state.binding->mode) : std::nullopt;
  if (shown == state.transcript_mode) return;
  state.transcript_mode = shown;
  // The line changes the bar's height only where the dictation's composer is the one shown.
  if (state.binding && *state.binding == ComposerDictation::target(ws, ws.mode(), cx.app())) {
    ws.fit_window(cx);
    cx.notify();
  }
}

// Saves the drafts holding a stopped dictation's text, then lets it clean up.
void save_dictation_draft(Workspace& ws, const std::string& owner, Context<Workspace>& cx) {
  ComposerDictation& state = ws.composer_dictation();
  auto* worker = ws.draft_worker();
  const ComposerBinding binding = *state.binding;
  const Draft* draft = binding_draft(ws, binding, cx.app());
  if (!worker || !draft) return;
  auto submitted = worker->submit(ws.retained_state());
  if (!submitted) return ws.set_notice(std::string(kDictationSaveFailed) + submitted.error().text(), cx);
  state.flush_pending = true;
  const std::uint64_t ticket = *submitted;
  const std::uint64_t revision = draft->revision;
  const std::string text = draft->text;
  auto flush = cx.app().background_executor().spawn([handle = worker->clone()] {
    return handle.flush(std::chrono::steady_clock::now() + std::chrono::seconds(3));
  });
  cx.spawn([flush = std::move(flush), owner, ticket, revision, text](
               glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
        auto flushed = co_await flush;
        (void)app.update([&](glaze::App& a) {
          (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
            ComposerDictation& saved = ws.composer_dictation();
            saved.flush_pending = false;
            if (!flushed) return ws.set_notice(std::string(kDictationSaveFailed) + flushed.error().text(), wcx);
            // What was flushed holds the dictated words, saved: the recording may go, also when the
            // draft changed since (it was cleared or submitted). Waiting for the draft to hold them
            // again would keep the recording, and save the drafts again, forever.
            if (flushed->committed < ticket || !saved.dictation) return;
            saved.dictation->update(wcx.app(), [&](ChatDictation& dictation, Context<ChatDictation>& dcx) {
              if (dictation.begin_cleanup(owner, revision, text)) dcx.notify();
            });
            watch_composer_dictation(ws, wcx);
          });
        });
      })
      .detach();
}

// A Terminal binding whose pane's input is locked or hidden (it takes a secret) takes no
// dictation: nothing starts for it, and one running stops.
bool terminal_input_refuses(Workspace& ws, const ComposerBinding& binding, glaze::App& app) {
  if (!binding.destination || (binding.destination->kind != DraftDestination::Kind::terminal_pane &&
                                binding.destination->kind != DraftDestination::Kind::terminal_pending_pane))
    return false;
  const auto& terminal = ws.terminal_workspace();
  if (!terminal) return false;
  return terminal->read(app).focused_terminal_panel().read(app).input_locked() ||
         ws.join<TerminalJoin>().input_hidden(ws, app);
}

// Whether the domain still holds the binding's destination draft, read as the domain reads it.
bool draft_exists(const Workspace& ws, const ComposerBinding& binding) {
  return binding.destination && state::destination_draft(drafts_view(ws.retained_state()), *binding.destination);
}

}  // namespace

std::optional<std::string> ComposerDictation::start_composer_dictation(Workspace& ws, WorkspaceMode mode, Context<Workspace>& cx) {
  if (!this->dictation) return std::string(kDraftEditorUnavailable);
  // A snapshot shown over Files has no file behind it for dictated words to belong to.
  if (mode == WorkspaceMode::files) {
    const auto& document = ws.join<DocumentJoin>().document();
    if (document && document->read(cx.app()).read_only_shown()) return std::string(kReadOnlyPreviewNoDictation);
  }
  if (this->dictation->read(cx.app()).is_active()) {
    stop(ws, cx);
    return std::nullopt;
  }
  // One microphone: a memo being recorded keeps it until it stops.
  if (ws.join<CaptureJoin>().recording(cx.app())) return std::string(kStopRecordingBeforeDictating);
  ComposerBinding binding = target(ws, mode, cx.app());
  if (!draft_exists(ws, binding) || !binding_draft(ws, binding, cx.app())) return std::string(kDraftUnavailable);
  auto input = binding_input(ws, binding, cx.app());
  if (!input) return std::string(kDraftEditorUnavailable);
  if (terminal_input_refuses(ws, binding, cx.app())) return std::nullopt;
  // The captured thread must be the one the composer serves, and nothing may be composing.
  if (input->read(cx.app()).is_composing() || ws.closing() || binding != target(ws, mode, cx.app()) ||
      (mode == WorkspaceMode::chat && ws.join<ChatJoin>().scope(cx.app()) != ws.mode_route(WorkspaceMode::chat).scope))
    return std::string(kDraftEditorSettling);
  const std::string owner = ui::chat_dictation::composer_owner_text(binding);
  auto refused = this->dictation->update(cx.app(), [&](ChatDictation& dictation, Context<ChatDictation>& dcx) {
    auto result = dictation.toggle(owner);
    dcx.notify();
    return result;
  });
  if (refused) return refused;
  this->binding = std::move(binding);
  sync(ws, cx);
  watch_composer_dictation(ws, cx);
  return std::nullopt;
}

void ComposerDictation::stop(Workspace& ws, Context<Workspace>& cx) {
  if (!this->dictation) return;
  this->dictation->update(cx.app(), [](ChatDictation& dictation, Context<ChatDictation>& dcx) {
    dictation.request_stop();
    dcx.notify();
  });
  sync(ws, cx);
}

void ComposerDictation::stop_retargeted(Workspace& ws, Context<Workspace>& cx) {
  if (!this->dictation || !this->binding) return;
  const ChatDictation& dictation = this->dictation->read(cx.app());
  if (!dictation.is_active() || this->retarget_stopped == dictation.generation()) return;
  if (*this->binding == target(ws, this->binding->mode, cx.app())) return;
  // Not `stop_chat_dictation`: its synchronisation would come back here while the microphone
  // is still stopping.
  this->dictation->update(cx.app(), [](ChatDictation& running, Context<ChatDictation>& dcx) {
    running.request_stop();
    dcx.notify();
  });
  this->retarget_stopped = this->dictation->read(cx.app()).generation();
  follow_dictation_line(ws, cx);
  cx.notify();
}

bool ComposerDictation::route(Workspace& ws, const ComposerBinding& binding, std::string text, std::uint64_t anchor,
                              std::uint64_t head, Context<Workspace>& cx) {
  const bool placed = place(ws, binding, std::move(text), anchor, head, cx);
  // Left unknown to the dictation, its next words would be placed over the routed text.
  ComposerDictation& state = ws.composer_dictation();
  if (!state.dictation || !state.binding || *state.binding != binding) return placed;
  const Draft* draft = binding_draft(ws, binding, cx.app());
  if (!draft) return placed;
  const std::string owner = ui::chat_dictation::composer_owner_text(binding);
  state.dictation->update(cx.app(), [&, revision = draft->revision, routed = draft->text](
                                        ChatDictation& dictation, Context<ChatDictation>& dcx) {
    if (dictation.take_routed_placement(owner, revision, routed)) dcx.notify();
  });
  return placed;
}

bool ComposerDictation::place(Workspace& ws, const ComposerBinding& binding, std::string text, std::uint64_t anchor,
                              std::uint64_t head, Context<Workspace>& cx) {
  if (!binding.destination) return false;
  // The mode's composer binding; current only while that mode is the workspace's, so words
  // placed in a mode not shown leave the shown mode's notice alone.
  const bool composer_bound = binding == target(ws, binding.mode, cx.app());
  const bool current = composer_bound && binding.mode == ws.mode();
  Draft* draft = binding_draft(ws, binding, cx.app());
  const bool web = binding.mode == WorkspaceMode::web;
  const bool address = binding.destination->kind == DraftDestination::Kind::browser_entry ||
                       binding.destination->kind == DraftDestination::Kind::browser_tab;
  // The text is never dropped: it waits in private recovery under the destination's identity.
  const auto retain = [&](std::string_view refusal) {
    auto identity = binding.destination->to_json();
    if (identity) ws.state_.captured_draft_recovery[*identity].replace_text(std::move(text), anchor, head);
    ws.set_notice(std::string(identity ? refusal : state::kRecoveryIdentityMessage), cx);
    ws.schedule_draft_save(cx);
    cx.notify();
    return false;
  };
  if (!draft) return retain(web && !address ? ui::browser::kNotBrowserAddress : state::kDestinationGoneMessage);
  // A terminal input an input method composes in keeps it: the words are the pane's draft, but
  // they are not written over the composition; a copy waits in private recovery, as the
  // composition's commit may write its own text back.
  if (binding.destination->kind == DraftDestination::Kind::terminal_pane &&
      !ws.join<TerminalJoin>().input_accepts_routed_draft(ws, *binding.destination, cx.app())) {
    draft->replace_text(text, anchor, head);
    return retain(kTerminalKeptOwnership);
  }
  const bool changed = draft->text != text;
  draft->replace_text(text, anchor, head);
  if (current && changed) ws.notice_.reset();
  // Where the mode's panel reads the text itself, it is placed there too; a capture draft
  // changed here is one captured now, no longer the one saved.
  if (changed) ws.place_in_panel(binding.mode, text, cx);
  // The session's input takes the draft: left showing older text, its next edit would write
  // that text back over the routed one.
  if (binding.destination->kind == DraftDestination::Kind::terminal_pane && composer_bound)
    ws.mode_composers[WorkspaceMode::terminal].update(cx.app(), [&](input::TextInput& field, Context<input::TextInput>& fcx) {
      if (field.text() != draft->text) field.set_text(draft->text, fcx);
    });
  if (const auto& browser = ws.join<BrowserJoin>().browser(); web && browser) {
    // The panel's change replaces the retained browser record, and `draft` with it.
    const std::string shown = draft->text;
    draft = nullptr;
    auto placed = browser->update(cx.app(), [&](ui::browser::BrowserPanel& panel, Context<ui::browser::BrowserPanel>& bcx) {
      return panel.place_address_draft(*binding.destination, std::move(text), anchor, head, bcx);
    });
    if (!placed) ws.set_notice(placed.error().message, cx);
    // The destination's own field shows the placed text and caret; left showing older ones, its
    // next change would write them back over the placed draft.
    Draft shown_draft = Draft::with_text(shown);
    shown_draft.selection = {anchor, head};
    if (auto field = web_field(ws, *binding.destination); placed && field)
      field->update(cx.app(), [&](input::TextInput& input, Context<input::TextInput>& fcx) {
        if (!input.restore_draft(shown_draft, fcx) && input.text() != shown) input.set_text(shown, fcx);
      });
  }
  ws.schedule_draft_save(cx);
  cx.notify();
  return true;
}

void ComposerDictation::sync(Workspace& ws, Context<Workspace>& cx) {
  if (!this->dictation) return;
  (void)this->dictation->update(cx.app(), [](ChatDictation& dictation, Context<ChatDictation>& dcx) {
    if (dictation.poll_task()) dcx.notify();
  });
  follow_dictation_line(ws, cx);
  if (!this->binding) return;
  const ComposerBinding binding = *this->binding;
  // A composer that moved elsewhere receives nothing; the recording stops and stays recoverable.
  if (binding != target(ws, binding.mode, cx.app())) return stop_retargeted(ws, cx);
  // Nor is anything placed there meanwhile: a locked input takes nothing, a hidden one a secret.
  if (terminal_input_refuses(ws, binding, cx.app())) {
    if (this->dictation->read(cx.app()).is_active())
      this->dictation->update(cx.app(), [](ChatDictation& running, Context<ChatDictation>& dcx) {
        running.request_stop();
        dcx.notify();
      });
    return;
  }
  const std::string owner = ui::chat_dictation::composer_owner_text(binding);
  auto input = binding_input(ws, binding, cx.app());
  std::optional<BoundDraft> bound;
  if (const Draft* draft = binding_draft(ws, binding, cx.app()); draft && input)
    bound = BoundDraft{draft->revision, draft->text, input->read(cx.app()).is_composing()};
  // Placed inside the dictation's update, which records the placement itself; the field shows
  // the text once that update ended.
  std::optional<std::string> shown;
  auto place_words = [&](const std::string& text) -> std::uint64_t {
    if (place(ws, binding, text, text.size(), text.size(), cx)) shown = text;
    const Draft* placed = binding_draft(ws, binding, cx.app());
    return placed ? placed->revision : 0;
  };
  this->dictation->update(cx.app(), [&](ChatDictation& dictation, Context<ChatDictation>& dcx) {
    if (dictation.sync(owner, bound, place_words)) dcx.notify();
  });
  if (shown && input)
    input->update(cx.app(), [&](input::TextInput& field, Context<input::TextInput>& fcx) { field.set_text(*shown, fcx); });
  const bool composing = input && input->read(cx.app()).is_composing();
  if (!composing && !ws.closing() && !this->flush_pending && this->dictation->read(cx.app()).ready_to_save(owner))
    save_dictation_draft(ws, owner, cx);
  follow_dictation_line(ws, cx);
}

namespace {

void close_dictation(const glaze::Entity<ChatDictation>& dictation, glaze::App& app) {
  dictation.update(app, [](ChatDictation& d, Context<ChatDictation>& dcx) {
    d.close();
    dcx.notify();
  });
}

// The quit's dictation step: a running recording gets 4 seconds to stop, and `done` hears the
// outcome on the main thread outside any update of the workspace.
void stop_dictation_for_quit(ComposerDictation& state, glaze::App& app, glaze::WeakEntity<Workspace> weak, quit::Done done) {
  if (!state.dictation) return done(std::nullopt);
  if (!state.dictation->read(app).is_active()) {
    close_dictation(*state.dictation, app);
    return done(std::nullopt);
  }
  state.dictation->update(app, [](ChatDictation& dictation, Context<ChatDictation>& dcx) {
    dictation.request_stop();
    dcx.notify();
  });
  auto stopped = app.background_executor().spawn(
      state.dictation->read(app).stop_recording_job(std::chrono::steady_clock::now() + kQuitDictationStop));
  app.foreground_executor()
      .spawn([weak, stopped = std::move(stopped), async = app.to_async(), done = std::move(done)]() mutable
                 -> glaze::Future<void> {
        auto failed = co_await std::move(stopped);
        (void)async.update([&](glaze::App& a) {
          (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
            ComposerDictation& stopping = ws.composer_dictation();
            stopping.dictation->update(wcx.app(), [](ChatDictation& dictation, Context<ChatDictation>& dcx) {
              if (dictation.poll_task()) dcx.notify();
              dictation.refresh_status();
            });
            // Routing places the last words and saves the draft before the quit goes on.
            stopping.sync(ws, wcx);
            // Closed only once the last words are placed: a closing dictation places none.
            if (!failed) close_dictation(*stopping.dictation, wcx.app());
          });
          // The stop's own error is the stage's; a workspace gone meanwhile has nothing to hold.
          done(std::move(failed));
        });
      })
      .detach();
}

}  // namespace

void watch_composer_dictation(Workspace& ws, Context<Workspace>& cx) {
  ComposerDictation& state = ws.composer_dictation();
  if (state.watched || !state.dictation) return;
  state.watched = true;
  auto background = cx.app().background_executor();
  cx.spawn([background, entity = state.dictation->downgrade()](glaze::WeakEntity<Workspace> weak,
                                                              glaze::AsyncApp app) -> glaze::Future<void> {
    for (;;) {
      co_await background.timer(kDictationStatusPoll);
      bool gone = true;
      (void)app.update([&](glaze::App& a) {
        if (!entity.upgrade()) return;
        (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
          ComposerDictation& watched = ws.composer_dictation();
          if (!watched.dictation) return;
          const ChatDictation& now = watched.dictation->read(wcx.app());
          // Without a recording session or a task under way there is nothing to read: the watch
          // ends, so an idle window wakes for nothing, and the next start or clean-up begins it again.
          if (!now.has_session() && !now.starting() && !now.cleanup_pending() && !watched.flush_pending) {
            watched.watched = false;
            return;
          }
          gone = false;
          watched.dictation->update(wcx.app(), [](ChatDictation& dictation, Context<ChatDictation>& dcx) {
            const bool finished = dictation.poll_task();
            // The view is drawn again only for what it shows: no level flicker of 0.01 or less.
            if (dictation.poll_status() || finished) dcx.notify();
          });
          // The quit's own step places the last words once the workspace closes.
          if (!ws.closing()) watched.sync(ws, wcx);
        });
      });
      if (gone) co_return;
    }
  }).detach();
}

namespace {

// The element of the workspace window that holds the keys; none when nothing does (no focus,
// or a focus the frame on screen did not draw, whose keys go to the root), or (with `active`)
// while another application's window is the active one.
std::optional<glaze::FocusId> keys_holder(const Workspace& ws, bool active, glaze::App& app) {
  std::optional<glaze::FocusId> focused;
  const auto read = [&](glaze::Window& window, glaze::App& a) {
    if ((!active || window.is_active()) && window.holds_element_focus(a)) focused = window.focus_id();
  };
  if (ws.acting_window()) read(*ws.acting_window(), app);
  else if (ws.window_id()) (void)app.update_window(*ws.window_id(), read);
  return focused;
}

bool keys_in_composer(const Workspace& ws, glaze::FocusId focused, const glaze::App& app) {
  return !ws.join_over_view() && focused == ws.composer(ws.mode()).read(app).focus_handle().id();
}

}  // namespace

bool composer_holds_keys(const Workspace& ws, glaze::App& app) {
  const auto focused = keys_holder(ws, true, app);
  return focused && keys_in_composer(ws, *focused, app);
}

bool field_dictation_here(const Workspace& ws, const glaze::App& app) {
  const auto& binding = ws.composer_dictation().binding;
  const auto& dictation = ws.composer_dictation().dictation;
  return binding && dictation && binding->mode == ws.mode() && ws.mode() != WorkspaceMode::chat &&
         dictation->read(app).is_active();
}

std::optional<std::string> dictation_message_here(const Workspace& ws, const glaze::App& app) {
  const auto& binding = ws.composer_dictation().binding;
  const auto& dictation = ws.composer_dictation().dictation;
  if (!binding || !dictation || binding->mode != ws.mode()) return std::nullopt;
  return dictation->read(app).error();
}

void dictate(Workspace& ws, Context<Workspace>& cx) {
  const auto focused = keys_holder(ws, false, cx.app());
  if (!focused) return;
  const WorkspaceMode mode = ws.mode();
  if (auto& pane = ws.join<DictationPaneJoin>(); pane.open(cx.app())) {
    pane.toggle_dictation_pane(ws, true, cx);
  } else if (keys_in_composer(ws, *focused, cx.app())) {
    if (auto refused = ws.composer_dictation().start_composer_dictation(ws, mode, cx)) ws.set_notice(std::move(*refused), cx);
  } else if ((mode == WorkspaceMode::notes || mode == WorkspaceMode::voice) && ws.presentation() >= kWorkspacePresentation) {
    // The keys are in the capture's own controls: the capture dictates into its draft itself.
    if (auto refused = ws.join<CaptureJoin>().command(ws, "capture-dictation", cx)) ws.set_notice(std::move(*refused), cx);
  }
  ws.activate_window(cx);
}

namespace {

// Chat dictation's part of a quit: a running recording stops and its last words are placed;
// once the quit is committed, dictation refuses every later start. What it recorded stays
// retained and is recovered at the next start.
class ChatDictationQuitJoin final : public quit::QuitJoin {
 public:
  ChatDictationQuitJoin(Workspace& workspace, glaze::App& app, glaze::WeakEntity<Workspace> self)
      : workspace_(workspace), app_(app), self_(std::move(self)) {}
  std::string_view panel() const override { return "chat dictation"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({ChatDictation, ResumePanels});
  }
  void stop_chat_dictation(quit::Done done) override {
    stop_dictation_for_quit(workspace_.composer_dictation(), app_, self_, std::move(done));
  }
  void resume_panels() override {
    const auto& dictation = workspace_.composer_dictation().dictation;
    if (!dictation || !dictation->read(app_).closing()) return;
    dictation->update(app_, [](ui::chat_dictation::ChatDictation& d, Context<ui::chat_dictation::ChatDictation>& dcx) {
      d.reopen();
      dcx.notify();
    });
  }

 private:
  Workspace& workspace_;
  glaze::App& app_;
  glaze::WeakEntity<Workspace> self_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> ComposerDictation::quit_join(Workspace& ws, Context<Workspace>& cx) {
  return std::make_shared<ChatDictationQuitJoin>(ws, cx.app(), cx.weak_entity());
}

}  // namespace halvo::workspace
