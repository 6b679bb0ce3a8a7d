/*
 * Connects to the Wayland compositor, binds the protocol objects the back end needs and drives the
 * event loop that serves them. Startup is one ordered path: socket, client library, display with
 * its own queue, registry round trip, seats and outputs, loop, GPU context, the other globals, and
 * last the sources that watch the connection. Everything hangs off one shared client state, which
 * callbacks hold weakly. Afterwards, data on the socket passes through read_and_dispatch to the
 * listeners, and the requests they make are flushed before the loop waits again. Running takes the
 * loop out of the state, so a client can run only once.
 */
#include "glaze/platform/linux/wayland/client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <variant>

#include <fmt/format.h>

#include "glaze/platform/fatal.h"
#include "glaze/platform/keyboard.h"
#include "foundation/utf8.h"
#include "glaze/platform/linux/desktop/desktop_services.h"
#include "glaze/platform/linux/desktop/settings_loop.h"
#include "glaze/platform/linux/wayland/client_state.h"
#include "glaze/platform/linux/wayland/display.h"
#include "glaze/platform/linux/wayland/portal_parent.h"
#include "glaze/platform/linux/wayland/window.h"
#include "glaze/renderer/gpu_renderer.h"
#include "glaze/renderer/window_gpu_context.h"

namespace glaze::wayland {

namespace {

// Tells an unset variable (nullopt) from one set to the empty string. The text is copied, since a
// later change of the environment may invalidate the pointer getenv returned.
std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// The compositor's socket, as libwayland-client's own connect would find it.
std::variant<halvo::UniqueFd, ConnectError> connect_socket() {
  // A value that is not text names no descriptor: the display's socket is used instead.
  if (auto socket_text = environment_value("WAYLAND_SOCKET"); socket_text && halvo::is_valid_utf8(*socket_text)) {
    // An inherited descriptor takes precedence over the display's path. A text that does not parse
    // is an error and does not fall back to the path.
    auto fd = parse_socket_fd(*socket_text);
    if (!fd) return ConnectError::InvalidFd;
    if (*fd == -1) glaze::fatal("fd != -1");
    ::unsetenv("WAYLAND_SOCKET");
    // The variable is already removed, so child processes do not try to use the same connection.
    // The descriptor also becomes close-on-exec, as it had to be inheritable to get here. F_GETFD
    // fails for a number that is not an open descriptor, which is how a stale value is noticed.
    int flags = ::fcntl(*fd, F_GETFD);
    if (flags == -1 || ::fcntl(*fd, F_SETFD, flags | FD_CLOEXEC) == -1) {
      ::close(*fd);
      return ConnectError::InvalidFd;
    }
    return halvo::UniqueFd(*fd);
  }
  // Both variables are passed on as they are, set or not; a missing result means that they name no
  // socket.
  auto path = socket_path(environment_value("WAYLAND_DISPLAY"), environment_value("XDG_RUNTIME_DIR"));
  if (!path) return ConnectError::NoCompositor;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero: sun_path has 108 bytes on Linux, so 107
  // bytes fit and 108 are refused. An embedded zero would cut the name short and reach a different
  // socket, so it is refused too. The zeroed address supplies the terminator after the memcpy.
  if (path->size() >= sizeof address.sun_path || path->find('\0') != std::string::npos) return ConnectError::NoCompositor;
  std::memcpy(address.sun_path, path->data(), path->size());
  halvo::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return ConnectError::NoCompositor;
  // Every failure from here on closes the new socket through UniqueFd and is reported as a missing
  // compositor, whatever errno says.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return ConnectError::NoCompositor;
  return fd;
}

// One global as the registry listed it. The interface name is copied because the event's string
// lives only as long as the callback, while the list is read after the round trip.
struct AnnouncedGlobal {
  std::uint32_t name;
  std::string interface;
  std::uint32_t version;
};

// The registry listener's data, needed for as long as the registry can deliver events. The client
// ends up owning it, hence the weak pointer back: a shared one would keep both alive for good.
struct RegistryScan {
  std::weak_ptr<WaylandClientState> client;
  // Switches announcements from being collected to being handled at once. It is set once, directly
  // after the first round trip.
  bool initial_done = false;
  std::vector<AnnouncedGlobal> globals;
};

// A run-time announcement below its minimum is skipped with a log line: it must not stop the
// running application.
void on_runtime_global(WaylandClientState& client, std::uint32_t name, const std::string& interface, std::uint32_t version) {
  if (interface == "wl_seat") {
    if (version < 5) {
      log_error_at("Wayland: " + seat_below_required(version));
      return;
    }
    // A newly announced seat replaces the current one. Pointer and keyboard belong to the old
    // seat, so they are given up before it.
    if (client.pointer) {
      // The release request exists only from a certain version of wl_pointer on. Below it, only
      // the local proxy can be destroyed, for sending an unknown request is a protocol error that
      // ends the connection.
      if (wl_pointer_get_version(client.pointer) >= WL_POINTER_RELEASE_SINCE_VERSION)
        wl_pointer_release(client.pointer);
      else
        wl_pointer_destroy(client.pointer);
      client.pointer = nullptr;
    }
    if (client.keyboard) {
      wl_keyboard_release(client.keyboard);
      client.keyboard = nullptr;
    }
    // wl_seat has its release request since version 5, the same minimum that is checked above and
    // at startup.
    if (client.seat) wl_seat_release(client.seat);
    client.seat = nullptr;
    bind_seat(client, name, version);
    // Selection devices are made for one particular seat, so they are created again once the new
    // one is bound.
    create_selection_devices(client);
  } else if (interface == "wl_output") {
    // The done event came with version 2 of wl_output. Without it a pending record would never be
    // completed.
    if (version < 2) {
      log_error_at("Wayland: " + output_below_required(version));
      return;
    }
    bind_output(client, name, version);
  }
}

// Borrows the interface string from the event, so it must not outlive the callback. Whoever keeps
// the name has to copy it, as AnnouncedGlobal does.
struct GlobalAnnounced {
  std::uint32_t name;
  const char* interface;
  std::uint32_t version;
};
struct GlobalRemoved {
  std::uint32_t name;
};
using RegistryEvent = std::variant<GlobalAnnounced, GlobalRemoved>;

// During the initial round trip the announcements are listed (and "wl_fixes" bound at once);
// afterwards new seats and outputs are bound and everything else is ignored.
void on_registry_event(RegistryScan& scan, const RegistryEvent& event) {
  if (const auto* removed = std::get_if<GlobalRemoved>(&event)) {
    if (scan.initial_done) return;  // removed outputs stay listed; a removed seat stays in use
    // A global can vanish before the round trip ends, and binding its name later would be an
    // error. With names 1, 2 and 3 listed and 2 removed, only 1 and 3 are left to bind.
    std::erase_if(scan.globals, [&](const AnnouncedGlobal& g) { return g.name == removed->name; });
    return;
  }
  const auto& global = std::get<GlobalAnnounced>(event);
  if (!scan.initial_done) {
    scan.globals.push_back({global.name, global.interface, global.version});
    if (std::string_view(global.interface) == "wl_fixes" && global.version >= 1)
      if (auto client = scan.client.lock(); client && !client->fixes)
        client->fixes = static_cast<wl_fixes*>(wl_registry_bind(client->registry, global.name, &wl_fixes_interface, 1));
    return;
  }
  auto client = scan.client.lock();
  // The announcement may be dispatched when the client is already going away; then there is
  // nothing to bind it for.
  if (!client) return;
  on_runtime_global(*client, global.name, global.interface, global.version);
}

const wl_registry_listener kRegistryListener = {
    .global =
        [](void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
          on_registry_event(*static_cast<RegistryScan*>(data), GlobalAnnounced{name, interface, version});
        },
    .global_remove =
        [](void* data, wl_registry*, std::uint32_t name) {
          on_registry_event(*static_cast<RegistryScan*>(data), GlobalRemoved{name});
        },
};

// Only the position is kept from the geometry event; the physical size, make, model and transform
// are dropped by the listener.
struct OutputGeometry {
  Point<std::int32_t> position;
};
struct OutputMode {
  Size<std::int32_t> size;
};
// Carries no data: it marks the end of a group of output events that belong together.
struct OutputDone {};
struct OutputScale {
  std::int32_t factor;
};
struct OutputName {
  std::string name;
};
using OutputEvent = std::variant<OutputGeometry, OutputMode, OutputDone, OutputScale, OutputName>;

// Fills the output's pending record; at `done` a complete record becomes the output's.
void on_output_event(WaylandClientState& client, wl_output* output, const OutputEvent& event) {
  // Outputs are known by their protocol object id here, the same key that bind_output uses, and
  // not by their registry name.
  std::uint32_t id = wl_proxy_get_id(reinterpret_cast<wl_proxy*>(output));
  auto it = client.pending_outputs.find(id);
  // The pending entry exists from the binding until the first done. Events that come after it find
  // no entry and change nothing.
  if (it == client.pending_outputs.end()) return;
  PendingOutput& pending = it->second;
  if (const auto* geometry = std::get_if<OutputGeometry>(&event)) {
    pending.position = geometry->position;
  } else if (const auto* mode = std::get_if<OutputMode>(&event)) {
    pending.size = mode->size;
  } else if (const auto* scale = std::get_if<OutputScale>(&event)) {
    pending.scale = scale->factor;
  } else if (const auto* named = std::get_if<OutputName>(&event)) {
    pending.name = named->name;
  } else {
    // The pending entry is erased whether or not the record was complete, so an output that lacked
    // a required part at done does not get into outputs.
    if (auto record = complete_output(pending)) client.outputs[id] = *record;
    client.pending_outputs.erase(it);
  }
}

// Each slot is filled, the unused description with an empty function, because libwayland aborts
// the process when an event arrives for a null slot. The data is the client's self pointer, as
// client_from expects.
const wl_output_listener kOutputListener = {
    .geometry = [](void* data, wl_output* output, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                   std::int32_t, const char*, const char*,
                   std::int32_t) { on_output_event(*client_from(data), output, OutputGeometry{{x, y}}); },
    .mode = [](void* data, wl_output* output, std::uint32_t, std::int32_t width, std::int32_t height,
               std::int32_t) { on_output_event(*client_from(data), output, OutputMode{{width, height}}); },
    .done = [](void* data, wl_output* output) { on_output_event(*client_from(data), output, OutputDone{}); },
    .scale = [](void* data, wl_output* output,
                std::int32_t factor) { on_output_event(*client_from(data), output, OutputScale{factor}); },
    .name = [](void* data, wl_output* output,
               const char* name) { on_output_event(*client_from(data), output, OutputName{name ? name : ""}); },
    .description = [](void*, wl_output*, const char*) {},
};

// A compositor pings to see whether the client still responds, and may treat its windows as hung
// when the pong with the same serial stays out.
const xdg_wm_base_listener kShellListener = {
    [](void*, xdg_wm_base* shell, std::uint32_t serial) { xdg_wm_base_pong(shell, serial); },
};

// Binds the first announcement of `rule`'s interface; none when absent or too old.
template <typename T>
std::variant<T*, std::string> bind_global(WaylandClientState& client, const std::vector<AnnouncedGlobal>& globals,
                                          const char* interface_name, const wl_interface* interface) {
  // The rule is dereferenced without a check, so a new interface needs its entry in the rule table
  // before it is bound here.
  const GlobalRule* rule = rule_for(interface_name);
  for (const AnnouncedGlobal& global : globals) {
    if (global.interface != interface_name) continue;
    // The version is settled from the rule, what the compositor announced and what the generated
    // protocol code knows. Binding above the announced version would be a protocol error.
    auto version = bind_version(*rule, global.version, static_cast<std::uint32_t>(interface->version));
    if (!version)
      return fmt::format("UnsupportedVersion: {} announced at version {}, below {}", interface_name, global.version,
                         rule->minimum);
    void* bound = wl_registry_bind(client.registry, global.name, interface, *version);
    // Remembers the version in use, so that other code can tell which requests the bound object
    // understands.
    client.globals.versions[interface_name] = *version;
    return static_cast<T*>(bound);
  }
  return fmt::format("NotPresent: the compositor offers no {}", interface_name);
}

template <typename T>
T* optional_global(WaylandClientState& client, const std::vector<AnnouncedGlobal>& globals, const char* name,
                   const wl_interface* interface) {
  // Absent and too old look the same to the caller: both give null and the reason is dropped.
  // Users of such a global have to test it for null.
  auto bound = bind_global<T>(client, globals, name, interface);
  if (auto* value = std::get_if<T*>(&bound)) return *value;
  return nullptr;
}

// Reads what the socket has and dispatches the client's queue. libwayland wants every reader
// to announce itself first (Mesa's Vulkan WSI reads the same descriptor for its own queue):
// events already queued are dispatched until the announcement succeeds.
halvo::Status read_and_dispatch(WaylandClientState& client) {
  while (display_prepare_read_queue(client.display, client.queue) != 0) {
    if (display_dispatch_queue_pending(client.display, client.queue) < 0) break;
  }
  // EAGAIN is no failure: there was simply nothing to read.
  if (display_read_events(client.display) < 0 && errno != EAGAIN) {
    // The error is reported below from the display's state.
  }
  // Reading only sorts the events into their queues. The listeners of our queue run here, on the
  // calling thread.
  display_dispatch_queue_pending(client.display, client.queue);
  // The display keeps its first fatal error, so this one check covers both the read and the
  // dispatch above. A protocol error gives the code, interface and object; anything else is
  // described by its errno text.
  if (int code = display_get_error(client.display); code != 0) {
    std::string error;
    if (auto protocol = display_protocol_error(client.display))
      error = fmt::format("error {} on interface \"{}\" (object id {})", protocol->code,
                          protocol->interface ? protocol->interface : "unknown", protocol->object_id);
    else
      error = std::strerror(code);
    std::fprintf(stderr, "Protocol error received on display: %s\n", error.c_str());
    return halvo::fail("Protocol error received on display: " + error);
  }
  return {};
}

}  // namespace

// Sole place where the display is disconnected. It is held through a shared_ptr, so the connection
// lasts until the last holder lets go.
Connection::~Connection() {
  if (display) display_disconnect(display);
}

// For code that may run only while the client exists. A client that is gone is a programming error
// here and ends the process, where the loop callbacks quietly return.
std::shared_ptr<WaylandClientState> ClientStatePtr::get_client() const {
  auto client = state.lock();
  if (!client) glaze::fatal(kInvalidClientPointer);
  return client;
}

// The data must be the address of a ClientStatePtr, not of the client state itself; the cast
// cannot notice a mix-up.
std::shared_ptr<WaylandClientState> client_from(void* data) { return static_cast<ClientStatePtr*>(data)->get_client(); }

std::shared_ptr<WaylandWindowState> WaylandClientState::get_window(std::uint32_t surface_id) const {
  auto it = windows.find(surface_id);
  if (it == windows.end()) return nullptr;
  return it->second;
}

// Windows are keyed by the protocol id of their surface. A null surface gives no window, as does a
// surface that belongs to none, such as the cursor's.
std::shared_ptr<WaylandWindowState> WaylandClientState::window_of(wl_surface* surface) const {
  if (!surface) return nullptr;
  return get_window(wl_proxy_get_id(reinterpret_cast<wl_proxy*>(surface)));
}

void WaylandClientState::flush() {
  // EAGAIN means that the socket's buffer is full. The unsent requests stay in libwayland's buffer
  // and go out with a later flush, so it is not logged.
  if (display_flush(display) < 0 && errno != EAGAIN) log_error_at(fmt::format("Wayland: flush failed: {}", std::strerror(errno)));
}

void bind_seat(WaylandClientState& client, std::uint32_t name, std::uint32_t version) {
  auto bound = bind_version(*rule_for("wl_seat"), version, static_cast<std::uint32_t>(wl_seat_interface.version));
  // A version that cannot be used leaves the client without a new seat. During startup create
  // notices this by the null seat and fails.
  if (!bound) return;
  client.seat = static_cast<wl_seat*>(wl_registry_bind(client.registry, name, &wl_seat_interface, *bound));
  client.globals.versions["wl_seat"] = *bound;
  install_seat_listener(client, client.seat);
}

void bind_output(WaylandClientState& client, std::uint32_t name, std::uint32_t version) {
  auto bound = bind_version(*rule_for("wl_output"), version, static_cast<std::uint32_t>(wl_output_interface.version));
  if (!bound) return;
  auto* output = static_cast<wl_output*>(wl_registry_bind(client.registry, name, &wl_output_interface, *bound));
  client.globals.versions["wl_output"] = *bound;
  // Listener and pending entry are both in place before the output's first events are dispatched,
  // since nothing here reads from the connection.
  wl_output_add_listener(output, &kOutputListener, &client.self);
  std::uint32_t id = wl_proxy_get_id(reinterpret_cast<wl_proxy*>(output));
  client.output_objects[id] = output;
  client.pending_outputs[id] = PendingOutput{};
}

// Tears down from the users to what they use: windows, selections and input objects first, then
// the globals they were made from, then the registry, the loop and the queue. A new protocol
// object belongs ahead of the global that created it.
WaylandClientState::~WaylandClientState() {
  windows.clear();
  release_selections(*this);
  release_activation_tokens(*this);
  clear_keyboard_state(*this);
  if (text_input) zwp_text_input_v3_destroy(text_input);
  if (cursor_shape_device) wp_cursor_shape_device_v1_destroy(cursor_shape_device);
  if (pointer) wl_pointer_destroy(pointer);
  if (keyboard) wl_keyboard_destroy(keyboard);
  if (cursor.surface) wl_surface_destroy(cursor.surface);
  cursor.theme.reset();
  for (auto& [id, output] : output_objects) wl_output_destroy(output);
  if (seat) wl_seat_destroy(seat);
  if (globals.compositor) wl_compositor_destroy(globals.compositor);
  if (globals.shm) wl_shm_destroy(globals.shm);
  if (globals.shell) xdg_wm_base_destroy(globals.shell);
  if (globals.activation) xdg_activation_v1_destroy(globals.activation);
  if (globals.exporter) zxdg_exporter_v2_destroy(globals.exporter);
  if (globals.cursor_shape_manager) wp_cursor_shape_manager_v1_destroy(globals.cursor_shape_manager);
  if (globals.data_device_manager) wl_data_device_manager_destroy(globals.data_device_manager);
  if (globals.primary_selection_manager) zwp_primary_selection_device_manager_v1_destroy(globals.primary_selection_manager);
  if (globals.viewporter) wp_viewporter_destroy(globals.viewporter);
  if (globals.fractional_scale_manager) wp_fractional_scale_manager_v1_destroy(globals.fractional_scale_manager);
  if (globals.decoration_manager) zxdg_decoration_manager_v1_destroy(globals.decoration_manager);
  if (globals.text_input_manager) zwp_text_input_manager_v3_destroy(globals.text_input_manager);
  if (globals.blur_manager) org_kde_kwin_blur_manager_destroy(globals.blur_manager);
  if (fixes) wl_fixes_destroy(fixes);
  if (registry) wl_registry_destroy(registry);
  // The destroy requests above are only buffered. This sends them while the connection is still
  // open.
  if (display) flush();
  // The loop goes before the connection whose descriptor it watches.
  loop.reset();
  // Proxies must be gone before the queue they are attached to, so this comes after the registry
  // and everything bound through it.
  if (queue) event_queue_destroy(queue);
  gpu_context.reset();
}

// Any failure returns early and leaves the cleanup to the destructors, which is why the state's
// destructor tests its pointers before use. The order of the steps matters, as later ones use what
// earlier ones stored.
halvo::Result<std::shared_ptr<WaylandClient>> WaylandClient::create(linux_platform::LinuxCommonOptions options) {
  auto socket = connect_socket();
  if (auto* error = std::get_if<ConnectError>(&socket)) return halvo::fail(describe(*error));
  halvo::UniqueFd fd = std::move(std::get<halvo::UniqueFd>(socket));
  // The client library is loaded at run time, so this has to succeed before the first call into
  // it. The socket comes first: when both are missing, the missing compositor is what gets
  // reported.
  if (auto loaded = load_client_library(); !loaded)
    return halvo::fail(describe(ConnectError::NoWaylandLib) + ": " + loaded.error().describe());
  // Our trace flag is on only for exactly "1" or "client". libwayland-client reads
  // WAYLAND_DEBUG itself while it connects and may take other values too ("1x" holds a "1");
  // that trace is left to the library, for hiding the value from it would mean writing the
  // environment while other threads may read it.
  const bool trace = protocol_trace_requested(environment_value("WAYLAND_DEBUG"));
  wl_display* display = display_connect_to_fd(fd.get());
  if (!display) glaze::fatal("libwayland-client failed to allocate the Wayland display");
  // The display owns the descriptor from here.
  (void)fd.release();

  auto state = std::make_shared<WaylandClientState>();
  // Has to be set before the first listener is installed, as the listeners find the client through
  // it. It is a weak reference, so the state does not keep itself alive.
  state->self.state = state;
  // From here the display is disconnected on every return path, through the state that holds this
  // connection.
  state->connection = std::make_shared<Connection>(display, trace);
  state->display = display;
  // A queue of our own keeps our events apart from those of other users of the same connection,
  // such as the Vulkan WSI.
  state->queue = display_create_queue(display);
  state->globals.queue = state->queue;

  auto scan = std::make_unique<RegistryScan>();
  scan->client = state;
  state->registry = wl_display_get_registry(display);
  // Objects bound through the registry inherit its queue, so this one call puts all the globals on
  // ours. It must come before the round trip, which waits on that queue.
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(state->registry), state->queue);
  wl_registry_add_listener(state->registry, &kRegistryListener, scan.get());
  if (display_roundtrip_queue(display, state->queue) < 0)
    return halvo::fail(fmt::format("Wayland registry round trip failed: {}", std::strerror(display_get_error(display))));
  // Any announcement dispatched after this is treated as a run-time one.
  scan->initial_done = true;

