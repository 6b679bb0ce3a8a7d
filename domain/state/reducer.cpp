// The domain reducer. It changes the state and lists what its owner must do; it may call
// itself for a derived intent and append that call's effects to its own.

#include <cmath>
#include <limits>

#include "domain/state/intent.h"

namespace halvo::state {
namespace {

constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();
constexpr double kCompactWidth = 400;
constexpr double kCompactHeight = 64;
constexpr double kPanelWidth = 400;
constexpr double kPanelTallHeight = 1200;
constexpr double kPanelHeight = 700;
constexpr std::uint8_t kPanelPresentation = 3;
constexpr std::uint8_t kCompactPresentation = 0;

using Kind = DraftDestination::Kind;

class Reducer {
 public:
  Reducer(DomainState& state, DomainEffects& effects) : s_(state), out_(effects) {}

  void apply(DomainIntent intent) {
    std::visit([this](auto&& value) { on(std::move(value)); }, std::move(intent));
  }

 private:
  DomainState& s_;
  DomainEffects& out_;

  void emit(DomainEffect effect) { out_.push_back(std::move(effect)); }
  void failure(std::string message) { emit(effect::Failure{std::move(message)}); }

  std::optional<std::uint64_t> next_request_id() {
    if (s_.request_counter == kMaxId) return std::nullopt;
    return ++s_.request_counter;
  }

  void end_capture() {
    if (!s_.capture_record) return;
    CaptureRecord record = std::move(*s_.capture_record);
    s_.capture_record.reset();
    emit(effect::CaptureEnded{std::move(record)});
  }

  void end_capture_if(const DraftDestination& destination) {
    if (s_.capture_record && s_.capture_record->destination == destination) end_capture();
  }

  TerminalSessionState* session(const std::string& id) {
    auto found = s_.terminal.sessions.find(id);
    return found == s_.terminal.sessions.end() ? nullptr : &found->second;
  }

  TerminalPaneState* pane(const std::string& session_id, const std::string& pane_id) {
    TerminalSessionState* owner = session(session_id);
    if (!owner) return nullptr;
    auto found = owner->panes.find(pane_id);
    return found == owner->panes.end() ? nullptr : &found->second;
  }

  void set_focus(FocusTarget target) {
    s_.focus = target;
    emit(effect::FocusChanged{std::move(target)});
  }

  // Text that found no draft is kept privately instead of being dropped.
  void retain(const DraftDestination& destination, std::string text, std::uint64_t anchor, std::uint64_t head,
              const char* message) {
    Status kept = retain_in_recovery(s_, destination, std::move(text), anchor, head);
    failure(kept ? message : kept.error().message);
  }

  void begin_transition(std::uint8_t presentation, std::uint8_t mode, double width, double height) {
    if (!std::isfinite(width) || width < 0) width = 0;
    if (!std::isfinite(height) || height < 0) height = 0;

    effect::Transition transition{effect::TransitionOutcome::unchanged, false, 0, 0, width, height, presentation,
                                  mode};
    bool unchanged = false;
    if (!s_.native_transition) {
      DeferredTransition asked{width, height, presentation, mode};
      if (!s_.active_transition && s_.deferred_transition == asked) {
        unchanged = true;
        transition.transition_id = s_.transition_counter;
      } else if (s_.active_transition &&
                 *s_.active_transition == ActiveTransition{s_.active_transition->id, width, height, presentation, mode}) {
        unchanged = true;
        transition.had_previous = true;
        transition.previous_id = s_.active_transition->id;
        transition.transition_id = s_.active_transition->id;
      }
    }
    if (!unchanged) {
      if (s_.transition_counter == kMaxId) {
        failure(kTransitionExhaustedMessage);
        return;
      }
      std::uint64_t id = ++s_.transition_counter;
      s_.native_transition = false;
      if (s_.active_transition) {
        transition.had_previous = true;
        transition.previous_id = s_.active_transition->id;
        s_.active_transition.reset();
      }
      transition.transition_id = id;
      if (s_.deferral) {
        s_.deferred_transition = DeferredTransition{width, height, presentation, mode};
        transition.outcome = effect::TransitionOutcome::deferred;
      } else {
        s_.active_transition = ActiveTransition{id, width, height, presentation, mode};
        transition.outcome =
            transition.had_previous ? effect::TransitionOutcome::replaced : effect::TransitionOutcome::started;
      }
    }

    if (presentation != s_.presentation || mode != s_.mode) {
      end_capture();
      if (mode == WorkspaceMode::settings && s_.mode != WorkspaceMode::settings)
        s_.settings_return = PresentationMode{s_.presentation, s_.mode};
      if (s_.mode == WorkspaceMode::terminal) restore_history_drafts(s_);
      FocusArea area = mode == WorkspaceMode::settings ? kFocusSettingsContent
                       : presentation < 2             ? kFocusNoPanelContent
                                                      : kFocusPanelContent;
      s_.presentation = presentation;
      s_.mode = mode;
      set_focus(area);
    }
    if (s_.capture_record) s_.capture_record->transition_id = s_.transition_counter;
    emit(transition);
  }

