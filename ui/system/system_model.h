#pragma once
// The System panel's state and its one string-keyed action handler, apart from the window: the
// held sample and the selection, the text mirrors of the four fields, the surface and sort, the
// home-volume reading, the assignments with their save in flight, and the frozen evidence. What
// the window must do in answer (set or focus a field, copy, close the view, hand a draft to Chat,
// read the volume, wait for a save's receipt) is queued as effects for the panel entity to run.
//
//   SystemModel model(clock);
//   model.set_visible(true);
//   model.accept_sample(model.refresh_generation(), sample);
//   if (auto refused = model.handle_action("process:42:9001"); !refused) show(refused.error());
//   for (auto& effect : model.take_effects()) run(effect);

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/system/selection.h"
#include "foundation/result.h"
#include "platform/diagnostics/volume_capacity.h"
#include "ui/system/assignment_store.h"
#include "ui/system/evidence.h"
#include "ui/system/process_views.h"

namespace halvo::system {

inline constexpr std::string_view kFilterField = "system.filter";
inline constexpr std::string_view kOwnerField = "system.owner";
inline constexpr std::string_view kProjectField = "system.project";
inline constexpr std::string_view kQuestionField = "system.question";

inline constexpr std::string_view kNotVisible = "The System surface is not visible.";
inline constexpr std::string_view kProcessGone = "This process has exited or its identity changed.";
inline constexpr std::string_view kStillBusy = "Assignments are still loading or saving.";
inline constexpr std::string_view kUnreadable = "Saved assignments could not be read. They have not been overwritten.";
inline constexpr std::string_view kNeedFreshSelection =
    "Refresh the view and select a process with a known executable before assigning it.";
inline constexpr std::string_view kLabelTooLong = "Owner is limited to 80 characters and project to 120.";
inline constexpr std::string_view kDisappeared = "The selected process disappeared before saving.";
inline constexpr std::string_view kStoreMissing = "Assignments are unavailable; the saved file has not been overwritten.";
inline constexpr std::string_view kNeedLiveProcess =
    "Fresh evidence requires a live selected process. Reopen System and try again.";
inline constexpr std::string_view kQuestionBounds = "Enter a scoped question of 1–1024 characters.";
inline constexpr std::string_view kPrepareFirst = "Prepare and review the evidence first.";
inline constexpr std::string_view kNoPreview = "There is no frozen evidence preview.";
inline constexpr std::string_view kUnavailable = "This System action is unavailable.";
inline constexpr std::string_view kStaleDiscarded = "A stale system sample was discarded.";
inline constexpr std::string_view kSavedNotice = "Saved for this executable and OS user. No control authority granted.";
inline constexpr std::string_view kHomeUnavailable = "Home volume is unavailable.";
inline constexpr std::string_view kVolumeUnavailable = "Volume capacity is unavailable: ";

enum class SystemSurface : std::uint8_t { Heatmap, Table, Storage };

// The selection a save was made for: it still applies when all four are the same.
struct SaveTarget {
  std::string process_key;
  std::string executable;
  std::string assignment_key;  // the OS user and the executable
  std::uint64_t boot_time = 0;
  friend bool operator==(const SaveTarget&, const SaveTarget&) = default;
};

namespace effect {
struct SetField {
  std::string id;
  std::string text;
};
struct Focus {
  std::string id;
};
struct Copy {
  std::string text;
};
struct CloseView {};
struct DraftInChat {
  EvidenceSource source;
  std::string evidence;
};
struct ReadVolume {
  std::uint64_t generation = 0;
};
// Wait for the receipt of `revision`; `watch` after a first wait timed out, with no deadline of
// its own but the worker's outcome.
struct AwaitReceipt {
  std::uint64_t revision = 0;
  bool watch = false;
};
}  // namespace effect
using SystemEffect = std::variant<effect::SetField, effect::Focus, effect::Copy, effect::CloseView, effect::DraftInChat,
                                  effect::ReadVolume, effect::AwaitReceipt>;

double now_unix_seconds();
// A random version-4 UUID in its lowercase hyphenated form.
Result<std::string> random_diagnostic_id();

class SystemModel {
 public:
  using WallClock = std::function<double()>;
  using IdSource = std::function<Result<std::string>()>;
  explicit SystemModel(WallClock now = now_unix_seconds, IdSource ids = random_diagnostic_id)
      : now_(std::move(now)), ids_(std::move(ids)) {}

