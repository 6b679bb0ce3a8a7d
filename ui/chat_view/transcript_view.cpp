/*
 * Turns transcript rows into elements: user bubbles, labelled texts, Markdown blocks, single table
 * rows and request cards. The public render_transcript_row overloads pack an id, optional actions
 * and the app into a RowContext, and render_transcript_row_in picks the drawing by the row's type.
 * Where actions and an app are given, the helpers re-enter the chat panel for state that outlives
 * a frame: code to copy, table scroll handles and answer fields. sync_answer_fields has to have
 * made those fields before a card can show one, and answer_from_card checks that the request still
 * stands before it sends anything.
 */
#include "ui/chat_view/transcript_view.h"

#include <fmt/format.h>
#include <algorithm>
#include <cstdio>
#include <set>

#include "foundation/url/url.h"
#include "glaze/app/context.h"
#include "glaze/elements/interactive_text.h"
#include "ui/chat/chat_actions.h"
#include "ui/chat/provider_profile.h"
#include "ui/chat/vey_session.h"
#include "ui/chat_view/chat_controls.h"
#include "ui/chat_view/view_style.h"
#include "ui/theme/resolved_fonts.h"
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
// Palettes 2 and 3: the primary text; otherwise the accent when dark, near-black when light.
Hsla emphasis_color(const RowAppearance& a) {
  if (a.palette >= 2) return primary(a);
  return a.dark ? glaze::to_hsla(glaze::rgb(0xF17B33)) : theme::grey(0.07f, 1);
}
Hsla secondary(const RowAppearance& a) { return theme::secondary_text(a.dark, a.palette); }
// The primary text colour washed over the background, stronger on dark palettes.
Hsla ink_wash(const RowAppearance& a, float weight) {
  // The weight scales a base opacity of 0.09 on dark and 0.055 on light: table rows at weight 0.7
  // get 0.063 and 0.0385. The clamp keeps a large weight within a valid alpha.
  return theme::with_alpha(primary(a), std::clamp(weight * (a.dark ? 0.09f : 0.055f), 0.0f, 1.0f));
}

AnyElement small_text(std::string value, Hsla color) {
  return glaze::into_any_element(glaze::div().text_size(AbsoluteLength::px(12)).text_color(color).child(
      glaze::text(glaze::SharedString(std::move(value)))));
}

// The assistant's badge and name, which document_frame puts above the first row of a reply. The
// radius of 12 is half the badge's side, so it is a circle unless the shape family lowers the
// radius.
AnyElement header(const RowAppearance& a) {
  auto badge = glaze::div()
                   .w(Length::px(24))
                   .h(Length::px(24))
                   .rounded(AbsoluteLength::px(theme::shape_radius(12)))
                   .bg(theme::with_alpha(theme::accent(a.dark, a.palette), 0.25f))
                   .flex_row()
                   .items_center()
                   .justify_center()
                   .text_size(AbsoluteLength::px(12))
                   .text_color(primary(a))
                   .child(glaze::text(glaze::SharedString("H")));
  auto name = glaze::div().text_size(AbsoluteLength::px(12)).text_color(secondary(a));
  name.base_style().text_style().font_weight = glaze::FontWeight(600);
  return glaze::into_any_element(pad(glaze::div().flex_row().items_center().gap(DefiniteLength::px(8)), 0, 0, 4, 0)
                                     .child(std::move(badge))
                                     .child(std::move(name).child(glaze::text(glaze::SharedString(a.header_name)))));
}

// What the helpers of one row share. `id` prefixes the ids of the elements inside the row, and
// either pointer may be null, so code that reaches for the panel tests both and otherwise draws
// the row without that feature.
struct RowContext {
  std::string id;
  const RowActions* actions = nullptr;
  glaze::App* app = nullptr;
};

