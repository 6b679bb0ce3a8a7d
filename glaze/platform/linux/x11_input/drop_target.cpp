/*
 * Turns the XDND messages of a drag source into file-drop events for a sink. Enter stores the
 * source window and picks a data type; position messages report the pointer and, until data has
 * arrived, ask the source to convert the selection. The SelectionNotify that answers leads to the
 * property with the dropped paths. Leave and drop deliver their closing events and clear the drag
 * state, which has to come after any reply, because replies go to the stored source window.
 */
#include "glaze/platform/linux/x11_input/drop_target.h"

#include <cstring>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "foundation/utf8.h"
#include "glaze/platform/fatal.h"
#include "glaze/platform/linux/desktop/file_chooser.h"

namespace glaze::x11_input {

namespace {

// Indexed by AtomIndex, so both lists must keep the same order or messages would be mistaken for
// one another.
constexpr const char* kDropAtomNames[DropTarget::kCount] = {
    "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop", "XdndFinished", "XdndSelection",
    "XdndTypeList", "XdndActionCopy", "XDND_DATA", "XdndAware", "TEXT", "STRING", "UTF8_STRING", "text/plain",
    "text/plain;charset=utf-8", "text/uri-list"};
constexpr std::uint32_t kTypeListLength32 = 1024;
constexpr std::uint32_t kDataLength32 = 1024;

}  // namespace

std::vector<std::string> paths_of_uri_list(const std::string& text) {
  std::vector<std::string> paths;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Lines of a text/uri-list end in CR LF, and getline removes only the LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    auto path = desktop::local_path_of_uri(line);
    if (!path) {
      log_error_at(fmt::format("Skipping a dropped item that is not a local file: {}", line));
      continue;
    }
    paths.push_back(path->string());
  }
  return paths;
}

halvo::Result<DropTarget> DropTarget::create(xcb_connection_t* connection, DropSink& sink) {
  DropTarget target(connection, sink);
  // All requests are sent before the first reply is awaited, which avoids one round trip per atom.
  std::array<xcb_intern_atom_cookie_t, kCount> cookies;
  for (std::size_t i = 0; i < kCount; ++i)
    cookies[i] = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(kDropAtomNames[i])), kDropAtomNames[i]);
  bool failed = false;
  for (std::size_t i = 0; i < kCount; ++i) {
    auto* reply = xcb_intern_atom_reply(connection, cookies[i], nullptr);
    if (!reply) {
      // The loop goes on so that the remaining replies are still collected and freed.
      failed = true;
      continue;
    }
    target.atoms_[i] = reply->atom;
    free(reply);
  }
  if (failed) return halvo::fail("Failed to intern the drag and drop atoms");
  return target;
}

void DropTarget::advertise(xcb_window_t window) const {
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, atoms_[kAware], XCB_ATOM_ATOM, 32, 1, &kXdndVersion);
}

bool DropTarget::accepted(xcb_atom_t type) const {
  // Zero is the None atom, which fills unused type slots in an Enter message and must not match.
  for (AtomIndex index : {kText, kString, kUtf8String, kTextPlain, kTextPlainUtf8, kUriList})
    if (type != 0 && type == atoms_[index]) return true;
  return false;
}

void DropTarget::reset() {
  source_ = 0;
  target_ = 0;
  drag_type_ = 0;
  position_ = {};
  data_retrieved_ = false;
}

void DropTarget::send_to_source(xcb_atom_t type, const std::array<std::uint32_t, 5>& data, const char* failure) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = source_;
  message.type = type;
  std::memcpy(message.data.data32, data.data(), sizeof(message.data.data32));
  // If the source window is already gone the server answers with an error; the checked form lets
  // it be logged here instead of reaching the event loop.
  auto cookie = xcb_send_event_checked(c_, 0, source_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  if (xcb_generic_error_t* error = xcb_request_check(c_, cookie)) {
    free(error);
    log_error_at(failure);
  }
  xcb_flush(c_);
}

