#include <gtest/gtest.h>

#include "testing/run_program.h"

namespace halvo::plugins {
namespace {

// The built library through a C program that knows only dlopen and free (AddressSanitizer and
// LeakSanitizer in the host catch unreleased or overrun replies).
TEST(SkillEntryTest, CHostRunsTheChecklistThroughTheExportedEntry) {
  halvo::testing::ProgramOptions options;
  options.args = {halvo::testing::build_dir() + "/lib/libhalvo_runtime.so"};
  options.env["ASAN_OPTIONS"] = std::string("detect_leaks=1");
  auto run = halvo::testing::run_program(halvo::testing::test_artifact("halvo_skill_host"), options);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

}  // namespace
}  // namespace halvo::plugins
