// Planning and writing the startup receipt on the real file system.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "runtime/roles/build_provenance.h"
#include "testing/temp_dir.h"
#include "ui/workspace/startup_receipt.h"

namespace halvo::workspace {
namespace {
namespace startup_receipt_test {

// Binary mode keeps the bytes exactly as written. A file that cannot be opened reads as an empty
// string rather than failing.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A digest and revision of the shape a committed build records.
constexpr std::string_view kDigest = "8ea24928d3c72baafbc8e2e98fe06efa9a10640645b316a30882c7999cd76022";
constexpr std::string_view kRevision = "7fdbb327fd2f1aa85d0fef450aa2365e3acc40c9";

// Two kinds of refusal are told apart by message: a final name that is not fresh, and a parent
// directory that is not in canonical form.
TEST(StartupReceiptPlan, PathChecks) {
  halvo::testing::TempDir dir;
  const std::string existing = dir.write("existing.json", "{}");
  ASSERT_EQ(::symlink(existing.c_str(), (dir / "link.json").c_str()), 0);
  // Nothing is ever created at "nowhere", so a check that follows this link finds no file.
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling.json").c_str()), 0);
  ::mkdir((dir / "real").c_str(), 0700);
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "linked").c_str()), 0);
  struct Case {
    std::string path;
    std::string_view error;
  };
  // The last two paths lead to directories that exist, one through a symbolic link and one through
  // "..", and are refused for the way the parent is spelled. A path ending in a slash, such as
  // "real/", fails the fresh-path check instead.
  const Case cases[] = {
      {"relative.json", kReceiptNeedsFreshPath},
      {"", kReceiptNeedsFreshPath},
      {existing, kReceiptNeedsFreshPath},
      {dir / "link.json", kReceiptNeedsFreshPath},
      {dir / "real/", kReceiptNeedsFreshPath},
      {dir / "missing/receipt.json", kReceiptNeedsCanonicalParent},
      {dir / "linked/receipt.json", kReceiptNeedsCanonicalParent},
      {dir / "real/../receipt.json", kReceiptNeedsCanonicalParent},
  };
  for (const Case& c : cases) {
    auto plan = plan_startup_receipt(c.path, kDigest, kRevision);
    ASSERT_FALSE(plan) << c.path;
    EXPECT_EQ(plan.error().message, c.error) << c.path;
  }
  // A dangling link passes the plan; the final link step refuses it.
  auto dangling = plan_startup_receipt(dir / "dangling.json", kDigest, kRevision);
  ASSERT_TRUE(dangling) << dangling.error().message;
  EXPECT_FALSE(write_receipt_file(dir / "dangling.json", "{}"));
  auto fresh = plan_startup_receipt(dir / "real/receipt.json", kDigest, kRevision);
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ(fresh->identity.role, "gui");
  // The path is the one just accepted and only the revision differs, so the refusal can come from
  // nothing else.
  EXPECT_EQ(plan_startup_receipt(dir / "real/receipt.json", kDigest, "uncommitted").error().message, kReceiptNeedsIdentity);
}

// The limit is inclusive: exactly kMaxReceiptBytes bytes are written, and one byte more is
// refused. A second write to the same name fails and leaves the first contents in place.
TEST(StartupReceiptWrite, BoundedOnceAndNeverOverAnExistingFile) {
  halvo::testing::TempDir dir;
  const std::string exact(kMaxReceiptBytes, 'x');
  ASSERT_TRUE(write_receipt_file(dir / "exact.json", exact));
  EXPECT_EQ(read_file(dir / "exact.json"), exact);
  auto too_large = write_receipt_file(dir / "large.json", exact + "x");
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message, kReceiptTooLarge);
  EXPECT_FALSE(write_receipt_file(dir / "exact.json", "other"));
  EXPECT_EQ(read_file(dir / "exact.json"), exact);
  // No temporary file is left behind.
  std::size_t entries = 0;
  // The single entry is exact.json, so neither the oversized write nor the refused second one left
  // anything in the directory.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(StartupReceiptDocument, MembersInOrderPrettyWithoutTrailingLineFeed) {
  halvo::testing::TempDir dir;
  auto plan = plan_startup_receipt(dir / "receipt.json", kDigest, kRevision);
  ASSERT_TRUE(plan) << plan.error().message;
  glaze::CandidateFrameToken token{{1, 1}, 1};
  // The pair {1, 1} is printed as 1v1 and the last number as the generation.
  EXPECT_EQ(frame_token_text(token), "FrameActivationToken { window: WindowId(1v1), generation: 1 }");
  auto document = startup_receipt_document(*plan, token, ReceiptWindow{{{10, 20}, {440, 104}}, 1});
  ASSERT_TRUE(document) << document.error().message;
  // Fixes the two-space indentation and the opening members byte for byte, which parsing the
  // document would not check.
  EXPECT_TRUE(document->starts_with("{\n  \"schema_version\": 1,\n  \"kind\": \"development-startup-frame\",\n  \"identity\": {\n    \"role\": \"gui\""))
      << *document;
  EXPECT_TRUE(document->ends_with("  \"installed\": false\n}")) << *document;
  const std::vector<std::string_view> order = {"schema_version", "kind", "identity", "frame_token", "frame_activated",
                                               "input_frame_ready", "window", "observed_at", "pixel_verified",
                                               "rendered_parity_verified", "replacement_certified", "installed"};
  std::size_t at = 0;
  for (std::string_view key : order) {
    // The line feed and exactly two spaces restrict the match to top-level members, since nested
    // ones are indented further. Each search starts where the previous key was found, so a member
    // out of order is not found.
    const std::size_t found = document->find("\n  \"" + std::string(key) + "\": ", at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  // The window's origin was given as the integer 10 and is written with a decimal point.
  EXPECT_NE(document->find("\"x\": 10.0"), std::string::npos);
  // An empty array stays on one line, and the comma and braces inside the string "x,{y}" cause no
  // line break or indentation.
  EXPECT_EQ(pretty_json(R"({"a":[],"b":{"c":"x,{y}"}})"), "{\n  \"a\": [],\n  \"b\": {\n    \"c\": \"x,{y}\"\n  }\n}");
}

}  // namespace startup_receipt_test
}  // namespace
}  // namespace halvo::workspace
