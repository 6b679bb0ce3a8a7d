#include "platform/launcher_control/records.h"

#include <array>
#include <optional>

#include "foundation/json/reader.h"
#include "foundation/json/writer.h"
#include "platform/launcher_control/socket_paths.h"

namespace halvo::launcher_control {
namespace {

constexpr std::array<std::string_view, 7> kFailureCodeNames = {
    "invalid_request", "busy", "unavailable", "open_failed", "completion_lost", "transport", "unsupported"};

// Strict object reading: every key must be one of `keys`, none repeated, all present.
template <std::size_t N>
class StrictObject {
 public:
  StrictObject(json::Reader& reader, const std::array<std::string_view, N>& keys) : reader_(reader), keys_(keys) {}

  // Calls read_member(index) for each member in input order; the callback reads the value.
  template <typename ReadMember>
  bool read(std::string_view record_name, ReadMember&& read_member) {
    if (reader_.peek() != '{') return reader_.invalid_type(std::string("struct ") + std::string(record_name));
    if (!reader_.begin_object()) return false;
    std::string_view key;
    bool done = false;
    while (reader_.next_key(key, done)) {
      if (done) break;
      std::size_t index = N;
      for (std::size_t i = 0; i < N; ++i)
        if (keys_[i] == key) index = i;
      if (index == N)
        return reader_.fail("unknown field `" + std::string(key) + "`, expected " + json::one_of(keys_.data(), N));
      if (seen_[index]) return reader_.fail("duplicate field `" + std::string(key) + "`");
      seen_[index] = true;
      if (!reader_.colon() || !read_member(index)) return false;
    }
    if (reader_.failed()) return false;
    for (std::size_t i = 0; i < N; ++i)
      if (!seen_[i]) return reader_.fail("missing field `" + std::string(keys_[i]) + "`");
    return true;
  }

