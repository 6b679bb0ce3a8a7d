// The preview pane's details section: the selected file's journal date, tags and relationships
// from the catalogue, with the controls that add and remove the user's own.

#include <fmt/format.h>

#include "glaze/app/app.h"
#include "ui/files/files_view.h"
#include "ui/files/files_view_parts.h"

namespace halvo::ui::files {

using namespace view_parts;

namespace details_view_detail {

// Joins a fixed name with a position to form the id, so rows drawn in a loop under one name stay
// distinct: the first two removable tags could be "files.metadata.tag.remove" with 0 and with 1.
// The position belongs to the row's place in the list, so after a removal a later row takes over
// the earlier number.
glaze::ElementId indexed(std::string_view name, std::size_t position) {
  return glaze::ElementId{glaze::element_id::NamedInteger{glaze::SharedString(std::string(name)), position}};
}

}  // namespace details_view_detail

using details_view_detail::indexed;

// Yields an empty string when the field has not been created, so click handlers can call it
// without a check of their own. The text is copied out, so the result does not depend on the field
// staying alive or unchanged.
std::string FilesView::field_text(const std::optional<glaze::Entity<input::TextInput>>& field, const glaze::App& app) {
  return field ? std::string(field->read(app).text()) : std::string();
}

glaze::AnyElement FilesView::render_details(Cx& cx) {
  // The panel's number for the details being drawn. The handlers below capture it by value and
  // hand it back with their request, which lets the panel tell which details a click was meant for
  // even if others have been loaded since the draw.
  const std::uint64_t generation = panel_.details_generation();
  const auto muted = muted_icon(dark_, palette_);
  // Every control runs its operation for the details it was drawn with.
  const auto control = [&](glaze::ElementId id, std::string label, std::function<void(FilesView&, glaze::App&)> run) {
    // The handler outlives this call, so it keeps its own copy of run and a weak handle to the
    // view, and nothing by reference from the render. The references in the inner lambda are fine
    // because update runs it before the handler returns.
    return glaze::div()
        .id(std::move(id))
        .cursor(glaze::CursorStyle::PointingHand)
        .text_color(theme::accent(dark_, palette_))
        .child(glaze::SharedString(std::move(label)))
        .on_click([weak = cx.weak_entity(), run](const glaze::ClickEvent&, glaze::Window&, glaze::App& a) {
          // A click that arrives after the view has gone does nothing. Otherwise the operation
          // runs first and settle follows inside the same update, so an operation passed to
          // control must not call settle itself.
          if (auto me = weak.upgrade())
            (void)me->update(a, [&](FilesView& v, Cx& vcx) {
              run(v, vcx.app());
              v.settle(vcx);
            });
        });
  };
  // Later calls on std::move(section) drop their result on purpose: the builder changes the
  // element in place, and section is still the one returned at the end. Only refine hands back a
  // new value that has to be assigned.
  auto section = glaze::div()
                     .id(glaze::ElementId::name("files.catalogue.metadata"))
                     .flex_shrink(0)
                     .max_h(Length::px(280))
                     .border_color(theme::overlay(dark_))
                     .p(DefiniteLength::px(12))
                     .flex_col()
                     .gap(DefiniteLength::px(7))
                     .text_size(AbsoluteLength::px(11));
  // Only the top edge gets a border, to part the section from what is above it. Vertical scrolling
  // goes with the 280 px height cap: a long list of tags or relationships scrolls inside the
  // section and doesn't push the rest of the pane away.
  section = refine(std::move(section), [](glaze::StyleRefinement& s) {
    s.border_widths.top = AbsoluteLength::px(1);
    s.overflow.y = glaze::Overflow::Scroll;
  });
  (void)std::move(section).child(
      glaze::div().flex_row().justify_between()
          .child(weight(glaze::div(), 600).child(glaze::SharedString("Details")))
          .child(control(glaze::ElementId::name("files.metadata.reload"), "Reload",
                         [generation](FilesView& v, glaze::App&) { v.panel_.reload_details(generation); })));

  // Read once, so the whole section is drawn for one state. While a save runs, the Remove controls
  // and the control that adds a relationship are left out and the saving line is shown.
  const bool saving = panel_.saving_metadata();
  // Loading wins over details the panel may still hold, so old tags are not drawn beside the
  // loading line. With neither, the section keeps its heading, Reload and any status or error
  // lines.
  if (panel_.details_loading()) {
    (void)std::move(section).child(glaze::div().text_color(muted).child(glaze::SharedString("Loading details…")));
  } else if (const auto& details = panel_.details()) {
    if (details->journal_date)
      (void)std::move(section).child(glaze::SharedString("\tJournal: " + *details->journal_date));
    for (std::size_t i = 0; i < details->tags.size(); ++i) {
      const auto& tag = details->tags[i];
      auto row = glaze::div().flex_row().justify_between().gap(DefiniteLength::px(6))
                     .child(glaze::SharedString(fmt::format("{} \u00B7 {}", tag.name, tag.provenance)));
      // Only tags whose provenance is exactly "user" can be removed here; others are shown as text
      // alone. The name is copied into the handler because tag refers into the panel's details,
      // which may be replaced before the click.
      if (tag.provenance == "user" && !saving)
        (void)std::move(row).child(control(indexed("files.metadata.tag.remove", i), "Remove",
                                           [generation, name = tag.name](FilesView& v, glaze::App&) {
                                             // The last argument picks the direction: false
                                             // removes the tag, and the Add tag control below
                                             // passes true to the same method.
                                             v.panel_.edit_tag(generation, name, false);
                                           }));
      (void)std::move(section).child(std::move(row));
    }
    // The Add tag handler reads the field through field_text when it is clicked, not when the row
    // is drawn, so text typed since the last render is included.
    auto add_row = glaze::div().flex_row().items_center().gap(DefiniteLength::px(6));
    auto field_box = glaze::div()
                         .id(glaze::ElementId::name("files.metadata.tag.box"))
                         .flex_grow(1)
                         .flex_shrink(1)
                         .flex_basis(Length::px(0))
                         .min_w(Length::px(0))
                         .cursor(glaze::CursorStyle::IBeam);
    // The box is drawn even without an input, so the row keeps its layout. The semantic setup is
    // skipped once the field has an identity, which keeps repeated renders from registering it
    // again.
    if (tag_input_) {
      // Assistive technology reads and fills the field as the text field it is.
      if (semantics_ && !tag_input_->read(cx.app()).semantic_identity())
        tag_input_->update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
          // The label is set only when set_semantic_id returns a value that tests false.
          if (!field.set_semantic_id(semantics_, std::string(kTagFieldIdentity), fcx)) field.set_semantic_label("Tag", fcx);
        });
      // A press anywhere on the field's box gives it the keys, never the file list behind it: the
      // press's focus is taken here, before the panel's own focus on press could take it.
      (void)std::move(field_box)
          .child(glaze::into_any_element(*tag_input_))
          .on_mouse_down(glaze::MouseButton::Left, [field = tag_input_->downgrade()](const glaze::MouseDownEvent&,
                                                                                   glaze::Window& window, glaze::App& app) {
            // The handler holds the field weakly so that it doesn't keep it alive. If the field is
            // gone, it returns before touching focus or the flag, and the press is handled as
            // usual.
            auto strong = field.upgrade();
            if (!strong) return;
            window.focus(strong->read(app).focus_handle().id());
            window.key_state().default_prevented = true;
          });
    }
    (void)std::move(add_row).child(std::move(field_box)).child(published(
        control(glaze::ElementId::name("files.metadata.tag.add"), "Add tag",
                [generation](FilesView& v, glaze::App& a) { v.panel_.edit_tag(generation, field_text(v.tag_input_, a), true); }),
        "files.metadata.tag.add", "Add tag", kAddTagControl));
    (void)std::move(section).child(std::move(add_row));

