#include <fmt/format.h>

#include "glaze/platform/fatal.h"
#include "glaze/window/element.h"

namespace glaze {

ElementArena::ElementArena(std::size_t chunk_size) : chunk_size_(chunk_size), valid_(std::make_shared<bool>(true)) {
  chunks_.push_back({std::make_unique<std::byte[]>(chunk_size_), 0});
}

ElementArena::~ElementArena() { clear(); }

void* ElementArena::allocate(std::size_t size, std::size_t align) {
  auto try_chunk = [&](Chunk& chunk) -> void* {
    auto base = reinterpret_cast<std::uintptr_t>(chunk.data.get());
    std::uintptr_t at = (base + chunk.next + align - 1) / align * align;
    if (at + size > base + chunk_size_) return nullptr;
    chunk.next = at + size - base;
    return reinterpret_cast<void*>(at);
  };
  if (void* p = try_chunk(chunks_[current_])) return p;
  ++current_;
  if (current_ == chunks_.size()) chunks_.push_back({std::make_unique<std::byte[]>(chunk_size_), 0});
  if (void* p = try_chunk(chunks_[current_])) return p;
  fatal(fmt::format("Arena chunk_size of {} is too small to allocate {} bytes", chunk_size_, size));
}

void ElementArena::clear() {
  *valid_ = false;
  valid_ = std::make_shared<bool>(true);
  // The list keeps its room for the next frame; by index, as a drop may not hold a reference
  // into it.
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    const auto [drop, p] = elements_[i];
    drop(p);
  }
  elements_.clear();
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

ElementArena& element_arena() {
  thread_local ElementArena arena;
  return arena;
}

void* AnyElement::checked() const {
  if (!valid_ || !*valid_) fatal(kArenaRefAfterClear);
  return element_;
}

}  // namespace glaze
