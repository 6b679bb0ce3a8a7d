#pragma once
// What an interactive element registers while it paints, in a fixed order: content mask, tab
// group, cursor, hitbox group, window-control area, mouse and scroll listeners, key and action
// listeners, children, and the closing pops. Also the click listener of interactive text.
//
// The element records here (style, hitbox, listeners, dispatch node) are the minimum this code
// reads; they stand in for the element layer's own until it owns them. Everything that belongs
// to the window, the application or the element layer is reached through `InteractivityHost`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "glaze/contour/contour.h"
#include "glaze/contour/geometry.h"
#include "glaze/platform/window_control.h"

namespace glaze::painting {

using contour::Bounds;
using contour::Point;

inline constexpr std::string_view kArenaRefAfterClear = "attempted to dereference an ArenaRef after its Arena was cleared";

using CursorStyle = std::uint8_t;  // the platform's cursor style value
using HitboxId = std::uint64_t;
using KeyContext = std::string;
using ActionTypeId = std::array<std::uint64_t, 2>;  // 128-bit type id of an action type

enum class Overflow : std::uint8_t { visible, hidden, scroll };
enum class Display : std::uint8_t { block, flex, none };

struct Style {
  Overflow overflow_x = Overflow::visible;
  Overflow overflow_y = Overflow::visible;
  Display display = Display::block;
  std::optional<CursorStyle> mouse_cursor;
};

struct Hitbox {
  HitboxId id = 0;
  Bounds bounds;
  Bounds content_mask;
  contour::ContourClipChainRef contour_chain;
  float scale = 1;
  std::uint8_t behaviour = 0;
};

struct KeyDownEvent {
  std::string key;
  bool held = false;
};
struct KeyUpEvent {
  std::string key;
};
using KeyEvent = std::variant<KeyDownEvent, KeyUpEvent>;
struct ModifiersChangedEvent {
  std::uint8_t modifiers = 0;
};

using KeyDownListener = std::function<void(const KeyDownEvent&)>;
using KeyUpListener = std::function<void(const KeyUpEvent&)>;
using KeyEventListener = std::function<void(const KeyEvent&)>;
using ModifiersChangedListener = std::function<void(const ModifiersChangedEvent&)>;
using ActionListener = std::function<void(const void* action)>;

struct Interactivity {
  std::optional<std::string> group;
  std::optional<WindowControlArea> window_control;
  bool tab_group = false;
  std::optional<std::int64_t> tab_index;
  std::optional<KeyContext> key_context;
  std::vector<KeyDownListener> key_down_listeners;
  std::vector<KeyUpListener> key_up_listeners;
  std::vector<ModifiersChangedListener> modifiers_changed_listeners;
  std::vector<std::pair<ActionTypeId, ActionListener>> action_listeners;

  struct ElementState;

  // Registers what the next frame needs to answer input and paints the children between.
  void paint_contents(const Style& style, const Bounds& bounds, const Hitbox* hitbox, ElementState* element_state,
                      class InteractivityHost& host, std::vector<class AnyElement>& children);
  // Moves the four listener lists into the element's dispatch node.
  void register_key_listeners(class InteractivityHost& host);
};

// The element's node in the next frame's dispatch tree; listeners shared from registration on.
struct DispatchNode {
  std::optional<KeyContext> key_context;
  std::vector<std::shared_ptr<KeyEventListener>> key_listeners;
  std::vector<std::shared_ptr<ModifiersChangedListener>> modifiers_changed_listeners;
  std::vector<std::pair<ActionTypeId, std::shared_ptr<ActionListener>>> action_listeners;
};

class TabStopRecord {
 public:
  struct BeginGroup {
    std::int64_t tab_index;
  };
  struct EndGroup {};
  struct InsertFocusHandle {
    std::uint64_t focus_id;
  };
  using Operation = std::variant<InsertFocusHandle, BeginGroup, EndGroup>;

  void begin_group(std::int64_t tab_index);
  void end_group();
  const std::vector<Operation>& operations() const { return operations_; }
  const std::vector<std::int64_t>& group_path() const { return group_path_; }