// The copy control of a code block, recorded in the panel's code blocks; none without a panel.
std::optional<AnyElement> copy_control(const RowContext& row, const std::string& code) {
  if (!row.actions || !row.app) return std::nullopt;
  std::optional<AnyElement> made;
  (void)row.actions->panel.update(*row.app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
    std::string conversation = p.store.selected.value_or(std::string());
    std::string key = code_copy_key(conversation, row.id, code);
    // The row is drawn again and again, and try_emplace leaves an entry that is already there
    // alone. The key is a digest that includes the code, so changed code gets an entry of its own
    // instead of finding the old text.
    p.code_blocks.try_emplace(key, conversation, code);
    // The control carries the same key as the entry in code_blocks, which ties a press to the code
    // it should copy.
    made = control_button(p, ChatControl{key, key, "Copy code", "\u29C9", 28, p.closing}, cx);
  });
  return made;
}

// A block whose font is unavailable: the lookup's message over the text, plain and wrapping.
AnyElement failure_block(std::string message, std::string text, const RowAppearance& a) {
  return glaze::into_any_element(glaze::div()
                                     .flex_col()
                                     .gap(DefiniteLength::px(4))
                                     .child(small_text(std::move(message), secondary(a)))
                                     .child(glaze::text(glaze::SharedString(std::move(text)))));
}

// With a copy control, the growing empty div between the two takes the spare width and pushes the
// control to the right edge; without one the language label stands alone.
AnyElement code_header(std::string language, std::optional<AnyElement> copy, const RowAppearance& a) {
  if (!copy) return small_text(std::move(language), secondary(a));
  return glaze::into_any_element(glaze::div()
                                     .flex_row()
                                     .items_center()
                                     .gap(DefiniteLength::px(8))
                                     .child(small_text(std::move(language), secondary(a)))
                                     .child(glaze::div().flex_grow(1))
                                     .child(std::move(*copy)));
}

// Draws one Markdown block by its kind. Block texts pass an id made from the row's, which
// styled_runs needs before it can make links clickable.
AnyElement block_body(const md::MarkdownBlock& block, const RowAppearance& a, const RowContext& row) {
  switch (block.kind) {
    case md::BlockKind::Paragraph:
      return styled_runs(block.spans, primary(a), false, false, a, row.id + ".text");
    case md::BlockKind::Heading: {
      // Levels 1 and 2 get 24 and 21 px; every deeper level shares 18, so levels 3 to 6 look
      // alike.
      float size = block.level == 1 ? 24.0f : block.level == 2 ? 21.0f : 18.0f;
      return glaze::into_any_element(pad(glaze::div(), 4, 0, 0, 0)
                                         .text_size(AbsoluteLength::px(size))
                                         .child(styled_runs(block.spans, primary(a), true, false, a, row.id + ".text")));
    }
    case md::BlockKind::ListItem:
      // Each level indents by 12 px up to level 6: level 2 gives 24 px, and level 6 or deeper 72
      // px, so deep nesting cannot use up a narrow row. The marker column is at least 20 px wide,
      // which lines up the texts behind short markers.
      return glaze::into_any_element(
          glaze::div()
              .pl(DefiniteLength::px(static_cast<float>(std::min(block.level, 6)) * 12.0f))
              .flex_row()
              .gap(DefiniteLength::px(12))
              .child(glaze::div().min_w(Length::px(20)).text_color(secondary(a)).child(
                  glaze::text(glaze::SharedString(block.marker))))
              .child(glaze::div().flex_grow(1).flex_basis(Length::px(0)).min_w(Length::px(0)).child(
                  styled_runs(block.spans, primary(a), false, false, a, row.id + ".text"))));
    case md::BlockKind::Quote:
      // The bar must not shrink, or long text beside it would squeeze its 3 px; the text column
      // has zero basis and zero minimum width so that it wraps within what is left.
      return glaze::into_any_element(
          glaze::div()
              .flex_row()
              .gap(DefiniteLength::px(12))
              .child(glaze::div().w(Length::px(3)).rounded(AbsoluteLength::px(2)).bg(theme::with_alpha(secondary(a), 0.45f)).flex_shrink(0))
              .child(glaze::div().flex_grow(1).flex_basis(Length::px(0)).min_w(Length::px(0)).child(
                  styled_runs(block.spans, secondary(a), false, false, a, row.id + ".text"))));
    case md::BlockKind::CodeBlock: {
      auto code_font = fonts::installed_code_font();
      if (!code_font) return failure_block(code_font.error().message, block.code, a);
      glaze::TextRun run;
      // One run styles the whole block, so its length has to be the text's size in bytes, not in
      // characters.
      run.len = block.code.size();
      run.font.family = glaze::SharedString(std::move(*code_font));
      run.color = primary(a);
      auto code = glaze::StyledText(glaze::SharedString(block.code)).with_runs({std::move(run)});
      return glaze::into_any_element(
          glaze::div()
              .rounded(AbsoluteLength::px(theme::shape_radius(10)))
              .bg(ink_wash(a, 1.0f))
              .p(DefiniteLength::px(12))
              .flex_col()
              .gap(DefiniteLength::px(8))
              .child(code_header(block.info.empty() ? "Code" : block.info, copy_control(row, block.code), a))
              .child(scroll_x(glaze::div().id(glaze::ElementId::name(glaze::SharedString(row.id + ".code"))))
                         .text_size(AbsoluteLength::px(13))
                         .child(std::move(code))));
    }
    case md::BlockKind::Rule:
      return glaze::into_any_element(pad(glaze::div(), 4, 0, 4, 0).child(
          glaze::div().w(Length::relative(1.0f)).h(Length::px(1)).bg(theme::with_alpha(primary(a), 0.15f))));
    case md::BlockKind::Table:
      // Tables reach the transcript as separate TableRow rows and are drawn by table_body, so a
      // table block arriving here yields the empty element below.
      break;
  }
  return glaze::into_any_element(glaze::div());
}

