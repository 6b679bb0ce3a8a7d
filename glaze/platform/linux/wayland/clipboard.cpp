// The clipboard, the primary selection and files dragged in from other clients. Everything
// runs on the main thread inside the client's loop except the read of a drag's file list.
// Reads from another client are bounded in time and size (rules.h): the writer is another
// program, and a stalled or endless one must not hold the loop or fill memory.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "foundation/unique_fd.h"
#include "foundation/utf8.h"
#include "glaze/app/future.h"
#include "glaze/platform/linux/wayland/client_state.h"
#include "glaze/platform/linux/wayland/window.h"
#include "glaze/platform/linux/x11_input/clipboard.h"
#include "glaze/platform/linux/desktop/file_chooser.h"

namespace glaze::wayland {

void OfferObject::destroy() {
  bool connected = !client.expired();
  if (auto* offer = std::exchange(data, nullptr); offer && connected) wl_data_offer_destroy(offer);
  if (auto* offer = std::exchange(primary, nullptr); offer && connected) zwp_primary_selection_offer_v1_destroy(offer);
}

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Pipe {
  halvo::UniqueFd read;
  halvo::UniqueFd write;
};

std::optional<Pipe> make_pipe() {
  int fds[2];
  // Non-blocking for our end: every read waits in poll with the deadline left.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  Pipe pipe{halvo::UniqueFd(fds[0]), halvo::UniqueFd(fds[1])};
  int flags = ::fcntl(pipe.read.get(), F_GETFL);
  if (flags < 0 || ::fcntl(pipe.read.get(), F_SETFL, flags | O_NONBLOCK) != 0) return std::nullopt;
  return pipe;
}

// Reads to the end of the stream; none past the deadline, past `limit` bytes or on an error.
std::optional<Bytes> read_bounded(int fd, Duration deadline, std::size_t limit) {
  const Instant until = std::chrono::steady_clock::now() + deadline;
  Bytes bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) return bytes;
    if (got > 0) {
      if (bytes.size() + static_cast<std::size_t>(got) > limit) return std::nullopt;
      bytes.insert(bytes.end(), chunk, chunk + got);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd waiting{fd, POLLIN, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (ready < 0 && errno != EINTR) return std::nullopt;
  }
}

// Asks the offering client for one type and reads what it writes, on the calling thread.
std::optional<Bytes> receive(WaylandClientState& client, OfferObject& offer, const std::string& mime_type) {
  if (!offer.alive()) return std::nullopt;
  auto pipe = make_pipe();
  if (!pipe) return std::nullopt;
  if (offer.data)
    wl_data_offer_receive(offer.data, mime_type.c_str(), pipe->write.get());
  else
    zwp_primary_selection_offer_v1_receive(offer.primary, mime_type.c_str(), pipe->write.get());
  pipe->write.reset();
  if (display_flush(client.display) < 0 && errno != EAGAIN) return std::nullopt;
  return read_bounded(pipe->read.get(), kSelectionReadDeadline, kSelectionReadLimit);
}

// A write to a reader that went away answers EPIPE instead of ending the process.
ssize_t write_quietly(int fd, const std::uint8_t* data, std::size_t size) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  ssize_t written = ::write(fd, data, size);
  int saved = errno;
  if (written < 0 && saved == EPIPE) {
    timespec none{};
    (void)sigtimedwait(&pipe_signal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return written;
}

// Serves one request for our own selection from the loop, one readiness at a time.
void serve(WaylandClientState& client, bool primary, int descriptor) {
  halvo::UniqueFd fd(descriptor);
  const std::optional<ClipboardItem>& own = primary ? client.clipboard.own_primary : client.clipboard.own_clipboard;
  std::optional<std::string> text = own ? own->text() : std::nullopt;
  if (!text || !client.loop_handle) return;  // closing the descriptor gives the reader an empty stream
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
  auto bytes = std::make_shared<Bytes>(text->begin(), text->end());
  int raw = fd.get();
  auto position = std::make_shared<std::size_t>(0);
  auto owner = std::make_shared<halvo::UniqueFd>(std::move(fd));
  auto added = client.loop_handle->add_fd(
      raw,
      [owner, bytes, position]() -> halvo::Result<linux_platform::SourceAction> {
        while (*position < bytes->size()) {
          ssize_t written = write_quietly(owner->get(), bytes->data() + *position, bytes->size() - *position);
          if (written > 0) {
            *position += static_cast<std::size_t>(written);
            continue;
          }
          if (written < 0 && errno == EINTR) continue;
          if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return linux_platform::SourceAction::Keep;
          break;
        }
        owner->reset();
        return linux_platform::SourceAction::Remove;
      },
      linux_platform::Readiness::Writable);
  if (!added) log_error_at(added.error().with_context("Wayland: the clipboard writer could not be registered").describe());
}

void source_cancelled(void* data, void* source, bool primary) {
  auto* record = static_cast<SourceRecord*>(data);
  auto client = record->client.lock();
  if (primary)
    zwp_primary_selection_source_v1_destroy(static_cast<zwp_primary_selection_source_v1*>(source));
  else
    wl_data_source_destroy(static_cast<wl_data_source*>(source));
  if (client) client->clipboard.sources.erase(source);  // frees `record`
}

const wl_data_source_listener kDataSourceListener = {
    [](void*, wl_data_source*, const char*) {},
    [](void* data, wl_data_source*, const char*, std::int32_t fd) {
      auto client = static_cast<SourceRecord*>(data)->client.lock();
      if (!client) {
        ::close(fd);
        return;
      }
      serve(*client, false, fd);
    },
    [](void* data, wl_data_source* source) { source_cancelled(data, source, false); },
    [](void*, wl_data_source*) {},
    [](void*, wl_data_source*) {},
    [](void*, wl_data_source*, std::uint32_t) {},
};

const zwp_primary_selection_source_v1_listener kPrimarySourceListener = {
    [](void* data, zwp_primary_selection_source_v1*, const char*, std::int32_t fd) {
      auto client = static_cast<SourceRecord*>(data)->client.lock();
      if (!client) {
        ::close(fd);
        return;
      }
      serve(*client, true, fd);
    },
    [](void* data, zwp_primary_selection_source_v1* source) { source_cancelled(data, source, true); },
};

SelectionOffer* find_offer(std::vector<SelectionOffer>& offers, const void* object) {
  for (SelectionOffer& offer : offers)
    if (offer.object && offer.object->data == object) return &offer;
  return nullptr;
}

const wl_data_offer_listener kDataOfferListener = {
    [](void* data, wl_data_offer* offer, const char* mime_type) {
      auto client = client_from(data);
      std::string type = mime_type;
      if (type == kUriListMimeType) wl_data_offer_accept(offer, client->serials.data_device, mime_type);
      if (SelectionOffer* entry = find_offer(client->data_offers, offer)) entry->mime_types.push_back(std::move(type));
    },
    [](void*, wl_data_offer*, std::uint32_t) {},
    [](void*, wl_data_offer*, std::uint32_t) {},
};

const zwp_primary_selection_offer_v1_listener kPrimaryOfferListener = {
    [](void* data, zwp_primary_selection_offer_v1*, const char* mime_type) {
      auto client = client_from(data);
      // Whichever offer object sent it: the compositor announces one offer at a time.
      if (client->primary_data_offer) client->primary_data_offer->mime_types.emplace_back(mime_type);
    },
};

// The local files of a URI list; other lines are skipped without a word (they may be any text
// the user dragged).
std::vector<std::string> local_paths_of_uri_list(const std::string& text) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto path = desktop::local_path_of_uri(line)) paths.push_back(path->string());
    start = end + 1;
  }
  return paths;
}