  for (const AnnouncedGlobal& global : scan->globals) {
    if (global.interface == "wl_seat") {
      if (global.version < 5) glaze::fatal(seat_below_required(global.version));
      // With several seats the last one announced stays: for seats named 4 and 9, the proxy for 4
      // is destroyed and 9 is used.
      if (state->seat) wl_seat_destroy(state->seat);
      bind_seat(*state, global.name, global.version);
    } else if (global.interface == "wl_output") {
      if (global.version < 2) glaze::fatal(output_below_required(global.version));
      bind_output(*state, global.name, global.version);
    }
  }

  auto loop = HALVO_TRY(linux_platform::EventLoop::create());
  state->loop = std::move(loop);
  // A plain pointer that still reaches the loop after run has moved the ownership out of the
  // state.
  state->loop_handle = state->loop.get();
  state->stop = state->loop->stop_signal();
  auto [common, receiver] = linux_platform::LinuxCommon::create(state->stop, std::move(options));
  state->common = std::move(common);
  // The receiver is placed on the heap so that its address holds: the callback below captures it
  // as a raw pointer, as it does the loop.
  state->receiver = std::make_unique<linux_platform::MainReceiver>(std::move(receiver));
  const linux_platform::MainReceiver* source = state->receiver.get();
  linux_platform::EventLoop* loop_handle = state->loop_handle;
  if (auto added = state->loop->add_fd(source->fd(), [source, loop_handle]() -> halvo::Result<linux_platform::SourceAction> {
        linux_platform::queue_main_thread_round(*source, *loop_handle);
        return linux_platform::SourceAction::Keep;
      });
      !added)
    return std::unexpected(std::move(added.error()).with_context("Failed to register the main-thread queue"));

