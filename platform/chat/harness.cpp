#include "platform/chat/harness.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "foundation/child_process.h"
#include "foundation/json/writer.h"
#include "foundation/pipe_write.h"
#include "foundation/thread_name.h"
#include "foundation/utf8.h"

extern char** environ;

namespace halvo::platform::chat {
namespace {

constexpr std::string_view kNoAnswer = "The Halvo session did not answer in time.";

ServiceError transport_error(std::string message) { return ServiceError::make(ServiceErrorKind::unreachable, std::move(message)); }

// Holds the slot for one turn; waiting gives way to a stop request.
class SlotHold {
 public:
  SlotHold(HarnessSlot& slot, const StopSignal* stop) : slot_(slot) {
    std::unique_lock lock(slot_.mutex);
    slot_.condition.wait(lock, [&] { return !slot_.busy || (stop && stop->stop_requested()); });
    if (slot_.busy) return;
    slot_.busy = true;
    held_ = true;
  }
  ~SlotHold() {
    if (!held_) return;
    {
      std::lock_guard lock(slot_.mutex);
      slot_.busy = false;
    }
    slot_.condition.notify_all();
  }
  bool held() const { return held_; }

 private:
  HarnessSlot& slot_;
  bool held_ = false;
};

void append_reply(ChatEmitter& emitter, std::string_view piece) {
  if (!emitter.snapshot) return;
  std::lock_guard lock(emitter.snapshot->mutex);
  emitter.snapshot->reply.text.append(piece);
}

// The turn's result before the stop is looked at: a stop observed while waiting.
struct Stopped {};

}  // namespace

bool LineChannel::send(HarnessLine line) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_closed_) return false;
    lines_.push_back(std::move(line));
  }
  condition_.notify_all();
  return true;
}

void LineChannel::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
  }
  condition_.notify_all();
}

void LineChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_closed_ = true;
  lines_.clear();
}

bool LineChannel::receiver_open() const {
  std::lock_guard lock(mutex_);
  return !receiver_closed_;
}

void LineChannel::wake() {
  { std::lock_guard lock(mutex_); }
  condition_.notify_all();
}

LineChannel::Wait LineChannel::receive(HarnessLine& out, std::chrono::steady_clock::time_point deadline,
                                       const StopSignal* stop) {
  std::unique_lock lock(mutex_);
  bool ready = condition_.wait_until(lock, deadline, [&] {
    return !lines_.empty() || sender_closed_ || (stop && stop->stop_requested());
  });
  if (stop && stop->stop_requested()) return Wait::stopped;
  if (!lines_.empty()) {
    out = std::move(lines_.front());
    lines_.pop_front();
    return Wait::line;
  }
  if (sender_closed_) return Wait::closed;
  (void)ready;
  return Wait::timeout;
}

HarnessSlot::~HarnessSlot() {
  if (session) stop_session_harness(*session);
}

ServiceResult<void> write_computer_frame(int input, const ComputerFrame& frame) {
  json::Writer w;
  w.begin_object();
  w.key("v"), w.unsigned_integer(frame.v);
  w.key("op"), w.string(frame.op);
  if (frame.id) w.key("id"), w.string(*frame.id);
  if (frame.text) w.key("text"), w.string(*frame.text);
  if (frame.device) w.key("device"), w.string(*frame.device);
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) return service_fail(ServiceErrorKind::unexpected, "Could not encode the session frame.");
  text->push_back('\n');
  if (int error = write_all_to_pipe(input, *text))
    return service_fail(transport_error("The Halvo session harness is not accepting input: " +
                                        std::string(std::strerror(error))));
  return {};
}

