#pragma once
// The multi tool: one panel of small tools (web search and reading, translation, weather, DNS,
// API requests with saved API tools, UUIDs, Base64, JSON, URL encoding, SHA-256, and the ways
// to the calculator, the saved links and the password vault). Its fields hold the chosen tool's
// inputs; "run" turns them into one tool request that runs off the interface thread, and the
// reply is shown unless the view has moved on. Every control reaches it as a named action
// "<view revision>:<name>", so a control drawn before a change is refused, not acted on.
//
//   auto panel = app.new_entity<MultiToolPanel>([&](auto& cx) {
//     return MultiToolPanel::create(background_services(web, state_root), {}, cx);
//   });
//   // in an update of the panel:
//   auto refused = panel.handle_named_action(fmt::format("{}:choose:uuid", panel.view_revision()), cx);

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/validators/validators.h"
#include "foundation/result.h"
#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/element.h"
#include "glaze/window/window.h"
#include "platform/multi_tool/multi_tool.h"
#include "platform/multi_tool/preferences_store.h"
#include "tools/json_tree.h"
#include "ui/input/text_input.h"
#include "ui/multi_tool/tool_table.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::tool_web {
class WebTools;
}

namespace halvo::multi_tool {

inline constexpr std::string_view kInvalidAction = "Invalid tool action.";
inline constexpr std::string_view kStale = "This tool view changed. Choose the current action.";
inline constexpr std::string_view kComposing = "Finish text composition first.";
inline constexpr std::string_view kWaitForRequest = "Wait for the request or stop waiting first.";
inline constexpr std::string_view kWaitForSaving = "Wait for the tool settings to finish saving.";
inline constexpr std::string_view kToolGone = "This tool is no longer available.";
inline constexpr std::string_view kLocationGone = "This location is no longer available.";
inline constexpr std::string_view kLocationInvalid = "The selected location is invalid.";
inline constexpr std::string_view kResultGone = "This result is no longer available.";
inline constexpr std::string_view kNothingToCopy = "There is no result to copy.";
inline constexpr std::string_view kNotCopied = "The result could not be copied.";
inline constexpr std::string_view kCopied = "Copied result.";
inline constexpr std::string_view kNoResolvedPage = "There is no resolved page.";
inline constexpr std::string_view kUnavailable = "This tool action is unavailable.";
inline constexpr std::string_view kTooManyTools = "Up to 100 API tools can be saved.";
inline constexpr std::string_view kInvalidRecipe =
    "Use a name of up to 100 characters and an HTTPS endpoint without credentials, query or fragment.";
inline constexpr std::string_view kInvalidInput =
    "Tool input exceeds the allowed length or contains an invalid character.";
inline constexpr std::string_view kInvalidBody = "Enter valid JSON for the POST body.";
inline constexpr std::string_view kExistingView = "Open this tool's existing view through Commands.";
inline constexpr std::string_view kStillFinishing =
    "Earlier requests are still finishing. Wait before running another tool.";
inline constexpr std::string_view kInvalidRequest = "Invalid tool request.";
inline constexpr std::string_view kStopped =
    "Stopped waiting. A submitted request may still finish; cancellation cannot undo a POST.";
inline constexpr std::string_view kWaitForCurrentSave = "Wait for the current save.";
inline constexpr std::string_view kStillLoading = "Tool preferences are still loading.";
inline constexpr std::string_view kSavedLocally = "Saved locally.";

inline constexpr std::size_t kMaxInputBytes = 98'304;
inline constexpr std::size_t kMaxFieldBytes = 8'192;
// Started requests that may be unfinished at once, abandoned ones included.
inline constexpr std::size_t kMaxPendingRuns = 8;
// The key is drawn as one bullet per character while busy, never more than this.
inline constexpr std::size_t kMaxKeyBullets = 32;

// What the panel asks of the workspace.
struct MultiToolEvent {
  struct Back {};
  struct OpenCalculator {
    std::string text;
  };
  struct OpenBookmarks {};
  struct OpenPasswords {};
  struct OpenUrl {
    std::string address;
  };
  std::variant<Back, OpenCalculator, OpenBookmarks, OpenPasswords, OpenUrl> event;
};

// The preferences load's outcome with the tool library's catalogue reply.
struct PreferencesLoad {
  Result<LoadedPreferences> preferences;
  Reply catalogue;
};

// The panel's long work. Each starts one piece and hands back the task that yields its result;
// the real ones run on the background executor.
struct MultiToolServices {
  std::function<glaze::Task<Reply>(glaze::App&, std::string request)> run;
  std::function<glaze::Task<PreferencesLoad>(glaze::App&)> load;
  std::function<glaze::Task<Status>(glaze::App&, std::shared_ptr<private_storage::PrivateStore>, Preferences)> write;
  // Writes the clipboard and reads it back; true when it holds exactly the text.
  std::function<bool(glaze::App&, std::string_view)> copy;
};

// Requests through the tool library and the web tools; preferences in the private store under
// `state_root`; copies through the verified clipboard.
MultiToolServices background_services(std::shared_ptr<tool_web::WebTools> web, std::string state_root);

// One control as the view draws it, in drawing order.
struct ToolControl {
  std::string element_id;  // "multi-tool.action.<element name>"
  std::string label;
  std::string action;  // "<view revision>:<name>"
  bool disabled = false;
  friend bool operator==(const ToolControl&, const ToolControl&) = default;
};

// One field of the form as drawn: editable, or read-only text while the panel is busy.
struct FieldRow {
  FieldName field = FieldName::input;
  std::string placeholder;
  std::string shown;  // while read-only: the text, or bullets for the key
  bool editable = true;
  friend bool operator==(const FieldRow&, const FieldRow&) = default;
};

class MultiToolPanel {
 public:
  using Cx = glaze::Context<MultiToolPanel>;

