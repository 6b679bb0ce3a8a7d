#pragma once
// The Plugins panel: the program's own tools beside the user's local plugins and the built-in
// templates. A local plugin opens in the builder, where it is edited, saved, reviewed and run;
// a run asks the workspace for each host action and continues when it reports back. Every
// button, row and key reaches the panel through `activate_control` with a control id; a
// generation counter makes every result of a cancelled execution harmless.
//
//   auto panel = app.new_entity<PluginsPanel>([&](auto& cx) {
//     return PluginsPanel::create({.workspace_root = root, .connected = {...}}, cx);
//   });
//   // in an update of the panel:
//   panel.reload(cx);
//   auto refused = panel.activate_control("plugin-template-0", cx);  // a sentence when refused
//   panel.advance(generation, {.ok = true, .value_or_failure = "/notes/a.md"}, sequence, cx);

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/element.h"
#include "glaze/window/window.h"
#include "plugins/execution.h"
#include "plugins/local_plugins.h"
#include "platform/settings_account/account_binding.h"
#include "ui/input/text_input.h"
#include "ui/plugins/native_inventory.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::plugins {

inline constexpr std::string_view kGone = "This plugin is no longer available. Reload the gallery.";
inline constexpr std::string_view kAppUnsupported = "Application effects are unsupported on this platform.";
inline constexpr std::string_view kNoMatch = "No plugin matches this search.";
inline constexpr std::string_view kFinishComposing = "Finish composing text before opening a plugin.";
inline constexpr std::string_view kFinishOperation = "Finish or cancel the current plugin operation first.";
inline constexpr std::string_view kNotInSearch = "This plugin is no longer in the current inventory search.";
inline constexpr std::string_view kWaitForOutput = "Wait for the plugin to finish before opening its output.";
inline constexpr std::string_view kOutputGone = "This output is no longer available.";
inline constexpr std::string_view kNoNoteReceipt = "This output has no completed note receipt.";
inline constexpr std::string_view kNoNotePath = "The note receipt has no path.";
inline constexpr std::string_view kPreviewFirst = "Preview the current fields before running.";
inline constexpr std::string_view kChooseFirst = "Choose a plugin first";
inline constexpr std::string_view kCancelledStatus = "Cancelled. Already requested actions are not undone.";
inline constexpr std::string_view kSuperseded = "This action was cancelled or superseded.";
inline constexpr std::string_view kFinished =
    "Execution finished. Open actions were requested; they are not completion receipts.";
inline constexpr std::string_view kReviewReady = "Review the actions and permissions, then Run.";
inline constexpr std::string_view kInstalled = "Installed locally.";
inline constexpr std::string_view kImported = "Imported for review. Install saves a local copy.";
inline constexpr std::string_view kImportCancelled = "Import cancelled.";
inline constexpr std::string_view kImportPrompt = "Import an Halvo plugin or skill JSON file";
inline constexpr std::string_view kImportTooLarge = "Plugin import is too large.";
inline constexpr std::string_view kChooseSmaller = "Choose a plugin JSON file smaller than 160 KiB.";
inline constexpr std::string_view kNoMatchingNative = "No matching native plugins.";

// Reads a plugin file chosen for import under the store's bound and drops its identifier.
Result<Plugin> read_plugin_import(const std::filesystem::path& path);

// The one-action contract a plain plugin runs under; a skill's own contract.
Result<Skill> plugin_contract(const Plugin& plugin);

struct PluginInputField {
  std::string id;
  std::string label;
  glaze::Entity<input::TextInput> field;
};

// What a run asks the workspace to do, with the generation it belongs to.
struct RunHostAction {
  HostActionRequest action;
  std::uint64_t generation = 0;
};

struct PluginsPanelEvent {
  struct Back {};
  struct OpenNative {
    NativePluginTarget target;
  };
  struct OpenNote {
    std::string path;
  };
  struct Cancelled {
    std::uint64_t generation = 0;
  };
  std::variant<Back, OpenNative, OpenNote, Cancelled, RunHostAction> event;
};

// The open plugin with the fields' texts, its input values and the text a review is tied to.
struct PluginRequest {
  Plugin plugin;
  std::map<std::string, std::string> inputs;
  std::string fingerprint;
};

struct PluginsPanelOptions {
  std::string workspace_root;
  std::vector<NativePluginTarget> connected;
};

// One control as the view draws it: element id, label, and whether it can be activated.
struct PluginControl {
  std::string id;
  std::string label;
  bool disabled = false;
  friend bool operator==(const PluginControl&, const PluginControl&) = default;
};

class PluginsPanel {
 public:
  static PluginsPanel create(PluginsPanelOptions options, glaze::Context<PluginsPanel>& cx);

  glaze::AnyElement render(glaze::Window& window, glaze::Context<PluginsPanel>& cx);

