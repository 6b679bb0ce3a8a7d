/*
 * Holds the rules for what a conversation snapshot may contain and how one line of the event
 * stream changes it. apply_event parses a line, edits a copy of the snapshot, has check_snapshot
 * test the copy and then puts it in place, so a rejected line leaves the old snapshot standing.
 * Outgoing turns from build_submission and receipts stored in a snapshot both pass
 * validate_turn_payload and so meet the same rules. Errors come back as values, with malformed
 * input and exceeded limits as separate kinds.
 */
#include "platform/vey/records.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/json/writer.h"
#include "foundation/utf8.h"

namespace halvo::platform::vey {
namespace {

std::unexpected<ServiceError> invalid() { return service_fail(ServiceErrorKind::unexpected, std::string(kInvalidStream)); }
std::unexpected<ServiceError> over_limit() { return service_fail(ServiceErrorKind::limit, std::string(kOverLimit)); }

// A missing member and one of the wrong type both give null, so callers reject them with one test.
const json::Value* text_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member && member->is_string() ? member : nullptr;
}

// Returns false and leaves the list alone when the value is already there. The search is linear
// and keeps the order of insertion.
bool insert_unique(std::vector<std::string>& set, const std::string& value) {
  if (std::find(set.begin(), set.end(), value) != set.end()) return false;
  set.push_back(value);
  return true;
}

// Keeps the first of equal values in their order: a, b, a becomes a, b. The set takes its own copy
// before the value is moved out.
void dedupe(std::vector<std::string>& set) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& value : set)
    if (seen.insert(value).second) out.push_back(std::move(value));
  set = std::move(out);
}

// A new message goes to the end, so the transcript follows the order in which messages first
// appear. The reference points into the vector and is valid until the next message is added.
VeyMessage& assistant_message(VeySnapshot& snapshot, const std::string& id) {
  for (auto& message : snapshot.messages)
    if (message.id == id) return message;
  snapshot.messages.push_back(VeyMessage{id, "assistant", ""});
  return snapshot.messages.back();
}

// cancellation_after_cursor keeps its old value, which does no harm because it is read only while
// both flags are set.
void clear_cancellation(VeySnapshot& snapshot) {
  snapshot.cancellation_requested = false;
  snapshot.cancellation_accepted = false;
}

// These types leave an audit entry. message.appended is not among them, so a long run of text
// pieces does not use up the audit limit.
bool is_lifecycle(std::string_view type) {
  static constexpr std::string_view kTypes[] = {
      "turn.started",   "message.completed",      "actions.requested", "action.result",
      "input.requested", "input.resolved",        "authorization.required", "turn.cancelled",
      "session.waiting", "turn.failed",           "session.failed",    "session.completed"};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// Decodes one input request of the service: all five members must be present.
std::optional<VeyInputRequest> service_request(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  for (std::string_view key : {"requestId", "kind", "prompt", "options", "allowFreeform"})
    if (!value.find(key)) return std::nullopt;
  auto decoded = json::decode_value<VeyInputRequest>(value);
  // Both are optional fields of the record, so a successful decode does not yet prove that they
  // hold a value.
  if (!decoded || !decoded->options || !decoded->allow_freeform) return std::nullopt;
  return std::move(*decoded);
}

// Bounds on the snapshot's JSON size without writing it: strings grow at most six-fold when escaped.
std::pair<std::size_t, std::size_t> encoded_size_bounds(const VeySnapshot& s) {
  std::size_t text = 0;
  std::size_t records = 0;
  auto add = [&](std::string_view value) { text += value.size(); };
  add(s.invitation_id), add(s.endpoint), add(s.session_id.value_or("")), add(s.turn_id.value_or(""));
  for (const auto& m : s.messages) add(m.id), add(m.role), add(m.text), ++records;
  for (const auto& r : s.requests) {
    add(r.request_id), add(r.kind), add(r.prompt), ++records;
    if (r.options)
      for (const auto& o : *r.options) add(o.id), add(o.label), add(o.description.value_or("")), ++records;
  }
  for (const auto& a : s.audit) add(a.id), add(a.kind), add(a.turn_id.value_or("")), ++records;
  for (const auto& id : s.applied_append_ids) add(id), ++records;
  for (const auto& id : s.completed_message_ids) add(id), ++records;
  std::size_t payload = s.receipt ? s.receipt->payload.size() : 0;
  std::size_t fixed = 1024 + (s.receipt ? s.receipt->idempotency_key.value_or("").size() * 6 + 64 : 0);
  // Escaping never shortens text, so the raw sizes are a floor. A payload byte is counted as two
  // to four characters, as a number with its comma takes in a JSON array: "7," is two and "255,"
  // is four.
  std::size_t low = text + payload * 2;
  // Worked example: 1000 bytes of text, 100 payload bytes, 10 records and no idempotency key give
  // low = 1000 + 200 = 1200 and high = 6000 + 400 + 960 + 1088 = 8448.
  std::size_t high = text * 6 + payload * 4 + records * 96 + fixed;
  return {low, high};
}

}  // namespace

