// The "session." operations of the dispatcher.

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "foundation/json/value.h"
#include "foundation/utf8.h"
#include "jux/log/log.h"
#include "jux/terminal_server/hub.h"
#include "jux/tolv/uuid.h"
#include "jux/tolv_records/snapshot_text.h"

namespace jux::terminal_server {

using halvo::json::Value;
using tolv_records::ProtocolError;

namespace {

constexpr std::string_view kLeaseRefused = "input is locked or belongs to a different selected pane";

// Treats an explicit null like an absent argument, so optional arguments can be sent as null.
// required_text does not use it, but refuses null anyway because null is no string.
const Value* member(const Value& args, std::string_view name) {
  const Value* value = args.find(name);
  return value && !value->is_null() ? value : nullptr;
}

std::expected<std::string, ProtocolError> required_text(const Value& args, std::string_view name) {
  const Value* value = args.find(name);
  if (!value || !value->is_string()) return std::unexpected(ProtocolError::bad_request(fmt::format("'{}' is required", name)));
  return value->as_string();
}

// Anything but a literal true is off, including the string "true" or the number 1; no error is
// reported for a wrong type.
bool switch_on(const Value& args, std::string_view name) {
  const Value* value = args.find(name);
  return value && value->is_bool() && value->as_bool();
}

// Two layers of result: the outer one carries a refusal, the inner one is empty when the argument
// was not given. 65535 passes, 65536 is refused before the cast could cut it down to 0.
std::expected<std::optional<std::uint16_t>, ProtocolError> size_argument(const Value& args, std::string_view name) {
  const Value* value = member(args, name);
  if (!value) return std::optional<std::uint16_t>();
  if (value->type() != Value::Type::unsigned_integer || value->as_unsigned() > 65535)
    return std::unexpected(ProtocolError::bad_request(fmt::format("'{}' must be 0..=65535", name)));
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value->as_unsigned()));
}

// A colour as "#rrggbb".
std::expected<std::optional<capture::RgbColor>, ProtocolError> colour_argument(const Value& args, std::string_view name) {
  const Value* value = member(args, name);
  if (!value) return std::optional<capture::RgbColor>();
  const auto bad = [&] { return std::unexpected(ProtocolError::bad_request(fmt::format("'{}' must be a colour #rrggbb", name))); };
  if (!value->is_string()) return bad();
  const std::string_view text = value->as_string();
  if (text.size() != 7 || text[0] != '#') return bad();
  std::uint8_t channels[3] = {};
  for (std::size_t i = 0; i < 3; ++i) {
    // Reads two digits per channel and requires both to be used: "#1e90ff" gives 30, 144 and 255,
    // while "#1g0000" stops after the 1 and is refused. A sign is refused too, since from_chars
    // accepts none for unsigned types.
    const auto [end, error] = std::from_chars(text.data() + 1 + 2 * i, text.data() + 3 + 2 * i, channels[i], 16);
    if (error != std::errc() || end != text.data() + 3 + 2 * i) return bad();
  }
  return std::optional<capture::RgbColor>(capture::RgbColor{channels[0], channels[1], channels[2]});
}

// Like size_argument, but over the full 64-bit range, as sequence numbers and offsets need.
std::expected<std::optional<std::uint64_t>, ProtocolError> unsigned_argument(const Value& args, std::string_view name) {
  const Value* value = member(args, name);
  if (!value) return std::optional<std::uint64_t>();
  if (value->type() != Value::Type::unsigned_integer)
    return std::unexpected(ProtocolError::bad_request(fmt::format("{} must be an unsigned integer", name)));
  return std::optional<std::uint64_t>(value->as_unsigned());
}

// Goes through all the bytes and gathers the differences instead of stopping at the first one, so
// the time taken does not tell how much of a token matched. Only a difference in length returns
// early.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// The user's shell: $SHELL, else the login shell the user database names, else /bin/sh.
std::string default_shell() {
  const char* shell = std::getenv("SHELL");
  // $SHELL is taken as it stands when it is not empty; only the database entry below has to be an
  // absolute path.
  if (shell && *shell) return shell;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 for no fixed limit, in which case 16384 bytes are used. The entry's
  // strings lie in this buffer, so the shell's path is copied into the returned string before the
  // buffer goes away.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell &&
      found->pw_shell[0] == '/')
    return found->pw_shell;
  return "/bin/sh";
}

// A readable shell is bounded by its cell count as well as by each side: 1000x100 is exactly
// 100000 cells and passes, 400x300 is 120000 and does not. Other sessions may name 0 here, which
// op_resize raises to 1 afterwards.
bool dimensions_allowed(const Session& session, std::uint16_t rows, std::uint16_t cols, std::string& message) {
  if (session.readable_shell) {
    if (rows < 1 || rows > 1000 || cols < 1 || cols > 1000 || std::uint32_t{rows} * cols > 100'000) {
      message = "terminal dimensions must be 1..1000 and at most 100000 cells";
      return false;
    }
  } else if (rows > 512 || cols > 512) {
    message = "terminal dimensions must be at most 512x512";
    return false;
  }
  return true;
}


// A full input queue is the session's state, not a failure of the terminal.
ProtocolError input_failure(const halvo::Error& error) {
  // The queue's refusal is recognised by its text, so write_client_input must go on returning
  // exactly kInputQueueFull.
  if (error.message == kInputQueueFull) return ProtocolError::conflict(error.message);
  return ProtocolError::io(error.message);
}

}  // namespace

// Decides whether keys may go to the terminal as they are. Without a working integration they may.
// With one, either a submitted command must be running, or the foreground group must differ from
// the shell's own; if either group is unknown, the answer is no, because the idle shell may be the
// reader. The caller holds the session's lock.
bool raw_input_allowed(const Session& s, std::optional<std::int32_t> foreground_group) {
  const bool structured = s.integration && !s.integration->failure() && !s.integration->closed();
  if (!structured) return true;
  const auto& active = s.integration->active();
  if (active && active->phase == CommandPhase::running) return true;
  return foreground_group && s.shell_group && *foreground_group != *s.shell_group;
}

