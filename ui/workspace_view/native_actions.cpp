/*
 * Takes accessibility requests from a bounded queue to the control they name. The mailbox admits
 * requests against a published tree generation and, when drained, checks that generation and the
 * target again. The step decides from the window's record when to drain and when to ask for a new
 * tree, and its callers must report back through action_routed and published, since the plan rests
 * on that state. The wake-up ends the wait between steps early. Routing then picks a handler by
 * route and semantic id, and answers with a refusal text or with nothing on success.
 */
#include "ui/workspace_view/native_actions.h"

#include <limits>
#include <utility>

#include "foundation/utf8.h"
#include "ui/input/semantic_selection.h"
#include "ui/semantic/semantic_id.h"

namespace halvo::workspace_view {

namespace {

void bump(std::atomic<std::uint64_t>& counter) {
  // Counters stop at the largest value rather than wrapping to zero.
  std::uint64_t now = counter.load(std::memory_order_relaxed);
  // A failed exchange reloads now, so the limit is tested again before each attempt.
  while (now != std::numeric_limits<std::uint64_t>::max() &&
         !counter.compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) {
  }
}

constexpr std::uint8_t kRefusedInvalid = 0;
constexpr std::uint8_t kRefusedBusy = 1;
constexpr std::uint8_t kRefusedDisconnected = 9;
constexpr std::uint8_t kRefusedStale = 10;
constexpr std::uint8_t kRefusedPending = 11;

// Depends on the declaration order of ShellPresentation: Workspace and whatever is declared after
// it count as panels.
bool panel_presentation(ShellPresentation p) { return p >= ShellPresentation::Workspace; }

}  // namespace

// Counts the offer before any check, so refused ones appear in received_ too. The first matching
// reason wins: disconnected, then no published tree, then a full queue. A refused request is not
// queued, and one refusal counter records why.
bool AccessibilityMailbox::offer(MailboxRequest request) {
  bump(received_);
  std::lock_guard guard(lock_);
  if (disconnected_) {
    bump(refused_disconnected_);
    return false;
  }
  if (!published_) {
    bump(refused_pending_);
    return false;
  }
  if (queue_.size() >= kMaxMailboxRequests) {
    bump(refused_full_);
    return false;
  }
  queue_.push_back(std::move(request));
  bump(enqueued_);
  return true;
}

// Stops new offers but leaves the queue alone. Requests already queued are still taken one by one,
// and the drain reports the disconnection once the queue is empty.
void AccessibilityMailbox::disconnect() {
  std::lock_guard guard(lock_);
  disconnected_ = true;
}

// Takes at most one request per call. The request leaves the queue before it is checked, so a
// refused one is not retried. Both callbacks run after the lock is released, so they do not hold
// up offers from other threads and may use the mailbox themselves.
DrainResult AccessibilityMailbox::drain_action_mailbox(const std::function<TargetAnswer(const MailboxRequest&)>& target,
                                        const std::function<std::optional<std::uint8_t>(const MailboxRequest&)>& deliver) {
  DrainResult result;
  MailboxRequest request;
  {
    std::lock_guard guard(lock_);
    if (queue_.empty()) {
      if (disconnected_) {
        bump(refused_disconnected_);
        result.refusal_codes.push_back(kRefusedDisconnected);
      }
      return result;
    }
    request = std::move(queue_.front());
    queue_.pop_front();
    result.taken = 1;
    // The tree may have changed while the request waited. A request captured at generation 4 is
    // refused here once generation 5 is published, even though it was admitted when offered.
    if (!published_ || request.scene_generation != published_generation_) {
      bump(refused_pending_);
      result.refusal_codes.push_back(kRefusedPending);
      return result;
    }
  }
  // Without a target callback there is nothing to vouch for the node, so the request counts as
  // gone.
  const TargetAnswer answer = target ? target(request) : TargetAnswer{TargetState::Gone};
  if (answer.state == TargetState::Busy) {
    bump(refused_busy_);
    result.refusal_codes.push_back(kRefusedBusy);
  } else if (answer.state == TargetState::Gone) {
    bump(refused_invalid_);
    result.refusal_codes.push_back(kRefusedInvalid);
  } else if (answer.node_generation != request.node_generation) {
    bump(refused_stale_);
    // An empty answer from deliver means accepted, as does having no deliver at all; a code means
    // declined. A declined request raises no counter, and its code is kept in last_adapter_code_
    // instead.
    result.refusal_codes.push_back(kRefusedStale);
  } else if (auto declined = deliver ? deliver(request) : std::nullopt) {
    std::lock_guard guard(lock_);
    last_adapter_code_ = *declined;
    result.refusal_codes.push_back(*declined);
  } else {
    bump(delivered_);
    result.admitted.push_back(std::move(request));
  }
  return result;
}

MailboxCounters AccessibilityMailbox::mailbox_counters() const {
  auto get = [](const std::atomic<std::uint64_t>& c) { return c.load(std::memory_order_relaxed); };
  // The values are matched to the result's members by position, so the order here must follow
  // theirs. Each is loaded on its own without the lock, so the set may mix moments while other
  // threads are counting.
  return {get(received_),       get(enqueued_),      get(delivered_),        get(refused_invalid_),
          get(refused_full_),   get(refused_busy_),  get(refused_disconnected_), get(refused_stale_),
          get(refused_pending_), get(activation_requests_), get(deactivation_requests_)};
}

void AccessibilityMailbox::publish(std::uint64_t generation) {
  std::lock_guard guard(lock_);
  published_ = true;
  published_generation_ = generation;
}

// Withdrawing a tree also moves the generation on, so requests captured against it stay refused if
// publication resumes. After publish(7), false makes it 8 and a later true keeps 8: a queued
// request carrying 7 no longer matches. A second false in a row changes nothing.
void AccessibilityMailbox::set_tree_published(bool published) {
  std::lock_guard guard(lock_);
  constexpr auto kLast = std::numeric_limits<std::uint64_t>::max();
  if (published) {
    // At the last generation no tree can be told apart from the one before: none is admitted.
    if (published_generation_ < kLast) published_ = true;
    return;
  }
  if (!published_) return;
  published_ = false;
  if (published_generation_ < kLast) ++published_generation_;
}

bool AccessibilityMailbox::published() const {
  std::lock_guard guard(lock_);
  return published_;
}

std::uint64_t AccessibilityMailbox::published_generation() const {
  std::lock_guard guard(lock_);
  return published_generation_;
}

std::optional<std::uint8_t> AccessibilityMailbox::last_adapter_code() const {
  std::lock_guard guard(lock_);
  return last_adapter_code_;
}

// --- the step

StepPlan AccessibilityStep::plan(const StepInputs& in, AccessibilityMailbox& mailbox) {
  StepPlan plan;
  // An inactive step returns before it touches the state or the mailbox, so both are as they were
  // when it becomes active again.
  if (!in.active) {
    plan.interval = kStopStepping;
    return plan;
  }
  if (in.quitting) {
    mailbox.set_tree_published(false);
    // The retracted tree is no longer the published one: should the quit be abandoned, the
    // next step asks for a tree again before anything is drained.
    if (state_.kind == PublicationState::Kind::Published || state_.kind == PublicationState::Kind::ActionRouted) {
      state_ = {PublicationState::Kind::AwaitingPublication, {}};
      requested_ = false;
    }
    plan.interval = kStopStepping;
    return plan;
  }
  const auto& w = in.window;
  const bool contour_ready = w.contour.kind == ContourPreparation::Kind::Ready;
  // Draining needs all four conditions at once. A pending request for the initial tree sends even
  // a published, ready window down the other branch, which withdraws the tree and asks for a fresh
  // one.
  if (w.input_frame_ready && state_.kind == PublicationState::Kind::Published && contour_ready &&
      !mailbox.initial_tree_requested()) {
    plan.drain = true;
  } else {
    // The tree no longer describes a window ready for input. Clearing requested_ lets the request
    // below go out in this same step, even if the window record is unchanged.
    if (state_.kind == PublicationState::Kind::Published) {
      state_ = {PublicationState::Kind::AwaitingPublication, {}};
      requested_ = false;
    }
    mailbox.set_tree_published(false);
    // Read after the withdrawal, so offers refused because of it count as a reason to ask again on
    // a later step. The first reading only sets the baseline: with last_counters_ empty there is
    // no change to report.
    const auto counters = mailbox.mailbox_counters();
    const std::pair pair{counters.refused_pending, counters.activation_requests};
    const bool counter_change = last_counters_ && *last_counters_ != pair;
    last_counters_ = pair;
    const bool record_change = !last_window_ || *last_window_ != w;
    if (record_change) last_window_ = w;
    const bool blocked = state_.kind == PublicationState::Kind::Incomplete ||
                         state_.kind == PublicationState::Kind::Failed ||
                         w.contour.kind == ContourPreparation::Kind::Failed ||
                         w.input_frame_state == kBlockingInputFrameState;
    // requested_ keeps an unchanged window from asking at every step. Once a request is out,
    // another needs a different window record, a newly refused pending offer or a new activation
    // request.
    if (!blocked && (record_change || counter_change || !requested_)) {
      requested_ = true;
      plan.request_publication = true;
    }
  }
  const bool published = state_.kind == PublicationState::Kind::Published;
  // The first match wins: a pending size transition sets the pace even when frames wake the step.
  // A step woken by frames waits for a wake-up alone only while a tree is published; before that
  // it keeps a timer, so progress does not hang on a frame arriving.
  plan.interval = in.size_transition_pending       ? kTransitionStepNanos
                  : in.woken_by_frames && published ? kWaitForWake
                  : in.woken_by_frames              ? kParkedStepNanos
                                                    : kIdleStepNanos;
  return plan;
}

// An action may have changed what the tree describes, so the tree is withdrawn at once and
// requests still queued against it will be refused. Setting requested_ means the next plan asks
// for a tree only when the window record or the counters change.
void AccessibilityStep::action_routed(AccessibilityMailbox& mailbox) {
  state_ = {PublicationState::Kind::ActionRouted, {}};
  requested_ = true;
  mailbox.set_tree_published(false);
}

// Completes a publication: from here plan may drain, and the mailbox admits requests that carry
// this generation. The step's state and the mailbox must change together, because plan reads one
// and offers are judged by the other.
void AccessibilityStep::published(AccessibilityMailbox& mailbox, std::uint64_t generation) {
  state_ = {PublicationState::Kind::Published, {}};
  requested_ = false;
  mailbox.publish(generation);
}

// --- the wake-up

void AccessibilityWake::wake() const {
  // The waiter is moved out under the lock and woken after it is released, since the woken task
  // takes the same lock when it polls. pending is set even with nobody waiting, so the next wait
  // completes at its first poll.
  glaze::Waker waiter;
  {
    std::lock_guard guard(shared_->lock);
    shared_->pending = true;
    waiter = std::move(shared_->waiter);
  }
  waiter.wake();
}

namespace {

// Ready when the interval ends or a wake-up is pending; the waiter is registered under the same
// lock the wake-up takes, so a wake-up between the check and the registration is not lost.
class WakeOrInterval : public glaze::LeafAwaiter<WakeOrInterval> {
 public:
  // Without an interval only a wake-up completes it.
  WakeOrInterval(AccessibilityWake::Shared& shared, glaze::Task<void>* interval) : shared_(shared), interval_(interval) {}
  glaze::Poll poll(const glaze::Waker& waker) {
    // The waker is registered before the interval is polled, so a wake-up that arrives during that
    // poll still reaches this task.
    if (take_wake(&waker)) return glaze::Poll::Ready;
    if (!interval_) return glaze::Poll::Pending;
    std::optional<glaze::Unit> out;
    if (interval_->poll(waker, out) == glaze::Poll::Pending) return glaze::Poll::Pending;
    // The interval ended: the step runs now and serves a wake-up that came meanwhile too.
    (void)take_wake(nullptr);
    return glaze::Poll::Ready;
  }
  void take() {}