// The length is measured in bytes, not characters, so text outside ASCII reaches the maximum
// sooner.
bool is_identifier(std::string_view text) {
  return !text.empty() && text.size() <= kMaxIdentifierBytes && is_valid_utf8(text) && !text_has_control_character(text);
}

// As path segments, "." and ".." mean the current and the parent level, so a URL built from them
// could address something other than a session.
bool is_path_identifier(std::string_view text) { return is_identifier(text) && text != "." && text != ".."; }

// The length in front keeps ids apart when they contain colons: session "a:b" with turn "c" gives
// vey:3:a:b:c:1, session "a" with turn "b:c" gives vey:1:a:b:c:1.
std::string message_identifier(std::string_view session, std::string_view turn, std::int64_t step) {
  return fmt::format("vey:{}:{}:{}:{}", session.size(), session, turn, step);
}

Result<std::string> encode_snapshot(const VeySnapshot& snapshot) { return json::encode(snapshot); }

Result<VeySnapshot> decode_snapshot(std::string_view text) {
  auto snapshot = json::decode<VeySnapshot>(text);
  if (!snapshot) return snapshot;
  // insert_unique relies on lists without repeats, and repeats in stored text would also count
  // towards the limits in check_snapshot.
  dedupe(snapshot->applied_append_ids);
  dedupe(snapshot->completed_message_ids);
  return snapshot;
}

// Accepts one of two forms, a non-empty string under message or a list of answers under
// inputResponses, and returns the parsed object. An empty payload gets the same limit error as an
// oversized one.
ServiceResult<json::Value> validate_turn_payload(std::string_view payload, std::size_t byte_limit,
                                                 std::size_t response_limit) {
  if (payload.empty() || payload.size() > byte_limit) return over_limit();
  auto parsed = json::parse(payload);
  if (!parsed || !parsed->is_object()) return invalid();
  // A string message settles the matter and inputResponses is then not looked at. A message of
  // another type falls through to the answers.
  if (const auto* message = parsed->find("message"); message && message->is_string()) {
    if (message->as_string().empty()) return service_fail(ServiceErrorKind::invalid, std::string(kEmptyMessage));
    return std::move(*parsed);
  }
  const json::Value* responses = parsed->find("inputResponses");
  if (!responses || !responses->is_array() || responses->as_array().empty() ||
      responses->as_array().size() > response_limit)
    return invalid();
  for (const auto& answer : responses->as_array()) {
    if (!answer.is_object()) return invalid();
    const json::Value* request_id = text_member(answer, "requestId");
    if (!request_id || !is_identifier(request_id->as_string())) return invalid();
    bool has_answer = false;
    for (const auto& member : answer.as_object()) {
      if (member.key == "requestId") continue;
      if (member.key == "optionId") {
        if (!member.value.is_string() || !is_identifier(member.value.as_string())) return invalid();
        has_answer = true;
      } else if (member.key == "text") {
        if (!member.value.is_string() || member.value.as_string().empty()) return invalid();
        has_answer = true;
      } else {
        // Unknown members are refused, so a misspelt key fails here and is not silently sent on.
        return invalid();
      }
    }
    // An answer needs optionId, text or both; {"requestId":"r1"} alone is invalid.
    if (!has_answer) return invalid();
  }
  return std::move(*parsed);
}

