/*
 * Connects the file panel's state to the window: input and outside requests change the panel,
 * settle carries out what the panel has queued, and render draws the result. Background jobs come
 * back through settle as well, so one finished job can start the next. Code that changes the panel
 * should therefore be followed by settle, or jobs, events and field updates stay queued. Sizes,
 * drags, column widths and the preview's share belong to the view instead and need just a redraw.
 * The slot element measures the panel and feeds its size back for the following frame.
 */
#include "ui/files/files_view.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "glaze/app/app.h"
#include "glaze/elements/canvas.h"
#include "glaze/elements/text_element.h"
#include "glaze/window/color.h"
#include "ui/actions/actions.h"
#include "ui/files/file_labels.h"
#include "ui/files/files_layout.h"
#include "ui/files/files_view_parts.h"
#include "ui/theme/theme.h"

namespace halvo::ui::files {
namespace view_detail {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;
using view_parts::message_block;
using view_parts::muted_icon;
using view_parts::raised_surface;
using view_parts::selected_fill;

// Takes the element by value and returns it, so a refinement can sit inside a chain of builder
// calls.
template <typename Element>
Element view_refine(Element element, const std::function<void(glaze::StyleRefinement&)>& change) {
  return view_parts::refine(std::move(element), change);
}

}  // namespace view_detail

using namespace view_detail;

// Builds the view with its three text fields. The filter field alone is subscribed to, since its
// text must act on every change; the tag and target fields are not followed here.
FilesView FilesView::create(std::optional<std::string> home, Cx& cx) {
  FilesView view(FilesPanel(std::move(home)), cx.focus_handle());
  auto field = cx.app().new_entity<input::TextInput>(
      [](glaze::Context<input::TextInput>& fcx) { return input::TextInput::create(kFilterPlaceholder, fcx); });
  // The callback is handed the view when an event arrives, so it does not capture the local view,
  // which is returned by value from this function. The subscription is stored with the view.
  view.subscriptions_.push_back(cx.template subscribe<input::InputChanged>(
      field, [](FilesView& v, const glaze::Entity<input::TextInput>&, const input::InputChanged& changed, Cx& vcx) {
        v.panel_.set_filter(changed.text);
        v.settle(vcx);
      }));
  view.filter_ = std::move(field);
  view.tag_input_ = cx.app().new_entity<input::TextInput>(
      [](glaze::Context<input::TextInput>& fcx) { return input::TextInput::create("User tag", fcx); });
  view.target_input_ = cx.app().new_entity<input::TextInput>(
      [](glaze::Context<input::TextInput>& fcx) { return input::TextInput::create("Indexed target's absolute path", fcx); });
  return view;
}

// Returns the reason when the field refuses the semantic id. An empty result means success, and
// also that there is no filter field to publish.
std::optional<std::string> FilesView::publish_filter(semantic::SemanticSceneHandle scene, Cx& cx) {
  if (!filter_) return std::nullopt;
  return filter_->update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>& fcx) -> std::optional<std::string> {
    if (auto refused = field.set_semantic_id(std::move(scene), std::string(kFilterIdentity), fcx)) return refused->text();
    return std::nullopt;
  });
}

// The saved list is restored before the default favourites are started, so the panel knows the
// saved state and the curated flag by then.
void FilesView::restore_favorites(const std::vector<std::string>& saved, bool curated, Cx& cx) {
  panel_.restore_favorites(saved, curated);
  panel_.start_default_favorites();
  settle(cx);
}

void FilesView::show_file(const std::string& path, Cx& cx) {
  panel_.navigate_superseding(path);
  settle(cx);
}

// The filter goes along with a saved folder only; opening home directly starts with an empty
// filter. With neither a saved folder nor a home, nothing is navigated and the view just settles.
void FilesView::open_start_folder(std::optional<std::string> saved, Cx& cx, std::string filter) {
  // Home stands in for a saved folder that is gone; without a saved one home is opened.
  const auto home = panel_.home_folder();
  if (saved) panel_.navigate(*saved, home, std::move(filter));
  else if (home) panel_.navigate(*home, std::nullopt, "");
  settle(cx);
}

