/*
 * Opens a chosen quicklink: a link without placeholders goes straight to the opener, one with
 * placeholders first has its template prepared and its values asked for in an argument form.
 * Preparation and opening run on the background executor, and their results return through a weak
 * workspace handle. Each prepared form carries a generation number, which later events and results
 * must match before they act on it. While a form is present the join also supplies its drawing,
 * its size, its named actions and its back and cancel behaviour.
 */
#include "ui/workspace/joins/quicklink.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <memory>

#include "glaze/elements/div.h"
#include "ui/catalogue/catalogue_panel.h"
#include "ui/chrome_keys/chrome_key_listeners.h"
#include "ui/quicklinks/argument_form.h"
#include "ui/quicklinks/opening.h"
#include "ui/quit/quit_join.h"
#include "ui/window_geometry/size_targets.h"
#include "ui/workspace/launcher_menu.h"
#include "ui/workspace/chrome_listeners.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace ql = halvo::quicklinks;
using FormCx = glaze::Context<ql::ArgumentForm>;

namespace {

// What the form's install compares with the view the quicklink was chosen in.
struct ChosenIn {
  // One differing field makes two snapshots unequal: a selection that moves from 2 to 3 while the
  // template is prepared is enough to stop the form's install.
  WorkspaceMode mode;
  std::uint8_t presentation = 0;
  std::size_t selected = 0;
  bool overlay = false;
  friend bool operator==(const ChosenIn&, const ChosenIn&) = default;
};

// Without a catalogue panel the selection counts as 0, so losing a panel whose first row was
// selected does not by itself change the snapshot.
ChosenIn chosen_in(const WorkspaceHost& ws, const glaze::App& app) {
  const auto& catalogue = ws.catalogue_panel();
  const std::size_t selected = catalogue ? catalogue->read(app).selected() : 0;
  return ChosenIn{ws.mode(), ws.presentation(), selected, ws.view_covered()};
}

}  // namespace

void QuicklinkJoin::choose(WorkspaceHost& ws, const records::Quicklink& quicklink, WorkspaceCx& cx) {
  // A link with placeholders asks for its values first.
  if (ql::has_placeholders(quicklink.link)) prepare(ws, quicklink, cx);
  else open(ws, quicklink, cx);
}

void QuicklinkJoin::open(WorkspaceHost& ws, const records::Quicklink& quicklink, WorkspaceCx& cx) {
  const auto& catalogues = ws.user_catalogues();
  // One opening at a time; a second Enter while the opener runs does nothing.
  if (opening_ || !catalogues) return;
  // Looked up before `opening_` is set: a refusal here would otherwise leave the flag on, and
  // later openings would be ignored.
  const char* home = std::getenv("HOME");
  if (!home) return ws.set_notice(std::string(ql::kNativeHomeUnavailable), cx);
  // The revision is read now, on the foreground, so the request names the catalogue as it stood at
  // the choice and not as it stands when the job gets to run.
  ql::OpeningRequest request{quicklink, catalogues, catalogues->current()->revision, home};
  opening_ = true;
  auto job = cx.app().background_executor().spawn([request = std::move(request)] { return ql::run_opening(request); });
  // A named job: g++ 12 destroys a capturing coroutine lambda that is a temporary twice. The
  // join lives as long as the workspace that runs it.
  auto report = [this, job = std::move(job)](glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto opened = co_await std::move(job);
    // An opener still running past the deadline is waited for in the background.
    if (opened && opened->running) app.background_executor().spawn([pid = *opened->running] { ql::reap_opener(pid); }).detach();
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& w_entity, WorkspaceCx& wcx) {
        WorkspaceHost& w = workspace_host(w_entity);
        // Cleared for success and failure alike, so a failed opening can be tried again.
        opening_ = false;
        // An opener that outlived the deadline still arrives as a value, so it too is reported as
        // accepted while it is reaped in the background.
        w.set_notice(opened ? std::string(ql::kQuicklinkAccepted) : opened.error(), wcx);
      });
    });
  };
  tasks_.push_back(cx.spawn(std::move(report)));
}