ServiceResult<std::string> build_submission(const VeyPayload& payload, const VeyLimits& limits) {
  json::Writer w;
  w.begin_object();
  if (const auto* message = std::get_if<std::string>(&payload)) {
    if (message->empty()) return service_fail(ServiceErrorKind::invalid, std::string(kEmptyMessage));
    w.key("message"), w.string(*message);
  } else {
    w.key("inputResponses");
    w.begin_array();
    for (const auto& answer : std::get<std::vector<VeyAnswer>>(payload)) {
      w.begin_object();
      w.key("requestId"), w.string(answer.request_id);
      if (answer.option_id) w.key("optionId"), w.string(*answer.option_id);
      if (answer.text) w.key("text"), w.string(*answer.text);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) return invalid();
  // Checks the finished JSON, so the byte limit applies to the escaped form, in which a line break
  // takes two bytes. An empty list of answers is also caught here.
  if (auto valid = validate_turn_payload(*text, limits.payload_bytes, limits.requests); !valid)
    return std::unexpected(valid.error());
  return std::move(*text);
}

// Tests a whole snapshot against the limits, from cheap to costly: list sizes, then single
// entries, then the encoded size. It changes nothing, so callers can run it on a trial copy.
ServiceResult<void> check_snapshot(const VeySnapshot& s, const VeyLimits& limits) {
  if ((s.session_id && !is_path_identifier(*s.session_id)) || (s.turn_id && !is_identifier(*s.turn_id))) return invalid();
  if (s.messages.size() > limits.messages || s.completed_message_ids.size() > limits.messages ||
      s.audit.size() > limits.audit || s.applied_append_ids.size() > limits.audit || s.requests.size() > limits.requests)
    return over_limit();
  std::set<std::string_view> ids;
  std::size_t transcript = 0;
  for (const auto& message : s.messages) {
    // Message ids may be longer than other identifiers because message_identifier joins session,
    // turn and step. They must be unique, since assistant_message finds a message by its id and
    // stops at the first match.
    if (message.id.empty() || message.id.size() > 1024 || !ids.insert(message.id).second) return invalid();
    if (message.role != "user" && message.role != "assistant") return invalid();
    if (message.text.size() > limits.message_bytes) return over_limit();
    transcript += message.text.size();
    // Tested inside the loop, so the sum is never carried on past the limit.
    if (transcript > limits.transcript_bytes) return over_limit();
  }
  for (const auto& id : s.applied_append_ids)
    if (!is_identifier(id)) return invalid();
  // These are composed message ids, hence the wider bound than for the append ids, which are event
  // ids from the service.
  for (const auto& id : s.completed_message_ids)
    if (id.size() > 1024) return invalid();
  for (const auto& request : s.requests) {
    if (!is_identifier(request.request_id) || request.kind.size() > 80 || request.prompt.size() > 16'384) return invalid();
    if (request.options) {
      if (request.options->size() > limits.options) return invalid();
      for (const auto& option : *request.options)
        if (!is_identifier(option.id) || option.label.size() > 1024 || option.description.value_or("").size() > 4096)
          return invalid();
    }
  }
  for (const auto& event : s.audit)
    if (event.id.size() > 256 || event.kind.size() > 80 || (event.turn_id && !is_identifier(*event.turn_id)))
      return invalid();
  if (s.receipt) {
    // The receipt holds raw bytes; viewing them as text lets a stored turn go through the same
    // check as a new one, without a copy.
    std::string_view payload(reinterpret_cast<const char*>(s.receipt->payload.data()), s.receipt->payload.size());
    if (auto valid = validate_turn_payload(payload, limits.payload_bytes, limits.requests); !valid)
      return std::unexpected(valid.error());
  }
  std::size_t limit = limits.payload_bytes + 2 * limits.transcript_bytes;
  // This runs for each committed event, so writing out the whole snapshot every time would be
  // costly. Above the limit at the low bound it fails, within it at the high bound it passes, and
  // only in between is the JSON written and measured. With bounds of 1200 and 8448, a limit of
  // 10000 passes at once and a limit of 5000 needs the real size.
  auto [low, high] = encoded_size_bounds(s);
  if (low > limit) return over_limit();
  if (high > limit) {
    auto text = encode_snapshot(s);
    if (!text) return invalid();
    if (text->size() > limit) return over_limit();
  }
  return {};
}

// Returns an empty optional when the line was applied without reaching a boundary. An error leaves
// the snapshot as it was, except for the two failure events, which are committed first.
ServiceResult<std::optional<Boundary>> apply_event(VeySnapshot& snapshot, EventMemory& memory, std::string_view line,
                                                   std::optional<int> stream_version, const VeyLimits& limits) {
  using Reached = std::optional<Boundary>;
  if (!is_valid_utf8(line)) return invalid();
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return invalid();
  const json::Value* type_value = text_member(*parsed, "type");
  if (!type_value || type_value->as_string().empty() || type_value->as_string().size() > kMaxEventTypeBytes)
    return invalid();
  const std::string& type = type_value->as_string();
  static const json::Value kEmptyObject = json::Value::object({});
  const json::Value* data = parsed->find("data");
  // Missing and null data are treated as an empty object, so the lookups below need no null test.
  // The static object keeps the pointer valid.
  if (!data || data->is_null()) data = &kEmptyObject;
  if (!data->is_object()) return invalid();
  std::optional<std::string> event_id;
  if (const json::Value* meta = parsed->find("meta"); meta && meta->is_object()) {
    if (const json::Value* id = meta->find("id"); id && !id->is_null()) {
      // A meta that is not an object, or a null id, just means no id. An id that is present but
      // malformed rejects the line, because replay detection depends on it.
      if (!id->is_string() || !is_identifier(id->as_string())) return invalid();
      event_id = id->as_string();
    }
  }

  bool appended = type == "message.appended";
  bool completed = type == "message.completed";
  std::string message_id;
  if (appended || completed) {
    const json::Value* turn = text_member(*data, "turnId");
    const json::Value* step = data->find("stepIndex");
    // The parser keeps non-negative and negative integers as separate types, so both are accepted;
    // a fraction or a string is not.
    bool integer = step && (step->type() == json::Value::Type::unsigned_integer ||
                            step->type() == json::Value::Type::negative_integer);
    if (!turn || !integer || !snapshot.session_id) return invalid();
    // A larger value would not survive the cast to a signed integer below and could yield the id
    // of another message.
    if (step->type() == json::Value::Type::unsigned_integer &&
        step->as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return invalid();
    std::int64_t index = step->type() == json::Value::Type::unsigned_integer
                             ? static_cast<std::int64_t>(step->as_unsigned())
                             : step->as_negative();
    message_id = message_identifier(*snapshot.session_id, turn->as_string(), index);
  }
  if (appended) {
    bool has_delta = data->find("messageDelta"), has_so_far = data->find("messageSoFar");
    // Version 25 sends just the new piece, and adding a piece twice would corrupt the text, so an
    // event id is required to recognise a replay. Other versions, and an absent one, send the
    // whole text so far.
    if (stream_version == 25) {
      if (!event_id || !text_member(*data, "messageDelta") || has_so_far) return invalid();
    } else if (!text_member(*data, "messageSoFar") || has_delta) {
      return invalid();
    }
  }
  if (completed) {
    const json::Value* message = data->find("message");
    if (!message || !(message->is_string() || message->is_null())) return invalid();
  }

  VeySnapshot copy = snapshot;
  // Checked before the increment, which would otherwise wrap to zero and restart the stream from
  // its beginning.
  if (copy.cursor == std::numeric_limits<std::uint64_t>::max()) return over_limit();
  copy.cursor += 1;
  // The cursor moves even for a replay because it counts lines of the stream; the next request
  // would otherwise ask for this line again.
  if (event_id && memory.applied_ids.contains(*event_id)) {
    snapshot.cursor = copy.cursor;  // a replayed event: only the cursor moves
    return Reached();
  }
  // Bounds the memory of ids. It comes after the replay test, so a known event still passes when
  // the memory is full.
  if (event_id && memory.applied_ids.size() >= limits.audit) return over_limit();

  bool apply_append = false;
  if (appended) {
    if (event_id) insert_unique(copy.applied_append_ids, *event_id);
    // Text is applied only past the highest cursor that already carried an append: with 30 stored,
    // an append at 30 is skipped and one at 31 is applied. This guards stored text independently
    // of the event ids.
    if (copy.cursor > copy.applied_append_through_cursor) {
      copy.applied_append_through_cursor = copy.cursor;
      apply_append = true;
    }
  }
  std::optional<std::string> data_turn;
  if (const json::Value* turn = text_member(*data, "turnId")) data_turn = turn->as_string();
  if (is_lifecycle(type)) {
    // Events without an id are named by their position, such as cursor:13, so the same line read
    // again maps to the same audit entry.
    std::string audit_id = event_id ? *event_id : fmt::format("cursor:{}", copy.cursor);
    bool known = std::any_of(copy.audit.begin(), copy.audit.end(), [&](const auto& e) { return e.id == audit_id; });
    if (!known) copy.audit.push_back(VeyAuditEvent{audit_id, type, data_turn});
  }

  Reached reached;
  // Moves the copy into place, so copy must not be read afterwards. The event id is remembered
  // only after the check has passed; otherwise a rejected event would later look like a replay.
  auto commit = [&]() -> ServiceResult<void> {
    if (auto checked = check_snapshot(copy, limits); !checked) return checked;
    snapshot = std::move(copy);
    if (event_id) memory.applied_ids.insert(*event_id);
    return {};
  };
  if (type == "turn.started") {
    // The id is replaced even when the event names no turn, so an earlier turn's id does not
    // linger.
    copy.turn_id = data_turn;
    copy.active = true;
    copy.awaiting_turn = false;
    copy.confirmed_parked = false;
  } else if (appended) {
    if (apply_append) {
      VeyMessage& message = assistant_message(copy, message_id);
      if (stream_version == 25)
        message.text += data->find("messageDelta")->as_string();
      else
        message.text = data->find("messageSoFar")->as_string();
    }
  } else if (completed) {
    VeyMessage& message = assistant_message(copy, message_id);
    const json::Value* text = data->find("message");
    // The final text replaces whatever the appends built up. A null message keeps that text and
    // still marks the message as completed.
    if (text->is_string()) message.text = text->as_string();
    insert_unique(copy.completed_message_ids, message_id);
  } else if (type == "input.requested") {
    if (const json::Value* requests = data->find("requests")) {
      if (!requests->is_array()) return invalid();
      for (const auto& value : requests->as_array()) {
        auto request = service_request(value);
        // One malformed request rejects the whole event; requests already added to the copy are
        // discarded with it.
        if (!request) return invalid();
        bool pending = std::any_of(copy.requests.begin(), copy.requests.end(),
                                   [&](const auto& r) { return r.request_id == request->request_id; });
        // A request that is already pending keeps its first version.
        if (!pending) copy.requests.push_back(std::move(*request));
      }
    }
  } else if (type == "input.resolved") {
    if (const json::Value* resolutions = data->find("resolutions"); resolutions && resolutions->is_array()) {
      for (const auto& resolution : resolutions->as_array()) {
        const json::Value* id = resolution.is_object() ? text_member(resolution, "requestId") : nullptr;
        // Resolutions are read more leniently than requests: an entry without a usable id is
        // skipped and the others still count.
        if (!id) continue;
        std::erase_if(copy.requests, [&](const auto& r) { return r.request_id == id->as_string(); });
      }
    }
  } else if (type == "authorization.required") {
    copy.requires_authorization = true;
  } else if (type == "session.waiting") {
    // While a turn is awaited, this event may belong to the time before it and so is no boundary.
    // With a cancel requested, it counts only once the cancel is accepted and the cursor is past
    // the stored one; otherwise reading goes on.
    if (!copy.awaiting_turn && !copy.cancellation_requested) {
      copy.active = false;
      copy.confirmed_parked = true;
      reached = Boundary::parked;
    } else if (copy.cancellation_requested && copy.cancellation_accepted &&
               copy.cursor > copy.cancellation_after_cursor) {
      // A cancelled turn's questions no longer need an answer. The plain parked case above keeps
      // them, since the session may be waiting for exactly those answers.
      copy.requests.clear();
      copy.active = false;
      copy.awaiting_turn = false;
      copy.confirmed_parked = true;
      clear_cancellation(copy);
      reached = Boundary::cancelled;
    }
  } else if (type == "session.completed") {
    copy.active = false;
    copy.awaiting_turn = false;
    copy.ended = true;
    copy.requests.clear();
    clear_cancellation(copy);
    reached = Boundary::completed;
  } else if (type == "turn.failed" || type == "session.failed") {
    copy.active = false;
    copy.awaiting_turn = false;
    // A failed turn leaves the session open for another one; a failed session does not.
    if (type == "session.failed") copy.ended = true;
    clear_cancellation(copy);
    // Committed before the error is returned, so the caller's snapshot shows the turn as over.
    // service_failure is set after that and tells run_worker that nothing is still running.
    if (auto kept = commit(); !kept) return std::unexpected(kept.error());
    memory.service_failure = true;
    return service_fail(ServiceErrorKind::unexpected, std::string(kFailedTurn));
  }
  // Types without a branch above end here as well, so an unknown event still moves the cursor.
  if (auto kept = commit(); !kept) return std::unexpected(kept.error());
  return reached;
}

}  // namespace halvo::platform::vey
