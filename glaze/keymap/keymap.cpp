#include "glaze/keymap/keymap.h"

#include "glaze/app/app.h"
#include "glaze/platform/fatal.h"

namespace glaze {

void Keymap::append_bindings(std::vector<KeyBinding> bindings) {
  if (changing_) fatal("keymap already borrowed for change");
  changing_ = true;
  for (auto& binding : bindings) {
    const std::size_t index = bindings_.size();
    if (binding.is_no_action()) {
      no_action_indices_.push_back(index);
    } else {
      indices_by_action_[binding.action().type_identity()].push_back(index);
    }
    if (!binding.keystrokes().empty()) indices_by_first_key_[binding.keystrokes().front().key].push_back(index);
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

std::span<const std::size_t> Keymap::indices_for_first_key(const std::string& key) const {
  const auto found = indices_by_first_key_.find(key);
  if (found == indices_by_first_key_.end()) return {};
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
