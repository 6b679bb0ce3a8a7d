#pragma once
// Skill contracts: the records a skill is written in and exchanged as, their validation, the
// binding of inputs into a reviewed plan with its SHA-256 digest, and the four stateless
// lifecycle operations ("validate", "preview", "run", "advance") behind one text entry.
//
//   auto reply = plugins::handle_request(R"({"operation":"preview","contract":{...}})");
//   // reply: {"plan":{"digest":"…","steps":[…],…}} as a json::Value, or one message

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json/record.h"
#include "foundation/json/value.h"
#include "foundation/result.h"

namespace halvo::plugins {

inline constexpr std::size_t kMaxRequestBytes = 1'048'576;
inline constexpr std::size_t kMaxListEntries = 32;
inline constexpr std::size_t kMaxLabelBytes = 160;
inline constexpr std::size_t kMaxInputBytes = 8'192;
inline constexpr std::size_t kMaxResourceBytes = 131'072;
inline constexpr std::size_t kMaxWebBytes = 4'096;
inline constexpr std::size_t kMaxCombinedOutputBytes = 262'144;
inline constexpr std::size_t kMaxOutcomeMessageBytes = 1'024;
inline constexpr std::size_t kMaxNotePathBytes = 4'096;
inline constexpr std::size_t kMaxNameCharacters = 80;

struct Input {
  std::string id;
  std::string label;
  std::optional<std::string> default_value;
  friend bool operator==(const Input&, const Input&) = default;
};

struct Resource {
  std::string id;
  std::string kind;
  std::string value;
  friend bool operator==(const Resource&, const Resource&) = default;
};

struct Action {
  std::string id;
  std::string capability;
  std::string source;
  friend bool operator==(const Action&, const Action&) = default;
};

struct Permission {
  std::string capability;
  std::string resource;
  friend bool operator==(const Permission&, const Permission&) = default;
};

struct Output {
  std::string id;
  std::string action;
  std::string kind;
  friend bool operator==(const Output&, const Output&) = default;
};

struct Skill {
  std::uint32_t version = 0;
  std::vector<Input> inputs;
  std::vector<Resource> resources;
  std::vector<Action> actions;
  std::vector<Permission> permissions;
  std::vector<Output> outputs;
  friend bool operator==(const Skill&, const Skill&) = default;
};

struct Outcome {
  std::string id;
  std::string kind;
  std::string state;
  std::string value;
  std::optional<std::string> message;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

struct Step {
  std::string id;
  std::string capability;
  std::string source;
  std::string value;
  std::string output_kind;
  friend bool operator==(const Step&, const Step&) = default;
};

struct Plan {
  std::string digest;
  std::vector<Step> steps;
  std::vector<Permission> permissions;
  std::vector<Output> outputs;
  friend bool operator==(const Plan&, const Plan&) = default;
};

struct OutputValue {
  std::string id;
  std::string kind;
  std::string state;
  std::string value;
  friend bool operator==(const OutputValue&, const OutputValue&) = default;
};

struct Request {
  std::string operation;
  std::string name;
  Skill contract;
  std::map<std::string, std::string> inputs;  // a repeated key keeps the later value
  std::optional<std::string> reviewed_digest;
  std::vector<Outcome> completed;
};

constexpr auto json_table(std::type_identity<Input>) {
  using namespace halvo::json;
  return record<Input>("Input", strict, required("id", &Input::id), required("label", &Input::label),
                       defaulted("defaultValue", &Input::default_value));
}
constexpr auto json_table(std::type_identity<Resource>) {
  using namespace halvo::json;
  return record<Resource>("Resource", strict, required("id", &Resource::id), required("kind", &Resource::kind),
                          required("value", &Resource::value));
}
constexpr auto json_table(std::type_identity<Action>) {
  using namespace halvo::json;
  return record<Action>("Action", strict, required("id", &Action::id), required("capability", &Action::capability),
                        required("source", &Action::source));
}
constexpr auto json_table(std::type_identity<Permission>) {
  using namespace halvo::json;
  return record<Permission>("Permission", strict, required("capability", &Permission::capability),
                            required("resource", &Permission::resource));
}
constexpr auto json_table(std::type_identity<Output>) {
  using namespace halvo::json;
  return record<Output>("Output", strict, required("id", &Output::id), required("action", &Output::action),
                        required("kind", &Output::kind));
}
constexpr auto json_table(std::type_identity<Skill>) {
  using namespace halvo::json;
  return record<Skill>("Skill", strict, required("version", &Skill::version), defaulted("inputs", &Skill::inputs),
                       required("resources", &Skill::resources), required("actions", &Skill::actions),
                       defaulted("permissions", &Skill::permissions), required("outputs", &Skill::outputs));
}
constexpr auto json_table(std::type_identity<Outcome>) {
  using namespace halvo::json;
  return record<Outcome>("Outcome", strict, required("id", &Outcome::id), required("kind", &Outcome::kind),
                         required("state", &Outcome::state), required("value", &Outcome::value),
                         defaulted("message", &Outcome::message));
}
// Steps and plans are read back from replies, where members the reader does not know are skipped.
constexpr auto json_table(std::type_identity<Step>) {
  using namespace halvo::json;
  return record<Step>("Step", lenient, required("id", &Step::id), required("capability", &Step::capability),
                      required("source", &Step::source), required("value", &Step::value),
                      required("outputKind", &Step::output_kind));
}
constexpr auto json_table(std::type_identity<Plan>) {
  using namespace halvo::json;
  return record<Plan>("Plan", lenient, required("digest", &Plan::digest), required("steps", &Plan::steps),
                      required("permissions", &Plan::permissions), required("outputs", &Plan::outputs));
}
constexpr auto json_table(std::type_identity<OutputValue>) {
  using namespace halvo::json;
  return record<OutputValue>("OutputValue", strict, required("id", &OutputValue::id),
                             required("kind", &OutputValue::kind), required("state", &OutputValue::state),
                             required("value", &OutputValue::value));
}
constexpr auto json_table(std::type_identity<Request>) {
  using namespace halvo::json;
  return record<Request>("Request", strict, required("operation", &Request::operation),
                         defaulted("name", &Request::name), required("contract", &Request::contract),
                         defaulted("inputs", &Request::inputs), defaulted("reviewedDigest", &Request::reviewed_digest),
                         defaulted("completed", &Request::completed));
}

// --- Host actions: the capability catalogue and the rules every part shares. ---

struct CapabilityRow {
  std::string_view source_kind;
  std::string_view output_kind;
};
Result<CapabilityRow> capability_provider(std::string_view capability);
// 1 to 40 bytes of a-z, 0-9, "_" and "-".
bool is_contract_identifier(std::string_view text);
// Success, or one of the two application-target messages.
Result<void> check_application_target(std::string_view target, bool application_effects_unsupported);

// --- Shared text rules. ---

// Byte length at most `limit` and no NUL.
bool is_bounded_text(std::string_view text, std::size_t limit);
// The authority as written (after the first "://") is localhost, 127.0.0.1 or [::1], with an
// optional port of digits; compared exactly, so capitals or a user part are not loopback.
bool is_loopback_authority(std::string_view url_text);
// Bytes as lowercase hexadecimal, two characters per byte.
std::string lower_hex(const unsigned char* bytes, std::size_t count);
// Removes characters with the Unicode White_Space property from both ends (UTF-8 text).
std::string_view trim_white_space(std::string_view text);

// --- Decoding and writing. ---
// The contract's own decoders are kept for callers outside the program: the program reads
// contracts inside lifecycle requests and plugin files (parse_request, parse_plugin), by the
// same rules.

Result<Skill> parse_skill(std::string_view text);
std::expected<Skill, json::DecodeError> parse_skill_record(std::string_view text);
Result<Skill> parse_skill_value(const json::Value& value);
Result<Request> parse_request(std::string_view text);
// The compact canonical texts of a contract (every member, "defaultValue" null when absent)
// and of a step, over which a plan's digest is taken; empty when they cannot be printed.
std::string canonical_skill(const Skill& skill);
std::string canonical_step(const Step& step);
// The request as the execution side sends it: all six members in order.
std::string encode_request(const Request& request);
// Reads the "plan" member of a parsed reply.
Result<Plan> read_plan(const json::Value& reply);
Result<Step> read_step(const json::Value& value);
Result<Outcome> read_outcome(const json::Value& value);

// --- Validation, binding and the lifecycle. ---

Result<void> validate_contract(const Skill& contract, bool application_effects_unsupported);
Result<Plan> bind_plan(const Request& request);
// One lifecycle request text in, the compact reply text out, or one message.
Result<std::string> handle_request_text(std::string_view text);
// The same with the reply parsed.
Result<json::Value> handle_request(std::string_view text);
// The exported entry's answer: always one compact JSON object.
std::string skill_contract_reply(const char* request) noexcept;

}  // namespace halvo::plugins
