#pragma once
// The road a user takes in the running program to create a project: Alt+V opens the Projects
// mode, its workspace view shows the panel, and "Create project" with a name, goal and folder
// adds it through the real Projects owner, whose store under `state` then holds it. Shared by
// the program tests that walk it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "testing/read_file.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::ui::projects::program_steps {

using halvo::testing::read_file;

// Whether a word is drawn in full ink: around its centre, the text stands out from its ground by
// more than a disabled control's, whose text is faded to under half (light or dark appearance).
inline bool drawn_in_full_ink(const halvo::testing::WorkspaceProgram& program, const halvo::testing::OcrWord& word) {
  auto shot = program.grab();
  if (!shot) return false;
  int darkest = 255, lightest = 0;
  for (int y = word.y - 4; y <= word.y + 4; ++y)
    for (int x = word.x - 20; x <= word.x + 20; ++x) {
      if (x < 0 || y < 0 || x >= static_cast<int>(shot->width) || y >= static_cast<int>(shot->height)) continue;
      const std::uint8_t* p = &shot->pixels[(static_cast<std::size_t>(y) * shot->width + x) * 4];
      const int grey = (p[0] + p[1] + p[2]) / 3;
      darkest = std::min(darkest, grey);
      lightest = std::max(lightest, grey);
    }
  return lightest - darkest > 120;
}

// Call through ASSERT_NO_FATAL_FAILURE: a step that fails stops the calling test.
inline void create_project_from_projects_mode(halvo::testing::WorkspaceProgram& program, const std::filesystem::path& state,
                                              const std::filesystem::path& folder) {
  using namespace std::chrono_literals;
  using halvo::testing::receipt_member;
  program.key("alt+v");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return receipt_member(program.receipt(), "mode") == "projects"; }, 30s))
      << program.receipt();
  // The mode's workspace view, as its composer command asks for it.
  program.type("/projects");
  program.key("Return");
  ASSERT_TRUE(program.window_shows("Yolm Projects", "projects-panel", 60s)) << program.window_text("projects-opened");

  const auto fill = [&](const std::string& word, const std::string& text) {
    auto label = program.find_word(word, "projects-field-" + word);
    ASSERT_TRUE(label) << "no field " << word << ": " << program.window_text("projects-missing-" + word);
    program.click(*label);
    program.type(text);
  };
  ASSERT_NO_FATAL_FAILURE(fill("name", "Zebra notes"));
  // "goal" is in the help text below the form too: the topmost one is the field's label.
  // One reading of the sparse form may miss the word: read until it shows.
  std::optional<halvo::testing::OcrWord> goal;
  halvo::testing::wait_for([&] {
    for (const auto& word : program.window_words("projects-words"))
      if (word.text.find("goal") != std::string::npos && (!goal || word.y < goal->y)) goal = word;
    return goal.has_value();
  }, 60s, 500ms);
  ASSERT_TRUE(goal) << program.window_text("projects-no-goal");
  program.click(*goal);
  program.type("Sort the notes");
  ASSERT_NO_FATAL_FAILURE(fill("absolute", folder.string()));
  auto create = program.find_word("Create", "projects-create");
  ASSERT_TRUE(create) << program.window_text("projects-form");
  // The button takes clicks only once it is drawn enabled, which it is once the frame after the
  // last typed key is painted: a busy program may still show it faded, and a click on that frame
  // finds no button to press.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return drawn_in_full_ink(program, *create); }, 60s, 200ms))
      << "the Create button stays faded: " << program.window_text("projects-create-faded");
  program.click(*create);

  const std::filesystem::path file = state / "YolmProjects/projects.json";
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return read_file(file).find("\"name\": \"Zebra notes\"") != std::string::npos; }, 60s))
      << read_file(file) << program.window_text("projects-created");
  const std::string saved = read_file(file);
  EXPECT_NE(saved.find("\"goal\": \"Sort the notes\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"workspacePath\": \"" + folder.string() + "\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"accountId\": \"acct-1\""), std::string::npos) << saved;
  // The panel shows the new project selected, paused until it is resumed.
  EXPECT_TRUE(program.window_shows("Paused", "projects-selected"));
}

}  // namespace halvo::ui::projects::program_steps
