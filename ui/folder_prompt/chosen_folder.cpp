/*
 * Reduces a prompt's answer to one UTF-8 string or a failure message.
 */
#include "ui/folder_prompt/chosen_folder.h"

#include "foundation/utf8.h"

namespace halvo::ui::folder_prompt {

Result<std::string> chosen_folder(const PromptAnswer& answer) {
  if (!answer) return fail(answer.error().message);
  // `!*answer` comes first: a cancelled prompt holds no list to ask.
  if (!*answer || (*answer)->empty()) return fail(std::string(kNoWorkspaceSelected));
  std::string text = (*answer)->front().string();
  if (!is_valid_utf8(text)) return fail(std::string(kPathNotText));
  return text;
}

}  // namespace halvo::ui::folder_prompt