void FilesView::changed_folders(const std::vector<std::string>& batch, Cx& cx) {
  panel_.reload_changed(batch);
  settle(cx);
}

// The reply and the cancel flag are handed over to the panel, which holds the request from here
// on.
void FilesView::begin_open_request(const std::string& folder, OpenReply reply,
                                   std::shared_ptr<std::atomic<bool>> cancel, Cx& cx) {
  panel_.begin_open_request(folder, std::move(reply), std::move(cancel));
  settle(cx);
}

// Settles after cancelling, so that anything the panel queues while cancelling is still collected.
void FilesView::shutdown(Cx& cx) {
  panel_.cancel_for_shutdown();
  settle(cx);
}

void FilesView::apply_preferences(bool show_hidden, bool preview_enabled, Cx& cx) {
  // The panel offers a toggle for hidden files and not a setter, so it is flipped only when the
  // wanted value differs. Calling it regardless would reverse a setting that was already right.
  if (panel_.show_hidden() != show_hidden) panel_.toggle_hidden();
  panel_.set_preview_shown(preview_enabled);
  settle(cx);
}

void FilesView::set_appearance(bool dark, std::uint8_t palette, Cx& cx) {
  // An unchanged appearance asks for no redraw. The panel holds none of this, so notify is enough
  // and settle is not needed.
  if (dark == dark_ && palette == palette_) return;
  dark_ = dark;
  palette_ = palette;
  cx.notify();
}

void FilesView::set_panel_size(double width, double height, Cx& cx) {
  // Layout values may be negative or not finite; both become 0, so -5 and NaN are each stored as
  // 0. The resize code relies on this when it tests the width against 0 before dividing.
  const auto sane = [](double v) { return std::isfinite(v) ? std::max(v, 0.0) : 0.0; };
  width = sane(width);
  height = sane(height);
  // Without this check each report would ask for a redraw, and each redraw could bring another
  // report.
  if (width == panel_size_[0] && height == panel_size_[1]) return;
  panel_size_[0] = width;
  panel_size_[1] = height;
  // A new size moves the edges of the column area, so the active column is brought into view again
  // on the next render.
  reveal_pending_ = true;
  cx.notify();
}

// Puts the panel in a relative box and lays an invisible canvas over it to measure it. The canvas
// is absolute with zero insets, so it covers the slot without taking space from the panel.
glaze::AnyElement in_reported_slot(glaze::AnyElement panel, glaze::WeakEntity<FilesView> view) {
  glaze::Style probe;
  probe.position = glaze::Position::Absolute;
  probe.inset = glaze::Edges<glaze::Length>::all(glaze::Length::px(0));
  probe.size = {glaze::Length::full(), glaze::Length::full()};
  // Measured at layout, handed over after the frame: the size sizes the next frame, so the
  // layout of one frame never depends on itself.
  auto report = glaze::canvas<std::monostate>(
                    [view](glaze::Bounds<float> bounds, glaze::Window&, glaze::App& app) {
                      const double width = bounds.size.width, height = bounds.size.height;
                      // Nothing is scheduled when the view is gone or already has this size, which
                      // ends the cycle of measuring and redrawing once the size is stable.
                      if (auto shown = view.upgrade(); !shown || shown->read(app).panel_size() == std::pair(width, height))
                        return std::monostate{};
                      // The view is captured weakly, because it may be released between this frame
                      // and the deferred call.
                      app.defer([view, width, height](glaze::App& a) {
                        (void)view.update(a, [&](FilesView& v, FilesView::Cx& vcx) { v.set_panel_size(width, height, vcx); });
                      });
                      return std::monostate{};
                    },
                    [](glaze::Bounds<float>, std::monostate&, glaze::Window&, glaze::App&) {})
                    .style(std::move(probe));
  return glaze::into_any_element(
      glaze::div().size_full().relative().child(std::move(panel)).child(std::move(report)));
}