  void on(intent::ActivateMode m) {
    if (m.mode == WorkspaceMode::system || m.mode == WorkspaceMode::settings) {
      bool tall = mode_layout(s_.layouts, m.mode).size == 1;
      begin_transition(kPanelPresentation, m.mode.id(), kPanelWidth, tall ? kPanelTallHeight : kPanelHeight);
    } else {
      begin_transition(kCompactPresentation, m.mode.id(), kCompactWidth, kCompactHeight);
    }
  }

  void on(intent::RequestTransition t) { begin_transition(t.presentation, t.mode, t.width, t.height); }

  void on(intent::LeaveSettings l) {
    if (!s_.settings_return) return;
    PresentationMode back = *s_.settings_return;
    s_.settings_return.reset();
    begin_transition(back.presentation, back.mode, l.width, l.height);
  }

  void toggle_chrome(bool sidebar) {
    if (s_.presentation < 2 || s_.layout_lock) return;
    auto mode = WorkspaceMode::from_id(s_.mode);
    if (!mode) return;
    if (!sidebar && *mode == WorkspaceMode::settings) return;
    ModeLayoutState& layout = mode_layout_entry(s_.layouts, *mode);
    std::uint8_t& flag = sidebar ? layout.sidebar : layout.footer;
    flag = flag ? 0 : 1;
    const FocusArea* area = std::get_if<FocusArea>(&s_.focus);
    if (area && *area == (sidebar ? kFocusSidebar : kFocusFooter)) s_.focus = kFocusPanelContent;
  }

  void on(intent::ToggleSidebar) { toggle_chrome(true); }
  void on(intent::ToggleFooter) { toggle_chrome(false); }

  void on(intent::ToggleLayoutSize) {
    auto mode = WorkspaceMode::from_id(s_.mode);
    if (!mode) return;
    ModeLayoutState& layout = mode_layout_entry(s_.layouts, *mode);
    layout.size = layout.size ? 0 : 1;
  }

  void on(intent::SetLayoutSize l) {
    auto mode = WorkspaceMode::from_id(s_.mode);
    if (!mode) return;
    mode_layout_entry(s_.layouts, *mode).size = l.size;
  }

  void on(intent::ReplaceModeDraft r) {
    std::optional<DraftDestination> destination = destination_for_mode(s_, r.mode);
    if (!destination) {
      // A mode without a composer keeps the text under its auxiliary identity.
      if (!r.text.empty()) {
        std::uint64_t end = r.text.size();
        retain(DraftDestination::auxiliary(r.mode), std::move(r.text), end, end, kDestinationGoneMessage);
      }
      return;
    }
    std::uint64_t end = r.text.size();
    on(intent::ReplaceDraft{std::move(r.text), std::move(*destination), end, end});
  }

  void on(intent::ReplaceDraft r) {
    end_capture_if(r.destination);
    if (r.destination.kind == Kind::search && s_.search.load.is_loading()) {
      emit(effect::CancelSearch{s_.search.load.request});
      s_.search.load = LoadState{};
    }
    if (r.destination.kind == Kind::terminal_pane) {
      if (TerminalPaneState* target = pane(r.destination.session_id(), r.destination.pane_id))
        target->history_saved_draft.reset();
    }
    if (Draft* draft = destination_draft_mut(s_, r.destination)) {
      draft->replace_text(std::move(r.text), r.anchor, r.head);
      return;
    }
    retain(r.destination, std::move(r.text), r.anchor, r.head, kDestinationGoneMessage);
  }

