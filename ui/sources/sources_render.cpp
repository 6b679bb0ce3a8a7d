// The Sources panel's view: the search modes and filters, the result actions, the status line,
// the passages found, the selected passage with its provenance, the inventory of approved
// sources, the local semantic model and the snippet templates. Every button is a focusable
// control that hands its action key to the panel's action table; the view changes nothing else.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "glaze/app/app.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/actions/actions.h"
#include "ui/sources/sources_panel.h"
#include "ui/theme/contrast.h"
#include "ui/theme/theme.h"

namespace halvo::sources {

namespace {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;

// `control` draws a control this faint when it is disabled. The same flag also takes away its tab
// stop, its handlers and its semantic click action, so the dimming never stands alone.
constexpr float kDisabledOpacity = 0.45f;

std::string_view kind_name(records::SourceKind kind) {
  switch (kind) {
    case records::SourceKind::note: return "note";
    case records::SourceKind::snippet: return "snippet";
    case records::SourceKind::document: return "document";
    case records::SourceKind::journal: return "journal";
  }
  // Reached only by a value outside the cases above, since each of them returns; it reads as
  // "note".
  return "note";
}

std::string_view presence(bool present) { return present ? "present" : "missing"; }

// Only '/' counts as a separator: "models/a.gguf" gives "a.gguf", a path without a slash comes
// back whole, and one that ends in a slash gives an empty name.
std::string file_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    // The separator depends on `out` having text, not on the item's position: {"a", "b"} with ", "
    // gives "a, b", while {"", "a"} gives just "a". An empty list gives an empty string.
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// The installed model's name: its file name without the extension.
std::string model_name(const std::string& path) {
  std::string name = file_name(path);
  // Only the last extension goes, so "x.q4.gguf" becomes "x.q4". A name whose only dot comes
  // first, such as ".model", is kept whole instead of shrinking to nothing.
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// A passage's line breaks at its end would draw as empty lines under the row's text.
std::string_view without_trailing_breaks(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // The result is a view into the caller's text, so that text must outlive it. Text made of
  // nothing but breaks gives an empty view.
  return text;
}

// Whether the passages can still move up or down, as they were laid out this frame.
struct ScrollRoom {
  // Both flags start false, so until the list's children have been laid out once a wheel is left
  // to go on to the surface.
  bool up = false;
  bool down = false;
};

glaze::Div row() { return glaze::div().flex_row().flex_wrap().items_center().gap(DefiniteLength::px(6)).w(Length::full()); }

}  // namespace

// `limit` counts UTF-8 characters, not bytes, and the cut falls only where a character starts, so
// a multi-byte character is never split. With "héllo" and a limit of 2, 'h' starts at byte 0, 'é'
// at 1 and 'l' at 3; the 'l' finds the count already at 2, so the result is the first three bytes,
// "hé", plus the marker.
std::string display_preview(std::string_view text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The test comes before the count goes up, so it needs one character more than the limit to
    // fire. Text of exactly `limit` characters falls through and is returned whole, without a
    // marker. The marker's own length comes on top of the limit.
    if (characters == limit) return std::string(text.substr(0, i)) + std::string(kPreviewMarker);
    ++characters;
  }
  return std::string(text);
}

// Draws one block of text and, when there is a scene, describes it there as well. `name` gives
// both the element's id and its semantic key ("status" becomes "sources.status"), so labels drawn
// in a loop put a number in their name to stay distinct.
glaze::AnyElement SourcesPanel::label(std::string_view name, std::string text) const {
  const std::string id = fmt::format("sources.{}", name);
  auto element = glaze::into_any_element(glaze::div()
                                             .id(glaze::ElementId::name(glaze::SharedString(id)))
                                             .w(Length::full())
                                             .text_size(AbsoluteLength::px(12))
                                             .text_color(theme::secondary_text(dark_, palette_))
                                             .child(glaze::text(glaze::SharedString(text))));
  // Without a scene there is nothing to describe the text to, so the plain element is enough.
  if (!scene_) return element;
  semantic::PaintedSemantics painted;
  painted.author_key = id;
  painted.role = semantic::Role::Label;
  painted.label = text;
  // The label above must take its copy first, because this line moves `text` away.
  painted.value = semantic::PaintedValue::of(std::move(text));
  return glaze::into_any_element(semantic::SemanticElement(id, scene_, std::move(element)).snapshot(std::move(painted)));
}

// Builds a button from its action key. The key also supplies the semantic identity and the focus
// entry unless the caller passes others, which the passage rows do because their action key
// changes with each set of results.
glaze::AnyElement SourcesPanel::control(const std::string& key, std::string text, bool enabled, bool selected, Cx& cx,
                                        const std::optional<std::string>& control_id,
                                        const std::optional<std::string>& focus_key) {
  // For the key "search" this is "sources:search", used as the element's id and as the semantic
  // click action. The identity below it is "sources.control.search", which names the node and is
  // not an action.
  const std::string element = "sources:" + key;
  const std::string identity = control_id.value_or("sources.control." + key);
  auto found = focus_.find(focus_key.value_or(key));
  // The handle is made the first time a key is drawn and kept in `focus_`, so later frames track
  // the same one. A new handle on every frame would drop the keyboard focus at each redraw.
  if (found == focus_.end()) found = focus_.emplace(focus_key.value_or(key), cx.focus_handle()).first;
  glaze::FocusHandle& handle = found->second;
  // Set again on every draw, since the same handle outlives changes between enabled and disabled.
  handle.set_tab_stop(enabled);
  auto look = glaze::div()
                  .id(glaze::ElementId::name(glaze::SharedString(element)))
                  .key_context("SourcesButton")
                  .track_focus(handle)
                  .flex_shrink(0)
                  .p(DefiniteLength::px(6))
                  .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                  .text_size(AbsoluteLength::px(12))
                  .text_color(theme::text(dark_))
                  .bg(selected ? theme::with_alpha(theme::accent(dark_, palette_), 0.28f) : theme::surface(dark_, palette_))
                  // A chosen chip is ringed as well as tinted; every chip has the ring's width.
                  .border_1()
                  .border_color(selected ? theme::selection_ring(dark_, palette_) : glaze::transparent_black())
                  .opacity(enabled ? 1.0f : kDisabledOpacity)
                  .child(glaze::text(glaze::SharedString(text)));
  // A disabled control gets no handlers at all. The closure holds the panel weakly, so a drawn
  // control does not keep it alive, and holds `key` by value, because it runs after this call has
  // returned.
  if (enabled) {
    // The click, the focused control's keys and `sources::Activate` all run the same action.
    const auto run = [weak = cx.weak_entity(), key](glaze::App& app) {
      (void)weak.update(app, [&](SourcesPanel& p, Cx& pcx) {
        // A failed action leaves its text in `message_`, which `render` draws as the error label,
        // and the redraw is what makes it appear. On success nothing is touched here; the action
        // sees to its own state and redraw.
        if (auto done = p.handle_action(key, pcx); !done) {
          p.message_ = done.error().message;
          p.redraw(pcx);
        }
      });
    };
    (void)std::move(look)
        .cursor(glaze::CursorStyle::PointingHand)
        .on_click([run](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
          run(app);
          // Keeps the click from also reaching the elements around the control.
          app.stop_propagation();
        })
        .on_action<actions::sources::Activate>([run](const actions::sources::Activate&, glaze::Window&, glaze::App& app) {
          run(app);
        })
        .on_key_down([run](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window&, glaze::App& app) {
          // "enter" and "space" reach the control as `sources::Activate`; the other spellings here.
          if (phase != glaze::DispatchPhase::Bubble || event.is_held) return;
          // Only a fresh press in the bubble phase gets this far, so holding the key down does not
          // repeat the action.
          const std::string_view k = event.keystroke.key;
          // Other keys return without stopping the event, which lets "tab" bubble up to the panel
          // root's handler that moves the focus.
          if (k != "return" && k != " ") return;
          run(app);
          app.stop_propagation();
        });
  }
  auto drawn = glaze::into_any_element(std::move(look));
  if (!scene_) return drawn;
  semantic::PaintedSemantics node;
  node.author_key = identity;
  node.role = semantic::Role::Button;
  // The drawn text has taken its copy by now, so the string can be moved into the node.
  node.label = std::move(text);
  node.disabled = !enabled;
  node.selected = selected;
  // The node reports the same handle the drawn element tracks, so semantic focus and keyboard
  // focus agree.
  node.focus_handle = handle.id();
  // A screen reader's press runs the action through the shell router's "sources:" row.
  if (enabled) node.actions.push_back({semantic::ActionKind::Click, element});
  return glaze::into_any_element(semantic::SemanticElement(identity, scene_, std::move(drawn)).snapshot(std::move(node)));
}

// Builds the whole element tree from the panel's fields, in the order it appears from top to
// bottom. What has to last between frames, such as focus and scroll positions, lives in members
// and not in the tree.
glaze::AnyElement SourcesPanel::render(glaze::Window&, Cx& cx) {
  const bool running = work_running();
  // Stricter than `!running`: a source job in flight also blocks the controls that pass on, open
  // or copy passages. Search, the kind and sort chips and the passage rows stay enabled
  // throughout.
  const bool chat_free = !running && !source_job_in_flight_;
  const bool has_selection = selected_.has_value();
  // Captures by reference, which holds because it is called only within this `render`. The boxes
  // share a row's width and wrap once they would fall below 160 pixels.
  const auto field_box = [&](SourcesField which) {
    return glaze::div()
        .flex_grow(1)
        .min_w(Length::px(160))
        .h(Length::px(30))
        .flex_row()
        .items_center()
        .p(DefiniteLength::px(6))
        .rounded(AbsoluteLength::px(theme::shape_pick(10, 2)))
        .bg(theme::surface(dark_, palette_))
        .child(glaze::into_any_element(field(which)));
  };

  // The statements below call the builder on `std::move(surface)` and drop the result, then use
  // `surface` again. They rely on the builder changing the object in place; one that returned a
  // new element instead would lose the children added here. `list`, `roots` and the rows are built
  // the same way.
  auto surface = glaze::div()
                     .id(glaze::ElementId::name("sources.surface"))
                     .size_full()
                     .flex_col()
                     .gap(DefiniteLength::px(6))
                     .p(DefiniteLength::px(14))
                     .track_scroll(surface_scroll_);
  surface.base_style().overflow.y = glaze::Overflow::Scroll;
  (void)std::move(surface).child(label("title", "Sources"));

  // Search modes, kind filter and sort order.
  (void)std::move(surface).child(row()
                                     .child(control("lexical", "Content", !running, !semantic_requested_, cx))
                                     .child(control("semantic", "Meaning", !running, semantic_requested_, cx))
                                     .child(control("rank", "Rank passages", !running, query_.rank_passages, cx)));
  {
    // The empty kind stands for no filter, so "All" is the chosen chip while `query_.kind` is
    // empty.
    static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
        {"", "All"}, {"note", "Notes"}, {"snippet", "Snippets"}, {"document", "Documents"}, {"journal", "Journal"}};
    auto kinds = row();
    for (const auto& [kind, text] : kKinds)
      (void)std::move(kinds).child(control(kind_action(kind), std::string(text), true, query_.kind == kind, cx));
    (void)std::move(surface).child(std::move(kinds));
  }
  {
    static constexpr std::pair<std::string_view, std::string_view> kSorts[] = {
        {"relevance", "Relevance"}, {"name", "Name"}, {"modified", "Modified"}};
    // An empty sort is shown as "relevance", so that chip is lit even when the query names no
    // order.
    const std::string current = query_.sort.empty() ? std::string("relevance") : query_.sort;
    auto sorts = row();
    for (const auto& [sort, text] : kSorts)
      (void)std::move(sorts).child(control(fmt::format("sort:{}", sort), std::string(text), true, current == sort, cx));
    (void)std::move(surface).child(std::move(sorts));
  }

