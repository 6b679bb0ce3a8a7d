/*
 * Tests name matching at two levels: the scoring of a single name, with no catalogue involved, and
 * the search over a whole snapshot. A match has a class, where lower is better, and a score that
 * orders names within the class; remaining ties fall to natural name order. The engine tests add
 * rows, call open() once to take the snapshot, and then compare paths in order, since the ranking
 * is part of the result. Bounds on the query, cancellation and the trace line are checked the same
 * way.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/catalogue_query/query.h"
#include "platform/catalogue_query/tests/fixture.h"

namespace halvo::catalogue {
namespace {
namespace names_engine_test {

using testing_support::CatalogueFixture;

// The query is passed both whole and split into terms. No match is an empty optional from
// score_name and becomes -1 here, outside the classes, which start at 0.
int class_of(const std::string& name, const std::string& query, const std::string& dir = "/r") {
  auto terms = query::split_terms(query);
  auto s = snapshot::score_name(name, dir, query, terms);
  return s ? s->match_class : -1;
}

TEST(FilenameMatching, ClassesScoresAndHelpers) {
  // The cases go from best to worst: the whole name (0), the name's start or its stem (1), the
  // start of a later word (2), somewhere inside a word (3), and the letters in order with gaps
  // (5). Class 4, a match through the folder, is checked further down.
  struct Case {
    const char* name;
    int expected;
  } cases[] = {{"report", 0},   {"report.txt", 1}, {"reports", 1},     {"annual report", 2},
               {"my_report", 2}, {"xreportx", 3},   {"r-e-p-o-r-t", 5}};
  for (const auto& c : cases) EXPECT_EQ(class_of(c.name, "report"), c.expected) << c.name;
  // Both names are in class 1, so the score separates them: 0 when the stem equals the query, 1
  // when one extra letter follows it.
  EXPECT_EQ(snapshot::score_name("report.txt", "/r", "report", {"report"})->score, 0u);
  EXPECT_EQ(snapshot::score_name("reports", "/r", "report", {"report"})->score, 1u);
  // The terms may appear in the name in any order.
  EXPECT_EQ(class_of("invoice_2024.pdf", "2024 invoice"), 2);
  EXPECT_EQ(class_of("a.jpg", "photos", "/r/photos"), 4);
  // A query with a slash can match across the boundary between the folder's name and the file's
  // name.
  EXPECT_EQ(class_of("a.jpg", "photos/a", "/r/photos"), 4);
  EXPECT_EQ(class_of("zzz", "qq"), -1);
  // Finding r, p and t skips e, o and r, which makes 3. The letters of port are adjacent, yet the
  // gap is 4, so letters before the first match add to it too.
  EXPECT_EQ(snapshot::subsequence_gap("report", "rpt"), 3u);
  EXPECT_EQ(snapshot::subsequence_gap("report", "port"), 4u);
  EXPECT_FALSE(snapshot::subsequence_gap("report", ""));
  EXPECT_EQ(snapshot::match_kind("café au lait", "au"), 2);
  // A leading dot does not start an extension, so all seven characters are the stem. Of several
  // extensions only the last is cut, leaving a.tar.
  EXPECT_EQ(snapshot::stem_length(".bashrc"), 7u);
  EXPECT_EQ(snapshot::stem_length("a.tar.gz"), 5u);
}

struct Engine {
  CatalogueFixture f;
  snapshot::NamesSnapshot names;
  query::SnapshotCaches caches;
  void open() { names = f.snapshot(); }
  // Search errors are passed on for tests to read their message. A limit of zero becomes 50, so a
  // request that leaves it at zero still gets rows.
  Result<std::vector<std::string>> run(QueryRequest request) {
    if (request.limit == 0) request.limit = 50;
    auto rows = HALVO_TRY(query::search_names_snapshot(names, caches, request, nullptr, {1}, {}));
    std::vector<std::string> out;
    for (auto r : rows) out.push_back(query::row_path(names, r));
    return out;
  }
  std::vector<std::string> paths(const std::string& text, std::vector<std::string> patterns = {},
                                 std::string sort = "", std::uint64_t limit = 50) {
    QueryRequest request;
    request.query = text;
    request.ignored_patterns = std::move(patterns);
    request.sort = std::move(sort);
    request.limit = limit;
    auto out = run(request);
    EXPECT_TRUE(out) << out.error().message;
    return out ? *out : std::vector<std::string>{};
  }
};

TEST(FilenameEngine, RanksOneHitPerObjectBestFirst) {
  Engine e;
  std::int64_t id = 1;
  // The ids follow this mixed order, so the ranked list below cannot be mere insertion order.
  for (auto* p : {"/r/reports", "/r/annual report", "/r/report", "/r/xreportx", "/r/report.txt", "/r/my_report",
                  "/r/r-e-p-o-r-t", "/r/other"})
    e.f.add(id++, p);
  e.open();
  // my_report precedes annual report although both are in class 2 and natural order would reverse
  // them, so the score decides. The name other does not match and is absent.
  EXPECT_EQ(e.paths("report"), (std::vector<std::string>{"/r/report", "/r/report.txt", "/r/reports",
                                                         "/r/my_report", "/r/annual report", "/r/xreportx",
                                                         "/r/r-e-p-o-r-t"}));
  EXPECT_EQ(e.paths("report", {}, "", 2).size(), 2u);
  EXPECT_TRUE(e.paths("").empty());
}

TEST(FilenameEngine, FewAdmittedNamesAreReachedThroughTheirRows) {
  Engine e;
  for (int i = 0; i < 30; ++i) e.f.add(100 + i, "/r/filler" + std::to_string(i));
  e.f.add(1, "/r/a", 1);
  e.f.add(2, "/r/a/unique.txt");
  e.f.add(3, "/r/b", 1);
  e.f.add(4, "/r/b/unique.txt");
  e.open();
  // The same file name in two folders gives two hits, one for each object, ordered by path.
  EXPECT_EQ(e.paths("uniq"), (std::vector<std::string>{"/r/a/unique.txt", "/r/b/unique.txt"}));
  // The letters u, n and q occur only with a gap, so this reaches the same rows through the
  // weakest kind of match.
  EXPECT_EQ(e.paths("unq"), (std::vector<std::string>{"/r/a/unique.txt", "/r/b/unique.txt"}));
}

// A term that a folder's name holds reaches the rows inside that folder (and below it) without
// a walk over every row; the answer is the one the plain walk gives.
TEST(FilenameEngine, FolderMatchedTermsReachTheFolderRows) {
  Engine e;
  for (int i = 0; i < 80; ++i) e.f.add(100 + i, "/r/filler" + std::to_string(i));
  e.f.add(1, "/r/x4217", 1);
  e.f.add(2, "/r/x4217/invoice.txt");
  e.f.add(3, "/r/x4217/other.txt");
  e.f.add(4, "/r/x4217/sub", 1);
  e.f.add(5, "/r/x4217/sub/invoice b.txt");
  e.f.add(6, "/r/invoice 4217.pdf");
  e.f.add(7, "/r/invoice.txt");
  e.f.add(8, "/r/y/invoice 4271.txt");
  e.open();
  // The PDF leads because its own name holds both terms. The other two get 4217 from the folder
  // x4217, one of them from two levels up. other.txt and /r/invoice.txt each lack a term, and 4271
  // has the digits in the wrong order even for a match with gaps.
  const std::vector<std::string> expected = {"/r/invoice 4217.pdf", "/r/x4217/invoice.txt",
                                             "/r/x4217/sub/invoice b.txt"};
  EXPECT_EQ(e.paths("invoice 4217"), expected);
  EXPECT_EQ(e.paths("4217 invoice"), expected);
  // Many rows under the folder: the engine walks the rows in order instead, with the same answer.
  Engine wide;
  for (int i = 0; i < 40; ++i) wide.f.add(100 + i, "/r/x4217/filler" + std::to_string(i));
  wide.f.add(1, "/r/x4217", 1);
  wide.f.add(2, "/r/x4217/invoice.txt");
  wide.f.add(6, "/r/invoice 4217.pdf");
  wide.open();
  EXPECT_EQ(wide.paths("invoice 4217"), (std::vector<std::string>{"/r/invoice 4217.pdf", "/r/x4217/invoice.txt"}));
}

// Rows are visited in byte order of their names, ties of class and score go to the natural
// order: a later-visited row with an equal score and an earlier name still takes the place.
TEST(FilenameEngine, AFullListKeepsTheBestOfEqualScores) {
  Engine e;
  e.f.add(1, "/r/a10 report.txt");
  e.f.add(2, "/r/a9x report.txt");
  e.f.add(3, "/r/a11 report.txt");
  e.f.add(4, "/r/a12 report long.txt");
  e.open();
  // In byte order a10, a11 and a12 come before a9x, so with a limit of 1 the list is already full
  // when the best name arrives. Natural order compares the digits as numbers and puts 9 before 10.
  EXPECT_EQ(e.paths("report a", {}, "", 1), (std::vector<std::string>{"/r/a9x report.txt"}));
  EXPECT_EQ(e.paths("report a", {}, "", 3),
            (std::vector<std::string>{"/r/a9x report.txt", "/r/a10 report.txt", "/r/a11 report.txt"}));
}

TEST(FilenameEngine, NameOrderIsNaturalEvenWithALimit) {
  Engine e;
  e.f.add(1, "/r/file10");
  e.f.add(2, "/r/file2");
  e.f.add(3, "/r/file11");
  e.f.add(4, "/r/file1");
  e.open();
  // In byte order the first two names would be file1 and file10. Cutting the list before the
  // natural sort would therefore lose file2.
  EXPECT_EQ(e.paths("", {}, "name", 2), (std::vector<std::string>{"/r/file1", "/r/file2"}));
  EXPECT_EQ(e.paths("file", {}, "name", 3), (std::vector<std::string>{"/r/file1", "/r/file2", "/r/file10"}));
}

TEST(FilenameEngine, PatternsTypesAndFolders) {
  Engine e;
  e.f.add(1, "/r/Cache", 1);
  e.f.add(2, "/r/Cache/inner.txt");
  e.f.add(3, "/r/a.tmp");
  e.f.add(4, "/r/a.txt");
  e.f.add(5, "/r/Photos", 1);
  e.f.add(6, "/r/Photos/a.jpg");
  e.open();
  // Patterns ignore case, and one that matches a folder also removes what lies inside. Of the five
  // names found without patterns, a.txt and Photos/a.jpg remain.
  EXPECT_EQ(e.paths("a", {"*.TMP", "cache"}, "", 50).size(),
            e.paths("a", {}, "", 50).size() - 3);  // a.tmp, Cache and Cache/inner.txt gone
  // This is the engine's own order, with the folder's exact match ahead of the file found only
  // through it. list_names classes hits again afterwards and puts such a file first.
  auto photos = e.paths("photos");
  EXPECT_EQ(photos, (std::vector<std::string>{"/r/Photos", "/r/Photos/a.jpg"}));
  // The folder above Photos is r, so a query path that names another parent matches nothing.
  EXPECT_EQ(e.paths("dir/photos/a.j").size(), 0u);
  EXPECT_EQ(e.paths("photos/a").front(), "/r/Photos/a.jpg");
  QueryRequest both;
  // Types must all hold at once, and no row is both a file and a folder.
  both.types = {"file", "folder"};
  both.limit = 50;
  EXPECT_TRUE(e.run(both)->empty());
  QueryRequest folders;
  folders.types = {"folder"};
  folders.limit = 50;
  EXPECT_EQ(e.run(folders)->size(), 2u);
}

TEST(FilenameEngine, BoundsAndCancellation) {
  Engine e;
  e.f.add(1, "/r/a");
  e.open();
  EXPECT_TRUE(e.run(QueryRequest{.query = std::string(1024, 'a'), .limit = 5}));
  auto long_query = e.run(QueryRequest{.query = std::string(1025, 'a'), .limit = 5});
  ASSERT_FALSE(long_query);
  EXPECT_EQ(long_query.error().message, "File search query is too long or invalid");
  // The trailing space makes the extra letter a 65th term instead of lengthening the last one. At
  // 129 characters the text is well under the length bound, so only the term count can refuse it.
  std::string terms;
  for (int i = 0; i < 64; ++i) terms += "a ";
  EXPECT_TRUE(e.run(QueryRequest{.query = terms, .limit = 5}));
  auto too_many = e.run(QueryRequest{.query = terms + "a", .limit = 5});
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "Too many search terms");
  QueryRequest cancelled{.query = "a", .limit = 5};
  // The flag is set before the search starts, so even a catalogue with one row must notice it and
  // return an error, not a partial list.
  cancelled.cancel = std::make_shared<std::atomic<bool>>(true);
  auto out = e.run(cancelled);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Query interrupted by cancellation");
}

TEST(FilenameEngine, TraceLineEvenForAnEmptyVariable) {
  Engine e;
  e.f.add(1, "/r/report");
  e.open();
  ::setenv("HALVO_TRACE_FILENAME_QUERY", "", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(e.paths("Report").size(), 1u);
  std::string line = ::testing::internal::GetCapturedStderr();
  ::unsetenv("HALVO_TRACE_FILENAME_QUERY");
  // The traced query is in lower case although it was typed as Report.
  EXPECT_TRUE(line.starts_with("{\"filenameQuery\":\"report\",\"engineMS\":")) << line;
  EXPECT_NE(line.find("\"inserted\":1}\n"), std::string::npos) << line;
}

TEST(FilenameEngine, ModifiedOrderAndScopeRoots) {
  Engine e;
  e.f.add(1, "/r/old", 0, 10);
  e.f.add(2, "/r/new", 0, 30);
  e.f.add(3, "/r/sub", 1, 20);
  e.f.add(4, "/r/sub/inside", 0, 5);
  e.open();
  // Folders and files are mixed by time alone: 30, 20, 10, 5.
  EXPECT_EQ(e.paths("", {}, "modified"), (std::vector<std::string>{"/r/new", "/r/sub", "/r/old", "/r/sub/inside"}));
  // The scope takes in the root folder itself as well as its contents; inside sorts before sub by
  // name.
  QueryRequest scoped{.query = "", .limit = 50, .roots = {"/r/sub"}, .sort = "name"};
  EXPECT_EQ(*e.run(scoped), (std::vector<std::string>{"/r/sub/inside", "/r/sub"}));
}

}  // namespace names_engine_test
}  // namespace
}  // namespace halvo::catalogue
