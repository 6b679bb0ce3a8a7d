#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/catalogue_query/retrieval.h"
#include "platform/catalogue_service/source_operations.h"
#include "platform/catalogue_service/tests/stand_in_catalogue.h"
#include "testing/wait_for.h"

namespace halvo::catalogue_service {
namespace {
namespace citable_passages_test {

namespace cat = catalogue;
using namespace std::chrono_literals;

// What a passage search hands out is what the content walk indexed, and every passage of it can
// be cited, copied and opened: folders named like build output and a content root that is itself
// a hidden folder included. Only what the walk leaves out (a hidden folder below a root) is absent.
TEST(CitablePassages, EveryPassageASearchReturnsCanBeCited) {
  halvo::testing::TempDir dir;
  const std::string notes = dir / "notes";
  const std::string vault = dir / ".vault";
  const std::vector<std::string> indexed = {notes + "/plan.md", notes + "/build/howto.md", notes + "/Backups/2026.md",
                                            notes + "/dist/readme.md", vault + "/ideas.md"};
  for (const auto& path : indexed) dir.write(path.substr(dir.path().size() + 1), "harbour lanterns at dusk");
  dir.write("notes/.private/hidden.md", "harbour lanterns at dusk");
  records::SourceConfiguration configuration{
      .content_roots = {{notes, records::SourceKind::note}, {vault, records::SourceKind::note}}};
  auto service = testing::open_stand_in_catalogue(dir, dir / "cache/object-catalogue.sqlite", configuration);
  ASSERT_TRUE(service);
  ASSERT_TRUE(service->wait_content_pass(1, nullptr));

  std::vector<cat::Passage> found;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto access = service->retrieval_access();
        auto result = cat::retrieval::search_with_installed_policy(access, cat::QueryRequest{.query = "lanterns", .limit = 50});
        EXPECT_TRUE(result) << result.error().message;
        if (result) found = result->passages;
        return found.size() >= indexed.size();
      },
      30s));
  std::set<std::string> paths;
  for (const auto& p : found) paths.insert(p.path);
  EXPECT_EQ(paths, std::set<std::string>(indexed.begin(), indexed.end()));

  auto cited = citations(*service, found);
  ASSERT_TRUE(cited) << cited.error().message;
  EXPECT_EQ(cited->size(), found.size());
  for (const auto& p : found) {
    auto body = read_cited_body(*service, p.object_id, p.revision);
    EXPECT_TRUE(body) << p.path << ": " << body.error().message;
  }
}

}  // namespace citable_passages_test
}  // namespace
}  // namespace halvo::catalogue_service