  void on(intent::FocusTerminalPane f) {
    TerminalSessionState* owner = session(f.session_id);
    if (!owner || !owner->panes.contains(f.pane_id)) return;
    end_capture();
    restore_history_drafts(s_);
    owner->selected_pane = f.pane_id;
    s_.terminal.selected_session = f.session_id;
    set_focus(DraftDestination::terminal_pane(f.session_id, f.pane_id));
  }

  void on(intent::SetSessionAuthorization a) {
    if (TerminalSessionState* owner = session(a.session_id)) owner->authorization = a.authorization;
    if (a.authorization != TerminalAuthorization::locked) return;
    std::erase_if(s_.pending_terminal_submissions,
                  [&](const auto& entry) { return entry.second.session_id == a.session_id; });
    if (s_.capture_record && s_.capture_record->destination.kind == Kind::terminal_pane &&
        s_.capture_record->destination.session_id() == a.session_id)
      end_capture();
  }

  void on(intent::SetPaneInputHidden h) {
    TerminalPaneState* target = pane(h.session_id, h.pane_id);
    if (!target) return;
    target->input_visibility = h.hidden ? InputVisibility::hidden : InputVisibility::visible;
    if (!h.hidden) return;
    target->history_saved_draft.reset();
    target->prediction.reset();
    end_capture_if(DraftDestination::terminal_pane(h.session_id, h.pane_id));
  }

  static bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
  }

  void on(intent::SubmitTerminalDraft submit) {
    TerminalSessionState* owner = session(submit.session_id);
    if (!owner) return;
    auto found = owner->panes.find(submit.pane_id);
    if (found == owner->panes.end()) return;
    if (owner->authorization == TerminalAuthorization::locked) return failure(kTerminalLockedMessage);
    if (!owner->attached) return failure(kTerminalNotAttachedMessage);
    const Draft& draft = found->second.draft;
    if (blank(draft.text)) return;
    for (const auto& [id, pending] : s_.pending_terminal_submissions)
      if (pending.session_id == submit.session_id && pending.pane_id == submit.pane_id) return;
    std::optional<std::uint64_t> id = next_request_id();
    if (!id) return;
    PendingTerminalSubmission pending{submit.session_id, submit.pane_id, draft.text, *id, draft.revision};
    s_.pending_terminal_submissions.emplace(*id, pending);
    if (owner->authorization == TerminalAuthorization::allowed) {
      on(intent::CompleteTerminalSubmission{*id, true});
      return;
    }
    emit(effect::TerminalSubmissionAwaitingReview{std::move(pending)});
  }

  void on(intent::CompleteTerminalSubmission c) {
    auto found = s_.pending_terminal_submissions.find(c.request_id);
    if (found == s_.pending_terminal_submissions.end()) return;
    PendingTerminalSubmission pending = std::move(found->second);
    s_.pending_terminal_submissions.erase(found);
    if (!c.accepted) return;
    TerminalSessionState* owner = session(pending.session_id);
    if (!owner || owner->authorization == TerminalAuthorization::locked || !owner->attached) return;
    if (TerminalPaneState* target = pane(pending.session_id, pending.pane_id)) {
      if (target->draft.revision == pending.draft_revision && target->draft.text == pending.text)
        target->draft.replace_text({}, 0, 0);
    }
    emit(effect::TerminalSubmissionAccepted{std::move(pending)});
  }

  void on(intent::SaveHistoryDraft h) {
    TerminalPaneState* target = pane(h.session_id, h.pane_id);
    if (!target || target->input_visibility == InputVisibility::hidden || target->history_saved_draft) return;
    target->history_saved_draft = target->draft;
  }

  void on(intent::RestoreHistoryDraft h) {
    TerminalPaneState* target = pane(h.session_id, h.pane_id);
    if (!target || !target->history_saved_draft) return;
    target->draft = std::move(*target->history_saved_draft);
    target->history_saved_draft.reset();
  }

