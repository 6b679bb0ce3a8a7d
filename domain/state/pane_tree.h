#pragma once
// The layout of one terminal tab: a binary tree of splits whose leaves are pane ids.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvo {

class PaneTree {
 public:
  // Chosen by the caller: side by side or stacked.
  using Direction = std::uint8_t;

  static constexpr float kMinRatio = 0.15f;
  static constexpr float kMaxRatio = 0.85f;

  struct Leaf {
    std::string pane_id;
  };
  struct Split {
    Direction direction = 0;
    float ratio = 0.5f;  // the share of the first child
    std::unique_ptr<PaneTree> first;
    std::unique_ptr<PaneTree> second;
  };

  static PaneTree leaf(std::string pane_id);
  static PaneTree split(Direction direction, float ratio, PaneTree first, PaneTree second);

  PaneTree(const PaneTree& other);
  PaneTree& operator=(const PaneTree& other);
  PaneTree(PaneTree&&) noexcept = default;
  PaneTree& operator=(PaneTree&&) noexcept = default;

  const std::variant<Leaf, Split>& node() const { return node_; }

  // Depth first, first before second: the left-to-right (top-to-bottom) order of the panes.
  void pane_ids(std::vector<std::string>& out) const;
  // Splits the first leaf with this id; false (and no change) when there is none.
  bool split(const std::string& pane_id, std::string new_pane_id, Direction direction);
  // The tree without every leaf of this id, or nothing when no leaf is left.
  std::optional<PaneTree> remove(const std::string& pane_id) const;
  // Every split ratio finite and within kMinRatio..kMaxRatio.
  bool is_valid() const;

  friend bool operator==(const PaneTree& a, const PaneTree& b);

 private:
  explicit PaneTree(std::variant<Leaf, Split> node) : node_(std::move(node)) {}
  std::variant<Leaf, Split> node_;
};

// The terminal workspace calls the tree its pane layout.
using PaneLayout = PaneTree;

namespace terminal {
inline bool pane_layout_is_valid(const PaneLayout& layout) { return layout.is_valid(); }
}  // namespace terminal

}  // namespace halvo
