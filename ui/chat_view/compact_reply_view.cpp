/*
 * Follows one reply for the compact bar: `follow` hands each changed text to a background parse, a
 * foreground job puts the finished rows in a slot, and `render` draws from that slot. `rows`
 * counts from the raw text instead, so a height is known while the parse still runs and `render`
 * may have nothing to show.
 */
#include "ui/chat_view/compact_reply_view.h"

#include <algorithm>

#include "glaze/app/app.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/chat_view/transcript_view.h"
#include "ui/theme/theme.h"
#include "ui/workspace_view/compact_reply.h"
#include "ui/workspace_view/refine.h"

namespace halvo::ui::chat_view {

namespace {

constexpr std::size_t kRowCharacters = 45;

// UTF-8 code points: a continuation byte starts none.
std::size_t characters(std::string_view line) {
  // The mask leaves the top two bits whether or not `char` is signed. "é" is C3 A9: C3 gives C0
  // and counts, A9 gives 80 and does not, so the result is 1.
  return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

std::size_t compact_reply_rows(std::string_view reply) {
  std::size_t rows = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = reply.find('\n', start);
    const std::size_t length = characters(reply.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // Rounds up: 45 characters take (45 + 44) / 45 = 1 row, 46 take 2. The minimum of 1 keeps
    // blank lines, so "a\n" counts 2 rows and an empty reply 1.
    rows += std::max<std::size_t>(1, (length + kRowCharacters - 1) / kRowCharacters);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return rows;
}

CompactReplyView::CompactReplyView() = default;
CompactReplyView::~CompactReplyView() = default;

void CompactReplyView::follow(std::optional<std::string> reply, bool awaiting, glaze::App& app, std::function<void()> parsed) {
  // Set before the early return, since the wait can begin or end while the text stays the same.
  awaiting_ = awaiting && !reply;
  if (reply == text_) return;
  text_ = std::move(reply);
  // The slot of the last parse goes with it: a newer text replaces what is shown once parsed.
  job_.reset();
  if (!text_) {
    slot_.reset();
    return;
  }
  auto slot = std::make_shared<workspace_view::CompactReplySlot>();
  // The parse gets its own copy of the text, so `text_` may change while it runs.
  auto parse = workspace_view::spawn_compact_reply(app.background_executor(), std::make_shared<const std::string>(*text_), slot);
  // A named job: g++ 12 destroys a capturing coroutine lambda that is a temporary twice.
  auto deliver = [this, parse = std::move(parse), parsed = std::move(parsed)]() mutable -> glaze::Future<void> {
    auto done = co_await std::move(parse);
    done.slot->store(std::move(done.rows));
    // Swapped in only after the rows are stored, and before `parsed` runs, so a redraw from that
    // callback finds the new rows.
    slot_ = std::move(done.slot);
    if (parsed) parsed();
  };
  job_ = app.foreground_executor().spawn(std::move(deliver));
}

std::optional<glaze::AnyElement> CompactReplyView::render(bool dark, std::uint8_t palette) const {
  auto area = glaze::div().id(glaze::ElementId::name("chat.compact.reply")).w(glaze::Length::relative(1.0f)).flex_col().gap(
      glaze::DefiniteLength::px(6));
  if (awaiting_) {
    auto line = glaze::div()
                    .id(glaze::ElementId::name("chat.reply.loading"))
                    .text_size(glaze::AbsoluteLength::px(13))
                    .text_color(theme::secondary_text(dark, palette))
                    .child(glaze::text(glaze::SharedString(std::string(kWaitingForResponse))));
    (void)std::move(area).child(workspace_view::refine(std::move(line), [](glaze::StyleRefinement& s) {
      s.padding.left = s.padding.right = glaze::DefiniteLength::px(12);
    }));
    return glaze::into_any_element(std::move(area));
  }
  if (!slot_) return std::nullopt;
  ui::chat_markdown::SharedTranscriptRows parsed;
  {
    // The lock covers only taking the shared rows; drawing happens after it is released.
    std::lock_guard guard(slot_->lock);
    parsed = slot_->parsed;
  }
  if (!parsed || !parsed->rows || parsed->rows->empty()) return std::nullopt;
  const RowAppearance appearance{dark, palette, true};
  for (std::size_t n = 0; n < parsed->rows->size(); ++n)
    (void)std::move(area).child(render_transcript_row(*parsed->rows, n, appearance));
  return glaze::into_any_element(std::move(area));
}

std::optional<std::size_t> CompactReplyView::rows() const {
  if (text_) return compact_reply_rows(*text_);
  if (awaiting_) return 1;
  return std::nullopt;
}

}  // namespace halvo::ui::chat_view
