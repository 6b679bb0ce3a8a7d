#include "platform/local_models/model_setup.h"

#include <gtest/gtest.h>

namespace halvo::local_models {
namespace {

TEST(SetupProgress, PrintsTheLabelAndPercentageInTheirColumns) {
  EXPECT_EQ(progress_line("Qwen3 1.7B (4-bit Q4_K_M)", 50, 100, "downloading"),
            "\rQwen3 1.7B (4-bit Q4_K_M)                 50.0%  downloading");
  EXPECT_EQ(progress_line("x", 0, 0, "verifying"), "\rx                                          0.0%  verifying");
}

}  // namespace
}  // namespace halvo::local_models
