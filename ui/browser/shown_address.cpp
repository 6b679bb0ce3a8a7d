/*
 * Looks up a tab's address, preferring a pending reopen address to the committed one; for the
 * selected tab, the draft is used when it has neither.
 */
#include "ui/browser/shown_address.h"

#include "ui/browser/browser_panel.h"

namespace halvo::ui::browser {

std::string page_address(const BrowserPanel& panel, const std::string& tab) {
  if (auto reopen = panel.reopen_addresses().find(tab); reopen != panel.reopen_addresses().end()) return reopen->second;
  const auto found = panel.state().tabs.find(tab);
  if (found == panel.state().tabs.end()) return {};
  return found->second.committed_url.value_or(std::string());
}

std::string shown_page_address(const BrowserPanel& panel) {
  const auto& state = panel.state();
  if (!state.selected_tab) return {};
  const auto tab = state.tabs.find(*state.selected_tab);
  if (tab == state.tabs.end()) return {};
  // Tested here because page_address() returns empty text both for a missing address and for an
  // empty one.
  if (panel.reopen_addresses().contains(tab->first) || tab->second.committed_url) return page_address(panel, tab->first);
  return tab->second.address.text;
}

}  // namespace halvo::ui::browser
