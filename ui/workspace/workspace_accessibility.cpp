// The workspace window to assistive technology: its semantic scene, the accessibility attachment
// made before the window is shown and bound once it is presented, and the accessibility step that
// publishes each captured tree and routes the requests made on the published one.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "glaze/platform/fatal.h"
#include "ui/input/text_input.h"
#include "ui/note_editor/editor_accessibility.h"
#include "ui/quit/quit_join.h"
#include "ui/accessibility/accessibility_registry.h"
#include "ui/chat/chat_accessibility.h"
#include "ui/files/files_panel.h"
#include "ui/files/files_view.h"
#include "ui/input/field_directory.h"
#include "ui/music/music_panel.h"
#include "ui/settings/settings_panel.h"
#include "ui/symbols/symbols_panel.h"
#include "ui/semantic/semantic_id.h"
#include "ui/semantic_scene/window_readiness.h"
#include "ui/workspace/mode_text.h"
#include "ui/workspace_view/native_page_actions.h"
#include "ui/workspace_view/state_receipt.h"
#include "ui/document/document_panel.h"
#include "ui/terminal/workspace.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/workspace_window_geometry.h"
#include "ui/workspace/workspace_accessibility.h"
#include "ui/workspace/captured_targets.h"
#include "ui/workspace/joins/notes_gallery.h"
#include "ui/workspace/joins/terminal.h"
#include "ui/capture/capture_save.h"
#include "ui/workspace_view/native_actions.h"

