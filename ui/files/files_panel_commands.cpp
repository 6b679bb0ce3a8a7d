// The panel's preview loading and cache, its commands and control ids, and its favourites.

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "ui/files/change_batch.h"
#include "ui/files/files_panel.h"

namespace halvo::ui::files {

// ---------------------------------------------------------------- preview

void FilesPanel::reset_preview() {
  // Any preview or page job already queued carries the older generation, so apply_preview and
  // apply_pdf_page will drop its result once this has advanced. That is why the loading flags
  // below can be cleared at once.
  advance(preview_generation_, "preview generation");
  preview_path_.reset();
  preview_.reset();
  pdf_page_image_.reset();
  preview_message_.reset();
  pdf_page_loading_ = false;
  pdf_page_error_.reset();
  pdf_page_ = 1;
  preview_loading_ = false;
}

// Brings the preview state in line with the selection. A selected folder counts as no candidate,
// just like an empty selection.
void FilesPanel::refresh_preview() {
  const FolderEntry* entry = selected_entry();
  std::optional<std::string> candidate;
  if (entry && !entry->is_dir) candidate = entry->path;
  if (!preview_shown_) {
    // While the pane is hidden, a finished preview of the still selected file is kept, so showing
    // the pane again costs no load. A load under way, or a preview of another file, is discarded.
    if (preview_loading_ || candidate != preview_path_) reset_preview();
    return;
  }
  // A failed load leaves preview_path_ set, so its message stays and the same file is not tried
  // again on each call. Two empty values also match here, which covers having no file selected and
  // none previewed.
  if (candidate == preview_path_) return;
  reset_preview();
  if (!candidate) return;
  preview_path_ = candidate;
  notify_ = true;
  // A recent preview of the same file at the same time is reused without touching the file.
  for (auto it = preview_cache_.begin(); it != preview_cache_.end(); ++it) {
    // The path alone is not enough: a file listed with a new modification time misses here and is
    // loaded again.
    if (it->path != *candidate || it->modified != entry->modified) continue;
    // The entry is taken out and pushed back at the end, which keeps the cache in order of last
    // use. apply_preview evicts from the front, so a preview just viewed is the last to go.
    PreviewCacheEntry hit = std::move(*it);
    preview_cache_.erase(it);
    preview_ = hit.preview;
    // The cached copy still holds the page it was first loaded with, because apply_pdf_page
    // replaces the page in preview_ alone. That agrees with reset_preview having set the page
    // number back to 1.
    if (const auto* pdf = std::get_if<PdfFilePreview>(&hit.preview))
      if (const auto* page = std::get_if<std::shared_ptr<const halvo::files::PdfPreview>>(&pdf->page)) pdf_page_image_ = *page;
    preview_cache_.push_back(std::move(hit));
    return;
  }
  preview_loading_ = true;
  ++preview_loads_;
  jobs_.push_back(PreviewJob{preview_generation_, *candidate});
}

// Takes the result of a PreviewJob and drops it unless the generation, the visible pane and the
// selected path all still match. A failure becomes a message and is not cached, so selecting the
// file again later starts a new load.
void FilesPanel::apply_preview(PreviewDone done) {
  const FolderEntry* entry = selected_entry();
  if (done.job.generation != preview_generation_ || !preview_shown_ || !entry || entry->path != done.job.path) return;
  preview_loading_ = false;
  if (!done.outcome) {
    preview_message_ = std::move(done.outcome.error());
  } else {
    if (const auto* pdf = std::get_if<PdfFilePreview>(&*done.outcome))
      if (const auto* page = std::get_if<std::shared_ptr<const halvo::files::PdfPreview>>(&pdf->page)) pdf_page_image_ = *page;
    // Evicting before the push keeps the cache at kPreviewCacheLimit entries at most. The front
    // entry is the least recently used.
    if (preview_cache_.size() >= kPreviewCacheLimit) preview_cache_.erase(preview_cache_.begin());
    // The outcome is copied into the cache before the next statement moves it into preview_;
    // swapping the two would cache a moved-from value. The time stored comes from the listing
    // entry, the same source refresh_preview compares against.
    preview_cache_.push_back(PreviewCacheEntry{done.job.path, entry->modified, *done.outcome});
    preview_ = std::move(*done.outcome);
  }
  notify_ = true;
  sync();
}

// Queues the rendering of another page of the PDF on view. Valid pages run from 1 to the page
// count, so for a document of 5 pages both 0 and 6 are ignored, as are the current page and any
// request made while another page is loading.
void FilesPanel::show_pdf_page(std::uint32_t page) {
  const auto* pdf = preview_ ? std::get_if<PdfFilePreview>(&*preview_) : nullptr;
  const auto* info = pdf ? std::get_if<std::shared_ptr<const halvo::files::PdfPreview>>(&pdf->page) : nullptr;
  if (!info || !*info || page == 0 || pdf_page_loading_ || page == pdf_page_ || page > (*info)->pages || !preview_path_)
    return;
  // pdf_page_ keeps its value until the new page arrives, so after a failed render the number
  // still matches the image on view.
  pdf_page_loading_ = true;
  pdf_page_error_.reset();
  ++pdf_page_loads_;
  // The page job reuses the preview's generation instead of advancing it: it belongs to the same
  // preview and becomes stale together with it.
  jobs_.push_back(PdfPageJob{preview_generation_, *preview_path_, page});
  notify_ = true;
}

void FilesPanel::apply_pdf_page(PdfPageDone done) {
  // This check is enough without comparing paths, since reset_preview advances the generation
  // whenever the previewed file changes. It also clears the loading flag, so a stale result may
  // return without touching it.
  if (done.job.generation != preview_generation_) return;
  pdf_page_loading_ = false;
  if (done.outcome) {
    // One rendered page is shared by pdf_page_image_ and preview_. Updating both matters because
    // show_pdf_page reads the page count from preview_, while the image is held separately.
    auto rendered = std::make_shared<const halvo::files::PdfPreview>(std::move(*done.outcome));
    pdf_page_image_ = rendered;
    if (preview_)
      if (auto* pdf = std::get_if<PdfFilePreview>(&*preview_)) pdf->page = rendered;
    pdf_page_ = done.job.page;
  } else {
    pdf_page_error_ = std::move(done.outcome.error());
  }
  notify_ = true;
}

bool FilesPanel::expanded_preview_active() const {
  const FolderEntry* entry = selected_entry();
  // preview_expanded_ can stay true while a folder is selected or the pane is hidden, so callers
  // need this combined test and not the flag alone.
  return preview_expanded_ && preview_shown_ && entry && !entry->is_dir;
}

// ---------------------------------------------------------------- commands

void FilesPanel::toggle_expanded_preview() {
  const FolderEntry* entry = selected_entry();
  // Expanding needs a visible preview of a file, with no favourite menu open and no filter
  // engaged. Otherwise the call changes nothing, not even the sort menu.
  if (favorite_menu_ || filter_engaged() || !preview_shown_ || !entry || entry->is_dir) return;
  sort_menu_open_ = false;
  preview_expanded_ = !preview_expanded_;
  scroll_requested_ = true;
  notify_ = true;
  sync();
}

// Chooses by what is selected: a folder is opened in the panel, a file whose text preview is
// loaded goes to the editor, and any other file is opened externally.
void FilesPanel::edit_selected() {
  if (filter_engaged()) return;
  const FolderEntry* entry = selected_entry();
  if (!entry) return;
  if (entry->is_dir) {
    open_folder(open_selected_folder());
    return;
  }
  // The preview may be absent or belong to another path, so its text is used only when the paths
  // agree. A text file whose preview is still loading is therefore opened externally.
  if (preview_ && preview_path_ == entry->path)
    if (const auto* text = std::get_if<TextPreview>(&*preview_)) {
      // The truncated flag travels with the text so that the receiver can tell a partial text from
      // the whole file.
      events_.push_back(files_panel_event::EditDocument{entry->path, text->text, text->truncated});
      return;
    }
  events_.push_back(files_panel_event::OpenExternally{entry->path});
}

void FilesPanel::copy_selected() {
  if (favorite_menu_ || filter_engaged()) return;
  if (const FolderEntry* entry = selected_entry()) events_.push_back(files_panel_event::CopyFile{entry->path});
}

void FilesPanel::toggle_sort_menu() {
  if (expanded_preview_active() || columns_.empty()) return;
  sort_menu_open_ = !sort_menu_open_;
  notify_ = true;
}

void FilesPanel::close_sort_menu() {
  if (!sort_menu_open_) return;
  sort_menu_open_ = false;
  notify_ = true;
}

void FilesPanel::set_view_mode(ViewMode mode) {
  if (mode == view_mode_) return;
  view_mode_ = mode;
  sort_menu_open_ = false;
  // The other modes do not ask for a reveal or a scroll; the requests are set here because the
  // columns come back into view.
  if (mode == ViewMode::columns) {
    reveal_requested_ = true;
    scroll_requested_ = true;
  }
  notify_ = true;
}

void FilesPanel::step_tile_size(float delta) {
  // At either limit the clamped value equals the current one, so the next line returns without
  // asking for a redraw.
  const float next = std::clamp(tile_size_ + delta, kMinTileSize, kMaxTileSize);
  if (next == tile_size_) return;
  tile_size_ = next;
  notify_ = true;
}

void FilesPanel::toggle_detail(std::string_view which) {
  // An unknown name gives a null pointer and the call does nothing.
  bool* flag = which == "kind" ? &show_kind_ : which == "size" ? &show_size_ : which == "modified" ? &show_modified_ : nullptr;
  if (!flag) return;
  *flag = !*flag;
  notify_ = true;
}

void FilesPanel::set_preview_shown(bool shown) {
  if (shown == preview_shown_) return;
  preview_shown_ = shown;
  notify_ = true;
  sync();
}

void FilesPanel::toggle_preview_pane() {
  // Hiding is possible at any time, but showing needs a selection and no engaged filter.
  if (preview_shown_) return set_preview_shown(false);
  if (selected_entry() && !filter_engaged()) set_preview_shown(true);
}

// std::hash promises equal results only within one run of the program, so these values must not be
// saved and compared later.
std::uint64_t row_path_hash(std::string_view path) { return std::hash<std::string_view>{}(path); }

std::optional<std::string> FilesPanel::activate_row(std::uint64_t column_id, std::uint64_t listing_generation,
                                                    std::size_t position, std::uint64_t path_hash) {
  // A row is named by column, listing generation, position and path hash, all taken when it was
  // drawn. If the listing has changed since, one of them no longer fits and the caller gets
  // kStaleRow instead of a selection of whatever now sits at that position. An empty result means
  // the row was selected.
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const auto& column = columns_[c];
    if (column.id != column_id) continue;
    // The position is checked against the visible count before visible_entry is called with it.
    // Each break leads to the stale answer below.
    if (column.listing_generation != listing_generation || column.loading || position >= column.visible_count() ||
        (c == active_column_ && filter_engaged()))
      break;
    // The path is copied so that it does not depend on the column's storage while select_row runs.
    const std::string path = column.visible_entry(position).path;
    if (row_path_hash(path) != path_hash) break;
    select_row(c, path);
    return std::nullopt;
  }
  return std::string(kStaleRow);
}