 private:
  // Takes a pending wake-up; without one, leaves `waker` (or nobody) to be woken.
  bool take_wake(const glaze::Waker* waker) {
    std::lock_guard guard(shared_.lock);
    // Reading and clearing happen in one step under the lock, so several wake-ups before a poll
    // merge into one completion.
    const bool pending = std::exchange(shared_.pending, false);
    if (pending || !waker) shared_.waiter = {};
    else shared_.waiter = *waker;
    return pending;
  }

  // Neither member owns what it refers to; the coroutines in wait hold both in their frames while
  // this awaiter is suspended.
  AccessibilityWake::Shared& shared_;
  glaze::Task<void>* interval_;
};

}  // namespace

glaze::Future<void> AccessibilityWake::wait(glaze::Task<void> interval) const {
  // Copied into the coroutine frame so that the wait does not depend on the AccessibilityWake
  // object after this point. The interval is taken by value for the same reason, as the awaiter
  // keeps a bare pointer to it.
  auto shared = shared_;
  co_await WakeOrInterval(*shared, &interval);
}

glaze::Future<void> AccessibilityWake::wait() const {
  auto shared = shared_;
  co_await WakeOrInterval(*shared, nullptr);
}

// --- routing

namespace {

// A null view shows no surface, so callers that get true may use v without testing it.
bool surface_is(const ViewState* v, AuxiliarySurface::Kind kind) { return v && v->surface && v->surface->kind == kind; }
bool builtin_is(const ViewState* v, BuiltinTool tool) {
  return surface_is(v, AuxiliarySurface::Kind::Builtin) && v->surface->tool == tool;
}
// Empty text is refused as well, which catches a missing number on either side of the point.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

// Judges from the id and the view alone whether a text field may take a request. The result has
// three outcomes, read in this order by route_native_action: a refusal text, falls_through for a
// field whose panel is not in front, or a pass, where missing is the text handed on for a field
// that cannot be found.
FieldGate text_field_gate(std::string_view id, const ViewState* v) {
  using Kind = AuxiliarySurface::Kind;
  FieldGate gate;
  // A field of a panel shown over the view takes a request only while that panel is in front;
  // otherwise the request is left to the rows below, which no such id matches.
  const auto over_view = [&](bool shown, std::string_view missing = {}) {
    gate.falls_through = !shown;
    if (!missing.empty()) gate.missing = missing;
    return gate;
  };
  const auto refuse_unless = [&](bool shown, std::string_view refusal, std::string_view missing = {}) {
    if (!shown) gate.refusal = refusal;
    if (!missing.empty()) gate.missing = missing;
    return gate;
  };
  // False for a null view as well, so the v->mode tests joined to it by && below need no null
  // check of their own.
  const bool no_surface = v && !v->surface;
  if (id == "personal-apps.search") return over_view(builtin_is(v, BuiltinTool::UserGen) && !v->personal_apps_portal);
  if (id == "cubbo.address" || id == "cubbo-vm.name") return over_view(builtin_is(v, BuiltinTool::Cubbo));
  if (id.starts_with("scheduled.input."))
    return over_view(builtin_is(v, BuiltinTool::ScheduledTasks), "Scheduled Tasks input is unavailable");
  if (id.starts_with("projects.input."))
    return refuse_unless(no_surface && v->mode == WorkspaceMode::projects && !v->published_project_view,
                         "The native Projects workspace is no longer active.", "Projects input is unavailable");
  constexpr std::string_view kQuicklink = "quicklink.argument.";
  if (id.starts_with(kQuicklink)) {
    if (!surface_is(v, Kind::Quicklink)) return refuse_unless(false, "Quicklink arguments are no longer active.");
    const std::string_view rest = id.substr(kQuicklink.size());
    // The last point separates request from argument: "quicklink.argument.12.3" gives request 12
    // and argument 3. With "1.2.3" the request part is "1.2", which is not all digits and is
    // refused.
    const std::size_t point = rest.rfind('.');
    if (point == std::string_view::npos) return refuse_unless(false, "Invalid Quicklink argument identity.");
    if (!all_digits(rest.substr(0, point))) return refuse_unless(false, "Invalid Quicklink request.");
    if (!all_digits(rest.substr(point + 1))) return refuse_unless(false, "Invalid Quicklink argument.");
    gate.missing = "This Quicklink argument no longer exists.";
    return gate;
  }
  if (id.starts_with("halvo.settings.field.") || id.starts_with("halvo.settings.catalogue.field.") ||
      id == "settings.search-field")
    return refuse_unless(no_surface && v->mode == WorkspaceMode::settings, "Settings is no longer active.",
                         "This Settings input is unavailable.");
  constexpr std::string_view kSources = "sources.input.";
  if (id.starts_with(kSources)) {
    // The short-circuit matters: a null view makes no_surface false, so v->mode is not read.
    if (!no_surface || v->mode != WorkspaceMode::sources) return refuse_unless(false, "Sources is no longer active.");
    const std::string_view field = id.substr(kSources.size());
    if (field.empty()) return refuse_unless(false, "Not a Sources input");
    if (field != "query" && field != "model" && field != "root" && field != "tags")
      return refuse_unless(false, "Sources input is unavailable");
    gate.missing = "Sources input is unavailable";
    return gate;
  }
  if (id == "diagnose.question") return over_view(builtin_is(v, BuiltinTool::Diagnose), "Diagnose is not visible.");
  if (id.starts_with("libraries."))
    return over_view(builtin_is(v, BuiltinTool::AccountLibrary), "This library field is no longer visible.");
  // These ids, like the "system." ones below, pass whatever the view shows; the gate supplies just
  // the text for a field that is not found.
  if (id.starts_with("plugins.")) {
    gate.missing = "This plugin field is no longer visible.";
    return gate;
  }
  if (id.starts_with("system.")) {
    gate.missing = "This System field is not mounted.";
    return gate;
  }
  if (id.starts_with("multi-tool.")) return over_view(surface_is(v, Kind::MultiTool), "Unknown tool input.");
  if (id.starts_with("native-commands."))
    return over_view(surface_is(v, Kind::NativeCommands), "This command field is no longer active.");
  if (id == "calculator.search") return over_view(surface_is(v, Kind::Calculator));
  // Only the open Notes Library shows its fields; the Notes view without it shows neither.
  const bool notes_library = surface_is(v, Kind::NotesGallery);
  if (id == "notes-gallery.search") return over_view(notes_library);
  if (id == "notes-gallery.new-note-name") return over_view(notes_library, "The new note filename is not editable.");
  if (id == "colors.search") return over_view(surface_is(v, Kind::Colors));
  // An id that matched no row passes with the gate as constructed, so the text_field handler
  // decides.
  return gate;
}

bool terminal_input_focused(const TerminalInputOwner& now, const std::optional<glaze::FocusHandle>& identity) {
  // Two absent identities count as the same one, but a present one never matches an absent one.
  // That way a request captured without a focus handle cannot pass for an owner that has one.
  const bool same_identity = now.focus && identity ? *now.focus == identity->id() : !now.focus && !identity;
  return now.terminal_mode && now.session_current && now.selection_current && same_identity;
}

// Returns nothing when the action was carried out and a text when it was refused. Conditions are
// tested against the view as it is now, not as it was at capture, and each handler is tested for
// presence before it is called, so a partly filled context yields a refusal.
std::optional<std::string> route_native_action(const CapturedTarget& target, const accessibility::ActionRequest& request,
                                               const RoutingContext& c) {
  const std::string& id = target.semantic_id;
  const ViewState* v = c.view;
  const bool terminal_active = v && !c.quitting && !v->surface && v->mode == WorkspaceMode::terminal &&
                               panel_presentation(v->presentation);
  auto unconnected = [] { return std::optional<std::string>(std::string(kSurfaceNotConnected)); };
  // The terminal input a request captured is still the one the terminal composer's route owns.
  const auto terminal_input_owned = [&] {
    // The owner is asked for at the moment of routing and compared with the focus handle captured
    // in the target. Without an owner callback the answer is no.
    return c.terminal_input_owner && terminal_input_focused(c.terminal_input_owner(), target.focus);
  };
  auto terminal_input = [&](const std::string& key, const accessibility::ActionRequest& r) -> std::optional<std::string> {
    if (!c.terminal_input) return "This input controller is not connected to native actions yet.";
    return c.terminal_input(key, r);
  };
  switch (target.route) {
    case SemanticRoute::Focus:
      if (!target.focus) return "This control has no native focus handle.";
      if (id.starts_with("native-page.")) return c.native_page ? c.native_page(target, request) : unconnected();
      if (id.starts_with("terminal.")) {
        if (!terminal_active) return "The Terminal workspace is no longer active.";
        if (id.starts_with("terminal.input.")) return terminal_input(id, request);
        if (target.action && c.terminal_control) return c.terminal_control(target, request);
        return "This Terminal control has no current owner route.";
      }
      // This field has one extra condition and then shares the plain focus call below with other
      // ids. Focusing it after the owner changed would send the user's typing to another session.
      if (id == "halvo.field.terminal") {
        if (!v || v->surface || !compact(v->presentation) || !terminal_input_owned())
          return "The captured Terminal input owner changed before focus could be applied.";
      }
      if (c.focus) c.focus(*target.focus);
      return std::nullopt;
    case SemanticRoute::Command:
      if (id.starts_with("native-page.")) return c.native_page ? c.native_page(target, request) : unconnected();
      if (!c.run_shell_action) return unconnected();
      return c.run_shell_action(id);
    case SemanticRoute::TerminalControl:
      if (!terminal_active) return "The Terminal workspace is no longer active.";
      if (!c.terminal_control) return unconnected();
      return c.terminal_control(target, request);
    case SemanticRoute::EditorControl:
      if (id != "halvo.notes.editor" && id != "halvo.voice.editor" && id != "halvo.document.editor")
        return "This editor is not attached to a native controller.";
      if (!c.editor) return unconnected();
      return c.editor(id, request);
    case SemanticRoute::TextField: {
      if (id.starts_with("terminal.input.")) {
        if (!terminal_active) return "The Terminal workspace is no longer active.";
        return terminal_input(id, request);
      }
      constexpr std::string_view kModeField = "halvo.field.";
      if (id.starts_with(kModeField)) {
        // A suffix that is no mode key does not end the routing; the id goes on to the tests below
        // and finally to the gate.
        if (auto mode = WorkspaceMode::from_key(std::string_view(id).substr(kModeField.size()))) {
          // The mode field serves the terminal outside the panel presentations, the reverse of the
          // "terminal.input." ids above, which need terminal_active and so a panel.
          if (*mode == WorkspaceMode::terminal &&
              (!v || v->surface || panel_presentation(v->presentation) || !terminal_input_owned()))
            return "The captured Terminal pane/session input owner changed; the action was not redirected.";
          if (!c.mode_field) return "This input controller is not connected to native actions yet.";
          return c.mode_field(*mode, request);
        }
      }
      if (id.starts_with("halvo-voice.") && v && v->surface && v->surface->kind == AuxiliarySurface::Kind::Builtin &&
          v->surface->tool == BuiltinTool::HalvoVoice) {
        if (!c.voice_field) return "Halvo Voice is unavailable.";
        return c.voice_field(id, request);
      }
      // Here a missing handler is not a refusal: the id moves on to the gate and the general
      // text_field handler. The voice fields above are refused at once instead.
      if ((id.starts_with("halvo.chat.response.") || id == "chat.thread-search") && c.chat_field)
        return c.chat_field(id, request);
      if ((id == "symbols.search" || id == "music.query") && c.search_field) return c.search_field(id, request);
      const FieldGate gate = text_field_gate(id, v);
      // A refusal must be tested before falls_through, because its text says more than the general
      // one.
      if (gate.refusal) return std::string(*gate.refusal);
      if (gate.falls_through) return std::string(kInputNotConnected);
      if (c.text_field) return c.text_field(id, request, gate.missing);
      return std::string(kInputNotConnected);
    }
    case SemanticRoute::FinderRow: {
      // The finder is the surface shown only while Search shows its folders: limited to a
      // folder, no surface over it, no mode chooser and no document in its place.
      const bool finder_active = v && !c.quitting && !v->surface && !v->choose_mode && v->mode == WorkspaceMode::files &&
                                 panel_presentation(v->presentation) && v->search_folder_scope && !v->document_shown;
      if (!finder_active) return std::string(kFinderInactive);
      if (!c.finder_row) return unconnected();
      return c.finder_row(target, request);
    }
    case SemanticRoute::ChatControl:
      if (!c.chat_control) return unconnected();
      return c.chat_control(target, request);
    case SemanticRoute::SettingsControl: {
      constexpr std::string_view kCatalogue = "catalogue:", kSurface = "surface:";
      SettingsControl which;
      std::string_view inactive;
      // Catalogue and sign-in controls pass their whole id on, while a surface control loses its
      // prefix: "surface:x" reaches the handler as "x". The id is classified before the view is
      // tested so that each family can answer with its own inactive text.
      std::string name = id;
      if (id.starts_with(kCatalogue)) {
        which = SettingsControl::Catalogue;
        inactive = kCatalogueInactive;
      } else if (id == "account.sign-in") {
        which = SettingsControl::AccountSignIn;
        inactive = kAccountSettingsInactive;
      } else if (id.starts_with(kSurface)) {
        which = SettingsControl::Surface;
        inactive = kSurfaceControlsInactive;
        name = id.substr(kSurface.size());
      } else {
        return unconnected();
      }
      if (!v || c.quitting || v->surface || v->mode != WorkspaceMode::settings) return std::string(inactive);
      if (!c.settings_control) return unconnected();
      return c.settings_control(which, name, request);
    }
    case SemanticRoute::SymbolsControl:
      if (!c.symbols_control) return unconnected();
      return c.symbols_control(target, request);
    case SemanticRoute::MusicControl:
      if (!c.music_control) return unconnected();
      return c.music_control(target, request);
    case SemanticRoute::UnconnectedSurface: return unconnected();
    case SemanticRoute::DisabledControl: return std::string(kControlDisabled);
  }
  // Each case above returns, so this is reached only by a route value that has no case.
  return unconnected();
}

// Applies one request to a text field, or returns why it did not. Identity and paint checks come
// before any edit, so a refusal there leaves the field untouched. In the switch, break means the
// payload does not fit the action and leads to the shared unsupported answer at the end.
std::optional<std::string> perform_accessibility_action(input::TextInput& field, const accessibility::ActionRequest& request,
                                                     glaze::Window* window, glaze::Context<input::TextInput>& cx) {
  const auto& identity = field.semantic_identity();
  if (!identity) return std::string(input::kInputNotBound);
  auto node = semantic::node_id_from_key(identity->id);
  if (!node) return node.error().text();
  if (!(*node == request.target)) return "semantic action targets a different input";
  // The tool acted on the field as the published tree showed it: text or a selection changed
  // since that paint would put the request on something the user never saw.
  if (!field.layout_is_current()) return "input changed since its captured paint";
  if (field.selection_changed_since_paint()) return "selection changed since its captured paint";
  using semantic::ActionKind;
  // A request must carry exactly the payload its action needs. Text sent along with a selection,
  // for example, satisfies neither flag and is turned down rather than partly applied.
  const bool text_payload = request.text.has_value() && !request.number && !request.selection;
  const bool no_payload = !request.text && !request.number && !request.selection;
  switch (request.action) {
    case ActionKind::ReplaceSelectedText:
      // The size limit counts bytes, not characters, and is tested before the field sees the text.
      if (!text_payload || request.text->size() > kMaxPeerTextBytes) break;
      if (auto entered = field.replace_text_from_peer(std::nullopt, *request.text, cx); !entered) return entered.error().message;
      return std::nullopt;
    case ActionKind::SetValue:
      if (!text_payload || request.text->size() > kMaxPeerTextBytes) break;
      if (text_has_control_character(*request.text)) return "The text holds control characters and was not entered.";
      field.set_text(*request.text, cx);
      // Text a screen reader sets is the user's edit: whoever follows the field's edits hears it,
      // the same text set again too.
      if (field.text() == *request.text) cx.emit(input::InputChanged{field.masked() ? std::string() : *request.text});
      return std::nullopt;
    case ActionKind::SetTextSelection:
      // The selection must come alone; select_from_peer then gives the final answer, including any
      // refusal of its own.
      if (!request.selection || request.text || request.number) break;
      return input::select_from_peer(field, *request.selection, cx);
    case ActionKind::Click:
    case ActionKind::Focus:
      if (!no_payload) break;
      // Click and Focus have the same effect on a field. Without a window the focus stays where it
      // is, yet the field is still notified and the action counts as done.
      if (window) window->focus(field.focus_handle().id());
      cx.notify();
      return std::nullopt;
    default: break;
  }
  return std::string(input::kInputActionUnsupported);
}

}  // namespace halvo::workspace_view
