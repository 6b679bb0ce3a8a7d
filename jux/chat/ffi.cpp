/*
 * Runs a chat session on a worker thread behind three C functions. Starting creates a handle that
 * owns the thread and shares an inbox with it, sending pushes a frame into that inbox, and
 * stopping asks the session to end, joins the thread and frees the handle. Events reach the host's
 * callback on the worker thread. A handle must be stopped once and not used afterwards.
 */
#include "jux/chat/ffi.h"

#include <cstring>
#include <memory>
#include <thread>

#include "foundation/thread_name.h"
#include "jux/chat/harness.h"
#include "jux/chat/protocol.h"

namespace jux::chat {
namespace {

inline constexpr std::chrono::milliseconds kStopRetry{5};

// Hands each event to the host without its line feed, valid during the call only.
class CallbackSink final : public ChatEventSink {
 public:
  CallbackSink(JuxChatCallback callback, void* user) : callback_(callback), user_(user) {}
  bool emit(const std::string& line) override {
    std::string_view text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
      text.remove_suffix(1);
    // The host gets a C string, which a zero byte inside would cut short. Such an event is
    // refused, and the session then treats its output as closed.
    if (text.find('\0') != std::string_view::npos) return false;
    std::string copy(text);
    if (callback_) callback_(user_, copy.c_str());
    return true;
  }

 private:
  JuxChatCallback callback_;
  void* user_;
};

struct ChatHandle {
  std::shared_ptr<Inbox> inbox;
  std::thread worker;
};

// Takes its arguments by value because jux_chat_start returns while this still runs.
void worker_body(ChatConfig config, JuxChatCallback callback, void* user, std::shared_ptr<Inbox> inbox) {
  halvo::set_current_thread_name("jux-native-chat");
  CallbackSink sink(callback, user);
  try {
    (void)run_session(config, sink, *inbox);
  } catch (...) {
    inbox->close_receiver();
    (void)sink.emit(tolv_records::encode_repl_event(tolv_records::ErrorEvent{"native chat worker panicked"}));
  }
}

}  // namespace
}  // namespace jux::chat

using jux::chat::ChatHandle;

extern "C" __attribute__((visibility("default"))) void* jux_chat_start(const char* config, JuxChatCallback callback,
                                                                       void* user) {
  try {
    if (!config) return nullptr;
    auto resolved = jux::chat::config_from_start(config);
    if (!resolved) return nullptr;
    auto handle = std::make_unique<ChatHandle>();
    handle->inbox = std::make_shared<jux::chat::Inbox>();
    handle->inbox->add_sender();
    handle->worker = std::thread(jux::chat::worker_body, std::move(*resolved), callback, user, handle->inbox);
    // The caller owns the handle from here on. Until this point the unique_ptr frees it if
    // starting the thread throws.
    return handle.release();
  } catch (...) {
    return nullptr;
  }
}

extern "C" __attribute__((visibility("default"))) int jux_chat_send(void* opaque, const char* frame) {
  try {
    if (!opaque || !frame) return 0;
    auto* handle = static_cast<ChatHandle*>(opaque);
    std::size_t length = std::strlen(frame);
    if (length > jux::chat::kMaxFrameBytes) return 0;
    // Does not wait for room: a full inbox gives 0, and the caller has to send the frame again.
    auto pushed = handle->inbox->try_push(jux::chat::parse_frame(std::string_view(frame, length)));
    return pushed == jux::chat::Inbox::Push::queued ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

extern "C" __attribute__((visibility("default"))) void jux_chat_stop(void* opaque) {
  if (!opaque) return;
  std::unique_ptr<ChatHandle> handle(static_cast<ChatHandle*>(opaque));
  try {
    // The interrupt goes first to break off a running turn; the close then ends the session.
    for (const char* op : {"interrupt", "close"}) {
      jux::tolv_records::ClientFrame frame;
      frame.op = op;
      for (;;) {
        auto pushed = handle->inbox->try_push(jux::chat::FrameItem{frame});
        // Retries only while the inbox is full; if it has ended, there is nobody left to tell.
        if (pushed != jux::chat::Inbox::Push::full) break;
        std::this_thread::sleep_for(jux::chat::kStopRetry);
      }
    }
    handle->inbox->drop_sender();
  } catch (...) {
  }
  // No callback runs once this returns. The callback itself must not call jux_chat_stop, since it
  // would wait for its own thread.
  if (handle->worker.joinable()) handle->worker.join();
}
