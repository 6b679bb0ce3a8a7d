#pragma once
// The startup receipt: one JSON document written after the first frame of the workspace window
// was shown on screen and stayed in place. Planned during native initialization, armed by an
// element of the window chrome on every frame until written once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "glaze/platform/geometry.h"
#include "glaze/renderer/candidate_frame.h"
#include "glaze/window/element.h"
#include "platform/display/executable_identity.h"

namespace halvo::workspace {

inline constexpr std::size_t kMaxReceiptBytes = 16'384;
inline constexpr std::string_view kReceiptRole = "gui";
inline constexpr std::string_view kReceiptNeedsSource = "The startup receipt needs a recorded source identity.";
inline constexpr std::string_view kReceiptNeedsFreshPath = "The startup receipt requires a fresh absolute file path.";
inline constexpr std::string_view kReceiptNeedsParent = "The startup receipt needs a parent directory.";
inline constexpr std::string_view kReceiptNeedsCanonicalParent =
    "The startup receipt parent must be an existing canonical directory.";
inline constexpr std::string_view kReceiptNeedsIdentity =
    "The startup receipt requires the complete compiled candidate identity.";
inline constexpr std::string_view kReceiptTooLarge = "Startup receipt exceeds its bound";
inline constexpr std::string_view kReceiptWriteFailed = "Halvo activated-frame startup receipt failed: ";

struct StartupReceiptPlan {
  std::string path;
  display::ExecutableIdentity identity;
};

// The two cells the start routine hands to the workspace: the plan (none without a receipt)
// and whether the receipt was handed to the writer.
struct ReceiptCells {
  std::shared_ptr<std::optional<StartupReceiptPlan>> plan = std::make_shared<std::optional<StartupReceiptPlan>>();
  std::shared_ptr<bool> written = std::make_shared<bool>(false);
};

// The checks on the path and the identity of the running program.
Result<StartupReceiptPlan> plan_startup_receipt(std::string_view path, std::string_view source_digest,
                                                std::string_view source_revision);

struct ReceiptWindow {
  glaze::Bounds<float> bounds;
  float scale = 1;
};

// "FrameActivationToken { window: WindowId(1v1), generation: 1 }"
std::string frame_token_text(const glaze::CandidateFrameToken& token);

// The document in its pretty form, members in their fixed order, without a trailing line feed.
Result<std::string> startup_receipt_document(const StartupReceiptPlan& plan, const glaze::CandidateFrameToken& token,
                                             const ReceiptWindow& window);

// Writes `document` at `path` through a fresh temporary file in the same directory and a hard
// link: an existing file at `path` is never replaced. The temporary file is always removed.
Status write_receipt_file(const std::string& path, std::string_view document);

// An empty chrome element that arms the receipt at every prepaint until it was written.
glaze::AnyElement startup_frame_marker(ReceiptCells cells);

// Compact JSON re-indented with two spaces and ": " after each key; member order is kept.
std::string pretty_json(std::string_view compact);

}  // namespace halvo::workspace