bool DropTarget::handle_client_message(const xcb_client_message_event_t& event) {
  const std::uint32_t* data = event.data.data32;
  if (event.type == atoms_[kEnter]) {
    source_ = data[0];
    target_ = event.window;
    // Bit 0 says that the source offers more types than the three that fit into the message, so
    // the list is read from its window. Either way the first accepted type in the source's order
    // is taken.
    if (data[1] & 1u) {
      auto cookie = xcb_get_property(c_, 0, source_, atoms_[kTypeList], XCB_GET_PROPERTY_TYPE_ANY, 0, kTypeListLength32);
      auto* reply = xcb_get_property_reply(c_, cookie, nullptr);
      if (!reply) {
        log_error_at("Failed to get XDnD supported atoms");
      } else {
        drag_type_ = 0;
        // A missing property comes back with format 0, and only 32-bit items can be read as atoms.
        if (reply->format == 32) {
          auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
          int count = xcb_get_property_value_length(reply) / 4;
          for (int i = 0; i < count; ++i)
            if (accepted(types[i])) {
              drag_type_ = types[i];
              break;
            }
        }
        free(reply);
      }
    } else {
      for (int i = 2; i <= 4; ++i)
        if (accepted(data[i])) {
          drag_type_ = data[i];
          break;
        }
    }
    return true;
  }
  if (event.type == atoms_[kPosition]) {
    target_ = event.window;
    // The pointer is relative to this window and in physical pixels: 300 at scale 2 becomes 150.
    // If the query fails, the previous position is kept.
    auto* pointer = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, event.window), nullptr);
    if (pointer) {
      position_ = {pointer->win_x / scale_, pointer->win_y / scale_};
      free(pointer);
    }
    // Without an accepted type there is nothing to ask the source for.
    if (!data_retrieved_ && drag_type_ != 0) {
      // The answer comes later as a SelectionNotify, handled below; data[3] is the time stamp from
      // the position message.
      auto cookie = xcb_convert_selection_checked(c_, event.window, atoms_[kSelection], drag_type_, atoms_[kData], data[3]);
      if (xcb_generic_error_t* error = xcb_request_check(c_, cookie)) {
        free(error);
        log_error_at("Failed to convert selection for drag and drop");
      }
    }
    // The 1 accepts a drop here, the two zeros give an empty rectangle, and data[4] returns the
    // action the source asked for.
    send_to_source(atoms_[kStatus], {event.window, 1, 0, 0, data[4]}, "Failed to send XDnD status event");
    sink_->deliver(event.window, FileDropEvent{FileDropEvent::Pending{position_}});
    return true;
  }
  if (event.type == atoms_[kLeave]) {
    sink_->deliver(event.window, FileDropEvent{FileDropEvent::Pending{position_}});
    sink_->deliver(event.window, FileDropEvent{FileDropEvent::Exited{}});
    reset();
    return true;
  }
  if (event.type == atoms_[kDrop]) {
    // Must come before reset, which clears source_. Submit carries only the position, as paths are
    // delivered with Entered.
    send_to_source(atoms_[kFinished], {event.window, 1, atoms_[kActionCopy], 0, 0}, "Failed to send XDnD finished event");
    sink_->deliver(event.window, FileDropEvent{FileDropEvent::Submit{position_}});
    reset();
    return true;
  }
  return false;
}

bool DropTarget::handle_selection_notify(const xcb_selection_notify_event_t& event) {
  if (event.selection != atoms_[kSelection]) return false;
  auto cookie = xcb_get_property(c_, 0, event.requestor, atoms_[kData], XCB_GET_PROPERTY_TYPE_ANY, 0, kDataLength32);
  auto* reply = xcb_get_property_reply(c_, cookie, nullptr);
  if (!reply) {
    log_error_at("Failed to get XDND_DATA");
    return true;
  }
  std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  free(reply);
  // Data that is not UTF-8 is ignored; the next position message asks again.
  if (!halvo::is_valid_utf8(text)) return true;
  sink_->deliver(event.requestor, FileDropEvent{FileDropEvent::Entered{position_, paths_of_uri_list(text)}});
  // From here on position messages request no further conversion, until reset at leave or drop.
  data_retrieved_ = true;
  return true;
}

}  // namespace glaze::x11_input