  void on(intent::SetPaneDraft d) {
    TerminalPaneState* target = pane(d.session_id, d.pane_id);
    if (!target) return;
    end_capture();
    target->history_saved_draft.reset();
    target->draft.replace_text_caret_at_end(std::move(d.text));
  }

  void on(intent::RouteTextToTerminal r) {
    TerminalPaneState* target = pane(r.session_id, r.pane_id);
    if (!target) {
      // The pane closed while the text was on its way: keep the text.
      std::uint64_t end = r.text.size();
      retain(DraftDestination::terminal_pane(r.session_id, r.pane_id), std::move(r.text), end, end,
             kDestinationGoneMessage);
      return;
    }
    if (!target->draft.text.empty() && !r.replace) return failure(kUseReplaceDraftMessage);
    end_capture();
    target->draft.replace_text_caret_at_end(std::move(r.text));
  }

  void on(intent::BeginCapture b) {
    end_capture();
    if (current_destination(s_) != b.destination) return;
    if (b.destination.kind == Kind::terminal_pane) {
      TerminalSessionState* owner = session(b.destination.session_id());
      TerminalPaneState* target = pane(b.destination.session_id(), b.destination.pane_id);
      if ((owner && owner->authorization == TerminalAuthorization::locked) ||
          (target && target->input_visibility == InputVisibility::hidden))
        return failure(kDictationUnavailableMessage);
    }
    Draft* draft = destination_draft_mut(s_, b.destination);
    if (!draft) return;
    std::optional<std::uint64_t> id = next_request_id();
    if (!id) return;
    s_.capture_record = CaptureRecord{draft->text, b.destination, *id, draft->revision, s_.transition_counter};
    emit(effect::CaptureStarted{*id, std::move(b.destination)});
  }

  static bool ends_in_white_space(std::string_view text) {
    return !text.empty() && std::string_view(" \t\n\r\f\v").find(text.back()) != std::string_view::npos;
  }

  void on(intent::PublishCapturedText p) {
    if (!s_.capture_record || s_.capture_record->request_id != p.request_id) return;
    CaptureRecord& record = *s_.capture_record;
    Draft* draft = destination_draft_mut(s_, record.destination);
    if (record.transition_id != s_.transition_counter || current_destination(s_) != record.destination || !draft ||
        draft->revision != record.draft_revision) {
      DraftDestination destination = record.destination;
      end_capture();
      // Dictated words are never dropped: they wait in private recovery.
      if (!p.text.empty()) {
        std::uint64_t end = p.text.size();
        retain(destination, std::move(p.text), end, end, kCaptureMismatchMessage);
      }
      return;
    }
    std::string text = record.snapshot;
    if (!text.empty() && !p.text.empty() && !ends_in_white_space(text)) text.push_back(' ');
    text += p.text;
    draft->replace_text_caret_at_end(std::move(text));
    record.draft_revision = draft->revision;
  }

  void on(intent::DiscardCapture) { end_capture(); }

  void on(intent::StartSearch) {
    if (s_.search.load.is_loading()) {
      emit(effect::CancelSearch{s_.search.load.request});
      s_.search.load = LoadState{};
    }
    std::optional<std::uint64_t> id = next_request_id();
    if (!id) return;
    s_.search.load = LoadState::loading(*id);
    emit(effect::StartSearch{*id, s_.search.scope, s_.search.query.text});
  }

  void on(intent::FinishSearch f) {
    if (!s_.search.load.is_loading(f.request_id)) return;
    if (f.success) {
      s_.search.results = std::move(f.results);
      s_.search.load = LoadState::ready();
    } else {
      s_.search.load = LoadState::failed(std::move(f.message));
    }
  }

  void on(intent::LoadBrowserTab l) {
    auto found = s_.browser.tabs.find(l.tab_id);
    if (found == s_.browser.tabs.end()) return;
    BrowserTabState& tab = found->second;
    if (s_.request_counter == kMaxId) return;
    if (tab.load.is_loading()) emit(effect::CancelTabLoad{tab.load.request, l.tab_id});
    std::uint64_t id = *next_request_id();
    tab.address.replace_text_caret_at_end(l.text);
    tab.load = LoadState::loading(id);
    emit(effect::StartTabLoad{id, std::move(l.tab_id), std::move(l.text)});
  }