void read_harness_lines(UniqueFd output, std::shared_ptr<LineChannel> sender) {
  set_current_thread_name("halvo-computer-lines");
  char buffer[kHarnessReadBuffer];
  std::string line;
  // A line that ended with a line feed loses it and then one carriage return; the final bytes
  // of the stream are delivered as they stand. Invalid UTF-8 ends the stream undelivered.
  auto deliver = [&](bool ended_by_line_feed) {
    if (ended_by_line_feed && line.ends_with('\r')) line.pop_back();
    if (!is_valid_utf8(line)) return false;
    bool sent = sender->send(HarnessLine{std::move(line), false});
    line.clear();
    return sent;
  };
  bool go_on = true;
  while (go_on) {
    ssize_t got = ::read(output.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0 && !line.empty()) (void)deliver(false);
      break;
    }
    for (ssize_t i = 0; i < got && go_on; ++i) {
      if (buffer[i] == '\n') {
        go_on = deliver(true);
        continue;
      }
      line.push_back(buffer[i]);
      // Bounded like every line stream: the first line past the bound ends the stream, once
      // reported as oversized (one byte more may still be the carriage return).
      if (line.size() > kMaxHarnessLineBytes + 1) {
        (void)sender->send(HarnessLine{{}, true});
        go_on = false;
      }
    }
  }
  output.reset();
  sender->close_sender();
}

ServiceResult<std::unique_ptr<HarnessSession>> start_session_harness(const ChatTransport& transport,
                                                                     const DiscoverBackend& discover) {
  ChildSpec child_spec;
  bool built_in = transport.computer_command.empty();
  if (!built_in) {
    child_spec.program = "sh";
    child_spec.args = {"-c", transport.computer_command};
  } else {
    if (!discover) return service_fail(ServiceErrorKind::invalid, "The Tolv daemon is not available.");
    auto backend = discover();
    if (!backend) return service_fail(ServiceErrorKind::invalid, backend.error().describe());
    child_spec.program = backend->executable;
    child_spec.args = {"chat", "--connect", "--session", std::string(kHarnessSessionName)};
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
      std::string_view text(*entry);
      if (text.starts_with("TOLV_SOCKET=") || text.starts_with("HALVO_CHAT_MODEL=")) continue;
      environment.emplace_back(text);
    }
    environment.push_back("TOLV_SOCKET=" + backend->socket);
    environment.push_back("HALVO_CHAT_MODEL=" + transport.model);
    child_spec.environment = std::move(environment);
  }
  child_spec.stdin_spec = StdioPipe{};
  child_spec.stdout_spec = StdioPipe{};
  child_spec.stderr_spec = StdioNull{};
  auto child = spawn_child(child_spec);
  if (!child) return service_fail(transport_error("Cannot start the Halvo session harness: " + child.error().describe()));

  auto session = std::make_unique<HarnessSession>();
  session->child = child->pid;
  session->built_in = built_in;
  auto release = [&](std::string message) {
    ::kill(child->pid, SIGKILL);
    int status = 0;
    ::waitpid(child->pid, &status, 0);
    return service_fail(ServiceErrorKind::unexpected, std::move(message));
  };
  if (!child->stdin_fd) return release("The Halvo session harness has no input channel.");
  if (!child->stdout_fd) return release("The Halvo session harness has no output channel.");
  session->stdin_fd = std::move(child->stdin_fd);
  session->line_receiver = std::make_shared<LineChannel>();
  try {
    std::thread reader(read_harness_lines, std::move(child->stdout_fd), session->line_receiver);
    reader.detach();
  } catch (const std::system_error&) {
    session->stdin_fd.reset();
    return release("Could not start the Halvo session reader.");
  }
  return session;
}