    for (std::size_t i = 0; i < details->relationships.size(); ++i) {
      const auto& r = details->relationships[i];
      auto entry = glaze::div().flex_col().gap(DefiniteLength::px(3)).child(glaze::SharedString(
          fmt::format("{} \u2192 {}\n{} \u00B7 {}", r.kind, r.name, r.path, r.provenance)));
      // The panel takes the kind as an index, while the entry holds its name. When the name gives
      // no index the relationship is still listed, but without a remove control, since there would
      // be no kind to pass.
      const auto kind = halvo::files::relationship_kind_index(r.kind);
      if (kind && r.provenance == "user" && !saving)
        (void)std::move(entry).child(control(indexed("files.metadata.relationship.remove", i), "Remove user relationship",
                                             [generation, id = r.target_id, path = r.path, k = *kind](FilesView& v, glaze::App&) {
                                               // Target id, path and kind go together to name the
                                               // relationship, because one target may be linked
                                               // under more than one kind.
                                               v.panel_.remove_relationship(generation, id, path, k);
                                             }));
      (void)std::move(section).child(std::move(entry));
    }

    (void)std::move(section).child(weight(glaze::div(), 600).child(glaze::SharedString("Add user relationship")));
    // The find control below is drawn with or without this field; without it, the search text is
    // empty.
    if (target_input_) (void)std::move(section).child(glaze::into_any_element(*target_input_));
    (void)std::move(section).child(control(glaze::ElementId::name("files.metadata.target.find"),
                                           panel_.finding_target() ? "Finding target…" : "Find indexed target",
                                           [generation](FilesView& v, glaze::App& a) {
                                             v.panel_.find_target(generation, field_text(v.target_input_, a));
                                           }));
    // The found target stays listed after it is selected, with only the prefix changing from
    // "Select target:" to "Selected:". Its id and path are copied, so the click selects the target
    // that was shown even if a later search has replaced it.
    if (const auto& found = panel_.found_target())
      (void)std::move(section).child(control(
          glaze::ElementId::name("files.metadata.target.select"),
          fmt::format("{} {} \u00B7 object {}\n{}", panel_.target_selected() ? "Selected:" : "Select target:", found->name,
                      found->object_id, found->path),
          [generation, id = found->object_id, path = found->path](FilesView& v, glaze::App&) {
            v.panel_.select_target(generation, id, path);
          }));
    // Works as a group of radio buttons, with a filled circle on the panel's kind. The label's
    // position is itself the kind sent on a click, so the order of kRelationshipLabels matters.
    for (std::size_t i = 0; i < std::size(halvo::files::kRelationshipLabels); ++i)
      (void)std::move(section).child(control(indexed("files.metadata.relationship.kind", i),
                                             fmt::format("{} {}", panel_.relationship_kind() == i ? "\u25CF" : "\u25CB",
                                                         halvo::files::kRelationshipLabels[i]),
                                             [generation, i](FilesView& v, glaze::App&) {
                                               v.panel_.set_relationship_kind(generation, i);
                                             }));
    // Needs both a selected target and a kind, and no save in progress. The handler passes only
    // the generation, as the target and kind are already held by the panel.
    if (panel_.target_selected() && panel_.relationship_kind() && !saving)
      (void)std::move(section).child(control(glaze::ElementId::name("files.metadata.relationship.add"),
                                             "Add selected relationship", [generation](FilesView& v, glaze::App&) {
                                               v.panel_.add_relationship(generation);
                                             }));
  }
  // This line and the errors stand outside the branches above, so they also show while details are
  // loading. The two errors are independent and can appear together.
  if (saving) (void)std::move(section).child(glaze::div().text_color(muted).child(glaze::SharedString("Saving user metadata…")));
  if (const auto& error = panel_.details_error())
    (void)std::move(section).child(glaze::SharedString("Catalogue error: " + *error));
  if (const auto& error = panel_.target_error()) (void)std::move(section).child(glaze::SharedString(*error));
  return glaze::into_any_element(std::move(section));
}

}  // namespace halvo::ui::files
