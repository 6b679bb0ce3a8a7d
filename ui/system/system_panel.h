#pragma once
// The System view of the workspace's system mode: this computer's processes, CPU, memory and
// home volume, read-only. The entity owns the model, its four text fields, the sampling cycle
// that runs while the panel is visible (one sample about every 2 seconds, off the main thread),
// and the background jobs of the assignments store and the volume reading. Every button, row,
// tile and routed "system:" command goes through `handle_action`; the workspace hears
// `SystemPanelEvent`.
//
//   auto panel = system::new_system_panel(app, state_root, scene);
//   panel.update(app, [&](SystemPanel& p, auto& pcx) { p.set_sampling(true, pcx); });
//   cx.subscribe<system::SystemPanelEvent>(panel, ...);   // close the view, or draft in Chat

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/context.h"
#include "glaze/app/entity.h"
#include "glaze/app/task.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/window.h"
#include "ui/devices/devices_view.h"
#include "ui/input/text_input.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "ui/system/system_model.h"

namespace halvo::system {

inline constexpr auto kSampleAgeRedraw = std::chrono::seconds(1);

// Absent: close the view. Present: open a new Chat draft with the reviewed evidence.
struct SystemPanelEvent {
  std::optional<effect::DraftInChat> draft;
};

// How the panel takes a sample; tests pass a scripted one.
using SampleSource = std::function<Result<SystemSample>()>;

class SystemPanel {
 public:
  static constexpr std::string_view kTypeName = "halvo::system::SystemPanel";
  using Cx = glaze::Context<SystemPanel>;

  static SystemPanel create(std::filesystem::path state_root, semantic::SemanticSceneHandle scene, Cx& cx,
                            SampleSource sampler = {}, SystemModel::WallClock clock = now_unix_seconds,
                            std::optional<glaze::Entity<devices::Devices>> devices = std::nullopt);

  // The one entry of every control and routed command; the effects run at once. `window` is
  // where a focus change goes (none: at the next frame).
  Status handle_action(std::string_view action, glaze::Window* window, Cx& cx);
  // As a control does it: a refusal becomes the status line.
  void activate(std::string_view action, glaze::Window* window, Cx& cx);
  // Live sampling runs only while on; unchanged is no effect.
  void set_sampling(bool visible, Cx& cx);
  // The status line "system.error" shows it; the next refusal or notice replaces it.
  void set_message_text(std::string text) { model.set_status(std::move(text)); }
  // The assignments store, for the quit protocol's settle (none while loading or unreadable).
  std::shared_ptr<AssignmentStore> assignment_store() const { return model.store(); }
  // True when "back" has something to do inside the panel (a selection to clear, the Devices
  // sub-view to leave).
  bool can_go_back() const { return model.visible() && (devices_open || model.has_selection()); }

  glaze::AnyElement render(glaze::Window& window, Cx& cx);

  glaze::Entity<input::TextInput> field(std::string_view id) const;
  glaze::FocusHandle control_focus(std::string_view id, Cx& cx);
  // The heatmap area reports its size after layout; a change is kept and redrawn.
  void measured_area(double width, double height, Cx& cx);

  SystemModel model;
  bool dark = true;
  std::uint8_t palette = 1;
  glaze::FocusHandle focus;
  semantic::SemanticSceneHandle semantic_scene;
  double area_width = 0;
  double area_height = 0;
  // The Devices sub-view replaces the System view while open.
  glaze::Entity<devices::Devices> devices;
  bool devices_open = false;

 private:
  SystemPanel(SystemModel m, glaze::FocusHandle handle, glaze::Entity<devices::Devices> view)
      : model(std::move(m)), focus(std::move(handle)), devices(std::move(view)) {}
  Status devices_action(std::string_view action, glaze::Window* window, Cx& cx);
  void focus_control(const glaze::FocusHandle& handle, glaze::Window* window);
  void run_effects(glaze::Window* window, Cx& cx);
  void start_cycle(Cx& cx);
  void await_receipt(std::uint64_t revision, bool watch, Cx& cx);

  std::vector<std::pair<std::string, glaze::Entity<input::TextInput>>> fields_;
  std::vector<glaze::Subscription> subscriptions_;
  std::map<std::string, glaze::FocusHandle, std::less<>> focus_handles_;
  std::optional<std::string> pending_focus_;
  std::optional<glaze::FocusHandle> pending_control_focus_;
  std::optional<glaze::Task<void>> cycle_;
  SampleSource sampler_;
  std::filesystem::path state_root_;
};

glaze::Entity<SystemPanel> new_system_panel(glaze::App& app, std::filesystem::path state_root,
                                            semantic::SemanticSceneHandle scene, SampleSource sampler = {},
                                            std::optional<glaze::Entity<devices::Devices>> devices = std::nullopt);

}  // namespace halvo::system
