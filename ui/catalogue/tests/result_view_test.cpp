// The row's path and title match: the home folder written "~" only for itself and what lies
// under it, and the first case-insensitive place of the query in the title.
#include "ui/catalogue/result_view.h"

#include <gtest/gtest.h>

namespace halvo::catalogue {
namespace {

TEST(CatalogueResultView, PathsUnderTheHomeFolderAreWrittenWithATilde) {
  struct Case {
    const char* path;
    const char* home;
    const char* shown;
  };
  const Case cases[] = {
      {"/home/ann", "/home/ann", "~"},
      {"/home/ann/notes/a.md", "/home/ann", "~/notes/a.md"},
      {"/home/ann", "/home/ann/", "~"},
      {"/home/annex/a.md", "/home/ann", "/home/annex/a.md"},
      {"/srv/data", "/home/ann", "/srv/data"},
      {"/home/ann/a", "", "/home/ann/a"},
      {"/etc/hosts", "/", "/etc/hosts"},
  };
  for (const auto& c : cases) EXPECT_EQ(home_relative(c.path, c.home), c.shown) << c.path << " under " << c.home;
}

TEST(CatalogueResultView, TheFirstCaseInsensitivePlaceOfTheQueryIsMatched) {
  struct Case {
    const char* title;
    const char* query;
    std::optional<TitleMatch> match;
  };
  const Case cases[] = {
      {"Read Me", "me", TitleMatch{5, 7}},
      {"README", "me", TitleMatch{4, 6}},
      {"Mme Memo", "ME", TitleMatch{1, 3}},
      {"Ein ÄPFEL", "äpf", TitleMatch{4, 8}},
      {"Report", "rpt", std::nullopt},
      {"Report", "  ", std::nullopt},
      {"Re", "Report", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(title_match(c.title, c.query), c.match) << c.title << " / " << c.query;
}

}  // namespace
}  // namespace halvo::catalogue