tolv_records::OpResult Hub::dispatch(tolv::Connection& connection, const tolv_records::Request& request) {
  const std::string& op = request.op;
  // Static, because args is a reference that must stay valid for the whole call. Arguments that
  // are not an object count as none, so required ones are then reported one by one.
  static const Value kNoArguments = Value::object({});
  const Value& args = request.args.is_object() ? request.args : kNoArguments;

  // These operations come first because they name no session, or read it in an order of their own;
  // the ones below share the lookup of "session".
  if (op == "session.create") return op_create(request);
  if (op == "session.creation.inspect" || op == "session.creation.abort" || op == "session.creation.commit")
    return op_creation(request);
  if (op == "session.list") return op_list();
  if (op == "session.select_input") return op_select(connection, args);
  if (op == "session.lock_input") return op_lock(connection);
  if (op == "session.input" || op == "session.write") return op_input(connection, op, args);

  static constexpr std::string_view kSessionOps[] = {"session.get",     "session.metadata", "session.history",
                                                     "session.rename",  "session.submit",   "session.viewport",
                                                     "session.scroll",  "session.resize",   "session.capture",
                                                     "session.attach",  "session.detach",   "session.kill",
                                                     "session.complete"};
  // Checked before the session is resolved, so an unknown operation is reported as unsupported
  // even when its session argument is absent or wrong.
  if (std::find(std::begin(kSessionOps), std::end(kSessionOps), op) == std::end(kSessionOps))
    return std::unexpected(ProtocolError::unsupported("unknown op '" + op + "'"));

  auto reference = required_text(args, "session");
  if (!reference) return std::unexpected(reference.error());
  auto session = resolve(*reference);
  if (!session) return std::unexpected(session.error());
  Session& s = **session;

  if (op == "session.get") return session_record(s, false);
  if (op == "session.metadata") return session_record(s, true);
  if (op == "session.history") return output_report(s);
  if (op == "session.rename") return op_rename(s, args);
  if (op == "session.submit") return op_submit(connection, s, args);
  if (op == "session.complete") return op_complete(connection, s, args);
  if (op == "session.viewport") return op_viewport(s, args);
  if (op == "session.scroll") return op_scroll(s, args);
  if (op == "session.resize") return op_resize(s, args);
  if (op == "session.capture") return op_capture(s);
  if (op == "session.attach") return op_attach(connection, *session, args);
  if (op == "session.detach") return op_detach(connection, s);
  // What remains is "session.kill". A name added to kSessionOps needs its own branch above this
  // line, or it would end the session.
  auto killed = kill_session(*session);
  if (!killed) return std::unexpected(killed.error());
  return Value::object({{"killed", true}});
}

// Reads the session without locking, so the caller holds its lock. A status other than "Running"
// is reported as "Terminated", and a negative exit code is left out because the field is unsigned.
std::string Hub::snapshot_json(Session& session) {
  tolv_records::SessionSnapshot snapshot{
      .id = session.id,
      .name = session.name,
      .agent_type = std::string(tolv_records::agent_type_word(session.agent_type)),
      .status = session.status == "Running" ? "Running" : "Terminated",
      .rows = session.rows,
      .cols = session.cols,
      .cwd = session.cwd,
      .command = session.command,
      .process_id = session.process_id,
      .created_at = session.created_at,
      .exit_code = session.exit_code && *session.exit_code >= 0
                       ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*session.exit_code))
                       : std::nullopt,
      .seq = session.output->sequence()};
  return tolv_records::snapshot_text(snapshot).value_or("null");
}

tolv_records::OpResult Hub::session_record(Session& session, bool metadata) {
  std::optional<std::uint32_t> pty_pid;
  {
    // The process table is read under its own lock, which is released before the session's lock is
    // taken. resize_terminal takes the table's lock while its callers work on the session, so
    // holding both here in the opposite order could deadlock. Without an entry the pid stays
    // empty.
    std::lock_guard lock(processes_lock_);
    if (auto found = processes_.find(session.id); found != processes_.end())
      pty_pid = static_cast<std::uint32_t>(found->second->pty->pid());
  }
  std::lock_guard lock(session.lock);
  tolv_records::SessionRecord record{
      .id = session.id,
      .pty_pid = pty_pid,
      .agent_type = std::string(tolv_records::agent_type_word(session.agent_type)),
      .created_at = session.created_at,
      .last_active = session.last_active,
      .rows = session.rows,
      .cols = session.cols,
      .name = session.name,
      .cwd = session.cwd,
      .command = session.command,
      .process_id = session.process_id,
      .exit_code = session.exit_code && *session.exit_code >= 0
                       ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*session.exit_code))
                       : std::nullopt,
      .seq = session.output->sequence(),
      .status = session.status == "Running" ? "Running" : "Terminated"};
  auto value = tolv_records::to_value(record);
  if (!value) return std::unexpected(ProtocolError::internal(value.error().message));
  // Metadata is the same record with the daemon's own pid, the recovery scope and the history
  // limit added.
  if (metadata) {
    value->set("runtime_pid", Value(static_cast<std::uint64_t>(::getpid())));
    value->set("recovery_scope", Value("runtime_lifetime"));
    value->set("history_limit_bytes", Value(kHistoryLimitBytes));
  }
  return std::move(*value);
}