 private:
  json::Reader& reader_;
  const std::array<std::string_view, N>& keys_;
  std::array<bool, N> seen_{};
};

bool read_string(json::Reader& reader, std::string& out) {
  if (reader.peek() != '"') return reader.invalid_type("a string");
  std::string_view view;
  if (!reader.read_string(view)) return false;
  out.assign(view);
  return true;
}

bool read_bool(json::Reader& reader, bool& out) {
  int next = reader.peek();
  if (next != 't' && next != 'f') return reader.invalid_type("a boolean");
  return reader.read_bool(out);
}


bool read_unsigned(json::Reader& reader, std::uint64_t max, const char* kind, std::uint64_t& out) {
  int next = reader.peek();
  if (next != '-' && (next < '0' || next > '9')) return reader.invalid_type(kind);
  json::Number number;
  if (!reader.read_number(number)) return false;
  if (number.kind == json::Number::Kind::floating)
    return reader.fail("invalid type: " + json::describe_number(number) + ", expected " + kind);
  if (number.kind == json::Number::Kind::negative_integer || number.u > max)
    return reader.fail("invalid value: " + json::describe_number(number) + ", expected " + kind);
  out = number.u;
  return true;
}

// An enumeration value: "name" or {"name": null}.
template <std::size_t N>
bool read_variant_name(json::Reader& reader, const std::array<std::string_view, N>& names, std::size_t& index) {
  std::string_view name;
  bool object_form = false;
  if (reader.peek() == '"') {
    if (!reader.read_string(name)) return false;
  } else if (reader.peek() == '{') {
    object_form = true;
    bool done = false;
    if (!reader.begin_object() || !reader.next_key(name, done)) return false;
    if (done) return reader.fail("expected value");
  } else {
    return reader.fail_here("expected value");
  }
  std::string owned(name);
  index = N;
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == owned) index = i;
  if (index == N) return reader.fail("unknown variant `" + owned + "`, expected " + json::one_of(names.data(), N));
  if (object_form) {
    if (!reader.colon()) return false;
    if (reader.peek() != 'n') return reader.invalid_type("unit");
    if (!reader.read_null()) return false;
    std::string_view extra;
    bool done = false;
    if (!reader.next_key(extra, done)) return false;
    if (!done) return reader.fail("expected value");
  }
  return true;
}

bool read_u8(json::Reader& reader, std::uint8_t& out) {
  std::uint64_t value = 0;
  if (!read_unsigned(reader, 255, "u8", value)) return false;
  out = static_cast<std::uint8_t>(value);
  return true;
}

bool read_failure(json::Reader& reader, ControlFailure& out) {
  static constexpr std::array<std::string_view, 3> keys = {"code", "message", "mutationMayHaveApplied"};
  StrictObject object(reader, keys);
  return object.read("ControlFailure", [&](std::size_t index) {
    switch (index) {
      case 0: {
        std::size_t code = 0;
        if (!read_variant_name(reader, kFailureCodeNames, code)) return false;
        out.code = static_cast<FailureCode>(code);
        return true;
      }
      case 1:
        return read_string(reader, out.message);
      default:
        return read_bool(reader, out.mutation_may_have_applied);
    }
  });
}

// The outcome is one object tagged by "status": {"status":"opened","directory":...} or
// {"status":"failed","error":{...}}.
bool read_outcome(json::Reader& reader, Outcome& out) {
  if (reader.peek() != '{') return reader.invalid_type("internally tagged enum Outcome");
  auto start = reader.mark();
  if (!reader.begin_object()) return false;
  std::optional<std::string> status;
  std::string_view key;
  bool done = false;
  while (reader.next_key(key, done) && !done) {
    bool is_status = key == "status";
    if (!reader.colon()) return false;
    if (is_status && !status) {
      std::string value;
      if (!read_string(reader, value)) return false;
      status = value;
    } else if (!reader.skip_value()) {
      return false;
    }
  }
  if (reader.failed()) return false;
  if (!status) return reader.fail("missing field `status`");
  static constexpr std::array<std::string_view, 2> statuses = {"opened", "failed"};
  if (*status != statuses[0] && *status != statuses[1])
    return reader.fail("unknown variant `" + *status + "`, expected " + json::one_of(statuses.data(), 2));
  reader.reset(start);
  if (*status == "opened") {
    static constexpr std::array<std::string_view, 2> keys = {"status", "directory"};
    Opened opened;
    StrictObject object(reader, keys);
    if (!object.read("Opened", [&](std::size_t index) {
          if (index == 0) return reader.skip_value();
          return read_string(reader, opened.directory);
        }))
      return false;
    out = std::move(opened);
    return true;
  }
  static constexpr std::array<std::string_view, 2> keys = {"status", "error"};
  ControlFailure failure;
  StrictObject object(reader, keys);
  if (!object.read("Failed", [&](std::size_t index) {
        if (index == 0) return reader.skip_value();
        return read_failure(reader, failure);
      }))
    return false;
  out = std::move(failure);
  return true;
}

void write_failure(json::Writer& writer, const ControlFailure& failure) {
  writer.begin_object();
  writer.key("code");
  writer.string(failure_code_name(failure.code));
  writer.key("message");
  writer.string(failure.message);
  writer.key("mutationMayHaveApplied");
  writer.boolean(failure.mutation_may_have_applied);
  writer.end_object();
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != kRequestIdLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_position ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view failure_code_name(FailureCode code) { return kFailureCodeNames[static_cast<std::size_t>(code)]; }

std::string failure_text(const ControlFailure& failure) {
  if (!failure.mutation_may_have_applied) return failure.message;
  return failure.message + "; the directory may have opened; do not automatically retry";
}

bool is_valid_directory(std::string_view directory) {
  return !directory.empty() && directory.front() == '/' && directory.find('\0') == std::string_view::npos;
}

bool request_is_valid(const WireRequest& request) {
  return request.version == kWireVersion && is_hyphenated_uuid(request.request_id) &&
         is_valid_directory(request.directory);
}

Result<std::string> encode_request(const WireRequest& request) {
  json::Writer writer;
  writer.begin_object();
  writer.key("version");
  writer.unsigned_integer(request.version);
  writer.key("requestId");
  writer.string(request.request_id);
  writer.key("command");
  writer.string("browse");
  writer.key("directory");
  writer.string(request.directory);
  writer.end_object();
  return std::move(writer).finish();
}

Result<WireRequest> decode_request(std::string_view text) {
  json::Reader reader(text);
  WireRequest request;
  static constexpr std::array<std::string_view, 4> keys = {"version", "requestId", "command", "directory"};
  static constexpr std::array<std::string_view, 1> commands = {"browse"};
  StrictObject object(reader, keys);
  bool ok = object.read("WireRequest", [&](std::size_t index) {
    switch (index) {
      case 0:
        return read_u8(reader, request.version);
      case 1:
        return read_string(reader, request.request_id);
      case 2: {
        std::size_t command = 0;
        return read_variant_name(reader, commands, command);
      }
      default:
        return read_string(reader, request.directory);
    }
  });
  if (!ok || !reader.finish()) return std::unexpected(reader.take_error());
  return request;
}

Result<std::string> encode_reply(const WireReply& reply) {
  json::Writer writer;
  writer.begin_object();
  writer.key("version");
  writer.unsigned_integer(reply.version);
  writer.key("requestId");
  writer.string(reply.request_id);
  writer.key("outcome");
  writer.begin_object();
  writer.key("status");
  if (const auto* opened = std::get_if<Opened>(&reply.outcome)) {
    writer.string("opened");
    writer.key("directory");
    writer.string(opened->directory);
  } else {
    writer.string("failed");
    writer.key("error");
    write_failure(writer, std::get<ControlFailure>(reply.outcome));
  }
  writer.end_object();
  writer.end_object();
  return std::move(writer).finish();
}

Result<WireReply> decode_reply(std::string_view text) {
  json::Reader reader(text);
  WireReply reply;
  static constexpr std::array<std::string_view, 3> keys = {"version", "requestId", "outcome"};
  StrictObject object(reader, keys);
  bool ok = object.read("WireReply", [&](std::size_t index) {
    switch (index) {
      case 0:
        return read_u8(reader, reply.version);
      case 1:
        return read_string(reader, reply.request_id);
      default:
        return read_outcome(reader, reply.outcome);
    }
  });
  if (!ok || !reader.finish()) return std::unexpected(reader.take_error());
  return reply;
}

Result<std::string> encode_socket_identity(const SocketIdentity& identity) {
  json::Writer writer;
  writer.begin_object();
  writer.key("pid");
  writer.unsigned_integer(identity.pid);
  writer.key("uid");
  writer.unsigned_integer(identity.uid);
  writer.key("device");
  writer.unsigned_integer(identity.device);
  writer.key("inode");
  writer.unsigned_integer(identity.inode);
  writer.end_object();
  return std::move(writer).finish();
}

Result<SocketIdentity> decode_socket_identity(std::string_view text) {
  json::Reader reader(text);
  SocketIdentity identity;
  static constexpr std::array<std::string_view, 4> keys = {"pid", "uid", "device", "inode"};
  constexpr std::uint64_t u32_max = 0xffff'ffffu;
  constexpr std::uint64_t u64_max = ~std::uint64_t{0};
  StrictObject object(reader, keys);
  bool ok = object.read("SocketIdentity", [&](std::size_t index) {
    std::uint64_t value = 0;
    switch (index) {
      case 0:
        if (!read_unsigned(reader, u32_max, "u32", value)) return false;
        identity.pid = static_cast<std::uint32_t>(value);
        return true;
      case 1:
        if (!read_unsigned(reader, u32_max, "u32", value)) return false;
        identity.uid = static_cast<std::uint32_t>(value);
        return true;
      case 2:
        return read_unsigned(reader, u64_max, "u64", identity.device);
      default:
        return read_unsigned(reader, u64_max, "u64", identity.inode);
    }
  });
  if (!ok || !reader.finish()) return std::unexpected(reader.take_error());
  return identity;
}

}  // namespace halvo::launcher_control