  // A missing GPU ends startup before the remaining globals are bound.
  auto gpu = gpu::create_window_gpu_context();
  if (!gpu) return std::unexpected(halvo::Error(gpu.error()).with_context("Unable to init GPU context"));
  state->gpu_context = std::make_shared<gpu::GpuContext>(std::move(*gpu));

  // A seat is required, not optional: the selection devices and the copy in globals below depend
  // on it.
  if (!state->seat) return halvo::fail("NotPresent: the compositor offers no wl_seat");
  state->globals.foreground = state->common->foreground_executor;
  state->globals.seat = state->seat;
  WaylandGlobals& g = state->globals;
  const auto& announced = scan->globals;
  g.activation = optional_global<xdg_activation_v1>(*state, announced, "xdg_activation_v1", &xdg_activation_v1_interface);
  g.exporter = optional_global<zxdg_exporter_v2>(*state, announced, "zxdg_exporter_v2", &zxdg_exporter_v2_interface);
  {
    // Compositor, shared memory and shell are the globals that startup cannot do without. Their
    // absence, or too old a version, fails with the text from bind_global instead of leaving a
    // null.
    auto bound = bind_global<wl_compositor>(*state, announced, "wl_compositor", &wl_compositor_interface);
    if (auto* error = std::get_if<std::string>(&bound)) return halvo::fail(*error);
    g.compositor = std::get<wl_compositor*>(bound);
  }
  g.cursor_shape_manager = optional_global<wp_cursor_shape_manager_v1>(
      *state, announced, "wp_cursor_shape_manager_v1", &wp_cursor_shape_manager_v1_interface);
  g.data_device_manager =
      optional_global<wl_data_device_manager>(*state, announced, "wl_data_device_manager", &wl_data_device_manager_interface);
  g.primary_selection_manager = optional_global<zwp_primary_selection_device_manager_v1>(
      *state, announced, "zwp_primary_selection_device_manager_v1", &zwp_primary_selection_device_manager_v1_interface);
  {
    auto bound = bind_global<wl_shm>(*state, announced, "wl_shm", &wl_shm_interface);
    if (auto* error = std::get_if<std::string>(&bound)) return halvo::fail(*error);
    g.shm = std::get<wl_shm*>(bound);
  }
  {
    auto bound = bind_global<xdg_wm_base>(*state, announced, "xdg_wm_base", &xdg_wm_base_interface);
    if (auto* error = std::get_if<std::string>(&bound)) return halvo::fail(*error);
    g.shell = std::get<xdg_wm_base*>(bound);
    // The data is null because answering a ping needs only the shell and the serial.
    xdg_wm_base_add_listener(g.shell, &kShellListener, nullptr);
  }
  g.viewporter = optional_global<wp_viewporter>(*state, announced, "wp_viewporter", &wp_viewporter_interface);
  g.fractional_scale_manager = optional_global<wp_fractional_scale_manager_v1>(
      *state, announced, "wp_fractional_scale_manager_v1", &wp_fractional_scale_manager_v1_interface);
  g.decoration_manager = optional_global<zxdg_decoration_manager_v1>(*state, announced, "zxdg_decoration_manager_v1",
                                                                     &zxdg_decoration_manager_v1_interface);
  g.text_input_manager = optional_global<zwp_text_input_manager_v3>(*state, announced, "zwp_text_input_manager_v3",
                                                                    &zwp_text_input_manager_v3_interface);
  g.blur_manager = optional_global<org_kde_kwin_blur_manager>(*state, announced, "org_kde_kwin_blur_manager",
                                                              &org_kde_kwin_blur_manager_interface);