// Checks every argument before create_session is called, so a refused request leaves no process or
// session behind.
tolv_records::OpResult Hub::op_create(const tolv_records::Request& request) {
  static const Value kNoArguments = Value::object({});
  const Value& args = request.args.is_object() ? request.args : kNoArguments;
  CreateSpec launch;
  auto name = required_text(args, "name");
  if (!name) return std::unexpected(name.error());
  launch.name = *name;
  auto rows = size_argument(args, "rows");
  if (!rows) return std::unexpected(rows.error());
  auto cols = size_argument(args, "cols");
  if (!cols) return std::unexpected(cols.error());
  // Only absent sizes get the defaults 24 and 80; an explicit 0 is passed on as 0.
  launch.rows = rows->value_or(24);
  launch.cols = cols->value_or(80);
  if (const Value* type = member(args, "agent_type")) {
    // A value that is not a string takes the same path as an unknown word, and the message then
    // shows it as JSON.
    auto parsed = type->is_string() ? tolv_records::agent_type_from_word(type->as_string()) : std::nullopt;
    if (!parsed)
      return std::unexpected(ProtocolError::bad_request(
          "unknown agent_type '" + (type->is_string() ? type->as_string() : halvo::json::write(*type).value_or("")) + "'"));
    launch.agent_type = *parsed;
  }
  if (const Value* command = member(args, "command")) {
    auto argv = tolv_records::session_command_argv(*command);
    if (!argv) return std::unexpected(argv.error());
    launch.command = std::move(*argv);
  } else {
    // Without a command the user's shell is started, with -i so that it runs interactively.
    launch.command = {default_shell(), "-i"};
  }
  if (const Value* cwd = member(args, "cwd")) {
    if (!cwd->is_string()) return std::unexpected(ProtocolError::bad_request("'cwd' must be a string"));
    // The operating system reads the path only up to its first NUL: another directory.
    if (cwd->as_string().find('\0') != std::string::npos)
      return std::unexpected(ProtocolError::bad_request("'cwd' must not contain NUL bytes"));
    launch.cwd = cwd->as_string();
  }
  if (const Value* env = member(args, "env")) {
    auto entries = tolv_records::session_environment(*env);
    if (!entries) return std::unexpected(entries.error());
    launch.env = std::move(*entries);
  }
  if (const Value* readable = member(args, "readable_shell")) {
    if (!readable->is_bool()) return std::unexpected(ProtocolError::bad_request("readable_shell must be a boolean"));
    launch.readable_shell = readable->as_bool();
  }
  if (const Value* creation = member(args, "creation_id")) {
    if (!creation->is_string()) return std::unexpected(ProtocolError::bad_request("'creation_id' is required"));
    launch.creation_id = creation->as_string();
  }
  // "execution" is only tested for being there: it is refused unless the request also carries a
  // creation_id.
  if (member(args, "execution") && !launch.creation_id)
    return std::unexpected(ProtocolError::bad_request("managed execution requires frontend admission"));

  // Copied first, because launch is moved into create_session and the id is still needed for the
  // reply.
  std::optional<std::string> creation_id = launch.creation_id;
  auto session = create_session(std::move(launch));
  if (!session) return std::unexpected(session.error());
  auto record = session_record(**session, false);
  if (record && creation_id) record->set("creation_id", Value(*creation_id));
  return record;
}

// Inspects, aborts or commits a creation by its id. A pending record may become aborted or
// committed, and neither of those turns into the other; repeating the same verb just returns the
// record again. The state changes under creations_lock_, while the clean-up of an aborted session
// waits until that lock is released.
tolv_records::OpResult Hub::op_creation(const tolv_records::Request& request) {
  static const Value kNoArguments = Value::object({});
  const Value& args = request.args.is_object() ? request.args : kNoArguments;
  auto creation_id = required_text(args, "creation_id");
  if (!creation_id) return std::unexpected(creation_id.error());
  // Keeps what follows the prefix: "session.creation.abort" becomes "abort". dispatch lets only
  // the three known verbs through.
  std::string verb = request.op.substr(std::string_view("session.creation.").size());
  std::optional<std::string> given_session;
  // A session argument that is no string is ignored here, as if it had not been sent.
  if (const Value* s = member(args, "session"); s && s->is_string()) given_session = s->as_string();

  std::shared_ptr<Session> aborted;
  Value reply;
  {
    std::lock_guard lock(creations_lock_);
    auto found = creations_.find(*creation_id);
    if (found == creations_.end()) {
      // Asking about an unknown id is no error: inspect answers "absent", while abort and commit
      // have nothing to act on.
      if (verb != "inspect") return std::unexpected(ProtocolError::not_found("no creation '" + *creation_id + "'"));
      return Value::object({{"creation_id", *creation_id}, {"status", "absent"}, {"session", Value()}});
    }
    CreationRecord& record = found->second;
    if (verb != "inspect" && given_session && *given_session != record.session_id)
      return std::unexpected(ProtocolError::conflict("creation session mismatch"));
    if (verb == "abort") {
      if (record.status == "committed")
        return std::unexpected(ProtocolError::conflict("acknowledged creation cannot be aborted"));
      if (record.status == "pending") {
        // The kill comes before the change of status, so after a failed kill the record is still
        // pending and the abort can be tried again.
        auto killed = abort_owned_group(record.session_id);
        if (!killed) return std::unexpected(killed.error());
        record.status = "aborted";
        // Set only by the call that moves the record from pending to aborted, so a repeated abort
        // does not clean up a second time.
        aborted = record.session;
      }
    } else if (verb == "commit") {
      if (record.status == "aborted") return std::unexpected(ProtocolError::conflict("aborted creation cannot be committed"));
      record.status = "committed";
      if (record.session) {  // a retired record has let go of its ended session
        record.session->settle_creation();
      }
    }
    Value pty_pid = record.pty_pid ? Value(static_cast<std::uint64_t>(*record.pty_pid)) : Value();
    reply = Value::object({{"creation_id", *creation_id},
                           {"status", record.status},
                           {"session", Value::object({{"id", record.session_id}, {"pty_pid", pty_pid}})}});
  }
  // Runs without creations_lock_, so that the session's lock and the removal are not nested inside
  // it. The shared pointer keeps the session alive through remove_session.
  if (aborted) {
    // An aborted creation gives its slot back: the session is marked exited and removed.
    {
      std::lock_guard lock(aborted->lock);
      aborted->status = "Exited";
    }
    aborted->settle_creation();
    aborted->pty->close_terminal();
    remove_session(aborted->id);
  }
  return reply;
}

// Copies the pointers and drops sessions_lock_ before building the records, since each record
// takes two more locks. A session that ends meanwhile stays valid through its pointer. One record
// that cannot be built fails the whole list.
tolv_records::OpResult Hub::op_list() {
  std::vector<std::shared_ptr<Session>> all;
  {
    std::lock_guard lock(sessions_lock_);
    for (auto& [id, session] : sessions_) all.push_back(session);
  }
  Value::Array records;
  for (auto& session : all) {
    auto record = session_record(*session, false);
    if (!record) return record;
    records.push_back(std::move(*record));
  }
  return Value::object({{"sessions", Value(std::move(records))}});
}

