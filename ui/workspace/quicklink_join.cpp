// A quicklink whose link holds placeholders, chosen from the Search bar's results: its template
// is prepared in the background, then its argument form is shown over the view it was chosen
// in (the form installs only when that view is still as it was), and Submit opens the expanded
// destination through the same opener as a plain quicklink. What the form does lives in
// ui/quicklinks.

#include <cstdlib>
#include <limits>
#include <memory>

#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace ql = halvo::quicklinks;
using glaze::Context;
using FormCx = Context<ql::ArgumentForm>;

namespace {

// What the form's install compares with the view the quicklink was chosen in.
struct ChosenIn {
  WorkspaceMode mode;
  std::uint8_t presentation = 0;
  std::size_t selected = 0;
  bool overlay = false;
  friend bool operator==(const ChosenIn&, const ChosenIn&) = default;
};

}  // namespace

void Workspace::prepare_quicklink(const records::Quicklink& quicklink, Context<Workspace>& cx) {
  if (closing() || !user_catalogues_) return;
  if (quicklink_request_ == std::numeric_limits<std::uint64_t>::max())
    return set_notice("Quicklink request generation exhausted", cx);
  const std::uint64_t generation = ++quicklink_request_;
  auto chosen_in = [](Workspace& ws, glaze::App& app) {
    const std::size_t selected = ws.catalogue_panel_ ? ws.catalogue_panel_->read(app).selected() : 0;
    return ChosenIn{ws.mode_, ws.presentation_, selected, ws.preview_blocked_by_surface() || ws.quicklink_form_shown()};
  };
  const ChosenIn seen = chosen_in(*this, cx.app());
  const std::uint64_t revision = user_catalogues_->current()->revision;
  auto owner = snippet_owner();
  auto job = cx.app().background_executor().spawn(
      [link = quicklink.link, owner = std::move(owner)] { return ql::prepare_template(link, owner.get()); });
  tasks_.push_back(cx.spawn([job = std::move(job), quicklink, generation, seen, revision, chosen_in](
                                glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto prepared = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        if (ws.closing() || generation != ws.quicklink_request_ || chosen_in(ws, wcx.app()) != seen)
          return ws.set_notice(std::string(ql::kTemplateChanged), wcx);
        if (!prepared) return ws.set_notice(prepared.error(), wcx);
        const auto [dark, palette] = ws.appearance_;
        auto retired = std::make_shared<std::vector<glaze::Subscription>>(std::move(ws.quicklink_form_subscriptions_));
        ws.quicklink_form_subscriptions_.clear();
        wcx.app().defer([retired](glaze::App&) mutable { retired.reset(); });
        ws.quicklink_form_ = wcx.app().new_entity<ql::ArgumentForm>([&](FormCx& fcx) {
          return ql::ArgumentForm::create({std::move(*prepared), quicklink, generation, ws.semantic_scene_, dark, palette}, fcx);
        });
        ws.quicklink_form_revision_ = revision;
        // A sentence left from an earlier opening does not belong to this form.
        ws.clear_notice(wcx);
        ws.quicklink_form_subscriptions_.push_back(wcx.subscribe<ql::FormSubmitted>(
            *ws.quicklink_form_, [](Workspace& w, const auto&, const ql::FormSubmitted& e, Context<Workspace>& c) {
              w.submit_quicklink_form(e.generation, c);
            }));
        ws.quicklink_form_subscriptions_.push_back(wcx.subscribe<ql::FormCancelled>(
            *ws.quicklink_form_, [](Workspace& w, const auto&, const ql::FormCancelled& e, Context<Workspace>& c) {
              if (w.quicklink_form_ && w.quicklink_form_->read(c.app()).generation() == e.generation)
                w.close_quicklink_form(c);
            }));
        ws.fit_window(wcx);
        wcx.notify();
      });
    });
  }));
}

