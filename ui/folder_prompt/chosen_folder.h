#pragma once
// The answer of the desktop's folder prompt, read as the one folder a panel keeps as text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace halvo::ui::folder_prompt {

inline constexpr std::string_view kNoWorkspaceSelected = "No workspace was selected.";
inline constexpr std::string_view kPathNotText = "The workspace path is not representable as text.";

// What the prompt gives: an error, nothing (cancelled) or the chosen paths.
using PromptAnswer = Result<std::optional<std::vector<std::filesystem::path>>>;

// The first chosen folder; the prompt's error, a cancelled or empty answer, or a path that is
// not UTF-8 fails with its sentence.
Result<std::string> chosen_folder(const PromptAnswer& answer);

}  // namespace halvo::ui::folder_prompt