// The shared horizontal scroll of the table a row belongs to; none without a panel.
std::optional<glaze::ScrollHandle> table_scroll(const md::TableRow& row, const RowContext& context) {
  if (!context.actions || !context.app) return std::nullopt;
  std::optional<glaze::ScrollHandle> handle;
  (void)context.actions->panel.update(*context.app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) {
    // The rows of one table find the same handle under this key and so scroll sideways together,
    // and a later draw finds it again with its position. The transcript's key in front keeps
    // tables of different conversations apart.
    std::string key = p.transcript.transcript_key().value_or(std::string()) + ":" + row.key;
    handle = p.table_scroll_handles.try_emplace(std::move(key)).first->second;
  });
  return handle;
}

// Draws a single row of a table as a list row of its own. The outer rows get 15 px of padding on
// the table's edge and 5 px elsewhere, so the three rows of a table have 15, 5, 5 above and 5, 5,
// 15 below; a table of one row has 15 on both sides.
AnyElement table_body(const md::TableRow& row, const RowAppearance& a, const RowContext& context) {
  auto body = pad(scroll_x(glaze::div().id(glaze::ElementId::name(glaze::SharedString(context.id + ".table")))), row.row == 0 ? 15.0f : 5.0f,
                  10, row.row + 1 == row.document->blocks[row.block].rows.size() ? 15.0f : 5.0f, 10)
                  .flex_row()
                  .gap(DefiniteLength::px(10))
                  .bg(ink_wash(a, 0.7f));
  // The header row has no line above it; each later row draws the one that separates it from the
  // row before.
  if (row.row > 0) {
    body.base_style().border_widths.top = AbsoluteLength::px(1);
    body.base_style().border_color = theme::overlay(a.dark);
  }
  if (auto handle = table_scroll(row, context)) body = std::move(body).track_scroll(*handle);
  const auto& block = row.document->blocks[row.block];
  const auto& cells = block.rows[row.row];
  // Runs over the column widths and not the cells, so the columns line up in every row: with three
  // widths, a row of two cells still gets an empty third. A width below 8 px is raised to 8.
  for (std::size_t c = 0; c < row.widths->size(); ++c) {
    auto cell = glaze::div()
                    .id(glaze::ElementId::name(glaze::SharedString(context.id + "." + std::to_string(c))))
                    .w(Length::px(std::max((*row.widths)[c], 8.0f)))
                    .flex_shrink(0)
                    .text_size(AbsoluteLength::px(13));
    // The two flags make the header row bold in the interface font and the rows after it
    // monospaced.
    if (c < cells.size()) (void)std::move(cell).child(styled_runs(cells[c], primary(a), row.row == 0, row.row != 0, a));
    (void)std::move(body).child(std::move(cell));
  }
  return glaze::into_any_element(std::move(body));
}