 private:
  std::vector<Operation> operations_;
  std::vector<std::int64_t> group_path_;
};

// Group name to a stack of hitbox ids, held by the application for the whole draw.
class GroupHitboxRegistry {
 public:
  void push(std::string name, HitboxId id);
  void pop(const std::string& name);
  const std::vector<HitboxId>* stack(const std::string& name) const;

 private:
  std::unordered_map<std::string, std::vector<HitboxId>> stacks_;
};

struct CursorRequest {
  std::optional<HitboxId> hitbox;  // none: the whole window
  CursorStyle style = 0;
};

using WindowControlHitbox = WindowControlRegistration<Hitbox>;

// The lists of the window's next frame that painting appends to.
struct NextFrameRecords {
  std::vector<CursorRequest> cursor_requests;
  std::vector<WindowControlHitbox> window_control_hitboxes;
  TabStopRecord tab_stops;
};

struct Interactivity::ElementState {};

// The window, application and element layer as interactive painting sees them.
class InteractivityHost {
 public:
  virtual ~InteractivityHost() = default;
  virtual Bounds content_mask() const = 0;
  virtual void push_content_mask(const Bounds& mask) = 0;
  virtual void pop_content_mask() = 0;
  virtual float rem_size() const = 0;
  // The clip of the element's content, or none when both axes are visible.
  virtual std::optional<Bounds> overflow_mask(const Style& style, const Bounds& bounds, float rem_size) const;
  // None when no drag is active; otherwise the drag's own cursor style, when it has one.
  virtual std::optional<std::optional<CursorStyle>> active_drag_cursor() const = 0;
  virtual void register_mouse_listeners(const Hitbox& hitbox, Interactivity::ElementState* state) = 0;
  virtual void register_scroll_listener(const Hitbox& hitbox) = 0;
  virtual DispatchNode& dispatch_node() = 0;
  virtual NextFrameRecords& next_frame() = 0;
  virtual GroupHitboxRegistry& group_hitboxes() = 0;
  virtual bool is_hovered(HitboxId id) const = 0;
  virtual void refresh() = 0;

  void request_window_cursor(CursorStyle style);
  void request_hitbox_cursor(CursorStyle style, HitboxId id);
  void add_window_control_hitbox(WindowControlArea area, const Hitbox& hitbox);
};

// A type-erased child; its element lives in the frame's arena.
class ElementPaint {
 public:
  virtual ~ElementPaint() = default;
  virtual void paint(InteractivityHost& host) = 0;
};

class AnyElement {
 public:
  explicit AnyElement(std::weak_ptr<ElementPaint> element) : element_(std::move(element)) {}
  // Stops the program when the arena holding the element was cleared in the meantime.
  void paint(InteractivityHost& host);

 private:
  std::weak_ptr<ElementPaint> element_;
};

// Answers the byte index of the text at a position.
class TextIndexLayout {
 public:
  virtual ~TextIndexLayout() = default;
  virtual std::optional<std::size_t> index_for_position(Point position) const = 0;
};

enum class MouseEventKind : std::uint8_t { down, up, move };
struct MouseEvent {
  MouseEventKind kind = MouseEventKind::move;
  Point position;
};
// Mouse listeners run first in capture (1) and then in bubble (0) phase.
enum class DispatchPhase : std::uint8_t { bubble = 0, capture = 1 };

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The click listener of interactive text, registered while a mouse-down index is stored.
struct TextClickReleaseListener {
  using ClickCallback = std::function<void(const std::vector<ByteRange>& ranges,
                                           std::pair<std::size_t, std::size_t> down_and_up, InteractivityHost& host)>;
  std::vector<ByteRange> clickable_ranges;
  Hitbox hitbox;
  std::shared_ptr<const TextIndexLayout> layout;
  ClickCallback on_click;
  std::shared_ptr<std::optional<std::size_t>> mouse_down;
  std::size_t mouse_down_index = 0;

  void operator()(const MouseEvent& event, DispatchPhase phase, InteractivityHost& host);
};

}  // namespace glaze::painting
