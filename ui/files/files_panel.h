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
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/files/catalogue_metadata.h"
#include "platform/files/folder_listing.h"
#include "ui/files/file_preview.h"
#include "ui/files/folder_filter.h"

namespace halvo::catalogue_service {
class CatalogueService;
}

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
inline constexpr std::string_view kClosedBeforeOpened = "Files view was closed before the folder finished opening";
inline constexpr std::string_view kStaleRow = "The Finder row changed. Select a row from the current folder.";
inline constexpr std::string_view kSavedFolderGone = "Saved folder no longer exists: {}. Opened Home instead.";
inline constexpr std::string_view kPathNotForCatalogue = "This path cannot be represented by the shared catalogue";
inline constexpr std::string_view kNoCatalogue = "The file catalogue is unavailable";
inline constexpr std::string_view kEnterAbsoluteTarget = "Enter an absolute indexed path";
inline constexpr std::size_t kPreviewCacheLimit = 48;
inline constexpr float kMinTileSize = 72.0f, kMaxTileSize = 240.0f, kTileStep = 24.0f;

// The panel's views of the active folder.
enum class ViewMode : std::uint8_t { columns = 0, list = 1, gallery = 2 };

struct FolderColumn {
  std::string path;
  std::optional<std::string> selection;
  std::optional<std::string> error;
  halvo::files::SharedEntries rows = std::make_shared<const std::vector<FolderEntry>>();
  halvo::files::SharedKeys search_keys = std::make_shared<const std::vector<std::string>>();
  halvo::files::SharedPositions order = std::make_shared<const std::vector<std::size_t>>();
  halvo::files::SharedPositions visible = order;
  std::unordered_map<std::string, std::size_t> path_index;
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

struct FilesLocationEvent {
  std::optional<std::string> location;
  std::optional<std::string> selected_path;
  std::string filter_text;
  std::string status_text;
  std::vector<std::string> favorites;
  std::optional<std::string> error;
  bool favorites_curated = false;
  friend bool operator==(const FilesLocationEvent&, const FilesLocationEvent&) = default;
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
struct PreviewJob {
  std::uint64_t generation = 0;
  std::string path;
};
struct PdfPageJob {
  std::uint64_t generation = 0;
  std::string path;
  std::uint32_t page = 1;
};
struct FavoritesJob {
  std::string home;
};
// The catalogue's database, or why there is none.
using CatalogueLocation = std::expected<std::string, std::string>;
struct DetailsJob {
  std::uint64_t generation = 0;
  std::string path;
  CatalogueLocation location;
  // The running catalogue service the details are read through (none: no catalogue runs here).
  std::shared_ptr<catalogue_service::CatalogueService> service;
};
struct TagEdit {
  std::string text;
  bool add = true;
};
struct RelationshipEdit {
  halvo::files::ObjectMetadata target;
  std::size_t kind = 0;
  bool add = true;
};
struct MetadataEditJob {
  std::uint64_t details_generation = 0;
  CatalogueLocation location;
  halvo::files::MetadataCancel cancel;
  halvo::files::ObjectMetadata snapshot;
  std::variant<TagEdit, RelationshipEdit> edit;
  // The service that writes relationships (none: the catalogue is not running here).
  std::shared_ptr<catalogue_service::CatalogueService> service;
};
struct TargetJob {
  std::uint64_t details_generation = 0, target_generation = 0;
  std::string path;
  CatalogueLocation location;
  std::shared_ptr<catalogue_service::CatalogueService> service;
};
using FilesJob = std::variant<RootJob, ListingWork, FilterRequest, PreviewJob, PdfPageJob, FavoritesJob, DetailsJob,
                              MetadataEditJob, TargetJob>;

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
struct PreviewDone {
  PreviewJob job;
  std::expected<FilePreview, std::string> outcome;
};
struct PdfPageDone {
  PdfPageJob job;
  std::expected<halvo::files::PdfPreview, std::string> outcome;
};
struct FavoritesDone {
  std::vector<std::string> favorites;
};
struct DetailsDone {
  DetailsJob job;
  std::expected<std::optional<halvo::files::ObjectMetadata>, std::string> outcome;
};
struct MetadataEditDone {
  MetadataEditJob job;
  std::expected<halvo::files::ObjectMetadata, std::string> outcome;
};
struct TargetDone {
  TargetJob job;
  std::expected<halvo::files::ObjectMetadata, std::string> outcome;
};
using FilesCompletion = std::variant<RootDone, ListingDone, FilterDone, PreviewDone, PdfPageDone, FavoritesDone,
                                     DetailsDone, MetadataEditDone, TargetDone>;

struct PreviewCacheEntry {
  std::string path;
  std::optional<std::int64_t> modified;
  FilePreview preview;
};

// Work only the workspace can do for the panel. (The filter field takes the focus straight from the
// workspace's file_finder::Filter listener, through FilesView::focus_filter.)
namespace files_panel_event {
struct OpenExternally {
  std::string path;
};
struct EditDocument {
  std::string path, text;
  bool truncated = false;
};
struct CopyFile {
  std::string path;
};
}  // namespace files_panel_event
using FilesPanelEvent =
    std::variant<files_panel_event::OpenExternally, files_panel_event::EditDocument, files_panel_event::CopyFile>;

// The 64-bit hash of a row's path that its accessibility key and row action carry.
std::uint64_t row_path_hash(std::string_view path);

// The standard folders of `home` that exist: home, Desktop, Documents, Downloads, Music, .Trash.
std::vector<std::string> default_favorites(const std::string& home);


// Blocking file-system work, for a worker thread.
FilesCompletion run_files_job(FilesJob job);
FilesCompletion run_details_job(DetailsJob job);
FilesCompletion run_metadata_edit_job(MetadataEditJob job);
FilesCompletion run_target_job(TargetJob job);
std::variant<RootResolved, std::string> resolve_root_folder(const RootJob& job);

class FilesPanel {
 public:
  explicit FilesPanel(std::optional<std::string> home_folder) : home_folder_(std::move(home_folder)) {}
  // A folder open still waiting is answered, and the current selection's background work told
  // to stop.
  ~FilesPanel();
  // Only a panel being built is moved, before any request can wait on it.
  FilesPanel(FilesPanel&&) = default;
  FilesPanel& operator=(FilesPanel&&) = default;