namespace halvo::workspace {

halvo::Status PreShowAttachment::initialize(glaze::WindowId window_id, const glaze::RawWindowHandle& window,
                                            const glaze::RawDisplayHandle& display) {
  const accessibility::WindowKey key{window_id.index, window_id.version};
  if (auto attached = initializer_.attach(key, window, display); !attached) {
    failure_ = attached.error().text();
    return halvo::fail(*failure_);
  }
  key_ = key;
  return {};
}

void PreShowAttachment::abort(glaze::WindowId window_id) {
  if (!key_ || *key_ != accessibility::WindowKey{window_id.index, window_id.version}) return;
  initializer_.teardown(*key_);
  key_.reset();
}

void PreShowAttachment::window_closed(glaze::WindowId window_id) {
  // Once the workspace holds the attachment, its quit releases it.
  if (adopted_) return;
  abort(window_id);
}

void WorkspaceAccessibility::adopt(PreShowAttachment& attached, glaze::Window& window) {
  const auto identity = semantic::window_identity_of(window);
  const accessibility::WindowKey key{identity.index, identity.version};
  initializer_ = attached.initializer_;
  if (attached.key_ != key) {
    failure_ = "no pre-show accessibility attachment for this window";
    std::fprintf(stderr, "Halvo native accessibility setup failed: %s\n", failure_->c_str());
    return;
  }
  attached.adopted_ = true;
  key_ = key;
}

void WorkspaceAccessibility::attach(std::optional<accessibility::AccessibilityInitializer> reserved, glaze::Window& window) {
  initializer_ = std::move(reserved);
  if (!initializer_) {
    auto fresh = accessibility::AccessibilityInitializer::reserve(kAccessibilityMailboxCapacity);
    if (!fresh) {
      failure_ = fresh.error().text();
      return;
    }
    initializer_ = std::move(*fresh);
  }
  const auto identity = semantic::window_identity_of(window);
  key_ = accessibility::WindowKey{identity.index, identity.version};
  auto window_handle = window.platform_window().window_handle();
  if (!window_handle) {
    failure_ = "native window handle: " + window_handle.error().message;
    return;
  }
  auto display_handle = window.platform_window().display_handle();
  if (!display_handle) {
    failure_ = "native display handle: " + display_handle.error().message;
    return;
  }
  if (auto attached = initializer_->attach(*key_, *window_handle, *display_handle); !attached)
    failure_ = attached.error().text();
}

void WorkspaceAccessibility::bind(glaze::Window& window, glaze::Context<Workspace>& cx) {
  if (failure_) std::fprintf(stderr, "Halvo native accessibility setup failed: %s\n", failure_->c_str());
  if (failure_ || !key_) return;
  // The attachment was made for this very window a moment ago: a window whose handles or
  // identity no longer match it is a broken invariant, not a missing service.
  std::optional<std::string> mismatch;
  auto window_handle = window.platform_window().window_handle();
  auto display_handle = window.platform_window().display_handle();
  if (!window_handle) {
    mismatch = "native window handle: " + window_handle.error().message;
  } else if (!display_handle) {
    mismatch = "native display handle: " + display_handle.error().message;
  } else {
    auto bound = accessibility::AccessibilityRegistry::current().bind_presented_window(
        *key_, {*window_handle, *display_handle});
    if (!bound) mismatch = bound.error().text();
    else if (!*bound) mismatch = "no pre-show accessibility attachment for this window";
  }
  if (mismatch) glaze::fatal("the native attachment must match its newly constructed Glaze window: " + *mismatch);
  active_ = true;
  // A request queued by the bridge wakes the step at once instead of at its next interval, and
  // so does each frame (the render wakes it).
  const workspace_view::AccessibilityWake wake = wake_;
  (void)accessibility::AccessibilityRegistry::current().set_wake_callback(*key_, [wake] { wake.wake(); });
  start_step(cx);
}

void WorkspaceAccessibility::resume(Workspace& ws, glaze::Context<Workspace>& cx) {
  if (!active_ || stepping_ || ws.closing()) return;
  start_step(cx);
  cx.notify();
}

void WorkspaceAccessibility::start_step(glaze::Context<Workspace>& cx) {
  stepping_ = true;
  auto background = cx.app().background_executor();
  const workspace_view::AccessibilityWake wake = wake_;
  tasks_.push_back(cx.spawn([background, wake](glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) -> glaze::Future<void> {
    for (;;) {
      std::uint32_t next = workspace_view::kStopStepping;
      (void)app.update([&](glaze::App& a) {
        if (auto me = weak.upgrade()) {
          const auto id = me->read(a).window_id();
          if (!id) return;
          (void)a.update_window(*id, [&](glaze::Window& window, glaze::App& wa) {
            (void)weak.update(wa, [&](Workspace& ws, glaze::Context<Workspace>& wcx) {
              auto& self = ws.accessibility();
              next = self.accessibility_tick(ws, window, wcx);
              if (next == workspace_view::kStopStepping) self.stepping_ = false;
            });
          });
        }
      });
      if (next == workspace_view::kStopStepping) co_return;
      if (next == workspace_view::kWaitForWake) co_await wake.wait();
      else co_await wake.wait(background.timer(std::chrono::nanoseconds(next)));
    }
  }));
}

std::optional<std::string> WorkspaceAccessibility::push_focus_state(bool active) const {
  if (!active_ || !key_) return std::nullopt;
  if (auto pushed = accessibility::AccessibilityRegistry::current().push_window_focus(*key_, active); !pushed)
    return pushed.error().text();
  return std::nullopt;
}

void WorkspaceAccessibility::release() {
  if (!key_ || !active_) return;
  active_ = false;
  accessibility::AccessibilityRegistry::current().detach(*key_);
}

namespace {

// The window's contour preparation as the publication step and the state receipt read it: the
// contour service's frame store says pending until its worker has prepared the frame's contours.
workspace_view::ContourPreparation contour_preparation_state(glaze::Window& window) {
  using Kind = workspace_view::ContourPreparation::Kind;
  auto readiness = semantic::window_contour_readiness(window);
  switch (readiness.kind) {
    case semantic::ReadinessState::Kind::Pending: return {Kind::Pending, {}};
    case semantic::ReadinessState::Kind::Failed: return {Kind::Failed, std::move(readiness.failure)};
    case semantic::ReadinessState::Kind::Ready: break;
  }
  return {};
}

}  // namespace

std::uint32_t WorkspaceAccessibility::accessibility_tick(Workspace& ws, glaze::Window& window, glaze::Context<Workspace>& cx) {
  auto& registry = accessibility::AccessibilityRegistry::current();
  const bool attached = active_ && key_ && registry.attachment(*key_) != nullptr;
  const semantic::CapturedTree* captured = nullptr;
  if (const auto& latest = ws.semantic_scene()->latest())
    captured = std::get_if<semantic::CapturedTree>(&latest->outcome);

  // The publisher: a capture newer than the one published goes out, and its generation is the
  // one requests are admitted against.
  if (attached && !ws.closing()) {
    accessibility::PublicationInput in;
    in.window = *key_;
    in.window_scale = window.scale_factor();
    in.window_focused = window.is_active();
    if (const auto& latest = ws.semantic_scene()->latest()) {
      if (captured) in.checked = &captured->checked;
      else in.status = std::get<semantic::SceneError>(latest->outcome);
    }
    const std::uint64_t before = publication_.last_published_generation();
    if (publication_.run(registry, in) && publication_.notice()) {
      // A node the scene refused is left out and the rest of the tree stays live, so the
      // incomplete scene is a developer's line, not a sentence for the user; a publication that
      // failed leaves assistive technology without the window, which the user must learn.
      if (publication_.notice()->starts_with(accessibility::kSemanticsIncomplete))
        fmt::print(stderr, "halvo: {}\n", *publication_.notice());
      else
        ws.set_notice(*publication_.notice(), cx);
    }
    if (const auto& failure = publication_.notice()) {
      if (failure->starts_with(accessibility::kSemanticsIncomplete))
        step_.incomplete(failure->substr(std::string_view(accessibility::kSemanticsIncomplete).size()));
      else
        step_.failed(failure->substr(std::string_view(accessibility::kSemanticsNotPublished).size()));
    } else if (publication_.last_published_generation() != before) {
      step_.published(*mailbox_, publication_.last_published_generation());
    }
    // The bridge's side: what assistive technology asked since the last step joins the mailbox,
    // captured against the tree published now, with the target node's generation in that tree.
    if (auto taken = registry.take_actions(*key_))
      for (auto& request : *taken) {
        const std::uint64_t scene = mailbox_->published_generation();
        const std::uint64_t node = publication_.published_node_generation(request.target);
        (void)mailbox_->offer({std::move(request), scene, node});
      }
  }

  // A quit retracts the tree and ends the step, but the attachment stays until the platform
  // quits: a quit that is abandoned (a document conflict, a busy panel) leaves a window that
  // assistive technology must still be able to read and act on.
  workspace_view::StepInputs inputs;
  inputs.active = attached;
  inputs.quitting = ws.closing();
  inputs.window.contour = contour_preparation_state(window);
  inputs.window.input_frame_ready =
      captured != nullptr && inputs.window.contour.kind == workspace_view::ContourPreparation::Kind::Ready;
  inputs.size_transition_pending = ws.window_geometry().size_transition_pending();
  // A receipt asked for follows the window at the step's interval as well.
  inputs.woken_by_frames = std::getenv(std::string(workspace_view::kStateReceiptVariable).c_str()) == nullptr;
  const auto plan = step_.plan(inputs, *mailbox_);
  if (plan.drain) {
    // The drain asks only whether the target's node still has an owner in the captured tree; a
    // node that is still there but hidden, or no longer offers the action, is admitted and then
    // refused by the lookup below with a notice the user sees, not only counted.
    auto drained = mailbox_->drain_action_mailbox(
        [&](const workspace_view::MailboxRequest& request) {
          const bool present = captured && node_owned(*captured, request.action.target);
          // The node's generation in the latest capture: repainted since the request's tree,
          // it differs and the request is refused as stale.
          return workspace_view::TargetAnswer{present ? workspace_view::TargetState::Present : workspace_view::TargetState::Gone,
                                              publication_.node_generation(request.action.target)};
        },
        [](const workspace_view::MailboxRequest&) { return std::optional<std::uint8_t>(); });
    for (const auto& admitted : drained.admitted) {
      auto target = captured ? captured_action_target(*captured, admitted.action, glaze::app_focus_map(cx.app())) : std::nullopt;
      if (!target) {
        // The resolver's own answer: no captured scene at all, or a target that scene lacks.
        ws.set_notice(fmt::format(workspace_view::kNativeActionRefused, captured ? "stale target" : "no scene"), cx);
        window.refresh();
        continue;
      }
      step_.action_routed(*mailbox_);
      if (auto refused = route_native_action(ws, *target, admitted.action, window, cx))
        ws.set_notice(fmt::format(workspace_view::kNativeActionRefused, *refused), cx);
      // Nothing more is admitted until a tree captured after this action is out; an action that
      // changed nothing on screen would otherwise never bring that frame, and every later request
      // would wait on it and then be refused.
      window.refresh();
    }
  }
  if (plan.request_publication) window.refresh();
  ws.refresh_state_receipt(window, cx);
  return plan.interval;
}

workspace_view::TerminalInputOwner terminal_input_owner(const Workspace& ws, const ComposerTarget& route, glaze::App& app) {
  const auto& terminal = ws.join<TerminalJoin>();
  workspace_view::TerminalInputOwner now;
  now.terminal_mode = ws.mode() == WorkspaceMode::terminal;
  now.session_current =
      ws.route_current(route.mode, route.scope, app) && route == ws.composer_target(WorkspaceMode::terminal, app);
  now.selection_current = terminal.selection_current(app);
  if (const auto& panes = terminal.workspace())
    if (auto input = terminal.composer_of(panes->read(app).focused_pane_id()))
      now.focus = input->read(app).focus_handle().id();
  return now;
}

workspace_view::ViewState routing_view(const Workspace& ws, workspace_view::ViewState view) {
  using workspace_view::AuxiliarySurface;
  if (!view.surface && ws.join<NotesGalleryJoin>().shown(ws))
    view.surface = AuxiliarySurface{AuxiliarySurface::Kind::NotesGallery};
  return view;
}

std::optional<std::string> WorkspaceAccessibility::route_native_action(Workspace& ws, const workspace_view::CapturedTarget& target,
                                                          const accessibility::ActionRequest& request,
                                                          glaze::Window& window, glaze::Context<Workspace>& cx) {
  const auto view = routing_view(ws, ws.view_state(window, cx));
  workspace_view::RoutingContext context;
  context.view = &view;
  context.quitting = ws.closing();
  context.run_shell_action = [&](const std::string& verb) { return ws.route_shell_action(verb, cx); };
  context.focus = [&](const glaze::FocusHandle& handle) { window.focus(handle.id()); };
  context.mode_field = [&](WorkspaceMode mode, const accessibility::ActionRequest& r) {
    std::optional<std::string> refused;
    ws.composer(mode).update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
      refused = workspace_view::perform_accessibility_action(field, r, &window, fcx);
    });
    return refused;
  };
  // A field that named itself in the tree, found by its id.
  const auto named_field = [&](const std::string& id, const accessibility::ActionRequest& r,
                               std::string_view missing) -> std::optional<std::string> {
    auto field = input::FieldDirectory::of(ws.semantic_scene().get()).find(id);
    if (!field) return std::string(missing);
    std::optional<std::string> refused;
    field->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      refused = workspace_view::perform_accessibility_action(f, r, &window, fcx);
    });
    return refused;
  };
  // Every other field that named itself in the tree: each panel's fields are reachable from the
  // moment they are given their id, unless their join refuses the edit now.
  context.text_field = [&](const std::string& id, const accessibility::ActionRequest& r,
                           std::string_view missing) -> std::optional<std::string> {
    for (const auto& join : ws.panel_joins())
      if (auto refused = join->field_refusal(ws, id, cx.app())) return refused;
    return named_field(id, r, missing);
  };
  // A search field no panel answers for is found by its id.
  context.search_field = [&](const std::string& id, const accessibility::ActionRequest& r) {
    return named_field(id, r, workspace_view::kInputNotConnected);
  };
  // The Notes and Voice editors are the workspace's own; a panel's editor is its join's.
  context.editor = [&](const std::string& key, const accessibility::ActionRequest& r) -> std::optional<std::string> {
    std::optional<glaze::Entity<editor::Editor>> shown;
    if (key == "halvo.notes.editor") shown = ws.capture_editor(capture::DraftKind::notes);
    else if (key == "halvo.voice.editor") shown = ws.capture_editor(capture::DraftKind::voice);
    else return std::string("This editor is not attached to a native controller.");
    std::optional<std::string> refused;
    shown->update(cx.app(), [&](editor::Editor& e, glaze::Context<editor::Editor>& ecx) {
      refused = editor::perform_editor_accessibility_action(e, r, &window, ecx);
    });
    return refused;
  };
  context.terminal_input_owner = [&] { return terminal_input_owner(ws, ws.mode_route(WorkspaceMode::terminal), cx.app()); };
  const auto& joins = ws.panel_joins();
  for (auto join = joins.rbegin(); join != joins.rend(); ++join) (*join)->accessibility_targets(ws, context, window, cx);
  // The step runs inside the window's own update: a focus the action moves is given to this
  // window now, not after the keys already queued behind the press.
  glaze::Window* before = ws.acting_window();
  ws.set_acting_window(&window);
  auto refused = workspace_view::route_native_action(target, request, context);
  ws.set_acting_window(before);
  return refused;
}

