#pragma once
// The body of a terminal pane's service client thread, "halvo-terminal-client": it finds the
// terminal helpers, connects to the Jux supervisor and hands everything to the serving loop; on
// a failure it closes the pane's request queue and tells the pane why, once. The main thread never
// waits for it.
//
// `Backend` supplies the terminal client's operations and records:
//   using Request; using Event; using Client; using Error;
//   static std::expected<TerminalEndpoints, Error> discover_backend();
//   static std::expected<Client, Error> connect_supervisor(const std::filesystem::path&);
//   static std::optional<std::string> serve_client_requests(Client, channel::Receiver<Request>,
//       ClientEventSink<Event>, shared_ptr<atomic<uint64_t>>, shared_ptr<atomic<bool>>, shared_ptr<atomic<bool>>);
//   static Event status_event(std::string text);
//   static std::string display(const Error&);

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "foundation/bounded_channel.h"
#include "foundation/result.h"
#include "foundation/thread_name.h"

namespace halvo::terminal {

inline constexpr std::string_view kClientThreadName = "halvo-terminal-client";
inline constexpr std::size_t kRequestQueueCapacity = 64;
inline constexpr std::size_t kEventQueueCapacity = 4;

// The four endpoints discovery gives, in this order.
struct TerminalEndpoints {
  std::filesystem::path daemon_helper;
  std::filesystem::path tolv_socket;
  std::filesystem::path supervisor_launcher;
  std::filesystem::path supervisor_socket;
};

struct Wake {};

// The pane's wake-up: one channel that holds at most one pending wake-up, shared by every sink.
class WakeHandle {
 public:
  explicit WakeHandle(channel::Sender<Wake> sender) : sender_(std::move(sender)) {}
  void wake() {
    std::function<void()> listener;
    {
      std::lock_guard lock(mutex_);
      (void)sender_.try_send(Wake{});  // one is pending already: this one is dropped
      listener = listener_;
    }
    if (listener) listener();
  }
  // Called on the waking thread after every wake-up, so that the pane's owner wakes its own
  // loop rather than polling the channel.
  void set_listener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
  }

 private:
  std::mutex mutex_;
  channel::Sender<Wake> sender_;
  std::function<void()> listener_;
};

// The sending end of the pane's event queue together with its wake-up handle. Copies are more
// holders of both; the last one released closes the event queue and the wake-up channel.
template <class Event>
class ClientEventSink {
 public:
  ClientEventSink(channel::Sender<Event> events, std::shared_ptr<WakeHandle> wake)
      : events_(std::move(events)), wake_(std::move(wake)) {}

  // Waits while the queue is full, then wakes the pane. Hands the event back at once when the
  // pane's event queue no longer exists.
  std::expected<void, Event> deliver(Event event) {
    auto sent = events_.send(std::move(event));
    if (!sent) return std::unexpected(std::move(sent.error()));
    wake_->wake();
    return {};
  }

  // Queues without waiting: a full queue drops the event, as does a closed one.
  enum class Offer : std::uint8_t { accepted, full, closed };
  Offer offer(Event event) {
    auto sent = events_.try_send(std::move(event));
    if (!sent) return sent.error().text == channel::kFullChannel ? Offer::full : Offer::closed;
    wake_->wake();
    return Offer::accepted;
  }

 private:
  channel::Sender<Event> events_;
  std::shared_ptr<WakeHandle> wake_;
};

template <class Backend>
void run_service_client(channel::Receiver<typename Backend::Request> requests,
                        ClientEventSink<typename Backend::Event> sink,
                        std::shared_ptr<std::atomic<std::uint64_t>> request_sequence,
                        std::shared_ptr<std::atomic<bool>> shown, std::shared_ptr<std::atomic<bool>> focused) {
  std::optional<std::string> final_message;
  std::optional<typename Backend::Error> error;
  std::optional<typename Backend::Client> client;
  {
    auto endpoints = Backend::discover_backend();
    if (!endpoints) {
      error.emplace(std::move(endpoints.error()));
    } else {
      auto connected = Backend::connect_supervisor(endpoints->supervisor_socket);
      if (!connected)
        error.emplace(std::move(connected.error()));
      else
        client.emplace(std::move(*connected));
    }
  }  // the endpoint paths are released as soon as the connection attempt returns
  if (client) {
    final_message = Backend::serve_client_requests(std::move(*client), std::move(requests), sink,
                                                   std::move(request_sequence), std::move(shown), std::move(focused));
  } else {
    final_message = Backend::display(*error);
    error.reset();
    // Closing the queue now discards what the pane queued and refuses what it queues next.
    { auto closing = std::move(requests); }
    request_sequence.reset();
    shown.reset();
    focused.reset();
  }
  if (final_message) (void)sink.deliver(Backend::status_event(std::move(*final_message)));
}

// Starts the thread; it is never joined. Fails with the system's text when it cannot be created.
template <class Backend>
Status spawn_service_client(channel::Receiver<typename Backend::Request> requests,
                            ClientEventSink<typename Backend::Event> sink,
                            std::shared_ptr<std::atomic<std::uint64_t>> request_sequence,
                            std::shared_ptr<std::atomic<bool>> shown, std::shared_ptr<std::atomic<bool>> focused) {
  try {
    std::thread([requests = std::move(requests), sink = std::move(sink), request_sequence = std::move(request_sequence),
                 shown = std::move(shown), focused = std::move(focused)]() mutable {
      set_current_thread_name(kClientThreadName);
      run_service_client<Backend>(std::move(requests), std::move(sink), std::move(request_sequence),
                                  std::move(shown), std::move(focused));
    }).detach();
  } catch (const std::system_error& failure) {
    return fail(failure.what());
  }
  return {};
}

}  // namespace halvo::terminal