  // --- navigation
  void navigate(const std::string& folder, std::optional<std::string> fallback, std::string filter_text);
  void navigate_superseding(const std::string& folder);
  void begin_open_request(const std::string& folder, OpenReply reply, std::shared_ptr<std::atomic<bool>> cancel);
  void fail_pending_open(std::string_view text);
  void cancel_for_shutdown() { fail_pending_open(kShuttingDown); }
  bool open_request_pending() const { return open_request_.has_value(); }

  // --- commands
  void select_row(std::size_t column, const std::string& path);
  std::vector<ListingRequest> select_entry(std::size_t column, const std::string& path);
  std::vector<ListingRequest> open_selected_folder();
  void open_folder(std::vector<ListingRequest> requests);
  void set_active_column(std::size_t index);
  void move_selection(int delta);
  void step_left();
  // A footer breadcrumb's click: an open column of that folder is selected; a folder above the
  // first column gets its columns put in front of the chain, the first of them selected; any
  // other folder only reloads the chain.
  void open_breadcrumb(const std::string& folder);
  void open_selected();
  void sort_by(SortKey key);
  void edit_selected();
  void copy_selected();
  void toggle_expanded_preview();
  void toggle_sort_menu();
  void close_sort_menu();
  void set_view_mode(ViewMode mode);
  void step_tile_size(float delta);
  void toggle_detail(std::string_view which);
  void toggle_preview_pane();
  void set_preview_shown(bool shown);
  void show_pdf_page(std::uint32_t page);
  // The footer's, the preview pane's and the shell's control ids; any other id does nothing.
  void activate_control(std::string_view id);
  // Assistive technology's press of a row: the row named by column, listing generation, visible
  // position and path hash is selected (and a folder opened); a row that is gone answers why.
  std::optional<std::string> activate_row(std::uint64_t column_id, std::uint64_t listing_generation,
                                          std::size_t position, std::uint64_t path_hash);
  void set_notice(std::string text) {
    notice_ = std::move(text);
    notify_ = true;
  }
  void reload_listings();
  void toggle_hidden();
  // Folders the watcher reported, already coalesced: the columns at or below them list again.
  void reload_changed(const std::vector<std::string>& batch);

  // --- filter
  void set_filter(std::string text);
  bool filter_engaged() const;

  // --- favourites
  void start_default_favorites();
  void apply_default_favorites(std::vector<std::string> favorites);
  void restore_favorites(const std::vector<std::string>& saved, bool curated);
  bool can_add_current_folder() const;
  void add_current_folder_to_favorites();
  void remove_favorite(const std::string& path);
  void open_favorite_menu(const std::string& path);
  bool close_favorite_menu();