void stop_session_harness(HarnessSession& session) {
  if (session.stdin_fd) {
    (void)write_computer_frame(session.stdin_fd.get(), ComputerFrame{1, "interrupt", {}, {}, {}});
    (void)write_computer_frame(session.stdin_fd.get(), ComputerFrame{1, "close", {}, {}, {}});
  }
  if (session.child > 0 && !session.reaped) {
    auto deadline = std::chrono::steady_clock::now() + (session.built_in ? kBuiltInStopWait : kCustomStopWait);
    for (;;) {
      int status = 0;
      pid_t done = ::waitpid(session.child, &status, WNOHANG);
      if (done == session.child) {
        session.reaped = true;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!session.reaped) {
      ::kill(session.child, SIGKILL);
      int status = 0;
      ::waitpid(session.child, &status, 0);
      session.reaped = true;
    }
  }
  session.stdin_fd.reset();
  if (session.line_receiver) session.line_receiver->close_receiver();
  session.line_receiver.reset();
}

std::string terminal_block(const ComputerEvent& event) {
  std::string out = "\n```terminal\n$ " + event.command + "\n";
  out += event.stdout_text;
  if (!event.stdout_text.ends_with('\n')) out += "\n";
  if (event.truncated) out += "\u2026 [truncated]\n";
  out += fmt::format("[exit {} in {}ms]\n```\n", event.exit_code, event.duration_ms);
  return out;
}

std::string refusal_note(const ComputerEvent& event) {
  return "\n\n*(Halvo refused to run* `$ " + event.command + "`*:* " + event.reason + ".*)\n";
}

namespace {

// One turn while the slot is held. A stop seen while waiting gives Stopped.
std::expected<ChatReply, std::variant<ServiceError, Stopped>> turn_in_slot(ComputerTurn& turn, HarnessSlot& slot) {
  using Failure = std::variant<ServiceError, Stopped>;
  const ChatTransport& transport = *turn.connection.transport;
  if (!slot.session) {
    auto started = start_session_harness(transport, turn.discover_backend);
    if (!started) return std::unexpected(Failure(started.error()));
    slot.session = std::move(*started);
  }
  HarnessSession& session = *slot.session;
  session.owner_turn = turn.number;
  if (turn.stop) {
    auto channel = session.line_receiver;
    turn.stop->set_waker([channel] { channel->wake(); });
  }

  // From the first frame on, a failure leaves the harness in an unknown place of its turn.
  auto give_up = [&](ServiceError error) {
    if (turn.stop) turn.stop->set_waker({});
    stop_session_harness(session);
    slot.session.reset();
    return std::unexpected(Failure(std::move(error)));
  };

  if (!session.hello_sent && !session.hello_written) {
    auto written = write_computer_frame(session.stdin_fd.get(),
                                        ComputerFrame{1, "hello", {}, {}, std::string(kHarnessDevice)});
    if (!written) return give_up(written.error());
    session.hello_written = true;
  }
  if (turn.delivered) turn.delivered->store(true);
  auto written = write_computer_frame(session.stdin_fd.get(),
                                      ComputerFrame{1, "message", std::to_string(turn.number), turn.message, {}});
  if (!written) return give_up(written.error());

  auto deadline = std::chrono::steady_clock::now() + transport.request_timeout;
  std::string reply;
  auto publish = [&](std::string piece) -> ServiceResult<void> {
    reply += piece;
    append_reply(turn.emitter, piece);
    return emit_event(turn.emitter, TextDelta{std::move(piece)});
  };
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return give_up(transport_error(std::string(kNoAnswer)));
    HarnessLine line;
    auto waited = session.line_receiver->receive(line, deadline, turn.stop.get());
    if (waited == LineChannel::Wait::stopped) {
      if (turn.stop) turn.stop->set_waker({});
      return std::unexpected(Failure(Stopped{}));
    }
    if (waited == LineChannel::Wait::timeout) return give_up(transport_error(std::string(kNoAnswer)));
    if (waited == LineChannel::Wait::closed)
      return give_up(transport_error("The Halvo session harness closed its output."));
    if (line.oversized || line.text.size() > transport.event_byte_limit)
      return give_up(ServiceError::make(ServiceErrorKind::limit, "The Halvo session sent an oversized event."));
    auto event = json::decode<ComputerEvent>(line.text);
    if (!event) continue;
    ServiceResult<void> published;
    if (event->event == "ready") {
      session.hello_sent = true;
      session.hello_written = false;
    } else if (event->event == "delta") {
      published = publish(event->text);
    } else if (event->event == "terminal") {
      published = publish(terminal_block(*event));
    } else if (event->event == "propose") {
      if (auto rejected = write_computer_frame(session.stdin_fd.get(), ComputerFrame{1, "reject", {}, {}, {}});
          !rejected)
        return give_up(rejected.error());
      published = publish(refusal_note(*event));
    } else if (event->event == "done") {
      if (turn.stop) turn.stop->set_waker({});
      ChatReply completion;
      completion.text = std::move(reply);
      completion.finish_reason = "stop";
      return completion;
    } else if (event->event == "error") {
      return give_up(ServiceError::make(
          ServiceErrorKind::unexpected, event->message.empty() ? "The Halvo session reported an error." : event->message));
    }
    if (!published) return give_up(published.error());
  }
}

}  // namespace

