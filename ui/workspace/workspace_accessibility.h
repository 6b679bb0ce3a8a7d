#pragma once
// The workspace window to assistive technology: the accessibility attachment made before the
// window is shown and bound once it is presented, and the accessibility step that publishes each
// captured tree and routes the requests made on the published one. The workspace holds one; it
// is the only owner of the attachment, the publication and the mailbox of requests.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glaze/app/task.h"
#include "glaze/platform/window_options.h"
#include "ui/accessibility/accessibility_registry.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace_view/native_actions.h"

namespace glaze {
class Window;
template <typename T>
class Context;
}  // namespace glaze

namespace halvo::quit {
class QuitJoin;
}  // namespace halvo::quit

namespace halvo::workspace {

class Workspace;

// Requests assistive technology may queue for the window between two accessibility steps.
inline constexpr std::size_t kAccessibilityMailboxCapacity = 64;

// The terminal's input now, against `route`, the one the terminal composer captured: the
// composer's own checks before Enter, asked without ending the capture they look at.
workspace_view::TerminalInputOwner terminal_input_owner(const Workspace& ws, const ComposerTarget& route, glaze::App& app);

// The view that routing reads: the Notes Library drawn in the Notes workspace is the surface
// shown there, so its fields are reached only while it is on screen.
workspace_view::ViewState routing_view(const Workspace& ws, workspace_view::ViewState view);

// The window's attachment to assistive technology, made by the back end through the window
// options as soon as its native window exists and before it is shown. An attach error fails the
// window's opening; the workspace takes the attachment over once it is built.
class PreShowAttachment final : public glaze::NativeInitializer {
 public:
  explicit PreShowAttachment(accessibility::AccessibilityInitializer initializer) : initializer_(std::move(initializer)) {}
  halvo::Status initialize(glaze::WindowId window_id, const glaze::RawWindowHandle& window,
                           const glaze::RawDisplayHandle& display) override;
  void abort(glaze::WindowId window_id) override;
  void window_closed(glaze::WindowId window_id) override;
  // Why the attach failed: the text of the error that failed the window.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  friend class WorkspaceAccessibility;
  accessibility::AccessibilityInitializer initializer_;
  std::optional<accessibility::WindowKey> key_;
  std::optional<std::string> failure_;
  // Taken over by the workspace, which releases the attachment from then on.
  bool adopted_ = false;
};

class WorkspaceAccessibility {
 public:
  // Takes over the attachment the back end made for `window` before showing it.
  void adopt(PreShowAttachment& attached, glaze::Window& window);
  // The attachment for `window`, from the one reserved before the window was opened (none: one
  // is reserved now); a failure is kept and the window works without it.
  void attach(std::optional<accessibility::AccessibilityInitializer> reserved, glaze::Window& window);
  // (Starts that open no window through the interface start: the attachment is made now.)
  // Binds the attachment made before the window was shown, now that it is presented, and starts
  // the accessibility step; a failure is printed and the window works without it.
  void bind(glaze::Window& window, glaze::Context<Workspace>& cx);
  // An abandoned quit: the accessibility step, which ended when the quit began, runs again and
  // asks for a fresh tree before it admits any request.
  void resume(Workspace& ws, glaze::Context<Workspace>& cx);
  // One accessibility step: publishes the latest capture, then drains one request made on the
  // published tree or asks for a new tree. Nanoseconds to the next step, or the stop value.
  std::uint32_t accessibility_tick(Workspace& ws, glaze::Window& window, glaze::Context<Workspace>& cx);
  // Assistive technology loses the window (the quit's last accessibility step).
  void release();
  // Its part of the quit: released only when nothing can abandon the quit any more, resumed
  // when the quit is abandoned.
  std::shared_ptr<quit::QuitJoin> quit_join(glaze::Context<Workspace>& cx);

  // Ends the step's wait at once (a frame, a quit), while the step runs.
  void wake() const {
    if (active_) wake_.wake();
  }
  // The window's focus state for assistive technology: none, or why it could not be told.
  std::optional<std::string> push_focus_state(bool active) const;
  // Why the window has no accessibility attachment; none while it has one (or not yet bound).
  const std::optional<std::string>& failure() const { return failure_; }
  bool active() const { return active_; }
  // What the state receipt reports: the mailbox with its counters, the step and the publication.
  const workspace_view::AccessibilityMailbox& mailbox() const { return *mailbox_; }
  const workspace_view::AccessibilityStep& step() const { return step_; }
  const accessibility::WindowPublication& publication() const { return publication_; }
  // Sends one admitted request to the control its captured target stands for, inside the
  // window's own update (the step's drain; tests call it directly): the refusal, if any.
  std::optional<std::string> route_native_action(Workspace& ws, const workspace_view::CapturedTarget& target,
                                                 const accessibility::ActionRequest& request, glaze::Window& window,
                                                 glaze::Context<Workspace>& cx);

 private:
  void start_step(glaze::Context<Workspace>& cx);

  // Ends the step's wait: a request from assistive technology, or a frame.
  workspace_view::AccessibilityWake wake_;
  std::optional<accessibility::WindowKey> key_;
  std::optional<accessibility::AccessibilityInitializer> initializer_;
  std::optional<std::string> failure_;
  bool active_ = false;
  bool stepping_ = false;
  accessibility::WindowPublication publication_;
  workspace_view::AccessibilityStep step_;
  std::shared_ptr<workspace_view::AccessibilityMailbox> mailbox_ =
      std::make_shared<workspace_view::AccessibilityMailbox>();
  // The steps' tasks; dropping the workspace, which holds this, cancels them.
  std::vector<glaze::Task<void>> tasks_;
};

}  // namespace halvo::workspace
