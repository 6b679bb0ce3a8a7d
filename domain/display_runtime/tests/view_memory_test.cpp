/*
 * Runs the two view memory functions on a bare `ViewMemory` and checks which fields change and
 * which stay.
 */
#include <gtest/gtest.h>

#include "domain/display_runtime/view_memory.h"

namespace halvo::display {
namespace {
namespace view_memory_test {

// Project and expiry are the same for each view, so two test views differ by id and URL alone.
DisplaySession view(std::string id, std::string url) {
  DisplaySession session;
  session.id = std::move(id);
  session.project = "project";
  session.url = std::move(url);
  session.expires_at = 100.0;
  return session;
}

TEST(DisplayViewMemory, RemembersOrdinaryViewsOnly) {
  ViewMemory memory;
  remember_current_view(memory);
  EXPECT_FALSE(memory.remembered_view);

  memory.current_view = view("a", "http://localhost:3000/");
  remember_current_view(memory);
  remember_current_view(memory);
  EXPECT_EQ(memory.remembered_view, memory.current_view);

  // The music view becomes current here, but it must not replace the remembered "a".
  memory.current_view = view("music", "http://127.0.0.1:43121/spotify");
  remember_current_view(memory);
  EXPECT_EQ(memory.remembered_view->id, "a");
}

TEST(DisplayViewMemory, ForgettingKeepsTheRememberedView) {
  ViewMemory memory;
  memory.current_view = view("a", "http://localhost:3000/");
  remember_current_view(memory);
  forget_current_view(memory, "The view expired.");
  EXPECT_FALSE(memory.current_view);
  EXPECT_EQ(memory.remembered_view->id, "a");
  EXPECT_EQ(memory.status_text, "The view expired.");
}

}  // namespace view_memory_test
}  // namespace
}  // namespace halvo::display