tolv_records::OpResult Hub::output_report(Session& session) {
  std::lock_guard lock(session.lock);
  std::string tail = session.output->raw_tail();
  std::uint64_t end = session.output->raw_total();
  // Offsets count all bytes recorded since the start: with 5000 bytes in total and a tail of 2000,
  // the data covers 3000 to 5000 and `truncated` is true. The session's lock keeps tail and total
  // in step.
  std::uint64_t start = end - tail.size();
  return Value::object({{"session_id", session.id},
                        {"encoding", "base64"},
                        {"data", tolv_records::base64_encode(tail)},
                        {"start_offset", start},
                        {"end_offset", end},
                        {"seq", session.output->sequence()},
                        {"truncated", start != 0},
                        {"limit_bytes", kHistoryLimitBytes},
                        {"retention", "active_session_lifetime"},
                        {"runtime_pid", static_cast<std::uint64_t>(::getpid())}});
}

tolv_records::OpResult Hub::op_rename(Session& session, const Value& args) {
  auto name = required_text(args, "name");
  if (!name) return std::unexpected(name.error());
  // Despite its name this is the whole text, used only for the blank test; the name is stored with
  // its outer spaces as sent.
  std::string trimmed = *name;
  if (trimmed.find_first_not_of(" \t\n\r\f\v") == std::string::npos)
    return std::unexpected(ProtocolError::bad_request("a session name cannot be blank"));
  std::lock_guard lock(session.lock);
  session.name = *name;
  return Value::object({{"renamed", true}, {"name", *name}});
}

// Ends a connection's selection: forgets it, gives up the lease and withdraws its queued commands.
// No selection, or one for a session other than only_session, is success with nothing done. A
// selection whose session is gone is still forgotten, but reported as not found.
Hub::Status Hub::release_selection(const std::string& connection_identity, const std::optional<std::string>& only_session) {
  Selection selection;
  {
    std::lock_guard lock(selections_lock_);
    auto found = selections_.find(connection_identity);
    if (found == selections_.end()) return {};
    if (only_session && found->second.session_id != *only_session) return {};
    // Moved out so that selections_lock_ can be released before the session's locks are taken;
    // op_select takes them the other way round.
    selection = std::move(found->second);
    selections_.erase(found);
  }
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(sessions_lock_);
    if (auto found = sessions_.find(selection.session_id); found != sessions_.end()) session = found->second;
  }
  if (!session) return std::unexpected(ProtocolError::not_found("no session '" + selection.session_id + "'"));
  std::lock_guard input(session->input_lock);
  // Another connection may have taken the lease over in the meantime, so it is dropped only if
  // both owner and token still match.
  if (session->lease && session->lease->owner == connection_identity && session->lease->token == selection.token)
    session->lease.reset();
  std::lock_guard lock(session->lock);
  withdraw_commands(*session, connection_identity);
  return {};
}

// Removes only commands still waiting in the queue. The sequence moves on only if something was
// removed, so that viewers waiting for a change get to see the shorter queue. The caller holds the
// session's lock.
void Hub::withdraw_commands(Session& session, const std::string& owner) {
  if (!session.integration) return;
  auto& queue = session.integration->queue();
  std::size_t before = queue.size();
  std::erase_if(queue, [&](const QueuedCommand& c) { return c.owner == owner; });
  if (queue.size() != before) (void)session.output->advance_sequence();
}

// The caller holds input_lock and keeps it while acting on the result, or the lease could change
// hands in between. No lease, a wrong owner and a wrong token all give the same message.
Hub::Status Hub::check_lease(Session& session, const std::string& owner, const std::string& token) {
  if (!session.lease || session.lease->owner != owner || !constant_time_equal(session.lease->token, token))
    return std::unexpected(ProtocolError::conflict(std::string(kLeaseRefused)));
  return {};
}

tolv_records::OpResult Hub::op_select(tolv::Connection& connection, const Value& args) {
  auto reference = required_text(args, "session");
  if (!reference) return std::unexpected(reference.error());
  auto session = resolve(*reference);
  if (!session) return std::unexpected(session.error());
  (void)release_selection(connection.identity(), std::nullopt);
  // The connection's previous selection has already been given up at this point, so it stays
  // released even if this session turns out to have exited.
  Session& s = **session;
  std::lock_guard input(s.input_lock);
  std::lock_guard lock(s.lock);
  if (s.status != "Running") return std::unexpected(ProtocolError::conflict("session has exited"));
  // The latest selection wins: the former holder loses the lease and its waiting commands, and its
  // old token no longer passes check_lease.
  if (s.lease) {
    withdraw_commands(s, s.lease->owner);
    s.lease.reset();
  }
  std::string token = tolv::random_uuid_simple();
  s.lease = LeaseState{connection.identity(), s.id, token};
  // Nothing in these operations clears the flag again, so after the first selection an unleased
  // "session.write" is refused even when nobody holds the lease.
  s.writer_lease_required = true;
  {
    // Taken last, inside the session's two locks. Code that holds selections_lock_ must therefore
    // not go on to take either of them.
    std::lock_guard selections(selections_lock_);
    selections_[connection.identity()] = Selection{s.id, token};
  }
  auto value = tolv_records::to_value(tolv_records::InputLease{s.id, token});
  if (!value) return std::unexpected(ProtocolError::internal(value.error().message));
  return std::move(*value);
}

// Gives up whatever the connection has selected; with no selection it still answers that input is
// locked.
tolv_records::OpResult Hub::op_lock(tolv::Connection& connection) {
  auto released = release_selection(connection.identity(), std::nullopt);
  if (!released) return std::unexpected(released.error());
  return Value::object({{"locked", true}});
}

