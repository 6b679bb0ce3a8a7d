/*
 * Runs a process-wide X11 clipboard: one hidden window on a private connection owns the
 * selections, and a background thread answers other programs' requests from data held in memory.
 * Handles from `X11Clipboard::create` share that state. Writing claims the selection and then
 * stores the bytes the thread will serve. Reading takes them from memory while this window is the
 * owner, and otherwise opens a second connection to ask the owner format by format. When the last
 * handle goes, the clipboard is offered to a clipboard manager and the thread is shut down.
 * `X11ClipboardOperations` sits on top and turns failures into debug traces.
 */
#include "glaze/platform/linux/x11_input/clipboard.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "foundation/utf8.h"
#include "glaze/platform/fatal.h"
#include "glaze/platform/linux/x11_input/clipboard_connection.h"

namespace glaze::x11_input {

// Named, not anonymous: the service state below holds these types.
namespace clipboard_internal {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The values index `kAtomNames` and the interned atom array, so a new entry must go at the same
// place in both lists. The first three must also stay in `SelectionKind` order, because `atom_of`
// uses the kind itself as the index.
enum Atom : std::size_t {
  kClipboard, kPrimary, kSecondary, kClipboardManager, kSaveTargets, kTargets, kAtomType, kIncr,
  kUtf8String, kTextPlainUtf8Lower, kTextPlainUtf8Upper, kString, kText, kTextPlain,
  kPng, kJpeg, kWebp, kGif, kSvg, kBmp, kTiff, kTransferProperty, kAtomCount
};

// Position i names the atom with enum value i. A name out of order would still intern without an
// error but would attach the wrong atom to an enumerator.
constexpr const char* kAtomNames[kAtomCount] = {
    "CLIPBOARD", "PRIMARY", "SECONDARY", "CLIPBOARD_MANAGER", "SAVE_TARGETS", "TARGETS", "ATOM", "INCR",
    "UTF8_STRING", "text/plain;charset=utf-8", "text/plain;charset=UTF-8", "STRING", "TEXT", "text/plain",
    "image/png", "image/jpeg", "image/webp", "image/gif", "image/svg+xml", "image/bmp", "image/tiff",
    "GLAZE_CLIPBOARD_TRANSFER"};

// Read preference: images first, so an owner offering an image and text yields the image.
constexpr Atom kReadFormats[] = {kPng, kJpeg, kWebp, kGif, kSvg, kBmp, kTiff, kUtf8String,
                                 kTextPlainUtf8Lower, kTextPlainUtf8Upper, kString, kText, kTextPlain};

// Time an owner has to answer one conversion request. Once it announces an incremental transfer,
// the chunk deadline below takes over and starts afresh with every chunk, so a long transfer may
// run past this.
constexpr auto kConversionDeadline = std::chrono::seconds(4);
// An owner may pause between incremental chunks; a loaded machine easily takes longer than a
// few milliseconds per chunk, so the pause allowed is generous.
constexpr auto kIncrChunkDeadline = std::chrono::seconds(2);
// Bounds how long destroying the last handle can block while a clipboard manager copies the
// content.
constexpr auto kHandoverDeadline = std::chrono::milliseconds(100);
// GetProperty counts its length in 4-byte units, so this asks for up to 4 * 0x3FFFFFFF =
// 4294967292 bytes, the largest multiple of four that fits in 32 bits. One read therefore takes
// the whole property.
constexpr std::uint32_t kMaxPropertyLength32 = 0x3FFFFFFF;
constexpr std::size_t kMaxReadBytes = 256u * 1024 * 1024;
// A value is answered in one property write whenever that write fits in one request: a
// request over the server's maximum length closes the connection, so only a value too large
// for that is served incrementally, in chunks of this size.
constexpr std::size_t kIncrChunkBytes = 256 * 1024;
// Room for the ChangeProperty request's own fields, with the big-request length word.
constexpr std::size_t kChangePropertyHeaderBytes = 28;
// Each transfer holds its own copy of the value, so this caps the memory requestors can tie up.
// With 16 running, a further large request is refused.
constexpr std::size_t kMaxIncrTransfers = 16;
// Measured from the last chunk sent, not from the start, so a slow requestor that keeps deleting
// the property is not cut off.
constexpr auto kIncrStallDeadline = std::chrono::seconds(10);
// While transfers are pending the thread wakes at least this often, so a stalled one is dropped
// roughly 10 to 11 seconds after its last chunk even if no event arrives.
constexpr int kServePollMs = 1000;

// The largest value one ChangeProperty request can carry on `c`.
std::size_t one_write_limit(xcb_connection_t* c) {
  // xcb reports the limit in 4-byte units. A limit of 65535 units gives 262140 bytes, which leaves
  // 262112 for the value after the 28 header bytes.
  const std::size_t request_bytes = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4;
  return request_bytes > kChangePropertyHeaderBytes ? request_bytes - kChangePropertyHeaderBytes : 0;
}

ClipboardError unknown(std::string description) {
  return ClipboardError{ClipboardError::Kind::Unknown, std::move(description)};
}
ClipboardError not_available() { return ClipboardError{ClipboardError::Kind::ContentNotAvailable, {}}; }

// A private connection and its hidden 1x1 window; the shared pointer closes it.
struct Connection {
  // Owns the connection; `c` below is the same pointer borrowed for calls and is valid only as
  // long as this is held.
  std::shared_ptr<xcb_connection_t> owner;
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
};

ClipboardResult<Connection> open_clipboard_connection() {
  auto opened = x11::open_clipboard_connection();
  if (!opened) return std::unexpected(unknown(opened.error().message));
  Connection connection;
  connection.owner = std::move(opened->connection);
  connection.c = connection.owner.get();
  connection.window = opened->window;
  return connection;
}

// Result index i holds the atom for enum value i.
ClipboardResult<std::array<xcb_atom_t, kAtomCount>> intern_atoms(xcb_connection_t* c) {
  std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies;
  // All requests go out before the first reply is awaited, so the whole table costs about one
  // round trip instead of one per atom. The 0 argument makes the server create atoms that do not
  // exist yet.
  for (std::size_t i = 0; i < kAtomCount; ++i)
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  std::array<xcb_atom_t, kAtomCount> atoms{};
  bool failed = false;
  for (std::size_t i = 0; i < kAtomCount; ++i) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], nullptr);
    if (!reply) {
      // The loop carries on after a failure so that the replies still outstanding are collected
      // and freed too.
      failed = true;
      continue;
    }
    atoms[i] = reply->atom;
    free(reply);
  }
  if (failed) return std::unexpected(unknown("Failed to intern the clipboard atoms"));
  return atoms;
}

