/*
 * Hands out element storage by advancing an offset through fixed-size chunks, and records a drop
 * routine for each object because the chunks are raw bytes. Clearing runs those routines and
 * rewinds the chunks without freeing them. Handles share a validity flag with the arena, which is
 * how a stale one is caught when it is used.
 */
#include <fmt/format.h>

#include "glaze/platform/fatal.h"
#include "glaze/window/element.h"

namespace glaze {

// The first chunk is made here because allocate reads chunks_[current_] without a check.
ElementArena::ElementArena(std::size_t chunk_size) : chunk_size_(chunk_size), valid_(std::make_shared<bool>(true)) {
  chunks_.push_back({std::make_unique<std::byte[]>(chunk_size_), 0});
}

ElementArena::~ElementArena() { clear(); }

void* ElementArena::allocate(std::size_t size, std::size_t align) {
  auto try_chunk = [&](Chunk& chunk) -> void* {
    auto base = reinterpret_cast<std::uintptr_t>(chunk.data.get());
    // Rounds the absolute address, not the offset, up to the alignment: 13 bytes past a multiple
    // of 8, an 8-byte alignment starts at 16.
    std::uintptr_t at = (base + chunk.next + align - 1) / align * align;
    if (at + size > base + chunk_size_) return nullptr;
    chunk.next = at + size - base;
    return reinterpret_cast<void*>(at);
  };
  if (void* p = try_chunk(chunks_[current_])) return p;
  // The rest of the chunk left behind stays unused until the next clear. A request that does not
  // fit an empty chunk either is fatal.
  ++current_;
  if (current_ == chunks_.size()) chunks_.push_back({std::make_unique<std::byte[]>(chunk_size_), 0});
  if (void* p = try_chunk(chunks_[current_])) return p;
  fatal(fmt::format("Arena chunk_size of {} is too small to allocate {} bytes", chunk_size_, size));
}

void ElementArena::clear() {
  *valid_ = false;
  // Old handles keep the flag just set to false, so reusing that one for the next frame would make
  // them valid again.
  valid_ = std::make_shared<bool>(true);
  // The list keeps its room for the next frame; by index, as a drop may not hold a reference
  // into it.
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    const auto [drop, p] = elements_[i];
    drop(p);
  }
  elements_.clear();
  // Chunks past current_ have not been used since the last clear, so their offsets are already 0.
  for (std::size_t i = 0; i <= current_ && i < chunks_.size(); ++i) chunks_[i].next = 0;
  current_ = 0;
}

std::optional<std::size_t> ElementArena::chunk_of(const void* p) const {
  auto at = reinterpret_cast<std::uintptr_t>(p);
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    auto base = reinterpret_cast<std::uintptr_t>(chunks_[i].data.get());
    if (at >= base && at < base + chunk_size_) return i;
  }
  return std::nullopt;
}

namespace {
// Bounds on what the arena keeps: a frame's worth of lists, none of them huge.
constexpr std::size_t kKeptLists = 4096;
constexpr std::size_t kKeptListCapacity = 1024;

template <typename T>
std::vector<T> take_list(std::vector<std::vector<T>>& kept) {
  if (kept.empty()) return {};
  std::vector<T> list = std::move(kept.back());
  kept.pop_back();
  return list;
}

// The caller's list ends up empty either way. One beyond either limit is not stored and keeps its
// buffer, to be freed with the list itself.
template <typename T>
void give_list(std::vector<std::vector<T>>& kept, std::vector<T>& list) {
  if (list.capacity() == 0) return;
  list.clear();
  if (kept.size() < kKeptLists && list.capacity() <= kKeptListCapacity) kept.push_back(std::move(list));
}
}  // namespace

std::vector<AnyElement> ElementArena::take_child_list() { return take_list(child_lists_); }
void ElementArena::give_child_list(std::vector<AnyElement>& list) { give_list(child_lists_, list); }
std::vector<LayoutId> ElementArena::take_layout_id_list() { return take_list(layout_id_lists_); }
void ElementArena::give_layout_id_list(std::vector<LayoutId>& list) { give_list(layout_id_lists_, list); }

// Built on a thread's first call and destroyed when that thread ends, which drops the elements
// still in it.
ElementArena& element_arena() {
  thread_local ElementArena arena;
  return arena;
}

// A default-constructed handle has no flag and is fatal here too.
void* AnyElement::checked() const {
  if (!valid_ || !*valid_) fatal(kArenaRefAfterClear);
  return element_;
}

}  // namespace glaze