  // The cursor and the selection devices build on globals and the seat, so they are set up only
  // after the binding is done.
  cursor_init(*state);
  create_selection_devices(*state);

  // The callbacks below are stored in objects that the state owns, directly or through common. A
  // shared pointer in them would form a cycle and the client would never be destroyed.
  std::weak_ptr<WaylandClientState> weak = state;
  // Desktop services that are already present are kept; the default ones are made only when there
  // are none.
  if (!state->common->desktop)
    state->common->desktop = std::make_shared<desktop::LinuxDesktopServices>(
        state->common->foreground_executor, state->common->background_executor, desktop::LinuxDesktopServices::ParentIdentifier([weak] {
          auto client = weak.lock();
          return client ? export_focused_window(*client) : desktop::known_parent({});
        }));
  auto registered = desktop::register_settings_source(
      *state->loop, desktop::XDPEventSource::create(), [weak](const desktop::XDPEvent& event) {
        auto client = weak.lock();
        if (!client) return;
        if (const auto* appearance = std::get_if<desktop::WindowAppearanceEvent>(&event)) {
          apply_appearance(*client, appearance->appearance);
        } else if (const auto* theme = std::get_if<desktop::CursorThemeEvent>(&event)) {
          // Theme and size arrive as separate events in either order, so each one updates only its
          // own part of the cursor.
          client->cursor.load_theme(theme->theme);
        } else if (const auto* size = std::get_if<desktop::CursorSizeEvent>(&event)) {
          client->cursor.size = size->size;
          client->cursor.set_load_size(size->size);
        }
      });
  if (!registered) return std::unexpected(std::move(registered.error()).with_context("Failed to initialize XDP event source: "));
  state->click.last_click = std::chrono::steady_clock::now();