  // The query field (when the panel owns it) and the tags that narrow it.
  {
    // The tags field is always drawn; the query field joins it only when `own_query_` is set.
    auto fields = row();
    if (own_query_) (void)std::move(fields).child(field_box(SourcesField::query));
    (void)std::move(fields).child(field_box(SourcesField::tags));
    (void)std::move(surface).child(std::move(fields));
  }

  // The result actions.
  (void)std::move(surface).child(row()
                                     .child(control("search", "Search", true, false, cx))
                                     .child(control("answer", "Ask Chat from results", chat_free, false, cx))
                                     .child(control("answer:selected", "Ask Chat about selection", chat_free && has_selection, false, cx))
                                     .child(control("context", "Attach selection to Chat", chat_free && has_selection, false, cx))
                                     .child(control("context:results", "Attach results to Chat", chat_free, false, cx))
                                     .child(control("open", "Open source", chat_free && has_selection, false, cx))
                                     .child(control("citation", "Open citation", chat_free && has_selection, false, cx))
                                     .child(control("copy", "Copy complete source", chat_free && has_selection, false, cx))
                                     .child(control("related", "Related content", chat_free && has_selection, false, cx))
                                     .child(control("refresh", "Refresh", !running, false, cx))
                                     .child(control("retry", "Retry search", !running, false, cx))
                                     .child(control("cancel", "Cancel work", running || source_job_in_flight_ || installation_running_,
                                                    false, cx)));

