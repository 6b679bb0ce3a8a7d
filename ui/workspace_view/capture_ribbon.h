#pragma once
// The note-capture ribbon under a note: the capture's title, the notice or its status and the
// memo's duration above; the capture's buttons below. Built each frame from what the workspace
// and its capture controller report; it keeps nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "glaze/elements/div.h"
#include "glaze/window/element.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace_view {

// "December 14, 1:05 PM".
std::string capture_title(const CaptureDate& date);
// "03:07/10:00".
std::string capture_duration(std::uint64_t elapsed_seconds);

inline constexpr std::string_view kDurationFontFamily = "Geist Mono";
// The title "notes.filename" and the memo's duration "voice.duration", in `colour`.
glaze::Div capture_title_line(const std::string& title, glaze::Hsla colour);
glaze::Div capture_duration_line(std::uint64_t elapsed_seconds, glaze::Hsla colour);

glaze::AnyElement render_capture_ribbon(const ViewState& state, const ViewHooks& hooks, const CaptureRibbonState& capture);

}  // namespace halvo::workspace_view