  // --- catalogue details and their editing; each edit names the details generation its control
  // was drawn for and does nothing once that moved on
  void set_catalogue_location(CatalogueLocation location) { catalogue_location_ = std::move(location); }
  // Relationships are written through the running catalogue service, which checks both objects
  // and tells the catalogue's readers of the change.
  void set_catalogue_service(std::shared_ptr<catalogue_service::CatalogueService> service) {
    catalogue_service_ = std::move(service);
  }
  void load_details();
  void reload_details(std::uint64_t generation);
  void edit_tag(std::uint64_t generation, const std::string& text, bool add);
  void find_target(std::uint64_t generation, const std::string& text);
  void select_target(std::uint64_t generation, std::int64_t object_id, const std::string& path);
  void set_relationship_kind(std::uint64_t generation, std::size_t index);
  void add_relationship(std::uint64_t generation);
  void remove_relationship(std::uint64_t generation, std::int64_t target_id, const std::string& target_path,
                           std::size_t kind);
  void toggle_details();
  const std::optional<halvo::files::ObjectMetadata>& details() const { return details_; }
  const std::optional<std::string>& details_error() const { return details_error_; }
  std::uint64_t details_generation() const { return details_generation_; }
  bool details_loading() const { return details_loading_; }
  bool details_shown() const { return details_shown_; }
  bool details_section_drawn() const { return details_shown_ && (details_ || details_loading_ || details_error_); }
  bool saving_metadata() const { return saving_metadata_; }
  const std::optional<halvo::files::ObjectMetadata>& found_target() const { return found_target_; }
  const std::optional<std::string>& target_error() const { return target_error_; }
  bool finding_target() const { return finding_target_; }
  bool target_selected() const { return target_selected_; }
  std::optional<std::size_t> relationship_kind() const { return relationship_kind_; }
  // Set when the tag and target fields must be emptied.
  bool take_metadata_fields_reset() { return std::exchange(metadata_fields_reset_, false); }

  // --- preview
  void refresh_preview();
  void reset_preview();
  bool preview_visible() const { return preview_shown_ && (preview_path_.has_value() || details_shown_); }
  bool expanded_preview_active() const;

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
  std::optional<FilesLocationEvent> take_state_event() { return std::exchange(state_event_, std::nullopt); }
  std::vector<FilesPanelEvent> take_events() { return std::exchange(events_, {}); }
  bool take_notify() { return std::exchange(notify_, false); }
  bool take_scroll_request() { return std::exchange(scroll_requested_, false); }
  bool take_reveal_request() { return std::exchange(reveal_requested_, false); }
  // Counts every directory read that a listing job will do, for the owner's diagnostics.
  std::uint64_t folder_reads() const { return folder_reads_; }  // kept for tests: a count the program never reads

  const std::vector<FolderColumn>& columns() const { return columns_; }
  std::size_t active_column() const { return active_column_; }
  const std::optional<std::string>& location() const { return location_; }
  const std::optional<std::string>& home_folder() const { return home_folder_; }
  const std::optional<std::string>& folder_error() const { return folder_error_; }
  const std::optional<std::string>& notice() const { return notice_; }
  const std::string& filter_text() const { return filter_text_; }
  bool opening() const { return opening_; }
  bool show_hidden() const { return show_hidden_; }
  const std::optional<FilesLocationEvent>& last_state() const { return last_state_; }
  const std::map<std::string, SortKey>& folder_sort_keys() const { return folder_sort_keys_; }

