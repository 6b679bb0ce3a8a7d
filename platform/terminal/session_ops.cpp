// The typed session operations on a Tolv client.

#include <fmt/format.h>

#include "platform/terminal/tolv_client.h"

namespace halvo::terminal {

namespace records = jux::tolv_records;
using json::Member;
using json::Value;

namespace {

// Carries each session operation as a named request with JSON arguments and turns the reply into a
// typed result. A reply that arrives but does not decode becomes a Protocol error here, so it
// stays distinct from a failed connection or a refusal by the owner. The lease from select_input
// is what typing, submitting and completing present afterwards. Views pass through one decoder
// that tells "unchanged" from a full capture. The input calls return plain text errors instead,
// because a failure there leaves it open whether the keys arrived.
template <class T>
TolvResult<T> decoded(Result<T> value) {
  if (!value) return invalid_frame(value.error().message);
  return std::move(*value);
}

}  // namespace

TolvResult<std::vector<SessionSnapshot>> TolvClient::list_sessions() {
  auto data = request("session.list", Value::object({}));
  if (!data) return tolv_fail(std::move(data.error()));
  auto list = decoded(records::decode_session_list(*data));
  if (!list) return tolv_fail(std::move(list.error()));
  return std::move(list->sessions);
}

// Shared by the operations whose whole reply is one session snapshot; the caller supplies the
// operation name and its arguments.
TolvResult<SessionSnapshot> TolvClient::request_session(std::string_view op, Value args) {
  auto data = request(op, std::move(args));
  if (!data) return tolv_fail(std::move(data.error()));
  return decoded(records::decode_session_snapshot(*data));
}

TolvResult<SessionSnapshot> TolvClient::get_session(const std::string& session) {
  return request_session("session.get", Value::object({{"session", session}}));
}

namespace {

// An after_seq of 0 means the caller holds no view yet, so if_changed is false and a full capture
// is due. With after_seq 7 the owner may answer that nothing changed.
Value viewport_args(const std::string& session, std::uint64_t after_seq, std::uint64_t offset,
                    std::chrono::milliseconds wait) {
  Value args = Value::object({{"session", session},
                              {"after_seq", after_seq},
                              {"if_changed", after_seq != 0},
                              {"offset", offset},
                              {"screen_only", true},
                              {"prefer_readable", true}});
  // A wait makes sense only against a known view: 20 ms with after_seq 9 sends wait_ms 20, while
  // with after_seq 0 it is left out. The test for a positive count also keeps a negative one from
  // turning into a huge unsigned number.
  if (wait.count() > 0 && after_seq != 0) args.set("wait_ms", Value(static_cast<std::uint64_t>(wait.count())));
  return args;
}

// Well above the "unchanged" answer ({"seq":…,"unchanged":true}) and well below any capture,
// whose nineteen keys alone are longer.
constexpr std::size_t kShortAnswerBytes = 128;

TolvResult<CaptureOutcome> view_outcome(TolvResult<std::string> data) {
  if (!data) return tolv_fail(std::move(data.error()));
  // {"unchanged":true} is 18 bytes, so it is parsed here. A short reply that is valid JSON but
  // does not say so goes on to the capture decoder, which accepts or rejects it.
  if (data->size() < kShortAnswerBytes) {
    auto value = json::parse(*data);
    if (!value) return invalid_frame(value.error().message);
    if (const Value* unchanged = value->find("unchanged"); unchanged && unchanged->is_bool() && unchanged->as_bool())
      return CaptureOutcome{Unchanged{}};
  }
  // Decoded from the text: no tree of thousands of cells is built only to be read once.
  auto capture = decoded(jux::capture::decode_capture_text(*data));
  if (!capture) return tolv_fail(std::move(capture.error()));
  return CaptureOutcome{std::move(*capture)};
}

// The keys are raw terminal bytes, which a JSON string cannot carry unaltered, hence the base64.
Value input_args(const InputLease& lease, std::string_view chunk) {
  return Value::object(
      {{"session", lease.session_id}, {"lease", lease.token}, {"data", records::base64_encode(chunk)}});
}

// Succeeds only when the owner confirms exactly `sent` bytes, counted before base64. A failed
// request, an undecodable reply and a wrong count all end in a text telling the user not to
// replay, since some bytes may already be in the terminal.
std::expected<void, std::string> input_outcome(TolvResult<Value> data, std::size_t sent) {
  TolvResult<records::Written> written = data ? decoded(records::decode_written(*data))
                                              : TolvResult<records::Written>(tolv_fail(std::move(data.error())));
  if (!written)
    return std::unexpected("Input delivery is uncertain; do not replay automatically: " + written.error().display());
  // A count that is too high fails as well: 2 confirmed for 1 sent is as unusable as 100 for
  // 16384.
  if (written->written != sent)
    return std::unexpected(
        fmt::format("Terminal accepted {}/{} bytes; delivery is uncertain. Do not replay automatically.", written->written, sent));
  return {};
}

}  // namespace

TolvResult<CaptureOutcome> TolvClient::capture_view(const std::string& session, std::uint64_t after_seq,
                                                    std::uint64_t offset, std::chrono::milliseconds wait) {
  return view_outcome(
      request_text(rich_ ? "session.viewport" : "session.capture", viewport_args(session, after_seq, offset, wait)));
}

// Asks with after_seq 0, which sends if_changed as false, so "unchanged" would leave the caller
// with nothing to draw and is treated as a protocol error.
TolvResult<CaptureSnapshot> TolvClient::initial_capture(const std::string& session) {
  auto outcome = capture_view(session, 0, 0);
  if (!outcome) return tolv_fail(std::move(outcome.error()));
  if (std::holds_alternative<Unchanged>(*outcome)) return invalid_frame("initial view capture was unchanged");
  return std::move(std::get<CaptureSnapshot>(*outcome));
}

TolvResult<InputLease> TolvClient::select_input(const std::string& session) {
  auto data = request("session.select_input", Value::object({{"session", session}}));
  if (!data) return tolv_fail(std::move(data.error()));
  auto lease = decoded(records::decode_input_lease(*data));
  if (!lease) return tolv_fail(std::move(lease.error()));
  // A lease can decode and still be malformed, for example with a token of 31 characters. It is
  // stopped here, before later input requests carry it.
  if (!records::check_input_lease(*lease)) return invalid_frame(std::string(records::kInvalidInputLease));
  return std::move(*lease);
}

// Names no session, unlike the lease request above. Success carries no data the caller needs.
TolvResult<void> TolvClient::lock_input() {
  auto data = request("session.lock_input", Value::object({}));
  if (!data) return tolv_fail(std::move(data.error()));
  return {};
}

// Sends the bytes in order, one chunk per request, and stops at the first failure. Chunks before
// it were accepted, so calling again with the same bytes would type them twice. Empty input
// succeeds without a request.
std::expected<void, std::string> TolvClient::send_input(const InputLease& lease, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::string_view chunk = bytes.substr(0, kInputChunkBytes);
    bytes.remove_prefix(chunk.size());
    if (auto sent = input_outcome(request("session.input", input_args(lease, chunk)), chunk.size()); !sent) return sent;
  }
  return {};
}

