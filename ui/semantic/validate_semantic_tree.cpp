/*
 * Checks a semantic tree against a set of rules and, if it passes, pairs it with a platform-facing
 * copy of its nodes. The checks run in passes that build on one another: single nodes first, then
 * the root, the parent links, the walk from the root, the focus and last the text selections. Each
 * pass may look ids up without a second test because an earlier one has refused duplicates and
 * dangling links. The first broken rule ends the work with an error about either the whole tree or
 * one node, so no partly checked tree gets out.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "ui/semantic/semantic_tree.h"

namespace halvo::semantic {

namespace {

using Refusal = std::unexpected<SemanticError>;

Refusal tree_refusal(std::string message) { return Refusal(SemanticError::tree(std::move(message))); }
Refusal node_refusal(SemanticId id, std::string message) {
  return Refusal(SemanticError::node_error(id, std::move(message)));
}

// An empty text counts as blank too, since all_of holds over an empty range. The range from '\t'
// to '\r' takes in tab, newline, vertical tab, form feed and carriage return.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

bool has_action(const SemanticNode& node, ActionKind kind) {
  return std::find(node.actions.begin(), node.actions.end(), static_cast<std::uint8_t>(kind)) != node.actions.end();
}

// The far corner is tested along with the four given numbers, because two finite numbers can add
// up to infinity.
bool bounds_valid(const NodeBounds& b, double scale) {
  const double x1 = b.x + b.width, y1 = b.y + b.height;
  for (double v : {b.x, b.y, b.width, b.height, x1, y1})
    if (!std::isfinite(v)) return false;
  if (b.width < 0 || b.height < 0) return false;
  // Scaling can overflow as well: a finite x of 1e308 at scale 2 is no longer finite.
  for (double v : {b.x, b.y, x1, y1})
    if (!std::isfinite(v * scale)) return false;
  return true;
}

// Compares with the room left instead of adding first, as an unsigned sum would wrap without a
// sign. With 3 left below the maximum, an amount of 5 returns false and total keeps its value.
bool add_checked(std::uint64_t& total, std::uint64_t amount) {
  if (amount > UINT64_MAX - total) return false;
  total += amount;
  return true;
}

// Counts more than text: 8 bytes for each child id, 4 for each glyph position or width and 1 for
// each action. Returns nullopt if the sum overflows.
std::optional<std::uint64_t> node_text_bytes(const SemanticNode& node) {
  std::uint64_t n = 0;
  bool ok = add_checked(n, node.author_id.size()) && add_checked(n, node.label.size()) &&
            add_checked(n, node.value ? node.value->size() : 0) &&
            add_checked(n, node.description ? node.description->size() : 0) &&
            add_checked(n, 8ULL * node.children.size()) && add_checked(n, node.actions.size());
  if (ok && node.text_run) {
    const auto& run = *node.text_run;
    ok = add_checked(n, run.character_lengths.size()) && add_checked(n, run.word_starts.size()) &&
         add_checked(n, 4ULL * (run.character_positions ? run.character_positions->size() : 0)) &&
         add_checked(n, 4ULL * (run.character_widths ? run.character_widths->size() : 0));
  }
  if (!ok) return std::nullopt;
  return n;
}

// Needs both text_run and value to be set; the caller tests that first. Each character length is a
// byte count, and the running sum must land on UTF-8 boundaries. For the bytes 61 C3 A9, lengths
// {1, 2} pass, while {2, 1} stop at A9, a continuation byte, and are refused.
std::optional<std::string> text_run_refusal(const SemanticNode& node) {
  const auto& run = *node.text_run;
  const std::string& value = *node.value;
  std::size_t offset = 0;
  for (std::uint8_t length : run.character_lengths) {
    if (length == 0) return "zero selectable character length";
    offset += length;
    // The size test comes first so that value[offset] stays in range. An offset equal to the size
    // is the proper end and is not read.
    if (offset > value.size() || (offset < value.size() && (static_cast<unsigned char>(value[offset]) & 0xC0) == 0x80))
      return "text unit splits UTF-8";
  }
  if (offset != value.size()) return "character lengths do not cover value";
  const std::size_t count = run.character_lengths.size();
  // Word starts are character indexes, not byte offsets, and must rise strictly. An empty list
  // passes.
  for (std::size_t i = 0; i < run.word_starts.size(); ++i) {
    if (run.word_starts[i] >= count || (i > 0 && run.word_starts[i] <= run.word_starts[i - 1]))
      return "invalid editor word starts";
  }
  // Either list may be absent, but a present one needs one finite entry per character.
  for (const auto* list : {&run.character_positions, &run.character_widths}) {
    if (!*list) continue;
    if ((*list)->size() != count) return "invalid text character geometry";
    for (float v : **list)
      if (!std::isfinite(v)) return "invalid text character geometry";
  }
  // NaN is already refused above, so this comparison cannot let it slip through.
  if (run.character_widths)
    for (float w : *run.character_widths)
      if (w < 0) return "negative character width";
  return std::nullopt;
}

// A label is required of windows and of nodes with actions; a passive node may go without one.
std::optional<std::string> node_refusal_message(const SemanticNode& node) {
  if (node.role == static_cast<std::uint8_t>(Role::Unknown)) return "unknown semantic role";
  if ((!node.actions.empty() || node.role == static_cast<std::uint8_t>(Role::Window)) && is_blank(node.label))
    return "unnamed interactive node";
  return std::nullopt;
}

// Copies from a node that has already passed the checks. The rect holds two corners instead of a
// size: x 10 with width 30 gives a right edge of 40.
PlatformNode platform_node(const SemanticNode& node, bool is_root, double scale) {
  PlatformNode out;
  out.id = node.id;
  out.role = node.role;
  out.author_id = node.author_id;
  if (!node.label.empty()) out.label = node.label;
  out.value = node.value;
  out.description = node.description;
  out.rect = {node.bounds.x, node.bounds.y, node.bounds.x + node.bounds.width, node.bounds.y + node.bounds.height};
  out.children = node.children;
  out.actions = node.actions;
  // Sorting makes the output independent of the order in which the actions were listed.
  std::sort(out.actions.begin(), out.actions.end());
  out.hidden = node.hidden;
  out.disabled = node.disabled;
  out.read_only = node.read_only;
  out.selected = node.selected;
  out.expanded = node.expanded;
  out.toggled = node.toggled;
  out.live = node.live;
  out.numeric_value = node.numeric_value;
  out.text_selection = node.text_selection;
  out.text_run = node.text_run;
  // The scale is applied once, at the root; the rects themselves stay unscaled.
  if (is_root) out.transform = std::array<double, 6>{scale, 0, 0, scale, 0, 0};
  return out;
}

}  // namespace

std::expected<CheckedTreeUpdate, SemanticError> validate_semantic_tree(SemanticTree tree) {
  if (tree.generation == 0) return tree_refusal("generation must be positive");
  if (tree.nodes.empty() || tree.nodes.size() > kMaxSemanticNodes) return tree_refusal("node count exceeds bounded scene");
  const double scale = tree.scale_factor;
  if (!(std::isfinite(scale) && scale > 0 && scale <= kMaxScaleFactor)) return tree_refusal("invalid native scale factor");

  // Maps an id to its position in tree.nodes. Its key order also becomes the node order of the
  // platform update.
  std::map<SemanticId, std::size_t> index_of;
  // The names stay in `tree` until it is handed on, so the set keeps views rather than copies.
  std::set<std::string_view> authors;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    const SemanticNode& node = tree.nodes[i];
    if (!index_of.emplace(node.id, i).second) return node_refusal(node.id, "duplicate node id");
    if (node.author_id.empty() || !authors.insert(node.author_id).second)
      return node_refusal(node.id, "empty or duplicate author id");
    if (!bounds_valid(node.bounds, scale)) return node_refusal(node.id, "invalid bounds");
    if (auto message = node_refusal_message(node)) return node_refusal(node.id, *message);
    const auto bytes = node_text_bytes(node);
    if (!bytes || !add_checked(total, *bytes)) return tree_refusal("text byte count overflow");
    // total is the sum so far, so a breach of the tree limit is reported on the node that crossed
    // it.
    if (node.author_id.size() > kMaxAuthorIdBytes || node.label.size() > kMaxNodeTextBytes ||
        (node.value && node.value->size() > kMaxNodeTextBytes) ||
        (node.description && node.description->size() > kMaxNodeTextBytes) || total > kMaxTreeTextBytes)
      return node_refusal(node.id, "text byte limit exceeded");
    if (node.children.size() > kMaxChildrenPerNode || node.actions.size() > kMaxActionsPerNode)
      return node_refusal(node.id, "unbounded children/actions");
    // Looks for each action among those before it. The count limit just above keeps this quadratic
    // search small.
    for (std::size_t a = 1; a < node.actions.size(); ++a)
      if (std::find(node.actions.begin(), node.actions.begin() + static_cast<std::ptrdiff_t>(a), node.actions[a]) !=
          node.actions.begin() + static_cast<std::ptrdiff_t>(a))
        return node_refusal(node.id, "duplicate action");
    if (node.read_only && (has_action(node, ActionKind::ReplaceSelectedText) || has_action(node, ActionKind::SetValue)))
      return node_refusal(node.id, "read-only node advertises editing");
    if (node.numeric_value && !std::isfinite(*node.numeric_value)) return node_refusal(node.id, "invalid numeric value");
    const bool text_run_role = node.role == static_cast<std::uint8_t>(Role::TextRun);
    // After these three tests a node has text_run only together with the TextRun role and a value,
    // which text_run_refusal relies on.
    if (node.text_run && !text_run_role) return node_refusal(node.id, "text-run data on other role");
    if (text_run_role && !node.text_run) return node_refusal(node.id, "text-run requires editor units");
    if (node.text_run && !node.value) return node_refusal(node.id, "text-run requires value");
    if (node.text_run)
      if (auto message = text_run_refusal(node)) return node_refusal(node.id, *message);
  }

  const auto root_at = index_of.find(tree.root);
  if (root_at == index_of.end()) return tree_refusal("missing root");
  const SemanticNode& root = tree.nodes[root_at->second];
  if (root.role != static_cast<std::uint8_t>(Role::Window) || root.hidden)
    return node_refusal(root.id, "root must be visible window");

  // The emplace fails on a second parent and also when one parent lists a child twice. With the
  // root barred as a child, the upward chain from a node reached from the root ends at the root.
  std::map<SemanticId, SemanticId> parent_of;
  for (const SemanticNode& node : tree.nodes) {
    for (const SemanticId child : node.children) {
      if (!index_of.contains(child)) return node_refusal(node.id, "dangling child");
      if (child == tree.root || !parent_of.emplace(child, node.id).second)
        return node_refusal(node.id, "cycle or multiple parents");
    }
  }

  // Holds the node's own hidden flag combined with those of its ancestors. The walk uses its own
  // stack, so a deep tree does not deepen the call stack.
  std::map<SemanticId, bool> effectively_hidden;
  std::vector<std::pair<SemanticId, bool>> stack{{tree.root, false}};
  while (!stack.empty()) {
    auto [id, inherited] = stack.back();
    stack.pop_back();
    const SemanticNode& node = tree.nodes[index_of.at(id)];
    const bool hidden = inherited || node.hidden;
    if (!effectively_hidden.emplace(id, hidden).second) return tree_refusal("cycle in tree");
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.emplace_back(*it, hidden);
  }
  // Single parents alone do not rule out a detached loop. If B and C are each other's child beside
  // a lone root A, the walk reaches 1 of 3 nodes and the tree is refused.
  if (effectively_hidden.size() < tree.nodes.size()) return tree_refusal("unreachable nodes or disconnected cycle");

  const auto is_ancestor_or_self = [&](SemanticId owner, SemanticId id) {
    for (std::size_t steps = 0; steps <= tree.nodes.size() + 1; ++steps) {
      if (id == owner) return true;
      const auto up = parent_of.find(id);
      if (up == parent_of.end()) return false;
      id = up->second;
    }
    return false;
  };

  if (tree.focus.is_set()) {
    const auto focus_at = index_of.find(tree.focus);
    if (focus_at == index_of.end()) return tree_refusal("missing focus node");
    const SemanticNode& focus = tree.nodes[focus_at->second];
    // The root may hold the focus without a Focus action; other nodes must offer it.
    bool refused = effectively_hidden.at(focus.id) || (focus.id != tree.root && !has_action(focus, ActionKind::Focus));
    // Climbs to the root, since a disabled ancestor rules out the focus just as a disabled node
    // does.
    for (SemanticId id = focus.id; !refused;) {
      if (tree.nodes[index_of.at(id)].disabled) refused = true;
      const auto up = parent_of.find(id);
      if (up == parent_of.end()) break;
      id = up->second;
    }
    if (refused) return node_refusal(focus.id, "focus is hidden, disabled or not focusable");
  }

  for (const SemanticNode& node : tree.nodes) {
    if (!node.text_selection) continue;
    // The lookup must succeed before effectively_hidden.at is called, which would throw on an
    // unknown id. The position after the last character is allowed: a run of 5 characters takes 0
    // to 5.
    const auto endpoint_ok = [&](SemanticId target, std::uint64_t character) {
      const auto at = index_of.find(target);
      if (at == index_of.end()) return false;
      const SemanticNode& run = tree.nodes[at->second];
      return !effectively_hidden.at(target) && run.role == static_cast<std::uint8_t>(Role::TextRun) && run.text_run &&
             character <= run.text_run->character_lengths.size() && is_ancestor_or_self(node.id, target);
    };
    const auto& s = *node.text_selection;
    if (!endpoint_ok(s.anchor_node, s.anchor_character) || !endpoint_ok(s.focus_node, s.focus_character))
      return node_refusal(node.id, "selection outside owned text runs");
  }

  PlatformTreeUpdate update;
  update.root = tree.root;
  // Without a focused node, the platform is given the root as its focus.
  update.focus = tree.focus.is_set() ? tree.focus : tree.root;
  update.toolkit_name = fmt::format("Halvo GLAZE + {}", kAccessibilityLibraryName);
  update.toolkit_version = fmt::format("glaze-0.2.2/{}-{}", kAccessibilityLibraryName, kAccessibilityLibraryVersion);
  update.nodes.reserve(tree.nodes.size());
  for (const auto& [id, index] : index_of) update.nodes.push_back(platform_node(tree.nodes[index], id == tree.root, scale));
  // The tree is moved only now, because the loop above still copies from its nodes.
  return CheckedTreeUpdate{std::move(tree), std::move(update)};
}

}  // namespace halvo::semantic