  // The registry listener still holds the scan's raw address. The state takes over the ownership
  // here, without moving the object, so run-time announcements keep finding it.
  state->registry_scan = std::shared_ptr<RegistryScan>(std::move(scan));
  // Runs each time before the loop sleeps. The order is dispatch, then flush: requests made by the
  // handlers have to be sent before the wait, or the compositor's answer to them would never wake
  // the loop.
  state->loop->set_before_wait([weak]() -> halvo::Status {
    auto client = weak.lock();
    if (!client) return {};
    // Events another reader (the Vulkan WSI) queued for us are handled before the wait.
    if (display_dispatch_queue_pending(client->display, client->queue) < 0) return read_and_dispatch(*client);
    client->flush();
    return {};
  });
  if (auto added = state->loop->add_fd(display_get_fd(display), [weak]() -> halvo::Result<linux_platform::SourceAction> {
        auto client = weak.lock();
        // Takes the descriptor out of the loop when the client is gone, instead of being called
        // again for data nobody reads.
        if (!client) return linux_platform::SourceAction::Remove;
        // A broken connection is passed to the loop as an error, and the flush is skipped.
        HALVO_TRY_STATUS(read_and_dispatch(*client));
        client->flush();
        return linux_platform::SourceAction::Keep;
      });
      !added)
    return std::unexpected(std::move(added.error()).with_context("Failed to register the Wayland connection"));
  // Sends the bindings made since the round trip without waiting for the loop to start.
  state->flush();
  return std::shared_ptr<WaylandClient>(new WaylandClient(std::move(state)));
}