void Workspace::bind_composer_semantics(WorkspaceMode mode, glaze::Entity<input::TextInput>& field,
                                        glaze::Context<Workspace>& cx) {
  field.update(cx.app(), [&](input::TextInput& input, glaze::Context<input::TextInput>& fcx) {
    if (auto refused = input.set_semantic_id(semantic_scene_, fmt::format("halvo.field.{}", mode.key()), fcx)) {
      std::fprintf(stderr, "Composer accessibility binding failed: %s\n", refused->text().c_str());
      return;
    }
    input.set_semantic_label(std::string(mode_title(mode)), fcx);
  });
}

namespace {

// Assistive technology loses the window only when nothing can abandon the quit any more; a
// refused quit starts the accessibility step again right after its abandonment.
class AccessibilityQuitJoin final : public quit::QuitJoin {
 public:
  AccessibilityQuitJoin(WorkspaceAccessibility& accessibility, glaze::App& app, glaze::WeakEntity<Workspace> self)
      : accessibility_(accessibility), app_(app), self_(std::move(self)) {}
  std::string_view panel() const override { return "accessibility"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({Accessibility, ResumePanels, LastAccessibility});
  }
  quit::Sentence shut_down_accessibility() override {
    accessibility_.release();
    return std::nullopt;
  }
  void resume_panels() override {
    app_.foreground_executor()
        .spawn([async = app_.to_async(), weak = self_]() -> glaze::Future<void> {
          (void)async.update([&](glaze::App& a) {
            (void)weak.update(a, [](Workspace& ws, glaze::Context<Workspace>& wcx) { ws.accessibility().resume(ws, wcx); });
          });
          co_return;
        })
        .detach();
  }
  quit::Sentence last_shut_down_accessibility() override { return shut_down_accessibility(); }

 private:
  WorkspaceAccessibility& accessibility_;
  glaze::App& app_;
  glaze::WeakEntity<Workspace> self_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> WorkspaceAccessibility::quit_join(glaze::Context<Workspace>& cx) {
  return std::make_shared<AccessibilityQuitJoin>(*this, cx.app(), cx.weak_entity());
}

}  // namespace halvo::workspace
