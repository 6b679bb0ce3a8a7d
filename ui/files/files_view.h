#pragma once
// The Files panel as the workspace shows it: the panel state, its filter field, the column
// view and the keyboard's file_finder actions. Folder work runs on the background workers and
// comes back here; the owner takes the watch set and the state events after each change.
//
//   auto view = app.new_entity<FilesView>([&](auto& cx) { return FilesView::create(home, cx); });
//   view.update(app, [&](FilesView& v, auto& cx) { v.open_start_folder(saved, cx); });

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/app/subscription.h"
#include "glaze/elements/div.h"
#include "glaze/elements/image_element.h"
#include "glaze/elements/uniform_list.h"
#include "glaze/window/window.h"
#include "ui/files/file_drag_out.h"
#include "ui/files/files_panel.h"
#include "ui/input/text_input.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::ui::files {

inline constexpr std::string_view kFilterPlaceholder = "Filter files";
// The filter's identity in the accessibility tree, under which assistive technology edits it.
inline constexpr std::string_view kFilterIdentity = "file.finder.filter";
inline constexpr std::string_view kEmptyFolder = "Empty folder";
inline constexpr std::string_view kNoMatches = "No matches";
// A finder row's press action: this prefix, its column, listing generation, position and path hash.
inline constexpr std::string_view kFinderRowAction = "files-row:";

// A favourite row's glyph and label; `plain` rows may show a themed folder icon.
struct FavoriteLook {
  std::string glyph, label;
  bool plain = false;
};
FavoriteLook favorite_look(const std::string& path, const std::optional<std::string>& home);

class FilesView;
// `panel` in the slot the workspace gives the Files panel, with a probe that reports the slot's
// laid-out size to `view` (`FilesView::set_panel_size`) once the frame is laid out.
glaze::AnyElement in_reported_slot(glaze::AnyElement panel, glaze::WeakEntity<FilesView> view);

inline constexpr std::string_view kHomeFolderCrumb = "Home Folder";

class FilesView {
 public:
  using Cx = glaze::Context<FilesView>;
  static FilesView create(std::optional<std::string> home, Cx& cx);

  // The saved folder, home when it is gone; home without one. A curated favourites list is
  // restored; otherwise the default favourites are looked for. The saved folder opens with the
  // filter it had.
  void open_start_folder(std::optional<std::string> saved, Cx& cx, std::string filter = {});
  void restore_favorites(const std::vector<std::string>& saved, bool curated, Cx& cx);
  // Opens the folder of the file at `path` with the file selected, so its preview shows.
  void show_file(const std::string& path, Cx& cx);
  void changed_folders(const std::vector<std::string>& batch, Cx& cx);
  void begin_open_request(const std::string& folder, OpenReply reply, std::shared_ptr<std::atomic<bool>> cancel,
                          Cx& cx);
  void shutdown(Cx& cx);
  // The saved "showHiddenFiles" and "previewEnabled" preferences.
  void apply_preferences(bool show_hidden, bool preview_enabled, Cx& cx);
  void set_appearance(bool dark, std::uint8_t palette, Cx& cx);
  // The size the workspace gives the panel: a value that is not finite counts as 0, a negative
  // one as 0; a change brings the active column into view again on the next frame.
  void set_panel_size(double width, double height, Cx& cx);
  std::pair<double, double> panel_size() const { return {panel_size_[0], panel_size_[1]}; }

  void focus_filter(glaze::Window& window, glaze::App& app) const;
  glaze::FocusId focus_id() const { return focus_.id(); }
  // The filter field's focus, for an owner without the window at hand; Escape there leaves an
  // empty filter for the folders.
  std::optional<glaze::FocusId> filter_focus_id(const glaze::App& app) const {
    if (!filter_) return std::nullopt;
    return filter_->read(app).focus_handle().id();
  }
  void focus_panel(glaze::Window& window);
  // Publishes the filter to assistive technology under kFilterIdentity; the refusal's text, or
  // none. A refused field stays unpublished and works as before.
  std::optional<std::string> publish_filter(semantic::SemanticSceneHandle scene, Cx& cx);
  bool encloses_focus(glaze::Window& window, glaze::App& app) const;

  // Runs the jobs the panel asked for and keeps what the owner takes.
  void settle(Cx& cx);
  std::optional<std::vector<std::string>> take_watch_set() { return std::exchange(watch_set_, std::nullopt); }
  std::optional<FilesLocationEvent> take_state_event() { return std::exchange(state_event_, std::nullopt); }
  std::vector<FilesPanelEvent> take_events() { return std::exchange(events_, {}); }
  // The shell's "files-…" control ids.
  void activate_control(std::string_view id, Cx& cx);
  // A row's accessibility action, "files-row:{column}:{generation}:{position}:{hash}"; the
  // refusal when the row is gone.
  std::optional<std::string> activate_row(std::string_view verb, Cx& cx);
  // The same row pressed by assistive technology: selected, and the keyboard focus moved to the
  // panel, as a click does.
  std::optional<std::string> select_finder_row(std::string_view verb, glaze::Window& window, Cx& cx);
  // The window's accessibility publisher; rows are published while one is set.
  void set_semantic_scene(semantic::SemanticSceneHandle scene) { semantics_ = std::move(scene); }