void FilesPanel::activate_control(std::string_view id) {
  constexpr std::uint32_t kLastPage = std::numeric_limits<std::uint32_t>::max();
  if (id == "files-preview-toggle") return toggle_expanded_preview();
  if (id == "files-preview-metadata") return toggle_details();
  if (id == "files-preview-edit") return edit_selected();
  if (id == "files-preview-open") return open_selected();
  if (id == "files-preview-copy") return copy_selected();
  if (id == "files-preview-play") return;
  // The page number is unsigned, so 0 - 1 would wrap round to 4294967295. From page 1 this asks
  // for page 0, which show_pdf_page ignores.
  if (id == "files-preview-previous") return show_pdf_page(pdf_page_ == 0 ? 0 : pdf_page_ - 1);
  // The largest value is held, since adding 1 would wrap to 0. Going past the last page needs no
  // test here because show_pdf_page compares with the page count.
  if (id == "files-preview-next") return show_pdf_page(pdf_page_ == kLastPage ? kLastPage : pdf_page_ + 1);
  if (id == "files-sort-menu") return toggle_sort_menu();
  if (id == "files-sort-name") return sort_by(halvo::files::kSortByName);
  if (id == "files-sort-modified") return sort_by(halvo::files::kSortByModified);
  if (id == "files-sort-size") return sort_by(halvo::files::kSortBySize);
  if (id == "files-filter-pdf") return set_filter("pdf");
  if (id == "files-filter-png") return set_filter("png");
  if (id == "files-filter-jpg") return set_filter("jpg");
  if (id == "files-view-columns") return set_view_mode(ViewMode::columns);
  if (id == "files-view-list") return set_view_mode(ViewMode::list);
  if (id == "files-view-gallery") return set_view_mode(ViewMode::gallery);
  if (id == "files-details-kind") return toggle_detail("kind");
  if (id == "files-details-size") return toggle_detail("size");
  if (id == "files-details-modified") return toggle_detail("modified");
  if (id == "files-gallery-smaller") return step_tile_size(-kTileStep);
  if (id == "files-gallery-larger") return step_tile_size(kTileStep);
}

