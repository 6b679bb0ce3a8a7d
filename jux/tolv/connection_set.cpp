#include "jux/tolv/connection_set.h"

#include <malloc.h>

#include <system_error>

namespace jux::tolv {

void ConnectionSet::Slot::attach(std::shared_ptr<Connection> connection) {
  bool closing = false;
  {
    std::lock_guard lock(owner_->lock_);
    connection_ = connection;
    closing = owner_->closing_;
  }
  if (closing) connection->close();
}

ConnectionSet::~ConnectionSet() { close_all_and_join(); }

std::size_t ConnectionSet::reap() {
  std::list<std::unique_ptr<Slot>> finished;
  std::size_t running = 0;
  {
    std::lock_guard lock(lock_);
    for (auto it = slots_.begin(); it != slots_.end();) {
      if ((*it)->done_) {
        finished.splice(finished.end(), slots_, it++);
      } else {
        ++running;
        ++it;
      }
    }
  }
  for (auto& slot : finished) slot->thread_.join();
  return running;
}

bool ConnectionSet::start(std::function<void(Slot&)> body) {
  auto slot = std::make_unique<Slot>();
  slot->owner_ = this;
  Slot* raw = slot.get();
  // The thread is made under the lock so that close_all_and_join always finds it joinable.
  std::lock_guard lock(lock_);
  try {
  raw->thread_ = std::thread([this, raw, body = std::move(body)] {
    body(*raw);
    // The connection and its socket go now, not when the next accept reaps the thread.
    std::shared_ptr<Connection> finished;
    {
      std::lock_guard lock(lock_);
      finished = std::move(raw->connection_);
    }
    finished.reset();
    // Each connection's thread allocates in an arena of its own, whose freed pages (its read
    // buffer, its replies) glibc would otherwise keep resident after the connection is gone.
    ::malloc_trim(0);
    raw->done_ = true;
  });
  } catch (const std::system_error&) {
    return false;
  }
  slots_.push_back(std::move(slot));
  return true;
}

void ConnectionSet::close_all_and_join() {
  std::list<std::unique_ptr<Slot>> all;
  {
    std::lock_guard lock(lock_);
    closing_ = true;
    for (auto& slot : slots_)
      if (slot->connection_) slot->connection_->close();
    all.splice(all.end(), slots_);
  }
  for (auto& slot : all)
    if (slot->thread_.joinable()) slot->thread_.join();
}

}  // namespace jux::tolv