  Status handle_action(std::string_view action);

  // The field's text changed (the mirror follows it; nothing else happens).
  void field_changed(std::string_view id, std::string_view text);
  // True when visibility changed; the refresh generation then advanced.
  bool set_visible(bool visible);
  // A sampling result for the cycle of `generation`; false when that cycle is no longer current.
  bool accept_sample(std::uint64_t generation, Result<SystemSample> sample);
  void assignments_loaded(Result<OpenedAssignments> opened);
  void receipt_arrived(std::uint64_t revision, const Receipt& receipt);
  void volume_read(std::uint64_t generation, Result<diagnostics::VolumeCapacity> reading);

  std::vector<SystemEffect> take_effects() { return std::exchange(effects_, {}); }

  // --- reading
  bool visible() const { return visible_; }
  std::uint64_t refresh_generation() const { return refresh_generation_; }
  const SystemPanelState& state() const { return state_; }
  const std::optional<SystemSample>& sample() const { return state_.sample; }
  const ProcessSample* selected() const { return selected_process(state_); }
  bool has_selection() const { return state_.selected_key.has_value(); }
  const std::optional<std::string>& evidence() const { return state_.evidence_preview; }
  const std::string& filter() const { return filter_; }
  const std::optional<std::string>& status() const { return status_; }
  const std::optional<std::string>& notice() const { return notice_; }
  SystemSurface surface() const { return surface_; }
  ProcessSort sort() const { return sort_; }
  const AssignmentMap& assignments() const { return assignments_; }
  const std::shared_ptr<AssignmentStore>& store() const { return store_; }
  bool assignments_loading() const { return assignments_loading_; }
  bool assignment_saving() const { return assignment_saving_; }
  // Kept for tests: the owner reads the member itself.
  bool assignments_unreadable() const { return assignments_unreadable_; }
  // A save whose first wait ended without a receipt, still watched until the worker decides.
  // Kept for tests: the owner reads the member itself.
  bool save_unconfirmed() const { return unconfirmed_.has_value(); }
  bool sample_fresh() const { return state_.sample && is_sample_fresh(state_.sample->sampled_at, now_()); }
  double now() const { return now_(); }
  // The save button's state for the selected process.
  bool save_enabled() const;
  // Whether "Prepare evidence" is disabled: the same Unicode trim the preparation applies, so
  // a question of only no-break or ideographic spaces never enables a press that is refused.
  bool question_blank() const;
  const std::optional<diagnostics::VolumeCapacity>& volume() const { return volume_; }
  bool volume_reading() const { return volume_reading_; }
  const std::optional<std::string>& volume_error() const { return volume_error_; }
  void set_status(std::optional<std::string> status) { status_ = std::move(status); }

 private:
  struct SaveInFlight {
    std::uint64_t revision = 0;
    AssignmentMap map;
    SaveTarget target;
    std::optional<std::string> remembered_status;
  };
  Status select(std::string_view key);
  void clear_selection();
  void set_fields(const std::string& owner, const std::string& project, const std::string& question);
  Status save_assignment();
  Status prepare_evidence();
  void start_volume_refresh();
  std::optional<SaveTarget> save_target() const;
  void adopt(const SaveInFlight& save);

  WallClock now_;
  IdSource ids_;
  std::vector<SystemEffect> effects_;
  bool visible_ = false;
  SystemSurface surface_ = SystemSurface::Heatmap;
  ProcessSort sort_ = ProcessSort::Cpu;
  SystemPanelState state_;
  std::string filter_;
  std::optional<std::string> status_;
  std::optional<std::string> notice_;
  std::uint64_t refresh_generation_ = 0;
  AssignmentMap assignments_;
  std::shared_ptr<AssignmentStore> store_;
  bool assignments_loading_ = true;
  bool assignment_saving_ = false;
  bool assignments_unreadable_ = false;
  std::optional<SaveInFlight> saving_;
  std::optional<SaveInFlight> unconfirmed_;
  std::optional<diagnostics::VolumeCapacity> volume_;
  bool volume_reading_ = false;
  std::uint64_t volume_generation_ = 0;
  std::optional<std::string> volume_error_;
};

}  // namespace halvo::system