  ViewMode view_mode() const { return view_mode_; }
  bool show_kind() const { return show_kind_; }
  bool show_size() const { return show_size_; }
  bool show_modified() const { return show_modified_; }
  float tile_size() const { return tile_size_; }
  bool sort_menu_open() const { return sort_menu_open_; }
  bool preview_expanded() const { return preview_expanded_; }  // kept for tests: the owner reads the member itself
  bool preview_shown() const { return preview_shown_; }
  bool sidebar_visible() const { return sidebar_visible_; }
  bool footer_visible() const { return footer_visible_; }
  // The workspace's sidebar and footer switches (Ctrl+G, Ctrl+B) for the favourites column and
  // the filter bar.
  void set_chrome(bool sidebar, bool footer) { sidebar_visible_ = sidebar, footer_visible_ = footer; }
  const std::optional<std::string>& preview_path() const { return preview_path_; }
  const std::optional<FilePreview>& preview() const { return preview_; }
  const std::optional<std::string>& preview_message() const { return preview_message_; }
  bool preview_loading() const { return preview_loading_; }
  std::uint32_t pdf_page() const { return pdf_page_; }
  bool pdf_page_loading() const { return pdf_page_loading_; }
  const std::optional<std::string>& pdf_page_error() const { return pdf_page_error_; }
  const std::shared_ptr<const halvo::files::PdfPreview>& pdf_page_image() const { return pdf_page_image_; }
  // Preview and page renders started, for the owner's diagnostics and the tests.
  // Kept for tests (counts the program never reads):
  std::uint64_t preview_loads() const { return preview_loads_; }
  std::uint64_t pdf_page_loads() const { return pdf_page_loads_; }
  const std::vector<std::string>& favorites() const { return favorites_; }
  // The home folder's standard folders that exist, listed once in the background when the
  // workspace was built; none until that list arrived (or without a home folder).
  void receive_places(std::vector<std::string> places) { places_ = std::move(places); }
  const std::optional<std::vector<std::string>>& places() const { return places_; }
  bool favorites_curated() const { return favorites_curated_; }
  const std::optional<std::string>& favorite_menu() const { return favorite_menu_; }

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
  void apply_preview(PreviewDone done);
  void apply_pdf_page(PdfPageDone done);
  void apply_details(DetailsDone done);
  void apply_metadata_edit(MetadataEditDone done);
  void apply_target_lookup(TargetDone done);
  void selection_changed();
  bool start_metadata_edit(std::variant<TagEdit, RelationshipEdit> edit);
  void reset_to_root(const std::string& folder, std::string filter_text);
  void deliver(OpenOutcome outcome);
  void refilter();
  void queue_filter();
  void start_queued_filter();
  bool parent_column_shown(const std::string& root) const;

  std::vector<FolderColumn> columns_;
  std::size_t active_column_ = 0;
  std::uint64_t next_column_id_ = 0;
  std::map<std::string, SortKey> folder_sort_keys_;
  std::uint64_t navigation_generation_ = 0;
  std::optional<FolderOpenRequest> open_request_;
  std::optional<std::string> location_;
  std::optional<std::string> home_folder_;
  std::optional<std::vector<std::string>> places_;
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

  CatalogueLocation catalogue_location_ = std::unexpected(std::string(kNoCatalogue));
  std::shared_ptr<catalogue_service::CatalogueService> catalogue_service_;
  std::optional<halvo::files::ObjectMetadata> details_;
  std::optional<std::string> details_error_;
  std::uint64_t details_generation_ = 0;
  bool details_loading_ = false;
  bool details_shown_ = false;
  halvo::files::MetadataCancel selection_cancel_ = std::make_shared<std::atomic<bool>>(false);
  bool saving_metadata_ = false;
  std::optional<halvo::files::ObjectMetadata> found_target_;
  std::optional<std::string> target_error_;
  std::uint64_t target_generation_ = 0;
  bool finding_target_ = false;
  bool target_selected_ = false;
  std::optional<std::size_t> relationship_kind_;
  bool metadata_fields_reset_ = false;

  bool preview_shown_ = true;
  std::optional<std::string> preview_path_;
  std::optional<FilePreview> preview_;
  std::optional<std::string> preview_message_;
  std::uint32_t pdf_page_ = 1;
  std::uint64_t preview_generation_ = 0;
  bool preview_loading_ = false;
  std::vector<PreviewCacheEntry> preview_cache_;  // least recently used first
  bool pdf_page_loading_ = false;
  std::optional<std::string> pdf_page_error_;
  std::shared_ptr<const halvo::files::PdfPreview> pdf_page_image_;
  std::uint64_t preview_loads_ = 0, pdf_page_loads_ = 0;

  ViewMode view_mode_ = ViewMode::columns;
  bool show_kind_ = true, show_size_ = true, show_modified_ = true;
  float tile_size_ = 120.0f;
  bool sort_menu_open_ = false;
  bool preview_expanded_ = false;
  bool sidebar_visible_ = true;
  bool footer_visible_ = true;

  std::vector<std::string> favorites_;
  bool favorites_curated_ = false;
  std::optional<std::string> favorite_menu_;

  std::vector<FilesPanelEvent> events_;
  std::vector<FilesJob> jobs_;
  std::optional<std::vector<std::string>> watch_post_;
  std::optional<std::string> field_text_;
  std::optional<FilesLocationEvent> state_event_;
  std::optional<FilesLocationEvent> last_state_;
  std::uint64_t folder_reads_ = 0;
  bool notify_ = false;
  bool scroll_requested_ = false;
  bool reveal_requested_ = false;
};

// The footer's breadcrumb folders: the active column's folder and each folder above it, from
// the file system's top folder down; empty without an active column.
std::vector<std::string> files_breadcrumb_folders(const FilesPanel& panel);

}  // namespace halvo::ui::files