  // Status, then the query's error, notice and warnings.
  std::string status = running ? std::string("Searching approved sources…") : fmt::format("{} passages", results_.size());
  // Left out while a search runs, when the status describes the work in progress and not the
  // passages on show.
  if (!running && related_anchor_) status += " · Related content";
  (void)std::move(surface).child(label("status", std::move(status)));
  if (message_) (void)std::move(surface).child(label("error", *message_));
  if (status_message_) (void)std::move(surface).child(label("notice", *status_message_));
  // The notices share one label, one to a line, so a single id serves however many there are.
  if (!result_status_.notices.empty()) (void)std::move(surface).child(label("warnings", joined(result_status_.notices, "\n")));

  // The passages found.
  auto list = glaze::div()
                  .id(glaze::ElementId::name("sources.scroll"))
                  .flex_col()
                  .flex_shrink(0)
                  .gap(DefiniteLength::px(4))
                  .w(Length::full())
                  .max_h(Length::px(420))
                  .track_scroll(results_scroll_);
  // The list grows with its rows up to 420 pixels and is not squeezed by the column around it;
  // past that height it scrolls by itself inside the scrolling surface.
  list.base_style().overflow.y = glaze::Overflow::Scroll;
  {
    // A wheel over the passages scrolls them alone while they can move that way, and the surface
    // once they are at their end. Moving both at once slid the passages from under the pointer,
    // and every notch drew the whole surface again instead of the list.
    auto room = std::make_shared<ScrollRoom>();
    (void)std::move(list)
        .on_children_prepainted([handle = results_scroll_, room](const std::vector<glaze::Bounds<float>>&, glaze::Window&,
                                                                 glaze::App&) {
          // The offset is clamped to its range by now; half a pixel is no room to scroll.
          const float y = handle.offset().y;
          // The offset is 0 at the top and goes negative as the list scrolls down. With a maximum
          // of 300, y = 0 gives room down only (0 > -299.5) and y = -300 gives room up only. A
          // list that fits has a maximum of 0 and gets neither.
          room->up = y < -0.5f;
          room->down = y > 0.5f - handle.max_offset().height;
        })
        .on_scroll_wheel([room](const glaze::ScrollWheelEvent& wheel, glaze::Window&, glaze::App& app) {
          const float dy = wheel.delta.delta.y;
          // A negative delta moves towards the end of the list. This handler only decides whether
          // the surface sees the wheel too; a purely sideways wheel has a delta of 0 here and is
          // passed on.
          if ((dy < 0 && room->down) || (dy > 0 && room->up)) app.stop_propagation();
        });
  }
  for (std::size_t i = 0; i < results_.size(); ++i) {
    const Passage& p = results_[i];
    // The trailing breaks go before the cut, so they do not use up any of the 256 characters.
    std::string text = fmt::format("{} · {}\n{}", display_preview(p.title, 128), display_preview(p.path, 256),
                                   display_preview(without_trailing_breaks(p.text), 256));
    // This is the passage's own flag. It is separate from the preview marker, which only says that
    // the row shows less than the passage holds.
    if (p.truncated) text += "\nTruncated passage";
    // The action key carries the results generation as well as the position, so a press made on an
    // older list cannot be mistaken for the same row of a newer one. The focus key is the position
    // alone ("row.0"), so a row keeps its focus handle when new results arrive.
    const std::string key = select_action(results_generation_, i);
    (void)std::move(list).child(control(key, std::move(text), true, selected_ && same_passage(*selected_, p), cx,
                                        fmt::format("sources.control.row.{}.{}", results_generation_, i),
                                        fmt::format("row.{}", i)));
  }
  (void)std::move(surface).child(std::move(list));