// Queues a command and, when the shell is ready, takes the next script to be typed. The caller
// holds the session's lock and must deliver that script itself, since nothing is written to the
// terminal here. Each refusal happens before the queue is touched.
std::expected<Hub::SubmittedCommand, ProtocolError> Hub::submit_command(Session& session, const std::string& text,
                                                                      const std::string& owner) {
  if (session.status == "Exited") return std::unexpected(ProtocolError::conflict("session process exited"));
  if (session.shell_failure) return std::unexpected(ProtocolError::conflict(*session.shell_failure));
  if (!session.integration)
    return std::unexpected(ProtocolError::unsupported("this session has no structured command producer"));
  if (text.empty() || text.size() > kMaxCommandBytes || text.find('\0') != std::string::npos)
    return std::unexpected(ProtocolError::bad_request("command must contain 1..16384 UTF-8 bytes and no NUL"));
  auto& shell = *session.integration;
  if (shell.closed() || shell.failure())
    return std::unexpected(ProtocolError::conflict(shell.failure() ? *shell.failure() : "shell process exited"));
  if (shell.queue().size() >= kMaxQueuedCommands)
    return std::unexpected(ProtocolError::conflict("shell command queue is full"));
  SubmittedCommand submitted;
  // Asked before the command is queued, because the position depends on the state the command
  // meets.
  const bool can_start = shell.can_start_command();
  // 0 means that it starts at once. A busy shell with an empty queue gives 1, and one with two
  // commands waiting gives 3.
  submitted.receipt.queue_position = can_start && shell.queue().empty() ? 0 : shell.queue().size() + 1;
  submitted.receipt.id = tolv::random_uuid_simple();
  shell.queue().push_back(QueuedCommand{submitted.receipt.id, make_shell_token(), text, owner});
  submitted.script = shell.start_next_command();
  // The command stays queued even when the sequence cannot move on.
  auto advanced = session.output->advance_sequence();
  if (!advanced) return std::unexpected(ProtocolError::internal(advanced.error().message));
  return submitted;
}

// The lease is checked and the command queued under both locks; the typing happens after they are
// released, so a slow terminal does not hold up readers of the session.
tolv_records::OpResult Hub::op_submit(tolv::Connection& connection, Session& session, const Value& args) {
  auto lease = required_text(args, "lease");
  if (!lease) return std::unexpected(lease.error());
  auto text = required_text(args, "text");
  if (!text) return std::unexpected(text.error());
  SubmittedCommand submitted;
  {
    std::lock_guard input(session.input_lock);
    auto checked = check_lease(session, connection.identity(), *lease);
    if (!checked) return std::unexpected(checked.error());
    std::lock_guard lock(session.lock);
    auto made = submit_command(session, *text, connection.identity());
    if (!made) return std::unexpected(made.error());
    submitted = std::move(*made);
  }
  auto& script = submitted.script;
  // No script means that the command waits its turn, and the receipt alone is the answer.
  if (script) {
    // Echo goes off first so that the script does not show on the screen, and unread input is
    // flushed so that it cannot run into the script's text.
    halvo::Status delivered = session.pty->silence_echo(true);
    if (delivered) delivered = session.pty->write_input(*script);
    // Part of the script may already have reached the shell, so a second try could run the command
    // twice. The shell is marked as failed instead, and the client is told not to repeat it.
    if (!delivered) {
      std::string message = "command delivery is uncertain; do not replay it: " + delivered.error().message;
      std::lock_guard lock(session.lock);
      mark_shell_failed(session, message);
      return std::unexpected(ProtocolError::io(message));
    }
  }
  auto value = tolv_records::to_value(submitted.receipt);
  if (!value) return std::unexpected(ProtocolError::internal(value.error().message));
  return std::move(*value);
}

// Asks the shell itself for completions. The question is started under the locks, typed without
// them, and the answer is awaited on session.changed for at most kCompletionWait. Needs the lease
// and a working integration; a shell that cannot take the question now gives a conflict.
tolv_records::OpResult Hub::op_complete(tolv::Connection& connection, Session& session, const Value& args) {
  auto lease = required_text(args, "lease");
  if (!lease) return std::unexpected(lease.error());
  auto line = required_text(args, "line");
  if (!line) return std::unexpected(line.error());
  if (line->size() > kMaxCompletionLineBytes)
    return std::unexpected(ProtocolError::bad_request(fmt::format("'line' exceeds {} bytes", kMaxCompletionLineBytes)));
  std::optional<std::string> script;
  {
    std::lock_guard input(session.input_lock);
    auto checked = check_lease(session, connection.identity(), *lease);
    if (!checked) return std::unexpected(checked.error());
    std::lock_guard lock(session.lock);
    auto& integration = session.integration;
    if (!integration || integration->failure() || integration->closed())
      return std::unexpected(ProtocolError::unsupported(std::string(kNoShellCompletion)));
    script = integration->start_completion(*line);
    if (!script) return std::unexpected(ProtocolError::conflict(std::string(kShellBusy)));
  }
  // Typed as the hook's own lines are, with echo off.
  halvo::Status delivered = session.pty->silence_echo(true);
  if (delivered) delivered = session.pty->write_input(*script);
  std::unique_lock lock(session.lock);
  if (!delivered) {
    mark_shell_failed(session, "PTY control delivery is uncertain; do not replay: " + delivered.error().message);
    return std::unexpected(ProtocolError::io(delivered.error().message));
  }
  // The integration is looked up anew at every wake-up, because the wait releases the lock and the
  // session can change meanwhile. A completion that is no longer in flight ends the wait, as does
  // a stopping hub.
  const auto answered = [&] {
    return !session.integration || !session.integration->completion_in_flight() || stopping_.load();
  };
  session.changed.wait_until(lock, std::chrono::steady_clock::now() + kCompletionWait, answered);
  std::optional<std::string> answer = session.integration ? session.integration->take_completion() : std::nullopt;
  if (!answer) {
    // Tells the integration that nobody waits for this answer any more. A shell that failed or
    // closed during the wait is then reported differently from one that was merely late.
    if (session.integration) session.integration->abandon_completion();
    if (!session.integration || session.integration->failure() || session.integration->closed())
      return std::unexpected(ProtocolError::unsupported(std::string(kNoShellCompletion)));
    return std::unexpected(ProtocolError::io(std::string(kCompletionLate)));
  }
  // The shell's answer: what its candidates are, then one a line; a line cut at the size bound is
  // no candidate.
  if (answer->size() >= kMaxCompletionBytes) answer->erase(answer->rfind('\n') + 1);
  // A cut answer has been shortened to its last complete line by now; without any newline, rfind
  // gives npos, npos + 1 is 0, and the whole answer is dropped.
  Value::Array candidates;
  std::string_view rest = *answer;
  std::string_view kind;
  // "words\nfoo\nbar\n" gives the kind "words" and the candidates foo and bar. Empty lines and
  // lines that are not valid UTF-8 are skipped, since the reply is JSON text.
  for (bool first = true; !rest.empty(); first = false) {
    const std::size_t end = rest.find('\n');
    const std::string_view item = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (first)
      kind = item;
    else if (!item.empty() && halvo::is_valid_utf8(item))
      candidates.emplace_back(std::string(item));
  }
  // An empty answer never enters the loop, so the kind falls back to "words" with no candidates.
  return Value::object({{"kind", std::string(kind.empty() ? "words" : kind)}, {"candidates", Value(std::move(candidates))}});
}