  const FilesPanel& panel() const { return panel_; }
  FilesPanel& panel() { return panel_; }
  glaze::AnyElement render(glaze::Window& window, Cx& cx);
  // The workspace footer's breadcrumb row "files-footer-breadcrumbs": "Home Folder", then one
  // crumb "files.breadcrumb.{level}" per folder of `files_breadcrumb_folders`, separated by
  // "›"; a crumb's click opens its folder and gives the panel the keys.
  glaze::AnyElement render_breadcrumbs(Cx& cx);

 private:
  FilesView(FilesPanel panel, glaze::FocusHandle focus) : panel_(std::move(panel)), focus_(std::move(focus)) {}
  glaze::AnyElement render_column(std::size_t index, double width, Cx& cx);
  glaze::AnyElement render_row(std::size_t column, const FolderEntry& entry, std::size_t position, bool selected,
                               bool opened, bool active, Cx& cx);
  // The desktop's folder icon for a folder row, when the shared cache has it.
  static std::optional<glaze::AnyElement> folder_icon(const FolderEntry& entry, float size,
                                                      const glaze::WeakEntity<FilesView>& weak, glaze::App& app);
  glaze::AnyElement render_footer(Cx& cx);
  // The footer's controls: a toggle showing a short label, a button showing an icon, and one
  // item of the sort menu. Both buttons move the keys to the panel and run `command`.
  glaze::Stateful<glaze::Div> files_footer_text_button(const std::string& id, std::string_view label, bool selected,
                                                       const std::string& command, Cx& cx);
  glaze::Stateful<glaze::Div> files_footer_icon_button(const std::string& id, std::string_view icon, bool active,
                                                       float size, const std::string& command, Cx& cx);
  glaze::Stateful<glaze::Div> files_sort_menu_item(const std::string& id, std::string_view label,
                                                   std::string_view shortcut, SortKey key, Cx& cx);
  glaze::AnyElement render_list(Cx& cx);
  glaze::AnyElement render_gallery(double width, Cx& cx);
  glaze::AnyElement render_preview_pane(double width, bool expanded, Cx& cx);
  glaze::AnyElement render_favorites(Cx& cx);
  glaze::AnyElement render_details(Cx& cx);
  static std::string field_text(const std::optional<glaze::Entity<input::TextInput>>& field, const glaze::App& app);
  // A click that focuses the panel (when asked) and hands `id` to the panel's dispatcher.
  std::function<void(const glaze::ClickEvent&, glaze::Window&, glaze::App&)> control_click(std::string id, bool focus,
                                                                                            Cx& cx);
  std::shared_ptr<const glaze::Image> pdf_image();
  // A control as assistive technology sees it, while the window publishes: a button with `key`
  // and `label` whose press runs `id` through the shell router as a click does; a control that
  // is not enabled has no action. Without a publisher the control as it is.
  glaze::AnyElement published(glaze::Div control, std::string_view key, std::string_view label, std::string_view id,
                              bool enabled = true) const;

  struct DividerDrag {
    float start_x;
    double start_width;
  };
  struct ColumnDrag {
    std::string folder;
    float start_x;
    double start_width;
  };

  FilesPanel panel_;
  std::optional<glaze::Entity<input::TextInput>> filter_;
  std::optional<glaze::Entity<input::TextInput>> tag_input_, target_input_;
  glaze::FocusHandle focus_;
  std::map<std::uint64_t, glaze::UniformListScrollHandle> scroll_handles_;
  glaze::ScrollHandle column_scroll_;
  std::map<std::string, double> width_overrides_;
  std::vector<glaze::Subscription> subscriptions_;
  std::optional<std::vector<std::string>> watch_set_;
  std::optional<FilesLocationEvent> state_event_;
  std::vector<FilesPanelEvent> events_;
  glaze::UniformListScrollHandle list_scroll_, gallery_scroll_;
  std::shared_ptr<const halvo::files::PdfPreview> pdf_source_;
  std::shared_ptr<const glaze::Image> pdf_image_;
  std::optional<double> preview_fraction_;
  std::variant<std::monostate, DividerDrag, ColumnDrag> drag_;
  // The file under a pressed button, dragged out of the window once the pointer moves away.
  std::optional<PendingDrag> pressed_entry_;
  semantic::SemanticSceneHandle semantics_;
  // The panel's size as the workspace last reported it; 0 while unknown.
  double panel_size_[2] = {0, 0};
  bool reveal_pending_ = true;
  bool dark_ = true;
  std::uint8_t palette_ = 1;
};

}  // namespace halvo::ui::files
