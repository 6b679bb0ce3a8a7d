#pragma once
// The per-window capture of what was painted: semantic elements register in prepaint and report
// in paint; text views add their painted rows; after the frame one finishing step builds the
// `SemanticTree`, checks it and keeps it as the window's latest capture. A failed or pending
// capture never replaces the previous result.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "glaze/keymap/focus.h"
#include "glaze/window/window.h"
#include "ui/semantic/semantic_tree.h"

namespace halvo::semantic {

inline constexpr std::size_t kMaxSceneEntries = 4096;
inline constexpr std::size_t kMaxActionTextPayloadBytes = 256;
inline constexpr std::uint64_t kMaxScenePayloadBytes = 4194304;

struct PaintedAction {
  ActionKind kind = ActionKind::Click;
  std::variant<std::monostate, std::array<std::uint8_t, 32>, std::string> payload;
};

// The value of a node: absent, a text, or masked (a secret that is never exported).
struct PaintedValue {
  enum class Kind : std::uint8_t { Absent, Text, Masked };
  Kind kind = Kind::Absent;
  std::string text;
  static PaintedValue of(std::string text) { return {Kind::Text, std::move(text)}; }
  static PaintedValue masked() { return {Kind::Masked, {}}; }
};

struct PaintedSemantics {
  std::optional<double> numeric_value;
  std::optional<SemanticSelection> text_selection;
  std::string author_key;
  std::string label;
  PaintedValue value;
  std::optional<std::string> description;
  std::vector<PaintedAction> actions;
  std::optional<SemanticTextRun> text_run;
  bool hidden = false;
  bool disabled = false;
  bool read_only = false;
  std::optional<bool> selected;
  std::optional<bool> expanded;
  std::optional<std::uint8_t> toggled;
  std::optional<std::uint8_t> live;
  Role role = Role::Unknown;
  std::optional<glaze::FocusId> focus_handle;
  std::optional<std::array<float, 4>> contour_bounds;
};

struct WindowIdentity {
  std::uint32_t index = 0;
  std::uint32_t version = 0;
  friend bool operator==(const WindowIdentity&, const WindowIdentity&) = default;
};

// What an element's contour mask is taken through later: the window's contour preparation as
// it stood at the element's prepaint (its clip chain); none outside every contour.
using ContourBinding = std::shared_ptr<const void>;

struct SemanticEntry {
  std::optional<std::size_t> parent;
  std::string author_key;
  SemanticId id;
  WindowIdentity window;
  glaze::Bounds<float> bounds;
  glaze::Bounds<float> clip;
  float scale_factor = 1;
  std::optional<PaintedSemantics> painted;
  bool focused = false;
  ContourBinding contour_binding;
  // Why the node (and what lies under it) is left out of the tree, when its view could not
  // describe what it painted; the rest of the window is published.
  std::optional<SceneError> withheld;
};

struct ActionBinding {
  PaintedAction action;
  SemanticId node;
  ActionKind kind = ActionKind::Click;
};

struct CapturedTree {
  CheckedTreeUpdate checked;
  std::vector<ActionBinding> bindings;
  // The focus handle each focusable node was painted with: a focus request moves the keys there.
  std::vector<std::pair<SemanticId, glaze::FocusId>> focus_handles;
  std::vector<std::pair<SemanticId, std::array<float, 4>>> contour_bounds;
};

struct CaptureResult {
  std::variant<CapturedTree, SceneError> outcome;
  WindowIdentity window;
  std::uint64_t generation = 0;
};

// The window state a finishing step reads besides the scene: its contour preparation and the
// readiness of its text-input owner. Each is ready (none), pending, or failed with a text.
struct ReadinessState {
  enum class Kind : std::uint8_t { Ready, Pending, Failed };
  Kind kind = Kind::Ready;
  std::string failure;
};
// The window's prepared contour mask: 8-bit coverage in device pixels, row by row.
struct ContourMask {
  float origin_x = 0;
  float origin_y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> coverage;
};
struct ContourMaskState {
  // Unclipped: the element painted under no contour, so there is no mask to check against.
  enum class Kind : std::uint8_t { Ready, Pending, Stopped, Failed, Unclipped };
  Kind kind = Kind::Ready;
  ContourMask mask;
  std::string failure;
};
struct WindowReadiness {
  std::function<ReadinessState(glaze::Window&)> contour;
  std::function<ReadinessState(glaze::Window&)> input_owner;
  // Taken for each element at its prepaint; a failure's text is recorded as the capture's.
  std::function<std::expected<ContourBinding, std::string>(glaze::Window&)> contour_binding;
  // Absent when the window prepares no contours: nodes with contour bounds stay as they are.
  std::function<ContourMaskState(glaze::Window&, const ContourBinding&)> contour_mask;
};

class SemanticScene {
 public:
  explicit SemanticScene(WindowIdentity window, WindowReadiness readiness = {})
      : window_identity_(window), readiness_(std::move(readiness)) {}

