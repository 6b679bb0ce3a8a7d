/*
 * Opening the SVG library gives either a table with its functions filled in or an error that names
 * the library.
 */
#include "glaze/app/svg_library.h"

#include <gtest/gtest.h>

namespace glaze {
namespace {
namespace svg_library_test {

TEST(GlazeSvgLibrary, OpensLibrsvgWithTheWholeTable) {
  auto library = svg_library();
  ASSERT_TRUE(library) << library.error().message;
#define GLAZE_SVG_EXPECT(name) EXPECT_NE((*library)->name, nullptr) << #name;
  // The list macro applies the check to each function it lists, and the failure message names the
  // null one.
  GLAZE_SVG_FUNCTIONS(GLAZE_SVG_EXPECT)
#undef GLAZE_SVG_EXPECT
}

TEST(GlazeSvgLibrary, AMissingLibraryIsAnErrorNamingIt) {
  auto missing = open_svg_library("libglaze-no-such-rsvg.so.2");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("SVG decoding needs libglaze-no-such-rsvg.so.2"), std::string::npos)
      << missing.error().message;
}

}  // namespace svg_library_test
}  // namespace
}  // namespace glaze