// One format on offer: the bytes and the atom of the target they answer.
struct SelectionData {
  Bytes bytes;
  xcb_atom_t format;
};

// What this process offers for one selection. The serving thread reads `data` under a shared lock
// while handles replace it under an exclusive one.
struct Selection {
  std::shared_mutex lock;
  // Empty when there is nothing to serve: before the first write, or after another client took the
  // selection.
  std::optional<std::vector<SelectionData>> data;
  std::mutex change;
  std::condition_variable_any changed;
};

// `release` moves this from Idle to InProgress once its request is sent; the serving thread moves
// it to Finished when it has seen both the content request and the manager's notification.
enum class HandoverState : std::uint8_t { Idle, InProgress, Finished };

// One value being served in chunks to one requestor.
struct IncrTransfer {
  // Requestor and property together identify a transfer: `continue_transfer` looks it up by these
  // two from each property event.
  xcb_window_t requestor;
  xcb_atom_t property;
  xcb_atom_t type;
  // A copy, since the selection may be replaced or cleared while the requestor is still fetching
  // chunks.
  Bytes bytes;
  std::size_t offset = 0;
  Clock::time_point last_activity;
};

}  // namespace clipboard_internal
using namespace clipboard_internal;

struct ClipboardState {
  Connection server;
  std::array<xcb_atom_t, kAtomCount> atoms{};
  std::array<Selection, 3> selections;
  std::mutex handover_mutex;
  std::condition_variable handover_changed;
  HandoverState handover = HandoverState::Idle;
  // Set by the serving thread on its way out and read by the handles: `set_text` then fails, and
  // `release` skips the hand-over, as nobody would answer the requests.
  std::atomic<bool> serve_stopped{false};
  std::deque<IncrTransfer> transfers;  // serving thread only
  // What the serving thread has seen of a hand-over: the manager's content request and its
  // SelectionNotify, in either order (under the hand-over mutex).
  bool handover_written_ = false;
  bool handover_notified_ = false;