  // The selected passage and where it comes from.
  if (selected_) {
    // Read from `selected_` itself and not looked up among the results, so the passage stays on
    // show even when no row matches it.
    const Passage& p = *selected_;
    std::string provenance = fmt::format("{} · {} · object {} / chunk {} · bytes {}–{} [{}] · revision {}", p.title, p.path,
                                         p.object_id, p.chunk_id, p.start_byte, p.end_byte, p.offset_basis, p.revision);
    if (p.truncated) provenance += " · Truncated passage, not complete source";
    (void)std::move(surface).child(label("selection.provenance", std::move(provenance)));
    (void)std::move(surface).child(label("selection.text", display_preview(p.text, 4096)));
  }

  // The inventory of approved sources, their roots and exclusions.
  (void)std::move(surface).child(label("inventory.title", "Source inventory and approved roots"));
  // While an edit of the roots is pending, the controls that add or remove roots are disabled, so
  // a second edit cannot be started from them on top of the first.
  const bool root_free = !pending_edit_.has_value();
  if (!source_status_) {
    (void)std::move(surface).child(label("inventory.loading", "Loading actual source inventory…"));
  } else {
    const SourceStatus& s = *source_status_;
    (void)std::move(surface).child(label("inventory.counts",
                                         fmt::format("{} applications · {} files · {} notes · {} snippets · configuration {}",
                                                     s.apps, s.files, s.notes, s.snippets, s.revision)));
    (void)std::move(surface).child(label(
        "inventory.owners",
        "Applications installed-applications catalogue; files file catalogue; notes source catalogue; snippets source "
        "catalogue; commands user catalogues; quicklinks user catalogues; clipboard not indexed; calculator calculator history"));
    if (s.application) (void)std::move(surface).child(label("inventory.app-error", *s.application));
    // The number keeps the ids apart when there are several errors:
    // "sources.inventory.catalogue-error.0", then ".1".
    for (std::size_t i = 0; i < s.catalogue.size(); ++i)
      (void)std::move(surface).child(label(fmt::format("inventory.catalogue-error.{}", i), s.catalogue[i]));
    auto scopes = row();
    (void)std::move(scopes).child(control("scope:0", "All approved sources", true, query_.sources.empty(), cx));
    for (const auto& source : s.sources) {
      // Disabled wins over a recorded error, but the error text is still appended below, so a
      // disabled source can show both.
      const std::string_view state = !source.enabled ? "Disabled" : source.last_error ? "Unavailable" : "Available";
      std::string text = fmt::format("{} · {} objects · {} · names {} / content {}", source.root, source.objects, state,
                                     source.names_enabled ? "on" : "off", source.content_enabled ? "on" : "off");
      if (source.last_error) text += " · " + *source.last_error;
      // A chip is chosen only when its source is the whole scope. With two sources in the query,
      // neither of their chips nor "All approved sources" is lit.
      const bool chosen = query_.sources.size() == 1 && query_.sources.front() == source.id;
      (void)std::move(scopes).child(control(scope_action(source.id), std::move(text), true, chosen, cx));
    }
    (void)std::move(surface).child(std::move(scopes));
    std::vector<std::string> excluded;
    for (const auto& folder : s.configuration.excluded_directories) excluded.push_back(folder.string());
    (void)std::move(surface).child(label("inventory.exclusions",
                                         fmt::format("Ignored patterns: {}\nExcluded folders: {}",
                                                     joined(s.configuration.ignored_patterns, ", "), joined(excluded, ", "))));
    // Remove controls carry the configuration revision they were drawn for.
    auto roots = glaze::div().flex_col().gap(DefiniteLength::px(2)).w(Length::full());
    // One count runs through both loops, file roots first and content roots after. With two file
    // roots, the first content root is number 2. Whatever resolves a remove key must count in this
    // same order, so reordering the loops would make the buttons name the wrong roots.
    std::size_t index = 0;
    for (const auto& root : s.configuration.file_roots)
      (void)std::move(roots).child(
          control(remove_action(s.revision, index++), "Remove File names: " + root.string(), root_free, false, cx));
    for (const auto& root : s.configuration.content_roots)
      (void)std::move(roots).child(control(remove_action(s.revision, index++),
                                           fmt::format("Remove {}: {}", kind_name(root.kind), root.path.string()), root_free,
                                           false, cx));
    (void)std::move(surface).child(std::move(roots));
  }
  // Adding needs a loaded inventory and no pending edit. The row is drawn either way, so the root
  // field stays in place while its buttons are dimmed.
  const bool can_add = source_status_.has_value() && root_free;
  (void)std::move(surface).child(row()
                                     .child(field_box(SourcesField::root))
                                     .child(control("choose-root", "Choose folder…", can_add, false, cx))
                                     .child(control("add:file", "Add file-name root", can_add, false, cx))
                                     .child(control("add:note", "Add note root", can_add, false, cx))
                                     .child(control("add:snippet", "Add snippet root", can_add, false, cx))
                                     .child(control("add:document", "Add document root", can_add, false, cx))
                                     .child(control("add:journal", "Add journal root", can_add, false, cx)));

