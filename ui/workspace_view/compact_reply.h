#pragma once
// Two jobs the views hand to the framework: the compact bar's latest reply, parsed as chat
// Markdown on a worker thread, and the music panel's backdrop shape painted through a canvas
// inset inside the element's bounds.
//
//   auto slot = std::make_shared<CompactReplySlot>();
//   auto job = spawn_compact_reply(app.background_executor(), reply_text, slot);
//   // on the main thread, when it completes: slot->store(co_await std::move(job));

#include <functional>
#include <memory>
#include <mutex>

#include "foundation/result.h"
#include "glaze/app/executor.h"
#include "glaze/elements/canvas.h"
#include "ui/chat_markdown/transcript_rows.h"

namespace halvo::workspace_view {

inline constexpr std::string_view kCompactReplyKey = "compact.reply";

// Where the parsed reply is kept for the compact reply view; a new job gets a new slot, and
// the old one goes with its last holder.
struct CompactReplySlot {
  mutable std::mutex lock;
  bool finished = false;  // the job has parsed
  ui::chat_markdown::SharedTranscriptRows parsed;  // stored by the main thread
  void store(ui::chat_markdown::SharedTranscriptRows rows) {
    std::lock_guard guard(lock);
    parsed = std::move(rows);
  }
};
using CompactReplySlotHandle = std::shared_ptr<CompactReplySlot>;

// The one-message list the parser reads: the reply as the assistant's message "compact.reply";
// the text is shared, not copied.
ui::chat_markdown::SharedSnapshot compact_reply_input(ui::chat_markdown::SharedText reply);

struct CompactReplyParsed {
  ui::chat_markdown::SharedTranscriptRows rows;
  CompactReplySlotHandle slot;
};
// Parses on a worker; a job dropped before it runs parses nothing and lets the text go.
glaze::Task<CompactReplyParsed> spawn_compact_reply(const glaze::BackgroundExecutor& background,
                                                    ui::chat_markdown::SharedText reply, CompactReplySlotHandle slot);

// `bounds` moved in by `inset` on every side.
glaze::Bounds<float> inset_bounds(glaze::Bounds<float> bounds, float inset);
// The music backdrop: a canvas that paints the shape in its bounds inset by `inset`; a paint
// failure leaves the shape out of that frame.
using ShapePaint = std::function<Status(glaze::Bounds<float>, glaze::Window&, glaze::App&)>;
glaze::Canvas<std::monostate> music_canvas(ShapePaint paint_shape, float inset);

}  // namespace halvo::workspace_view
