#pragma once
// The target side of XDND (version 5): files dragged from other applications onto this
// client's windows become file-drop events. One drag at a time per client. The X11 client
// hands over its XDND client messages and SelectionNotify events on the main thread; the drop
// position is in logical pixels like every other pointer position.

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "glaze/platform/input.h"

namespace glaze::x11_input {

inline constexpr std::uint32_t kXdndVersion = 5;

class DropSink {
 public:
  virtual ~DropSink() = default;
  virtual void deliver(xcb_window_t window, InputEvent event) = 0;
};

class DropTarget {
 public:
  // Interns the protocol's atoms on `connection`, which the caller keeps open.
  static halvo::Result<DropTarget> create(xcb_connection_t* connection, DropSink& sink);

  void set_scale_factor(float scale) { scale_ = scale; }

  // Marks a window of this client as a drop target (XdndAware = 5).
  void advertise(xcb_window_t window) const;

  // True when the event belonged to the drop protocol and was handled.
  bool handle_client_message(const xcb_client_message_event_t& event);
  bool handle_selection_notify(const xcb_selection_notify_event_t& event);

  // Kept for the tests, which follow the drop protocol's state through these.
  bool drag_in_progress() const { return source_ != 0; }
  xcb_atom_t drag_type() const { return drag_type_; }

  enum AtomIndex : std::size_t {
    kEnter, kPosition, kStatus, kLeave, kDrop, kFinished, kSelection, kTypeList, kActionCopy, kData, kAware,
    kText, kString, kUtf8String, kTextPlain, kTextPlainUtf8, kUriList, kCount
  };
  xcb_atom_t atom(AtomIndex index) const { return atoms_[index]; }

 private:
  DropTarget(xcb_connection_t* connection, DropSink& sink) : c_(connection), sink_(&sink) {}
  bool accepted(xcb_atom_t type) const;
  void reset();
  void send_to_source(xcb_atom_t type, const std::array<std::uint32_t, 5>& data, const char* failure);

  xcb_connection_t* c_;
  DropSink* sink_;
  std::array<xcb_atom_t, kCount> atoms_{};
  float scale_ = 1.0f;
  xcb_window_t source_ = 0;
  xcb_window_t target_ = 0;
  xcb_atom_t drag_type_ = 0;
  Point<float> position_;
  bool data_retrieved_ = false;
};

// The local paths of a text/uri-list; lines that are not local file URIs are skipped.
std::vector<std::string> paths_of_uri_list(const std::string& text);

}  // namespace glaze::x11_input