// The frame of a reply's rows: side padding, the assistant header on the document's first row,
// the indented body, and the space below (`below` pixels).
AnyElement document_frame(AnyElement body, bool first, float below, const RowAppearance& a) {
  auto frame = pad(glaze::div(), 0, 16, below, 16).w(Length::relative(1.0f)).flex_col();
  if (first) (void)std::move(frame).child(header(a));
  // These come on top of the frame's 16 px at each side, so a reply's text starts 48 px from the
  // left and ends 40 px from the right, or 28 px on both sides when compact.
  const float left = a.compact ? 12.0f : 32.0f, right = a.compact ? 12.0f : 24.0f;
  return glaze::into_any_element(std::move(frame).child(pad(glaze::div(), 0, right, 0, left).child(std::move(body))));
}

}  // namespace

// Handles a click on a request card, with an option id for a choice and without one for a typed
// answer. The card was drawn earlier, so the conversation and request it captured are compared
// with the panel's present state before the answer goes out.
void answer_from_card(chat::ChatPanel& p, const std::string& conversation, const std::string& request_id,
                      glaze::Context<chat::ChatPanel>& cx, std::optional<std::string> option_id) {
  const chat::Conversation* selected = p.selected_conversation();
  // The order matters: the requests are reached through `vey`, which has to be tested first. The
  // selected key is compared as well, so a click on a card of a conversation that has since been
  // left is not answered in the new one.
  const bool shown = selected && selected->vey && p.store.selected == conversation &&
                     std::any_of(selected->vey->snapshot.requests.begin(), selected->vey->snapshot.requests.end(),
                                 [&](const auto& r) { return r.request_id == request_id; });
  if (!shown) {
    p.status = std::string(kInputRequestChanged);
    cx.notify();
    return;
  }
  // Stays empty when an option was chosen. For a typed answer the field is read now, at the click,
  // so what is sent is its present text and not what it held when the card was drawn.
  std::optional<std::string> text;
  if (!option_id)
    if (auto field = p.answer_fields.find({conversation, request_id}); field != p.answer_fields.end())
      text = std::string(field->second.read(cx.app()).text());
  // A returned message means the answer was refused and becomes the panel's status; otherwise the
  // status is left as it was.
  if (auto refused = chat::answer_vey_request(p, request_id, std::move(option_id), std::move(text), cx))
    p.status = std::move(*refused);
  cx.notify();
}

