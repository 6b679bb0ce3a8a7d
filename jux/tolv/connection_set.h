#pragma once
// The threads that serve a listener's connections, so that the listener can bound them,
// end them all at shutdown and join every one.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "jux/tolv/connection.h"

namespace jux::tolv {

class ConnectionSet {
 public:
  class Slot {
   public:
    // Makes the connection reachable by close_all(); a closed set closes it at once.
    void attach(std::shared_ptr<Connection> connection);

   private:
    friend class ConnectionSet;
    ConnectionSet* owner_ = nullptr;
    std::shared_ptr<Connection> connection_;
    std::thread thread_;
    std::atomic<bool> done_{false};
  };

  ConnectionSet() = default;
  ~ConnectionSet();
  ConnectionSet(const ConnectionSet&) = delete;
  ConnectionSet& operator=(const ConnectionSet&) = delete;

  // Joins finished threads and tells how many are still running.
  std::size_t reap();
  // Runs `body` on a thread of its own; false when no thread could be made (body not run).
  bool start(std::function<void(Slot&)> body);
  // Ends every connection and joins every thread.
  void close_all_and_join();

 private:
  std::mutex lock_;
  std::list<std::unique_ptr<Slot>> slots_;
  bool closing_ = false;
};

}  // namespace jux::tolv
