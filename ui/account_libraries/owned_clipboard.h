#pragma once
// A sensitive clipboard copy that Halvo owns: written with a private marker in its metadata,
// confirmed by reading it back, and later cleared only while the clipboard still holds that
// very copy, so text another program put there meanwhile is left alone.
//
//   OwnedClipboard owned;
//   if (auto refused = owned.copy(port, password, now)) status = *refused;
//   owned.expire(port, now);   // clears our copy once its 30 seconds have passed

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "glaze/platform/clipboard.h"

namespace halvo::ui::account_libraries {

inline constexpr std::string_view kClipboardUnconfirmed =
    "Clipboard ownership could not be confirmed. No copy was confirmed.";
inline constexpr std::string_view kMarkerPrefix = "halvo-sensitive:";
inline constexpr std::chrono::seconds kOwnedCopyLifetime{30};

// The platform clipboard as the owned copy uses it.
struct ClipboardPort {
  std::function<void(glaze::ClipboardItem)> write;
  std::function<std::optional<glaze::ClipboardItem>()> read;
};

class OwnedClipboard {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // Clears any earlier copy first. None when the copy is confirmed, else the refusal (and no
  // copy is owned).
  std::optional<std::string> copy(const ClipboardPort& port, std::string_view text, Instant now);
  // Empties the clipboard when it still holds our copy; forgets the copy either way.
  void clear(const ClipboardPort& port);
  // Clears the copy once its deadline has passed.
  void expire(const ClipboardPort& port, Instant now);
  bool owned() const { return marker_.has_value(); }
  const std::optional<std::string>& marker() const { return marker_; }

 private:
  std::optional<std::string> marker_;
  Instant deadline_{};
};

}  // namespace halvo::ui::account_libraries
