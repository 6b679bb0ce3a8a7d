/*
 * Defines how a platform reports its keyboard layout and rewrites keystrokes before they are
 * matched, with one simple implementation of each interface, and lists the pointer shapes.
 */
#pragma once
// Keyboard layout and key mapping as the platform reports them, and the pointer shape.

#include <cstdint>
#include <string>

#include "glaze/platform/input.h"

namespace glaze {

class PlatformKeyboardLayout {
 public:
  virtual ~PlatformKeyboardLayout() = default;
  virtual std::string id() const = 0;
  virtual std::string name() const = 0;
};

// Takes the keystroke by value and returns the one to use, so an implementation may edit its copy
// without touching the caller's event.
class PlatformKeyboardMapper {
 public:
  virtual ~PlatformKeyboardMapper() = default;
  virtual Keystroke map_key_equivalent(Keystroke keystroke) const = 0;
};

// The Linux mapper: keystrokes match bindings exactly as parsed.
class PassThroughKeyboardMapper final : public PlatformKeyboardMapper {
 public:
  Keystroke map_key_equivalent(Keystroke keystroke) const override { return keystroke; }
};

// One string answers both id and name, so two layouts with equal names also have equal ids.
class NamedKeyboardLayout final : public PlatformKeyboardLayout {
 public:
  explicit NamedKeyboardLayout(std::string name) : name_(std::move(name)) {}
  std::string id() const override { return name_; }
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

// A value-initialized style is Arrow (0), not None, which comes last.
enum class CursorStyle : std::uint8_t {
  Arrow,
  IBeam,
  Crosshair,
  ClosedHand,
  OpenHand,
  PointingHand,
  ResizeLeft,
  ResizeRight,
  ResizeLeftRight,
  ResizeUp,
  ResizeDown,
  ResizeUpDown,
  ResizeUpLeftDownRight,
  ResizeUpRightDownLeft,
  ResizeColumn,
  ResizeRow,
  IBeamCursorForVerticalLayout,
  OperationNotAllowed,
  DragLink,
  DragCopy,
  ContextualMenu,
  None,
};

}  // namespace glaze
