#include "jux/chat/protocol.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/private_file.h"
#include "foundation/utf8.h"
#include "jux/chat/line_reader.h"
#include "jux/chat/parse.h"
#include "jux/supervisor_records/execution_record.h"

namespace jux::chat {

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
    std::size_t length = *p < 0x80 ? 1 : halvo::utf8_sequence_length(p, p + (text.size() - at));
    at += length ? length : 1;
  }
  return std::string(text.substr(0, at));
}

halvo::Result<ChatConfig> config_from_start(std::string_view text) {
  if (!halvo::is_valid_utf8(text)) return halvo::fail("configuration is not UTF-8");
  auto start = HALVO_TRY(tolv_records::decode_start_config(text));
  ChatConfig config;
  if (auto* daemon = std::get_if<tolv_records::DaemonBackend>(&start.terminal_backend)) {
    if (!daemon->socket.starts_with('/')) return halvo::fail("the daemon socket path must be absolute");
    config.daemon_socket = daemon->socket;
  }
  config.session = start.session;
  config.model_label = first_chars(start.model, kModelLabelChars);
  config.base_url = start.base_url;
  config.api_key = start.api_key;
  config.model = start.model;
  if (start.resume && !start.resume->empty()) config.resume = start.resume;
  config.max_tokens = start.max_tokens;
  config.ask_consent = start.ask_consent;
  return config;
}

FrameItem parse_frame(std::string_view text) {
  auto frame = tolv_records::decode_client_frame(text);
  if (!frame) return FrameItem{"invalid frame: " + frame.error().message};
  return FrameItem{std::move(*frame)};
}

halvo::Result<ClientCommand> frame_to_command(const ClientFrame& frame) {
  const std::string& op = frame.op;
  if (op == "hello") return ClientCommand{Hello{frame.device, frame.resume}};
  if (op == "message") {
    std::string text = frame.text.value_or("");
    if (trim_unicode(text).empty()) return halvo::fail("message text is empty");
    std::string id = frame.id && !frame.id->empty() ? *frame.id : "0";
    return ClientCommand{Message{std::move(id), std::move(text)}};
  }
  if (op == "approve") return ClientCommand{Approve{}};
  if (op == "reject") return ClientCommand{Reject{}};
  if (op == "interrupt") return ClientCommand{Interrupt{}};
  if (op == "close") return ClientCommand{Close{}};
  return halvo::fail("unknown op '" + op + "'");
}

ClientFrame command_to_frame(const ClientCommand& command) {
  ClientFrame frame;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Hello>) {
          frame.op = "hello";
          frame.device = c.device;
          frame.resume = c.resume;
        } else if constexpr (std::is_same_v<C, Message>) {
          frame.op = "message";
          frame.id = c.id;
          frame.text = c.text;
        } else if constexpr (std::is_same_v<C, Approve>) {
          frame.op = "approve";
        } else if constexpr (std::is_same_v<C, Reject>) {
          frame.op = "reject";
        } else if constexpr (std::is_same_v<C, Interrupt>) {
          frame.op = "interrupt";
        } else {
          frame.op = "close";
        }
      },
      command);
  return frame;
}

Inbox::Push Inbox::try_push(FrameItem item) {
  {
    std::lock_guard lock(lock_);
    if (receiver_closed_) return Push::ended;
    if (frames_.size() >= kFrameQueueCapacity) return Push::full;
    frames_.push_back(std::move(item));
  }
  changed_.notify_all();
  return Push::queued;
}

Inbox::Push Inbox::push_wait(FrameItem item) {
  {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return receiver_closed_ || frames_.size() < kFrameQueueCapacity; });
    if (receiver_closed_) return Push::ended;
    frames_.push_back(std::move(item));
  }
  changed_.notify_all();
  return Push::queued;
}

void Inbox::add_sender() {
  std::lock_guard lock(lock_);
  ++senders_;
}

void Inbox::drop_sender() {
  {
    std::lock_guard lock(lock_);
    if (senders_ > 0) --senders_;
  }
  changed_.notify_all();
}

void Inbox::close_receiver() {
  {
    std::lock_guard lock(lock_);
    receiver_closed_ = true;
    frames_.clear();
  }
  changed_.notify_all();
}

void Inbox::push_delta(std::string delta) {
  {
    std::lock_guard lock(lock_);
    deltas_.push_back(std::move(delta));
  }
  changed_.notify_all();
}

void Inbox::model_finished() {
  {
    std::lock_guard lock(lock_);
    model_done_ = true;
  }
  changed_.notify_all();
}