  // Every button, row and key: a refusal sentence, or none.
  std::optional<std::string> activate_control(std::string_view id, glaze::Context<PluginsPanel>& cx);
  void open_plugin(Plugin plugin, glaze::Context<PluginsPanel>& cx);
  void reload(glaze::Context<PluginsPanel>& cx);
  void preview(glaze::Context<PluginsPanel>& cx);
  void run(glaze::Context<PluginsPanel>& cx);
  void cancel(glaze::Context<PluginsPanel>& cx);
  void install(glaze::Context<PluginsPanel>& cx);
  void import(glaze::Context<PluginsPanel>& cx);
  // Another view asks for the builder: the panel shows it in place of its list.
  void show_builder(glaze::Context<PluginsPanel>& cx);
  // The workspace performed the host action `sequence` of execution `generation`.
  void advance(std::uint64_t generation, HostResult completion, std::uint64_t sequence, glaze::Context<PluginsPanel>& cx);
  void move_selection(int step, glaze::Context<PluginsPanel>& cx);
  Result<PluginRequest> current_request(const glaze::App& app) const;

  void set_display(bool dark, std::uint8_t palette, glaze::Context<PluginsPanel>& cx);
  void set_semantic_scene(semantic::SemanticSceneHandle scene, glaze::Context<PluginsPanel>& cx);
  // The panel's key handling (bubble phase): whether it acted.
  bool handle_key(const glaze::KeyDownEvent& event, glaze::Window& window, glaze::Context<PluginsPanel>& cx);

  // --- what the view reads
  const std::string& status() const { return status_; }
  bool detail_view() const { return detail_view_; }  // kept for tests: the owner reads the member itself
  bool busy() const { return busy_; }
  bool running() const { return running_; }
  // A plugin is being saved into the workspace: a quit waits for it.
  bool installing() const { return installing_; }
  bool cancellable() const { return cancellable_; }
  std::uint64_t generation() const { return generation_; }
  std::optional<std::uint8_t> selected() const {
    return selected_ == kNoSelection ? std::nullopt : std::optional<std::uint8_t>(selected_);
  }
  // Kept for tests: the owner reads the member itself.
  const std::vector<const NativeRow*>& visible_native() const { return visible_; }
  const std::vector<Plugin>& installed() const { return installed_; }
  const std::optional<Plugin>& open() const { return open_; }
  // Kept for tests: the owner reads the member itself.
  const std::optional<Plan>& reviewed_plan() const { return reviewed_plan_; }
  const std::optional<SkillRun>& session() const { return session_; }
  const std::vector<PluginInputField>& input_fields() const { return inputs_; }
  const glaze::Entity<input::TextInput>& search_field() const { return search_; }
  // Kept for tests: the owner reads the member itself.
  const glaze::Entity<input::TextInput>& name_field() const { return name_; }
  const glaze::Entity<input::TextInput>& target_field() const { return target_; }
  const glaze::Entity<input::TextInput>& body_field() const { return body_; }
  // The native rows as drawn: "plugin-builtin-<id>" (disabled with the reason as its label
  // when unavailable), and the local view's rows and buttons.
  std::vector<PluginControl> native_rows() const;
  std::vector<PluginControl> local_rows() const;

  // Replacing it while an operation runs drops that operation's result.
  void set_status(std::string status, glaze::Context<PluginsPanel>& cx);

  // The signed-in account the workspace handed over last; none while signed out.
  void set_account_binding(std::optional<settings_account::AccountBinding> binding, glaze::Context<PluginsPanel>& cx);
  const std::optional<settings_account::AccountBinding>& account_binding() const { return account_binding_; }

  // An input method is composing in one of its fields.
  bool composing(const glaze::App& app) const;

 private:
  static constexpr std::uint8_t kNoSelection = 0xFF;

  PluginsPanel() = default;
  std::optional<std::string> open_native(std::string_view id, glaze::Context<PluginsPanel>& cx);
  std::optional<std::string> open_output(std::size_t index, glaze::Context<PluginsPanel>& cx);
  void refilter(glaze::Context<PluginsPanel>& cx);
  void drop_execution(glaze::Context<PluginsPanel>& cx);
  void handle_next_step(Result<std::optional<HostActionRequest>> next, glaze::Context<PluginsPanel>& cx);
  void set_field(const glaze::Entity<input::TextInput>& field, std::string_view text, glaze::App& app);
  glaze::Entity<input::TextInput> new_field(std::string_view placeholder, std::string semantic_id,
                                            glaze::Context<PluginsPanel>& cx);
  glaze::AnyElement control(const std::string& id, const std::string& label, glaze::AnyElement element,
                            glaze::Context<PluginsPanel>& cx);
  glaze::AnyElement button(const std::string& id, const std::string& label, glaze::Context<PluginsPanel>& cx);

  PluginsPanelOptions options_;
  std::vector<Plugin> installed_;
  std::vector<PluginInputField> inputs_;
  std::vector<const NativeRow*> visible_;
  std::string status_;
  std::optional<settings_account::AccountBinding> account_binding_;
  std::optional<Plugin> open_;
  std::optional<SkillRun> session_;
  std::optional<std::string> reviewed_fingerprint_;
  std::optional<Plan> reviewed_plan_;
  std::optional<glaze::Task<void>> task_;
  glaze::Entity<input::TextInput> search_, name_, target_, body_;
  std::uint64_t generation_ = 0;
  bool detail_view_ = false;
  bool busy_ = false;
  bool running_ = false;
  bool installing_ = false;
  bool cancellable_ = false;
  std::uint8_t selected_ = kNoSelection;
  bool dark_ = true;
  std::uint8_t palette_ = 1;
  std::map<std::string, glaze::FocusHandle> focus_map_;
  semantic::SemanticSceneHandle scene_;
  std::vector<glaze::Subscription> subscriptions_;
};

}  // namespace halvo::plugins