void Workspace::submit_quicklink_form(std::uint64_t generation, Context<Workspace>& cx) {
  if (closing() || !quicklink_form_) return;
  const ql::ArgumentForm& form = quicklink_form_->read(cx.app());
  if (form.generation() != generation || form.submitting() || form.composing(cx.app())) return;
  if (!user_catalogues_) return;
  const char* home = std::getenv("HOME");
  if (!home) return set_notice(std::string(ql::kNativeHomeUnavailable), cx);
  ql::OpeningRequest request{form.quicklink(), user_catalogues_, quicklink_form_revision_, home};
  request.prepared = form.prepared();
  request.arguments = form.argument_values(cx.app());
  request.clipboard_history = form.clipboard_history(cx.app());
  request.snippet_owner = snippet_owner();
  quicklink_form_->update(cx.app(), [](ql::ArgumentForm& f, FormCx& fcx) { f.set_submitting(true, fcx); });
  auto job = cx.app().background_executor().spawn([request = std::move(request)] { return ql::run_opening(request); });
  tasks_.push_back(cx.spawn([job = std::move(job), generation](glaze::WeakEntity<Workspace> weak,
                                                               glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto opened = co_await std::move(job);
    // An opener still running past the deadline is waited for in the background.
    if (opened && opened->running)
      app.background_executor().spawn([pid = *opened->running] { ql::reap_opener(pid); }).detach();
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        // A result for a form that is gone or was replaced is dropped.
        if (!ws.quicklink_form_ || ws.quicklink_form_->read(wcx.app()).generation() != generation) return;
        ws.quicklink_form_->update(wcx.app(), [](ql::ArgumentForm& f, FormCx& fcx) { f.set_submitting(false, fcx); });
        if (!opened) return ws.set_notice(opened.error(), wcx);
        ws.close_quicklink_form(wcx);
        ws.set_notice(std::string(ql::kQuicklinkAccepted), wcx);
      });
    });
  }));
}

std::shared_ptr<const ql::SnippetSourceOwner> Workspace::snippet_owner() const {
  // Only the live catalogue holds approved sources; a frozen copy or none has no owner.
  const auto* services = std::get_if<std::unique_ptr<CatalogueServices>>(&catalogue_);
  if (!services || !*services) return nullptr;
  return ql::catalogue_snippet_owner((*services)->service());
}

void Workspace::close_quicklink_form(Context<Workspace>& cx) {
  if (!quicklink_form_) return;
  // The form's own event may be the one being delivered: its subscriptions go after it.
  auto retired = std::make_shared<std::vector<glaze::Subscription>>(std::move(quicklink_form_subscriptions_));
  quicklink_form_subscriptions_.clear();
  cx.app().defer([retired](glaze::App&) mutable { retired.reset(); });
  quicklink_form_.reset();
  fit_window(cx);
  focus_composer(cx);
  cx.notify();
}

std::optional<std::uint64_t> Workspace::pending_quicklink_generation(const glaze::App& app) const {
  if (!quicklink_form_) return std::nullopt;
  return quicklink_form_->read(app).generation();
}

bool Workspace::quicklink_launch_awaiting(const glaze::App& app) const {
  return quicklink_form_ && quicklink_form_->read(app).submitting();
}

void Workspace::abandon_quicklink_prompt(glaze::Window& window, Context<Workspace>& cx) {
  set_acting_window(&window);
  close_quicklink_form(cx);
  set_acting_window(nullptr);
}

bool Workspace::quicklink_cancel_key(Context<Workspace>& cx) {
  if (!quicklink_form_shown()) return false;
  close_quicklink_form(cx);
  return true;
}

glaze::AnyElement Workspace::render_quicklink_form(glaze::Window& window, Context<Workspace>& cx) {
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  quicklink_form_->update(cx.app(), [&](ql::ArgumentForm& f, FormCx& fcx) {
    // The prompt draws the workspace notice itself, under its description.
    f.set_notice(notice_);
    f.set_host_listeners({[weak = cx.weak_entity()](const std::string& verb) { return on_action_key_down(verb, weak); },
                          on_quicklink_cancel_click(cx.weak_entity(), f.generation())});
    out = f.render(window, fcx);
  });
  return out;
}

std::optional<std::string> Workspace::route_quicklink(std::string_view rest, Context<Workspace>& cx) {
  return quicklink_form_->update(cx.app(), [&](ql::ArgumentForm& f, FormCx& fcx) { return f.handle_named_action(rest, fcx); });
}

namespace {

// A quicklink whose opener has not yet been accepted by the desktop holds the quit: the opener
// would be cut off before the launch is confirmed.
class QuicklinkQuitJoin final : public quit::QuitJoin {
 public:
  explicit QuicklinkQuitJoin(const Workspace& workspace) : workspace_(workspace) {}
  std::string_view panel() const override { return "quicklinks"; }
  quit::QuitSteps answers() const override { return quit::quit_steps({quit::QuitStep::QuicklinkLaunchPending}); }
  bool quicklink_launch_pending() override { return workspace_.quicklink_opening(); }

 private:
  const Workspace& workspace_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> Workspace::quicklink_quit_join() { return std::make_shared<QuicklinkQuitJoin>(*this); }

}  // namespace halvo::workspace
