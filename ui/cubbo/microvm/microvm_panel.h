#pragma once
// The micro-VM panel's model: the boxes the last effect reported, the destroy confirmation, the
// provisioning inputs (box-name field, vCPUs, memory shape) and one provider effect at a time
// on the background executor. Its controls send named actions "<revision>:<action>"; every
// visible change advances the revision, so a control rendered before it is refused. On Linux
// there is no provider: provisioning ends with the not-ready message and destroying with the
// registry's answer.

#include <array>
#include <cstdint>
#include <map>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "platform/cancel_signal/cancel_signal.h"
#include "platform/cubbo/microvm.h"
#include "ui/cubbo/background_ends.h"
#include "ui/input/text_input.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::ui::cubbo::microvm {

inline constexpr std::array<std::string_view, 4> kMemoryShapes = {"512MiB", "1GiB", "2GiB", "4GiB"};
inline constexpr std::string_view kStoppingNotice =
    "Stopping local command waiting. The worker's effect may remain uncertain; refresh before retrying.";
inline constexpr std::string_view kNamingRule =
    "Use a lowercase name [a-z0-9-] (up to 60 characters), 1–8 vCPU, and a listed memory shape.";
inline constexpr std::string_view kProviderNotReady =
    "The optional Apple-silicon Dunmo provider is not ready. Install its signed binaries, kernel and initramfs, and "
    "start its worker explicitly outside this panel.";

// Emitted on "back".
struct MicroVmPanelClosed {};

// What an effect runs on: captured when it starts, touched only by the background thread.
struct MicroVmEffect {
  std::string action;  // "refresh", "provision" or "destroy"
  std::string name;    // the box-name field's text as typed
  std::string memory;
  std::optional<std::string> destroy_target;
  std::shared_ptr<const halvo::cubbo::MicroVmContext> context;
  std::shared_ptr<CancelSignal> cancel;
  std::uint8_t cpus = 2;
};

struct MicroVmOutcome {
  std::vector<halvo::cubbo::BoxRecord> boxes;
  std::string notice;
};

class MicroVmPanel {
 public:
  // Fails with "The native home directory is unavailable." without a home directory.
  static Result<glaze::Entity<MicroVmPanel>> create(glaze::App& app, std::string home, bool dark,
                                                    std::uint8_t palette,
                                                    semantic::SemanticSceneHandle scene = nullptr);
  ~MicroVmPanel();
  MicroVmPanel(MicroVmPanel&&) noexcept = default;
  MicroVmPanel& operator=(MicroVmPanel&&) noexcept = default;

  // "<revision>:<action>"; the refusal text, or none.
  std::optional<std::string> handle_named_action(std::string_view action, glaze::Context<MicroVmPanel>& cx);
  void set_display_flags(bool dark, std::uint8_t palette, glaze::Context<MicroVmPanel>& cx);
  // Opened (again): active, revision advanced, the field (or the panel while busy) focused.
  void activate(glaze::Window* window, glaze::Context<MicroVmPanel>& cx);
  // Shutdown: cancels a running effect and hands over the task that finishes it.
  std::optional<glaze::Task<void>> prepare_shutdown();
  // The ends of the provider effects started since the last call, for a quit whose main loop no
  // longer finishes the task above.
  std::vector<BackgroundEnds::End> take_background_ends() { return background_->take(); }

  static std::expected<MicroVmOutcome, std::string> run_effect(const MicroVmEffect& effect);

  const std::optional<std::vector<halvo::cubbo::BoxRecord>>& boxes() const { return boxes_; }
  const std::optional<std::string>& destroy_target() const { return destroy_target_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& notice() const { return notice_; }
  bool busy() const { return effect_.has_value(); }
  bool active() const { return active_; }
  std::uint64_t revision() const { return revision_; }
  std::uint8_t cpus() const { return cpus_; }
  std::string_view memory() const { return kMemoryShapes[memory_index_]; }
  const glaze::Entity<input::TextInput>& box_name() const { return box_name_; }
  const glaze::FocusHandle& focus() const { return focus_; }
  // Kept for tests: the owner reads the member itself.
  const std::shared_ptr<CancelSignal>& cancel_signal() const { return cancel_; }
  const std::shared_ptr<halvo::cubbo::MicroVmContext>& context() const { return context_; }
  std::pair<bool, std::uint8_t> display_flags() const { return {dark_, palette_}; }
  const std::optional<std::string>& binding_failure() const { return binding_failure_; }
  // The view's controls keep their focus across frames by element identifier; made on first use.
  glaze::FocusHandle control_focus(const std::string& element_id, glaze::Context<MicroVmPanel>& cx);
  const semantic::SemanticSceneHandle& scene() const { return scene_; }

 private:
  explicit MicroVmPanel(glaze::FocusHandle focus) : focus_(std::move(focus)) {}
  std::optional<std::string> dispatch(std::string_view name, glaze::Context<MicroVmPanel>& cx);
  std::optional<std::string> start_effect(std::string_view action, glaze::Context<MicroVmPanel>& cx);
  void finish_effect(std::expected<MicroVmOutcome, std::string> result, glaze::Context<MicroVmPanel>& cx);
  void advance() { revision_ = revision_ == UINT64_MAX ? revision_ : revision_ + 1; }

  std::optional<std::vector<halvo::cubbo::BoxRecord>> boxes_;
  std::optional<std::string> destroy_target_;
  std::optional<std::string> error_;
  std::optional<std::string> notice_;
  glaze::FocusHandle focus_;
  std::optional<glaze::Task<void>> effect_;
  std::shared_ptr<BackgroundEnds> background_ = std::make_shared<BackgroundEnds>();
  std::shared_ptr<halvo::cubbo::MicroVmContext> context_;
  glaze::Entity<input::TextInput> box_name_;
  std::shared_ptr<CancelSignal> cancel_ = CancelSignal::make();
  std::size_t memory_index_ = 1;
  std::uint64_t revision_ = 0;
  bool dark_ = false;
  std::uint8_t palette_ = 0;
  bool active_ = true;
  std::uint8_t cpus_ = 2;
  std::optional<std::string> binding_failure_;
  semantic::SemanticSceneHandle scene_;
  std::map<std::string, glaze::FocusHandle> focus_handles_;
};

}  // namespace halvo::ui::cubbo::microvm