// Prepares the template in the background and then puts up a form for it, replacing a form already
// there. Of two choices in quick succession only the later can install: if they took generations 4
// and 5, the result for 4 finds `request_` at 5 and ends in the template-changed notice.
void QuicklinkJoin::prepare(WorkspaceHost& ws, const records::Quicklink& quicklink, WorkspaceCx& cx) {
  const auto& catalogues = ws.user_catalogues();
  if (ws.closing() || !catalogues) return;
  // Refused at the maximum because a wrapped counter would hand out numbers already used, and an
  // old result could then match a newer request.
  if (request_ == std::numeric_limits<std::uint64_t>::max()) return ws.set_notice("Quicklink request generation exhausted", cx);
  const std::uint64_t generation = ++request_;
  // Taken before the job starts, for the install to compare with the view it finds when the job is
  // done.
  const ChosenIn seen = chosen_in(ws, cx.app());
  const std::uint64_t revision = catalogues->current()->revision;
  // The job keeps its own handle, since `prepare_template` is given only the raw pointer.
  auto owner = ws.snippet_owner();
  auto job = cx.app().background_executor().spawn(
      [link = quicklink.link, owner = std::move(owner)] { return ql::prepare_template(link, owner.get()); });
  auto install = [this, job = std::move(job), quicklink, generation, seen, revision](
                     glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto prepared = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& w_entity, WorkspaceCx& wcx) {
        WorkspaceHost& w = workspace_host(w_entity);
        // Checked before the preparation's own error: a failure for a choice that is already
        // outdated is reported as a changed template.
        if (w.closing() || generation != request_ || chosen_in(w, wcx.app()) != seen)
          return w.set_notice(std::string(ql::kTemplateChanged), wcx);
        if (!prepared) return w.set_notice(prepared.error(), wcx);
        const auto [dark, palette] = w.appearance();
        // Goes before the new subscriptions are added, so that the list holds those of one form
        // only.
        retire_subscriptions(wcx);
        form_ = wcx.app().new_entity<ql::ArgumentForm>([&](FormCx& fcx) {
          return ql::ArgumentForm::create({std::move(*prepared), quicklink, generation, w.semantic_scene(), dark, palette}, fcx);
        });
        form_revision_ = revision;
        // Where `cancel_key` leads back to.
        return_to_ = std::pair{w.mode(), w.presentation()};
        // A sentence left from an earlier opening does not belong to this form.
        w.clear_notice(wcx);
        form_subscriptions_.push_back(wcx.subscribe<ql::FormSubmitted>(
            *form_, [this](Workspace& ws2_entity, const auto&, const ql::FormSubmitted& e, WorkspaceCx& c) {
              WorkspaceHost& ws2 = workspace_host(ws2_entity);
              submit(ws2, e.generation, c); }));
        form_subscriptions_.push_back(wcx.subscribe<ql::FormCancelled>(
            *form_, [this](Workspace& ws2_entity, const auto&, const ql::FormCancelled& e, WorkspaceCx& c) {
              WorkspaceHost& ws2 = workspace_host(ws2_entity);
              // `submit` compares the generation itself; `close` takes whichever form is open, so
              // the comparison has to happen here.
              if (form_ && form_->read(c.app()).generation() == e.generation) close(ws2, c);
            }));
        w.fit_window(wcx);
        wcx.notify();
      });
    });
  };
  tasks_.push_back(cx.spawn(std::move(install)));
}

