/*
 * Keeps the state of a strip of folder columns and turns user commands into jobs. A command
 * changes the columns, pushes work onto jobs_ and usually ends in sync, which settles a pending
 * open request and rebuilds the published state. run_files_job does the slow work from the job's
 * own data, and complete routes the result back. Results can arrive late or out of order, so
 * navigation, listing and filter results carry ids or generations that are compared with the
 * current ones before they are applied.
 */
#include "ui/files/files_panel.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "platform/files/file_error.h"
#include "platform/files/file_locations.h"
#include "ui/files/change_batch.h"

namespace halvo::ui::files {
namespace panel_detail {

// The folder containing `path`, when it has one other than itself.
std::optional<std::string> parent_of(const std::string& path) {
  if (path.empty() || path == "/") return std::nullopt;
  // Trailing slashes go first, or "/data/docs/" would name itself as its parent. That path gives
  // "/data", "/data" gives "/", and a bare name without a slash gives nothing.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : trimmed.substr(0, slash);
}

}  // namespace panel_detail

using panel_detail::parent_of;

namespace panel_detail {
bool at_or_below(const std::string& path, const std::string& folder) { return path_at_or_below(path, folder); }
}  // namespace panel_detail
using panel_detail::at_or_below;

// row is an index into rows, the result an index into visible. row_index exists while a filter
// result is in place and lacks the rows that did not match. Without it the row number is returned
// unchanged, which holds only while order lists the rows in sequence.
std::optional<std::size_t> FolderColumn::visible_position(std::size_t row) const {
  if (row_index) {
    auto found = row_index->find(row);
    if (found == row_index->end()) return std::nullopt;
    return found->second;
  }
  if (row >= visible->size()) return std::nullopt;
  return row;
}

std::optional<std::size_t> FolderColumn::selected_position() const {
  if (!selection) return std::nullopt;
  auto found = path_index.find(*selection);
  if (found == path_index.end()) return std::nullopt;
  return visible_position(found->second);
}

std::variant<RootResolved, std::string> resolve_root_folder(const RootJob& job) {
  using halvo::files::FileErrorKind;
  if (job.browse) {
    char resolved[PATH_MAX];
    if (::realpath(job.folder.c_str(), resolved) == nullptr) return halvo::files::system_error(errno).message;
    struct stat status {};
    if (::stat(resolved, &status) != 0) return halvo::files::system_error(errno).message;
    if (!S_ISDIR(status.st_mode)) return std::string(kBrowseRequiresDirectory);
    return RootResolved{resolved, std::nullopt, std::nullopt};
  }
  auto first = halvo::files::folder_for_path(job.folder);
  if (first) return RootResolved{first->folder, first->select, std::nullopt};
  // The fallback is tried only when the folder was not found; any other failure is reported as it
  // is. A fallback that resolves with an entry to select is not a folder and is refused. Success
  // through the fallback carries a notice naming the folder that was asked for.
  if (first.error().kind != FileErrorKind::not_found || !job.fallback) return first.error().message;
  auto fallback = halvo::files::folder_for_path(*job.fallback);
  if (!fallback) return fallback.error().message;
  if (fallback->select) return std::string(kHomeNotFolder);
  return RootResolved{fallback->folder, std::nullopt, fmt::format(fmt::runtime(kSavedFolderGone), job.folder)};
}

// The branches that hand the job back compute the outcome while it is still intact and only then
// move it into the completion, so the receiver gets the generation or identity it needs for its
// check. The input comes from the job, not from the panel.
FilesCompletion run_files_job(FilesJob job) {
  if (auto* root = std::get_if<RootJob>(&job)) {
    auto outcome = resolve_root_folder(*root);
    return RootDone{std::move(*root), std::move(outcome)};
  }
  if (auto* listing = std::get_if<ListingWork>(&job)) {
    auto outcome = halvo::files::list_folder(listing->job);
    return ListingDone{std::move(*listing), std::move(outcome)};
  }
  if (auto* preview = std::get_if<PreviewJob>(&job)) {
    auto outcome = make_file_preview(preview->path);
    return PreviewDone{std::move(*preview), std::move(outcome)};
  }
  if (auto* page = std::get_if<PdfPageJob>(&job)) {
    auto outcome = halvo::files::preview_pdf(page->path, page->page);
    return PdfPageDone{std::move(*page), std::move(outcome)};
  }
  if (auto* favorites = std::get_if<FavoritesJob>(&job)) return FavoritesDone{default_favorites(favorites->home)};
  if (auto* details = std::get_if<DetailsJob>(&job)) return run_details_job(std::move(*details));
  if (auto* edit = std::get_if<MetadataEditJob>(&job)) return run_metadata_edit_job(std::move(*edit));
  if (auto* target = std::get_if<TargetJob>(&job)) return run_target_job(std::move(*target));
  auto& request = std::get<FilterRequest>(job);
  auto result = filter_rows(request.search_keys ? *request.search_keys : std::vector<std::string>{}, request.query,
                            request.sort_key);
  return FilterDone{std::move(request), std::move(result)};
}

std::uint64_t FilesPanel::advance(std::uint64_t& counter, std::string_view what) {
  if (counter == std::numeric_limits<std::uint64_t>::max()) {
    // Reusing a value would let a stale result land as a current one.
    std::fprintf(stderr, "Files %.*s exhausted\n", static_cast<int>(what.size()), what.data());
    std::abort();
  }
  return ++counter;
}

FolderColumn FilesPanel::new_column(const std::string& path, std::optional<std::string> selection) {
  FolderColumn column;
  column.path = path;
  column.selection = std::move(selection);
  column.id = advance(next_column_id_, "column identity");
  // The id and the first listing generation are one value. Later generations come from the same
  // counter, so no two listings share one, even across columns.
  column.listing_generation = column.id;
  if (auto found = folder_sort_keys_.find(path); found != folder_sort_keys_.end()) column.sort_key = found->second;
  return column;
}

ListingRequest FilesPanel::build_listing_request(const FolderColumn& column) const {
  return {column.path, column.id, column.listing_generation, column.sort_key};
}

// ---------------------------------------------------------------- navigation

void FilesPanel::reset_to_root(const std::string& folder, std::string filter_text) {
  // In a plain navigation this runs before the folder is known to exist, and opening_ makes
  // status_text report the opening until apply_root clears the flag. filter_running_ is left
  // alone, because a filter job already handed out will still come back and be received by
  // apply_filter.
  folder_error_.reset();
  notice_.reset();
  location_ = folder;
  opening_ = true;
  columns_.clear();
  active_column_ = 0;
  filter_text_ = filter_text;
  field_text_ = std::move(filter_text);
  queued_filter_.reset();
  reveal_requested_ = true;
  scroll_requested_ = true;
  reset_preview();
}

void FilesPanel::navigate(const std::string& folder, std::optional<std::string> fallback, std::string filter_text) {
  const std::uint64_t g = advance(navigation_generation_, "navigation generation");
  // A pending open request turns this into a browse: the present columns stay until the folder has
  // been resolved.
  const bool browse = open_request_.has_value();
  if (!browse) reset_to_root(folder, std::move(filter_text));
  jobs_.push_back(RootJob{g, folder, std::move(fallback), browse});
  notify_ = true;
  sync();
}

void FilesPanel::navigate_superseding(const std::string& folder) {
  // The pending request has to go first, or navigate would take this folder for the one the
  // request asked for.
  fail_pending_open(kOpenSuperseded);
  navigate(folder, std::nullopt, "");
}

void FilesPanel::begin_open_request(const std::string& folder, OpenReply reply,
                                    std::shared_ptr<std::atomic<bool>> cancel) {
  // A request cancelled beforehand is answered at once and leaves an earlier pending one
  // undisturbed.
  if (cancel && cancel->load()) {
    reply(std::unexpected(std::string(kOpenCancelled)));
    return;
  }
  // The order matters: failing the old request advances navigation_generation_, and the new
  // request records the value that navigate will reach next. With the counter at 7 and an old
  // request pending, it goes to 8, the request stores 9 and navigate moves to 9. Recorded earlier,
  // the number would not match and sync would fail the request.
  fail_pending_open(kOpenSuperseded);
  FolderOpenRequest request;
  request.reply = std::move(reply);
  request.cancel = std::move(cancel);
  request.generation = navigation_generation_ + 1;
  open_request_ = std::move(request);
  navigate(folder, std::nullopt, "");
}

void FilesPanel::deliver(OpenOutcome outcome) {
  if (!open_request_) return;
  // The request is cleared before the reply runs, so a reply is called at most once and a callback
  // that starts another open finds none pending.
  auto reply = std::move(open_request_->reply);
  open_request_.reset();
  if (reply) reply(std::move(outcome));
}

FilesPanel::~FilesPanel() {
  deliver(std::unexpected(std::string(kClosedBeforeOpened)));
  if (selection_cancel_) selection_cancel_->store(true);  // none in a panel moved from
}

void FilesPanel::fail_pending_open(std::string_view text) {
  if (!open_request_) return;
  // Advancing the generation makes the result of the request's root job stale, so apply_root drops
  // it when it arrives.
  advance(navigation_generation_, "navigation generation");
  deliver(std::unexpected(std::string(text)));
}

// Decides whether the folder above the root gets its own column. For "/data/docs" the parent
// "/data" has a parent itself, so it is shown; for "/data" the parent is "/", so it is not. The
// home folder and folders directly in "/Users" also open alone.
bool FilesPanel::parent_column_shown(const std::string& root) const {
  const auto parent = parent_of(root);
  if (!parent || *parent == root) return false;
  if (!parent_of(*parent)) return false;
  if (*parent == "/Users") return false;
  return !(home_folder_ && *home_folder_ == root);
}

void FilesPanel::apply_root(RootDone done) {
  if (navigation_generation_ != done.job.generation) return;
  if (done.job.browse && open_request_) {
    const bool cancelled = open_request_->cancel && open_request_->cancel->load();
    if (open_request_->generation != navigation_generation_ || cancelled) {
      fail_pending_open(kOpenCancelled);
      return;
    }
  }
  opening_ = false;
  if (auto* failure = std::get_if<std::string>(&done.outcome)) {
    if (done.job.browse) {
      // The old columns stay; only the requester hears of the failure.
      fail_pending_open(*failure);
    } else {
      folder_error_ = *failure;
    }
  } else {
    auto& resolved = std::get<RootResolved>(done.outcome);
    if (done.job.browse) {
      // A browse replaces the old columns only here, once the folder has been resolved.
      // resolved_folder is recorded before start_listings below, which copies it into the jobs as
      // their destination.
      if (open_request_) {
        open_request_->resolved = true;
        open_request_->resolved_folder = resolved.folder;
      }
      reset_to_root(resolved.folder, "");
      opening_ = false;
    }
    std::string kept = std::exchange(filter_text_, std::string());
    columns_.clear();
    active_column_ = 0;
    std::vector<ListingRequest> requests;
    if (parent_column_shown(resolved.folder)) {
      columns_.push_back(new_column(*parent_of(resolved.folder), resolved.folder));
      active_column_ = 1;
    }
    columns_.push_back(new_column(resolved.folder, resolved.select));
    filter_text_ = std::move(kept);
    refilter();
    // The navigation cleared the notice when it began; one set since (the owner's reason for
    // opening this folder) stays unless the resolution has its own.
    if (resolved.notice) notice_ = resolved.notice;
    for (const auto& c : columns_) requests.push_back(build_listing_request(c));
    start_listings(requests);
  }
  // The target ties the request to one listing of one column. sync lets the request succeed only
  // while that column is active and its generation unchanged.
  if (open_request_ && open_request_->resolved_folder) {
    for (const auto& c : columns_)
      if (c.path == *open_request_->resolved_folder) {
        open_request_->target = FolderOpenRequest::Target{c.id, c.listing_generation, c.path};
        break;
      }
  }
  notify_ = true;
  sync();
}

// ---------------------------------------------------------------- listings

void FilesPanel::start_listing(const ListingRequest& request, halvo::files::SharedEntries existing) {
  ListingWork work;
  work.request = request;
  work.job.folder = request.path;
  if (!existing) ++folder_reads_;
  work.job.existing = std::move(existing);
  work.job.show_hidden = show_hidden_;
  work.job.sort_key = request.sort_key;
  if (open_request_ && open_request_->generation == navigation_generation_) work.destination = open_request_->resolved_folder;
  jobs_.push_back(std::move(work));
}

void FilesPanel::start_listings(const std::vector<ListingRequest>& requests) {
  for (const auto& r : requests) start_listing(r, nullptr);
}

// A result counts only if id, generation and path still match a column. A column that was closed,
// sorted or reloaded since has no such match; false tells complete to do nothing further.
bool FilesPanel::apply_listing(const ListingRequest& request, halvo::files::ListingOutcome outcome,
                               const std::optional<std::string>& destination) {
  std::size_t index = 0;
  for (; index < columns_.size(); ++index) {
    const auto& c = columns_[index];
    if (c.id == request.id && c.listing_generation == request.listing_generation && c.path == request.path) break;
  }
  if (index == columns_.size()) return false;
  auto& column = columns_[index];
  column.loading = false;
  if (auto* failure = std::get_if<std::string>(&outcome)) {
    column.error = *failure;
    // The lists become empty but not null, so code that dereferences visible and rows keeps
    // working on a failed column.
    column.rows = std::make_shared<const std::vector<FolderEntry>>();
    column.search_keys = std::make_shared<const std::vector<std::string>>();
    column.order = std::make_shared<const std::vector<std::size_t>>();
    column.visible = column.order;
    column.path_index.clear();
    column.row_index.reset();
  } else {
    auto& listed = std::get<halvo::files::ListedFolder>(outcome);
    // The selection survives when there is none to lose, when the folder being opened lies at or
    // below it, or when the new listing still contains it. The destination rule keeps "/data/docs"
    // selected in the column of "/data" even if the listing leaves it out, as it may with a hidden
    // folder.
    bool survives = !column.selection;
    if (!survives && destination && at_or_below(*destination, *column.selection)) survives = true;
    if (!survives && listed.path_index.contains(*column.selection)) survives = true;
    column.rows = std::move(listed.rows);
    column.search_keys = std::move(listed.search_keys);
    column.order = std::move(listed.order);
    column.path_index = std::move(listed.path_index);
    column.visible = column.order;
    column.row_index.reset();
    column.error.reset();
    // The columns to the right showed what the lost selection led to, so they go, and the first
    // row is selected instead. In an empty folder nothing is. The active index is pulled back in
    // range before refilter uses it.
    if (!survives) {
      column.selection = column.rows->empty() ? std::nullopt : std::optional<std::string>((*column.rows)[0].path);
      columns_.resize(index + 1);
      active_column_ = std::min(active_column_, index);
      filter_text_.clear();
      field_text_ = std::string();
    }
  }
  refilter();
  return true;
}

void FilesPanel::sort_by(SortKey key) {
  FolderColumn* column = active_column_ < columns_.size() ? &columns_[active_column_] : nullptr;
  notify_ = true;
  sort_menu_open_ = false;
  if (!column || column->sort_key == key) return;
  if (key == halvo::files::kSortByName) folder_sort_keys_.erase(column->path);
  else folder_sort_keys_[column->path] = key;
  column->listing_generation = advance(next_column_id_, "column identity");
  column->sort_key = key;
  const auto request = build_listing_request(*column);
  // Rows already held are re-sorted; the folder is read again only when it has none to give.
  start_listing(request, (!column->loading && !column->error) ? column->rows : nullptr);
  // The owner keeps the folder's sort for the next start.
  sync();
}

void FilesPanel::reload_listings() {
  // What the preview showed may have changed with the folder: it is loaded again.
  reset_preview();
  std::vector<ListingRequest> requests;
  for (auto& c : columns_) {
    c.listing_generation = advance(next_column_id_, "column identity");
    requests.push_back(build_listing_request(c));
  }
  start_listings(requests);
  notify_ = true;
  sync();
}

void FilesPanel::toggle_hidden() {
  show_hidden_ = !show_hidden_;
  reload_listings();
}

void FilesPanel::reload_changed(const std::vector<std::string>& batch) {
  std::vector<ListingRequest> requests;
  for (auto& c : columns_) {
    // A change anywhere below a column's folder counts: a batch entry "/data/docs/old" reloads
    // both "/data" and "/data/docs". The preview test further down is stricter and needs the
    // file's direct parent in the batch.
    const bool changed = std::any_of(batch.begin(), batch.end(), [&](const auto& b) { return at_or_below(b, c.path); });
    if (!changed) continue;
    c.listing_generation = advance(next_column_id_, "column identity");
    requests.push_back(build_listing_request(c));
  }
  // A previewed file directly in a changed folder may have changed too: its preview is loaded
  // again from the file, not from the cache.
  bool preview_reset = false;
  if (preview_path_) {
    const std::string parent = std::filesystem::path(*preview_path_).parent_path().string();
    if (std::find(batch.begin(), batch.end(), parent) != batch.end()) {
      std::erase_if(preview_cache_, [&](const PreviewCacheEntry& e) { return e.path == *preview_path_; });
      reset_preview();
      notify_ = preview_reset = true;
    }
  }
  if (!requests.empty()) start_listings(requests);
  if (preview_reset) sync();
}

// ---------------------------------------------------------------- commands

void FilesPanel::set_active_column(std::size_t index) {
  if (index >= columns_.size()) return;
  if (index != active_column_) {
    filter_text_.clear();
    field_text_ = std::string();
  }
  active_column_ = index;
  refilter();
}

// Changes the columns but starts nothing: the requests returned go to open_folder, which starts
// them. The list is empty for a file, for a path that is unknown or hidden by the filter, and for
// a folder that is already selected and open.
std::vector<ListingRequest> FilesPanel::select_entry(std::size_t c, const std::string& path) {
  if (c >= columns_.size()) return {};
  {
    const auto& column = columns_[c];
    auto row = column.path_index.find(path);
    if (row == column.path_index.end() || !column.visible_position(row->second)) return {};
  }
  set_active_column(c);
  auto& column = columns_[c];
  const FolderEntry& entry = (*column.rows)[column.path_index.at(path)];
  if (column.selection == path) {
    if (!entry.is_dir) return {};
    // A folder can be selected without its column being open, for instance when apply_listing
    // picked the first row. Selecting it again then falls through and opens it.
    if (c + 1 < columns_.size() && columns_[c + 1].path == path) return {};
  }
  column.selection = path;
  columns_.resize(c + 1);
  if (!entry.is_dir) return {};
  const std::string folder = entry.path;
  columns_.push_back(new_column(folder, std::nullopt));
  return {build_listing_request(columns_.back())};
}

std::vector<ListingRequest> FilesPanel::open_selected_folder() {
  const FolderEntry* entry = selected_entry();
  if (!entry || !entry->is_dir) return {};
  const std::string path = entry->path;
  auto requests = select_entry(active_column_, path);
  if (active_column_ + 1 < columns_.size()) {
    set_active_column(active_column_ + 1);
    auto& next = columns_[active_column_];
    if (!next.selection && !next.rows->empty()) next.selection = (*next.rows)[(*next.visible).empty() ? 0 : (*next.visible)[0]].path;
  }
  return requests;
}

// The common end of commands that move within the columns. It is called with an empty list too,
// since the reveal, the filter and sync are needed even when nothing is read. A pending open
// request is failed first, so the new listings do not carry its destination.
void FilesPanel::open_folder(std::vector<ListingRequest> requests) {
  if (open_request_) {
    fail_pending_open(kOpenSupersededByNavigation);
  }
  sort_menu_open_ = false;
  start_listings(requests);
  reveal_requested_ = true;
  scroll_requested_ = true;
  queue_filter();
  notify_ = true;
  sync();
}

void FilesPanel::select_row(std::size_t column, const std::string& path) {
  // While a filter result is awaited the rows on screen may not yet match the text, so selecting
  // in that column is ignored.
  if (column == active_column_ && filter_engaged()) return;
  open_folder(select_entry(column, path));
}

void FilesPanel::move_selection(int delta) {
  if (favorite_menu_ || filter_engaged()) return;
  const FolderColumn* column = active();
  if (!column || column->visible_count() == 0) {
    open_folder({});
    return;
  }
  const auto n = static_cast<std::int64_t>(column->visible_count());
  const auto k = column->selected_position();
  // Without a visible selection the start lies just outside the list: with 5 rows, a step of +1
  // gives -1 + 1 = 0 and a step of -1 gives 5 - 1 = 4. The clamp keeps larger steps within the
  // list.
  const std::int64_t start = k ? static_cast<std::int64_t>(*k) : (delta > 0 ? -1 : n);
  const std::int64_t target = std::clamp<std::int64_t>(start + delta, 0, n - 1);
  const std::string path = column->visible_entry(static_cast<std::size_t>(target)).path;
  open_folder(select_entry(active_column_, path));
}

void FilesPanel::step_left() {
  if (active_column_ > 0 && active_column_ < columns_.size()) {
    set_active_column(active_column_ - 1);
    open_folder({});
    return;
  }
  if (columns_.empty()) {
    open_folder({});
    return;
  }
  const std::string first = columns_.front().path;
  const auto parent = parent_of(first);
  if (!parent || *parent == first) {
    open_folder({});
    return;
  }
  // The columns already open stay to the right, and the new one selects the folder they start
  // from. first is a copy because the insert shifts the elements of columns_.
  columns_.insert(columns_.begin(), new_column(*parent, first));
  active_column_ = 0;
  filter_text_.clear();
  field_text_ = std::string();
  refilter();
  open_folder({build_listing_request(columns_.front())});
}

std::vector<std::string> files_breadcrumb_folders(const FilesPanel& panel) {
  std::vector<std::string> folders;
  const FolderColumn* column = panel.active();
  if (!column) return folders;
  std::optional<std::string> folder = column->path;
  while (folder) {
    folders.push_back(*folder);
    folder = parent_of(*folder);
  }
  std::reverse(folders.begin(), folders.end());
  return folders;
}

void FilesPanel::open_breadcrumb(const std::string& folder) {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].path != folder) continue;
    set_active_column(i);
    open_folder({});
    return;
  }
  const auto above = files_breadcrumb_folders(*this);
  if (columns_.empty() || std::find(above.begin(), above.end(), folder) == above.end()) {
    open_folder({});
    return;
  }
  // The breadcrumbs of the active column that are no open column lie above the first one.
  std::size_t added = 0;
  // From "/data/docs/a" to "/data" this inserts "/data/docs" and then "/data", each selecting the
  // folder to its right. The new columns are the first added ones, here 0 and 1, and only those
  // are listed.
  while (columns_.front().path != folder) {
    const std::string first = columns_.front().path;
    const auto parent = parent_of(first);
    if (!parent) break;
    columns_.insert(columns_.begin(), new_column(*parent, first));
    ++added;
  }
  active_column_ = 0;
  filter_text_.clear();
  field_text_ = std::string();
  refilter();
  std::vector<ListingRequest> requests;
  for (std::size_t i = 0; i < added; ++i) requests.push_back(build_listing_request(columns_[i]));
  open_folder(std::move(requests));
}

