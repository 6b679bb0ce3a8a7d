/*
 * Keeps a reference count per entity in versioned slots, so handles on any thread can be cloned,
 * dropped and upgraded by id alone. An id starts in reserve with count 1; the decrement that
 * reaches 0 only queues it, and take_released later frees the slot for reuse. Counts change
 * atomically under the shared lock, while slots and versions change under the exclusive one.
 */
#include "glaze/app/entity.h"

#include <limits>

#include "glaze/platform/fatal.h"

namespace glaze {

EntityCountTable::EntityCountTable() { slots_.emplace_back(0);  // index 0 is never issued
}

// The caller holds lock_, shared or exclusive. Gives null for index 0, an index out of range or a
// stale version.
EntityCountTable::Slot* EntityCountTable::find_locked(EntityId id) {
  if (id.index == 0 || id.index >= slots_.size()) return nullptr;
  Slot& slot = slots_[id.index];
  return slot.version == id.version ? &slot : nullptr;
}

EntityId EntityCountTable::reserve() {
  std::unique_lock lock(lock_);
  std::uint32_t index;
  if (!free_indices_.empty()) {
    index = free_indices_.back();
    free_indices_.pop_back();
    // A slot issued at version 1 is freed to 2 and reissued at 3, so ids from its first use no
    // longer match.
    ++slots_[index].version;  // vacant (even) -> occupied (odd)
  } else {
    if (slots_.size() - 1 >= kMaxEntitySlots) fatal("entity slot map is full: at most 4294967294 entities");
    index = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back(1);
  }
  Slot& slot = slots_[index];
  // This first reference belongs to the caller; the AnyEntity constructor taking an id does not
  // increment.
  slot.count.store(1, std::memory_order_relaxed);
  return EntityId{slot.version, index};
}

void EntityCountTable::increment(EntityId id) {
  std::shared_lock lock(lock_);
  Slot* slot = find_locked(id);
  if (slot == nullptr) fatal("detected over-release of a entity");
  if (slot->count.fetch_add(1, std::memory_order_relaxed) == 0) fatal("Detected over-release of a entity.");
}

void EntityCountTable::decrement(EntityId id) {
  std::shared_lock lock(lock_);
  Slot* slot = find_locked(id);
  if (slot == nullptr) fatal("detected over-release of a handle.");
  std::size_t previous = slot->count.fetch_sub(1, std::memory_order_acq_rel);
  if (previous == 0) fatal("Detected over-release of a entity.");
  if (previous == 1) {
    // Still under the shared lock, so the slot cannot be freed before the id is queued.
    std::lock_guard released(released_lock_);
    released_ids_.push_back(id);
  }
}

bool EntityCountTable::try_increment(EntityId id) {
  std::shared_lock lock(lock_);
  Slot* slot = find_locked(id);
  if (slot == nullptr) return false;
  std::size_t count = slot->count.load(std::memory_order_relaxed);
  // A plain fetch_add could revive an entity whose id is already queued; a failed exchange reloads
  // count, so zero is noticed.
  while (count != 0) {
    if (slot->count.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
      return true;
  }
  return false;
}

std::vector<EntityId> EntityCountTable::take_released() {
  std::unique_lock lock(lock_);
  std::vector<EntityId> ids;
  {
    // Taken after lock_, the same order as in decrement.
    std::lock_guard released(released_lock_);
    ids.swap(released_ids_);
  }
  for (EntityId id : ids) {
    Slot* slot = find_locked(id);
    if (slot == nullptr) fatal("a released entity has no count slot");
    // Occupied (odd) -> vacant (even): stale ids never match again. A slot whose versions are
    // used up is retired instead of wrapping.
    if (slot->version == std::numeric_limits<std::uint32_t>::max()) {
      slot->version = 0;
    } else {
      ++slot->version;
      free_indices_.push_back(id.index);
    }
  }
  return ids;
}

std::size_t EntityCountTable::live_slots() const {
  std::shared_lock lock(lock_);
  // Leaves out index 0; a released slot still counts until take_released frees it.
  return slots_.size() - 1 - free_indices_.size();
}

}  // namespace glaze
