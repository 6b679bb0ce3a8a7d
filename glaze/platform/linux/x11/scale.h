#pragma once
// The scale factor of an X11 client: an override from "GLAZE_X11_SCALE_FACTOR", else the
// "Xft.dpi" resource, else the physical size that RandR reports, else 1.

#include <optional>
#include <string>
#include <variant>

#include "foundation/result.h"

struct xcb_connection_t;
struct xcb_xrm_database_t;

namespace glaze::x11 {

inline constexpr const char* kScaleOverrideVariable = "GLAZE_X11_SCALE_FACTOR";

// 8 dots per inch per step of 1/12, within [1, 20]; a size past 20 is bogus and gives 1.
float display_scale(std::uint32_t width, std::uint32_t height, std::uint64_t mm_width, std::uint64_t mm_height);

struct UseRandr {};
// The override's meaning: RandR, a fixed scale, or the message the process stops with.
using ScaleOverride = std::variant<UseRandr, float>;
halvo::Result<ScaleOverride> parse_scale_override(const std::string& text);

// Only finite values above 0 are used: any other dpi would give a scale at which no window opens.
std::optional<float> scale_from_xft_dpi(const std::string& value);

std::optional<float> randr_scale(xcb_connection_t* connection, int screen_index);

// The whole rule; an invalid override stops the process.
float compute_scale_factor(xcb_connection_t* connection, int screen_index, xcb_xrm_database_t* resources);

}  // namespace glaze::x11
