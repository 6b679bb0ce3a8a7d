#pragma once
// The Files panel's state: the stack of folder columns, the active column and its selection,
// the root folder being opened (and the one pending request to open a folder and report back),
// the listings and the filter. File-system work is handed out as jobs that the owner runs on a
// worker (`run_files_job`) and hands back (`complete`); every result carries the generation it
// was started for and is dropped when that moved on.
//
//   panel.navigate("/home/al/Documents", "/home/al", "");
//   for (auto& job : panel.take_jobs()) panel.complete(run_files_job(std::move(job)));
//   panel.move_selection(+1);

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/files/folder_listing.h"
#include "ui/files/folder_filter.h"

namespace halvo::ui::files {

using halvo::files::FolderEntry;
using halvo::files::SortKey;

inline constexpr std::string_view kOpeningFolder = "Opening folder…";
inline constexpr std::string_view kFolderUnavailable = "Folder unavailable";
inline constexpr std::string_view kFiltering = "Filtering…";
inline constexpr std::string_view kLoading = "Loading…";
inline constexpr std::string_view kBrowseRequiresDirectory = "Browse requires a directory";
inline constexpr std::string_view kHomeNotFolder = "Home is not a folder";
inline constexpr std::string_view kOpenCancelled = "Folder open was cancelled";
inline constexpr std::string_view kOpenSuperseded = "Folder open was superseded";
inline constexpr std::string_view kOpenSupersededByNavigation = "Folder open was superseded by navigation";
inline constexpr std::string_view kListingSuperseded = "Requested folder listing was superseded";
inline constexpr std::string_view kShuttingDown = "Application is shutting down";
inline constexpr std::string_view kStaleRow = "The Finder row changed. Select a row from the current folder.";
inline constexpr std::string_view kSavedFolderGone = "Saved folder no longer exists: {}. Opened Home instead.";

struct FolderColumn {
  std::string path;
  std::optional<std::string> selection;
  std::optional<std::string> error;
  halvo::files::SharedEntries rows = std::make_shared<const std::vector<FolderEntry>>();
  halvo::files::SharedKeys search_keys = std::make_shared<const std::vector<std::string>>();
  halvo::files::SharedPositions order = std::make_shared<const std::vector<std::size_t>>();
  halvo::files::SharedPositions visible = order;
  std::map<std::string, std::size_t> path_index;
  std::optional<std::map<std::size_t, std::size_t>> row_index;  // row position -> visible position
  std::uint64_t id = 0;
  std::uint64_t listing_generation = 0;
  bool loading = true;
  SortKey sort_key = halvo::files::kSortByName;

  std::size_t visible_count() const { return visible->size(); }
  // The visible position of a row position, when it is visible.
  std::optional<std::size_t> visible_position(std::size_t row) const;
  // The selection's visible position, when it is visible.
  std::optional<std::size_t> selected_position() const;
  const FolderEntry& visible_entry(std::size_t position) const { return (*rows)[(*visible)[position]]; }
};

using OpenOutcome = std::expected<std::string, std::string>;
using OpenReply = std::function<void(OpenOutcome)>;

struct FolderOpenRequest {
  OpenReply reply;
  std::shared_ptr<std::atomic<bool>> cancel;  // none for a callback request
  std::uint64_t generation = 0;
  bool resolved = false;
  std::optional<std::string> resolved_folder;
  struct Target {
    std::uint64_t id, listing_generation;
    std::string path;
  };
  std::optional<Target> target;
};

struct FilesPanelStateEvent {
  std::optional<std::string> location;
  std::optional<std::string> selected_path;
  std::string filter_text;
  std::string status_text;
  std::vector<std::string> favorites;
  std::optional<std::string> error;
  bool favorites_curated = false;
  friend bool operator==(const FilesPanelStateEvent&, const FilesPanelStateEvent&) = default;
};

struct ListingRequest {
  std::string path;
  std::uint64_t id = 0, listing_generation = 0;
  SortKey sort_key = halvo::files::kSortByName;
};

struct FilterRequest {
  std::uint64_t generation = 0;
  std::uint64_t column_id = 0, listing_generation = 0;
  SortKey sort_key = halvo::files::kSortByName;
  std::string query;
  halvo::files::SharedKeys search_keys;
};

// The jobs and what they bring back.
struct RootJob {
  std::uint64_t generation = 0;
  std::string folder;
  std::optional<std::string> fallback;
  bool browse = false;
};
struct RootResolved {
  std::string folder;
  std::optional<std::string> select;
  std::optional<std::string> notice;
};
struct ListingWork {
  ListingRequest request;
  halvo::files::ListingJob job;
  std::optional<std::string> destination;
};
using FilesJob = std::variant<RootJob, ListingWork, FilterRequest>;

struct RootDone {
  RootJob job;
  std::variant<RootResolved, std::string> outcome;
};
struct ListingDone {
  ListingWork work;
  halvo::files::ListingOutcome outcome;
};
struct FilterDone {
  FilterRequest request;
  FilterResult result;
};
using FilesCompletion = std::variant<RootDone, ListingDone, FilterDone>;

// Blocking file-system work, for a worker thread.
FilesCompletion run_files_job(FilesJob job);
std::variant<RootResolved, std::string> resolve_root_folder(const RootJob& job);

class FilesPanel {
 public:
  explicit FilesPanel(std::optional<std::string> home_folder) : home_folder_(std::move(home_folder)) {}