WaylandClient::~WaylandClient() = default;

linux_platform::LinuxCommon& WaylandClient::common() { return *state_->common; }

void WaylandClient::run(LaunchCallback on_launch) {
  // The launch callback runs while the state still owns the loop, so pump_until works inside it.
  on_launch();
  // Frees what the callback captured now; otherwise it would stay alive for as long as the
  // application runs.
  on_launch = nullptr;
  // Moving the loop out marks the client as running. A second call finds null and ends the
  // process, and pump_until returns false from here on.
  std::unique_ptr<linux_platform::EventLoop> loop = std::move(state_->loop);
  if (!loop) glaze::fatal(kAppAlreadyRunning);
  if (auto ran = loop->run(); !ran) log_error_at(ran.error().describe());
  // Cleared before the loop is destroyed, so that nobody can reach a dead loop through it. The
  // quit callback then runs without a loop, also when the loop ended with an error.
  state_->loop_handle = nullptr;
  loop.reset();
  call_quit_callback();
}

bool WaylandClient::pump_until(const std::function<bool()>& done, Duration deadline) {
  // False when the loop has been taken by run; the condition is then not even tried.
  return state_->loop && state_->loop->pump_until(done, deadline);
}

std::vector<std::shared_ptr<PlatformDisplay>> WaylandClient::displays() {
  std::vector<std::shared_ptr<PlatformDisplay>> result;
  // Only outputs whose record was completed are listed. Each call builds new display objects from
  // the records.
  for (const auto& [id, output] : state_->outputs) result.push_back(std::make_shared<WaylandDisplay>(id, output));
  return result;
}

