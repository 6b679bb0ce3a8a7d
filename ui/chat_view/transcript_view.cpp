#include "ui/chat_view/transcript_view.h"

#include <algorithm>

#include "foundation/url/url.h"
#include "ui/theme/theme.h"

namespace halvo::ui::chat_view {
namespace {

namespace md = chat_markdown;
using glaze::AbsoluteLength;
using glaze::AnyElement;
using glaze::DefiniteLength;
using glaze::Hsla;
using glaze::Length;

Hsla primary(const RowAppearance& a) { return theme::text(a.dark); }
Hsla secondary(const RowAppearance& a) { return theme::secondary_text(a.dark, a.palette); }
// The primary text colour washed over the background, stronger on dark palettes.
Hsla ink_wash(const RowAppearance& a, float weight) {
  return theme::with_alpha(primary(a), std::clamp(weight * (a.dark ? 0.09f : 0.055f), 0.0f, 1.0f));
}

AnyElement small_text(std::string value, Hsla color) {
  return glaze::into_any_element(glaze::div().text_size(AbsoluteLength::px(12)).text_color(color).child(
      glaze::text(glaze::SharedString(std::move(value)))));
}

AnyElement header(const RowAppearance& a) {
  auto badge = glaze::div()
                   .w(Length::px(24))
                   .h(Length::px(24))
                   .rounded(AbsoluteLength::px(12))
                   .bg(theme::with_alpha(theme::accent(a.dark, a.palette), 0.25f))
                   .flex_row()
                   .items_center()
                   .justify_center()
                   .text_size(AbsoluteLength::px(12))
                   .text_color(primary(a))
                   .child(glaze::text(glaze::SharedString("H")));
  return glaze::into_any_element(glaze::div().flex_row().items_center().gap(DefiniteLength::px(8)).child(std::move(badge)).child(
      small_text(a.header_name, secondary(a))));
}

AnyElement block_body(const md::MarkdownBlock& block, const RowAppearance& a) {
  switch (block.kind) {
    case md::BlockKind::paragraph:
      return styled_runs(block.spans, primary(a), false, false, a);
    case md::BlockKind::heading: {
      float size = block.level == 1 ? 24.0f : block.level == 2 ? 21.0f : 18.0f;
      return glaze::into_any_element(
          glaze::div().text_size(AbsoluteLength::px(size)).child(styled_runs(block.spans, primary(a), true, false, a)));
    }
    case md::BlockKind::list_item:
      return glaze::into_any_element(
          glaze::div()
              .pl(DefiniteLength::px(static_cast<float>(std::min(block.level, 6)) * 12.0f))
              .flex_row()
              .gap(DefiniteLength::px(12))
              .child(glaze::div().min_w(Length::px(20)).text_color(secondary(a)).child(
                  glaze::text(glaze::SharedString(block.marker))))
              .child(glaze::div().flex_grow(1).flex_basis(Length::px(0)).min_w(Length::px(0)).child(
                  styled_runs(block.spans, primary(a), false, false, a))));
    case md::BlockKind::quote:
      return glaze::into_any_element(
          glaze::div()
              .flex_row()
              .gap(DefiniteLength::px(12))
              .child(glaze::div().w(Length::px(3)).rounded(AbsoluteLength::px(2)).bg(theme::with_alpha(secondary(a), 0.45f)).flex_shrink(0))
              .child(glaze::div().flex_grow(1).flex_basis(Length::px(0)).min_w(Length::px(0)).child(
                  styled_runs(block.spans, secondary(a), false, false, a))));
    case md::BlockKind::code_block: {
      md::Spans code{md::MarkdownSpan{block.code, std::nullopt, false, false, false, false}};
      return glaze::into_any_element(
          glaze::div()
              .rounded(AbsoluteLength::px(10))
              .bg(ink_wash(a, 1.0f))
              .p(DefiniteLength::px(12))
              .flex_col()
              .gap(DefiniteLength::px(8))
              .child(small_text(block.info.empty() ? "Code" : block.info, secondary(a)))
              .child(glaze::div().text_size(AbsoluteLength::px(13)).child(
                  styled_runs(code, primary(a), false, true, a))));
    }
    case md::BlockKind::thematic_break:
      return glaze::into_any_element(glaze::div().p(DefiniteLength::px(4)).child(
          glaze::div().w(Length::relative(1.0f)).h(Length::px(1)).bg(theme::with_alpha(primary(a), 0.15f))));
    case md::BlockKind::table:
      break;
  }
  return glaze::into_any_element(glaze::div());
}

AnyElement table_body(const md::TableRow& row, const RowAppearance& a) {
  auto body = glaze::div().flex_row().gap(DefiniteLength::px(10)).p(DefiniteLength::px(6)).bg(ink_wash(a, 0.7f));
  const auto& block = row.document->blocks[row.block];
  const auto& cells = block.rows[row.row];
  for (std::size_t c = 0; c < row.widths->size(); ++c) {
    auto cell = glaze::div().w(Length::px(std::max((*row.widths)[c], 8.0f))).flex_shrink(0);
    if (c < cells.size()) (void)std::move(cell).child(styled_runs(cells[c], primary(a), row.row == 0, false, a));
    (void)std::move(body).child(std::move(cell));
  }
  return glaze::into_any_element(std::move(body));
}

AnyElement document_frame(AnyElement body, bool first, const RowAppearance& a) {
  auto frame = glaze::div().w(Length::relative(1.0f)).pl(DefiniteLength::px(16)).flex_col().gap(DefiniteLength::px(4));
  if (first) (void)std::move(frame).child(header(a));
  float indent = a.compact ? 12.0f : 32.0f;
  return glaze::into_any_element(std::move(frame).child(glaze::div().pl(DefiniteLength::px(indent)).child(std::move(body))));
}

}  // namespace

bool is_openable_link(std::string_view target) {
  auto url = Url::parse(target);
  if (!url) return false;
  const auto& scheme = url->scheme;
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

AnyElement styled_runs(const md::Spans& spans, Hsla base, bool heading, bool monospace, const RowAppearance& a) {
  std::string text;
  std::vector<glaze::TextRun> runs;
  for (const auto& span : spans) {
    if (span.text.empty()) continue;
    glaze::TextRun run;
    run.len = span.text.size();
    run.font.family = glaze::SharedString(std::string(monospace || span.code ? kMonospaceFamily : kUiFontFamily));
    run.font.weight = heading || span.strong ? 600 : 400;
    if (span.emphasis) run.font.style = glaze::FontStyle::Italic;
    bool link = span.link && is_openable_link(*span.link);
    run.color = link ? theme::accent(a.dark, a.palette) : base;
    if (link) run.underline = glaze::UnderlineStyle{1, run.color, false};
    if (span.code && !monospace) run.background_color = theme::with_alpha(primary(a), a.dark ? 0.12f : 0.08f);
    if (span.strikethrough) run.strikethrough = glaze::StrikethroughStyle{1, run.color};
    text += span.text;
    runs.push_back(std::move(run));
  }
  if (runs.empty()) return glaze::into_any_element(glaze::div());
  return glaze::into_any_element(glaze::StyledText(glaze::SharedString(std::move(text))).with_runs(std::move(runs)));
}

AnyElement render_transcript_row(const md::RowList& rows, std::size_t n, const RowAppearance& a) {
  if (n >= rows.size()) return glaze::into_any_element(glaze::div());
  const float size = a.compact ? kCompactTextPx : kTranscriptTextPx;
  auto frame = glaze::div().w(Length::relative(1.0f)).text_size(AbsoluteLength::px(size)).text_color(primary(a));
  const auto& row = rows[n];
  AnyElement body;
  if (const auto* user = std::get_if<md::TextRow>(&row)) {
    body = glaze::into_any_element(
        glaze::div()
            .p(DefiniteLength::px(16))
            .flex_row()
            .gap(DefiniteLength::px(12))
            .child(glaze::div().min_w(Length::px(72)).flex_shrink(0))
            .child(glaze::div()
                       .flex_grow(1)
                       .flex_basis(Length::px(0))
                       .min_w(Length::px(0))
                       .p(DefiniteLength::px(16))
                       .rounded(AbsoluteLength::px(18))
                       .bg(theme::with_alpha(primary(a), 0.08f))
                       .child(glaze::text(glaze::SharedString(*user->text)))));
  } else if (const auto* labelled = std::get_if<md::LabelledRow>(&row)) {
    auto column = glaze::div().p(DefiniteLength::px(16)).flex_col().gap(DefiniteLength::px(4));
    if (!labelled->label.empty()) (void)std::move(column).child(small_text(labelled->label, secondary(a)));
    body = glaze::into_any_element(std::move(column).child(glaze::text(glaze::SharedString(*labelled->text))));
  } else if (const auto* block = std::get_if<md::BlockRow>(&row)) {
    body = document_frame(block_body(block->document->blocks[block->index], a), block->is_first, a);
  } else if (const auto* table = std::get_if<md::TableRow>(&row)) {
    body = document_frame(table_body(*table, a), table->is_first, a);
  } else {
    const auto& request = std::get<md::InputRequestRow>(row).request;
    body = glaze::into_any_element(glaze::div().p(DefiniteLength::px(12)).bg(ink_wash(a, 0.7f)).child(
        glaze::text(glaze::SharedString(request.prompt))));
  }
  return glaze::into_any_element(std::move(frame).child(std::move(body)));
}

}  // namespace halvo::ui::chat_view