namespace {

// Draws a request's prompt and, when there is a panel to answer through, its options and the field
// for a typed answer.
AnyElement render_request_card(const platform::vey::VeyInputRequest& request, const RowAppearance& a,
                               const RowContext& context) {
  auto card = pad(glaze::div(), 12, 12, 12, 12).flex_col().gap(DefiniteLength::px(8)).bg(theme::surface(a.dark, a.palette));
  card.base_style().margin.left = Length::px(16);
  card.base_style().margin.right = Length::px(16);
  card.base_style().margin.bottom = Length::px(16);
  (void)std::move(card).child(glaze::text(glaze::SharedString(request.prompt)));
  if (!context.actions || !context.app) return glaze::into_any_element(std::move(card));
  (void)context.actions->panel.update(*context.app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
    if (request.options)
      for (const auto& option : *request.options) {
        // The handler captures the conversation, request and option by value, since the click
        // comes after the request reference of this draw may be gone. The element id is a digest
        // of the request and option ids, so options of different requests do not share one.
        auto element = glaze::div()
                           .id(glaze::ElementId::name(glaze::SharedString("chat.vey.option." + chat_response_key(request.request_id, option.id))))
                           .p(DefiniteLength::px(6))
                           .cursor(glaze::CursorStyle::PointingHand)
                           .flex_col()
                           .child(glaze::text(glaze::SharedString(option.label)))
                           .on_click(cx.listener<glaze::ClickEvent>(
                               [conversation = p.store.selected.value_or(""), id = request.request_id, option = option.id](
                                   chat::ChatPanel& p, const glaze::ClickEvent&, glaze::Window&,
                                   glaze::Context<chat::ChatPanel>& cx) { answer_from_card(p, conversation, id, cx, option); }));
        if (option.description)
          (void)std::move(element).child(glaze::div().text_size(AbsoluteLength::px(11)).text_color(secondary(a)).child(
              glaze::text(glaze::SharedString(*option.description))));
        (void)std::move(card).child(std::move(element));
      }
    // Anything but an explicit true leaves the typed answer out. This return ends the update
    // callback and not the function, so the card with its prompt and options is still returned.
    if (request.allow_freeform != true || !p.store.selected) return;
    // The field is made by sync_answer_fields and looked up here, never created while drawing.
    // Until it exists, neither the input nor its send button is shown.
    auto field = p.answer_fields.find({*p.store.selected, request.request_id});
    if (field == p.answer_fields.end()) return;
    (void)std::move(card).child(glaze::div().p(DefiniteLength::px(6)).child(field->second));
    (void)std::move(card).child(
        glaze::div()
            .id(glaze::ElementId::name(glaze::SharedString("chat.vey.answer." + chat_response_key(*p.store.selected, request.request_id))))
            .cursor(glaze::CursorStyle::PointingHand)
            .child(glaze::text("Send response"))
            .on_click(cx.listener<glaze::ClickEvent>([conversation = *p.store.selected, id = request.request_id](
                                                         chat::ChatPanel& p, const glaze::ClickEvent&, glaze::Window&,
                                                         glaze::Context<chat::ChatPanel>& cx) {
              // Passing no option id is what makes answer_from_card read the text field.
              answer_from_card(p, conversation, id, cx);
            })));
  });
  return glaze::into_any_element(std::move(card));
}

// Declared early because the public overloads call it before its definition. Both unnamed
// namespaces in this file are the same one, so the definition further down is this function.
AnyElement render_transcript_row_in(const md::RowList& rows, std::size_t n, const RowAppearance& a,
                                    const RowContext& context);

}  // namespace