  void on(intent::FinishBrowserTab f) {
    auto found = s_.browser.tabs.find(f.tab_id);
    if (found == s_.browser.tabs.end() || !found->second.load.is_loading(f.request_id)) return;
    if (f.success) {
      found->second.committed_url = std::move(f.result);
      found->second.load = LoadState::ready();
    } else {
      found->second.load = LoadState::failed(std::move(f.result));
    }
  }

  void cancel_music_search() {
    if (!s_.music.load.is_loading()) return;
    emit(effect::CancelMusicSearch{s_.music.load.request});
    s_.music.load = LoadState{};
  }

  void on(intent::StartMusicSearch m) {
    if (s_.request_counter == kMaxId) return;
    cancel_music_search();
    std::uint64_t id = *next_request_id();
    s_.music.query = m.query;
    s_.music.query_options = m.options;
    s_.music.results.clear();
    s_.music.load = LoadState::loading(id);
    emit(effect::StartMusicSearch{id, std::move(m.query), std::move(m.options)});
  }

  void on(intent::ClearMusicResults) {
    cancel_music_search();
    s_.music.query.clear();
    s_.music.query_options.clear();
    s_.music.results.clear();
    s_.music.load = LoadState{};
  }

  void on(intent::FinishMusicSearch f) {
    if (!s_.music.load.is_loading(f.request_id)) return;
    if (f.success) {
      s_.music.results = std::move(f.results);
      s_.music.load = LoadState::ready();
    } else {
      s_.music.load = LoadState::failed(std::move(f.message));
    }
  }

  void select_conversation(const std::string& id) {
    end_capture();
    s_.conversations.selected_conversation = id;
    s_.conversations.view = 0;
    set_focus(DraftDestination::conversation(id));
  }

  void on(intent::CreateConversation c) {
    for (const auto& [id, conversation] : s_.conversations.conversations) {
      if (conversation.reply.is_loading()) {
        s_.conversations.selected_conversation = id;
        return failure(kReplyRunningMessage);
      }
    }
    if (s_.conversations.conversations.contains(c.conversation_id)) return failure(kConversationExistsMessage);
    end_capture();
    ConversationState created;
    created.title = std::move(c.title);
    created.draft = Draft::with_text(std::move(c.text));
    s_.conversations.conversations.emplace(c.conversation_id, std::move(created));
    select_conversation(c.conversation_id);
  }

  void on(intent::SelectConversation c) {
    if (!s_.conversations.conversations.contains(c.conversation_id)) return;
    select_conversation(c.conversation_id);
  }

  void on(intent::SetConversationView v) {
    if (v.view != 0) end_capture();
    s_.conversations.view = v.view;
  }
};

}  // namespace

DomainEffects route_captured_text(DomainState& state, DomainIntent intent) {
  DomainEffects effects;
  Reducer(state, effects).apply(std::move(intent));
  return effects;
}

Result<DomainEffects> apply_captured_draft(DomainState& state, const DraftDestination& destination, std::string text,
                                           std::uint64_t anchor, std::uint64_t head) {
  if (destination.kind == Kind::auxiliary || destination_draft(state, destination))
    return route_captured_text(state, intent::ReplaceDraft{std::move(text), destination, anchor, head});
  HALVO_TRY_STATUS(retain_in_recovery(state, destination, std::move(text), anchor, head));
  return fail(kDestinationGoneMessage);
}

Status retain_in_recovery(DomainState& state, const DraftDestination& destination, std::string text,
                          std::uint64_t anchor, std::uint64_t head) {
  Result<std::string> key = destination.to_json();
  if (!key) return fail(kRecoveryIdentityMessage);
  state.captured_draft_recovery[*key].replace_text(std::move(text), anchor, head);
  return {};
}

Status retain_routed_draft(DomainState& state, const DraftDestination& destination, const Draft& draft) {
  return retain_in_recovery(state, destination, draft.text, draft.selection.anchor, draft.selection.head);
}

}  // namespace halvo::state
