#pragma once
// The platform accessibility tree of one window: an adapter made with three handlers that run on
// the adapter's own thread, handed checked tree updates while assistive technology listens, told
// whether its window is focused, and dropped with the window. The AT-SPI adapter over D-Bus is
// the Linux one.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/result.h"
#include "glaze/platform/platform_window.h"
#include "ui/semantic/semantic_tree.h"

namespace halvo::accessibility {

// What assistive technology asked a node to do.
struct ActionRequest {
  semantic::ActionKind action = semantic::ActionKind::Click;
  semantic::SemanticId target;
  std::optional<std::string> text;                        // SetValue with a text, ReplaceSelectedText
  std::optional<double> number;                           // SetValue with a number
  std::optional<semantic::SemanticSelection> selection;  // SetTextSelection
  // The generation of the tree assistive technology had been handed when the bridge received
  // the request: a request made against a tree that has since been replaced is told apart.
  std::uint64_t scene_generation = 0;
  friend bool operator==(const ActionRequest&, const ActionRequest&) = default;
};

using SharedTreeUpdate = std::shared_ptr<const semantic::PlatformTreeUpdate>;

struct AdapterHandlers {
  // Assistive technology started listening: the tree to publish, or none yet.
  std::function<SharedTreeUpdate()> activation;
  // False when the request was refused (a full or closed mailbox).
  std::function<bool(ActionRequest)> action;
  std::function<void()> deactivation;
};

class PlatformAdapter {
 public:
  virtual ~PlatformAdapter() = default;
  // Assistive technology is listening.
  virtual bool is_active() const = 0;
  virtual halvo::Status update(SharedTreeUpdate update) = 0;
  virtual halvo::Status update_window_focus(bool focused) = 0;
};

using AdapterFactory = std::function<halvo::Result<std::unique_ptr<PlatformAdapter>>(
    const glaze::RawWindowHandle&, const glaze::RawDisplayHandle&, AdapterHandlers)>;

// The AT-SPI adapter: it follows the session's accessibility switch (org.a11y.Status), registers
// the window's tree on the accessibility bus while it is on, and serves it from its own thread.
halvo::Result<std::unique_ptr<PlatformAdapter>> create_atspi_adapter(const glaze::RawWindowHandle& window,
                                                                     const glaze::RawDisplayHandle& display,
                                                                     AdapterHandlers handlers);

}  // namespace halvo::accessibility