  // The local semantic retrieval model.
  (void)std::move(surface).child(label("model.title", "Local semantic retrieval"));
  if (source_status_) {
    const auto& m = source_status_->model_paths;
    (void)std::move(surface).child(label(
        "model.availability",
        fmt::format("Model asset {}: {}\nRuntime {}: {}\n{} · {} bytes · SHA-256 {}\nAsset presence is not verification; "
                    "installation/search verifies the supported model.",
                    file_name(m.model_path), presence(m.model_exists), file_name(m.worker_path), presence(m.worker_exists),
                    model_name(m.model_path), m.model.size, m.model.sha256)));
    (void)std::move(surface).child(label("model.download", m.model_download));
    const auto& progress = source_status_->semantic.progress;
    // The line goes away once every passage in scope is embedded, and never shows for an empty
    // scope, as 0 < 0 is false. The worker's own message is preferred to the plain "indexing" or
    // "waiting".
    if (progress.embedded < progress.in_scope)
      (void)std::move(surface).child(label(
          "model.progress", fmt::format("Semantic worker: {} / {} passages · {}", progress.embedded, progress.in_scope,
                                        source_status_->semantic.message.value_or(
                                            source_status_->semantic.indexing ? "indexing" : "waiting"))));
  }
  if (install_receipt_)
    (void)std::move(surface).child(label("model.receipt", fmt::format("Verified model: {} {} bytes · SHA-256 {} · runtime {}",
                                                                      model_name(install_receipt_->model_path),
                                                                      install_receipt_->size, install_receipt_->digest,
                                                                      presence(install_receipt_->worker_present))));
  if (installation_running_)
    (void)std::move(surface).child(label("model.installing", "Installing and verifying model… Cancellation remains available."));
  // False until the status has loaded; testing the pointer-like value first keeps the guide from
  // being read when there is none.
  const bool guide = source_status_ && !source_status_->model_paths.worker_guide.empty();
  (void)std::move(surface).child(
      row()
          .child(field_box(SourcesField::model))
          .child(control("install:download", "Download verified BGE model", !installation_running_, false, cx))
          .child(control("install:local", "Install verified local GGUF", !installation_running_, false, cx))
          .child(control("install:retry", "Retry model installation", last_install_.has_value() && !installation_running_,
                         false, cx))
          .child(control("runtime", "Runtime setup instructions", guide, false, cx))
          .child(control("templates", "Load snippet templates", !templates_loading_, false, cx)));