// Sends the keys and the request for their echo as a pair, with one result for each: the keys can
// be refused while the view still arrives. Empty bytes are sent as a request here, unlike in
// send_input.
TolvClient::InputAndView TolvClient::send_input_and_view(const InputLease& lease, std::string_view bytes,
                                                         std::uint64_t after_seq, std::uint64_t offset,
                                                         std::chrono::milliseconds wait) {
  // Both results fail before anything is written. Longer input would need several requests, and
  // this call has room for one.
  if (bytes.size() > kInputChunkBytes || !rich_)
    return {std::unexpected(std::string("Input and view go together only for one chunk to a rich owner.")),
            tolv_fail(TerminalError::protocol("not sent"))};
  auto [input, view] = request_two("session.input", input_args(lease, bytes), "session.viewport",
                                   viewport_args(lease.session_id, after_seq, offset, wait));
  return {input_outcome(std::move(input), bytes.size()), view_outcome(std::move(view))};
}

// `knowledge` belongs to the caller and must be kept between calls, so that the capability capture
// happens once. A receipt means the owner took the line as a command; an empty optional means it
// was typed as keys.
std::expected<std::optional<CommandReceipt>, std::string> TolvClient::submit(const InputLease& lease,
                                                                             const std::string& text,
                                                                             StructuredSubmit& knowledge) {
  if (knowledge == StructuredSubmit::unknown) {
    auto outcome = capture_view(lease.session_id, 0, 0);
    if (!outcome) return std::unexpected(outcome.error().display());
    if (std::holds_alternative<Unchanged>(*outcome))
      return std::unexpected(std::string("Initial command capability capture was unchanged."));
    const auto& caps = std::get<CaptureSnapshot>(*outcome).capabilities;
    // A capture without capabilities counts as no, so an owner that does not mention command turns
    // gets typed lines.
    knowledge = caps && caps->structured_command_turns ? StructuredSubmit::yes : StructuredSubmit::no;
  }
  if (knowledge == StructuredSubmit::yes) {
    auto data = request("session.submit",
                        Value::object({{"session", lease.session_id}, {"lease", lease.token}, {"text", text}}));
    if (data) {
      auto receipt = decoded(records::decode_command_receipt(*data));
      // The owner has answered with success, so the command may be running. An unreadable receipt
      // is therefore an error and does not fall through to typing the line again.
      if (!receipt) return std::unexpected(receipt.error().display());
      return std::optional<CommandReceipt>(std::move(*receipt));
    }
    // A shell whose integration was given up runs as a plain terminal: from now on its lines are
    // typed into it, as a user would type them.
    if (!(data.error().variant == TerminalError::Variant::Remote &&
          data.error().remote.code == jux::tolv_records::ErrorCode::Conflict && runs_as_plain_terminal(lease.session_id)))
      return std::unexpected(data.error().display());
    // Reached only when the owner refused with Conflict and a new capture shows a plain terminal.
    // Other errors, such as a timeout, have already returned, because the line might have been
    // taken.
    knowledge = StructuredSubmit::no;
  }
  // The carriage return is what the Enter key sends: "ls" goes out as the three bytes "ls\r".
  auto sent = send_input(lease, text + '\r');
  if (!sent) return std::unexpected(std::move(sent.error()));
  return std::optional<CommandReceipt>();
}

