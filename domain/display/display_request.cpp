/*
 * Converts between framed request lines and typed requests. Parsing goes from the frame check to
 * the envelope, then to the raw member types, the payload record and the value rules, and the
 * first failure decides the error text. Encoding runs the same value rules before it writes
 * anything, so both directions hold requests to one standard.
 */
#include "domain/display/display_request.h"

#include "domain/display/display_url.h"

namespace halvo::display {
namespace {

constexpr std::string_view kMalformedRequest = "Malformed display request";
constexpr std::string_view kInvalidVersionOrPayload = "Invalid display version or payload";
constexpr std::string_view kUnknownOperation = "Unknown display operation or viewer role";
constexpr std::string_view kInvalidReportGeneration = "Invalid display report generation";
constexpr std::string_view kInvalidReportStatus = "Invalid display report status";
constexpr std::string_view kViewerRole = "viewer";

// Indexed by the variant's index, so the order must follow the alternatives of DisplayRequestKind.
// parse_request compares against the same spellings, which must change together with these.
constexpr std::string_view kOperationNames[] = {"show", "list", "update", "close", "report", "subscribe", "spotify"};

// Reads a payload record; any failure becomes the operation's own text.
template <class T>
Result<DisplayRequestKind> read_payload(const json::Value& payload, std::string_view failure) {
  // The decoder's own error is dropped, so the caller sees only the fixed text for the operation.
  auto record = json::decode_value<T>(payload);
  if (!record) return fail(std::string(failure));
  return DisplayRequestKind(std::move(*record));
}

// Runs on the raw JSON before decoding, so that a wrong type is reported by member name: a "show"
// with a numeric project gives "project must be a string", not "Malformed display payload". Absent
// members pass here and are left to the decoder.
Status check_member_types(const json::Value& payload, std::string_view operation) {
  if (operation != "show" && operation != "update" && operation != "report" && operation != "spotify") return {};
  // The same four names are checked for each of these operations, so a numeric message is refused
  // even in a "show", whose record has no such member.
  for (std::string_view name : {"url", "project", "preset", "message"}) {
    const json::Value* member = payload.find(name);
    if (member && !member->is_string()) return fail(std::string(name) + " must be a string");
  }
  if (const json::Value* ttl = payload.find("ttlSeconds"); ttl && !ttl->is_number())
    return fail("ttlSeconds must be a number");
  if (operation != "report") return {};
  if (const json::Value* url = payload.find("expectedUrl"); url && !url->is_string())
    return fail("expectedUrl must be a string");
  // The type is tested first, so as_unsigned is called only on an unsigned integer. Zero, negative
  // numbers and fractions fail.
  if (const json::Value* generation = payload.find("expectedGeneration");
      generation && !(generation->type() == json::Value::Type::unsigned_integer && generation->as_unsigned() >= 1))
    return fail("expectedGeneration must be a positive unsigned integer");
  return {};
}

}  // namespace

std::string_view operation_name(const DisplayRequestKind& kind) { return kOperationNames[kind.index()]; }

Result<DisplayRequest> parse_request(std::string_view line) {
  HALVO_TRY_STATUS(check_frame(line));
  auto envelope = json::decode<WireRequest>(line);
  if (!envelope) return fail(std::string(kMalformedRequest));
  // Both faults share one text. The object test must come before the member lookups below.
  if (envelope->version != 1 || !envelope->payload.is_object()) return fail(std::string(kInvalidVersionOrPayload));
  HALVO_TRY_STATUS(validate_identity(envelope->request_id.size(), kRequestIdLabel));
  // These references point into envelope, which must outlive them; moving request_id out later
  // leaves both untouched.
  const json::Value& payload = envelope->payload;
  const std::string& operation = envelope->operation;
  // Passes an operation it does not know, which then reaches the final else and gets the
  // unknown-operation text.
  HALVO_TRY_STATUS(check_member_types(payload, operation));

  DisplayRequest request;
  request.request_id = std::move(envelope->request_id);
  if (operation == "show") {
    request.kind = HALVO_TRY(read_payload<ShowView>(payload, "Malformed display payload"));
  } else if (operation == "list") {
    // The contents of the payload are not looked at for this operation.
    request.kind = ListViews{};
  } else if (operation == "update") {
    request.kind = HALVO_TRY(read_payload<UpdateView>(payload, "Malformed update payload"));
  } else if (operation == "close") {
    request.kind = HALVO_TRY(read_payload<ViewId>(payload, "Malformed close payload"));
  } else if (operation == "report") {
    request.kind = HALVO_TRY(read_payload<ReportView>(payload, "Malformed report payload"));
  } else if (operation == "subscribe") {
    const json::Value* role = payload.find("role");
    // A missing, non-string or different role gets the same text as an unknown operation.
    if (!role || !role->is_string() || role->as_string() != kViewerRole) return fail(std::string(kUnknownOperation));
    request.kind = Subscribe{};
  } else if (operation == "spotify") {
    request.kind = HALVO_TRY(read_payload<Music>(payload, "Malformed Music display payload"));
  } else {
    return fail(std::string(kUnknownOperation));
  }
  HALVO_TRY_STATUS(validate_request(request));
  return request;
}

// Depends on nothing that parsing did, because encode_request passes in requests built in code.
// Operations without a branch below have only their request id checked.
Status validate_request(const DisplayRequest& request) {
  HALVO_TRY_STATUS(validate_identity(request.request_id.size(), kRequestIdLabel));
  return std::visit(
      [](const auto& kind) -> Status {
        using Kind = std::decay_t<decltype(kind)>;
        // Must be if constexpr: the lambda is compiled for each alternative, and the members named
        // in one branch do not exist in the others.
        if constexpr (std::is_same_v<Kind, ShowView>) {
          HALVO_TRY_STATUS(validate_display_url(kind.url));
          HALVO_TRY_STATUS(validate_project(kind.project));
          HALVO_TRY_STATUS(validate_ttl(kind.ttl_seconds));
        } else if constexpr (std::is_same_v<Kind, UpdateView>) {
          HALVO_TRY_STATUS(validate_identity(kind.id.size(), kViewIdLabel));
          if (kind.url) HALVO_TRY_STATUS(validate_display_url(*kind.url));
          if (kind.project) HALVO_TRY_STATUS(validate_project(*kind.project));
          if (kind.ttl_seconds) HALVO_TRY_STATUS(validate_ttl(*kind.ttl_seconds));
        } else if constexpr (std::is_same_v<Kind, ViewId>) {
          HALVO_TRY_STATUS(validate_identity(kind.id.size(), kViewIdLabel));
        } else if constexpr (std::is_same_v<Kind, ReportView>) {
          HALVO_TRY_STATUS(validate_identity(kind.id.size(), kViewIdLabel));
          if (kind.expected_url) HALVO_TRY_STATUS(validate_display_url(*kind.expected_url));
          // Repeats the zero check from check_member_types for requests that never were JSON.
          if (kind.expected_generation && *kind.expected_generation == 0)
            return fail(std::string(kInvalidReportGeneration));
          if (kind.status == ViewStatus::registered) return fail(std::string(kInvalidReportStatus));
          HALVO_TRY_STATUS(validate_message(kind.message));
        } else if constexpr (std::is_same_v<Kind, Music>) {
          HALVO_TRY_STATUS(validate_ttl(kind.ttl_seconds));
        }
        return {};
      },
      request.kind);
}

Result<std::string> encode_request(const DisplayRequest& request) {
  HALVO_TRY_STATUS(validate_request(request));
  std::string payload = HALVO_TRY(std::visit(
      [](const auto& kind) -> Result<std::string> {
        using Kind = std::decay_t<decltype(kind)>;
        // These two kinds have fixed payloads. The role text must match kViewerRole, or
        // parse_request would refuse the result.
        if constexpr (std::is_same_v<Kind, ListViews>)
          return std::string("{}");
        else if constexpr (std::is_same_v<Kind, Subscribe>)
          return std::string(R"({"role":"viewer"})");
        else
          return json::encode(kind);
      },
      request.kind));
  json::Writer writer(payload.size() + 128);
  writer.begin_object();
  writer.key("version");
  writer.unsigned_integer(1);
  writer.key("requestId");
  writer.string(request.request_id);
  writer.key("operation");
  writer.string(operation_name(request.kind));
  writer.key("payload");
  // The payload is already JSON text, so it goes in as it stands; writing it as a string would
  // quote it, and parse_request would then find no object.
  writer.raw(payload);
  writer.end_object();
  auto text = std::move(writer).finish();
  if (!text) return fail("Display frame cannot be encoded");
  return encode_frame(*text);
}

}  // namespace halvo::display
