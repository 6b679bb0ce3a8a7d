#pragma once
// Where an element stands for key bindings: identifiers («Editor») and key=value pairs
// («mode=full»), with distinct keys in insertion order.

#include <memory>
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
  const std::vector<ContextEntry>& entries() const { return entries_ ? *entries_ : no_entries(); }
  bool empty() const { return !entries_ || entries_->empty(); }

  friend bool operator==(const KeyContext& a, const KeyContext& b) { return a.entries() == b.entries(); }

 private:
  static const std::vector<ContextEntry>& no_entries();
  const ContextEntry* find(std::string_view key) const;
  void append(ContextEntry entry);
  // Contexts are copied into every frame's dispatch tree and into every key dispatch's result,
  // and are seldom changed after parsing: copies share the entries until one of them is changed.
  std::shared_ptr<std::vector<ContextEntry>> entries_;
};

}  // namespace glaze
