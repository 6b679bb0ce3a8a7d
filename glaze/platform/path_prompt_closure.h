#pragma once
// A path prompt whose dialog was closed without an answer, told apart from a cancel (an answer
// of none) and from a prompt that could not be shown (any other error): the prompt's error is
// this closure, and `is_path_prompt_closure` recognises it.

#include <string_view>

#include "foundation/result.h"

namespace glaze {

inline constexpr std::string_view kPathPromptClosed = "The file chooser was closed without an answer.";

inline bool is_path_prompt_closure(const halvo::Error& error) {
  return error.message == kPathPromptClosed && error.context.empty();
}

}  // namespace glaze