void FilesView::focus_filter(glaze::Window& window, glaze::App& app) const {
  if (filter_) window.focus(filter_->read(app).focus_handle().id());
}

// Focuses the handle that the root element tracks, so key actions reach the file list again.
void FilesView::focus_panel(glaze::Window& window) { window.focus(focus_.id()); }

bool FilesView::encloses_focus(glaze::Window& window, glaze::App& app) const {
  return focus_.encloses_focus(window, app);
}

// Drains the panel's queues after a change: starts jobs, stores results for the owner, updates the
// fields and scroll positions, then asks for a redraw. Each take_ call removes what it returns, so
// the result has to be used here or it is lost.
void FilesView::settle(Cx& cx) {
  for (auto& job : panel_.take_jobs()) {
    // The job is moved into the background task and touches neither the view nor the panel while
    // it runs.
    auto work = cx.app().background_executor().spawn(
        [job = std::move(job)]() mutable { return run_files_job(std::move(job)); });
    // The continuation holds the view weakly, so a slow job does not keep a closed view alive; its
    // result is dropped if the view is gone when it finishes.
    cx.spawn([work = std::move(work)](glaze::WeakEntity<FilesView> weak,
                                      glaze::AsyncApp app) mutable -> glaze::Future<void> {
        auto done = co_await std::move(work);
        (void)app.update([&](glaze::App& a) {
          (void)weak.update(a, [&](FilesView& v, Cx& vcx) {
            // The panel takes the result first and may queue further work from it, which the
            // settle right after picks up.
            v.panel_.complete(std::move(done));
            v.settle(vcx);
          });
        });
      }).detach();
  }
  // Only a new value replaces the stored one, so a pass with nothing new leaves an earlier value
  // in place. Of several new values, the last one stays.
  if (auto watched = panel_.take_watch_set()) watch_set_ = std::move(watched);
  if (auto event = panel_.take_state_event()) state_event_ = std::move(event);
  if (auto text = panel_.take_field_text(); text && filter_) {
    filter_->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      // Text that already matches is not written again, which avoids a needless edit of the field
      // the user may be typing in.
      if (f.text() != *text) f.set_text(*text, fcx);
    });
  }
  if (panel_.take_metadata_fields_reset())
    for (auto* field : {&tag_input_, &target_input_})
      if (*field)
        (*field)->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
          // Fields that are already empty are left untouched.
          if (!f.text().empty()) f.set_text("", fcx);
        });
  // The flag is only raised here; the scrolling happens in render, where the column widths are
  // known.
  if (panel_.take_reveal_request()) reveal_pending_ = true;
  if (panel_.take_scroll_request()) {
    for (const auto& column : panel_.columns()) {
      auto handle = scroll_handles_.find(column.id);
      // A column without a scroll handle cannot be scrolled and is skipped, as is one without a
      // selected row.
      if (handle == scroll_handles_.end()) continue;
      if (auto at = column.selected_position()) handle->second.scroll_to_item(*at, glaze::RowScrollStrategy::Center);
    }
  }
  // Handles of columns that left the stack are forgotten.
  std::erase_if(scroll_handles_, [&](const auto& entry) {
    for (const auto& c : panel_.columns())
      if (c.id == entry.first) return false;
    return true;
  });
  // Events are appended and not replaced, so those of earlier passes that nobody has fetched yet
  // keep their place in front.
  for (auto& event : panel_.take_events()) events_.push_back(std::move(event));
  (void)panel_.take_notify();
  // The redraw is requested on every pass, which is why the panel's own notify flag is just
  // cleared above.
  cx.notify();
}

// Builds the click handler shared by the controls. It owns a copy of the id and holds the view
// weakly, so it may outlive both the caller's string and the view.
std::function<void(const glaze::ClickEvent&, glaze::Window&, glaze::App&)> FilesView::control_click(std::string id,
                                                                                                   bool focus, Cx& cx) {
  return [weak = cx.weak_entity(), id = std::move(id), focus](const glaze::ClickEvent&, glaze::Window& w, glaze::App& a) {
    if (auto me = weak.upgrade())
      (void)me->update(a, [&](FilesView& v, Cx& vcx) {
        // With focus set, the panel takes the keyboard focus before the control acts, so a control
        // that moves the focus elsewhere has the last word.
        if (focus) v.focus_panel(w);
        v.panel_.activate_control(id);
        v.settle(vcx);
      });
  };
}