// The one test of which link targets may be opened, used both when a link is styled and when it is
// clicked. Schemes are matched against a short list, so "file" or any other unlisted scheme is
// refused, as is a target that does not parse.
bool is_openable_link(std::string_view target) {
  auto url = Url::parse(target);
  if (!url) return false;
  const auto& scheme = url->scheme;
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// Joins the spans into one string with a styled run for each, in the same order, so the run
// lengths add up to the string's size. Links are noted as byte ranges along the way, and the
// result becomes interactive when an id was given and at least one link can be opened.
AnyElement styled_runs(const md::Spans& spans, Hsla base, bool heading, bool monospace, const RowAppearance& a,
                       std::optional<std::string> id) {
  // The monospaced family is fetched once, before any run, and only when a run needs it.
  std::string mono_family;
  // An empty code span does not count, since the loop below skips it; a text without code is
  // therefore drawn even when no monospaced font can be found.
  if (monospace || std::ranges::any_of(spans, [](const md::InlineSpan& s) { return s.code && !s.text.empty(); })) {
    auto family = fonts::system_monospace_font();
    if (!family) {
      // Without the font the whole text is still shown, joined and unstyled under the message, so
      // no content is lost.
      std::string joined;
      for (const auto& span : spans) joined += span.text;
      return failure_block(family.error().message, joined, a);
    }
    mono_family = std::move(*family);
  }
  std::string text;
  std::vector<glaze::TextRun> runs;
  std::vector<std::pair<glaze::TextRange, std::string>> targets;
  std::vector<glaze::TextRange> ranges_only;
  bool ranges = false;
  for (const auto& span : spans) {
    if (span.text.empty()) continue;
    glaze::TextRun run;
    run.len = span.text.size();
    // mono_family is still empty when no run needs it, but then no run selects it either.
    run.font.family = glaze::SharedString(std::string(monospace || span.code ? std::string_view(mono_family) : kUiFontFamily));
    run.font.weight = heading || span.strong ? 600 : 400;
    if (span.emphasis) run.font.style = glaze::FontStyle::Italic;
    // A link that may not be opened is drawn like the text around it, with no accent or underline,
    // so it does not look clickable.
    bool link = span.link && is_openable_link(*span.link);
    run.color = link ? emphasis_color(a) : base;
    if (link) run.underline = glaze::UnderlineStyle{1, run.color, false};
    // The background sets inline code off from proportional text; in a text that is monospaced
    // throughout it is left out.
    if (span.code && !monospace) run.background_color = theme::surface(a.dark, a.palette);
    if (span.strikethrough) run.strikethrough = glaze::StrikethroughStyle{1, run.color};
    if (link) {
      // Taken before the span is appended, while text.size() is still the span's start: after "See
      // ", a link "docs" covers bytes 4 up to but not including 8. Appending first would shift
      // each range past its link.
      glaze::TextRange range{text.size(), text.size() + span.text.size()};
      targets.emplace_back(range, *span.link);
      ranges_only.push_back(range);
      ranges = true;
    }
    text += span.text;
    runs.push_back(std::move(run));
  }
  // Reached when there are no spans or all of them are empty.
  if (runs.empty()) return glaze::into_any_element(glaze::div());
  auto styled = glaze::StyledText(glaze::SharedString(std::move(text))).with_runs(std::move(runs));
  if (!id || !ranges) return glaze::into_any_element(std::move(styled));
  return glaze::into_any_element(
      glaze::InteractiveText(glaze::ElementId::name(glaze::SharedString(std::move(*id))), std::move(styled))
          .on_click(std::move(ranges_only),
                    [targets = std::move(targets)](const std::vector<glaze::TextRange>&, glaze::InteractiveTextClickEvent click,
                                                   glaze::Window&, glaze::App& app) {
                      // The ranges are half-open, so for bytes 4 to 8 a click at index 7 opens the
                      // link and one at 8 does not. The targets were moved into the handler, which
                      // therefore does not depend on the spans after this call.
                      for (const auto& [range, target] : targets)
                        if (click.mouse_up_index >= range.start && click.mouse_up_index < range.end) {
                          // Checked again at the click: only web and mail addresses are opened.
                          if (is_openable_link(target)) app.platform().open_url(target);
                          return;
                        }
                    }));
}

// Makes an identifier of fixed length from two strings. The line feed between them keeps "ab" with
// "c" apart from "a" with "bc", which would be the same text if simply joined.
std::string chat_response_key(std::string_view first, std::string_view second) {
  std::string material;
  material.append(first).append("\n").append(second);
  return "halvo.chat.response." + chat::sha256_hex(material);
}

// Brings the answer fields in line with the free-form requests of the selected conversation:
// fields no longer wanted go first, then missing ones are made. It can be called repeatedly,
// because a field that exists is left alone and keeps what has been typed.
void sync_answer_fields(chat::ChatPanel& panel, glaze::Context<chat::ChatPanel>& cx) {
  // Pairs of conversation key and request id. With nothing selected, or a conversation without
  // such requests, the set stays empty and every field is removed below.
  std::set<std::pair<std::string, std::string>> wanted;
  const chat::Conversation* selected = panel.selected_conversation();
  if (selected && selected->vey)
    for (const auto& request : selected->vey->snapshot.requests)
      if (request.allow_freeform == true) wanted.emplace(*panel.store.selected, request.request_id);
  // Both maps are pruned by the same rule, so a subscription goes together with the field it
  // listens to.
  std::erase_if(panel.answer_fields, [&](const auto& entry) { return !wanted.contains(entry.first); });
  std::erase_if(panel.answer_watches, [&](const auto& entry) { return !wanted.contains(entry.first); });
  for (const auto& key : wanted) {
    if (panel.answer_fields.contains(key)) continue;
    auto field = cx.new_entity<input::TextInput>(
        [](glaze::Context<input::TextInput>& icx) { return input::TextInput::create(kResponsePlaceholder, icx); });
    field.update(cx.app(), [&](input::TextInput& t, glaze::Context<input::TextInput>& icx) {
      // A new field starts with the request's saved response draft.
      if (auto draft = selected->vey->response_drafts.find(key.second); draft != selected->vey->response_drafts.end())
        t.set_text(draft->second, icx);
      t.set_display_flags(panel.dark, panel.palette, icx);
      // The field stays usable without its node; the chat says why assistive technology lacks it.
      if (auto refused = t.set_semantic_id(panel.semantic_scene, chat_response_key(key.first, key.second), icx))
        panel.notice = fmt::format("Chat response accessibility is unavailable: {}", refused->text());
      t.set_semantic_label(std::string(kResponsePlaceholder), icx);
    });
    // What is typed is kept as the request's draft in its conversation and saved.
    panel.answer_watches.insert_or_assign(
        key, cx.template subscribe<input::InputChanged>(
                 field, [key](chat::ChatPanel& p, const glaze::Entity<input::TextInput>&, const input::InputChanged& changed,
                              glaze::Context<chat::ChatPanel>&) {
                   // The key was captured when the field was made, so a draft goes to the
                   // conversation and request the field belongs to, whatever is selected by then.
                   p.keep_response_draft(key.first, key.second, changed.text);
                 }));
    // Comes last because it moves the field away, and the subscription above still needed it.
    panel.answer_fields.emplace(key, std::move(field));
  }
}

AnyElement two_line_row(const std::shared_ptr<const std::vector<std::pair<std::string, std::string>>>& rows, std::size_t n,
                        const RowAppearance& a) {
  // A missing list or an index past its end gives an empty row, so a list whose count is out of
  // step with the data draws blank instead of reading out of bounds.
  if (!rows || n >= rows->size()) return glaze::into_any_element(glaze::div());
  const auto& [title, detail] = (*rows)[n];
  auto row = pad(glaze::div(), 0, 8, 0, 8).w(Length::relative(1.0f)).flex_col().gap(DefiniteLength::px(4));
  return glaze::into_any_element(
      std::move(row)
          .child(glaze::div().text_size(AbsoluteLength::px(14)).child(glaze::text(glaze::SharedString(title))))
          .child(glaze::div().text_size(AbsoluteLength::px(11)).text_color(secondary(a)).child(
              glaze::text(glaze::SharedString(detail)))));
}

// Row 3 is "chat.transcript.row.3" in the full view and "chat.compact.row.3" in the compact one,
// so the same row drawn in both does not share element ids.
std::string row_element_id(std::size_t n, bool compact) {
  return std::string("chat.") + (compact ? "compact" : "transcript") + ".row." + std::to_string(n);
}

// Identifies a code block by conversation, row and content. The row id keeps two identical blocks
// in one conversation apart, and the line feeds, counted by the 2 in the reservation, mark where
// one part ends and the next begins.
std::string code_copy_key(std::string_view conversation_key, std::string_view row_id, std::string_view code) {
  std::string material;
  material.reserve(conversation_key.size() + row_id.size() + code.size() + 2);
  material.append(conversation_key).append("\n").append(row_id).append("\n").append(code);
  return "chat.code.copy." + chat::sha256_hex(material);
}

// For drawing without a chat panel: both pointers are null, so rows have no copy control or shared
// table scroll, and a request card shows its prompt alone.
AnyElement render_transcript_row(const md::RowList& rows, std::size_t n, const RowAppearance& a) {
  return render_transcript_row_in(rows, n, a, RowContext{row_element_id(n, a.compact), nullptr, nullptr});
}

// `actions` may be null here too, with the same result as the overload above. The app's address is
// used while the row is being built; click handlers are given their own app when they run.
AnyElement render_transcript_row(const md::RowList& rows, std::size_t n, const RowAppearance& a, const RowActions* actions,
                                 glaze::App& app) {
  return render_transcript_row_in(rows, n, a, RowContext{row_element_id(n, a.compact), actions, &app});
}

namespace {

// The frame sets the text size and colour that the content inherits wherever it sets none of its
// own, such as the plain text of a user message.
AnyElement render_transcript_row_in(const md::RowList& rows, std::size_t n, const RowAppearance& a, const RowContext& context) {
  if (n >= rows.size()) return glaze::into_any_element(glaze::div());
  const float size = a.compact ? kCompactTextPx : kTranscriptTextPx;
  auto frame = glaze::div()
                   .id(glaze::ElementId::name(glaze::SharedString(context.id)))
                   .w(Length::relative(1.0f))
                   .text_size(AbsoluteLength::px(size))
                   .text_color(primary(a));
  const auto& row = rows[n];
  AnyElement body;
  // A user's message is shown as typed, without Markdown. The 72 px spacer that may not shrink
  // keeps the bubble away from the left edge, which tells it from a reply.
  if (const auto* user = std::get_if<md::Text>(&row)) {
    body = glaze::into_any_element(
        pad(glaze::div(), 0, 16, 16, 16)
            .flex_row()
            .gap(DefiniteLength::px(12))
            .child(glaze::div().min_w(Length::px(72)).flex_shrink(0))
            .child(glaze::div()
                       .flex_grow(1)
                       .flex_basis(Length::px(0))
                       .min_w(Length::px(0))
                       .p(DefiniteLength::px(16))
                       .rounded(AbsoluteLength::px(theme::shape_radius(18)))
                       .bg(theme::with_alpha(primary(a), 0.08f))
                       .child(glaze::text(glaze::SharedString(*user->text)))));
  } else if (const auto* labelled = std::get_if<md::Labelled>(&row)) {
    auto column = pad(glaze::div(), 0, 16, 16, 16).flex_col().gap(DefiniteLength::px(4));
    if (!labelled->label.empty()) (void)std::move(column).child(small_text(labelled->label, secondary(a)));
    body = glaze::into_any_element(std::move(column).child(glaze::text(glaze::SharedString(*labelled->text))));
  } else if (const auto* block = std::get_if<md::Block>(&row)) {
    body = document_frame(block_body(block->document->blocks[block->index], a, context), block->is_first,
                          block->is_last ? 16.0f : 12.0f, a);
  } else if (const auto* table = std::get_if<md::TableRow>(&row)) {
    // Rows within a table have no space below, so their backgrounds join into one block. A table
    // of three rows in the middle of a reply gets 0, 0 and 12 px, and 16 instead of 12 when it
    // ends the reply.
    const bool table_end = table->row + 1 == table->document->blocks[table->block].rows.size();
    body = document_frame(table_body(*table, a, context), table->is_first,
                          table->is_last ? 16.0f : table_end ? 12.0f : 0.0f, a);
  } else {
    // The remaining row type. If the variant gains another alternative it needs a branch above, or
    // std::get throws std::bad_variant_access here.
    body = render_request_card(std::get<md::InputRequest>(row).request, a, context);
  }
  return glaze::into_any_element(std::move(frame).child(std::move(body)));
}

}  // namespace

}  // namespace halvo::ui::chat_view
