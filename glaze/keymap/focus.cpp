/*
 * Hands out focus ids and counts the handles that hold them. Handles change counts atomically
 * under the shared lock, while creating, freeing and retuning slots takes the exclusive one.
 * Dropping the last handle frees nothing at once: it raises a counter in slot 0, and the next
 * `release_unreferenced` frees the slot and reports its id.
 */
#include "glaze/keymap/focus.h"

#include <mutex>

#include "glaze/platform/fatal.h"

namespace glaze {

// Slot 0 is taken up front, so index 0 can mean the end of the free list.
FocusMap::FocusMap() { slots_.push_back(std::make_unique<Slot>()); }

// The caller holds the lock. An id outlives its slot's reuse harmlessly: a slot at version 1 goes
// to 2 when freed and 3 when reused, so the old id with version 1 finds nothing.
FocusMap::Slot* FocusMap::find_locked(FocusId id) const {
  if (id.version == 0 || id.index >= slots_.size()) return nullptr;
  Slot* slot = slots_[id.index].get();
  return slot->version == id.version ? slot : nullptr;
}

FocusId FocusMap::insert_locked() {
  std::uint32_t index = 0;
  if (free_head_ != 0) {
    index = free_head_;
    Slot& slot = *slots_[index];
    free_head_ = slot.next_free;
    slot.version |= 1;
  } else {
    if (slots_.size() >= kMaxFocusSlots) fatal("the focus slot map is full (at most 4294967295 slots)");
    index = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back(std::make_unique<Slot>());
    slots_.back()->version = 1;
  }
  Slot& slot = *slots_[index];
  // This one reference belongs to the handle that `create` builds, whose private constructor does
  // not count itself.
  slot.ref_count.store(1, std::memory_order_relaxed);
  slot.tab_index = 0;
  slot.tab_stop = false;
  slot.next_free = 0;
  ++used_;
  return FocusId{slot.version, index};
}

void FocusMap::release_unreferenced(const std::function<void(FocusId)>& on_release) {
  std::vector<FocusId> released;
  {
    std::unique_lock guard(lock_);
    // Slot 0 names no focus; its count is the number of slots whose last handle went since the
    // last release, so that a flush with none to release (nearly every flush) skips the scan.
    if (slots_[0]->ref_count.exchange(0, std::memory_order_acq_rel) == 0) return;
    for (std::uint32_t index = 1; index < slots_.size(); ++index) {
      Slot& slot = *slots_[index];
      // Free slots have a count of 0 too; the even version tells them apart, so none is put on the
      // free list twice.
      if ((slot.version & 1) == 0 || slot.ref_count.load(std::memory_order_acquire) != 0) continue;
      released.push_back(FocusId{slot.version, index});
      // Even again: free; the next reuse sets the low bit, giving a fresh odd version.
      slot.version += 1;
      slot.next_free = free_head_;
      free_head_ = index;
      --used_;
    }
  }
  // Windows are told after the lock is released: no callback runs while it is held.
  if (on_release)
    for (const auto id : released) on_release(id);
}

std::size_t FocusMap::used_slots() const {
  std::shared_lock guard(lock_);
  return used_;
}

FocusHandle FocusHandle::create(const std::shared_ptr<FocusMap>& map) {
  std::unique_lock guard(map->lock_);
  const FocusId id = map->insert_locked();
  return FocusHandle(id, map, 0, false);
}

// Makes a counted handle from a bare id, taking the tab settings from the slot, whereas a copy
// takes them from its source handle.
std::optional<FocusHandle> FocusHandle::for_id(FocusId id, const std::shared_ptr<FocusMap>& map) {
  std::shared_lock guard(map->lock_);
  FocusMap::Slot* slot = map->find_locked(id);
  if (!slot) return std::nullopt;
  std::size_t count = slot->ref_count.load(std::memory_order_acquire);
  // A count that reached 0 is never raised again, because the slot is already due for release. A
  // failed exchange reloads `count`, so the loop tests it afresh.
  while (count > 0) {
    if (slot->ref_count.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) {
      return FocusHandle(id, map, slot->tab_index, slot->tab_stop);
    }
  }
  return std::nullopt;
}

FocusHandle::FocusHandle(const FocusHandle& other) : FocusHandle(other.id_, other.map_, other.tab_index_, other.tab_stop_) {
  std::shared_lock guard(map_->lock_);
  FocusMap::Slot* slot = map_->find_locked(id_);
  if (!slot || slot->ref_count.fetch_add(1, std::memory_order_acq_rel) == 0)
    fatal("cloned a focus handle whose slot is gone");
}

FocusHandle& FocusHandle::operator=(const FocusHandle& other) {
  if (this != &other) {
    // The copy raises its count before the old reference is dropped. Between two handles of one
    // slot the count goes 2, 3, 2 and cannot touch 0.
    FocusHandle copy(other);
    *this = std::move(copy);
  }
  return *this;
}

FocusHandle::FocusHandle(FocusHandle&& other) noexcept
    : id_(std::exchange(other.id_, FocusId{})),
      map_(std::move(other.map_)),
      tab_index_(other.tab_index_),
      tab_stop_(other.tab_stop_) {}

FocusHandle& FocusHandle::operator=(FocusHandle&& other) noexcept {
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, FocusId{});
    map_ = std::move(other.map_);
    tab_index_ = other.tab_index_;
    tab_stop_ = other.tab_stop_;
  }
  return *this;
}

FocusHandle::~FocusHandle() { release(); }

void FocusHandle::release() {
  // A moved-from handle has no map and holds no reference.
  if (!map_) return;
  {
    std::shared_lock guard(map_->lock_);
    FocusMap::Slot* slot = map_->find_locked(id_);
    if (!slot) fatal("dropped a focus handle whose slot is gone");
    // `fetch_sub` returns the count before the drop, so 1 means this was the last handle.
    if (slot->ref_count.fetch_sub(1, std::memory_order_acq_rel) == 1)
      map_->slots_[0]->ref_count.fetch_add(1, std::memory_order_acq_rel);  // one more to release
  }
  // Done after the guard is gone: this may be the last owner of the map, whose destruction takes
  // the mutex with it.
  map_.reset();
}

FocusHandle& FocusHandle::set_tab_stop(bool tab_stop) {
  tab_stop_ = tab_stop;
  // Exclusive, since the slot's tab fields are plain values that `for_id` reads under the shared
  // lock.
  std::unique_lock guard(map_->lock_);
  if (FocusMap::Slot* slot = map_->find_locked(id_)) slot->tab_stop = tab_stop;
  return *this;
}

FocusHandle& FocusHandle::set_tab_index(std::intptr_t tab_index) {
  tab_index_ = tab_index;
  std::unique_lock guard(map_->lock_);
  if (FocusMap::Slot* slot = map_->find_locked(id_)) slot->tab_index = tab_index;
  return *this;
}

}  // namespace glaze
