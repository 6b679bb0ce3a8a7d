#pragma once
// The key and action listeners a view puts on its root element every frame, made once per
// entity: each frame hands the dispatch tree copies of the same shared callables instead of
// allocating every listener again and releasing last frame's. Only listeners whose captures
// never change belong here (a weak handle to the view, constants); those that capture frame
// state stay in the frame's own registration.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "glaze/app/entity.h"
#include "glaze/elements/div.h"

namespace halvo::input {

class KeptListeners {
 public:
  // The listeners `build` registers on a scratch div, kept for the view `owner`.
  template <typename Build>
  static KeptListeners make(glaze::EntityId owner, Build&& build) {
    glaze::Div scratch = std::forward<Build>(build)(glaze::div());
    auto& taken = scratch.interactivity();
    KeptListeners kept;
    kept.owner_ = owner;
    kept.actions_ = std::move(taken.action_listeners);
    kept.key_down_ = std::move(taken.key_down_listeners);
    kept.key_up_ = std::move(taken.key_up_listeners);
    return kept;
  }

  glaze::EntityId owner() const { return owner_; }

  // Adds the kept listeners to `div` (a div, with its id or not) after the ones it already holds.
  template <typename Element>
  void apply(Element& div) const {
    auto& into = div.interactivity();
    into.action_listeners.insert(into.action_listeners.end(), actions_.begin(), actions_.end());
    into.key_down_listeners.insert(into.key_down_listeners.end(), key_down_.begin(), key_down_.end());
    into.key_up_listeners.insert(into.key_up_listeners.end(), key_up_.begin(), key_up_.end());
  }

 private:
  glaze::EntityId owner_{};
  std::vector<glaze::DispatchActionListener> actions_;
  std::vector<glaze::KeyListener> key_down_, key_up_;
};

// The kept listeners of the view `owner`, made by `build` on first use or when `slot` was made
// for another entity (a value moved into a new entity).
template <typename Build>
const KeptListeners& kept_listeners(std::shared_ptr<const KeptListeners>& slot, glaze::EntityId owner, Build&& build) {
  if (!slot || slot->owner() != owner)
    slot = std::make_shared<const KeptListeners>(KeptListeners::make(owner, std::forward<Build>(build)));
  return *slot;
}

}  // namespace halvo::input
