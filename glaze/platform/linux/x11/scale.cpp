/*
 * Works out one scale factor for the whole client. compute_scale_factor tries its sources in
 * order, and a source with nothing usable returns an empty optional so that the next one is tried.
 * randr_scale asks the server about monitors from RandR 1.5 on and about outputs and CRTCs before
 * that; both ways end in display_scale, which turns pixels and millimetres into a factor. The
 * queries wait for the server's replies.
 */
#include "glaze/platform/linux/x11/scale.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcb_xrm.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "glaze/platform/fatal.h"
#include "glaze/platform/linux/x11/xcb_reply.h"

namespace glaze::x11 {

namespace {


// 12 × 25.4 / 96 evaluated left to right: one unit in the last place below 3.175.
constexpr double kDpiPerEighthConstant = 3.1749999999999994;

// An empty result has two meanings: a missing reply also sets *failed, while an output that is
// merely unusable leaves it alone. The caller clears the flag first and passes a valid pointer;
// crtc_out may be null.
std::optional<float> scale_of_output(xcb_connection_t* c, xcb_randr_output_t output, xcb_randr_crtc_t* crtc_out,
                                     bool* failed) {
  auto info = own(xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr));
  if (!info) {
    *failed = true;
    return std::nullopt;
  }
  // An output can be connected and still report no physical size, which would put a zero under the
  // division in display_scale.
  if (info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE || info->mm_width == 0 ||
      info->mm_height == 0)
    return std::nullopt;
  auto crtc = own(xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, info->crtc, XCB_CURRENT_TIME), nullptr));
  if (!crtc) {
    *failed = true;
    return std::nullopt;
  }
  if (crtc_out) *crtc_out = info->crtc;
  if (crtc->width == 0 || crtc->height == 0) return std::nullopt;
  return display_scale(crtc->width, crtc->height, info->mm_width, info->mm_height);
}

}  // namespace

// 3840x2160 on 600x340 mm is about 6.38 dots per millimetre, which times 3.175 rounds to 20
// twelfths, or 1.67. 1920x1080 on the same panel gives 10 twelfths and is raised to 1.
float display_scale(std::uint32_t width, std::uint32_t height, std::uint64_t mm_width, std::uint64_t mm_height) {
  // RandR sizes are 16-bit, and 65535 x 65535 still fits in 32 bits, so the callers here cannot
  // make this product wrap.
  double pixels = static_cast<double>(static_cast<std::uint32_t>(width * height));
  double millimetres = static_cast<double>(mm_width * mm_height);
  double d = std::sqrt(pixels / millimetres) * kDpiPerEighthConstant;
  double s = std::round(d) / 12.0;
  // Zero pixels over zero millimetres is not-a-number, which the comparisons alone would let
  // through.
  if (std::isnan(s) || s < 1.0) s = 1.0;
  if (s > 20.0) s = 1.0;
  float result = static_cast<float>(s);
  if (!std::isnormal(result) || result < 0) return 1.0f;
  return result;
}

halvo::Result<ScaleOverride> parse_scale_override(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "randr") return ScaleOverride(UseRandr{});
  const char* begin = text.c_str();
  char* end = nullptr;
  float value = std::strtof(begin, &end);
  // strtof skips leading space and stops at the first character it cannot use, so both are tested:
  // " 1.5" and "1.5x" are refused.
  if (text.empty() || end != begin + text.size() || std::isspace(static_cast<unsigned char>(text[0])))
    return halvo::fail(std::string("`") + kScaleOverrideVariable + "` must be a positive number or `randr`. Got `" +
                       text + "`");
  // strtof also reads "inf" and "nan"; isnormal refuses these along with 0 and subnormal values.
  if (!std::isnormal(value) || value < 0)
    return halvo::fail(std::string("`") + kScaleOverrideVariable +
                       "` must be a positive normal number or `randr`. Got `" + text + "`");
  return ScaleOverride(value);
}

// Laxer than the override: text after the number is ignored, and the result is not held to
// display_scale's range. "144" gives 1.5 and "72" gives 0.75.
std::optional<float> scale_from_xft_dpi(const std::string& value) {
  const char* begin = value.c_str();
  char* end = nullptr;
  float dpi = std::strtof(begin, &end);
  if (end == begin) return std::nullopt;
  float scale = dpi / 96.0f;
  if (!std::isfinite(scale) || !(scale > 0)) return std::nullopt;
  return scale;
}

