#include "domain/state/pane_tree.h"

#include <cmath>

namespace halvo {

PaneTree PaneTree::leaf(std::string pane_id) { return PaneTree(Leaf{std::move(pane_id)}); }

PaneTree PaneTree::split(Direction direction, float ratio, PaneTree first, PaneTree second) {
  return PaneTree(Split{direction, ratio, std::make_unique<PaneTree>(std::move(first)),
                        std::make_unique<PaneTree>(std::move(second))});
}

PaneTree::PaneTree(const PaneTree& other) : node_(Leaf{}) { *this = other; }

PaneTree& PaneTree::operator=(const PaneTree& other) {
  if (this == &other) return *this;
  if (const Leaf* leaf = std::get_if<Leaf>(&other.node_)) {
    node_ = *leaf;
  } else {
    const Split& split = std::get<Split>(other.node_);
    node_ = Split{split.direction, split.ratio, std::make_unique<PaneTree>(*split.first),
                  std::make_unique<PaneTree>(*split.second)};
  }
  return *this;
}

void PaneTree::pane_ids(std::vector<std::string>& out) const {
  if (const Leaf* leaf = std::get_if<Leaf>(&node_)) {
    out.push_back(leaf->pane_id);
    return;
  }
  const Split& split = std::get<Split>(node_);
  split.first->pane_ids(out);
  split.second->pane_ids(out);
}

bool PaneTree::split(const std::string& pane_id, std::string new_pane_id, Direction direction) {
  if (Leaf* leaf = std::get_if<Leaf>(&node_)) {
    if (leaf->pane_id != pane_id) return false;
    PaneTree old = PaneTree::leaf(std::move(leaf->pane_id));
    node_ = Split{direction, 0.5f, std::make_unique<PaneTree>(std::move(old)),
                  std::make_unique<PaneTree>(PaneTree::leaf(std::move(new_pane_id)))};
    return true;
  }
  Split& split = std::get<Split>(node_);
  // Only the first match is split; the new id is moved only when it is used.
  if (split.first->split(pane_id, new_pane_id, direction)) return true;
  return split.second->split(pane_id, std::move(new_pane_id), direction);
}

std::optional<PaneTree> PaneTree::remove(const std::string& pane_id) const {
  if (const Leaf* leaf = std::get_if<Leaf>(&node_)) {
    if (leaf->pane_id == pane_id) return std::nullopt;
    return *this;
  }
  const Split& split = std::get<Split>(node_);
  std::optional<PaneTree> first = split.first->remove(pane_id);
  std::optional<PaneTree> second = split.second->remove(pane_id);
  if (!first && !second) return std::nullopt;
  if (!first) return second;
  if (!second) return first;
  return PaneTree::split(split.direction, split.ratio, std::move(*first), std::move(*second));
}

bool PaneTree::is_valid() const {
  if (std::holds_alternative<Leaf>(node_)) return true;
  const Split& split = std::get<Split>(node_);
  return std::isfinite(split.ratio) && split.ratio >= kMinRatio && split.ratio <= kMaxRatio &&
         split.first->is_valid() && split.second->is_valid();
}

bool operator==(const PaneTree& a, const PaneTree& b) {
  const auto* leaf_a = std::get_if<PaneTree::Leaf>(&a.node_);
  const auto* leaf_b = std::get_if<PaneTree::Leaf>(&b.node_);
  if (leaf_a || leaf_b) return leaf_a && leaf_b && leaf_a->pane_id == leaf_b->pane_id;
  const auto& split_a = std::get<PaneTree::Split>(a.node_);
  const auto& split_b = std::get<PaneTree::Split>(b.node_);
  return split_a.direction == split_b.direction && split_a.ratio == split_b.ratio &&
         *split_a.first == *split_b.first && *split_a.second == *split_b.second;
}

}  // namespace halvo