// ---------------------------------------------------------------- favourites

std::vector<std::string> default_favorites(const std::string& home) {
  // The order here is the order of the result: home first, then the named folders, then the trash.
  std::vector<std::string> candidates{home};
  for (const char* name : {"Desktop", "Documents", "Downloads", "Music"})
    candidates.push_back(halvo::files::join_folder_path(home, name));
  const std::string trash = halvo::files::join_folder_path(home, ".Trash");
  struct stat status {};
  if (::lstat(trash.c_str(), &status) == 0) candidates.push_back(trash);
  std::vector<std::string> out;
  // stat follows links, so a link to a folder is kept, while missing paths and plain files are
  // dropped.
  for (auto& c : candidates)
    if (::stat(c.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) out.push_back(std::move(c));
  return out;
}

void FilesPanel::start_default_favorites() {
  // The curated flag is tested again when the result arrives, because the list can be edited while
  // the job is pending.
  if (home_folder_ && !favorites_curated_) jobs_.push_back(FavoritesJob{*home_folder_});
}

void FilesPanel::apply_default_favorites(std::vector<std::string> favorites) {
  // A list the user has changed is never replaced by the defaults.
  if (favorites_curated_) return;
  favorites_ = std::move(favorites);
  notify_ = true;
  sync();
}

void FilesPanel::restore_favorites(const std::vector<std::string>& saved, bool curated) {
  // A saved list that was not curated is ignored, which leaves the field free for the defaults.
  if (!curated) return;
  // Setting this also makes apply_default_favorites reject a defaults job that finishes later.
  favorites_curated_ = true;
  favorites_.clear();
  for (const auto& path : saved) {
    // Each path is tested against those kept before it, so a duplicate falls out and the saved
    // order matters when folders overlap.
    const bool covered =
        std::any_of(favorites_.begin(), favorites_.end(), [&](const auto& kept) { return path_at_or_below(kept, path); });
    if (!covered) favorites_.push_back(path);
  }
  notify_ = true;
  sync();
}

bool FilesPanel::can_add_current_folder() const {
  if (opening_ || columns_.empty() || !location_) return false;
  // With no favourites none_of is true, so the current folder can be added to an empty list.
  return std::none_of(favorites_.begin(), favorites_.end(),
                      [&](const auto& f) { return path_at_or_below(f, *location_); });
}

void FilesPanel::add_current_folder_to_favorites() {
  if (!can_add_current_folder()) return;
  favorites_curated_ = true;
  favorites_.push_back(*location_);
  notify_ = true;
  sync();
}

void FilesPanel::remove_favorite(const std::string& path) {
  // Removing the last favourite leaves an empty list that still counts as curated, so the defaults
  // do not come back.
  favorites_curated_ = true;
  favorite_menu_.reset();
  std::erase(favorites_, path);
  notify_ = true;
  sync();
}

void FilesPanel::open_favorite_menu(const std::string& path) {
  // While this is set, copy_selected and toggle_expanded_preview do nothing.
  favorite_menu_ = path;
  notify_ = true;
}

bool FilesPanel::close_favorite_menu() {
  // The result tells the caller whether a menu was open and has now been closed.
  if (!favorite_menu_) return false;
  favorite_menu_.reset();
  notify_ = true;
  return true;
}

}  // namespace halvo::ui::files