ServiceResult<ChatReply> run_computer_turn(ComputerTurn& turn) {
  if (auto sent = emit_event(turn.emitter, Dispatched{}); !sent) return std::unexpected(sent.error());
  HarnessSlot& slot = *turn.connection.harness;
  SlotHold hold(slot, turn.stop.get());
  if (turn.stop) turn.stop->set_waker({});
  if (!hold.held()) return service_fail(ServiceErrorKind::stopped, "Chat stopped locally.");
  auto result = turn_in_slot(turn, slot);
  if (result) return std::move(*result);
  if (auto* error = std::get_if<ServiceError>(&result.error())) return std::unexpected(std::move(*error));
  return service_fail(ServiceErrorKind::stopped, "Chat stopped locally.");
}

ServiceResult<ChatReply> computer_turn_or_stop(ComputerTurn& turn) {
  HarnessSlot& slot = *turn.connection.harness;
  if (turn.stop) {
    // Waiting for the slot must give way to a stop as well.
    HarnessSlot* target = &slot;
    turn.stop->set_waker([target] {
      { std::lock_guard lock(target->mutex); }
      target->condition.notify_all();
    });
  }
  auto result = run_computer_turn(turn);
  if (result || result.error().kind != ServiceErrorKind::stopped || !turn.stop || !turn.stop->stop_requested())
    return result;
  // Stopped locally: the session this turn owns is stopped; one that a later turn took over stays.
  std::unique_ptr<HarnessSession> owned;
  {
    std::unique_lock lock(slot.mutex);
    slot.condition.wait(lock, [&] { return !slot.busy; });
    if (slot.session && slot.session->owner_turn == turn.number) owned = std::move(slot.session);
  }
  if (owned) stop_session_harness(*owned);
  return service_fail(ServiceErrorKind::stopped, "Chat stopped locally.");
}

ComputerOutcome computer_turn_thread(ComputerTurn turn) {
  ComputerOutcome outcome;
  auto runtime = build_worker_runtime();
  if (!runtime) {
    outcome.error = runtime.error();
    return outcome;
  }
  auto result = computer_turn_or_stop(turn);
  bool current = !turn.emitter.superseded();
  if (result && current) {
    outcome.kind = ComputerOutcome::Kind::completed;
    outcome.reply = std::move(*result);
    store_reply(turn.emitter, outcome.reply);
    return outcome;
  }
  outcome.reply = turn.emitter.snapshot ? turn.emitter.snapshot->read() : ChatReply{};
  if (!result && current && result.error().kind != ServiceErrorKind::stopped) {
    outcome.kind = ComputerOutcome::Kind::failed;
    outcome.error = result.error();
    return outcome;
  }
  outcome.kind = ComputerOutcome::Kind::stopped;
  if (!result) outcome.error = result.error();
  return outcome;
}

}  // namespace halvo::platform::chat