  // Builds the eight fields (each published as "multi-tool.<name>" when a scene is given) and
  // starts the preferences load.
  static MultiToolPanel create(MultiToolServices services, semantic::SemanticSceneHandle scene, Cx& cx);

  glaze::AnyElement render(glaze::Window& window, Cx& cx);

  // Refusals before dispatch are only returned; a failure after dispatch is also shown as the
  // reply.
  std::optional<std::string> handle_named_action(std::string_view action, Cx& cx);
  void select_tool(std::string id, Cx& cx);
  void run_request(tools::Tree request, Cx& cx);
  void stop_waiting(bool report, Cx& cx);
  void leave_tool(Cx& cx);
  // The workspace's cancel key over the surface: the session-only key must not outlive the
  // hidden window, so the panel lets go of it as leaving the tool does.
  void clear_session_key(Cx& cx) { leave_tool(cx); }
  void sync_fields(Cx& cx);
  // The next draw moves the keyboard focus to the first field shown, or to the Commands
  // control when the form shows none.
  void focus_first_field(Cx& cx);
  std::optional<std::string> save_preferences(Preferences document, std::optional<std::string> removed, Cx& cx);
  void apply_loaded_preferences(PreferencesLoad load, Cx& cx);
  void finish_save(Status written, Preferences document, std::optional<std::string> removed, Cx& cx);
  // The web configuration changed under the panel: the shown request is abandoned and the
  // session key forgotten.
  void web_configuration_changed(Cx& cx);
  // The Commands list: the key that toggles it, and the close that Escape does.
  void toggle_action_menu(Cx& cx);
  bool close_action_menu(Cx& cx);
  // The shutdown step: leaves the tool and hands over every task still running (the save, the
  // load, then the runs in the order they started) to be awaited.
  std::vector<glaze::Task<void>> take_work_for_shutdown(Cx& cx);

  void set_display(bool dark, std::uint8_t palette, Cx& cx);

  // A refusal of an action that reached the panel from outside its view (the shell router),
  // shown in the panel as its own failures are.
  void show_refusal(std::string_view sentence, glaze::Context<MultiToolPanel>& cx);

