#pragma once
// A saved project conversation as the read-only Markdown document it opens as: the title, then
// each attempt's instruction, its confirmed response or captured partial output, its native
// events and its terminal receipt, in the order the owner read them.

#include <string>

#include "foundation/result.h"
#include "platform/projects/receipts.h"

namespace halvo::ui::projects {

inline constexpr std::string_view kConversationTitle = "Project conversation";

Result<std::string> conversation_markdown(const halvo::projects::receipts::SavedConversation& conversation);

}  // namespace halvo::ui::projects
