#pragma once
// The parent window a portal dialog names. An X11 parent is known when the prompt starts; a
// Wayland parent is a handle the compositor sends back for an export made then, so the prompt
// awaits it before it asks the portal. `hold` keeps that export alive until the dialog has
// answered, since the handle names the window only as long as the export lives.

#include <memory>
#include <string>
#include <utility>

#include "glaze/app/oneshot.h"

namespace glaze::desktop {

struct PromptParent {
  std::string identifier;  // "x11:<hex>" or "wayland:<handle>"; empty for none
  std::shared_ptr<void> hold;
};

// A parent still on its way. A sender that goes without sending means the dialog has no parent.
using PendingParent = OneShotReceiver<PromptParent>;

// A parent known at once (empty for none).
inline PendingParent known_parent(std::string identifier) {
  auto [sender, receiver] = oneshot<PromptParent>();
  (void)std::move(sender).send(PromptParent{std::move(identifier), nullptr});
  return std::move(receiver);
}

}  // namespace glaze::desktop