  std::optional<SelectionKind> kind_of(xcb_atom_t selection) const {
    if (selection == atoms[kClipboard]) return SelectionKind::Clipboard;
    if (selection == atoms[kPrimary]) return SelectionKind::Primary;
    if (selection == atoms[kSecondary]) return SelectionKind::Secondary;
    return std::nullopt;
  }
  // Relies on the `SelectionKind` values being 0, 1 and 2 in the order of the first three atoms;
  // `selection` below indexes its array the same way.
  xcb_atom_t atom_of(SelectionKind kind) const { return atoms[static_cast<std::size_t>(kind)]; }
  Selection& selection(SelectionKind kind) { return selections[static_cast<std::size_t>(kind)]; }

  // Takes the lock exclusively, so it waits until an answer in progress has finished reading the
  // old bytes. An empty optional withdraws the offer.
  void replace(SelectionKind kind, std::optional<std::vector<SelectionData>> data) {
    Selection& s = selection(kind);
    std::unique_lock write(s.lock);
    s.data = std::move(data);
    std::lock_guard change(s.change);
    s.changed.notify_all();
  }

  void serve_requests();
  bool answer(const xcb_selection_request_event_t& request);
  void continue_transfer(const xcb_property_notify_event_t& event);
  void expire_transfers();
};

namespace {

// Guards `registry` and the decision whether a handle is the last one. `create` and `release` hold
// it throughout, so no handle can appear while the service is being taken down.
std::mutex registry_mutex;
struct Registry {
  std::shared_ptr<ClipboardState> state;
  // Must be joined or moved elsewhere before the record is destroyed, since destroying a joinable
  // `std::thread` terminates the process.
  std::thread thread;
};
// Empty before the first `create` and again after the last handle is released; a later `create`
// then starts a new service.
std::optional<Registry> registry;

}  // namespace

std::string ClipboardError::display() const {
  switch (kind) {
    case Kind::ContentNotAvailable: return kContentNotAvailableText;
    case Kind::ClipboardOccupied: return kClipboardOccupiedText;
    case Kind::ConversionFailure: return kConversionFailureText;
    case Kind::Unknown: return kUnknownErrorPrefix + description;
  }
  // Reached only if `kind` holds a value outside the enumerators.
  return kUnknownErrorPrefix + description;
}

std::uint64_t clipboard_image_id(const Bytes& bytes) { return glaze::image_id(bytes); }

// Body of the serving thread. It ends when the hidden window is destroyed or the connection fails,
// and each way out sets `serve_stopped`.
void ClipboardState::serve_requests() {
  xcb_connection_t* c = server.c;
  for (;;) {
    expire_transfers();
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (!event) {
      // A null event means either that nothing is queued or that the connection broke; only this
      // check tells them apart.
      if (xcb_connection_has_error(c)) break;
      if (!transfers.empty()) {
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, kServePollMs);
        continue;
      }
      // Only a large value handed out in pieces has a deadline to watch; otherwise the thread
      // sleeps until the next event, also one that another thread's reply read off the socket.
      event = xcb_wait_for_event(c);
      // The blocking wait returns null only when the connection has failed.
      if (!event) break;
    }
    std::unique_ptr<xcb_generic_event_t, decltype(&free)> owned(event, free);
    // Masks out the bit the server sets on events sent with SendEvent. Selection notifications
    // come that way: 0x9F becomes 0x1F, which is SelectionNotify.
    switch (event->response_type & ~0x80) {
      case XCB_DESTROY_NOTIFY: {
        auto* destroyed = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
        // This is how `release` stops the thread: it destroys the window, and the resulting event
        // ends the loop.
        if (destroyed->window == server.window) {
          serve_stopped = true;
          return;
        }
        break;
      }
      case XCB_SELECTION_CLEAR: {
        auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
        // Another client now owns the selection, so the stored bytes are dropped and later reads
        // go to the new owner.
        if (auto kind = kind_of(clear->selection)) replace(*kind, std::nullopt);
        break;
      }
      case XCB_SELECTION_REQUEST: {
        auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
        bool answered = answer(*request);
        // A failed answer ends the thread only if the connection itself is broken.
        if (!answered && xcb_connection_has_error(c)) {
          serve_stopped = true;
          return;
        }
        std::lock_guard lock(handover_mutex);
        // A request for TARGETS only asks which formats exist. Any other target during a hand-over
        // counts as the manager fetching the content.
        if (handover == HandoverState::InProgress && request->target != atoms[kTargets]) {
          handover_written_ = true;
          if (handover_notified_) {
            handover = HandoverState::Finished;
            handover_changed.notify_all();
          }
        }
        break;
      }
      case XCB_SELECTION_NOTIFY: {
        auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        // Only the reply to the SAVE_TARGETS conversion that `release` sent matters here; this
        // connection reads no other selection, as reading uses a connection of its own.
        if (notify->selection != atoms[kClipboardManager]) break;
        std::lock_guard lock(handover_mutex);
        if (handover == HandoverState::InProgress) {
          handover_notified_ = true;
          if (handover_written_) {
            handover = HandoverState::Finished;
            handover_changed.notify_all();
          }
        }
        break;
      }
      case XCB_PROPERTY_NOTIFY:
        continue_transfer(*reinterpret_cast<xcb_property_notify_event_t*>(event));
        break;
      default:
        // Errors of requests to requestors that went away arrive here; serving goes on.
        break;
    }
  }
  serve_stopped = true;
}

