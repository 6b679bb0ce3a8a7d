#pragma once
// Keyboard focus identities: one application-wide map of reference-counted slots, and the
// handles that views keep, clone into closures and make again from a bare id.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace glaze {

class App;
class Window;

// Version is odd while the slot is in use; version 0 never names a live slot.
struct FocusId {
  std::uint32_t version = 0;
  std::uint32_t index = 0;
  bool is_none() const { return version == 0; }
  friend bool operator==(const FocusId&, const FocusId&) = default;
  friend auto operator<=>(const FocusId&, const FocusId&) = default;
};

// 2^32 - 1 slots, the reserved sentinel slot 0 included.
inline constexpr std::uint64_t kMaxFocusSlots = 4'294'967'295ULL;

class FocusMap {
 public:
  FocusMap();
  FocusMap(const FocusMap&) = delete;
  FocusMap& operator=(const FocusMap&) = delete;

  // Called with the application's flush: every slot whose last handle went is released, after
  // `on_release` has seen its id (windows focused on it clear their focus there).
  void release_unreferenced(const std::function<void(FocusId)>& on_release);

  std::size_t used_slots() const;  // kept for the tests: slots still held

 private:
  friend class FocusHandle;
  struct Slot {
    std::uint32_t version = 0;
    std::atomic<std::size_t> ref_count{0};
    std::intptr_t tab_index = 0;
    bool tab_stop = false;
    std::uint32_t next_free = 0;
  };

  // Slots are boxed so that counts stay put while the vector grows.
  Slot* find_locked(FocusId id) const;
  FocusId insert_locked();

  mutable std::shared_mutex lock_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::uint32_t free_head_ = 0;  // 0: no free slot
  std::size_t used_ = 0;
};

class FocusHandle {
 public:
  static FocusHandle create(const std::shared_ptr<FocusMap>& map);
  static std::optional<FocusHandle> for_id(FocusId id, const std::shared_ptr<FocusMap>& map);

  FocusHandle(const FocusHandle& other);
  FocusHandle& operator=(const FocusHandle& other);
  FocusHandle(FocusHandle&& other) noexcept;
  FocusHandle& operator=(FocusHandle&& other) noexcept;
  ~FocusHandle();

  FocusId id() const { return id_; }
  std::intptr_t tab_index() const { return tab_index_; }
  bool is_tab_stop() const { return tab_stop_; }
  const std::shared_ptr<FocusMap>& map() const { return map_; }

  // Builder calls: change this handle and its slot; handles made later see the new values.
  FocusHandle& set_tab_stop(bool tab_stop);
  FocusHandle& set_tab_index(std::intptr_t tab_index);

  friend bool operator==(const FocusHandle& a, const FocusHandle& b) { return a.id_ == b.id_; }

  // Whether `window`'s focused element is the element holding this handle or lies inside it in
  // the window's rendered dispatch tree; false when nothing is focused. (Defined with the
  // window, which this layer does not see.)
  bool encloses_focus(const Window& window, App& app) const;

 private:
  FocusHandle(FocusId id, std::shared_ptr<FocusMap> map, std::intptr_t tab_index, bool tab_stop)
      : id_(id), map_(std::move(map)), tab_index_(tab_index), tab_stop_(tab_stop) {}
  void release();

  FocusId id_;
  std::shared_ptr<FocusMap> map_;
  std::intptr_t tab_index_ = 0;
  bool tab_stop_ = false;
};

}  // namespace glaze

template <>
struct std::hash<glaze::FocusId> {
  std::size_t operator()(const glaze::FocusId& id) const noexcept {
    std::uint64_t key = (static_cast<std::uint64_t>(id.version) << 32) | id.index;
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key);
  }
};
