#pragma once
// The panel behind the System Commands and Window Commands surfaces: the command list under a
// filter, the one-shot confirmation of a destructive command, the volume entry, the application
// captured for Window Commands with its windows and the chosen ones, and at most one command
// running at a time off the interface thread. Every control carries the command generation it
// was drawn at, "<generation>:<verb>", so a click on a list that has since changed is refused.
//
//   auto panel = app.new_entity<NativeCommandsPanel>([](auto& cx) { return NativeCommandsPanel::create(cx); });
//   // in an update of the panel:
//   panel.open(true, cx);                                       // the System Commands list
//   auto refused = panel.handle_named_action("3:system:restart", cx);
//   panel.capture_target(cx);                                   // before Window Commands open
//   panel.open(false, cx);

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/element.h"
#include "glaze/window/window.h"
#include "ui/input/text_input.h"
#include "ui/native_commands/system_commands.h"
#include "ui/native_commands/window_service.h"
#include "ui/native_commands/window_transaction.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::native_commands {

inline constexpr std::string_view kInvalidAction = "Invalid command action.";
inline constexpr std::string_view kStale = "The command changed; choose it again.";
inline constexpr std::string_view kStillRunning = "The current command is still running.";
inline constexpr std::string_view kNoConfirmation = "No matching confirmation is open.";
inline constexpr std::string_view kEnterVolume = "Enter a volume from 0 to 100.";
inline constexpr std::string_view kVolumeClosed = "The volume entry is no longer open.";
inline constexpr std::string_view kVolumeNumber = "Volume must be a number between 0 and 100.";
inline constexpr std::string_view kSystemClosed = "System Commands is no longer open.";
inline constexpr std::string_view kUnknownSystem = "Unknown system command.";
inline constexpr std::string_view kUnknownAction = "Unknown command action.";
inline constexpr std::string_view kFinishFirst = "Finish or cancel the current command first.";
inline constexpr std::string_view kCancelRequested = "Cancellation requested. An accepted system action cannot be undone.";
inline constexpr std::string_view kCancelled = "Cancelled.";
inline constexpr std::string_view kSelectionUnavailable = "Window selection is not available.";
inline constexpr std::string_view kInvalidSelection = "Invalid window selection.";
inline constexpr std::string_view kListGone = "The target window list is no longer available.";
inline constexpr std::string_view kWindowGone = "The target window is no longer available.";
inline constexpr std::string_view kKeepOne = "Keep at least one window selected.";
inline constexpr std::string_view kSelectionBounds = "Choose between one and 32 retained windows.";
inline constexpr std::string_view kWindowClosed = "Window Commands is no longer open.";
inline constexpr std::string_view kUnknownWindow = "Unknown window command.";
inline constexpr std::string_view kFocusTarget = "Focus the target application, then open Window Commands.";
inline constexpr std::string_view kFocusWindowHint = "Focus a window, then open Window Commands.";
inline constexpr std::string_view kFocusMoved =
    "The focused application changed during capture. Focus the intended window and reopen commands.";
