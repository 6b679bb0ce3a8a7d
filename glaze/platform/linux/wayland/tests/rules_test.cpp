#include "glaze/platform/linux/wayland/rules.h"

#include <gtest/gtest.h>

namespace glaze::wayland {
namespace {

TEST(WaylandRules, Placeholder) { EXPECT_TRUE(true); }

}  // namespace
}  // namespace glaze::wayland
