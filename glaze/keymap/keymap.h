#pragma once
// The application's key bindings, in the order the program added them. Later bindings take
// precedence over earlier ones at equal context depth.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "glaze/keymap/key_binding.h"
#include "glaze/platform/type_id.h"

namespace glaze {

// A binding listed under the key of its first keystroke, with what telling whether a first
// keystroke can match it needs, so that the bindings themselves are read only for candidates.
struct FirstKeyEntry {
  std::size_t index = 0;
  Modifiers modifiers;     // of the first keystroke
  std::size_t length = 0;  // the binding's keystroke count
};

class Keymap {
 public:
  // Adds one batch: each binding's keymap index is its position; the version goes up once.
  void append_bindings(std::vector<KeyBinding> bindings);

  const std::vector<KeyBinding>& bindings() const;
  // The index by action, kept for the tests that check it: matching walks the bindings alone.
  std::span<const std::size_t> indices_for_action(TypeId action) const;
  std::span<const std::size_t> no_action_indices() const { return no_action_indices_; }
  // The bindings (ascending index) whose first keystroke names `key`.
  std::span<const FirstKeyEntry> bindings_for_first_key(const std::string& key) const;
  std::uint64_t version() const { return version_; }

  // Matching reads the keymap; a read while a batch is being added is a broken invariant.
  void assert_readable() const;

 private:
  std::vector<KeyBinding> bindings_;
  std::vector<std::size_t> no_action_indices_;
  std::unordered_map<TypeId, std::vector<std::size_t>> indices_by_action_;
  // Keys of one ASCII character (letters, digits, punctuation: most bindings) by direct index,
  // the named keys by hash.
  std::vector<FirstKeyEntry>* first_key_list(const std::string& key);
  std::array<std::vector<FirstKeyEntry>, 128> bindings_by_ascii_first_key_;
  std::unordered_map<std::string, std::vector<FirstKeyEntry>> bindings_by_first_key_;
  std::uint64_t version_ = 0;
  bool changing_ = false;
};

}  // namespace glaze