void deliver_drop(const std::shared_ptr<WaylandWindowState>& window, FileDropEvent event) {
  deliver_input(window, InputEvent(std::move(event)));
}

// The main-thread half of a drag's entry: the paths of the file list, or nothing at all.
void finish_drag_entry(const std::weak_ptr<WaylandClientState>& weak_client, const std::shared_ptr<OfferObject>& offer,
                       const std::weak_ptr<WaylandWindowState>& weak_window, Point<float> position,
                       const std::optional<std::string>& text) {
  if (!text) return;
  std::vector<std::string> paths = local_paths_of_uri_list(*text);
  if (paths.empty()) {
    offer->destroy();  // text dragged from other programs never reaches the window
    return;
  }
  auto client = weak_client.lock();
  auto window = weak_window.lock();
  if (!client || !window || window->closed()) return;
  client->drag.offer = offer;
  client->drag.window = window;
  client->drag.position = position;
  client.reset();
  deliver_drop(window, FileDropEvent{FileDropEvent::Entered{position, std::move(paths)}});
}

void drag_enter(const std::shared_ptr<WaylandClientState>& client, std::uint32_t serial, wl_surface* surface, wl_fixed_t x,
                wl_fixed_t y, wl_data_offer* offer) {
  client->serials.data_device = serial;
  if (!offer) return;
  auto window = client->window_of(surface);
  if (!window) return;
  std::shared_ptr<OfferObject> object;
  if (SelectionOffer* entry = find_offer(client->data_offers, offer)) object = entry->object;
  if (!object || !object->alive()) return;
  wl_data_offer_set_actions(offer, kDragActionCopy, kDragActionCopy);
  auto pipe = make_pipe();
  if (!pipe) return;
  wl_data_offer_receive(offer, kUriListMimeType, pipe->write.get());
  pipe->write.reset();
  client->flush();
  auto fd = std::make_shared<halvo::UniqueFd>(std::move(pipe->read));
  auto read = client->common->background_executor.spawn([fd]() -> std::optional<std::string> {
    auto bytes = read_bounded(fd->get(), kDragReadDeadline, kUriListReadLimit);
    fd->reset();
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    if (!halvo::is_valid_utf8(text)) return std::nullopt;
    return text;
  });
  std::weak_ptr<WaylandClientState> weak_client = client;
  std::weak_ptr<WaylandWindowState> weak_window = window;
  Point<float> position{fixed_to_float(x), fixed_to_float(y)};
  auto shared_read = std::make_shared<Task<std::optional<std::string>>>(std::move(read));
  client->globals.foreground
      ->spawn([shared_read, object, weak_client, weak_window, position]() -> Future<void> {
        std::optional<std::string> text = co_await std::move(*shared_read);
        finish_drag_entry(weak_client, object, weak_window, position, text);
      })
      .detach();
}