// Answers one conversion request by writing the requestor's property and then sending
// SelectionNotify. The result says whether the reply could be sent, not whether the conversion was
// granted: a refusal also returns true.
bool ClipboardState::answer(const xcb_selection_request_event_t& request) {
  auto kind = kind_of(request.selection);
  if (!kind) return true;
  xcb_connection_t* c = server.c;
  bool success = false;
  if (request.target == atoms[kTargets]) {
    std::vector<xcb_atom_t> targets;
    targets.reserve(10);
    targets.push_back(atoms[kTargets]);
    targets.push_back(atoms[kSaveTargets]);
    Selection& s = selection(*kind);
    {
      std::shared_lock read(s.lock);
      if (s.data) {
        for (const auto& entry : *s.data) {
          targets.push_back(entry.format);
          // UTF-8 text is stored once but advertised under two MIME names as well, so a text-only
          // offer lists five targets. The lookup further down maps those two names back to the
          // stored entry, and both places must agree.
          if (entry.format == atoms[kUtf8String]) {
            targets.push_back(atoms[kTextPlainUtf8Lower]);
            targets.push_back(atoms[kTextPlainUtf8Upper]);
          }
        }
      }
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, atoms[kAtomType], 32,
                        static_cast<std::uint32_t>(targets.size()), targets.data());
    success = true;
  } else {
    Selection& s = selection(*kind);
    std::shared_lock read(s.lock);
    // Points into `s.data`, so it may be used only while the shared lock is held.
    const SelectionData* found = nullptr;
    if (s.data) {
      bool text_alias = request.target == atoms[kTextPlainUtf8Lower] || request.target == atoms[kTextPlainUtf8Upper];
      for (const auto& entry : *s.data) {
        if (entry.format == request.target || (text_alias && entry.format == atoms[kUtf8String])) {
          found = &entry;
          break;
        }
      }
    }
    if (found && found->bytes.size() <= one_write_limit(c)) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, request.target, 8,
                          static_cast<std::uint32_t>(found->bytes.size()), found->bytes.data());
      success = true;
    } else if (found && transfers.size() < kMaxIncrTransfers) {
      // Too large for one request: announce the size, then send chunks as the requestor
      // deletes the property.
      std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      // Subscribes to the requestor's property changes before the announcement is written;
      // otherwise its first deletion could be missed and the transfer would never start.
      xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &mask);
      // The announced size is a 32-bit property, so larger values are capped at its maximum.
      std::uint32_t size = static_cast<std::uint32_t>(std::min<std::size_t>(found->bytes.size(), UINT32_MAX));
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, atoms[kIncr], 32, 1, &size);
      transfers.push_back(
          IncrTransfer{request.requestor, request.property, request.target, found->bytes, 0, Clock::now()});
      success = true;
    }
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.sequence = request.sequence;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  // A property of None is how the protocol tells the requestor that the conversion was refused.
  notify.property = success ? request.property : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  return xcb_flush(c) > 0;
}

