#pragma once
// Entity identities and handles. Handles may be cloned, released and upgraded on any thread:
// they touch only the shared count table. The values themselves live in the application's
// entity store and are reached only on the main thread, through the `App`.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "glaze/platform/type_id.h"

namespace glaze {

class App;
template <typename T>
class Context;

// A generational key: issued versions are odd, so version 0 names no entity.
struct EntityId {
  std::uint32_t version = 0;
  std::uint32_t index = 0;
  bool is_none() const { return version == 0; }
  friend bool operator==(const EntityId&, const EntityId&) = default;
  friend auto operator<=>(const EntityId&, const EntityId&) = default;
};

}  // namespace glaze

template <>
struct std::hash<glaze::EntityId> {
  std::size_t operator()(const glaze::EntityId& id) const noexcept {
    std::uint64_t key = (static_cast<std::uint64_t>(id.version) << 32) | id.index;
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key);
  }
};

namespace glaze {

inline constexpr const char* kEntityReleased = "entity released";
inline constexpr std::uint64_t kMaxEntitySlots = (std::uint64_t{1} << 32) - 2;

// Reference counts of all entities, shared between the store (the only strong owner) and the
// handles (weak owners).
class EntityCountTable {
 public:
  EntityCountTable();

  EntityId reserve();
  void increment(EntityId id);
  void decrement(EntityId id);
  bool try_increment(EntityId id);
  // Moves the released ids out and frees their slots; the versions move on.
  std::vector<EntityId> take_released();
  std::size_t live_slots() const;  // kept for the tests: slots not yet freed

 private:
  struct Slot {
    explicit Slot(std::uint32_t v) : version(v), count(0) {}
    std::uint32_t version;
    std::atomic<std::size_t> count;
  };
  Slot* find_locked(EntityId id);

  mutable std::shared_mutex lock_;
  std::deque<Slot> slots_;
  std::vector<std::uint32_t> free_indices_;
  std::mutex released_lock_;
  std::vector<EntityId> released_ids_;
};

class AnyWeakEntity;

// A strong, type-erased handle.
class AnyEntity {
 public:
  AnyEntity() = default;
  AnyEntity(EntityId id, std::weak_ptr<EntityCountTable> table, TypeId type)
      : id_(id), table_(std::move(table)), type_(type) {}
  AnyEntity(const AnyEntity& other) : id_(other.id_), table_(other.table_), type_(other.type_) {
    if (id_.is_none()) return;
    if (auto table = table_.lock()) table->increment(id_);
  }
  AnyEntity(AnyEntity&& other) noexcept
      : id_(std::exchange(other.id_, EntityId{})), table_(std::move(other.table_)), type_(other.type_) {}
  AnyEntity& operator=(const AnyEntity& other) {
    if (this != &other) *this = AnyEntity(other);
    return *this;
  }
  AnyEntity& operator=(AnyEntity&& other) noexcept {
    if (this != &other) {
      release();
      id_ = std::exchange(other.id_, EntityId{});
      table_ = std::move(other.table_);
      type_ = other.type_;
    }
    return *this;
  }
  ~AnyEntity() { release(); }

  EntityId entity_id() const { return id_; }
  TypeId entity_type() const { return type_; }
  bool is_none() const { return id_.is_none(); }
  AnyWeakEntity downgrade() const;

  friend bool operator==(const AnyEntity& a, const AnyEntity& b) { return a.id_ == b.id_; }

 private:
  void release() {
    if (id_.is_none()) return;
    if (auto table = table_.lock()) table->decrement(id_);
    id_ = EntityId{};
  }
  EntityId id_;
  std::weak_ptr<EntityCountTable> table_;
  TypeId type_;
};

// A weak, type-erased handle: names the entity without keeping it alive.
class AnyWeakEntity {
 public:
  AnyWeakEntity() = default;
  AnyWeakEntity(EntityId id, std::weak_ptr<EntityCountTable> table, TypeId type)
      : id_(id), table_(std::move(table)), type_(type) {}

  std::optional<AnyEntity> upgrade() const {
    if (id_.is_none()) return std::nullopt;
    auto table = table_.lock();
    if (!table || !table->try_increment(id_)) return std::nullopt;
    return AnyEntity(id_, table_, type_);
  }
  EntityId entity_id() const { return id_; }
  TypeId entity_type() const { return type_; }
  friend bool operator==(const AnyWeakEntity& a, const AnyWeakEntity& b) { return a.id_ == b.id_; }

 private:
  EntityId id_;
  std::weak_ptr<EntityCountTable> table_;
  TypeId type_;
};

inline AnyWeakEntity AnyEntity::downgrade() const { return AnyWeakEntity(id_, table_, type_); }

template <typename T>
class WeakEntity;

// A strong handle of an entity of type `T`; it keeps the entity alive.
template <typename T>
class Entity {
 public:
  Entity() = default;
  explicit Entity(AnyEntity any) : any_(std::move(any)) {}

  EntityId entity_id() const { return any_.entity_id(); }
  const AnyEntity& any() const& { return any_; }
  WeakEntity<T> downgrade() const;

  // Leases the entity for the call: `f(T&, Context<T>&)`. Defined in context.h.
  template <typename F>
  decltype(auto) update(App& app, F&& f) const;
  // Shared access to the value. Defined in context.h.
  const T& read(const App& app) const;

  friend bool operator==(const Entity& a, const Entity& b) { return a.any_ == b.any_; }

 private:
  AnyEntity any_;
};

template <typename T>
class WeakEntity {
 public:
  WeakEntity() = default;
  explicit WeakEntity(AnyWeakEntity any) : any_(std::move(any)) {}

  std::optional<Entity<T>> upgrade() const {
    auto strong = any_.upgrade();
    if (!strong) return std::nullopt;
    return Entity<T>(std::move(*strong));
  }
  EntityId entity_id() const { return any_.entity_id(); }
  const AnyWeakEntity& any() const { return any_; }

  // Fail with "entity released" when the entity is gone. Defined in context.h.
  template <typename F>
  auto update(App& app, F&& f) const;
  template <typename F>
  auto read_with(const App& app, F&& f) const;

  friend bool operator==(const WeakEntity& a, const WeakEntity& b) { return a.any_ == b.any_; }

 private:
  AnyWeakEntity any_;
};

template <typename T>
WeakEntity<T> Entity<T>::downgrade() const {
  return WeakEntity<T>(any_.downgrade());
}

}  // namespace glaze