// Two rules for the same bytes. "session.input", or a "session.write" that carries a lease, is
// bounded in size and checked against lease and shell state. A write without a lease passes only
// while the session has never been selected. Both end in write_client_input, which refuses input
// that does not fit the queue.
tolv_records::OpResult Hub::op_input(tolv::Connection& connection, const std::string& op, const Value& args) {
  const Value* lease = args.find("lease");
  bool leased = op == "session.input" || (lease && !lease->is_null());
  auto data = required_text(args, "data");
  if (leased) {
    // The encoded length is tested first, so an oversized request is refused without being
    // decoded.
    if (data && data->size() >= kMaxLeasedInputBase64Chars)
      return std::unexpected(ProtocolError::bad_request("input exceeds 16384 bytes"));
    if (!data) return std::unexpected(data.error());
    auto bytes = tolv_records::base64_decode(*data);
    if (!bytes) return std::unexpected(ProtocolError::bad_request("input data is not base64"));
    if (bytes->empty() || bytes->size() > kMaxLeasedInputBytes)
      return std::unexpected(ProtocolError::bad_request("input must contain 1..16384 bytes"));
    auto reference = required_text(args, "session");
    if (!reference) return std::unexpected(reference.error());
    auto session = resolve(*reference);
    if (!session) return std::unexpected(session.error());
    Session& s = **session;
    // Held until the bytes are handed over, so no other connection can take the lease between the
    // check and the write.
    std::lock_guard input(s.input_lock);
    auto token = required_text(args, "lease");
    if (!token) return std::unexpected(token.error());
    auto checked = check_lease(s, connection.identity(), *token);
    if (!checked) return std::unexpected(checked.error());
    {
      // Asked for before the session's lock is taken, as it needs the terminal's own lock and a
      // system call. The same value then serves both the screen model and the decision about raw
      // input.
      auto group = s.pty->foreground_group();
      std::lock_guard lock(s.lock);
      s.output->observe_foreground(group);
      if (s.status != "Running") return std::unexpected(ProtocolError::conflict("session has exited"));
      if (!raw_input_allowed(s, group))
        return std::unexpected(
            ProtocolError::conflict("native shell is not running a process; edit and submit a command draft"));
    }
    // The session's lock is already released here; input_lock alone keeps writes in order.
    auto written = s.pty->write_client_input(*bytes);
    if (!written) return std::unexpected(input_failure(written.error()));
    // Counts the bytes accepted, some of which may still be queued for the terminal.
    return Value::object({{"written", static_cast<std::uint64_t>(bytes->size())}});
  }
  // Without a lease, absent data and undecodable data get the same message.
  if (!data) return std::unexpected(ProtocolError::bad_request("'data' is not base64"));
  auto bytes = tolv_records::base64_decode(*data);
  if (!bytes) return std::unexpected(ProtocolError::bad_request("'data' is not base64"));
  auto reference = required_text(args, "session");
  if (!reference) return std::unexpected(reference.error());
  auto session = resolve(*reference);
  if (!session) return std::unexpected(session.error());
  Session& s = **session;
  std::lock_guard input(s.input_lock);
  // Read under input_lock, which op_select also holds while setting it, so a write cannot slip
  // past a selection in progress.
  if (s.writer_lease_required)
    return std::unexpected(ProtocolError::conflict("input is locked or requires the selected writer lease"));
  auto written = s.pty->write_client_input(*bytes);
  if (!written) return std::unexpected(input_failure(written.error()));
  return Value::object({{"written", static_cast<std::uint64_t>(bytes->size())}});
}

std::optional<std::expected<std::string, ProtocolError>> Hub::dispatch_text(tolv::Connection& connection,
                                                                          const tolv_records::Request& request,
                                                                          std::string_view) {
  // An empty optional says that the request was not handled here. Only the viewport takes this
  // way, which returns its JSON as text and spares the parse that op_viewport has to do.
  if (request.op != "session.viewport") return std::nullopt;
  static const Value kNoArguments = Value::object({});
  const Value& args = request.args.is_object() ? request.args : kNoArguments;
  auto reference = required_text(args, "session");
  if (!reference) return std::unexpected(reference.error());
  auto session = resolve(*reference);
  if (!session) return std::unexpected(session.error());
  // Lives on this call's stack while the session may hold a pointer to it, so viewport_text has to
  // see it off the waiting list before it returns.
  WaitingLook look{&connection, &request.id};
  return viewport_text(**session, args, &look);
}

// The way for callers that need a value. It passes no look, so the wait always ends with this
// thread making the answer itself.
tolv_records::OpResult Hub::op_viewport(Session& session, const Value& args) {
  auto text = viewport_text(session, args);
  if (!text) return std::unexpected(text.error());
  auto value = halvo::json::parse(*text);
  if (!value) return std::unexpected(ProtocolError::internal(value.error().message));
  return std::move(*value);
}