void FilesPanel::open_selected() {
  // With a favourite's menu open, activating performs its one item.
  if (favorite_menu_) {
    const std::string path = *favorite_menu_;
    remove_favorite(path);
    return;
  }
  edit_selected();
}

// ---------------------------------------------------------------- filter

bool FilesPanel::filter_engaged() const {
  return !trim_query(filter_text_).empty() && (queued_filter_.has_value() || filter_running_);
}

void FilesPanel::refilter() {
  const bool filtering = !trim_query(filter_text_).empty();
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    // The active column keeps its present rows while a filter is set, until apply_filter brings
    // the new ones; the other columns show everything.
    if (i == active_column_ && filtering) continue;
    columns_[i].visible = columns_[i].order;
    columns_[i].row_index.reset();
  }
}

void FilesPanel::queue_filter() {
  // The generation advances even when no filter is set, so a job still running for an older text
  // is rejected. Only one job runs at a time and only the newest request waits: typing a, ab, abc
  // during the first job skips ab.
  const std::uint64_t g = advance(filter_generation_, "filter generation");
  queued_filter_.reset();
  if (const FolderColumn* column = active(); column && !trim_query(filter_text_).empty())
    queued_filter_ =
        FilterRequest{g, column->id, column->listing_generation, column->sort_key, filter_text_, column->search_keys};
  if (!filter_running_) start_queued_filter();
}