// Ends the drag in progress and answers its window, or none when no drag is in progress.
std::shared_ptr<WaylandWindowState> end_drag(WaylandClientState& client, bool dropped) {
  if (!client.drag.active()) return nullptr;
  std::shared_ptr<OfferObject> offer = std::exchange(client.drag.offer, nullptr);
  auto window = client.drag.window.lock();
  client.drag.window.reset();
  if (dropped && offer->data) wl_data_offer_finish(offer->data);
  offer->destroy();
  return window;
}

const wl_data_device_listener kDataDeviceListener = {
    // data_offer
    [](void* data, wl_data_device*, wl_data_offer* offer) {
      auto client = client_from(data);
      auto object = std::make_shared<OfferObject>();
      object->data = offer;
      object->client = client->self.state;
      wl_data_offer_add_listener(offer, &kDataOfferListener, &client->self);
      client->data_offers.push_back(SelectionOffer{{}, object});
      // The evicted entry's object lives on while the current selection or a drag holds it.
      if (client->data_offers.size() > 2) client->data_offers.erase(client->data_offers.begin());
    },
    // enter
    [](void* data, wl_data_device*, std::uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y,
       wl_data_offer* offer) { drag_enter(client_from(data), serial, surface, x, y, offer); },
    // leave
    [](void* data, wl_data_device*) {
      auto client = client_from(data);
      auto window = end_drag(*client, false);
      client.reset();
      if (window) deliver_drop(window, FileDropEvent{FileDropEvent::Exited{}});
    },
    // motion
    [](void* data, wl_data_device*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
      auto client = client_from(data);
      if (!client->drag.active()) return;
      auto window = client->drag.window.lock();
      Point<float> position{fixed_to_float(x), fixed_to_float(y)};
      client->drag.position = position;
      client.reset();
      if (window) deliver_drop(window, FileDropEvent{FileDropEvent::Pending{position}});
    },
    // drop
    [](void* data, wl_data_device*) {
      auto client = client_from(data);
      Point<float> position = client->drag.position;
      auto window = end_drag(*client, true);
      client.reset();
      if (window) deliver_drop(window, FileDropEvent{FileDropEvent::Submit{position}});
    },
    // selection
    [](void* data, wl_data_device*, wl_data_offer* offer) {
      auto client = client_from(data);
      client->clipboard.current_clipboard.reset();
      if (offer)
        if (SelectionOffer* entry = find_offer(client->data_offers, offer)) client->clipboard.current_clipboard = *entry;
      client->clipboard.cached_clipboard.reset();
    },
};