void FilesView::activate_control(std::string_view id, Cx& cx) {
  // Adding a tag needs the text typed in the view's own field, so it is read here and passed along
  // with the current details generation. Other ids go straight to the panel.
  if (id == kAddTagControl) panel_.edit_tag(panel_.details_generation(), field_text(tag_input_, cx.app()), true);
  else panel_.activate_control(id);
  settle(cx);
}

// Builds the whole tree anew from the current state: actions and mouse handlers on the root, then
// the notice, the main row and the footer. It also applies a pending column reveal, so it changes
// scroll state as well as drawing.
glaze::AnyElement FilesView::render(glaze::Window& window, Cx& cx) {
  auto weak = cx.weak_entity();
  // Makes an action handler that runs a step on the live view and then settles. The action value
  // passed in serves only to deduce the handler's type. Settling here means the short handlers
  // below need not do it, even when they return early.
  const auto listen = [weak](auto action, auto perform) {
    using A = decltype(action);
    return [weak, perform](const A&, glaze::Window& w, glaze::App& app) mutable {
      if (auto me = weak.upgrade())
        (void)me->update(app, [&](FilesView& v, Cx& vcx) {
          perform(v, w, app);
          v.settle(vcx);
        });
    };
  };
  namespace ff = actions::file_finder;
  using V = FilesView;
  using W = glaze::Window;
  using A = glaze::App;
  // The root tracks the panel's focus handle and carries the key context. While the sort menu is
  // open the context gains FilesSort, so key bindings can apply to the menu alone.
  auto root = glaze::div()
                  .id(glaze::ElementId::name("files-browser"))
                  .key_context(panel_.sort_menu_open() ? "FileFinder FilesSort" : "FileFinder")
                  .track_focus(focus_)
                  .size_full()
                  .relative()
                  .flex_col()
                  .overflow_hidden()
                  .text_size(AbsoluteLength::px(12))
                  .text_color(theme::text(dark_))
                  .bg(view_parts::base_colour(dark_, palette_));
  root = view_refine(std::move(root), [](glaze::StyleRefinement& s) { s.padding.top = DefiniteLength::px(34); });
  (void)std::move(root)
      .on_action<ff::Up>(listen(ff::Up{}, [](V& v, W&, A&) { v.panel_.move_selection(-1); }))
      .on_action<ff::Down>(listen(ff::Down{}, [](V& v, W&, A&) { v.panel_.move_selection(+1); }))
      .on_action<ff::Left>(listen(ff::Left{}, [](V& v, W&, A&) {
        // While the trimmed filter has text, Left does not step out of the folder. A filter that
        // trims to nothing does not count.
        if (!trim_query(v.panel_.filter_text()).empty()) return;
        v.panel_.step_left();
      }))
      .on_action<ff::Right>(listen(ff::Right{}, [](V& v, W&, A&) {
        // An open favourite menu or an engaged filter makes Right do nothing, so the folder stack
        // does not change beneath them.
        if (v.panel_.favorite_menu() || v.panel_.filter_engaged()) return;
        v.panel_.open_folder(v.panel_.open_selected_folder());
      }))
      .on_action<ff::Open>(listen(ff::Open{}, [](V& v, W&, A&) { v.panel_.open_selected(); }))
      .on_action<ff::Refresh>(listen(ff::Refresh{}, [](V& v, W&, A&) { v.panel_.reload_listings(); }))
      .on_action<ff::ToggleHidden>(listen(ff::ToggleHidden{}, [](V& v, W&, A&) { v.panel_.toggle_hidden(); }))
      .on_action<ff::TogglePreview>(listen(ff::TogglePreview{}, [](V& v, W&, A&) { v.panel_.toggle_preview_pane(); }))
      .on_action<ff::ExpandPreview>(listen(ff::ExpandPreview{}, [](V& v, W&, A&) { v.panel_.toggle_expanded_preview(); }))
      // The media toggle belongs to the Search results; here it changes nothing and goes no further.
      .on_action<ff::ToggleMedia>([](const ff::ToggleMedia&, W&, A&) {})
      .on_action<ff::ToggleSort>(listen(ff::ToggleSort{}, [](V& v, W&, A&) { v.panel_.toggle_sort_menu(); }))
      .on_action<ff::SortByName>(listen(ff::SortByName{}, [](V& v, W&, A&) { v.panel_.sort_by(halvo::files::kSortByName); }))
      .on_action<ff::SortByModified>(
          listen(ff::SortByModified{}, [](V& v, W&, A&) { v.panel_.sort_by(halvo::files::kSortByModified); }))
      .on_action<ff::SortBySize>(listen(ff::SortBySize{}, [](V& v, W&, A&) { v.panel_.sort_by(halvo::files::kSortBySize); }))
      .on_action<ff::CopySelected>(listen(ff::CopySelected{}, [](V& v, W&, A&) { v.panel_.copy_selected(); }))
      .on_action<ff::CopyPath>(listen(ff::CopyPath{}, [](V& v, W&, A& app) {
        // Copies the selected entry's path, or the current location when nothing is selected or a
        // filter is engaged. If neither gives a path, the clipboard keeps its content.
        const FolderEntry* entry = v.panel_.selected_entry();
        std::optional<std::string> path;
        if (entry && !v.panel_.filter_engaged()) path = entry->path;
        else path = v.panel_.location();
        if (!path) return;
        app.platform().write_to_clipboard(glaze::ClipboardItem::new_string(*path));
      }))
      .on_action<ff::ViewAsColumns>(listen(ff::ViewAsColumns{}, [](V& v, W&, A&) { v.panel_.set_view_mode(ViewMode::columns); }))
      .on_action<ff::ViewAsList>(listen(ff::ViewAsList{}, [](V& v, W&, A&) { v.panel_.set_view_mode(ViewMode::list); }))
      .on_action<ff::ViewAsGallery>(listen(ff::ViewAsGallery{}, [](V& v, W&, A&) { v.panel_.set_view_mode(ViewMode::gallery); }))
      // A filter bar the workspace's footer switch hid is the workspace's to bring back first.
      .on_action<ff::Filter>([weak](const ff::Filter&, glaze::Window& w, glaze::App& app) {
        auto me = weak.upgrade();
        // Propagating hands the action on to handlers further out; a plain return would end it
        // here.
        if (!me || !me->read(app).panel_.footer_visible()) return app.propagate();
        me->update(app, [&](FilesView& v, Cx& vcx) {
          v.focus_filter(w, app);
          v.settle(vcx);
        });
      })
      .on_action<ff::ClearFilter>([weak](const ff::ClearFilter&, glaze::Window& w, glaze::App& app) {
        // Each press undoes one layer, in this order: sort menu, favourite menu, expanded preview,
        // filter text, then focus in the empty filter. With a menu open over a filtered list, the
        // first press closes the menu and the second clears the filter.
        auto me = weak.upgrade();
        bool handled = false;
        if (me)
          (void)me->update(app, [&](FilesView& v, Cx& vcx) {
            auto& p = v.panel_;
            handled = true;
            // The favourite menu's close call both tests and acts: it returns true when it closed
            // something, so its branch has an empty body. It must come after the sort menu test,
            // as calling it has an effect.
            if (p.sort_menu_open()) p.close_sort_menu();
            else if (p.close_favorite_menu()) {
            } else if (p.expanded_preview_active()) p.toggle_expanded_preview();
            else if (!p.filter_text().empty()) {
              p.set_filter("");
              v.focus_panel(w);
            }
            // An empty filter being typed into is left for the folders, as a file manager's
            // search bar closes: the window stays.
            else if (const auto filter = v.filter_focus_id(app); filter && w.focus_id() == *filter) v.focus_panel(w);
            else handled = false;
            if (handled) v.settle(vcx);
          });
        // When no layer was left to undo, or the view is gone, the action goes on to outer
        // handlers.
        if (!handled) app.propagate();
      })
      // A letter typed while the folder list holds the focus, and that no list key took, starts
      // the filter with that letter, as a file manager's type-ahead does: it is never lost.
      .on_key_down([weak](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window& w, glaze::App& app) {
        const auto& k = event.keystroke;
        // Waiting for the bubble phase gives inner elements the first chance at the key. Keys that
        // produce no character, such as arrows, are ignored.
        if (phase != glaze::DispatchPhase::Bubble || !k.key_char || k.key_char->empty()) return;
        // Shift is not in this list, so capital letters still start the filter.
        if (k.modifiers.control || k.modifiers.alt || k.modifiers.platform || k.modifiers.function) return;
        // Drops control characters such as tab (0x09) and the delete character 0x7f, while a space
        // (0x20) passes. The cast matters: where char is signed, the first byte of a UTF-8 letter
        // like é is negative and would be dropped as a control character.
        if (static_cast<unsigned char>((*k.key_char)[0]) < 0x20 || *k.key_char == "\x7f") return;
        auto me = weak.upgrade();
        if (!me) return;
        const bool taken = me->update(app, [&](FilesView& v, Cx&) {
          // The list itself must hold the focus. When the filter or another field has it, the key
          // is left to that field.
          if (!v.filter_ || w.focus_id() != v.focus_.id()) return false;
          // This key event was sent to the list, so moving the focus does not deliver it to the
          // field. The character is therefore inserted by hand, and the panel learns of it through
          // the subscription made in create.
          v.focus_filter(w, app);
          v.filter_->update(app, [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
            f.replace_text_in_range(std::nullopt, *k.key_char, fcx);
          });
          return true;
        });
        // A key that was not taken goes on to the handlers further out.
        if (taken) app.stop_propagation();
      })
      .on_mouse_move([weak](const glaze::MouseMoveEvent& event, glaze::Window& window, glaze::App& app) {
        if (auto me = weak.upgrade())
          (void)me->update(app, [&](FilesView& v, Cx& vcx) {
            // A pressed entry with no column or divider drag under way may become a drag out of
            // the window. The resize code further down is not reached in that case.
            if (v.pressed_entry_ && std::holds_alternative<std::monostate>(v.drag_)) {
              auto refusal = drag_out_move(v.pressed_entry_, event.pressed_button == glaze::MouseButton::Left,
                                           event.position, [&](const std::string& path) {
                                             return window.platform_window().start_native_file_drag(path);
                                           });
              // A refusal is shown as the panel's notice, and settling makes it appear on the next
              // frame.
              if (refusal) {
                v.panel_.set_notice(std::move(*refusal));
                v.settle(vcx);
              }
              return;
            }
            // A move without the left button held resizes nothing, even if the release was not
            // seen here and drag_ is still set.
            if (std::holds_alternative<std::monostate>(v.drag_) || event.pressed_button != glaze::MouseButton::Left) return;
            const float x = event.position.x;
            if (auto* column = std::get_if<ColumnDrag>(&v.drag_)) {
              // The width is worked out from the start of the drag and not from the last move, so
              // rounding and clamping do not add up. Started at 200 wide with the pointer at 300,
              // a move to 340 gives 240 before clamping.
              double width = column->start_width + (x - column->start_x);
              // NaN would pass through clamp unchanged, so a width that is not finite is replaced
              // by 200 first. The result is stored per folder and not per column index.
              width = std::isfinite(width) ? std::clamp(width, kMinColumnWidth, kMaxColumnWidth) : 200.0;
              v.width_overrides_[column->folder] = width;
            } else if (auto* divider = std::get_if<DividerDrag>(&v.drag_)) {
              // Guards the division below. The preview is kept as a share of the panel, so it
              // scales with the window: a start width of 400, dragged 50 to the left in a panel of
              // 1000, gives 450 / 1000 = 0.45.
              if (v.panel_size_[0] == 0) return;
              // Moving the pointer left widens the preview.
              v.preview_fraction_ =
                  std::clamp((divider->start_width - (x - divider->start_x)) / v.panel_size_[0], 0.0, 1.0);
            }
            // Changed widths shift the columns, so the active one is revealed again. The panel's
            // own state is unchanged, so a redraw is enough.
            v.reveal_pending_ = true;
            vcx.notify();
          });
      })
      .on_mouse_up(glaze::MouseButton::Left, [weak](const glaze::MouseUpEvent&, glaze::Window&, glaze::App& app) {
        // The release ends a resize as well as a possible drag out. Clearing pressed_entry_ keeps
        // later moves from starting a file drag.
        if (auto me = weak.upgrade())
          (void)me->update(app, [&](FilesView& v, Cx&) {
            v.drag_ = std::monostate{};
            v.pressed_entry_.reset();
          });
      })
      .on_mouse_down(glaze::MouseButton::Left, [weak](const glaze::MouseDownEvent&, glaze::Window&, glaze::App& app) {
        // A press anywhere outside the favourite's menu closes it; the menu stops its own presses.
        if (auto me = weak.upgrade())
          (void)me->update(app, [&](FilesView& v, Cx& vcx) {
            if (v.panel_.close_favorite_menu()) v.settle(vcx);
          });
      });

  // The notice is added to the root first, so it sits above both the normal row and the expanded
  // preview.
  if (const auto& notice = panel_.notice()) {
    auto recovery = view_refine(glaze::div().id(glaze::ElementId::name("file.finder.recovery")).flex_shrink(0),
                                [](glaze::StyleRefinement& s) {
                                  s.padding.left = s.padding.right = DefiniteLength::px(14);
                                  s.padding.top = s.padding.bottom = DefiniteLength::px(6);
                                })
                        .child(glaze::SharedString(*notice));
    // The strip is published as a label when semantics_ is set and drawn plain otherwise; it looks
    // the same either way.
    if (semantics_) {
      // Assistive technology hears why the folder shown is not the one asked for.
      semantic::PaintedSemantics node;
      node.author_key = "file.finder.recovery";
      node.role = semantic::Role::Label;
      node.label = *notice;
      (void)std::move(root).child(semantic::SemanticElement("file.finder.recovery", semantics_,
                                                            glaze::into_any_element(std::move(recovery)))
                                      .snapshot(std::move(node)));
    } else {
      (void)std::move(root).child(std::move(recovery));
    }
  }

  const auto viewport = window.viewport_size();
  const bool preview_visible = panel_.preview_visible();
  const bool sidebar = panel_.sidebar_visible();
  // All widths of this frame come from this one split, so the sidebar, column area and preview
  // agree with each other.
  const WidthSplit split = split_width(panel_size_[0], viewport.width, sidebar, preview_visible, preview_fraction_);

  // The expanded preview takes the place of the sidebar and the columns. Returning here leaves
  // reveal_pending_ set, so the active column is still revealed once the columns come back.
  if (panel_.expanded_preview_active()) {
    (void)std::move(root).child(render_preview_pane(split.total, true, cx));
    if (panel_.footer_visible()) (void)std::move(root).child(render_footer(cx));
    return glaze::into_any_element(std::move(root));
  }

  std::vector<std::string> folders;
  // The paths are the keys under which a column drag stored its width, and their order matches the
  // panel's columns, so widths[i] belongs to column i.
  for (const auto& c : panel_.columns()) folders.push_back(c.path);
  const auto widths = column_widths(split, folders, width_overrides_, panel_.active_column());
  if (reveal_pending_) {
    // The active index is checked against the stack, which may be empty, and an index out of range
    // is passed on as no active column.
    const std::optional<std::size_t> active =
        panel_.active_column() < folders.size() ? std::optional(panel_.active_column()) : std::nullopt;
    // Scroll offsets run negative: showing the strip from 150 pixels onwards sets x to -150. The
    // flag is cleared right after, so the user's own scrolling holds until something asks for a
    // reveal again.
    column_scroll_.set_offset({-static_cast<float>(reveal_offset(widths, split.column_area, active)), 0});
    reveal_pending_ = false;
  }

  glaze::AnyElement area = glaze::into_any_element(glaze::div());
  const auto muted = muted_icon(dark_, palette_);
  // Opening, an error and an empty stack are tested before the view mode, so the list, gallery and
  // column renderers run only with at least one column.
  if (panel_.opening()) {
    area = glaze::into_any_element(message_block(kOpeningFolder, 16, muted));
  } else if (const auto& error = panel_.folder_error()) {
    area = glaze::into_any_element(message_block(*error, 16, muted));
  } else if (panel_.columns().empty()) {
    area = glaze::into_any_element(message_block(kEmptyFolder, 16, muted));
  } else if (panel_.view_mode() == ViewMode::list) {
    area = render_list(cx);
  } else if (panel_.view_mode() == ViewMode::gallery) {
    // The gallery gets the width left by its neighbours, counting the preview's border pixel: with
    // a total of 1000, a sidebar of 180 and a preview of 300, it has 1000 - 180 - 301 = 519.
    area = render_gallery(split.total - split.sidebar - (preview_visible ? split.preview + 1 : 0), cx);
  } else {
    // The strip is as wide as its columns together and may not shrink. Three columns of 240 make
    // 720, and in a narrower area the surplus is reached by scrolling instead of squeezing the
    // columns.
    double sum = 0;
    for (double w : widths) sum += w;
    auto strip = glaze::div().id(glaze::ElementId::name("files-columns-row")).w(Length::px(static_cast<float>(sum)))
                     .flex_shrink(0).h(Length::full()).flex_row();
    for (std::size_t i = 0; i < panel_.columns().size(); ++i) (void)std::move(strip).child(render_column(i, widths[i], cx));
    area = glaze::into_any_element(std::move(strip));
  }
  const bool columns_mode = panel_.view_mode() == ViewMode::columns;
  auto scroll = view_refine(glaze::div().id(glaze::ElementId::name("files-column-scroll")).flex_grow(1).flex_shrink(1)
                                .flex_basis(Length::px(0)).min_w(Length::px(0)).h(Length::full())
                                .bg(view_parts::base_colour(dark_, palette_)),
                            [columns_mode](glaze::StyleRefinement& s) {
                              // Sideways scrolling is for the column strip; the list and gallery
                              // are clipped to the area instead.
                              if (columns_mode) s.overflow.x = glaze::Overflow::Scroll;
                              else s.overflow.x = glaze::Overflow::Hidden;
                            })
                    .track_scroll(column_scroll_)
                    .child(std::move(area));
  auto split_row = glaze::div().id(glaze::ElementId::name("files-main-split")).flex_grow(1).flex_shrink(1)
                       .flex_basis(Length::px(0)).min_h(Length::px(0)).flex_row().overflow_hidden();
  // Children are added from left to right: sidebar, scroll area, preview. The sidebar keeps its
  // fixed width, and the scroll area between them absorbs changes in size.
  if (sidebar) {
    auto container = view_refine(glaze::div().id(glaze::ElementId::name("files-sidebar-container")).w(Length::px(kSidebarWidth))
                                     .h(Length::full()).flex_shrink(0).border_color(theme::overlay(dark_))
                                     .bg(view_parts::base_colour(dark_, palette_)),
                                 [](glaze::StyleRefinement& s) { s.border_widths.right = AbsoluteLength::px(1); });
    (void)std::move(split_row).child(std::move(container).child(render_favorites(cx)));
  }
  (void)std::move(split_row).child(std::move(scroll));
  // The extra pixel is for the pane's left border; the divider's press handler takes it off again.
  if (preview_visible) (void)std::move(split_row).child(render_preview_pane(split.preview + 1, false, cx));
  (void)std::move(root).child(std::move(split_row));
  // Added after the main row, so the footer sits at the bottom of the column layout.
  if (panel_.footer_visible()) (void)std::move(root).child(render_footer(cx));
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::ui::files
