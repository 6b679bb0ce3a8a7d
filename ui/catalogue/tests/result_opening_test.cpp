// What opening a result starts: an application result names its program, and a file's default
// application is asked through a stand-in xdg-open whose answer becomes the user's sentence.
#include "ui/catalogue/result_opening.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue {
namespace {
namespace result_opening_test {

ObjectRow object(std::string path, std::optional<std::string> application = std::nullopt, bool directory = false) {
  ObjectRow row;
  row.hit.path = std::move(path);
  row.hit.application_id = std::move(application);
  row.hit.is_directory = directory;
  return row;
}

TEST(ResultOpening, OnlyApplicationResultsNameAProgram) {
  struct Case {
    CatalogueRow row;
    std::optional<std::string> program;
  };
  const Case cases[] = {
      {object("/usr/share/applications/xterm.desktop"), "xterm"},
      {object("/usr/share/applications/org.gnome.Calculator.desktop", "org.gnome.Calculator"), "org.gnome.Calculator"},
      {object("/home/ann/report.pdf"), std::nullopt},
      {object("/home/ann/apps.desktop", std::nullopt, true), std::nullopt},
      {ContentHit{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(application_of(c.row), c.program) << row_path(c.row);
}

TEST(ResultOpening, TheDefaultApplicationsAnswerIsSaid) {
  testing::TempDir dir;
  const std::string bin = dir / "bin";
  ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  testing::ScopedEnv path("PATH", bin + ":" + old_path);
  struct Case {
    const char* script;
    std::optional<std::string> said;
  };
  const Case cases[] = {
      {"exit 0", std::nullopt},
      {"exit 3", "No application is set up to open report.pdf."},
      {"exit 2", "report.pdf could not be opened: the file is missing."},
      {"exit 4", "report.pdf could not be opened by its default application."},
      // Still running when the verdict is due: the application is up.
      {"sleep 1", std::nullopt},
  };
  for (const auto& c : cases) {
    dir.write("bin/xdg-open", std::string("#!/bin/sh\n") + c.script + "\n", 0700);
    EXPECT_EQ(open_in_default_application(dir / "report.pdf", std::chrono::milliseconds(200)), c.said) << c.script;
  }
}

}  // namespace result_opening_test
}  // namespace
}  // namespace halvo::catalogue
