#pragma once
// The element model: what an element is to the window (a concrete type with request-layout,
// prepaint and paint, driven in that order by the phase logic), the type-erased `AnyElement`
// that parents hold children as, and the per-thread arena in which one frame's elements live.
// Concrete elements become `AnyElement`s through `into_any_element` (element_ops.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "glaze/keymap/focus.h"
#include "glaze/layout/layout_tree.h"
#include "glaze/platform/type_id.h"
#include "glaze/window/element_id.h"
#include "glaze/window/geometry.h"

namespace glaze {

class App;
class Window;

using LayoutId = layout::NodeId;
using AvailableSpace = layout::AvailableSpace;

inline constexpr const char* kArenaRefAfterClear = "attempted to dereference an ArenaRef after its Arena was cleared";
inline constexpr const char* kRequestLayoutOnce = "must call request_layout only once";
inline constexpr const char* kRequestLayoutBeforePrepaint = "must call request_layout before prepaint";
inline constexpr const char* kPrepaintBeforePaint = "must call prepaint before paint";
inline constexpr const char* kMeasureAfterPaint = "cannot measure after painting";

// The operations of one concrete element type, in this order after its drop routine.
struct ElementObjectTable {
  void (*drop)(void* element);
  std::pair<void*, TypeId> (*inner_element)(void* element);
  LayoutId (*request_layout)(void* element, Window& window, App& app);
  void (*prepaint)(void* element, Window& window, App& app);
  void (*paint)(void* element, Window& window, App& app);
  Size<float> (*layout_as_root)(void* element, Size<AvailableSpace> available, Window& window, App& app);
};

class AnyElement;

// One per thread: bump allocation in 1 MiB chunks that are reused frame after frame. Clearing
// drops every element and invalidates every handle issued so far in one step.
class ElementArena {
 public:
  static constexpr std::size_t kChunkSizeBytes = 1024 * 1024;

  explicit ElementArena(std::size_t chunk_size = kChunkSizeBytes);
  ~ElementArena();
  ElementArena(const ElementArena&) = delete;
  ElementArena& operator=(const ElementArena&) = delete;

  template <typename T>
  T* alloc(T value) {
    return emplace<T>(std::move(value));
  }
  // Builds the object in its place from `args` (braced, so an aggregate takes them as its
  // members): a large element is then moved once, into the arena, rather than through temporaries.
  template <typename T, typename... Args>
  T* emplace(Args&&... args) {
    void* at = allocate(sizeof(T), alignof(T));
    T* object = new (at) T{std::forward<Args>(args)...};
    elements_.push_back({[](void* p) { static_cast<T*>(p)->~T(); }, object});
    return object;
  }
  void clear();
  const std::shared_ptr<bool>& valid() const { return valid_; }
  std::size_t chunk_count() const { return chunks_.size(); }
  // The chunk a pointer lies in (tests check reuse), or none.
  std::optional<std::size_t> chunk_of(const void* p) const;

  // Lists of children and of their layout ids, kept with their room when a container goes, for
  // the next container of a frame: each frame builds as many lists as the last.
  std::vector<AnyElement> take_child_list();
  void give_child_list(std::vector<AnyElement>& list);
  std::vector<LayoutId> take_layout_id_list();
  void give_layout_id_list(std::vector<LayoutId>& list);

 private:
  void* allocate(std::size_t size, std::size_t align);
  struct Chunk {
    std::unique_ptr<std::byte[]> data;
    std::size_t next = 0;
  };
  std::size_t chunk_size_;
  std::vector<Chunk> chunks_;
  std::vector<std::pair<void (*)(void*), void*>> elements_;
  std::shared_ptr<bool> valid_;
  std::size_t current_ = 0;
  std::vector<std::vector<AnyElement>> child_lists_;
  std::vector<std::vector<LayoutId>> layout_id_lists_;
};

// The current thread's arena.
ElementArena& element_arena();

class AnyElement {
 public:
  AnyElement() = default;
  AnyElement(std::shared_ptr<bool> valid, void* element, const ElementObjectTable* table)
      : valid_(std::move(valid)), element_(element), table_(table) {}

  LayoutId request_layout(Window& window, App& app) { return table()->request_layout(checked(), window, app); }
  // Runs the element's prepaint. When the next frame had no focused element before and has one
  // after, this element (or one inside it) took the focus: returns a handle for it, or nothing
  // when that focus id is no longer registered.
  std::optional<FocusHandle> prepaint(Window& window, App& app);
  void paint(Window& window, App& app) { table()->paint(checked(), window, app); }
  Size<float> layout_as_root(Size<AvailableSpace> available, Window& window, App& app) {
    return table()->layout_as_root(checked(), available, window, app);
  }
  // Lays out for `available`, then prepaints with `origin` as the absolute offset.
  void layout_and_prepaint_at(Point<float> origin, Size<AvailableSpace> available, Window& window, App& app);
  void prepaint_at_origin(Point<float> origin, Window& window, App& app);

  // The concrete element when it is an `E`.
  template <typename E>
  E* downcast() {
    auto [inner, type] = table()->inner_element(checked());
    return type == type_id<E>() ? static_cast<E*>(inner) : nullptr;
  }
  bool is_empty() const { return element_ == nullptr; }

 private:
  void* checked() const;
  const ElementObjectTable* table() const { return table_; }
  std::shared_ptr<bool> valid_;
  void* element_ = nullptr;
  const ElementObjectTable* table_ = nullptr;
};

}  // namespace glaze
