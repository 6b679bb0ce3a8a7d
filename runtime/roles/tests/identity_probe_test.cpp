/*
 * Checks the text of the two identity records, built from a hand-made executable identity and
 * provenance instead of a running program. Key order and spelling are part of what is compared,
 * since the checks match raw JSON text and do not parse it.
 */
#include "runtime/roles/identity_probe.h"

#include <gtest/gtest.h>

namespace halvo::runtime {
namespace {
namespace identity_probe_test {

// Only the revision varies between cases; the other fields are fixed so that the expected text can
// be written out.
display::ExecutableIdentity identity(std::string revision) {
  return display::ExecutableIdentity{"gui", 1, std::string(64, 'a'), std::move(revision), "/opt/halvo/bin/halvo-glaze",
                                     std::string(64, 'b'), "linux", "x86_64", 77};
}

TEST(IdentityProbe, MainRecordsDifferOnlyInTheirEntryPoint) {
  BuildProvenance provenance{std::string_view("d"), std::string_view("r")};
  auto workspace = main_identity_record(identity(std::string(40, 'c')), provenance, EntryPoint::workspace);
  auto player = main_identity_record(identity(std::string(40, 'c')), provenance, EntryPoint::music_player);
  ASSERT_TRUE(workspace && player);
  std::string expected_tail = ",\"identity_complete\":true,\"entrypoint\":\"workspace\",\"native_music_bridge\":null,"
                              "\"replacement_verified\":false}";
  EXPECT_TRUE(workspace->ends_with(expected_tail)) << *workspace;
  std::string swapped = *player;
  // The 12 is the length of "music_player". Once that one word is swapped, the two records must be
  // equal byte for byte, so any other difference between the entry points fails here.
  swapped.replace(swapped.find("music_player"), 12, "workspace");
  EXPECT_EQ(swapped, *workspace);
  EXPECT_TRUE(workspace->starts_with("{\"name\":\"Halvo\",\"implementation\":\"glaze\",\"development_only\":true,"
                                     "\"version\":\"0.1.0\",\"os\":\"linux\",\"arch\":\"x86_64\",\"source_digest\":\"d\","
                                     "\"source_revision\":\"r\",\"executable\":{\"role\":\"gui\","));
}

TEST(IdentityProbe, UncommittedSourcesAreReportedIncomplete) {
  // Both the provenance and the executable identity carry the "uncommitted" revision here. The
  // records are still produced, with the flag set to false, and they spell it differently:
  // identity_complete in the main record, identityComplete in the display helper's.
  BuildProvenance provenance{std::string_view("d"), std::string_view("uncommitted")};
  auto main = main_identity_record(identity("uncommitted"), provenance, EntryPoint::workspace);
  ASSERT_TRUE(main);
  EXPECT_NE(main->find("\"identity_complete\":false"), std::string::npos);
  auto helper = identity("uncommitted");
  helper.role = "display-helper";
  auto display = display_identity_record(helper, provenance);
  ASSERT_TRUE(display);
  EXPECT_TRUE(display->ends_with("\"pid\":77},\"identityComplete\":false}")) << *display;
}

}  // namespace identity_probe_test
}  // namespace
}  // namespace halvo::runtime
