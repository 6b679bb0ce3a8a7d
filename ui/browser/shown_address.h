#pragma once
// The address the browser's selected tab stands for, as the address field shows it.

#include <string>

namespace halvo::ui::browser {

class BrowserPanel;

// The address the selected tab loads next, else the one it committed, else its address draft;
// empty with no tab selected.
std::string shown_page_address(const BrowserPanel& panel);

}  // namespace halvo::ui::browser
