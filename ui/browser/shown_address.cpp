#include "ui/browser/shown_address.h"

#include "ui/browser/browser_panel.h"

namespace halvo::ui::browser {

std::string shown_page_address(const BrowserPanel& panel) {
  const auto& state = panel.state();
  if (!state.selected_tab) return {};
  const auto tab = state.tabs.find(*state.selected_tab);
  if (tab == state.tabs.end()) return {};
  if (auto reopen = panel.reopen_addresses().find(tab->first); reopen != panel.reopen_addresses().end())
    return reopen->second;
  return tab->second.committed_url.value_or(tab->second.address.text);
}

}  // namespace halvo::ui::browser