const zwp_primary_selection_device_v1_listener kPrimaryDeviceListener = {
    [](void* data, zwp_primary_selection_device_v1*, zwp_primary_selection_offer_v1* offer) {
      auto client = client_from(data);
      auto object = std::make_shared<OfferObject>();
      object->primary = offer;
      object->client = client->self.state;
      zwp_primary_selection_offer_v1_add_listener(offer, &kPrimaryOfferListener, &client->self);
      client->primary_data_offer = SelectionOffer{{}, object};
    },
    [](void* data, zwp_primary_selection_device_v1*, zwp_primary_selection_offer_v1* offer) {
      auto client = client_from(data);
      client->clipboard.current_primary.reset();
      if (offer && client->primary_data_offer) client->clipboard.current_primary = *client->primary_data_offer;
      client->clipboard.cached_primary.reset();
    },
};

}  // namespace

void create_selection_devices(WaylandClientState& client) {
  if (client.clipboard.self_mime_type.empty()) client.clipboard.self_mime_type = self_mime_type(::getpid());
  if (client.data_device) wl_data_device_release(std::exchange(client.data_device, nullptr));
  if (client.primary_selection_device)
    zwp_primary_selection_device_v1_destroy(std::exchange(client.primary_selection_device, nullptr));
  if (!client.seat) return;
  if (client.globals.data_device_manager) {
    client.data_device = wl_data_device_manager_get_data_device(client.globals.data_device_manager, client.seat);
    wl_data_device_add_listener(client.data_device, &kDataDeviceListener, &client.self);
  }
  if (client.globals.primary_selection_manager) {
    client.primary_selection_device =
        zwp_primary_selection_device_manager_v1_get_device(client.globals.primary_selection_manager, client.seat);
    zwp_primary_selection_device_v1_add_listener(client.primary_selection_device, &kPrimaryDeviceListener,
                                                 &client.self);
  }
}

void release_selections(WaylandClientState& client) {
  client.drag = {};
  client.data_offers.clear();
  client.primary_data_offer.reset();
  client.clipboard.current_clipboard.reset();
  client.clipboard.current_primary.reset();
  for (auto& [source, record] : client.clipboard.sources) {
    if (record->primary)
      zwp_primary_selection_source_v1_destroy(static_cast<zwp_primary_selection_source_v1*>(source));
    else
      wl_data_source_destroy(static_cast<wl_data_source*>(source));
  }
  client.clipboard.sources.clear();
  if (client.data_device) wl_data_device_release(std::exchange(client.data_device, nullptr));
  if (client.primary_selection_device)
    zwp_primary_selection_device_v1_destroy(std::exchange(client.primary_selection_device, nullptr));
}

