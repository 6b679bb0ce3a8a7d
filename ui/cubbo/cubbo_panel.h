#pragma once
// The Cubbo panel's model: the address field, the JavaScript switch, one pending receipt with
// its display lines, one background operation (extract, resume or restore) and one save at a
// time, and an error and a status text. Its buttons send "<generation>:<action>"; every change
// of the offered buttons advances the generation, so a button rendered before it is refused.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "platform/cancel_signal/cancel_signal.h"
#include "platform/cubbo/receipt.h"
#include "platform/settings_account_cubbo/account_calls.h"
#include "ui/cubbo/background_ends.h"
#include "ui/input/text_input.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace glaze {
class Window;
}

namespace halvo::ui::cubbo {

enum class CubboPanelEvent : std::uint8_t { Back, MicroVms };

inline constexpr std::string_view kStopElement = "cubbo.action.stop";

class CubboPanel {
 public:
  static glaze::Entity<CubboPanel> create(glaze::App& app,
                                          std::shared_ptr<const settings_account_cubbo::CubboGateway> gateway, bool dark,
                                          std::uint8_t palette, semantic::SemanticSceneHandle scene = nullptr);
  ~CubboPanel();
  CubboPanel(CubboPanel&&) noexcept = default;
  CubboPanel& operator=(CubboPanel&&) noexcept = default;

  // "<generation>:<action>"; the refusal text, or none. `window` (may be null) takes the focus
  // move to the stop button while busy.
  std::optional<std::string> handle_named_action(std::string_view action, glaze::Window* window,
                                                 glaze::Context<CubboPanel>& cx);
  void set_display_flags(bool dark, std::uint8_t palette, glaze::Context<CubboPanel>& cx);
  // The account's gateway for the next operation (none while signed out: extractions and
  // restores are refused); the running one keeps the gateway it started with.
  void set_gateway(std::shared_ptr<const settings_account_cubbo::CubboGateway> gateway) { gateway_ = std::move(gateway); }
  // Shown (again) by the workspace.
  void show(glaze::Context<CubboPanel>& cx);

  // Shutdown: cancels the running operation and hands over the tasks that finish the work.
  struct Shutdown {
    std::optional<glaze::Task<void>> operation;
    std::optional<glaze::Task<void>> save;
  };
  Shutdown prepare_shutdown();
  // The ends of the background jobs started since the last call (the extraction or restore and
  // the Markdown write), for a quit whose main loop no longer finishes the tasks above.
  std::vector<BackgroundEnds::End> take_background_ends() { return background_->take(); }

  const std::optional<halvo::cubbo::Receipt>& pending() const { return pending_; }
  const std::optional<std::vector<std::string>>& lines() const { return lines_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& status() const { return status_; }
  bool busy() const { return operation_.has_value() || save_.has_value(); }
  bool shown() const { return shown_; }
  bool javascript() const { return javascript_; }
  std::uint64_t generation() const { return generation_; }
  const glaze::Entity<input::TextInput>& address() const { return address_; }
  const std::shared_ptr<CancelSignal>& stop_signal() const { return stop_; }
  std::pair<bool, std::uint8_t> display_flags() const { return {dark_, palette_}; }
  const std::optional<std::string>& binding_failure() const { return binding_failure_; }
  // The extraction slot (extract, resume, restore) holds a task; the file slot (save) is the other.
  bool extracting() const { return operation_.has_value(); }
  // The view's controls keep their focus across frames by element identifier; made on first use.
  glaze::FocusHandle control_focus(const std::string& element_id, glaze::Context<CubboPanel>& cx);
  const semantic::SemanticSceneHandle& scene() const { return scene_; }

 private:
  CubboPanel() = default;
  std::optional<std::string> dispatch(std::string_view name, glaze::Context<CubboPanel>& cx);
  std::optional<std::string> start_operation(bool resume, glaze::Context<CubboPanel>& cx);
  std::optional<std::string> restore(glaze::Context<CubboPanel>& cx);
  std::optional<std::string> copy(glaze::Context<CubboPanel>& cx);
  std::optional<std::string> save(glaze::Context<CubboPanel>& cx);
  void set_pending(halvo::cubbo::Receipt receipt);
  void advance() { generation_ = generation_ == UINT64_MAX ? generation_ : generation_ + 1; }
  void changed(glaze::Context<CubboPanel>& cx) {
    advance();
    if (shown_) cx.notify();
  }

  std::optional<halvo::cubbo::Receipt> pending_;
  std::optional<std::vector<std::string>> lines_;
  std::optional<std::string> error_;
  std::optional<std::string> status_;
  std::optional<glaze::Task<void>> operation_;
  std::optional<glaze::Task<void>> save_;
  std::shared_ptr<BackgroundEnds> background_ = std::make_shared<BackgroundEnds>();
  std::shared_ptr<const settings_account_cubbo::CubboGateway> gateway_;
  glaze::Entity<input::TextInput> address_;
  std::shared_ptr<CancelSignal> stop_ = CancelSignal::make();
  std::uint64_t instance_ = 0;
  std::uint64_t generation_ = 0;
  std::map<std::string, glaze::FocusHandle> focus_handles_;
  bool shown_ = true;
  bool javascript_ = false;
  bool dark_ = false;
  std::uint8_t palette_ = 0;
  std::optional<std::string> binding_failure_;
  semantic::SemanticSceneHandle scene_;
};

}  // namespace halvo::ui::cubbo
