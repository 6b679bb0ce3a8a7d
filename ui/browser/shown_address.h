#pragma once
// The address the browser's selected tab stands for, as the address field shows it.

#include <string>

namespace halvo::ui::browser {

class BrowserPanel;

// The address tab `tab`'s page loads next or committed; empty before it has a page. Not its
// address draft, which holds what was typed for it as well.
std::string page_address(const BrowserPanel& panel, const std::string& tab);
// The address the selected tab loads next, else the one it committed, else its address draft;
// empty with no tab selected.
std::string shown_page_address(const BrowserPanel& panel);

}  // namespace halvo::ui::browser