void write_selection(const std::shared_ptr<WaylandClientState>& client, bool primary, ClipboardItem item) {
  WaylandClientState& c = *client;
  if (primary ? (!c.globals.primary_selection_manager || !c.primary_selection_device)
              : (!c.globals.data_device_manager || !c.data_device))
    return;
  if (!c.mouse_focused_window.lock() && !c.keyboard_focused_window.lock()) return;
  (primary ? c.clipboard.own_primary : c.clipboard.own_clipboard) = std::move(item);
  std::uint32_t serial = c.serials.latest_press;
  auto record = std::make_unique<SourceRecord>(SourceRecord{client, primary});
  if (primary) {
    zwp_primary_selection_source_v1* source =
        zwp_primary_selection_device_manager_v1_create_source(c.globals.primary_selection_manager);
    zwp_primary_selection_source_v1_add_listener(source, &kPrimarySourceListener, record.get());
    for (const std::string& type : offered_text_mime_types())
      zwp_primary_selection_source_v1_offer(source, type.c_str());
    zwp_primary_selection_source_v1_offer(source, c.clipboard.self_mime_type.c_str());
    zwp_primary_selection_device_v1_set_selection(c.primary_selection_device, source, serial);
    c.clipboard.sources[source] = std::move(record);
  } else {
    wl_data_source* source = wl_data_device_manager_create_data_source(c.globals.data_device_manager);
    wl_data_source_add_listener(source, &kDataSourceListener, record.get());
    for (const std::string& type : offered_text_mime_types()) wl_data_source_offer(source, type.c_str());
    wl_data_source_offer(source, c.clipboard.self_mime_type.c_str());
    wl_data_device_set_selection(c.data_device, source, serial);
    c.clipboard.sources[source] = std::move(record);
  }
  c.flush();
}

std::optional<ClipboardItem> read_selection(const std::shared_ptr<WaylandClientState>& client, bool primary) {
  WaylandClientState& c = *client;
  std::optional<SelectionOffer>& current = primary ? c.clipboard.current_primary : c.clipboard.current_clipboard;
  std::optional<ClipboardItem>& cached = primary ? c.clipboard.cached_primary : c.clipboard.cached_clipboard;
  if (!current) return std::nullopt;
  if (cached) return cached;
  // Our own selection: the stored item itself, images and metadata included, and no pipe.
  const auto& types = current->mime_types;
  if (std::find(types.begin(), types.end(), c.clipboard.self_mime_type) != types.end())
    return primary ? c.clipboard.own_primary : c.clipboard.own_clipboard;
  // The offer is held for the reads: a selection event meanwhile cannot take it away.
  SelectionOffer offer = *current;
  std::optional<ClipboardItem> item;
  if (auto text_type = text_mime_to_read(offer.mime_types)) {
    if (auto bytes = receive(c, *offer.object, *text_type)) {
      std::string text(bytes->begin(), bytes->end());
      if (halvo::is_valid_utf8(text)) {
        item.emplace();
        item->entries.emplace_back(ClipboardString{normalize_line_ends(std::move(text)), std::nullopt});
      }
    }
  }
  if (!item) {
    for (const auto& [format, type] : image_mime_types()) {
      if (std::find(offer.mime_types.begin(), offer.mime_types.end(), type) == offer.mime_types.end()) continue;
      auto bytes = receive(c, *offer.object, type);
      if (!bytes) continue;
      std::uint64_t id = x11_input::clipboard_image_id(*bytes);
      item.emplace();
      item->entries.emplace_back(ClipboardImage{format, std::move(*bytes), id});
      break;
    }
  }
  if (item) cached = item;
  return item;
}

}  // namespace glaze::wayland
