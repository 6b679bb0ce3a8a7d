// The System panel inside the workspace: built with it, shown while the system mode shows its
// workspace presentation (sampling only then), reached by the routed "system:" commands and by
// Escape, asked to settle its assignments when the program quits, and heard when it closes its
// view or hands reviewed evidence to Chat.

#include <thread>

#include "ui/chat/chat_actions.h"
#include "ui/workspace/view_source.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace {
namespace sy = ::halvo::system;

constexpr std::string_view kComposerHoldsDraft =
    "Chat already has an unsent draft. It was retained; finish it before drafting System evidence.";

bool system_on_screen(WorkspaceMode mode, std::uint8_t presentation) {
  return mode == WorkspaceMode::system && presentation >= kWorkspacePresentation;
}
}  // namespace

void Workspace::start_system_panel(glaze::Context<Workspace>& cx) {
  system_ = sy::new_system_panel(cx.app(), state_directory_, semantic_scene_);
  subscriptions_.push_back(cx.observe(*system_, [](Workspace& ws, const auto&, glaze::Context<Workspace>& wcx) {
    if (ws.mode_ == WorkspaceMode::system) wcx.notify();
  }));
  subscriptions_.push_back(cx.template subscribe<sy::SystemPanelEvent>(
      *system_, [](Workspace& ws, const auto&, const sy::SystemPanelEvent& event, glaze::Context<Workspace>& wcx) {
        ws.handle_system_event(event, wcx);
      }));
}

void Workspace::sync_system_mode(glaze::Context<Workspace>& cx) {
  if (!system_) return;
  const bool shown = system_on_screen(mode_, presentation_) && !closing();
  system_->update(cx.app(), [&](sy::SystemPanel& p, glaze::Context<sy::SystemPanel>& pcx) { p.set_visible(shown, pcx); });
}

glaze::AnyElement Workspace::render_system_panel(glaze::Window& window, glaze::Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  system_->update(cx.app(), [&](sy::SystemPanel& p, glaze::Context<sy::SystemPanel>& pcx) {
    p.dark = dark;
    p.palette = palette;
    out = p.render(window, pcx);
  });
  return out;
}

std::optional<std::string> Workspace::route_system_command(std::string_view action, glaze::Context<Workspace>& cx) {
  if (!system_) return std::string(kNotConnected);
  // A command that follows a mode change in the same turn (the Modes menu's "Devices") finds
  // the panel shown as the mode now asks, not as the last frame drew it.
  sync_system_mode(cx);
  return system_->update(cx.app(), [&](sy::SystemPanel& p, glaze::Context<sy::SystemPanel>& pcx) -> std::optional<std::string> {
    auto done = p.handle_action(action, acting_window_, pcx);
    if (!done) return done.error().message;
    return std::nullopt;
  });
}

bool Workspace::system_can_go_back(glaze::App& app) const {
  return system_ && system_on_screen(mode_, presentation_) && system_->read(app).model.visible();
}

bool Workspace::system_back(glaze::Window& window, glaze::Context<Workspace>& cx) {
  if (!system_) return false;
  // Escape inside the overview is the overview's own key: the step goes on to its listener.
  const sy::SystemPanel& shown = system_->read(cx.app());
  if (!shown.devices_open && window.encloses_focus(shown.focus, cx.app())) {
    cx.app().propagate();
    return true;
  }
  // Elsewhere the panel clears its selection first, then asks to close the view; a refusal
  // lets the workspace's own back step run.
  return system_->update(cx.app(), [&](sy::SystemPanel& p, glaze::Context<sy::SystemPanel>& pcx) {
    return p.handle_action("back", &window, pcx).has_value();
  });
}

void Workspace::handle_system_event(const system::SystemPanelEvent& event, glaze::Context<Workspace>& cx) {
  if (!event.draft) return set_mode(WorkspaceMode::system, kCommandBarPresentation, cx);
  if (auto refused = open_system_evidence(event.draft->source, event.draft->evidence, cx))
    system_->update(cx.app(), [&](sy::SystemPanel& p, glaze::Context<sy::SystemPanel>& pcx) {
      p.model.set_status(std::move(*refused));
      pcx.notify();
    });
}