// Sends the next chunk each time the requestor deletes the property, the first time being its
// removal of the size announcement. A 600 KiB value goes out as 256, 256 and 88 KiB, and the
// fourth deletion gets the empty chunk that marks the end.
void ClipboardState::continue_transfer(const xcb_property_notify_event_t& event) {
  if (event.state != XCB_PROPERTY_DELETE) return;
  auto it = std::find_if(transfers.begin(), transfers.end(), [&](const IncrTransfer& transfer) {
    return transfer.requestor == event.window && transfer.property == event.atom;
  });
  if (it == transfers.end()) return;
  std::size_t left = it->bytes.size() - it->offset;
  std::size_t chunk = std::min(left, kIncrChunkBytes);
  // A zero-length chunk ends the transfer.
  xcb_change_property(server.c, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                      static_cast<std::uint32_t>(chunk), it->bytes.data() + it->offset);
  xcb_flush(server.c);
  it->offset += chunk;
  it->last_activity = Clock::now();
  if (chunk == 0) {
    std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    // Stops property events from this window now that the transfer is complete.
    xcb_change_window_attributes(server.c, it->requestor, XCB_CW_EVENT_MASK, &none);
    xcb_flush(server.c);
    transfers.erase(it);
  }
}

void ClipboardState::expire_transfers() {
  auto now = Clock::now();
  std::erase_if(transfers, [&](const IncrTransfer& transfer) { return now - transfer.last_activity > kIncrStallDeadline; });
}

namespace {

// Asks the server, which costs a round trip. A selection without an owner compares as not owned.
ClipboardResult<bool> owner_is(xcb_connection_t* c, xcb_atom_t selection, xcb_window_t window) {
  xcb_generic_error_t* error = nullptr;
  auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), &error);
  if (!reply) {
    free(error);
    return std::unexpected(unknown("Failed to ask the X server for the selection owner"));
  }
  bool owned = reply->owner == window;
  free(reply);
  return owned;
}

struct PropertyValue {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  Bytes bytes;
};

// Reads the whole property and deletes it in the same request. In an incremental transfer the
// deletion is also the signal for the owner to send its next chunk.
ClipboardResult<PropertyValue> take_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                             xcb_atom_t type) {
  xcb_generic_error_t* error = nullptr;
  auto* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 1, window, property, type, 0, kMaxPropertyLength32), &error);
  if (!reply) {
    free(error);
    return std::unexpected(unknown("Failed to read the transferred property"));
  }
  PropertyValue value;
  value.type = reply->type;
  value.format = reply->format;
  auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
  value.bytes.assign(data, data + xcb_get_property_value_length(reply));
  free(reply);
  return value;
}

