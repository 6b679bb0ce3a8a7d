/*
 * Runs one chat session, taking frames from an inbox and giving events to a sink. The main loop
 * wants a hello first, which sets up the terminal; a message then starts a turn, in which model
 * calls alternate with running the commands found in the replies until a reply brings no new one
 * or the rounds run out. Frames are still read while a turn is busy: messages wait in pending_,
 * and an interrupt raises a flag shared with the model call and the terminal run. What is said and
 * run goes to both the journal and the history from which the next model request is built.
 */
#include "jux/chat/harness.h"

#include <unistd.h>

#include <deque>
#include <thread>

#include "foundation/http/stop_signal.h"
#include "foundation/thread_name.h"
#include "foundation/uuid/uuid.h"
#include "jux/chat/model.h"
#include "jux/chat/parse.h"
#include "jux/chat/terminal.h"
#include "jux/terminal_server/hub.h"
#include "jux/tolv/uuid.h"

namespace jux::chat {

// Sent ahead of the history with each model call. The block format it asks for has to agree with
// what extract_terminal_blocks reads from a reply.
const std::string_view kSystemPrompt =
    "You are Halvo Chat, the operator inside a persistent terminal session on the user's own machine. Answer "
    "conversationally in Markdown. When the user's ask needs shell access, run commands in the session: end your "
    "reply with a fenced code block fenced as ```terminal whose first line is the shell command prefixed by '$ ' "
    "\u2014 exactly one command per block, written as a single line using '&&' or ';' when needed. Rules:\n"
    "- Never put anything after a terminal block in the same reply.\n"
    "- The output of each block is delivered back to you as a tool message; continue the conversation afterwards.\n"
    "- Prefer read-only inspection commands. Never propose destructive commands ('rm -rf /', mkfs, dd, shutdown, "
    "fork bombs) \u2014 they will be rejected by policy.\n"
    "- If the tool message says the output was truncated, ask for narrower output rather than re-running the same "
    "command.";

namespace {

using Clock = std::chrono::steady_clock;
using tolv_records::CommandEvent;
using tolv_records::DeltaEvent;
using tolv_records::DoneEvent;
using tolv_records::ErrorEvent;
using tolv_records::ProposeEvent;
using tolv_records::ReadyEvent;
using tolv_records::TerminalRunEvent;

// The reason given when a command is held back only because the host asks for consent, not for
// what it does.
constexpr std::string_view kConsentRequired = "this host requires confirmation before running commands";

void print_stderr(const std::string& text) {
  std::string line = text + "\n";
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

std::string random_conversation() {
  auto id = halvo::Uuid::random_v4();
  // Falls back to the second generator when the first reports a failure.
  return id ? id->to_string() : tolv::random_uuid_hyphenated();
}

// How a step ends: go on, end the turn, or end the whole session.
enum class Flow { next, end_turn, end_session };

// Keeps references to the configuration, sink and inbox, so they must outlive it. Its members
// belong to the thread that calls run, apart from model_, interrupt_ and inbox_, which the model's
// helper thread uses too.
class ChatSession {
 public:
  ChatSession(const ChatConfig& config, ChatEventSink& sink, Inbox& inbox) : config_(config), sink_(sink), inbox_(inbox) {}

  int run() {
    // The client comes first, so a configuration it refuses is reported as an event before any
    // conversation file is touched.
    auto model = ModelClient::create(config_.base_url, config_.api_key, config_.model, config_.max_tokens);
    if (!model) {
      emit(ErrorEvent{model.error().message});
      return 1;
    }
    model_ = *model;
    // Without a daemon socket the session hosts its terminal in a hub of its own.
    if (!config_.daemon_socket) hub_ = std::make_unique<terminal_server::Hub>();
    std::string dir = chat_state_dir();
    // An explicit resume wins over the stored pointer, and a new id is made only when there is
    // neither.
    if (config_.resume) {
      conversation_ = *config_.resume;
    } else if (auto pointed = read_conversation_pointer(dir, config_.session)) {
      conversation_ = *pointed;
    } else {
      conversation_ = random_conversation();
    }
    // A pointer that cannot be written is only reported, and the session goes on. A journal that
    // cannot be opened ends it with status 1.
    if (auto written = write_conversation_pointer(dir, config_.session, conversation_); !written)
      print_stderr("tolv-daemon chat: pointer: " + written.error().message);
    auto journal = open_journal(dir, conversation_);
    if (!journal) {
      print_stderr("tolv-daemon chat: journal: " + journal.error().message);
      return 1;
    }
    journal_ = std::move(journal->file);
    history_ = std::move(journal->history);
    int status = main_loop();
    // The terminal goes before the hub, because it was set up with a plain pointer to it.
    if (terminal_) close_terminal(*terminal_);
    terminal_.reset();
    hub_.reset();
    return status;
  }

 private:
  void emit(const ReplEvent& event) {
    // Callers get no result from emit; they look at output_closed at their next step.
    if (!sink_.emit(tolv_records::encode_repl_event(event))) output_closed = true;
  }

  void record_message(const std::string& role, const std::string& content) {
    append_journal(journal_.get(), role, content);
    history_.push(JournalRecord{role, content});
  }

  // The system prompt and the newest messages that fit the bound (the newest always goes).
  std::vector<JournalRecord> build_model_messages() const {
    const auto& history = history_.records();
    std::size_t bytes = 0;
    std::size_t first = history.size();
    // Walks back from the newest message and stops at the first that does not fit, so what is sent
    // has no gaps. With a bound of 100 and sizes of 60, 30 and 50 from old to new, 50 and 30 are
    // kept and 60 ends the walk. The system prompt is not counted.
    while (first > 0) {
      std::size_t size = history[first - 1].content.size();
      if (first != history.size() && bytes + size > kMaxHistoryBytesSent) break;
      bytes += size;
      --first;
    }
    std::vector<JournalRecord> messages;
    messages.push_back(JournalRecord{"system", std::string(kSystemPrompt)});
    messages.insert(messages.end(), history.begin() + static_cast<std::ptrdiff_t>(first), history.end());
    return messages;
  }

  // A frame's meaning, or none after its error was reported.
  std::optional<ClientCommand> read_item(const FrameItem& item) {
    // An item holding text is an input error found before it reached the session, such as an
    // oversized line.
    if (auto* message = std::get_if<std::string>(&item.value)) {
      emit(ErrorEvent{*message});
      return std::nullopt;
    }
    const ClientFrame& frame = std::get<ClientFrame>(item.value);
    if (frame.v != 1) {
      emit(ErrorEvent{"unsupported protocol version " + std::to_string(frame.v)});
      return std::nullopt;
    }
    auto command = frame_to_command(frame);
    if (!command) {
      emit(ErrorEvent{command.error().message});
      return std::nullopt;
    }
    return std::move(*command);
  }

  // The message waits for main_loop, which empties pending_ before it reads the inbox again.
  void defer_message(Message message) {
    message.id.clear();
    pending_.push_back(std::move(message));
  }

  // The frame rules while a turn is busy; true when a close was asked for.
  bool handle_busy_frame(const FrameItem& item) {
    auto command = read_item(item);
    if (!command) return false;
    if (auto* message = std::get_if<Message>(&*command)) {
      defer_message(std::move(*message));
    } else if (std::holds_alternative<Interrupt>(*command)) {
      interrupt_ = true;
    } else if (std::holds_alternative<Close>(*command)) {
      // Put in front, so the session closes before any deferred message starts another turn.
      pending_.push_front(Close{});
      return true;
    }
    // Other commands, such as a late approval, have no effect while the turn is busy.
    return false;
  }

  // Takes frames for `wait` while a command runs.
  void idle(std::chrono::milliseconds wait) {
    // The end is fixed once, so frames that arrive do not lengthen the wait.
    auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
      auto taken = inbox_.wait(deadline, watch_frames_);
      if (taken.senders_gone) {
        // The end of the host's frames stops the command as an interrupt does.
        watch_frames_ = false;
        interrupt_ = true;
      }
      if (taken.frame && handle_busy_frame(*taken.frame)) interrupt_ = true;
      // Nothing arrived, so the time is up.
      if (!taken.frame && !taken.senders_gone) return;
    }
  }

  int main_loop() {
    for (;;) {
      if (output_closed) return 1;
      FrameItem item;
      if (!pending_.empty()) {
        // Deferred commands are turned back into frames, so they pass the same checks as fresh
        // ones.
        item = FrameItem{command_to_frame(pending_.front())};
        pending_.pop_front();
      } else {
        // The long limit only bounds a single wait, and running into it starts another. Frames are
        // watched here even if a turn turned that off, so the end of the host's input is noticed
        // and ends the session with 0.
        auto taken = inbox_.wait(Clock::now() + std::chrono::hours(24), true);
        if (taken.senders_gone) return 0;
        if (!taken.frame) continue;
        item = std::move(*taken.frame);
      }
      auto command = read_item(item);
      if (!command) continue;
      // A failed setup leaves this unset, so the host can send another hello.
      if (!hello_done) {
        if (std::holds_alternative<Hello>(*command)) {
          auto runner = setup_terminal(config_, hub_.get());
          if (!runner) {
            emit(ErrorEvent{runner.error().message});
            continue;
          }
          terminal_ = std::move(*runner);
          hello_done = true;
          emit(ReadyEvent{conversation_, config_.session, config_.model_label});
        } else {
          emit(ErrorEvent{"send hello first"});
        }
        continue;
      }
      if (auto* message = std::get_if<Message>(&*command)) {
        watch_frames_ = true;
        if (turn(message->text) == Flow::end_session) return output_closed ? 1 : 0;
      } else if (std::holds_alternative<Interrupt>(*command)) {
        interrupt_ = true;
      } else if (std::holds_alternative<Close>(*command)) {
        return 0;
      }
    }
  }

  Flow turn(const std::string& text) {
    // Clears an interrupt that came between turns, so it cannot stop this one.
    interrupt_ = false;
    record_message("user", text);
    halvo::json::Value usage;
    // Kept across the rounds of this turn, so new_turn_commands can tell a new command from one
    // already met.
    std::vector<std::string> seen;
    // Each round is one model call and the commands of its reply. When the rounds run out, the
    // turn ends with a done event that carries the usage of the last reply.
    for (std::uint32_t round = 0; round < config_.max_rounds; ++round) {
      if (output_closed) return Flow::end_session;
      if (interrupt_) {
        emit(ErrorEvent{"interrupted"});
        return Flow::end_turn;
      }
      auto reply = model_round();
      // model_round has already reported why there is no reply.
      if (!reply) return output_closed ? Flow::end_session : Flow::end_turn;
      usage = reply->usage;
      // Recorded before its commands run, so their results follow it in the history.
      record_message("assistant", reply->text);
      std::vector<std::string> commands = new_turn_commands(extract_terminal_blocks(reply->text).commands, seen);
      if (commands.empty()) {
        emit(DoneEvent{usage});
        return Flow::end_turn;
      }
      for (const auto& command : commands) {
        if (output_closed) return Flow::end_session;
        Flow flow = consent_and_run(command);
        if (flow != Flow::next) return flow;
      }
    }
    emit(DoneEvent{usage});
    return Flow::end_turn;
  }

  // The model call for `messages` as the session's model task, on a helper thread: its deltas
  // and its end reach the inbox, its reply or error `outcome`; it shares the interrupt flag and
  // stops early at `stop`.
  std::thread start_model_task(const std::vector<JournalRecord>& messages, halvo::platform::chat::StopSignal& stop,
                               std::optional<std::expected<ModelReply, ModelError>>& outcome) {
    // Captures the caller's locals by reference, so the caller must join the thread before they go
    // out of scope.
    return std::thread([this, &messages, &stop, &outcome] {
      halvo::set_current_thread_name("jux-chat-model");
      outcome = run_model_task([&] {
        return model_->stream_completion(messages, interrupt_, stop,
                                         [&](std::string delta) { inbox_.push_delta(std::move(delta)); });
      });
      // Comes after outcome is set, because model_round leaves its loop on this signal and then
      // reads the outcome.
      inbox_.model_finished();
    });
  }

  // One model call on a helper thread while frames and deltas are handled here.
  std::optional<ModelReply> model_round() {
    // The inbox is reset before the thread can push to it, and again after the join, when it no
    // longer can.
    inbox_.reset_model();
    halvo::platform::chat::StopSignal stop;
    std::optional<std::expected<ModelReply, ModelError>> outcome;
    std::vector<JournalRecord> messages = build_model_messages();
    std::thread call = start_model_task(messages, stop, outcome);
    bool cancelled = false;
    for (;;) {
      auto taken = inbox_.wait(Clock::now() + std::chrono::hours(24), watch_frames_);
      if (taken.delta) {
        // After a cancel the deltas are still taken but not shown, until the task reports its end.
        if (cancelled) continue;
        emit(DeltaEvent{*taken.delta});
        if (output_closed) {
          cancelled = true;
          stop.request_stop();
        }
      } else if (taken.frame) {
        if (handle_busy_frame(*taken.frame)) interrupt_ = true;
        // The cancelled flag makes this a single stop request, however many frames follow. The
        // loop goes on, since only the task's end leaves it.
        if (interrupt_ && !cancelled) {
          cancelled = true;
          stop.request_stop();
        }
      } else if (taken.senders_gone) {
        // The host is gone: nobody is left to read the reply, so the call stops.
        watch_frames_ = false;
        interrupt_ = true;
        if (!cancelled) {
          cancelled = true;
          stop.request_stop();
        }
      } else if (taken.model_done) {
        break;
      }
    }
    call.join();
    inbox_.reset_model();
    // With the output closed there is nobody to report an error to, so this is checked first.
    if (output_closed) return std::nullopt;
    // Covers an interrupt seen here and one the task noticed by itself. A reply that was completed
    // after the cancel is dropped as well.
    if ((cancelled && interrupt_) || (!*outcome && outcome->error().interrupted)) {
      emit(ErrorEvent{"interrupted"});
      return std::nullopt;
    }
    if (!*outcome) {
      emit(ErrorEvent{outcome->error().text});
      return std::nullopt;
    }
    return std::move(**outcome);
  }

  Flow consent_and_run(const std::string& command) {
    // A destructive command is proposed to the host even when consent is automatic; the setting
    // only decides about the others.
    auto reason = destructive_reason(command);
    if (!reason && !config_.ask_consent) {
      emit(CommandEvent{command, true});
      return run_command(command);
    }
    emit(ProposeEvent{command, reason ? *reason : std::string(kConsentRequired)});
    // Fixed once, so messages and unreadable frames do not extend the time for an answer.
    auto deadline = Clock::now() + kConsentTimeout;
    for (;;) {
      auto taken = inbox_.wait(deadline, true);  // a source without senders ends the wait at once
      if (taken.senders_gone) watch_frames_ = false;
      if (!taken.frame) {
        // Waking early without a frame just waits again. A timeout or a host that is gone ends the
        // turn without running the command.
        if (Clock::now() < deadline && !taken.senders_gone) continue;
        emit(ErrorEvent{"interrupted"});
        return Flow::end_turn;
      }
      auto answer = read_item(*taken.frame);
      if (!answer) continue;
      if (auto* message = std::get_if<Message>(&*answer)) {
        defer_message(std::move(*message));
      } else if (std::holds_alternative<Approve>(*answer)) {
        return run_command(command);
      } else if (std::holds_alternative<Reject>(*answer)) {
        // Recorded as a tool message so the model learns of the refusal in its next round; the
        // turn goes on with the next command.
        record_message("tool", "$ " + command + "\n[user rejected]");
        return Flow::next;
      } else if (std::holds_alternative<Interrupt>(*answer) || std::holds_alternative<Close>(*answer)) {
        if (std::holds_alternative<Close>(*answer)) pending_.push_front(Close{});
        interrupt_ = true;
        emit(ErrorEvent{"interrupted"});
        return Flow::end_turn;
      }
    }
  }

  Flow run_command(const std::string& command) {
    if (!terminal_) {
      emit(ErrorEvent{"session is not ready"});
      return Flow::end_turn;
    }
    // The terminal run waits through idle, which keeps reading frames and can raise interrupt_
    // while the command runs.
    auto result = run_terminal_turn(*terminal_, command, interrupt_,
                                    [this](std::chrono::milliseconds wait) { idle(wait); });
    if (result) {
      emit(TerminalRunEvent{command, result->stdout_text, result->exit_code, result->duration_ms, result->truncated});
      // The host gets the result as an event, and the model reads it from the history in the next
      // round.
      record_message("tool", command_result_text(command, result->stdout_text, result->exit_code, result->duration_ms,
                                         result->truncated));
      return Flow::next;
    }
    // An interrupt ends the turn and leaves no tool message. Other failures are recorded below and
    // the turn continues, so the model can respond to them.
    if (result.error().interrupted) {
      emit(ErrorEvent{"interrupted"});
      return Flow::end_turn;
    }
    emit(ErrorEvent{result.error().text});
    record_message("tool", "$ " + command + "\n[error: " + result.error().text + "]");
    return Flow::next;
  }

  const ChatConfig& config_;
  ChatEventSink& sink_;
  Inbox& inbox_;
  std::shared_ptr<ModelClient> model_;
  std::unique_ptr<terminal_server::Hub> hub_;
  std::unique_ptr<TerminalRunner> terminal_;
  std::string conversation_;
  ChatHistory history_;
  halvo::UniqueFd journal_;
  // Atomic because the model's helper thread reads it while this thread sets it.
  std::atomic<bool> interrupt_{false};
  // Set when the sink refuses a line; the session ends at its next check.
  bool output_closed = false;
  bool hello_done = false;
  // Turned off once the senders are gone and on again when a message starts a turn.
  bool watch_frames_ = true;
  std::deque<ClientCommand> pending_;
};

}  // namespace

int run_session(const ChatConfig& config, ChatEventSink& sink, Inbox& inbox) {
  ChatSession session(config, sink, inbox);
  int status = session.run();
  // Runs after a normal end only. If run throws, the caller has to close the inbox, as the worker
  // in ffi.cpp does.
  inbox.close_receiver();
  return status;
}

}  // namespace jux::chat
