#pragma once
// The gateway request service: every HTTP exchange of a project run with the account gateway.
// A caller submits a JSON description and gets a handle at once; the exchange runs on the
// service's own thread (one libcurl multi handle) and its records are polled:
//   {"kind":"response","status","headers","body"} for a whole answer;
//   {"kind":"headers",...}, {"kind":"line","line"}..., {"kind":"end"} for a stream;
//   {"kind":"error","error":code} as the last record of a failure.
//
//   auto handle = HALVO_TRY(gateway::submit(text, &connection, generation));
//   while (auto record = gateway::poll(handle)) ...;   // none yet: poll again later
//   gateway::release(handle);

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "foundation/result.h"

namespace halvo::projects::gateway {

inline constexpr std::size_t kMaxRequestTextBytes = 10'485'760;
inline constexpr std::size_t kMaxLocalChatRequestBody = 2'097'152;
inline constexpr std::size_t kMaxRequestBody = 65'536;
inline constexpr std::uint64_t kMaxTimeoutSeconds = 125;
inline constexpr std::size_t kMaxHandles = 32;
inline constexpr std::size_t kMaxLocalChatResponse = 8'388'608;
inline constexpr std::size_t kMaxResponse = 1'048'576;
inline constexpr std::size_t kMaxStreamLine = 262'143;
inline constexpr std::size_t kMaxKeptHeaderBytes = 1024;
inline constexpr std::string_view kCancelPath = "/halvo/v1/managed/cancel";

// The account connection a request is made for: its gateway origin and its generation, which
// moves on when the connection is replaced.
struct Connection {
  std::string origin;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
};

Result<std::uint64_t> submit(std::string_view text, const Connection* connection, std::uint64_t generation);
std::optional<json::Value> poll(std::uint64_t handle);
void release(std::uint64_t handle);
// Kept for the tests, which fill the handle table and see it drain.
std::size_t registered_handles();

// Bytes from a JSON array of numbers 0 to 255.
std::optional<std::string> body_bytes(const json::Value& array);
json::Value body_array(std::string_view bytes);

}  // namespace halvo::projects::gateway
