/*
 * Carries configurations and changed paths from a catalogue handle to its writer worker. Commands
 * travel through a bounded queue guarded by one mutex and two condition variables, one for waiting
 * commands and one for free room. Changed paths wait in a separate queue, and a Wake command
 * merely tells the worker to look there. Reconfiguring resolves source ids, claims a new
 * generation and records the state under locks, then sends the command after releasing them,
 * because sending can block.
 */
#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/names_events.h"

#include <algorithm>

namespace halvo::catalogue {

// A sender blocked on a full queue is also woken by close(); it then returns false and its command
// is dropped.
bool WriterChannel::send(WriterCommand command) {
  {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return closed_ || queue_.size() < kWriterChannelCapacity; });
    if (closed_) return false;
    queue_.push_back(std::move(command));
  }
  ready_.notify_one();
  return true;
}

// False means closed. True can also mean that nothing was added, because a Wake was already
// waiting or the queue was full.
bool WriterChannel::wake() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    for (const auto& command : queue_)
      if (std::holds_alternative<Wake>(command)) return true;
    // A full channel brings a work pass anyway, and that pass drains the observation queue.
    if (queue_.size() >= kWriterChannelCapacity) return true;
    queue_.push_back(Wake{});
  }
  ready_.notify_one();
  return true;
}

std::pair<std::vector<std::string>, bool> ObservationQueue::drain() {
  std::lock_guard lock(mutex);
  std::pair<std::vector<std::string>, bool> taken{std::move(pending), overflowed};
  // A moved-from vector has an unspecified content, so it is cleared explicitly.
  pending.clear();
  overflowed = false;
  return taken;
}

// Overflow sticks until drain() resets it: from then on new paths are ignored and the list stays
// empty, as the flag already stands for them. The queue's mutex is released before the channel's
// is taken, so the two are never held together here.
void queue_observations(ObservationQueue& queue, WriterChannel& wake, const std::vector<std::string>& paths,
                        bool overflow) {
  {
    std::lock_guard lock(queue.mutex);
    queue.overflowed = queue.overflowed || overflow;
    if (!queue.overflowed) {
      for (const auto& path : paths)
        if (std::find(queue.pending.begin(), queue.pending.end(), path) == queue.pending.end())
          queue.pending.push_back(path);
      std::size_t bytes = 0;
      for (const auto& path : queue.pending) bytes += path.size();
      // The limits are inclusive and tested after the whole batch is added: 8192 paths still fit,
      // the 8193rd turns the list into an overflow.
      if (queue.pending.size() > kMaxQueuedObservations || bytes > kMaxQueuedObservationBytes) queue.overflowed = true;
    }
    if (queue.overflowed) queue.pending.clear();
  }
  (void)wake.wake();  // a lost wake-up is harmless: the paths stay queued
}

// Commands queued before close() are still handed out. Once closed and empty it returns at once
// without waiting, so a loop around it has to test closed() or it will spin.
std::optional<WriterCommand> WriterChannel::receive(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, wait, [&] { return !queue_.empty() || closed_; });
  // One named result on every path, so it is built in place rather than moved out.
  std::optional<WriterCommand> command;
  if (queue_.empty()) return command;
  command.emplace(std::move(queue_.front()));
  queue_.pop_front();
  room_.notify_one();
  return command;
}

void WriterChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Both sides may be blocked, the receiver on ready_ and any number of senders on room_, so each
  // condition is notified in full.
  ready_.notify_all();
  room_.notify_all();
}

bool WriterChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

Catalogue::Catalogue(CatalogueDatabase query, CatalogueShared shared)
    : shared_(std::move(shared)), query_(std::move(query)) {}

CatalogueState Catalogue::state() const {
  std::shared_lock lock(state_lock_);
  return state_;
}

// A failure the writer still reports (its own, a configuration it could not apply, applications it
// could not publish) makes even an unchanged configuration go again.
bool Catalogue::writer_reports_failure() const {
  if (!shared_.names) return false;
  std::shared_lock lock(shared_.names->lock);
  return shared_.names->status || shared_.names->configuration_error || shared_.names->apps_error;
}

// Locks are taken in a fixed order: source configuration, state, then connection or names.
Status Catalogue::reconfigure(const std::optional<Configuration>& configuration) {
  Configuration target;
  std::uint64_t generation = 0;
  {
    std::lock_guard source_lock(*shared_.source_configuration);
    std::unique_lock state_lock(state_lock_);
    if (configuration) {
      // Generation 0 means nothing was handed over yet, so a first configuration is sent even if
      // it equals the default one.
      bool unchanged = *configuration == state_.configuration && state_.generation != 0 && !writer_reports_failure();
      if (unchanged) return {};
      target = *configuration;
    } else {
      target = state_.configuration;
    }
    // Ids are looked up before anything is changed, so a failed query leaves state and generation
    // as they were. A root without a source_state row is simply left out.
    std::set<std::int64_t> ids;
    {
      std::lock_guard connection_lock(connection_lock_);
      Connection& db = query_.connection;
      for (const auto& root : target.roots) {
        auto id = HALVO_TRY(db.query_int("SELECT id FROM source_state WHERE root=?1", {root}));
        if (id) ids.insert(*id);
      }
      auto apps = HALVO_TRY(db.query_int("SELECT id FROM source_state WHERE root='halvo://apps' AND enabled=1"));
      if (apps) ids.insert(*apps);
    }
    std::uint64_t current = shared_.generation->load();
    // A failed exchange, which may be spurious, reloads `current`, so the exhaustion test runs
    // again before each attempt. From 4 it stores 5, and 5 becomes this configuration's
    // generation.
    do {
      if (current == UINT64_MAX) return fail("Catalogue configuration generations exhausted");
    } while (!shared_.generation->compare_exchange_weak(current, current + 1));
    generation = current + 1;
    state_.source_ids = std::move(ids);
    state_.configuration = target;
    state_.configuration_pending = true;
    state_.generation = generation;
    if (shared_.names) {
      // A configuration handed again is a fresh try: the failures of the last one are not its.
      std::unique_lock names_lock(shared_.names->lock);
      shared_.names->status.reset();
      shared_.names->configuration_error.reset();
    }
  }
  if (!shared_.channel->send(Configure{std::move(target), generation})) {
    if (shared_.names) {
      std::unique_lock names_lock(shared_.names->lock);
      // The status makes writer_reports_failure() true, so handing over the same configuration
      // later is not taken for unchanged.
      shared_.names->status = "Catalogue worker stopped";
    }
    return fail("Catalogue worker stopped");
  }
  return {};
}

}  // namespace halvo::catalogue
