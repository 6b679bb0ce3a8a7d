// The preview pane: the selected file's text, image, media card, PDF page with its page
// buttons or binary card, the loading and failure states, and the divider's resize handle.

#include <functional>
#include <limits>

#include <fmt/format.h>

#include "glaze/app/app.h"
#include "glaze/elements/image_element.h"
#include "ui/files/file_labels.h"
#include "ui/files/files_view.h"
#include "ui/files/files_view_parts.h"

namespace halvo::ui::files {

using namespace view_parts;

namespace preview_pane_detail {

// Gives the last component of the path for display: "/home/a/report.pdf" becomes "report.pdf", and
// no path gives an empty string. The result passes through lossy_utf8 because a file name may hold
// bytes that are not valid UTF-8, so use it as a label and not to open the file.
std::string name_of(const std::optional<std::string>& path) {
  if (!path) return {};
  // Without a slash the whole path is the name; otherwise the substring starts one past the slash,
  // so the slash itself is left out.
  const auto slash = path->find_last_of('/');
  return halvo::files::lossy_utf8(slash == std::string::npos ? *path : path->substr(slash + 1));
}

// A zero flex basis with grow and a zero minimum height lets the box take just the height left
// over in the pane and shrink below its content, so tall content cannot push the pane's other
// children out.
glaze::Div centred(std::string id) {
  return glaze::div().id(glaze::ElementId::name(std::move(id))).flex_grow(1).flex_shrink(1).flex_basis(Length::px(0))
      .min_h(Length::px(0)).flex_col().items_center().justify_center();
}

}  // namespace preview_pane_detail

using preview_pane_detail::centred;
using preview_pane_detail::name_of;

// Wraps a drawn control in a semantic button node. Without a semantics_ handle the control is
// returned as it is, so callers need no check of their own.
glaze::AnyElement FilesView::published(glaze::Div control, std::string_view key, std::string_view label,
                                       std::string_view id, bool enabled) const {
  if (!semantics_) return glaze::into_any_element(std::move(control));
  semantic::PaintedSemantics node;
  // The key names the node, while the id is what its Click action carries. The page buttons pass
  // the same id to control_click, so both routes name one control.
  node.author_key = std::string(key);
  node.role = semantic::Role::Button;
  node.label = std::string(label);
  node.disabled = !enabled;
  // A disabled node lists no action at all, matching the drawn button, which gets no click
  // handler.
  if (enabled) node.actions.push_back({semantic::ActionKind::Click, std::string(id)});
  return glaze::into_any_element(
      semantic::SemanticElement(std::string(key), semantics_, glaze::into_any_element(std::move(control)))
          .snapshot(std::move(node)));
}

// Turns the panel's current page PNG into a renderer image and keeps it between frames. It returns
// null when there is no page or the page has no bytes, and the caller then draws a document glyph.
std::shared_ptr<const glaze::Image> FilesView::pdf_image() {
  const auto& page = panel_.pdf_page_image();
  if (!page || page->png.empty()) return nullptr;
  // The check compares the page handle and not the bytes, so hashing and copying happen once for a
  // new page and not on each frame. pdf_source_ must change together with pdf_image_, or a stale
  // picture would be shown.
  if (page != pdf_source_) {
    // The identity follows the bytes, so the renderer keeps one texture per page image.
    const std::uint64_t id = std::hash<std::string_view>{}(std::string_view(
                                 reinterpret_cast<const char*>(page->png.data()), page->png.size())) | 1;
    // The low bit is set on the hash, so the id is odd and cannot be zero: a hash of 6 gives 7.
    // Page objects with equal bytes get equal ids.
    pdf_image_ = std::make_shared<const glaze::Image>(glaze::Image{glaze::ImageFormat::Png, page->png, id});
    pdf_source_ = page;
  }
  return pdf_image_;
}

// Picks one content element from the panel's state, then adds the details section and, in the
// split layout, the resize handle. With expanded set the pane fills its parent and the width
// argument is not used.
glaze::AnyElement FilesView::render_preview_pane(double width, bool expanded, Cx& cx) {
  const auto muted = muted_icon(dark_, palette_);
  auto pane = glaze::div().id(glaze::ElementId::name("file.finder.preview")).relative().flex_col();
  if (expanded) {
    (void)std::move(pane).w(Length::full()).flex_grow(1).flex_shrink(1).flex_basis(Length::px(0)).min_h(Length::px(0));
  } else {
    // The width is fixed and may not shrink, so the columns beside the pane give way instead. The
    // one-pixel left border is the reason the caller passes the preview width plus one.
    pane = refine(std::move(pane).w(Length::px(static_cast<float>(width))).h(Length::full()).flex_shrink(0)
                      .border_color(theme::overlay(dark_)),
                  [](glaze::StyleRefinement& s) { s.border_widths.left = AbsoluteLength::px(1); });
  }
  // The order of the tests below matters: loading wins over a message, a message over an absent
  // preview, and the optional is dereferenced only after the absent case is ruled out.
  const auto& preview = panel_.preview();
  // This empty box remains as the content if the preview holds a kind that no branch below
  // handles.
  glaze::AnyElement content = glaze::into_any_element(glaze::div());
  if (panel_.preview_loading()) {
    content = glaze::into_any_element(centred("file.finder.preview.loading").flex_row());
  } else if (const auto& message = panel_.preview_message()) {
    content = glaze::into_any_element(centred("file.finder.preview.error").p(DefiniteLength::px(20)).text_color(muted)
                                          .child(glaze::SharedString(*message)));
  } else if (!preview) {
    content = glaze::into_any_element(centred("file.finder.preview.empty").p(DefiniteLength::px(20)).text_color(muted)
                                          .child(glaze::SharedString("Select a file")));
  } else if (const auto* text = std::get_if<TextPreview>(&*preview)) {
    // The text is copied because the truncation note is added to the drawn body only; the panel's
    // preview stays unchanged.
    std::string body = text->text;
    if (text->truncated) body += "\n\nFirst 128 KiB shown";
    // The zero basis and minimum height bound the reader to the free space, which is what makes
    // the vertical scrolling take effect for long text.
    auto reader = refine(glaze::div().id(glaze::ElementId::name("file.finder.preview.reader")).flex_grow(1).flex_shrink(1)
                             .flex_basis(Length::px(0)).min_h(Length::px(0)).p(DefiniteLength::px(14)),
                         [](glaze::StyleRefinement& s) { s.overflow.y = glaze::Overflow::Scroll; });
    content = glaze::into_any_element(std::move(reader).child(glaze::SharedString(std::move(body))));
  } else if (const auto* image = std::get_if<ImagePreview>(&*preview)) {
    // The picture is given by path and limited to the box in both directions, with the format and
    // size as a caption beneath it.
    auto box = centred("file.finder.preview.image").p(DefiniteLength::px(20)).gap(DefiniteLength::px(12));
    (void)std::move(box)
        .child(glaze::img(glaze::Resource{glaze::ResourcePath{image->path}})
                   .max_w(Length::full())
                   .max_h(Length::full())
                   .rounded(AbsoluteLength::px(theme::shape_pick(8, 2))))
        .child(glaze::div().text_size(AbsoluteLength::px(11)).text_color(caption_text(dark_, palette_))
                   .child(glaze::SharedString(fmt::format("{} \u00B7 {}", image->format, size_label(image->size)))));
    content = glaze::into_any_element(std::move(box));
  } else if (const auto* audio = std::get_if<AudioPreview>(&*preview)) {
    content = glaze::into_any_element(glaze::div().id(glaze::ElementId::name("file.finder.preview.audio")).flex_col()
                                          .items_center().justify_center().p(DefiniteLength::px(10)).gap(DefiniteLength::px(12))
                                          .text_size(AbsoluteLength::px(13)).child(glaze::SharedString(audio->title)));
  } else if (std::holds_alternative<VideoPreview>(*preview)) {
    // A video preview supplies no title here, so the name comes from the previewed path; the audio
    // card above uses the title in its own data.
    content = glaze::into_any_element(glaze::div().id(glaze::ElementId::name("file.finder.preview.video")).flex_col()
                                          .items_center().justify_center().p(DefiniteLength::px(10)).gap(DefiniteLength::px(12))
                                          .text_size(AbsoluteLength::px(13))
                                          .child(glaze::SharedString(name_of(panel_.preview_path()))));
  } else if (const auto* pdf = std::get_if<PdfFilePreview>(&*preview)) {
    // The box stacks the page picture, or a glyph in its place, over a block with the name,
    // caption, page buttons and status lines. That block does not shrink, so the picture gives up
    // height first.
    auto box = glaze::div().id(glaze::ElementId::name("file.finder.preview.pdf")).flex_grow(1).flex_shrink(1)
                   .flex_basis(Length::px(0)).min_h(Length::px(0)).overflow_hidden().flex_col().items_center()
                   .justify_center().p(DefiniteLength::px(24)).gap(DefiniteLength::px(10));
    // Called on each render, which is cheap while the page is unchanged, since pdf_image then
    // returns its cached image.
    if (auto picture = pdf_image()) {
      (void)std::move(box).child(glaze::div().id(glaze::ElementId::name("file.finder.preview.pdf.first-page")).w(Length::full())
                                     .flex_grow(1).flex_shrink(1).min_h(Length::px(0)).overflow_hidden().flex_col().items_center()
                                     .child(glaze::img(picture).max_w(Length::full()).max_h(Length::full())));
    } else {
      (void)std::move(box).child(glaze::div().w(Length::px(72)).h(Length::px(72)).flex_shrink(0).flex_row().items_center()
                                     .justify_center().rounded(AbsoluteLength::px(theme::shape_pick(10, 2)))
                                     .bg(raised_surface(dark_, palette_)).text_size(AbsoluteLength::px(32)).text_color(muted)
                                     .child(glaze::SharedString("\U0001F4C4")));
    }
    // The page member may hold another alternative, and the pointer inside may be null. Both cases
    // count as zero pages, which selects the plain caption and leaves out the buttons.
    const auto* info = std::get_if<std::shared_ptr<const halvo::files::PdfPreview>>(&pdf->page);
    const std::uint32_t pages = info && *info ? (*info)->pages : 0;
    // With a known count the caption starts like "Page 2 of 5"; otherwise it names the document
    // kind. The file size follows in both forms.
    const std::string caption = pages > 0 ? fmt::format("Page {} of {} \u00B7 {}", panel_.pdf_page(), pages, size_label(pdf->size))
                                          : fmt::format("PDF document \u00B7 {}", size_label(pdf->size));
    auto block = glaze::div().flex_shrink(0).max_w(Length::full()).flex_col().items_center().gap(DefiniteLength::px(6));
    (void)std::move(block)
        .child(weight(glaze::div().text_size(AbsoluteLength::px(13)), 500).child(glaze::SharedString(name_of(panel_.preview_path()))))
        .child(glaze::div().id(glaze::ElementId::name("file.finder.preview.pdf.caption")).text_size(AbsoluteLength::px(11))
                   .text_color(caption_text(dark_, palette_)).child(glaze::SharedString(caption)));
    // A document of one page, or of unknown length, gets no buttons, as there is nowhere to turn
    // to.
    if (pages > 1) {
      // The page number is unsigned, so stepping back from 0 would wrap to a huge value and
      // stepping on from the maximum would wrap to 0. The two targets below stay put in those
      // cases.
      const std::uint32_t current = panel_.pdf_page();
      const auto button = [&](std::string_view key, std::string_view label, std::string_view id, std::uint32_t target) {
        // The target page decides whether a button works. On page 1 of 5, Previous aims at 0 and
        // is disabled; on page 5, Next aims at 6 and is disabled too. Both are off while a page
        // loads, so no second turn can be clicked meanwhile.
        const bool enabled = target >= 1 && target <= pages && !panel_.pdf_page_loading();
        auto b = control_box(std::string(id), false, dark_, palette_).text_size(AbsoluteLength::px(11))
                     .text_color(enabled ? theme::text(dark_) : muted).child(glaze::SharedString(std::string(label)));
        // The target is used only for the enabled test. The click sends the control's id, and the
        // panel does the page turn itself.
        if (enabled) (void)std::move(b).on_click(control_click(std::string(id), false, cx));
        else (void)std::move(b).opacity(0.5f);
        return published(std::move(b), key, label, id, enabled);
      };
      (void)std::move(block).child(
          glaze::div().flex_row().items_center().gap(DefiniteLength::px(12))
              .child(button("files.pdf.previous", "Previous", "files-preview-previous", current == 0 ? 0 : current - 1))
              .child(button("files.pdf.next", "Next", "files-preview-next",
                            current == std::numeric_limits<std::uint32_t>::max() ? current : current + 1)));
    }
    // Loading and failure of a single page are shown as lines under the caption, so the name and
    // page buttons stay in place, unlike preview_message, which replaces the whole content.
    if (panel_.pdf_page_loading())
      (void)std::move(block).child(
          glaze::div().text_size(AbsoluteLength::px(11)).text_color(caption_text(dark_, palette_)).child(glaze::SharedString("Loading page…")));
    if (const auto& error = panel_.pdf_page_error())
      (void)std::move(block).child(
          glaze::div().text_size(AbsoluteLength::px(11)).text_color(caption_text(dark_, palette_)).child(glaze::SharedString(*error)));
    content = glaze::into_any_element(std::move(box).child(std::move(block)));
  } else if (const auto* binary = std::get_if<BinaryPreview>(&*preview)) {
    // No bytes are drawn for a binary file, just its size and a hint. The element id is shared
    // with the text reader, which works because a single branch of this chain runs per frame.
    auto card = refine(glaze::div().id(glaze::ElementId::name("file.finder.preview.reader")).flex_grow(1).flex_col()
                           .gap(DefiniteLength::px(10)).p(DefiniteLength::px(14)),
                       [](glaze::StyleRefinement& s) { s.overflow.y = glaze::Overflow::Scroll; });
    (void)std::move(card)
        .child(glaze::div().text_size(AbsoluteLength::px(32)).text_color(muted).child(glaze::SharedString("\U0001F4C4")))
        .child(glaze::SharedString(fmt::format("Binary file \u00B7 {}\nOpen in the default application to view this file.",
                                               size_label(binary->size))));
    content = glaze::into_any_element(std::move(card));
  }
  (void)std::move(pane).child(std::move(content));
  // The details follow the content in both the split and the expanded layout.
  if (panel_.details_section_drawn()) (void)std::move(pane).child(render_details(cx));
  // The handle is a strip six pixels wide, placed over the pane's left edge; its position counts
  // from the pane because the pane is marked relative. The expanded pane has no neighbour to trade
  // width with, so it gets none.
  if (!expanded) {
    // The handler may outlive the view, so it holds a weak reference and does nothing once the
    // view is gone.
    auto weak = cx.weak_entity();
    const double pane_width = width;
    (void)std::move(pane).child(
        glaze::div()
            .id(glaze::ElementId::name("file.finder.preview.resize"))
            .absolute()
            .left(Length::px(0))
            .top(Length::px(0))
            .w(Length::px(6))
            .h(Length::full())
            .cursor(glaze::CursorStyle::ResizeLeftRight)
            .on_mouse_down(glaze::MouseButton::Left, [weak, pane_width](const glaze::MouseDownEvent& event, glaze::Window&,
                                                                        glaze::App& app) {
              // Records where the drag starts; the root's mouse-move handler in render does the
              // resizing. The border pixel is taken off again: a preview of 300 is drawn as a pane
              // of 301, and the drag must start from 300 or the divider would jump.
              if (auto me = weak.upgrade())
                (void)me->update(app, [&](FilesView& v, Cx&) { v.drag_ = DividerDrag{event.position.x, pane_width - 1}; });
              // The press ends here, so the root's own left-press handler does not run for it.
              app.stop_propagation();
            }));
  }
  return glaze::into_any_element(std::move(pane));
}

}  // namespace halvo::ui::files
