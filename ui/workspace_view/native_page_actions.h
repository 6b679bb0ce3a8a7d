#pragma once
// Assistive requests on a native page's control ("native-page.paper:…", "native-page.project:…"):
// which page a control key addresses, and whether that page is still the one presented, before
// the page itself checks that the captured control owner is its current one.
//
//   auto page = HALVO_TRY(check_native_page_action(key, request, {view, quitting, project_preview}));
//   page.press ? panel.activate_control(key, pcx) : focus_if_same(...);

#include <expected>
#include <string>
#include <string_view>

#include "ui/accessibility/atspi/platform_adapter.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace_view {

inline constexpr std::string_view kPaperControlPrefix = "native-page.paper:";
inline constexpr std::string_view kProjectControlPrefix = "native-page.project:";
inline constexpr std::string_view kUnsupportedPageAction = "Unsupported page control action.";

struct NativePageScene {
  const ViewState& view;
  bool quitting = false;
  bool project_preview = false;  // the Projects mode shows the display helper's view
};

struct NativePageAction {
  bool paper = false;  // else the project preview
  bool press = false;  // else a focus request, or another kind
  // Neither a press nor a focus request: refused as unsupported once the page has checked that
  // the captured control is still its current one (a retired control says so first).
  bool other_kind = false;
};

std::expected<NativePageAction, std::string> check_native_page_action(std::string_view key,
                                                                      const accessibility::ActionRequest& request,
                                                                      const NativePageScene& scene);

}  // namespace halvo::workspace_view
