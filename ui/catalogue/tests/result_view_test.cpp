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
      {"\u212Aelvin", "kel", TitleMatch{0, 5}},  // the Kelvin sign lowers to an ASCII k
      {"Report", "rpt", std::nullopt},
      {"Report", "  ", std::nullopt},
      {"Re", "Report", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(title_match(c.title, c.query), c.match) << c.title << " / " << c.query;
}


TEST(CatalogueResultView, KindLabelsFollowTheHit) {
  const auto content = [](const char* kind) {
    Passage passage;
    passage.object_kind = kind;
    return CatalogueRow{ContentRow{passage}};
  };
  ObjectHit app;
  app.application_id = "org.example.App";
  ObjectHit folder;
  folder.is_directory = true;
  const struct {
    CatalogueRow row;
    std::string_view label;
  } cases[] = {
      {CommandRow{}, "Command"},
      {QuicklinkRow{}, "Quicklink"},
      {content("snippet"), "Snippet"},
      {content("note"), "Note"},
      {content("document"), "Source"},
      {ObjectRow{app}, "Application"},
      {ObjectRow{folder}, "Folder"},
      {ObjectRow{}, "File"},
      {DirectPathRow{DirectPathHit{.directory = true}}, "Folder"},
      {DirectPathRow{}, "File"},
  };
  for (const auto& c : cases) EXPECT_EQ(hit_kind_label(c.row), c.label) << c.label;
}

TEST(CatalogueResultView, AnEmptyListSaysWhyAndOffersRetryAfterAFailure) {
  using S = SearchState;
  const struct {
    ResultStatus status;
    std::string text;
    bool compact_shown;
    bool retry;
  } cases[] = {
      {{"File catalogue unavailable: gone", true, S::Failed, {}}, "File catalogue unavailable: gone", true, true},
      {{{}, true, S::Idle, {}}, "Loading file catalogue…", false, false},
      {{{}, false, S::Idle, {}}, "Search all files", false, false},
      {{{}, false, S::Searching, {}}, "Searching…", false, false},
      {{{}, false, S::Updating, 3}, "3 results · Updating…", true, false},
      {{{}, false, S::Updating, {}}, "No matches yet. The search index is updating.", true, false},
      {{{}, false, S::Ready, 2}, "2 results", true, false},
      {{{}, false, S::Ready, 0}, "No matches", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(result_status_text(c.status), c.text);
    EXPECT_EQ(result_status_shown(c.status, true), c.compact_shown) << c.text;
    EXPECT_TRUE(result_status_shown(c.status, false)) << c.text;
    EXPECT_EQ(result_retry_offered(c.status), c.retry) << c.text;
  }
  EXPECT_EQ(result_element_id(4, 2), "catalogue.result.4.2");
  EXPECT_EQ(hit_element_id(4, 2), "catalogue.hit.4.2");
  EXPECT_EQ(result_action(4, 2, 9), "open:4:2:9");
  EXPECT_EQ(result_label("notes.md", "Note", "~/notes.md"), "notes.md, Note, ~/notes.md");
}

}  // namespace
}  // namespace halvo::catalogue