void Inbox::reset_model() {
  std::lock_guard lock(lock_);
  deltas_.clear();
  model_done_ = false;
}

Inbox::Taken Inbox::wait(std::chrono::steady_clock::time_point deadline, bool want_frames) {
  std::unique_lock lock(lock_);
  auto ready = [&] {
    return !deltas_.empty() || model_done_ || (want_frames && (!frames_.empty() || senders_ == 0));
  };
  changed_.wait_until(lock, deadline, ready);
  Taken taken;
  if (!deltas_.empty()) {
    taken.delta = std::move(deltas_.front());
    deltas_.pop_front();
  } else if (want_frames && !frames_.empty()) {
    taken.frame = std::move(frames_.front());
    frames_.pop_front();
    lock.unlock();
    changed_.notify_all();  // room for a waiting sender
    return taken;
  } else if (model_done_) {
    taken.model_done = true;
  } else if (want_frames && senders_ == 0) {
    taken.senders_gone = true;
  }
  return taken;
}

std::string sanitize(std::string_view name) {
  std::string out;
  for (std::size_t at = 0; at < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[at]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      out.push_back(static_cast<char>(c));
      ++at;
      continue;
    }
    out.push_back('_');
    std::size_t length = c < 0x80 ? 1 : halvo::utf8_sequence_length(reinterpret_cast<const unsigned char*>(name.data()) + at,
                                                                     reinterpret_cast<const unsigned char*>(name.data()) + name.size());
    at += length ? length : 1;
  }
  return out;
}

std::string chat_state_dir() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) return std::string(state) + "/tolv/chat";
  const char* home = std::getenv("HOME");
  std::string base;
  if (home && *home) {
    base = home;
  } else if (passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir && *entry->pw_dir) {
    base = entry->pw_dir;
  } else {
    base = ".";
  }
  return base + "/.local/state/tolv/chat";
}

namespace {

std::string pointer_path(const std::string& dir, const std::string& session) {
  return dir + "/session-" + sanitize(session) + ".pointer";
}

bool is_conversation_id(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// Creates the directory private and checks that it is ours and closed to others.
halvo::Status ensure_state_dir(const std::string& dir) {
  HALVO_TRY_STATUS(halvo::ensure_private_directory(dir));
  struct stat info{};
  if (::lstat(dir.c_str(), &info) != 0) return halvo::fail(dir + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
    return halvo::fail(dir + ": the chat state directory must be a private directory owned by this user");
  return {};
}

}  // namespace

std::optional<std::string> read_conversation_pointer(const std::string& dir, const std::string& session) {
  auto text = halvo::read_bounded_file(pointer_path(dir, session), kMaxPointerBytes);
  if (!text) return std::nullopt;
  std::string trimmed(trim_unicode(*text));
  if (!is_conversation_id(trimmed)) return std::nullopt;
  return trimmed;
}

halvo::Status write_conversation_pointer(const std::string& dir, const std::string& session,
                                         const std::string& conversation) {
  HALVO_TRY_STATUS(ensure_state_dir(dir));
  return halvo::write_private_file(pointer_path(dir, session), conversation + "\n");
}

halvo::Result<OpenJournal> open_journal(const std::string& dir, const std::string& conversation) {
  HALVO_TRY_STATUS(ensure_state_dir(dir));
  std::string path = dir + "/" + supervisor_records::journal_file_stem(conversation) + ".jsonl";
  OpenJournal journal;
  halvo::UniqueFd reader(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (reader) {
    BufferedReader lines(reader.get(), kMaxJournalLineBytes);
    for (;;) {
      auto read = read_line_trimmed(lines);
      // A read error ends the replay. A line that is no record (a torn write whose rest the next
      // record joined, invalid UTF-8, one past the bound) is passed over: the exchanges after it
      // are still the conversation's, and ending there would hide them from every later replay.
      if (!read) {
        if (lines.failed()) break;
        continue;
      }
      if (std::holds_alternative<EndOfInput>(*read)) break;
      auto record = tolv_records::decode_journal_record(std::get<std::string>(*read));
      if (!record) continue;
      journal.history.push(std::move(*record));
    }
  }
  journal.file.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!journal.file) return halvo::fail(path + ": " + std::strerror(errno));
  return journal;
}

void append_journal(int fd, const std::string& role, const std::string& content) {
  std::string line = tolv_records::encode_journal_record(JournalRecord{role, content});
  line.push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace jux::chat
