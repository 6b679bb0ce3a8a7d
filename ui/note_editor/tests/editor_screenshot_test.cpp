// The note editor drawn in a real X11 window (Xvfb, Mesa's software Vulkan), read back from the
// X server and compared with the committed images: the Markdown pieces styled in place, a
// wrapped paragraph and a selection across a line break. HALVO_NOTE_EDITOR_WRITE_GOLDEN=1
// writes the images instead.

#include <gtest/gtest.h>

#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "glaze/window/window.h"
#include "testing/glaze/window_screenshot.h"
#include "ui/note_editor/editor.h"
#include "ui/theme/resolved_fonts.h"
#include "ui/theme/theme.h"

namespace halvo::editor {
namespace {

using halvo::testing::settled_screenshot;

constexpr const char* kMono = "DejaVu Sans Mono";

const char* const kNote =
    "# Trip to Évora\n"
    "Bring **two** maps and *one* `torch`; see [the route](https://example.org/r).\n"
    "```\n"
    "**not strong** in a fence\n"
    "```\n"
    "A long paragraph that the editor wraps onto a second row at this width without losing a word.";

struct EditorRoot {
  glaze::Entity<Editor> editor;
  glaze::AnyElement render(glaze::Window&, glaze::Context<EditorRoot>&) {
    auto box = glaze::div().size_full().bg(theme::grey(0.09f, 1));
    box.base_style().text_style().font_family = glaze::SharedString(kMono);
    return glaze::into_any_element(std::move(box).child(editor));
  }
};

std::optional<glaze::gpu::testing::RgbaImage> shoot(bool document) {
  fonts::publish_resolved_fonts(kMono, kMono);
  return settled_screenshot(420, 300, [&](glaze::App& app, const glaze::WindowOptions& options) {
    auto handle = glaze::Window::open<EditorRoot>(app, options, [&](glaze::Window&, glaze::App& app) {
      auto editor = app.new_entity<Editor>([&](glaze::Context<Editor>& cx) {
        Editor e = document ? Editor::new_document(kNote, cx) : Editor::create(kNote, cx);
        e.set_appearance(true, 1, cx);
        return e;
      });
      // From inside "maps" on the second line to the start of the fence's first line.
      editor.update(app, [](Editor& e, glaze::Context<Editor>& cx) { e.set_selection(32, 98, cx); });
      return app.new_entity<EditorRoot>([&](glaze::Context<EditorRoot>&) { return EditorRoot{editor}; });
    });
    EXPECT_TRUE(handle) << handle.error().describe();
    return handle.has_value();
  });
}

void expect_golden(const std::string& name, const std::optional<glaze::gpu::testing::RgbaImage>& shot) {
  halvo::testing::expect_matches_golden({HALVO_NOTE_EDITOR_GOLDEN_DIR, "HALVO_NOTE_EDITOR_WRITE_GOLDEN", 16, 0.01}, name, shot);
}

TEST(EditorScreenshot, NoteAndDocumentMatchTheirGoldens) {
  expect_golden("note", shoot(false));
  expect_golden("document", shoot(true));
}

}  // namespace
}  // namespace halvo::editor