std::optional<AnyWindowHandle> WaylandClient::active_window() {
  // The focused window is held weakly, so one that has been destroyed counts as no active window.
  auto window = state_->keyboard_focused_window.lock();
  if (!window) return std::nullopt;
  return window_handle_of(*window);
}

halvo::Result<std::unique_ptr<PlatformWindow>> WaylandClient::open_window(AnyWindowHandle handle,
                                                                          const WindowOptions& options) {
  auto window = HALVO_TRY(WaylandWindow::create(state_, handle, options));
  return std::unique_ptr<PlatformWindow>(std::move(window));
}

std::string WaylandClient::compositor_name() { return kCompositorName; }

// The namespace is spelled out because the member of the same name would otherwise hide the free
// function.
void WaylandClient::set_cursor_style(CursorStyle style) { wayland::set_cursor_style(state_, style); }

bool WaylandClient::should_auto_hide_scrollbars() { return state_->common->auto_hide_scrollbars; }

// The flag picks the selection in all four calls: true for the primary one, false for the
// clipboard.
void WaylandClient::write_to_primary(ClipboardItem item) { write_selection(state_, true, std::move(item)); }
void WaylandClient::write_to_clipboard(ClipboardItem item) { write_selection(state_, false, std::move(item)); }
std::optional<ClipboardItem> WaylandClient::read_from_primary() { return read_selection(state_, true); }
std::optional<ClipboardItem> WaylandClient::read_from_clipboard() { return read_selection(state_, false); }

// Goes through an activation token when a window of ours has the pointer, and opens directly
// otherwise.
void WaylandClient::open_url(const std::string& url) { open_url_with_activation(state_, url); }
void WaylandClient::reveal_path(const std::filesystem::path& path) { reveal_path_with_activation(state_, path.string()); }

std::unique_ptr<PlatformKeyboardLayout> WaylandClient::keyboard_layout() {
  // A snapshot of the current name: an object handed out earlier is not what a later layout change
  // updates.
  return std::make_unique<NamedKeyboardLayout>(state_->keyboard_layout_name);
}

}  // namespace glaze::wayland
