#pragma once
// The harness's resolved configuration, the frames it takes in and what they mean, the queue
// that carries them to the session, and its conversation journal on disk.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "jux/chat/chat_history.h"
#include "jux/tolv_records/chat_records.h"

namespace jux::chat {

using tolv_records::ClientFrame;
using tolv_records::JournalRecord;
using tolv_records::ReplEvent;

inline constexpr std::size_t kFrameQueueCapacity = 32;
inline constexpr std::size_t kMaxFrameBytes = 8'388'608;
inline constexpr std::uint32_t kMaxRounds = 6;
inline constexpr std::size_t kModelLabelChars = 64;
// Journal lines are each of bounded size, and the model is sent only the newest part of the
// history: a conversation that outgrew the model's context would otherwise fail every later turn.
inline constexpr std::size_t kMaxJournalLineBytes = 1'048'576;
inline constexpr std::size_t kMaxHistoryBytesSent = 262'144;
inline constexpr std::size_t kMaxPointerBytes = 4'096;

struct ChatConfig {
  std::string session;
  std::string model_label;
  std::string base_url;
  std::string api_key;
  std::string model;
  std::optional<std::string> resume;
  std::optional<std::string> daemon_socket;  // none: the embedded terminal
  std::uint32_t max_rounds = kMaxRounds;
  std::uint32_t max_tokens = tolv_records::kDefaultMaxTokens;
  bool ask_consent = false;
};

std::string first_chars(std::string_view text, std::size_t count);
halvo::Result<ChatConfig> config_from_start(std::string_view text);

// A frame, or the message of one that could not be read.
struct FrameItem {
  std::variant<ClientFrame, std::string> value;
};
FrameItem parse_frame(std::string_view text);

struct Hello {
  std::optional<std::string> device;
  std::optional<std::string> resume;
};
struct Message {
  std::string id;
  std::string text;
};
struct Approve {};
struct Reject {};
struct Interrupt {};
struct Close {};
using ClientCommand = std::variant<Hello, Message, Approve, Reject, Interrupt, Close>;

halvo::Result<ClientCommand> frame_to_command(const ClientFrame& frame);
ClientFrame command_to_frame(const ClientCommand& command);

// The session's inbox: frames from any number of host threads (bounded), and the text deltas
// and the end of the running model call, all waited on by the session's one thread.
class Inbox {
 public:
  enum class Push { queued, full, ended };
  Push try_push(FrameItem item);
  // Waits while the queue is full (the standard-input reader's back-pressure).
  Push push_wait(FrameItem item);
  void add_sender();
  void drop_sender();
  // The session has ended: every later frame is refused.
  void close_receiver();

  void push_delta(std::string delta);
  void model_finished();
  void reset_model();

  struct Taken {
    std::optional<FrameItem> frame;
    std::optional<std::string> delta;
    bool model_done = false;
    bool senders_gone = false;  // no sender left and no frame queued
  };
  // Waits until something is there or the deadline passes; deltas come before the model's end.
  Taken wait(std::chrono::steady_clock::time_point deadline, bool want_frames);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<FrameItem> frames_;
  std::deque<std::string> deltas_;
  std::size_t senders_ = 0;
  bool receiver_closed_ = false;
  bool model_done_ = false;
};

// File names keep ASCII letters, digits and "-"; everything else becomes "_".
std::string sanitize(std::string_view name);
std::string chat_state_dir();
std::optional<std::string> read_conversation_pointer(const std::string& dir, const std::string& session);
halvo::Status write_conversation_pointer(const std::string& dir, const std::string& session,
                                         const std::string& conversation);

struct OpenJournal {
  halvo::UniqueFd file;
  ChatHistory history;
};
halvo::Result<OpenJournal> open_journal(const std::string& dir, const std::string& conversation);
void append_journal(int fd, const std::string& role, const std::string& content);

}  // namespace jux::chat