  // The snippet templates, once loaded.
  if (templates_loaded_) {
    (void)std::move(surface).child(label("templates.title", fmt::format("{} complete snippet templates", templates_.size())));
    // The labels are numbered by position, so their ids do not depend on what the template names
    // contain.
    std::size_t position = 0;
    for (const auto& [name, text] : templates_)
      (void)std::move(surface).child(
          label(fmt::format("templates.{}", position++), fmt::format("{}: {}", name, display_preview(text, 256))));
  }

  // Tab walks the controls; the panel root holds the surface.
  return glaze::into_any_element(
      glaze::div()
          .id(glaze::ElementId::name("sources.panel"))
          .key_context("Sources")
          .track_focus(*root_focus_)
          .size_full()
          .text_color(theme::text(dark_))
          .on_key_down([](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window& window, glaze::App& app) {
            // Acts in the bubble phase, after the focused control has had its turn; every other
            // key passes through untouched.
            if (phase != glaze::DispatchPhase::Bubble || event.keystroke.key != "tab") return;
            if (event.keystroke.modifiers.shift) window.focus_prev();
            else window.focus_next();
            // The key is used up here, so nothing further out moves the focus a second time.
            app.stop_propagation();
          })
          .child(std::move(surface)));
}

}  // namespace halvo::sources