  // --- navigation
  void navigate(const std::string& folder, std::optional<std::string> fallback, std::string filter_text);
  void navigate_superseding(const std::string& folder);
  void begin_open_request(const std::string& folder, OpenReply reply, std::shared_ptr<std::atomic<bool>> cancel);
  void fail_open_request(std::string_view text);
  void cancel_for_shutdown() { fail_open_request(kShuttingDown); }
  bool open_request_pending() const { return open_request_.has_value(); }

  // --- commands
  void select_row(std::size_t column, const std::string& path);
  std::vector<ListingRequest> select_entry(std::size_t column, const std::string& path);
  std::vector<ListingRequest> open_selected_folder();
  void open_folder(std::vector<ListingRequest> requests);
  void set_active_column(std::size_t index);
  void move_selection(int delta);
  void step_left();
  void open_selected();
  void sort_by(SortKey key);
  void reload_listings();
  void toggle_hidden();
  // Folders the watcher reported, already coalesced: the columns at or below them list again.
  void reload_changed(const std::vector<std::string>& batch);

  // --- filter
  void set_filter(std::string text);
  bool filter_engaged() const;

  // --- results of the jobs
  void complete(FilesCompletion done);

  // --- derived state
  void sync();
  std::string status_text() const;
  const FolderEntry* selected_entry() const;
  const FolderColumn* active() const { return active_column_ < columns_.size() ? &columns_[active_column_] : nullptr; }

  // --- for the owner, after every operation
  std::vector<FilesJob> take_jobs() { return std::exchange(jobs_, {}); }
  // The sorted watch list, when it changed since the last take.
  std::optional<std::vector<std::string>> take_watch_set() { return std::exchange(watch_post_, std::nullopt); }
  // The text the filter field must show, when the panel changed it.
  std::optional<std::string> take_field_text() { return std::exchange(field_text_, std::nullopt); }
  std::optional<FilesPanelStateEvent> take_state_event() { return std::exchange(state_event_, std::nullopt); }
  bool take_notify() { return std::exchange(notify_, false); }
  bool take_scroll_request() { return std::exchange(scroll_requested_, false); }
  bool take_reveal_request() { return std::exchange(reveal_requested_, false); }
  // Counts every directory read that a listing job will do, for the owner's diagnostics.
  std::uint64_t folder_reads() const { return folder_reads_; }

  const std::vector<FolderColumn>& columns() const { return columns_; }
  std::size_t active_column() const { return active_column_; }
  const std::optional<std::string>& location() const { return location_; }
  const std::optional<std::string>& home_folder() const { return home_folder_; }
  const std::optional<std::string>& folder_error() const { return folder_error_; }
  const std::optional<std::string>& notice() const { return notice_; }
  const std::string& filter_text() const { return filter_text_; }
  bool opening() const { return opening_; }
  bool show_hidden() const { return show_hidden_; }
  std::uint64_t navigation_generation() const { return navigation_generation_; }
  const std::optional<FilesPanelStateEvent>& last_state() const { return last_state_; }
  const std::map<std::string, SortKey>& folder_sort_keys() const { return folder_sort_keys_; }

 private:
  std::uint64_t advance(std::uint64_t& counter, std::string_view what);
  FolderColumn new_column(const std::string& path, std::optional<std::string> selection);
  ListingRequest build_listing_request(const FolderColumn& column) const;
  void start_listing(const ListingRequest& request, halvo::files::SharedEntries existing);
  void start_listings(const std::vector<ListingRequest>& requests);
  bool apply_listing(const ListingRequest& request, halvo::files::ListingOutcome outcome,
                     const std::optional<std::string>& destination);
  void apply_root(RootDone done);
  void apply_filter(FilterDone done);
  void reset_to_root(const std::string& folder, std::string filter_text);
  void deliver(OpenOutcome outcome);
  void refilter();
  void queue_filter();
  void start_queued_filter();
  void write_filter(std::string text);
  bool parent_column_shown(const std::string& root) const;

  std::vector<FolderColumn> columns_;
  std::size_t active_column_ = 0;
  std::uint64_t next_column_id_ = 0;
  std::map<std::string, SortKey> folder_sort_keys_;
  std::uint64_t navigation_generation_ = 0;
  std::optional<FolderOpenRequest> open_request_;
  std::optional<std::string> location_;
  std::optional<std::string> home_folder_;
  std::optional<std::string> folder_error_;
  std::optional<std::string> notice_;
  bool opening_ = false;
  bool show_hidden_ = false;
  std::vector<std::string> watched_;

  std::string filter_text_;
  std::uint64_t filter_generation_ = 0;
  std::optional<FilterRequest> queued_filter_;
  bool filter_running_ = false;

  std::optional<std::uint64_t> selected_identity_;
  std::optional<std::string> selected_path_;

  std::vector<FilesJob> jobs_;
  std::optional<std::vector<std::string>> watch_post_;
  std::optional<std::string> field_text_;
  std::optional<FilesPanelStateEvent> state_event_;
  std::optional<FilesPanelStateEvent> last_state_;
  std::uint64_t folder_reads_ = 0;
  bool notify_ = false;
  bool scroll_requested_ = false;
  bool reveal_requested_ = false;
};

}  // namespace halvo::ui::files
