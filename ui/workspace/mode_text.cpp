#include "ui/workspace/mode_text.h"

#include <array>

#include <fmt/format.h>

namespace halvo::workspace {
namespace {

struct ModeText {
  std::string_view title;
  std::string_view placeholder;
};

constexpr std::array<ModeText, WorkspaceMode::kCount> kModeTexts = {{
    {"Search", "Find any file"},
    {"Terminal", "Run a command"},
    {"Browser", "Search the web"},
    {"Chat", "Ask away"},
    {"Music", "Find a song"},
    {"Notes", "Create a note"},
    {"Voice", "Start talking and capture your thoughts"},
    {"System", "Diagnose any system problem"},
    {"Symbols", "Find a symbol, emoji or code point"},
    {"Sources", "Search your sources"},
    {"Project View", "Open a project preview"},
    {"Plugins", "Halvo tools"},
    {"Paper", "Read a result in the paper reader"},
    {"Settings", "Settings"},
}};

}  // namespace

std::string_view mode_title(WorkspaceMode mode) { return kModeTexts[mode.id()].title; }
std::string_view composer_placeholder(WorkspaceMode mode) { return kModeTexts[mode.id()].placeholder; }

std::string absent_panel_text(WorkspaceMode mode) {
  return fmt::format("The {} panel could not be started.", mode_title(mode));
}

}  // namespace halvo::workspace
