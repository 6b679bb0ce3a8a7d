#pragma once
// What crosses the web renderer's two pipes: commands as JSON lines down its standard input,
// events (the worker's whole page state, the page image as Base64 PNG inside) back up its
// standard output, and the rules by which an event is applied to the workspace's copy.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/result.h"

namespace halvo::linux_web {

inline constexpr std::size_t kMaxCommandBytes = 1'048'576;   // one command's JSON, newline excluded
inline constexpr std::size_t kMaxEventBytes = 25'165'824;    // one event line, newline included
inline constexpr std::size_t kCommandQueueCapacity = 64;
inline constexpr std::size_t kMaxAddressCharacters = 8'192;
inline constexpr std::uint32_t kMaxViewportSide = 4'096;
inline constexpr float kMinViewportScale = 0.25f;
inline constexpr float kMaxViewportScale = 4.0f;
// Device pixels of one capture (a 4K screen, or 1080p at scale 2): a busy page's Base64 PNG then
// stays under the event bound; a larger viewport is captured at a lower scale.
inline constexpr double kMaxCaptureDevicePixels = 8'388'608.0;
inline constexpr std::size_t kSecretBytes = 43;

inline constexpr std::string_view kBadAddress =
    "Only HTTP or HTTPS pages without embedded credentials can be displayed.";
inline constexpr std::string_view kCommandTooLarge = "The browser command exceeded its bound.";
inline constexpr std::string_view kQueueRefused = "The bounded browser command queue refused input: ";
inline constexpr std::string_view kPrivateCookieRefused =
    "Private app pages do not expose arbitrary cookie installation.";
inline constexpr std::string_view kPipeClosed = "The browser command pipe closed.";
inline constexpr std::string_view kRendererStopped = "The browser renderer stopped. Reload to retry.";
// The worker's last word when it runs as root, where Chromium will not start.
inline constexpr std::string_view kRendererAsRoot =
    "The browser cannot start while Halvo runs as root: Chromium refuses to run its sandbox for the root user. "
    "Start Halvo as an ordinary user to use Browser, Paper and Project View.";
inline constexpr std::string_view kImageInvalid = "The browser image was invalid.";
inline constexpr std::string_view kSelectionUnavailable = "The page selection is unavailable.";
inline constexpr std::string_view kPrivateClaimRefused =
    "A private app requires an origin-bound claim and nonpersistent storage.";

// The focused text of the page as the worker observed it. Offsets are UTF-16 code units.
struct WebTextInput {
  std::string text;
  std::string owner;
  std::string version;  // lowercase hex SHA-256 of text
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool reversed = false;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> marked;
  std::optional<std::array<float, 4>> bounds;  // x, y, width, height in CSS pixels of the viewport
  std::optional<std::array<float, 4>> marked_bounds;
  friend bool operator==(const WebTextInput&, const WebTextInput&) = default;
};

struct WebSelectionReply {
  std::variant<std::string, std::string> result;  // index 0: the text; index 1: the error text
  std::uint64_t request = 0;
  std::uint64_t generation = 0;
  bool ok() const { return result.index() == 0; }
  const std::string& text() const { return result.index() == 0 ? std::get<0>(result) : std::get<1>(result); }
};

using PngBuffer = std::shared_ptr<const std::vector<std::uint8_t>>;

// The workspace's copy of the renderer's state; guarded by the renderer's state mutex.
struct WebRendererState {
  std::string url;
  std::string requested_url;
  std::string title;
  std::optional<std::string> error;
  std::optional<std::string> loader_id;
  std::optional<std::string> popup;
  std::optional<std::string> input_error;
  std::uint64_t generation = 0;
  PngBuffer frame;
  std::uint64_t revision = 0;
  std::uint64_t navigation_sequence = 0;
  std::uint64_t input_sequence = 0;
  std::shared_ptr<const WebTextInput> text_input;
  bool loading = true;
  bool ready = false;
  bool visible = false;
  bool can_go_back = false;
  bool can_go_forward = false;
  std::optional<bool> found;
  std::optional<WebSelectionReply> selection;
};

// Raises a counter by one, staying at the largest value instead of wrapping.
inline std::uint64_t saturating_next(std::uint64_t value) { return value == UINT64_MAX ? value : value + 1; }

// A command: a JSON object whose members keep the order they were given in.
struct WebCommand {
  std::vector<std::pair<std::string, json::Value>> members;
  WebCommand& add(std::string_view key, json::Value value) {
    members.emplace_back(std::string(key), std::move(value));
    return *this;
  }
  // The "kind" member's text, or empty.
  std::string_view kind() const;
  // Compact JSON; fails with the writer's text when a string is not UTF-8.
  Result<std::string> encode() const;
};

// The worker's address rule: HTTP or HTTPS, a host, no user information, at most 8,192
// characters, nothing below U+0020 and no U+007F. Fails with kBadAddress.
Status check_address(std::string_view address);

// The launch record's first line (without its newline).
struct LaunchClaim {
  std::string host;
  double expires = 0;  // seconds since the Unix epoch
  std::string secret;  // 43 bytes of the URL-safe Base64 alphabet
};
Result<std::string> encode_launch_record(std::string_view url, std::string_view policy,
                                         const std::optional<std::string>& profile, const LaunchClaim* claim);

// What a resize command carries: the logical size clamped to the worker's bounds, and a scale
// clamped to 0.25–4 and lowered until the capture's device pixels stay within their bound.
struct ViewportCommand {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  float scale = 1;
};
ViewportCommand bounded_viewport(std::uint32_t width, std::uint32_t height, float scale);

// Applies one event line to the state, under the caller's lock. False when the line is not a JSON
// object (the reader then stops); true otherwise, with `changed` telling whether it was applied.
bool apply_event(WebRendererState& state, std::string_view line, bool& changed);

// Standard Base64 with padding; none when the text is not exactly that.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace halvo::linux_web
