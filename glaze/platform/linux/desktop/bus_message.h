#pragma once
// Private helpers of this component over sd-bus messages: errors as values, option dictionaries
// (a{sv}) and the portal request protocol. Included only by this component's sources.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "glaze/platform/linux/desktop/bus.h"

namespace glaze::desktop {

// Frees an sd_bus_error and an sd_bus_message reference on scope exit.
struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&error); }
  bool has_name(const char* name) const { return sd_bus_error_has_name(&error, name); }
};

struct MessageRef {
  sd_bus_message* message = nullptr;
  MessageRef() = default;
  MessageRef(const MessageRef&) = delete;
  MessageRef& operator=(const MessageRef&) = delete;
  MessageRef(MessageRef&& other) noexcept : message(other.message) { other.message = nullptr; }
  MessageRef& operator=(MessageRef&& other) noexcept {
    if (this != &other) {
      sd_bus_message_unref(message);
      message = other.message;
      other.message = nullptr;
    }
    return *this;
  }
  ~MessageRef() { sd_bus_message_unref(message); }
};

// "<context>: <D-Bus error message or errno text>".
halvo::Error bus_failure(const std::string& context, int code, const sd_bus_error* error = nullptr);

// Checks an sd-bus return code: negative codes become `bus_failure(context, code)`.
halvo::Status check(int code, const char* context);

// Entries of an a{sv} dictionary; the caller opens and closes the array.
int append_bool_option(sd_bus_message* m, const char* key, bool value);
int append_string_option(sd_bus_message* m, const char* key, const std::string& value);
int append_bytes_option(sd_bus_message* m, const char* key, const std::string& bytes);

// Reads a variant holding a string array; a variant of another type fails.
halvo::Result<std::vector<std::string>> read_string_array_variant(sd_bus_message* m);

// A portal request failed before any answer: the error, and whether it means that no portal
// implementation of the interface is on the bus.
struct PortalFailure {
  halvo::Error error;
  bool missing_implementation = false;
};

using PortalArguments = std::function<int(sd_bus_message* call, const std::string& handle_token)>;
// Reads the results dictionary of a successful answer (response code 0).
using PortalResults = std::function<halvo::Status(sd_bus_message* results)>;

// Sends `method` of `interface` on the desktop portal and awaits the Response signal of its
// request object, every step without holding a thread. The arguments writer receives the handle
// token to put into its options. Answers the response code; the results are read only when it is
// 0. The connection must outlive the future.
Future<std::expected<std::uint32_t, PortalFailure>> portal_request(Bus& bus, const char* interface,
                                                                   const char* method, PortalArguments arguments,
                                                                   PortalResults results, Clock::time_point deadline);

}  // namespace glaze::desktop
