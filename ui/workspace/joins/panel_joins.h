#pragma once
// Every panel join of the workspace, in the order the workspace walks them.

#include <memory>
#include <vector>

#include "ui/workspace/panel_join.h"

namespace halvo::workspace {

std::vector<std::unique_ptr<PanelJoin>> make_panel_joins();

}  // namespace halvo::workspace
