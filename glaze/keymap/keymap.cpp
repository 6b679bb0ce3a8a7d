/*
 * Stores the bindings in one vector and, while a batch is appended, files each position under its
 * action's type or in the no-action list, and under the key of its first keystroke. Bindings are
 * only added at the end, so recorded positions stay valid. A flag raised during an append makes a
 * nested append, or a read through bindings(), fatal.
 */
#include "glaze/keymap/keymap.h"

#include "glaze/app/app.h"
#include "glaze/platform/fatal.h"

namespace glaze {

void Keymap::append_bindings(std::vector<KeyBinding> bindings) {
  if (changing_) fatal("keymap already borrowed for change");
  changing_ = true;
  for (auto& binding : bindings) {
    // Taken before the push below, so it is the binding's final position and every list stays in
    // ascending order.
    const std::size_t index = bindings_.size();
    if (binding.is_no_action()) {
      no_action_indices_.push_back(index);
    } else {
      indices_by_action_[binding.action().type_identity()].push_back(index);
    }
    // "ctrl-k ctrl-c" is listed under "k" with control set and length 2; a binding without
    // keystrokes is not listed by key.
    if (const auto& keystrokes = binding.keystrokes(); !keystrokes.empty())
      first_key_list(keystrokes.front().key)->push_back(
          FirstKeyEntry{index, keystrokes.front().modifiers, keystrokes.size()});
    bindings_.push_back(std::move(binding));
  }
  ++version_;
  changing_ = false;
}

const std::vector<KeyBinding>& Keymap::bindings() const {
  assert_readable();
  return bindings_;
}

std::span<const std::size_t> Keymap::indices_for_action(TypeId action) const {
  const auto found = indices_by_action_.find(action);
  if (found == indices_by_action_.end()) return {};
  return found->second;
}

namespace {

// The direct slot of a one-character ASCII key; anything else gives a slot past the table.
std::size_t keymap_ascii_key_slot(const std::string& key) {
  // A lone byte of 0x80 or more gives 128 to 255, which is also past the 128 direct lists.
  return key.size() == 1 ? static_cast<unsigned char>(key[0]) : std::size_t{0x100};
}

}  // namespace

std::vector<FirstKeyEntry>* Keymap::first_key_list(const std::string& key) {
  const std::size_t slot = keymap_ascii_key_slot(key);
  if (slot < bindings_by_ascii_first_key_.size()) return &bindings_by_ascii_first_key_[slot];
  return &bindings_by_first_key_[key];
}

// Must choose the slot as first_key_list does. It uses find, so asking for an unbound key adds no
// empty list.
std::span<const FirstKeyEntry> Keymap::bindings_for_first_key(const std::string& key) const {
  const std::size_t slot = keymap_ascii_key_slot(key);
  if (slot < bindings_by_ascii_first_key_.size()) return bindings_by_ascii_first_key_[slot];
  const auto found = bindings_by_first_key_.find(key);
  if (found == bindings_by_first_key_.end()) return {};
  return found->second;
}

void Keymap::assert_readable() const {
  if (changing_) fatal("keymap read while it is being changed");
}

// The application keymap lives with the App, but its changes belong to the keymap.
void App::bind_keys(std::vector<KeyBinding> bindings) {
  if (!keymap_) keymap_ = std::make_shared<Keymap>();
  keymap_->append_bindings(std::move(bindings));
  refresh_windows();
}

}  // namespace glaze
