// The compact reply parsed on a worker (and let go when its job is dropped first), and the
// music backdrop painted inset in its canvas.

#include "ui/workspace_view/compact_reply.h"

#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "testing/glaze/window_fixture.h"

namespace halvo::workspace_view {
namespace {
namespace compact_reply_test {

namespace md = ui::chat_markdown;

TEST(CompactReply, ParsedOnAWorkerIntoTheSlot) {
  glaze::test::WindowTest t;
  auto* dispatcher = t.platform->dispatcher().get();
  auto text = std::make_shared<const std::string>("# Plan\n\nFirst *this*, then that.");
  auto slot = std::make_shared<CompactReplySlot>();
  std::optional<CompactReplyParsed> parsed;
  // The job shares both the text and the slot, so the test can watch the slot while the parse is
  // still waiting.
  auto job = t.with([&](glaze::App& app) { return spawn_compact_reply(app.background_executor(), text, slot); });
  // The coroutine owns the job and is itself held in done until the dispatcher has run. Dropping
  // the job earlier would cancel the parse, as the next test shows.
  auto done = t.with([&](glaze::App& app) {
    return app.foreground_executor().spawn([&parsed, job = std::move(job)]() mutable -> glaze::Future<void> {
      parsed = co_await job;
    });
  });
  EXPECT_FALSE(slot->finished) << "nothing runs before the worker does";
  dispatcher->run_until_parked();
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(slot->finished);
  EXPECT_EQ(parsed->slot, slot);
  ASSERT_TRUE(parsed->rows && parsed->rows->rows);
  const auto& rows = *parsed->rows->rows;
  // The blank line in the source separates the two blocks; the emphasis inside the paragraph makes
  // no row of its own.
  ASSERT_EQ(rows.size(), 2u) << "a heading block and a paragraph block";
  EXPECT_TRUE(std::holds_alternative<md::Block>(rows[0]));
  ASSERT_EQ(parsed->rows->snapshot->entries.size(), 1u);
  const auto& entry = std::get<md::MessageEntry>(parsed->rows->snapshot->entries[0]);
  EXPECT_EQ(entry.key, "compact.reply");
  EXPECT_EQ(entry.role, "assistant");
  EXPECT_EQ(entry.text, text) << "the reply is shared, not copied";
  // Finishing and storing are separate steps: finished was already true before this call, which
  // keeps the same rows object in the slot.
  slot->store(parsed->rows);
  EXPECT_EQ(slot->parsed, parsed->rows);
}

TEST(CompactReply, AJobDroppedBeforeItRunsParsesNothingAndLetsTheTextGo) {
  glaze::test::WindowTest t;
  auto text = std::make_shared<const std::string>("a reply");
  auto slot = std::make_shared<CompactReplySlot>();
  {
    auto job = t.with([&](glaze::App& app) { return spawn_compact_reply(app.background_executor(), text, slot); });
    // Shows that the job holds a reference of its own, so the count of 1 further down proves that
    // dropping the job released it.
    EXPECT_GT(text.use_count(), 1);
  }
  // Runs the dispatcher after the drop, so that any work still queued would have its chance to set
  // finished.
  t.platform->dispatcher()->run_until_parked();
  EXPECT_FALSE(slot->finished);
  EXPECT_EQ(text.use_count(), 1);
  EXPECT_EQ(slot.use_count(), 1);
}

TEST(MusicCanvas, PaintsTheShapeInsetOnEverySide) {
  // The inset is taken from both sides: 100 less 8 is 92, and 60 less 8 is 52.
  EXPECT_EQ(inset_bounds({{0, 0}, {100, 60}}, 4), (glaze::Bounds<float>{{4, 4}, {92, 52}}));
  // 6 less 8 would be negative, so the size stops at 0 while the origin still moves by 4.
  EXPECT_EQ(inset_bounds({{10, 20}, {6, 6}}, 4), (glaze::Bounds<float>{{14, 24}, {0, 0}}));
  glaze::test::WindowTest t;
  std::vector<glaze::Bounds<float>> painted;
  t.open([&](glaze::Window&, glaze::App&) {
    auto failing = [&](glaze::Bounds<float> b, glaze::Window&, glaze::App&) -> Status {
      // The bounds are recorded before the failure is returned, so the test sees the call even
      // though nothing is drawn.
      painted.push_back(b);
      return fail("the shape is not ready");
    };
    return glaze::into_any_element(glaze::div().size_full().child(
        glaze::div().w(glaze::Length::px(100)).h(glaze::Length::px(60)).child(music_canvas(failing, 4))));
  });
  t.update_window([](glaze::Window& w, glaze::App&) {
    w.refresh();
    return 0;
  });
  t.native->simulate_frame_request();
  t.platform->dispatcher()->run_until_parked();
  ASSERT_FALSE(painted.empty()) << "the canvas was not painted";
  // The canvas may be painted in more than one frame, so only the latest bounds are compared. It
  // sits at the window's origin, which makes them equal to the first case above.
  EXPECT_EQ(painted.back(), (glaze::Bounds<float>{{4, 4}, {92, 52}}));
}

}  // namespace compact_reply_test
}  // namespace
}  // namespace halvo::workspace_view