// True for a running session whose command record carries an error. If the capture fails the
// answer is false, so submit reports the original refusal.
bool TolvClient::runs_as_plain_terminal(const std::string& session) {
  auto outcome = capture_view(session, 0, 0);
  const auto* capture_of = outcome ? std::get_if<CaptureSnapshot>(&*outcome) : nullptr;
  if (!capture_of) return false;
  const auto& capture = *capture_of;
  return capture.session.status == "Running" && capture.command && capture.command->error;
}

TolvResult<void> TolvClient::resize(const std::string& session, std::uint16_t rows, std::uint16_t cols,
                                    const PaneLook& look) {
  auto args = Value::object({{"session", session}, {"rows", unsigned{rows}}, {"cols", unsigned{cols}}});
  // The cell size is sent only when both sides are nonzero; one alone would describe no usable
  // cell.
  if (look.cell_width && look.cell_height) {
    args.set("cell_width", Value(unsigned{look.cell_width}));
    args.set("cell_height", Value(unsigned{look.cell_height}));
  }
  // Presence is tested, not value, so black is sent as "#000000". The mask drops bits above the 24
  // of the colour: 0xFF102030 becomes "#102030" and not eight digits.
  if (look.foreground) args.set("foreground", Value(fmt::format("#{:06x}", *look.foreground & 0xFFFFFFu)));
  if (look.background) args.set("background", Value(fmt::format("#{:06x}", *look.background & 0xFFFFFFu)));
  auto data = request("session.resize", std::move(args));
  if (!data) return tolv_fail(std::move(data.error()));
  return {};
}

TolvResult<ShellCompletions> TolvClient::complete(const InputLease& lease, const std::string& line) {
  auto data = request("session.complete",
                      Value::object({{"session", lease.session_id}, {"lease", lease.token}, {"line", line}}));
  if (!data) return tolv_fail(std::move(data.error()));
  ShellCompletions out;
  const Value* kind = data->find("kind");
  const Value* candidates = data->find("candidates");
  // Both keys are required, while a candidate that is not a string is merely skipped below, so one
  // odd entry does not lose the others.
  if (!kind || !kind->is_string() || !candidates || !candidates->is_array())
    return tolv_fail(TerminalError::protocol("session.complete reply lacks its kind or candidates"));
  out.kind = kind->as_string();
  for (const Value& c : candidates->as_array())
    if (c.is_string()) out.candidates.push_back(c.as_string());
  return out;
}

TolvResult<void> TolvClient::detach(const std::string& session) {
  auto data = request("session.detach", Value::object({{"session", session}}));
  if (!data) return tolv_fail(std::move(data.error()));
  return {};
}

std::size_t count_running(const std::vector<SessionSnapshot>& sessions) {
  std::size_t n = 0;
  // Only the exact status "Running" counts; the comparison adds 1 or 0.
  for (const auto& s : sessions) n += s.status == "Running";
  return n;
}

// All three fields must be strings equal to the expected ones. A missing field or one of another
// type is a mismatch, not an error.
bool task_matches(const Value& task, std::string_view task_id, const TolvClient& client, std::string_view goal) {
  auto is = [&](std::string_view key, std::string_view want) {
    const Value* v = task.find(key);
    return v && v->is_string() && v->as_string() == want;
  };
  return is("task_id", task_id) && is("owner", client.name()) && is("goal", goal);
}

// The readable transcript's offset wins over the history's: 40 and 12 give 40. A capture with
// neither counts as not scrolled back.
std::uint64_t capture_offset(const CaptureSnapshot& capture) {
  if (capture.readable) return capture.readable->offset;
  if (capture.history) return capture.history->offset;
  return 0;
}

}  // namespace halvo::terminal