void FilesPanel::start_queued_filter() {
  if (!queued_filter_) return;
  filter_running_ = true;
  jobs_.push_back(std::move(*queued_filter_));
  queued_filter_.reset();
}

void FilesPanel::set_filter(std::string text) {
  if (text == filter_text_) return;
  filter_text_ = text;
  field_text_ = std::move(text);
  refilter();
  queue_filter();
  scroll_requested_ = true;
  notify_ = true;
  sync();
}

void FilesPanel::apply_filter(FilterDone done) {
  filter_running_ = false;
  const FolderColumn* column = active();
  const auto& r = done.request;
  // The generation, the text and the column's identity must agree, or the rows found could index a
  // different listing. The next queued request starts either way, else one stale result would
  // leave it waiting.
  if (r.generation == filter_generation_ && r.query == filter_text_ && column && column->id == r.column_id &&
      column->listing_generation == r.listing_generation) {
    auto& target = columns_[active_column_];
    target.visible = std::make_shared<const std::vector<std::size_t>>(std::move(done.result.rows));
    target.row_index = std::move(done.result.index);
    scroll_requested_ = true;
    notify_ = true;
  }
  start_queued_filter();
  sync();
}

// ---------------------------------------------------------------- results

void FilesPanel::complete(FilesCompletion done) {
  if (auto* root = std::get_if<RootDone>(&done)) return apply_root(std::move(*root));
  if (auto* filter = std::get_if<FilterDone>(&done)) return apply_filter(std::move(*filter));
  if (auto* preview = std::get_if<PreviewDone>(&done)) return apply_preview(std::move(*preview));
  if (auto* page = std::get_if<PdfPageDone>(&done)) return apply_pdf_page(std::move(*page));
  if (auto* favorites = std::get_if<FavoritesDone>(&done)) return apply_default_favorites(std::move(favorites->favorites));
  if (auto* details = std::get_if<DetailsDone>(&done)) return apply_details(std::move(*details));
  if (auto* edit = std::get_if<MetadataEditDone>(&done)) return apply_metadata_edit(std::move(*edit));
  if (auto* target = std::get_if<TargetDone>(&done)) return apply_target_lookup(std::move(*target));
  auto& listing = std::get<ListingDone>(done);
  if (!apply_listing(listing.work.request, std::move(listing.outcome), listing.work.destination)) return;
  queue_filter();
  scroll_requested_ = true;
  notify_ = true;
  sync();
}