// Answers with the screen, with a short "unchanged" note, or with an empty string when the
// session's thread has already written the reply. The wait applies only if the client sent
// if_changed, after_seq and a wait_ms above 0, and nothing is newer than after_seq yet.
std::expected<std::string, ProtocolError> Hub::viewport_text(Session& session, const Value& args, WaitingLook* look) {
  auto after = unsigned_argument(args, "after_seq");
  if (!after) return std::unexpected(after.error());
  auto offset = unsigned_argument(args, "offset");
  if (!offset) return std::unexpected(offset.error());
  auto wait = unsigned_argument(args, "wait_ms");
  if (!wait) return std::unexpected(wait.error());
  auto group = session.pty->foreground_group();
  std::string snapshot;
  std::unique_lock lock(session.lock);
  session.output->observe_foreground(group);
  // Tests whether after_seq was given, not its value: 0 is a valid starting point. `unchanged` may
  // only be called when this is true, as it reads after_seq without checking.
  const bool if_changed = switch_on(args, "if_changed") && *after;
  auto unchanged = [&] { return session.output->sequence() <= **after; };
  ViewRequest request{after->value_or(0), offset->value_or(0), switch_on(args, "screen_only"),
                      switch_on(args, "prefer_readable")};
  if (if_changed && unchanged() && wait->value_or(0) > 0) {
    // The client would ask again at once: the answer waits for the change instead, so it goes
    // out as soon as the program's output has reached the screen.
    const auto until = std::chrono::steady_clock::now() +
                       std::min(std::chrono::milliseconds(std::min<std::uint64_t>(**wait, kMaxViewportWait.count())),
                                kMaxViewportWait);
    using State = WaitingLook::State;
    if (look) {
      // Puts the look where answer_looks_locked finds it. The request has to be filled in first,
      // and looks_waiting kept in step with the list.
      look->request = request;
      session.waiting_looks.push_back(look);
      session.looks_waiting = true;
    }
    auto taken = [&] { return look && look->state != State::waiting; };
    // Also ends when the session stops running or the hub is stopping, so a client is not left
    // waiting for output that cannot come. The lock is released while waiting, which is what lets
    // the session's thread take the look.
    session.changed.wait_until(
        lock, until, [&] { return taken() || !unchanged() || stopping_.load() || session.status != "Running"; });
    if (look) {
      // The session's thread writing the answer: it is out before anything this thread sends next.
      session.changed.wait(lock, [&] { return look->state != State::answering; });
      // The reply has already gone out and the look is off the list, so the empty string tells the
      // caller that there is nothing left to send.
      if (look->state == State::answered) return std::string();
      // Still waiting after a timeout or another wake-up: the pointer must leave the list now,
      // before the look on the caller's stack disappears.
      std::erase(session.waiting_looks, look);
      session.looks_waiting = !session.waiting_looks.empty();
    }
    if (!unchanged()) {
      // The program that wrote may have taken the terminal meanwhile; its group is asked for
      // without the session's lock, as everywhere.
      lock.unlock();
      const auto now_group = session.pty->foreground_group();
      lock.lock();
      session.output->observe_foreground(now_group);
    }
  }
  // Reached at once when no wait was asked for, or after one that brought no change; with the
  // sequence at 41 the answer is {"seq":41,"unchanged":true}.
  if (if_changed && unchanged()) return fmt::format(R"({{"seq":{},"unchanged":true}})", session.output->sequence());
  return capture_text_locked(session, request);
}

// The caller holds the session's lock, so snapshot, command and screen describe the same moment.
// The context only points at the two locals and the failure text, so they must live until capture
// returns.
std::expected<std::string, ProtocolError> Hub::capture_text_locked(Session& session, const ViewRequest& request) {
  std::string snapshot = snapshot_json(session);
  std::optional<capture::CommandSnapshot> command;
  if (session.integration) command = session.integration->command_snapshot();
  ViewContext context{snapshot, command ? &*command : nullptr,
                      session.shell_failure ? std::optional<std::string_view>(*session.shell_failure) : std::nullopt};
  auto text = session.output->capture(request, context);
  if (!text)
    return std::unexpected(text.error().conflict ? ProtocolError::conflict(text.error().message)
                                                 : ProtocolError::internal(text.error().message));
  return std::move(*text);
}

// Prepares the replies that waiting viewers can get now, under the session's lock. The caller
// writes the lines and must then move every returned look on from `answering` and notify
// session.changed: the thread that owns the look waits for that without a time limit.
std::vector<std::pair<WaitingLook*, std::string>> Hub::answer_looks_locked(Session& session,
                                                                          std::optional<std::int32_t> group) {
  std::vector<std::pair<WaitingLook*, std::string>> answers;
  if (session.waiting_looks.empty()) return answers;
  session.output->observe_foreground(group);
  for (WaitingLook* look : session.waiting_looks) {
    // A look that has seen the current sequence goes on waiting; with the sequence at 42,
    // after_seq 41 is answered and 42 is not.
    if (look->state != WaitingLook::State::waiting || session.output->sequence() <= look->request.after_seq) continue;
    // A failure, or an answer too large to write from here, is left to the connection's thread.
    auto text = capture_text_locked(session, look->request);
    if (!text) continue;
    auto line = tolv_records::encode_success_text(*look->id, *text);
    // Asks for one byte more than the line, for the newline added below. A look skipped here is
    // still `waiting`, so its own thread finds the change and answers.
    if (!line || !look->connection->writes_inline(line->size() + 1)) continue;
    line->push_back('\n');
    look->state = WaitingLook::State::answering;
    answers.emplace_back(look, std::move(*line));
  }
  // The looks being answered leave the list at once, so a second pass cannot answer them again.
  std::erase_if(session.waiting_looks, [](WaitingLook* look) { return look->state != WaitingLook::State::waiting; });
  session.looks_waiting = !session.waiting_looks.empty();
  return answers;
}

tolv_records::OpResult Hub::op_scroll(Session& session, const Value& args) {
  std::lock_guard lock(session.lock);
  auto copy = session.output->history_text(switch_on(args, "prefer_readable"));
  auto value = tolv_records::to_value(tolv_records::HistoryCopy{copy.text, copy.truncated});
  if (!value) return std::unexpected(ProtocolError::internal(value.error().message));
  return std::move(*value);
}

