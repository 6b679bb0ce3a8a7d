#pragma once
// One window's semantic tree as the scene produces it, the update record the platform
// accessibility tree is handed, and the check that turns the first into the second.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ui/semantic/semantic_error.h"
#include "ui/semantic/semantic_id.h"

namespace halvo::semantic {

// Role numbers of our platform accessibility layer; 0 is always refused. Label, group, text
// input and button keep the numbers views elsewhere name (3, 14, 17, 18).
enum class Role : std::uint8_t {
  Unknown = 0,
  TextRun = 1,
  Window = 2,
  Label = 3,
  Group = 14,
  TextInput = 17,
  Button = 18,
  MultilineTextInput = 19,
  PasswordInput = 20,
  // A tab of a tab strip (its selected state says which tab is shown) and a character grid
  // that takes typed text (a terminal screen).
  Tab = 21,
  Grid = 22,
};

// Action kinds (22 of them, 0 to 21); the check names focus, replace-selected-text and set-value.
enum class ActionKind : std::uint8_t {
  Click = 0,
  Focus = 1,
  Blur = 2,
  Collapse = 3,
  Expand = 4,
  CustomAction = 5,
  Decrement = 6,
  Increment = 7,
  HideTooltip = 8,
  ShowTooltip = 9,
  ReplaceSelectedText = 10,
  ScrollBackward = 11,
  ScrollDown = 12,
  ScrollForward = 13,
  ScrollLeft = 14,
  ScrollRight = 15,
  ScrollUp = 16,
  ScrollIntoView = 17,
  ScrollToPoint = 18,
  SetScrollOffset = 19,
  SetValue = 20,
  SetTextSelection = 21,
};
inline constexpr std::size_t kActionKindCount = 22;

enum class TextDirection : std::uint8_t { LeftToRight = 0, RightToLeft = 1 };

struct SemanticSelection {
  SemanticId anchor_node;
  std::uint64_t anchor_character = 0;
  SemanticId focus_node;
  std::uint64_t focus_character = 0;
  friend bool operator==(const SemanticSelection&, const SemanticSelection&) = default;
};

struct SemanticTextRun {
  std::vector<std::uint8_t> character_lengths;
  std::vector<std::uint8_t> word_starts;
  std::optional<std::vector<float>> character_positions;
  std::optional<std::vector<float>> character_widths;
  TextDirection text_direction = TextDirection::LeftToRight;
  friend bool operator==(const SemanticTextRun&, const SemanticTextRun&) = default;
};

struct NodeBounds {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const NodeBounds&, const NodeBounds&) = default;
};

struct SemanticNode {
  std::optional<double> numeric_value;
  std::optional<SemanticSelection> text_selection;
  std::string author_id;
  std::string label;
  std::vector<SemanticId> children;
  std::vector<std::uint8_t> actions;
  std::optional<std::string> value;
  std::optional<std::string> description;
  std::optional<SemanticTextRun> text_run;
  SemanticId id;
  NodeBounds bounds;
  bool hidden = false;
  bool disabled = false;
  bool read_only = false;
  std::optional<bool> selected;
  std::optional<bool> expanded;
  std::optional<std::uint8_t> toggled;
  std::optional<std::uint8_t> live;
  std::uint8_t role = 0;
  friend bool operator==(const SemanticNode&, const SemanticNode&) = default;
};

struct SemanticTree {
  std::vector<SemanticNode> nodes;
  SemanticId root;
  std::uint64_t generation = 0;
  SemanticId focus;  // zero: none
  double scale_factor = 1;
  friend bool operator==(const SemanticTree&, const SemanticTree&) = default;
};

// The record handed to the platform accessibility tree (our own layer: the adapter library is
// not on this machine). Bounds are (x0, y0, x1, y1) in logical pixels; the root carries the
// scale transform to device pixels.
struct PlatformNode {
  SemanticId id;
  std::uint8_t role = 0;
  std::string author_id;
  std::optional<std::string> label;
  std::optional<std::string> value;
  std::optional<std::string> description;
  std::array<double, 4> rect{};
  std::vector<SemanticId> children;
  std::vector<std::uint8_t> actions;
  bool hidden = false, disabled = false, read_only = false;
  std::optional<bool> selected, expanded;
  std::optional<std::uint8_t> toggled, live;
  std::optional<double> numeric_value;
  std::optional<SemanticSelection> text_selection;
  std::optional<SemanticTextRun> text_run;
  std::optional<std::array<double, 6>> transform;
};

struct PlatformTreeUpdate {
  std::vector<PlatformNode> nodes;  // ascending id
  SemanticId root;
  SemanticId focus;
  std::string toolkit_name;
  std::string toolkit_version;
};

struct CheckedTreeUpdate {
  SemanticTree tree;
  PlatformTreeUpdate update;
};

inline constexpr std::size_t kMaxSemanticNodes = 4096;
inline constexpr std::size_t kMaxChildrenPerNode = 4096;
inline constexpr std::size_t kMaxActionsPerNode = kActionKindCount;
inline constexpr std::size_t kMaxAuthorIdBytes = 16384;
inline constexpr std::size_t kMaxNodeTextBytes = 1048576;
inline constexpr std::size_t kMaxTreeTextBytes = 4194304;
inline constexpr double kMaxScaleFactor = 16;
inline constexpr std::string_view kAccessibilityLibraryName = "halvo-accessibility";
inline constexpr std::string_view kAccessibilityLibraryVersion = "0.1.0";

// Every rule in order, stopping at the first violation; no side effects, any thread.
std::expected<CheckedTreeUpdate, SemanticError> validate_semantic_tree(SemanticTree tree);

}  // namespace halvo::semantic