// Starts the opener with the form's values. A closing workspace, a missing, outdated or already
// submitting form, and one still composing are passed over silently; a pending approval change and
// a missing home directory are told in a notice.
void QuicklinkJoin::submit(WorkspaceHost& ws, std::uint64_t generation, WorkspaceCx& cx) {
  if (ws.closing() || !form_) return;
  const ql::ArgumentForm& form = form_->read(cx.app());
  if (form.generation() != generation || form.submitting()) return;
  // A template that reads approved snippets is not opened while the approvals may still change
  // under it.
  if (form.prepared().approvals && ws.source_policy_change_pending())
    return ws.set_notice(std::string(ql::kApprovalChangePending), cx);
  if (form.composing(cx.app())) return;
  const auto& catalogues = ws.user_catalogues();
  if (!catalogues) return;
  const char* home = std::getenv("HOME");
  if (!home) return ws.set_notice(std::string(ql::kNativeHomeUnavailable), cx);
  // Carries the revision from when the form's quicklink was chosen, not the current one: a form
  // prepared at revision 7 still submits 7 after the catalogue has moved to 8.
  ql::OpeningRequest request{form.quicklink(), catalogues, form_revision_, home};
  request.prepared = form.prepared();
  request.arguments = form.argument_values(cx.app());
  request.clipboard_history = form.clipboard_history(cx.app());
  request.snippet_owner = ws.snippet_owner();
  // Comes after the last early return: only the finished job clears the flag, so a refusal below
  // this point would leave the form locked.
  form_->update(cx.app(), [](ql::ArgumentForm& f, FormCx& fcx) { f.set_submitting(true, fcx); });
  auto job = cx.app().background_executor().spawn([request = std::move(request)] { return ql::run_opening(request); });
  auto report = [this, job = std::move(job), generation](glaze::WeakEntity<Workspace> weak,
                                                         glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto opened = co_await std::move(job);
    // An opener still running past the deadline is waited for in the background.
    if (opened && opened->running) app.background_executor().spawn([pid = *opened->running] { ql::reap_opener(pid); }).detach();
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& w_entity, WorkspaceCx& wcx) {
        WorkspaceHost& w = workspace_host(w_entity);
        // A result for a form that is gone or was replaced is dropped.
        if (!form_ || form_->read(wcx.app()).generation() != generation) return;
        // Unlocked before the result is looked at: after a failure the form stays open with its
        // generation unchanged and can be submitted again.
        form_->update(wcx.app(), [](ql::ArgumentForm& f, FormCx& fcx) { f.set_submitting(false, fcx); });
        if (!opened) return w.set_notice(opened.error(), wcx);
        close(w, wcx);
        w.set_notice(std::string(ql::kQuicklinkAccepted), wcx);
      });
    });
  };
  tasks_.push_back(cx.spawn(std::move(report)));
}

// Until the deferred call runs, the old form's subscriptions still exist; the generation checks
// keep a late event of that form from acting on its replacement.
void QuicklinkJoin::retire_subscriptions(WorkspaceCx& cx) {
  // The form's own event may be the one being delivered: its subscriptions go after it.
  auto retired = std::make_shared<std::vector<glaze::Subscription>>(std::move(form_subscriptions_));
  form_subscriptions_.clear();
  cx.app().defer([retired](glaze::App&) mutable { retired.reset(); });
}

void QuicklinkJoin::close(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!form_) return;
  retire_subscriptions(cx);
  // Reset before the window is fitted, because `size` claims the quicklink surface for as long as
  // a form exists.
  form_.reset();
  ws.fit_window(cx);
  ws.focus_composer(cx);
  cx.notify();
}

// True whenever a form is present, whether it was closed or held open by a pending launch; false
// means there was no form.
bool QuicklinkJoin::close_for_back(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!form_) return false;
  // The prompt stays until the desktop has taken the launch it started.
  if (launch_awaiting(cx.app())) {
    ws.set_notice(std::string(kLaunchAwaiting), cx);
    return true;
  }
  close(ws, cx);
  return true;
}

// Unlike `close_for_back`, this also restores the mode and presentation the form was opened from,
// and holds a pending launch without a notice. It returns true only in that held case: false
// follows a completed close as well as the absence of a form.
bool QuicklinkJoin::cancel_key(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!form_) return false;
  if (launch_awaiting(cx.app())) return true;
  const auto back = return_to_.value_or(std::pair{WorkspaceMode(WorkspaceMode::files), kCommandBarPresentation});
  close(ws, cx);
  ws.set_mode(back.first, back.second, cx);
  return false;
}

// The generation of the form on screen, which can trail `request_`: with form 4 shown and a
// template for 5 in preparation, this gives 4.
std::optional<std::uint64_t> QuicklinkJoin::pending_generation(const glaze::App& app) const {
  if (!form_) return std::nullopt;
  return form_->read(app).generation();
}