  // ---- what the view and the workspace read
  std::vector<ToolControl> controls(const glaze::App& app) const;
  std::vector<FieldRow> field_rows(const glaze::App& app) const;
  std::string kind() const;
  bool busy() const { return running_ || saving_; }
  bool can_run() const;
  bool saved_tool_selected() const;
  // The tools the chooser offers now: the built-in ones, then the saved ones.
  struct KnownTool {
    std::string id;
  };
  std::vector<KnownTool> known_tools() const;
  const std::string& selected_tool() const { return selected_; }  // kept for tests: the owner reads the member itself
  const std::string& text(FieldName field) const { return texts_[static_cast<std::size_t>(field)]; }
  const glaze::Entity<input::TextInput>& field(FieldName field) const { return fields_[static_cast<std::size_t>(field)]; }
  const Reply& reply() const { return reply_; }
  const std::optional<std::string>& notice() const { return notice_; }
  // Kept for tests: the owner reads the member itself.
  const std::optional<std::string>& tool_message() const { return preferences_error_; }
  const Preferences& preferences() const { return preferences_; }
  std::uint64_t view_revision() const { return view_revision_; }  // kept for tests: the owner reads the member itself
  std::uint64_t request_sequence() const { return request_sequence_; }
  // Kept for tests: the owner reads the member itself.
  std::size_t pending_runs() const { return pending_runs_.size(); }
  bool ready() const { return ready_; }
  bool running() const { return running_; }
  bool saving() const { return saving_; }
  bool browsing() const { return browsing_; }
  bool commands_open() const { return commands_; }
  bool decode() const { return decode_; }
  bool fahrenheit() const { return fahrenheit_; }
  bool post() const { return post_; }

  // An input method is composing in one of its fields.
  bool composing(const glaze::App& app) const;

 private:
  enum class FocusWanted : std::uint8_t { none, first_field, commands };

  MultiToolPanel() = default;
  std::optional<std::string> dispatch(std::string_view name, Cx& cx);
  std::optional<std::string> run(Cx& cx);
  std::optional<std::string> forecast(std::size_t position, Cx& cx);
  std::optional<std::string> save_new_tool(Cx& cx);
  std::optional<std::string> copy_result(Cx& cx);
  void take_field_edit(FieldName field, Cx& cx);
  void show_error(std::string_view sentence);
  void advance_view();
  glaze::FocusHandle focus_handle(const std::string& element_id, Cx& cx);
  glaze::AnyElement control(const ToolControl& control, Cx& cx);
  void apply_focus(glaze::Window& window, Cx& cx);
  std::string& text_of(FieldName field) { return texts_[static_cast<std::size_t>(field)]; }

  MultiToolServices services_;
  semantic::SemanticSceneHandle scene_;
  std::string selected_ = "web_search";
  std::array<std::string, kFieldCount> texts_;
  std::array<glaze::Entity<input::TextInput>, kFieldCount> fields_;
  bool decode_ = false;
  bool fahrenheit_ = false;
  bool post_ = false;
  Preferences preferences_;
  std::vector<records::web_tools::Descriptor> catalogue_;
  std::optional<std::string> preferences_error_;
  Reply reply_;
  std::optional<std::string> notice_;
  std::optional<glaze::Task<void>> load_task_, save_task_;
  std::shared_ptr<private_storage::PrivateStore> store_;
  std::uint64_t request_sequence_ = 0;
  std::uint64_t view_revision_ = 0;
  std::map<std::uint64_t, glaze::Task<void>> pending_runs_;
  std::map<std::string, glaze::FocusHandle> focus_map_;
  FocusWanted focus_wanted_ = FocusWanted::none;
  bool ready_ = false;
  bool saving_ = false;
  bool running_ = false;
  bool browsing_ = false;
  bool commands_ = false;
  bool dark_ = true;
  std::uint8_t palette_ = 1;
};

// A place as labelled: its name, region and country, the non-empty ones joined by ", ".
std::string place_label(const records::web_tools::Place& place);

}  // namespace halvo::multi_tool