std::optional<float> randr_scale(xcb_connection_t* c, int screen_index) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  // The iterator below does not check its end, so the index has to name an existing screen.
  if (screen_index < 0 || screen_index >= xcb_setup_roots_length(setup)) return std::nullopt;
  auto it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_index; ++i) xcb_screen_next(&it);
  xcb_window_t root = it.data->root;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_randr_id);
  if (!extension || !extension->present) return std::nullopt;
  // The client announces 1.6, and the version the server answers with picks the path below.
  auto version = own(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 6), nullptr));
  if (!version) return std::nullopt;
  if (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5)) {
    auto monitors = own(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (!monitors) return std::nullopt;
    // Used when no primary monitor with a physical size turns up.
    std::optional<float> first;
    for (auto m = xcb_randr_get_monitors_monitors_iterator(monitors.get()); m.rem; xcb_randr_monitor_info_next(&m)) {
      if (m.data->width_in_millimeters == 0 || m.data->height_in_millimeters == 0) continue;
      float scale = display_scale(m.data->width, m.data->height, m.data->width_in_millimeters,
                                  m.data->height_in_millimeters);
      if (m.data->primary) return scale;
      if (!first) first = scale;
    }
    return first;
  }
  auto primary = own(xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));
  if (!primary) return std::nullopt;
  bool failed = false;
  if (auto scale = scale_of_output(c, primary->output, nullptr, &failed)) return scale;
  // A missing reply ends the search; a primary output that only lacks usable sizes lets it go on
  // to the others.
  if (failed) return std::nullopt;
  auto resources = own(
      xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root), nullptr));
  if (!resources) return std::nullopt;
  int crtc_count = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
  xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
  // All requests go out before the first reply is read, so the CRTCs cost about one round trip
  // together instead of one each.
  std::vector<xcb_randr_get_crtc_info_cookie_t> cookies;
  for (int i = 0; i < crtc_count; ++i)
    cookies.push_back(xcb_randr_get_crtc_info(c, crtcs[i], resources->config_timestamp));
  for (auto cookie : cookies) {
    auto crtc = own(xcb_randr_get_crtc_info_reply(c, cookie, nullptr));
    if (!crtc || crtc->width == 0 || crtc->height == 0 || crtc->num_outputs == 0) continue;
    xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(crtc.get());
    for (int o = 0; o < crtc->num_outputs; ++o) {
      // The primary output was already tried above.
      if (outputs[o] == primary->output) continue;
      auto info =
          own(xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, outputs[o], XCB_CURRENT_TIME), nullptr));
      if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->mm_width == 0 || info->mm_height == 0)
        continue;
      // The first usable output in CRTC order decides.
      return display_scale(crtc->width, crtc->height, info->mm_width, info->mm_height);
    }
  }
  return std::nullopt;
}

float compute_scale_factor(xcb_connection_t* connection, int screen_index, xcb_xrm_database_t* resources) {
  // A variable that is set but empty counts as unset.
  if (const char* value = std::getenv(kScaleOverrideVariable); value && *value) {
    auto parsed = parse_scale_override(value);
    if (!parsed) fatal(parsed.error().message);
    // A fixed override is returned as given, without display_scale's limits: "0.5" gives 0.5.
    if (auto* fixed = std::get_if<float>(&*parsed)) return *fixed;
    // Asking for RandR by name skips the Xft.dpi resource.
    return randr_scale(connection, screen_index).value_or(1.0f);
  }
  if (resources) {
    char* dpi = nullptr;
    if (xcb_xrm_resource_get_string(resources, "Xft.dpi", "Xft.dpi", &dpi) == 0 && dpi) {
      auto scale = scale_from_xft_dpi(dpi);
      // The string belongs to the caller and is freed before the result is tested, so both
      // outcomes release it.
      std::free(dpi);
      if (scale) return *scale;
    }
  }
  return randr_scale(connection, screen_index).value_or(1.0f);
}

}  // namespace glaze::x11
