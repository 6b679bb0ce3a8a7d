/*
 * Wraps a reply in a one-message transcript, turns it into rows on a background executor, and
 * paints a caller's shape through an inset canvas. The parse task owns its input and its slot,
 * marks the slot finished under the lock, then hands back rows and slot together for the caller to
 * store.
 */
#include "ui/workspace_view/compact_reply.h"

#include <algorithm>

namespace halvo::workspace_view {

namespace md = ui::chat_markdown;

md::SharedSnapshot compact_reply_input(md::SharedText reply) {
  auto snapshot = std::make_shared<md::TranscriptSnapshot>();
  snapshot->entries.push_back(md::MessageEntry{std::string(kCompactReplyKey), "assistant", std::move(reply)});
  return snapshot;
}

glaze::Task<CompactReplyParsed> spawn_compact_reply(const glaze::BackgroundExecutor& background, md::SharedText reply,
                                                    CompactReplySlotHandle slot) {
  return background.spawn([input = compact_reply_input(std::move(reply)), slot = std::move(slot)]() mutable {
    auto rows = md::build_transcript_rows(input, nullptr);
    // The job lets go of its snapshot before `finished` is set.
    input.reset();
    {
      std::lock_guard guard(slot->lock);
      // This turns true before anyone stores the rows, so a reader can find `finished` set and
      // `parsed` still empty.
      slot->finished = true;
    }
    return CompactReplyParsed{std::move(rows), std::move(slot)};
  });
}

glaze::Bounds<float> inset_bounds(glaze::Bounds<float> bounds, float inset) {
  // The size loses the inset twice and stops at 0: width 10 with inset 6 gives 0, not -2.
  return {{bounds.origin.x + inset, bounds.origin.y + inset},
          {std::max(0.0f, bounds.size.width - 2 * inset), std::max(0.0f, bounds.size.height - 2 * inset)}};
}

glaze::Canvas<std::monostate> music_canvas(ShapePaint paint_shape, float inset) {
  return glaze::canvas<std::monostate>(
      [](glaze::Bounds<float>, glaze::Window&, glaze::App&) { return std::monostate{}; },
      [paint_shape = std::move(paint_shape), inset](glaze::Bounds<float> bounds, std::monostate&, glaze::Window& window,
                                                    glaze::App& app) {
        if (paint_shape) (void)paint_shape(inset_bounds(bounds, inset), window, app);
      });
}

}  // namespace halvo::workspace_view