std::optional<std::string> Workspace::open_system_evidence(const system::EvidenceSource& source, const std::string& evidence,
                                                           glaze::Context<Workspace>& cx) {
  if (!chat_) return std::string("Chat is unavailable.");
  // The question goes into the composer of the new draft; a draft the user is still writing
  // there is kept, and then nothing is attached either.
  const std::string held(composers_[WorkspaceMode::chat].read(cx.app()).text());
  if (!held.empty() && held != source.question) return std::string(kComposerHoldsDraft);
  ui::chat::SelectedChatSource attached{source.title, source.identifier, evidence, false, source.description};
  auto thread = chat_->update(cx.app(), [&](ui::chat::ChatPanel& panel, glaze::Context<ui::chat::ChatPanel>& pcx) {
    return ui::chat::attach_source(panel, std::move(attached), pcx);
  });
  if (!thread) return thread.error();
  // The new conversation has a composer of its own; the question goes into that one.
  refresh_chat_composer(cx);
  route_text_to_editor(route_target(WorkspaceMode::chat, cx.app()), source.question, cx);
  // The evidence is attached to the new draft either way; a refused question keeps System
  // shown with the reason in its status line.
  if (mode_ != WorkspaceMode::chat || composers_[WorkspaceMode::chat].read(cx.app()).text() != source.question)
    return notice_ ? *notice_ : std::string(kComposerHoldsDraft);
  return std::nullopt;
}

std::optional<std::string> Workspace::ask_about_system(glaze::Context<Workspace>& cx) {
  const auto* evidence = system_ ? &system_->read(cx.app()).model.evidence() : nullptr;
  if (!evidence || !*evidence) return std::string(kNoEvidencePreview);
  auto source = sy::reviewed_evidence_source(**evidence);
  if (!source) return source.error();
  const std::string text = **evidence;
  return open_system_evidence(*source, text, cx);
}

namespace {

// System's part of a quit: the panel is hidden and its assignment store settles; at the
// application's quit the store settles on a thread of its own.
class SystemQuitJoin final : public quit::QuitJoin {
 public:
  SystemQuitJoin(glaze::App& app, const std::optional<glaze::Entity<sy::SystemPanel>>& panel) : app_(app), panel_(panel) {}
  std::string_view panel() const override { return "system"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({SystemAssignments, LastSystemAssignments});
  }
  void finish_system_assignments(quit::Done done) override {
    auto store = hide_and_take_store();
    if (!store) return done(std::nullopt);
    auto settled = app_.background_executor().spawn([store] { return sy::settle_assignments(store); });
    app_.foreground_executor()
        .spawn([settled = std::move(settled), async = app_.to_async(), done = std::move(done)]() mutable -> glaze::Future<void> {
          auto outcome = co_await std::move(settled);
          quit::Sentence sentence;
          if (!outcome) sentence = outcome.error().message;
          (void)async.update([&](glaze::App&) { done(std::move(sentence)); });
        })
        .detach();
  }
  void last_finish_system_assignments(quit::Done done) override {
    auto store = hide_and_take_store();
    if (!store) return done(std::nullopt);
    std::thread([store, done = std::move(done)] {
      auto outcome = sy::settle_assignments(store);
      done(outcome ? quit::Sentence() : quit::Sentence(outcome.error().message));
    }).detach();
  }

 private:
  std::shared_ptr<sy::AssignmentStore> hide_and_take_store() {
    auto live = panel_;
    if (!live) return nullptr;
    return live->update(app_, [](sy::SystemPanel& p, glaze::Context<sy::SystemPanel>& pcx) {
      p.set_visible(false, pcx);
      return p.assignment_store();
    });
  }
  glaze::App& app_;
  const std::optional<glaze::Entity<sy::SystemPanel>>& panel_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> Workspace::system_quit_join(glaze::Context<Workspace>& cx) {
  return std::make_shared<SystemQuitJoin>(cx.app(), system_);
}

}  // namespace halvo::workspace
