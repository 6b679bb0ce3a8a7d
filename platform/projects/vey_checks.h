#pragma once
// The guards before any Vey traffic of a chat conversation: the persisted idempotency key's
// form and the binding of a stored history to one invitation and endpoint. Attaching a session
// to its transport thread is `attach_worker` of platform/vey/worker.h.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace halvo::vey {

inline constexpr std::size_t kMinIdempotencyKeyBytes = 16;
inline constexpr std::size_t kMaxIdempotencyKeyBytes = 128;
inline constexpr std::string_view kForeignHistory = "This Vey history belongs to another invitation or endpoint.";

bool is_valid_idempotency_key(std::string_view text);

struct HistoryBinding {
  std::optional<std::string> invitation;
  std::optional<std::string> endpoint_origin;
  friend bool operator==(const HistoryBinding&, const HistoryBinding&) = default;
};

// "scheme://host[:port]" of the endpoint URL.
Result<std::string> endpoint_origin(std::string_view endpoint);

// Binds the history on first use; refuses one bound to another invitation or endpoint and
// leaves it unchanged then. Preparing the reconnection request is the Vey client's.
Status check_history_binding(std::string_view invitation, std::string_view endpoint, HistoryBinding& history);

}  // namespace halvo::vey
