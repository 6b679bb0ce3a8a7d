#pragma once
// How input methods reach the focused text view. Ranges are UTF-16 code units of the view's
// text, start inclusive, end exclusive; the framework passes them through unchanged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "glaze/platform/geometry.h"

namespace glaze {

class App;
class Window;

struct Utf16Range {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

struct InputSelection {
  Utf16Range range;
  // The selection's active end is its start.
  bool reversed = false;
  friend bool operator==(const InputSelection&, const InputSelection&) = default;
};

// The version and index of the view's entity id; a version of 0 means no owner.
struct InputOwnerIdentity {
  std::uint32_t version = 0;
  std::uint32_t index = 0;
  bool has_owner() const { return version != 0; }
  friend bool operator==(const InputOwnerIdentity&, const InputOwnerIdentity&) = default;
};

// What the text takes, for input methods that adapt to it: a password field asks for no
// prediction, learning or surrounding-text use.
enum class InputPurpose : std::uint8_t { Normal = 0, Password = 1 };

// The ten operations a text view answers, called inside an update of its window.
class InputHandler {
 public:
  virtual ~InputHandler() = default;
  virtual InputOwnerIdentity owner_identity() const = 0;
  virtual std::optional<InputSelection> selected_range(bool ignore_disabled_input, Window& window, App& app) = 0;
  virtual std::optional<Utf16Range> marked_range(Window& window, App& app) = 0;
  virtual std::optional<std::string> text_in_range(Utf16Range range, std::optional<Utf16Range>& adjusted,
                                                   Window& window, App& app) = 0;
  virtual void replace_range(std::optional<Utf16Range> range, const std::string& text, Window& window,
                             App& app) = 0;
  virtual void replace_and_mark_range(std::optional<Utf16Range> range, const std::string& text,
                                      std::optional<Utf16Range> new_selection, Window& window, App& app) = 0;
  virtual void unmark(Window& window, App& app) = 0;
  virtual std::optional<Bounds<float>> bounds_of_range(Utf16Range range, Window& window, App& app) = 0;
  virtual std::optional<std::size_t> index_at_point(Point<float> point, Window& window, App& app) = 0;
  virtual bool accepts_text() const { return true; }
  virtual InputPurpose content_purpose() const { return InputPurpose::Normal; }
};

// What a native window holds between frames: the forwarding side, callable from outside any
// update. Each operation runs one window update; when the application or the window is gone a
// query answers none and an edit does nothing.
class PlatformInputHandler {
 public:
  virtual ~PlatformInputHandler() = default;
  virtual InputOwnerIdentity owner_identity() const = 0;
  virtual std::optional<InputSelection> selected_range(bool ignore_disabled_input) = 0;
  virtual std::optional<Utf16Range> marked_range() = 0;
  virtual void replace_range(std::optional<Utf16Range> range, const std::string& text) = 0;
  virtual void replace_and_mark_range(std::optional<Utf16Range> range, const std::string& text,
                                      std::optional<Utf16Range> new_selection) = 0;
  virtual void unmark() = 0;
  virtual std::optional<Bounds<float>> bounds_of_range(Utf16Range range) = 0;
  virtual InputPurpose content_purpose() const { return InputPurpose::Normal; }
};

}  // namespace glaze