// Asks the owner of `selection` for `target` and collects the answer, incremental or not, with
// the property type the owner gave it.
ClipboardResult<PropertyValue> read_format(const Connection& reader, const std::array<xcb_atom_t, kAtomCount>& atoms,
                                           xcb_atom_t selection, xcb_atom_t target) {
  xcb_connection_t* c = reader.c;
  xcb_atom_t transfer = atoms[kTransferProperty];
  // Clears anything an earlier transfer left in the property, so that what is read later belongs
  // to this request.
  xcb_delete_property(c, reader.window, transfer);
  xcb_convert_selection(c, reader.window, selection, target, transfer, XCB_CURRENT_TIME);
  // This round trip flushes the buffered requests and waits until the server has processed them;
  // polling for events does not flush, so the conversion request could otherwise stay in the
  // output buffer.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  auto deadline = Clock::now() + kConversionDeadline;
  bool incremental = false;
  PropertyValue collected;
  Bytes& buffer = collected.bytes;
  while (Clock::now() < deadline) {
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (!event) {
      if (xcb_connection_has_error(c)) return std::unexpected(unknown("Lost the X server connection while reading"));
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The wait is kept between 1 and 100 ms. The lower bound matters if the deadline passes just
      // before this line: a negative timeout would make `poll` block indefinitely.
      pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::clamp<long long>(left, 1, 100)));
      continue;
    }
    std::unique_ptr<xcb_generic_event_t, decltype(&free)> owned(event, free);
    std::uint8_t type = event->response_type & ~0x80;
    if (type == XCB_SELECTION_NOTIFY) {
      auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
      // The owner refused this target. The error kind tells `get_any` to go on to the next format.
      if (notify->property == XCB_ATOM_NONE || notify->target != target) return std::unexpected(not_available());
      bool known = notify->selection == atoms[kClipboard] || notify->selection == atoms[kPrimary] ||
                   notify->selection == atoms[kSecondary];
      if (!known || incremental) continue;
      // This one read also deletes an INCR announcement, which tells the owner to start sending:
      // the property is not read again, since the owner's first chunk may already be in it.
      auto value = take_property(c, notify->requestor, notify->property, XCB_GET_PROPERTY_TYPE_ANY);
      if (!value) return std::unexpected(value.error());
      if (value->type != atoms[kIncr]) return std::move(*value);
      incremental = true;
      // The announced size serves only to reserve memory, and no more than the read limit: a claim
      // of 1 GiB reserves 256 MiB. The real end is the empty chunk.
      if (value->format == 32 && value->bytes.size() == 4) {
        std::uint32_t total = 0;
        std::memcpy(&total, value->bytes.data(), 4);
        buffer.reserve(std::min<std::size_t>(total, kMaxReadBytes));
      }
      deadline = Clock::now() + kIncrChunkDeadline;
    } else if (type == XCB_PROPERTY_NOTIFY) {
      auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
      // The owner's property write is also reported for a direct answer and for the size
      // announcement. Both are handled through SelectionNotify, so new values count as chunks only
      // once the transfer is incremental.
      if (!incremental || notify->atom != transfer || notify->state != XCB_PROPERTY_NEW_VALUE) continue;
      // Any type: an owner that labels its chunks with another type than the one asked for
      // would otherwise be read as an empty value.
      auto chunk = take_property(c, notify->window, transfer, XCB_GET_PROPERTY_TYPE_ANY);
      if (!chunk) return std::unexpected(chunk.error());
      // An empty chunk ends the transfer. If it is the first one, the type stays None and the
      // caller falls back to the format it asked for.
      if (chunk->bytes.empty()) return collected;
      if (collected.type == XCB_ATOM_NONE) collected.type = chunk->type;
      if (buffer.size() + chunk->bytes.size() > kMaxReadBytes)
        return std::unexpected(unknown(fmt::format("the clipboard value exceeds {} bytes", kMaxReadBytes)));
      buffer.insert(buffer.end(), chunk->bytes.begin(), chunk->bytes.end());
      deadline = Clock::now() + kIncrChunkDeadline;
    }
  }
  // Running out of time is reported like a refusal, so the caller tries its next format.
  return std::unexpected(not_available());
}

std::optional<ImageFormat> image_format(const std::array<xcb_atom_t, kAtomCount>& atoms, xcb_atom_t format) {
  constexpr std::pair<Atom, ImageFormat> kImages[] = {
      {kPng, ImageFormat::Png}, {kJpeg, ImageFormat::Jpeg}, {kWebp, ImageFormat::Webp}, {kGif, ImageFormat::Gif},
      {kSvg, ImageFormat::Svg}, {kBmp, ImageFormat::Bmp},   {kTiff, ImageFormat::Tiff}};
  for (auto [atom, image] : kImages)
    if (atoms[atom] == format) return image;
  return std::nullopt;
}

// Turns raw bytes into an item according to their format atom. Image data is wrapped without being
// decoded, STRING is converted from Latin-1, and the remaining formats must be valid UTF-8 or the
// conversion fails.
ClipboardResult<ClipboardItem> convert(const std::array<xcb_atom_t, kAtomCount>& atoms, xcb_atom_t format,
                                       Bytes bytes) {
  if (auto image = image_format(atoms, format)) {
    ClipboardItem item;
    // Computed before the bytes are moved into the entry, since the hash needs them.
    std::uint64_t id = clipboard_image_id(bytes);
    item.entries.push_back(ClipboardImage{*image, std::move(bytes), id});
    return item;
  }
  std::string text;
  if (format == atoms[kString]) {
    // ISO 8859-1: every byte is the code point of the same value.
    for (std::uint8_t byte : bytes) {
      if (byte < 0x80) {
        text.push_back(static_cast<char>(byte));
      } else {
        // Bytes from 0x80 up become two UTF-8 bytes: 0xE9 gives 0xC0 | 0x03 = 0xC3, then 0x80 |
        // 0x29 = 0xA9.
        text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
        text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
      }
    }
  } else {
    text.assign(bytes.begin(), bytes.end());
    if (!halvo::is_valid_utf8(text)) return std::unexpected(ClipboardError{ClipboardError::Kind::ConversionFailure, {}});
  }
  return ClipboardItem::new_string(std::move(text));
}

}  // namespace

