#pragma once
// The application's key bindings, in the order the program added them. Later bindings take
// precedence over earlier ones at equal context depth.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "glaze/keymap/key_binding.h"
#include "glaze/platform/type_id.h"

namespace glaze {

class Keymap {
 public:
  // Adds one batch: each binding's keymap index is its position; the version goes up once.
  void append_bindings(std::vector<KeyBinding> bindings);

  const std::vector<KeyBinding>& bindings() const;
  std::span<const std::size_t> indices_for_action(TypeId action) const;
  std::span<const std::size_t> no_action_indices() const { return no_action_indices_; }
  // The indices (ascending) of the bindings whose first keystroke names `key`.
  std::span<const std::size_t> indices_for_first_key(const std::string& key) const;
  std::uint64_t version() const { return version_; }

  // Matching reads the keymap; a read while a batch is being added is a broken invariant.
  void assert_readable() const;

 private:
  std::vector<KeyBinding> bindings_;
  std::vector<std::size_t> no_action_indices_;
  std::unordered_map<TypeId, std::vector<std::size_t>> indices_by_action_;
  std::unordered_map<std::string, std::vector<std::size_t>> indices_by_first_key_;
  std::uint64_t version_ = 0;
  bool changing_ = false;
};

}  // namespace glaze
