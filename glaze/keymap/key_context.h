#pragma once
// Where an element stands for key bindings: identifiers («Editor») and key=value pairs
// («mode=full»), with distinct keys in insertion order.

#include <optional>
#include <string_view>
#include <vector>

#include "glaze/window/shared_string.h"

namespace glaze {

struct ContextEntry {
  SharedString key;
  std::optional<SharedString> value;
  friend bool operator==(const ContextEntry&, const ContextEntry&) = default;
};

class KeyContext {
 public:
  // «Editor mode = full» gives Editor and mode=full. Characters that are neither identifier
  // characters, white space nor "=" are skipped.
  static KeyContext parse(std::string_view text);

  // Both append only when no entry has the key yet: the first entry for a key wins.
  void add(SharedString identifier);
  void set(SharedString key, SharedString value);

  bool contains(std::string_view key) const;
  std::optional<std::string_view> get(std::string_view key) const;
  const std::vector<ContextEntry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  friend bool operator==(const KeyContext&, const KeyContext&) = default;

 private:
  const ContextEntry* find(std::string_view key) const;
  std::vector<ContextEntry> entries_;
};

}  // namespace glaze
