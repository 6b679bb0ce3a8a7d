/*
 * Turns parsed replies into typed envelopes through one shared helper. The public readers differ
 * in their type and in the fixed message that replaces a decode error.
 */
#include "platform/records/hosted_conversation_records.h"

namespace halvo::records::hosted {
namespace {

template <class T>
Result<T> decode_or(const json::Value& reply, std::string_view message) {
  auto decoded = json::decode_value<T>(reply);
  // The decoder's own error is dropped here, so a caller cannot tell which key was wrong.
  if (!decoded) return fail(std::string(message));
  return std::move(*decoded);
}

}  // namespace

Result<Turns> decode_turns(const json::Value& reply) {
  return decode_or<Turns>(reply, "The hosted replies are malformed.");
}
Result<Submitted> decode_submitted(const json::Value& reply) {
  return decode_or<Submitted>(reply, "The hosted submission receipt is malformed.");
}
Result<Bots> decode_bots(const json::Value& reply) {
  return decode_or<Bots>(reply, "The hosted recipient catalogue is malformed.");
}
Result<Threads> decode_threads(const json::Value& reply) {
  return decode_or<Threads>(reply, "The hosted conversation catalogue is malformed.");
}

}  // namespace halvo::records::hosted