// Each argument is checked before anything changes. The terminal is resized first, then the screen
// model, and the session's own rows and columns last, so a refusal by the terminal leaves all
// three at the old size.
tolv_records::OpResult Hub::op_resize(Session& session, const Value& args) {
  auto rows = size_argument(args, "rows");
  if (!rows) return std::unexpected(rows.error());
  auto cols = size_argument(args, "cols");
  if (!cols) return std::unexpected(cols.error());
  // size_argument lets an absent size through, so the two required ones are checked for presence
  // here.
  if (!*rows) return std::unexpected(ProtocolError::bad_request("'rows' must be 0..=65535"));
  if (!*cols) return std::unexpected(ProtocolError::bad_request("'cols' must be 0..=65535"));
  // The pane's cell in pixels and its colours come along when the pane knows them.
  auto cell_width = size_argument(args, "cell_width");
  if (!cell_width) return std::unexpected(cell_width.error());
  auto cell_height = size_argument(args, "cell_height");
  if (!cell_height) return std::unexpected(cell_height.error());
  auto foreground = colour_argument(args, "foreground");
  if (!foreground) return std::unexpected(foreground.error());
  auto background = colour_argument(args, "background");
  if (!background) return std::unexpected(background.error());
  std::lock_guard lock(session.lock);
  std::string message;
  if (!dimensions_allowed(session, **rows, **cols, message)) return std::unexpected(ProtocolError::bad_request(message));
  // One known value is enough to pass on the whole look; cell sizes that were not sent go as 0 and
  // colours as none. This happens even when rows and columns stay the same.
  if (*cell_width || *cell_height || *foreground || *background)
    session.output->set_look({cell_width->value_or(0), cell_height->value_or(0), *foreground, *background});
  // A pane may report 0 while it has no room; the terminal gets at least one row and column, and
  // the reply names the size actually used.
  std::uint16_t r = std::max<std::uint16_t>(**rows, 1);
  std::uint16_t c = std::max<std::uint16_t>(**cols, 1);
  // An unchanged size causes no system call and no event, so panes that repeat their size do not
  // stir up the followers.
  if (r != session.rows || c != session.cols) {
    auto resized = resize_terminal(session, r, c);
    if (!resized) return std::unexpected(resized.error());
    (void)session.output->resize(r, c);
    session.rows = r;
    session.cols = c;
    publish(session, tolv_records::ResizeEvent{.session = session.id, .rows = r, .cols = c});
    session.changed.notify_all();
  }
  return Value::object({{"rows", std::uint64_t{r}}, {"cols", std::uint64_t{c}}});
}

// Changes only the terminal's size; the caller updates the session and the screen model
// afterwards. It compares with the session's current size, so the session must still hold the old
// values when this is called.
Hub::Status Hub::resize_terminal(Session& session, std::uint16_t rows, std::uint16_t cols) {
  rows = std::max<std::uint16_t>(rows, 1);
  cols = std::max<std::uint16_t>(cols, 1);
  if (rows == session.rows && cols == session.cols) return {};
  {
    std::lock_guard processes(processes_lock_);
    // A session without an entry in the process table is refused before its terminal is touched.
    if (!processes_.contains(session.id)) return std::unexpected(ProtocolError::io("Session not found: " + session.id));
  }
  auto resized = session.pty->resize(rows, cols);
  if (!resized) return std::unexpected(ProtocolError::io(resized.error().message));
  jux::log::debug(fmt::format("Resized session {} to {}x{}", session.id, cols, rows));
  return {};
}

// Brings the terminal in line after a program has switched the screen's width itself, say from 80
// to 132 columns. The switch is taken once, and one to the present width needs nothing. The
// session's size is read and written here, so the caller holds its lock.
void Hub::follow_column_switch(Session& session) {
  auto cols = session.output->take_column_switch();
  if (!cols || *cols == session.cols) return;
  std::string message;
  // Starts as success, so the terminal is only asked when the new width is within bounds; both
  // kinds of refusal then end in the same branch.
  Status resized;
  if (!dimensions_allowed(session, session.rows, *cols, message))
    resized = std::unexpected(ProtocolError::bad_request(message));
  if (resized) resized = resize_terminal(session, session.rows, *cols);
  if (!resized) {
    // The terminal keeps its width, and so does the screen, which must match it.
    jux::log::debug(fmt::format("Session {} keeps {} columns: {}", session.id, session.cols, resized.error().message));
    (void)session.output->resize(session.rows, session.cols);
    return;
  }
  // The screen model made the switch itself, so only the session's record and the followers still
  // have to learn of it.
  session.cols = *cols;
  publish(session, tolv_records::ResizeEvent{.session = session.id, .rows = session.rows, .cols = session.cols});
}

// Sends neither after_seq nor if_changed, so it never waits and always takes a full screen. Only
// the listed keys are kept, and one that the capture does not have is left out rather than set to
// null.
tolv_records::OpResult Hub::op_capture(Session& session) {
  auto full = op_viewport(session, Value::object({{"screen_only", true}}));
  if (!full) return full;
  Value compact = Value::object({});
  for (std::string_view key : {"rows", "cols", "seq", "cursor", "alternate_screen", "cells"})
    if (const Value* v = full->find(key)) compact.set(key, *v);
  return compact;
}

tolv_records::OpResult Hub::op_attach(tolv::Connection& connection, const std::shared_ptr<Session>& session,
                                      const Value& args) {
  // Held over the sequence number, the replayed tail and the entry in the follower list, so all
  // three refer to the same point in the output.
  std::lock_guard lock(session->lock);
  std::uint64_t seq = session->output->sequence();
  if (switch_on(args, "replay")) {
    std::string tail = session->output->raw_tail();
    if (!tail.empty()) {
      // The retained tail goes out as one output event that carries the current sequence. If it
      // cannot be encoded, the replay is skipped and the attach still succeeds.
      auto line = tolv_records::encode_event(
          tolv_records::OutputEvent{.session = session->id, .seq = seq, .data = tolv_records::base64_encode(tail)});
      if (line)
        connection.outgoing().push_event(
            std::move(*line) + "\n",
            "{\"v\":1,\"ok\":false,\"error\":{\"code\":\"io\",\"message\":\"output lagged; re-issue session.capture\"}}\n");
    }
  }
  {
    std::lock_guard followers(session->followers_lock);
    auto existing = std::find_if(session->followers.begin(), session->followers.end(),
                                 [&](const Follower& f) { return f.connection == &connection; });
    // A second attach from the same connection keeps the existing entry and its sequence, so
    // output is not sent to it twice.
    if (existing == session->followers.end()) session->followers.push_back(Follower{&connection, seq});
  }
  return Value::object({{"attached", true}, {"seq", seq}});
}

// Stops the output to this connection first, then gives up its selection, but only if that
// selection is for this very session; a lease on another session is kept. Detaching without being
// attached succeeds too.
tolv_records::OpResult Hub::op_detach(tolv::Connection& connection, Session& session) {
  {
    std::lock_guard followers(session.followers_lock);
    std::erase_if(session.followers, [&](const Follower& f) { return f.connection == &connection; });
  }
  auto released = release_selection(connection.identity(), session.id);
  if (!released) return std::unexpected(released.error());
  return Value::object({{"detached", true}});
}

}  // namespace jux::terminal_server