  // --- capture, driven by the semantic elements
  void begin_capture(glaze::Window& window);
  // Registers an element; none when nothing was registered (the capture failed or none runs).
  std::optional<std::size_t> register_entry(const std::string& author_key, bool is_root, glaze::Bounds<float> bounds,
                                            glaze::Window& window);
  void close_entry(std::size_t index);
  void report_painted(std::size_t index, std::uint64_t generation, std::optional<PaintedSemantics> painted,
                      glaze::Window& window);
  // Adds one passive text run under `parent_key`'s entry.
  std::expected<void, SceneError> capture_painted_text(const std::string& parent_key, PaintedSemantics node,
                                                       glaze::Bounds<float> text_bounds, glaze::Window& window);
  // The deferred step after the frame.
  void finish(std::uint64_t generation, glaze::Window& window);

  // Records `error` unless a real failure is already recorded.
  void record(SceneError error);
  // Leaves the entry at `index` of the capture `generation` out of the tree, with the reason
  // that goes to the log.
  void withhold(std::size_t index, std::uint64_t generation, SceneError reason);

  // --- reading
  const std::optional<SceneError>& failure() const { return failure_; }
  bool capturing() const { return running_; }
  std::uint64_t generation() const { return generation_; }
  const std::vector<SemanticEntry>& entries() const { return entries_; }
  const std::optional<CaptureResult>& latest() const { return latest_; }
  WindowIdentity window_identity() const { return window_identity_; }

 private:
  std::optional<CaptureResult> build(glaze::Window& window);
  std::expected<CapturedTree, SceneError> build_tree(glaze::Window& window);

  WindowIdentity window_identity_;
  WindowReadiness readiness_;
  bool running_ = false;
  std::optional<SceneError> failure_;
  std::vector<SemanticEntry> entries_;
  std::vector<std::size_t> open_parents_;
  // Node id to entry index; the entry's key tells a duplicate from a collision.
  std::unordered_map<std::uint64_t, std::size_t> id_index_;
  std::uint64_t generation_ = 0;
  float scale_factor_ = 1;
  std::uint64_t payload_total_ = 0;
  std::uint64_t generation_counter_ = 0;
  std::uint64_t capture_generation_ = 0;
  std::optional<CaptureResult> latest_;
  // The nodes the last published capture left out, as logged: a change is logged once.
  std::string withheld_log_;
};

using SemanticSceneHandle = std::shared_ptr<SemanticScene>;

WindowIdentity window_identity_of(const glaze::Window& window);

// The bytes of a report as the tree check measures a node; none beyond the bounds.
std::optional<std::uint64_t> painted_payload_bytes(const PaintedSemantics& painted);

// Where a semantic element's report comes from at paint time.
using SemanticProvider = std::function<std::expected<PaintedSemantics, SceneError>(glaze::Window&, glaze::App&)>;

// A wrapper element around one child: one node of the window's semantic tree and one dispatch
// node around its child.
class SemanticElement {
 public:
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::monostate;

  SemanticElement(std::string author_key, SemanticSceneHandle scene, glaze::AnyElement child)
      : key_(std::move(author_key)), scene_(std::move(scene)), child_(std::move(child)) {}
  SemanticElement&& root() && {
    root_ = true;
    return std::move(*this);
  }
  SemanticElement&& provider(SemanticProvider provider) && {
    provider_ = std::move(provider);
    return std::move(*this);
  }
  SemanticElement&& snapshot(PaintedSemantics painted) && {
    snapshot_ = std::move(painted);
    return std::move(*this);
  }

  std::optional<glaze::ElementId> id() const { return std::nullopt; }
  std::pair<glaze::LayoutId, std::monostate> request_layout(const std::optional<glaze::GlobalElementId>&,
                                                            glaze::Window& window, glaze::App& app);
  std::monostate prepaint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float> bounds, std::monostate&,
                          glaze::Window& window, glaze::App& app);
  void paint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float> bounds, std::monostate&,
             std::monostate&, glaze::Window& window, glaze::App& app);

 private:
  std::string key_;
  SemanticSceneHandle scene_;
  glaze::AnyElement child_;
  bool root_ = false;
  SemanticProvider provider_;
  std::optional<PaintedSemantics> snapshot_;
  std::optional<std::size_t> entry_;
  std::uint64_t generation_ = 0;
};

}  // namespace halvo::semantic