// Covers only launches started from the form; a direct opening is tracked by `opening_`.
bool QuicklinkJoin::launch_awaiting(const glaze::App& app) const { return form_ && form_->read(app).submitting(); }

std::optional<SurfaceDraw> QuicklinkJoin::draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!form_) return std::nullopt;
  // The prompt has fields of its own in the composer's place.
  SurfaceDraw out{glaze::into_any_element(glaze::div()), false};
  form_->update(cx.app(), [&](ql::ArgumentForm& f, FormCx& fcx) {
    // The prompt draws the workspace notice itself, under its description.
    f.set_notice(ws.notice());
    // Set again at each draw, so the cancel click carries the generation of the form being drawn.
    f.set_host_listeners({[weak = cx.weak_entity()](const std::string& verb) { return workspace_action_key(verb, weak); },
                          quicklink_cancel_click(cx.weak_entity(), f.generation())});
    out.panel = f.render(window, fcx);
  });
  return out;
}

// Without a form the view is left untouched, so a surface set elsewhere stands.
void QuicklinkJoin::describe(workspace_view::ViewState& view, const glaze::App&) const {
  if (form_) view.surface = workspace_view::AuxiliarySurface{workspace_view::AuxiliarySurface::Kind::Quicklink};
}

void QuicklinkJoin::size(window_geometry::SizingView& view) const {
  if (form_) view.auxiliary = window_geometry::surface::kQuicklink;
}

// Needs an open form, which it uses directly.
std::optional<std::string> QuicklinkJoin::route(WorkspaceHost&, std::string_view, std::string_view rest, WorkspaceCx& cx) {
  return form_->update(cx.app(), [&](ql::ArgumentForm& f, FormCx& fcx) { return f.handle_named_action(rest, fcx); });
}

namespace {

// A quicklink whose opener has not yet been accepted by the desktop holds the quit: the opener
// would be cut off before the launch is confirmed.
class QuicklinkQuitJoin final : public quit::QuitJoin {
 public:
  explicit QuicklinkQuitJoin(const QuicklinkJoin& join) : join_(join) {}
  std::string_view panel() const override { return "quicklinks"; }
  quit::QuitSteps answers() const override { return quit::quit_steps({quit::QuitStep::QuicklinkLaunchPending}); }
  bool quicklink_launch_pending() override { return join_.opening(); }

 private:
  // Held by reference: the join has to outlive this object.
  const QuicklinkJoin& join_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> QuicklinkJoin::quit_join(WorkspaceCx&) { return std::make_shared<QuicklinkQuitJoin>(*this); }


// Refuses edits to an argument field of an outdated or submitting form. In
// "quicklink.argument.12.city" the part after the prefix is "12.city"; the last point is at index
// 2, so "12" is read as the generation and compared with the form's.
std::optional<std::string> QuicklinkJoin::field_refusal(const WorkspaceHost&, std::string_view id, const glaze::App& app) const {
  constexpr std::string_view kArgument = "quicklink.argument.";
  if (!form_ || !id.starts_with(kArgument)) return std::nullopt;
  const std::string_view rest = id.substr(kArgument.size());
  const std::size_t point = rest.rfind('.');
  if (point == std::string_view::npos) return std::nullopt;  // the routing's own refusal
  const auto& form = form_->read(app);
  std::uint64_t request = 0;
  const auto [end, failed] = std::from_chars(rest.data(), rest.data() + point, request);
  // The digits must fill the whole stretch up to the last point: "12.a.b" stops at the first point
  // and is left alone, as are an empty number and one too large for 64 bits.
  if (failed != std::errc{} || end != rest.data() + point) return std::nullopt;
  if (request != form.generation() || form.submitting()) return std::string("This Quicklink request is no longer editable.");
  return std::nullopt;
}

bool QuicklinkJoin::composing(const WorkspaceHost&, const glaze::App& app) const {
  return form_ && form_->read(app).composing(app);
}

}  // namespace halvo::workspace