inline constexpr std::string_view kApplying = "Applying window arrangement\u2026";
inline constexpr std::string_view kSelectedHint = "Selected windows are retained for this arrangement.";
inline constexpr std::string_view kFocusedHint = "Using the focused window. Select windows for a group arrangement.";
inline constexpr std::size_t kMaxSelection = 32;
inline constexpr std::string_view kVolumePrompt = "Set output volume (0\u2013100%)";
// How long opening the volume entry waits for the current volume before it opens empty.
inline constexpr auto kVolumeReadingDeadline = std::chrono::milliseconds(2'000);

enum class PendingInteraction : std::uint8_t { none, confirmation, volume_entry };

// Emitted after every command whose generation was still current when it ended.
struct NativeCommandCompleted {
  std::string status;
  std::uint64_t generation = 0;
  bool system = true;
  bool failed = false;
};

// One control as the view draws it.
struct CommandControl {
  std::string element_id;  // "native-commands.<name>"
  std::string label;
  std::string action;  // "<generation>:<verb>"
  bool disabled = false;
  friend bool operator==(const CommandControl&, const CommandControl&) = default;
};

struct NativeCommandsOptions {
  // Runs one request to its end (blocking, on a worker); the real desktop programs by default.
  std::function<Status(const SystemCommandRequest&)> execute;
  // Reads the current output volume within the deadline (blocking, on a worker).
  std::function<std::optional<double>(std::chrono::milliseconds)> read_volume;
  // The compositor and the window actions service; the desktop's own by default.
  std::shared_ptr<WindowService> windows;
};

class NativeCommandsPanel {
 public:
  static NativeCommandsPanel create(NativeCommandsOptions options, glaze::Context<NativeCommandsPanel>& cx);

  glaze::AnyElement render(glaze::Window& window, glaze::Context<NativeCommandsPanel>& cx);

  // The surface opens on the system (or window) list; focus follows the open interaction.
  void open(bool system, glaze::Context<NativeCommandsPanel>& cx);
  std::optional<std::string> handle_named_action(std::string_view action, glaze::Context<NativeCommandsPanel>& cx);
  // Choosing a command by its value (a named action's "system:<id>", a hotkey): the sentence
  // when refused.
  std::optional<std::string> choose_system_command(std::uint8_t command, glaze::Context<NativeCommandsPanel>& cx);
  void run_system_command(SystemCommandRequest request, glaze::Context<NativeCommandsPanel>& cx);
  // Records the application that holds the focus (not this one) and its windows as the target
  // of Window Commands; a failure leaves no target and says why.
  void capture_target(glaze::Context<NativeCommandsPanel>& cx);
  // Arranges the target's windows off the interface thread; the sentence when refused.
  std::optional<std::string> start_window_command(WindowAction action, glaze::Context<NativeCommandsPanel>& cx);
  void set_spacing(std::optional<std::pair<double, double>> spacing) { spacing_ = spacing; }
  // Moves the keyboard focus to where the open interaction wants it.
  void focus(glaze::Window& window, glaze::Context<NativeCommandsPanel>& cx);

  void set_display(bool dark, std::uint8_t palette, glaze::Context<NativeCommandsPanel>& cx);
  void set_semantic_scene(semantic::SemanticSceneHandle scene) { scene_ = std::move(scene); }
  void set_status(std::optional<std::string> status, glaze::Context<NativeCommandsPanel>& cx);
  // The workspace's cancel key over the surface: an open confirmation closes, a running command
  // is told to stop and the status line empties, with no sentence of its own (the window goes).
  void cancel_quietly(glaze::Context<NativeCommandsPanel>& cx);
  // The quit's step: nothing stays pending, the status line empties, a running command is told
  // to stop and its late result is dropped (the generation moves on); the command's task is
  // handed to the quit, which awaits it so that no arrangement or command is cut off halfway.
  std::optional<glaze::Task<void>> prepare_shutdown(glaze::Context<NativeCommandsPanel>& cx);

  // The controls as drawn now, in order (confirmation buttons, or the rows that pass the filter).
  std::vector<CommandControl> controls(const glaze::App& app) const;

  bool system_mode() const { return system_mode_; }  // kept for tests: the owner reads the member itself
  bool running() const { return running_; }
  PendingInteraction pending() const { return pending_; }
  const std::optional<SystemCommandRequest>& pending_request() const { return pending_request_; }
  std::uint64_t generation() const { return generation_; }
  const std::optional<std::string>& status() const { return status_; }
  bool reading_volume() const { return volume_reading_.has_value(); }
  // Kept for tests (the owner reads these members itself):
  const glaze::Entity<input::TextInput>& volume_field() const { return volume_field_; }
  const glaze::Entity<input::TextInput>& filter_field() const { return filter_field_; }
  const std::optional<CapturedTarget>& target() const { return target_; }
  // Kept for tests: the owner reads the member itself.
  const std::optional<std::vector<TargetWindow>>& target_windows() const { return target_windows_; }
  const std::set<std::uint64_t>& selection() const { return selection_; }
  const std::optional<std::string>& capture_error() const { return capture_error_; }

  // An input method is composing in one of its fields.
  bool composing(const glaze::App& app) const;

 private:
  NativeCommandsPanel() = default;
  void advance_generation();
  glaze::FocusHandle focus_handle(const std::string& element_id, glaze::Context<NativeCommandsPanel>& cx);
  glaze::AnyElement control(const CommandControl& control, glaze::Context<NativeCommandsPanel>& cx);
  std::optional<std::string> select_window(std::string_view id, glaze::Context<NativeCommandsPanel>& cx);
  void drop_target(std::string error);
  void window_controls(const std::string& filter, std::vector<CommandControl>& out) const;

  NativeCommandsOptions options_;
  PendingInteraction pending_ = PendingInteraction::none;
  std::optional<SystemCommandRequest> pending_request_;
  std::optional<std::string> status_;
  std::optional<glaze::Task<void>> task_;
  std::optional<glaze::Task<void>> volume_reading_;
  glaze::Entity<input::TextInput> volume_field_, filter_field_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t generation_ = 0;
  bool system_mode_ = true;
  bool running_ = false;
  bool focus_wanted_ = false;
  bool dark_ = true;
  std::uint8_t palette_ = 1;
  std::map<std::string, glaze::FocusHandle> focus_map_;
  // Window Commands: the captured application, its windows, the chosen ones, and why the last
  // capture failed.
  std::optional<CapturedTarget> target_;
  std::optional<std::vector<TargetWindow>> target_windows_;
  std::string list_token_;
  std::set<std::uint64_t> selection_;
  std::optional<std::string> capture_error_;
  std::optional<std::uint32_t> focused_pid_;
  std::optional<std::pair<double, double>> spacing_;
  std::shared_ptr<TransactionState> transactions_ = std::make_shared<TransactionState>();
  semantic::SemanticSceneHandle scene_;
};

}  // namespace halvo::native_commands
