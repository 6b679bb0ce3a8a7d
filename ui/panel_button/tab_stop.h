#pragma once
// The tool panels keep one focus handle per control id, so focus stays on a control across
// redraws; each is a tab stop, made the first time its control is drawn.

#include <map>
#include <string>

#include "glaze/keymap/focus.h"

namespace halvo::panel_button {

template <typename Context>
glaze::FocusHandle tab_stop(std::map<std::string, glaze::FocusHandle>& handles, const std::string& element_id,
                            Context& cx) {
  auto found = handles.find(element_id);
  if (found == handles.end()) {
    glaze::FocusHandle handle = cx.focus_handle();
    handle.set_tab_stop(true);
    found = handles.emplace(element_id, std::move(handle)).first;
  }
  return found->second;
}

}  // namespace halvo::panel_button