ClipboardResult<X11Clipboard> X11Clipboard::create() {
  std::lock_guard lock(registry_mutex);
  // Later callers share the running service, with its connection and thread.
  if (registry) return X11Clipboard(registry->state);
  auto connection = open_clipboard_connection();
  if (!connection) return std::unexpected(connection.error());
  auto state = std::make_shared<ClipboardState>();
  state->server = std::move(*connection);
  auto atoms = intern_atoms(state->server.c);
  // Nothing is registered yet, so the new state goes away here, taking its connection with it, and
  // the next `create` starts from scratch.
  if (!atoms) return std::unexpected(atoms.error());
  state->atoms = *atoms;
  // The registry keeps the state alive until the thread is joined, so the thread holds a plain
  // pointer.
  ClipboardState* raw = state.get();
  std::thread thread([raw] {
    halvo::set_current_thread_name("Clipboard");
    raw->serve_requests();
  });
  registry.emplace(Registry{state, std::move(thread)});
  return X11Clipboard(std::move(state));
}

X11Clipboard& X11Clipboard::operator=(X11Clipboard&& other) noexcept {
  // Without this check a self-assignment would release the very state it is about to take over.
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

X11Clipboard::~X11Clipboard() { release(); }

// Offers `text` as a single UTF-8 entry, which replaces any earlier offer for this selection.
// Empty text is still an offer, of zero bytes.
ClipboardResult<void> X11Clipboard::set_text(std::string_view text, SelectionKind kind) {
  ClipboardState& state = *state_;
  std::vector<SelectionData> offer;
  offer.push_back(SelectionData{Bytes(text.begin(), text.end()), state.atoms[kUtf8String]});
  if (state.serve_stopped) return std::unexpected(unknown(kServeStoppedDescription));
  xcb_connection_t* c = state.server.c;
  if (xcb_connection_has_error(c)) return std::unexpected(ClipboardError{ClipboardError::Kind::ClipboardOccupied, {}});
  xcb_set_selection_owner(c, state.server.window, state.atom_of(kind), XCB_CURRENT_TIME);
  // The stored data is replaced only after the claim has been sent, so a failed send leaves the
  // previous offer untouched.
  if (xcb_flush(c) <= 0) return std::unexpected(unknown("Failed to send to the X server"));
  state.replace(kind, std::move(offer));
  return {};
}

ClipboardResult<bool> X11Clipboard::is_owner(SelectionKind kind) {
  return owner_is(state_->server.c, state_->atom_of(kind), state_->server.window);
}

// Returns the first format the owner can deliver, in `kReadFormats` order. Only a
// ContentNotAvailable error moves on to the next format; another read error, or a failed
// conversion of received bytes, ends the search.
ClipboardResult<ClipboardItem> X11Clipboard::get_any(SelectionKind kind) {
  ClipboardState& state = *state_;
  auto owned = is_owner(kind);
  if (!owned) return std::unexpected(owned.error());
  if (*owned) {
    Selection& s = state.selection(kind);
    // Held while `convert` is given its copy of the bytes, so a concurrent `set_text` cannot
    // replace them midway.
    std::shared_lock read(s.lock);
    if (!s.data) return std::unexpected(not_available());
    for (const auto& entry : *s.data)
      for (Atom format : kReadFormats)
        if (entry.format == state.atoms[format]) return convert(state.atoms, entry.format, entry.bytes);
    return std::unexpected(not_available());
  }
  // A separate connection is needed because the serving thread takes the events of the shared one
  // and would swallow the replies to this read.
  auto reader = open_clipboard_connection();
  if (!reader) return std::unexpected(reader.error());
  for (Atom format : kReadFormats) {
    auto value = read_format(*reader, state.atoms, state.atom_of(kind), state.atoms[format]);
    if (value) {
      // Owners answer some targets with another format (xclip sends its one format whatever is
      // asked); the type they give says what the bytes are.
      bool known_type = std::any_of(std::begin(kReadFormats), std::end(kReadFormats),
                                    [&](Atom known) { return state.atoms[known] == value->type; });
      return convert(state.atoms, known_type ? value->type : state.atoms[format], std::move(value->bytes));
    }
    auto& bytes = value;
    if (bytes.error().kind != ClipboardError::Kind::ContentNotAvailable) return std::unexpected(bytes.error());
  }
  return std::unexpected(not_available());
}

// The last handle offers the clipboard to a running manager (every failure of that is dropped),
// then destroys the window, which ends the serving thread.
void X11Clipboard::release() {
  // Already released or moved from: there is nothing to give up.
  if (!state_) return;
  std::lock_guard lock(registry_mutex);
  // The registry and this handle: this is the last user.
  if (registry && registry->state == state_ && state_.use_count() == 2) {
    ClipboardState& state = *state_;
    auto owned = is_owner(SelectionKind::Clipboard);
    bool has_data = false;
    {
      std::shared_lock read(state.selection(SelectionKind::Clipboard).lock);
      has_data = state.selection(SelectionKind::Clipboard).data.has_value();
    }
    if (owned && *owned && has_data && !state.serve_stopped) {
      // Locked before the request is sent and let go only inside the wait. The serving thread
      // therefore cannot examine the state before it is InProgress, and a fast manager's steps are
      // not lost.
      std::unique_lock handover(state.handover_mutex);
      state.handover_written_ = false;
      state.handover_notified_ = false;
      xcb_convert_selection(state.server.c, state.server.window, state.atoms[kClipboardManager],
                            state.atoms[kSaveTargets], state.atoms[kTransferProperty], XCB_CURRENT_TIME);
      if (xcb_flush(state.server.c) > 0) {
        state.handover = HandoverState::InProgress;
        // Without a manager the wait simply runs out. A wake-up before the hand-over finished
        // waits again: ending there would leave the manager without the text this window owned.
        state.handover_changed.wait_for(handover, kHandoverDeadline,
                                        [&] { return state.handover == HandoverState::Finished; });
      }
    }
    // The record is taken out first, so the registry is already empty for the next `create`, while
    // the local copy keeps the state alive for the thread's plain pointer.
    Registry record = std::move(*registry);
    registry.reset();
    xcb_destroy_window(state.server.c, state.server.window);
    if (xcb_flush(state.server.c) > 0 && !xcb_connection_has_error(state.server.c)) {
      // Joining with the registry mutex held cannot deadlock, because the serving thread does not
      // take that mutex.
      record.thread.join();
    } else {
      // The serving thread is not waited for; the state lives until it has ended by itself.
      std::thread([thread = std::move(record.thread), keep = std::move(record.state)]() mutable {
        thread.join();
      }).detach();
    }
  }
  state_.reset();
}

namespace {
// Platform-level clipboard failures reach nobody: they are traced at debug level with the
// operation's context and otherwise swallowed.
void trace_failure(std::string_view context, const ClipboardError& error) {
  log_debug_at(fmt::format("{}: {}", context, error.display()));
}
}  // namespace

void X11ClipboardOperations::write_to_primary(const ClipboardItem& item) {
  if (auto written = clipboard_.set_text(item.text().value_or(std::string()), SelectionKind::Primary); !written)
    trace_failure("X11 Failed to write to clipboard (primary)", written.error());
}

void X11ClipboardOperations::write_to_clipboard(ClipboardItem item) {
  if (auto written = clipboard_.set_text(item.text().value_or(std::string()), SelectionKind::Clipboard); !written)
    trace_failure("X11: Failed to write to clipboard (clipboard)", written.error());
  // The selection carries only the item's text, so the complete item is kept here for reads within
  // this process.
  last_written_ = std::move(item);
}

std::optional<ClipboardItem> X11ClipboardOperations::read_from_primary() {
  auto item = clipboard_.get_any(SelectionKind::Primary);
  if (!item) {
    trace_failure("X11: Failed to read from clipboard (primary)", item.error());
    return std::nullopt;
  }
  return std::move(*item);
}

std::optional<ClipboardItem> X11ClipboardOperations::read_from_clipboard() {
  auto owned = clipboard_.is_owner(SelectionKind::Clipboard);
  // While this window still owns the clipboard, the item is returned as it was written, including
  // entries that were not offered as text. Once another client takes over, the kept item is
  // ignored.
  if (owned && *owned && last_written_) return last_written_;
  auto item = clipboard_.get_any(SelectionKind::Clipboard);
  if (!item) {
    trace_failure("X11: Failed to read from clipboard (clipboard)", item.error());
    return std::nullopt;
  }
  return std::move(*item);
}

}  // namespace glaze::x11_input
