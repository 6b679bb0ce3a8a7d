#pragma once
// The workspace's quit: the two-phase protocol over the workspace's services, made at the first
// quit, and the observer of the application's quit that runs the last steps while the workspace
// still exists. The workspace holds one by pointer; the Quit action, the window manager's close
// button and Settings quit through it (workspace_quit.cpp).

#include <memory>

#include "glaze/app/subscription.h"

namespace glaze {
template <typename T>
class Context;
}  // namespace glaze

namespace halvo::retained {
struct RetainedState;
}  // namespace halvo::retained

namespace halvo::quit {
class JoinWalk;
class QuitJoin;
class QuitProtocol;
template <class T>
struct ShellServices;
template <class T>
struct WorkspaceQuit;
}  // namespace halvo::quit

namespace halvo::workspace {

class Workspace;

class WorkspaceQuitting {
 public:
  WorkspaceQuitting();
  ~WorkspaceQuitting();

  // The application's quit runs the last steps over the services `ws` has then (none once the
  // workspace is gone); called once the workspace lives in its entity.
  void observe_application_quit(glaze::Context<Workspace>& cx);
  // Saves the retained state through its worker, waits for it within the deadline and quits;
  // a save that does not finish stops the quit with a sentence that says so.
  void quit(Workspace& ws, glaze::Context<Workspace>& cx);
  // From the quit commit until the shutdown is abandoned or the application ends, and for good
  // once the application quits.
  bool closing() const;
  // The application quits (its last steps run): nothing starts new work from now on.
  void mark_closing();
  // The quit under way, if any.
  quit::QuitProtocol* protocol();
  static quit::ShellServices<retained::RetainedState> services(Workspace& ws, glaze::Context<Workspace>& cx);
  // Every panel's part of the quit (one join per panel), in the order the quit asks them.
  static quit::JoinWalk joins(Workspace& ws, glaze::Context<Workspace>& cx);
  // The built-in views' part (destinations_join.cpp).
  static std::shared_ptr<quit::QuitJoin> tool_surface_join();

 private:
  // Quitting in two phases over the services this build has; made at the first quit.
  std::unique_ptr<quit::WorkspaceQuit<retained::RetainedState>> quit_;
  glaze::Subscription observer_;
  bool application_quitting_ = false;
};

}  // namespace halvo::workspace