// ---------------------------------------------------------------- derived state

const FolderEntry* FilesPanel::selected_entry() const {
  // The entry must be listed and also pass the filter. The pointer goes into the column's rows and
  // should not be kept once they are replaced.
  const FolderColumn* column = active();
  if (!column || !column->selection) return nullptr;
  auto row = column->path_index.find(*column->selection);
  if (row == column->path_index.end() || !column->visible_position(row->second)) return nullptr;
  return &(*column->rows)[row->second];
}

std::string FilesPanel::status_text() const {
  if (opening_) return std::string(kOpeningFolder);
  if (folder_error_) return std::string(kFolderUnavailable);
  if (!trim_query(filter_text_).empty() && (filter_running_ || queued_filter_)) return std::string(kFiltering);
  const FolderColumn* column = active();
  if (!column) return {};
  if (column->loading) return std::string(kLoading);
  if (column->error) return std::string(kFolderUnavailable);
  const std::size_t n = column->visible_count();
  return fmt::format("{} {}", n, n == 1 ? "item" : "items");
}

void FilesPanel::sync() {
  if (open_request_) {
    auto& request = *open_request_;
    const FolderColumn* column = active();
    // Cancellation counts here only until the folder is resolved. After that the request succeeds
    // once no column is loading, or fails with the target column's error. Sorting or reloading the
    // target changes its generation and so fails the request.
    if (request.generation != navigation_generation_) {
      fail_pending_open(kOpenSuperseded);
    } else if (request.cancel && !request.resolved && request.cancel->load()) {
      fail_pending_open(kOpenCancelled);
    } else if (!request.target) {
      // Still validating.
    } else if (column && column->id == request.target->id &&
               column->listing_generation == request.target->listing_generation &&
               column->path == request.target->path) {
      if (column->error) {
        const std::string text = *column->error;
        fail_pending_open(text);
      } else if (std::none_of(columns_.begin(), columns_.end(), [](const auto& c) { return c.loading; })) {
        deliver(*request.resolved_folder);
      }
    } else {
      fail_pending_open(kListingSuperseded);
    }
  }

  std::vector<std::string> watched;
  for (const auto& c : columns_) watched.push_back(c.path);
  // Sorted and without duplicates, so a mere change of column order does not post the watch list
  // again.
  std::sort(watched.begin(), watched.end());
  watched.erase(std::unique(watched.begin(), watched.end()), watched.end());
  if (watched != watched_) {
    watched_ = watched;
    watch_post_ = std::move(watched);
  }

  // Runs before the event is built, because the event reads preview_message_.
  refresh_preview();

  const FolderEntry* entry = selected_entry();
  const std::optional<std::uint64_t> identity = entry ? std::optional(active()->id) : std::nullopt;
  const std::optional<std::string> path = entry ? std::optional(entry->path) : std::nullopt;
  // The column id is compared as well as the path, so the same entry in a rebuilt column counts as
  // a new selection.
  if (identity != selected_identity_ || path != selected_path_) {
    selected_identity_ = identity;
    selected_path_ = path;
    selection_changed();
  }

  if (const FolderColumn* column = active()) location_ = column->path;

  FilesLocationEvent event;
  event.location = location_;
  // A pending filter may still hide the selected entry, so its path is withheld until the result
  // is in.
  if (!filter_engaged()) event.selected_path = path;
  event.filter_text = filter_text_;
  event.status_text = status_text();
  event.favorites = favorites_;
  event.favorites_curated = favorites_curated_;
  if (folder_error_) event.error = folder_error_;
  else if (const FolderColumn* column = active(); column && column->error) event.error = column->error;
  else if (preview_message_) event.error = preview_message_;
  last_state_ = event;
  state_event_ = std::move(event);
}

}  // namespace halvo::ui::files
