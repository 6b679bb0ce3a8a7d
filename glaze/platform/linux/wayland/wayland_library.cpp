#include "glaze/platform/linux/wayland/wayland_library.h"

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <string>

// The proxy functions defined at the end stay inside the program.
#pragma GCC visibility push(hidden)
#include <wayland-client-core.h>
#pragma GCC visibility pop
#include <wayland-cursor.h>

#include "glaze/platform/fatal.h"

namespace glaze::wayland {

namespace {

struct ClientFunctions {
  decltype(&::wl_display_connect_to_fd) connect_to_fd = nullptr;
  decltype(&::wl_display_disconnect) disconnect = nullptr;
  decltype(&::wl_display_create_queue) create_queue = nullptr;
  decltype(&::wl_event_queue_destroy) queue_destroy = nullptr;
  decltype(&::wl_display_get_fd) get_fd = nullptr;
  decltype(&::wl_display_flush) flush = nullptr;
  decltype(&::wl_display_dispatch_queue_pending) dispatch_queue_pending = nullptr;
  decltype(&::wl_display_prepare_read_queue) prepare_read_queue = nullptr;
  decltype(&::wl_display_read_events) read_events = nullptr;
  decltype(&::wl_display_cancel_read) cancel_read = nullptr;
  decltype(&::wl_display_roundtrip_queue) roundtrip_queue = nullptr;
  decltype(&::wl_display_get_error) get_error = nullptr;
  decltype(&::wl_display_get_protocol_error) get_protocol_error = nullptr;
  decltype(&::wl_proxy_marshal_array_flags) marshal_array_flags = nullptr;
  decltype(&::wl_proxy_add_listener) add_listener = nullptr;
  decltype(&::wl_proxy_set_user_data) set_user_data = nullptr;
  decltype(&::wl_proxy_get_user_data) get_user_data = nullptr;
  decltype(&::wl_proxy_get_version) get_version = nullptr;
  decltype(&::wl_proxy_get_id) get_id = nullptr;
  decltype(&::wl_proxy_destroy) destroy = nullptr;
  decltype(&::wl_proxy_set_queue) set_queue = nullptr;
  decltype(&::wl_proxy_get_listener) get_listener = nullptr;
  decltype(&::wl_proxy_create_wrapper) create_wrapper = nullptr;
  decltype(&::wl_proxy_wrapper_destroy) wrapper_destroy = nullptr;
};

struct CursorFunctions {
  decltype(&::wl_cursor_theme_load) theme_load = nullptr;
  decltype(&::wl_cursor_theme_destroy) theme_destroy = nullptr;
  decltype(&::wl_cursor_theme_get_cursor) get_cursor = nullptr;
  decltype(&::wl_cursor_image_get_buffer) image_get_buffer = nullptr;
};

ClientFunctions client_fns;
bool client_loaded = false;
std::once_flag client_once;
std::string client_error;

CursorFunctions cursor_fns;
bool cursor_loaded = false;
std::once_flag cursor_once;

template <typename T>
bool resolve_symbol(void* library, const char* name, T& slot) {
  slot = reinterpret_cast<T>(::dlsym(library, name));
  return slot != nullptr;
}

void open_client() {
  void* library = ::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!library) library = ::dlopen("libwayland-client.so", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    client_error = "the Wayland client library (libwayland-client.so.0) could not be loaded";
    return;
  }
  bool ok = resolve_symbol(library, "wl_display_connect_to_fd", client_fns.connect_to_fd) &&
            resolve_symbol(library, "wl_display_disconnect", client_fns.disconnect) &&
            resolve_symbol(library, "wl_display_create_queue", client_fns.create_queue) &&
            resolve_symbol(library, "wl_event_queue_destroy", client_fns.queue_destroy) &&
            resolve_symbol(library, "wl_display_get_fd", client_fns.get_fd) &&
            resolve_symbol(library, "wl_display_flush", client_fns.flush) &&
            resolve_symbol(library, "wl_display_dispatch_queue_pending", client_fns.dispatch_queue_pending) &&
            resolve_symbol(library, "wl_display_prepare_read_queue", client_fns.prepare_read_queue) &&
            resolve_symbol(library, "wl_display_read_events", client_fns.read_events) &&
            resolve_symbol(library, "wl_display_cancel_read", client_fns.cancel_read) &&
            resolve_symbol(library, "wl_display_roundtrip_queue", client_fns.roundtrip_queue) &&
            resolve_symbol(library, "wl_display_get_error", client_fns.get_error) &&
            resolve_symbol(library, "wl_display_get_protocol_error", client_fns.get_protocol_error) &&
            resolve_symbol(library, "wl_proxy_marshal_array_flags", client_fns.marshal_array_flags) &&
            resolve_symbol(library, "wl_proxy_add_listener", client_fns.add_listener) &&
            resolve_symbol(library, "wl_proxy_set_user_data", client_fns.set_user_data) &&
            resolve_symbol(library, "wl_proxy_get_user_data", client_fns.get_user_data) &&
            resolve_symbol(library, "wl_proxy_get_version", client_fns.get_version) &&
            resolve_symbol(library, "wl_proxy_get_id", client_fns.get_id) &&
            resolve_symbol(library, "wl_proxy_destroy", client_fns.destroy) &&
            resolve_symbol(library, "wl_proxy_set_queue", client_fns.set_queue) &&
            resolve_symbol(library, "wl_proxy_get_listener", client_fns.get_listener) &&
            resolve_symbol(library, "wl_proxy_create_wrapper", client_fns.create_wrapper) &&
            resolve_symbol(library, "wl_proxy_wrapper_destroy", client_fns.wrapper_destroy);
  if (!ok) {
    client_error = "the Wayland client library lacks a function this back end needs";
    return;
  }
  client_loaded = true;
}

const ClientFunctions& library_functions() {
  if (!client_loaded) glaze::fatal("the Wayland client library is used before it was loaded");
  return client_fns;
}

void open_cursor() {
  void* library = ::dlopen("libwayland-cursor.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!library) library = ::dlopen("libwayland-cursor.so", RTLD_NOW | RTLD_LOCAL);
  if (!library) return;
  cursor_loaded = resolve_symbol(library, "wl_cursor_theme_load", cursor_fns.theme_load) &&
                  resolve_symbol(library, "wl_cursor_theme_destroy", cursor_fns.theme_destroy) &&
                  resolve_symbol(library, "wl_cursor_theme_get_cursor", cursor_fns.get_cursor) &&
                  resolve_symbol(library, "wl_cursor_image_get_buffer", cursor_fns.image_get_buffer);
}

// The request's arguments, read from the variadic list by its signature as libwayland itself
// does ('?' marks a nullable argument, digits the version the request appeared in).
constexpr int kMaxArguments = 20;

int arguments_from_va_list(const char* signature, wl_argument* arguments, va_list list) {
  int count = 0;
  for (const char* s = signature; *s; ++s) {
    if (*s == '?' || (*s >= '0' && *s <= '9')) continue;
    if (count == kMaxArguments) glaze::fatal("a Wayland request has more than 20 arguments");
    wl_argument& a = arguments[count++];
    switch (*s) {
      case 'i': a.i = va_arg(list, std::int32_t); break;
      case 'u': a.u = va_arg(list, std::uint32_t); break;
      case 'f': a.f = va_arg(list, wl_fixed_t); break;
      case 's': a.s = va_arg(list, const char*); break;
      case 'o': a.o = va_arg(list, wl_object*); break;
      case 'n': a.o = va_arg(list, wl_object*); break;
      case 'a': a.a = va_arg(list, wl_array*); break;
      case 'h': a.h = va_arg(list, std::int32_t); break;
      default: glaze::fatal("a Wayland request signature holds an unknown type");
    }
  }
  return count;
}

}  // namespace

halvo::Status load_client_library() {
  std::call_once(client_once, open_client);
  if (!client_loaded) return halvo::fail(client_error);
  return {};
}

bool client_library_loaded() { return client_loaded; }

wl_display* display_connect_to_fd(int fd) { return library_functions().connect_to_fd(fd); }
void display_disconnect(wl_display* display) { library_functions().disconnect(display); }
wl_event_queue* display_create_queue(wl_display* display) { return library_functions().create_queue(display); }
void event_queue_destroy(wl_event_queue* queue) { library_functions().queue_destroy(queue); }
int display_get_fd(wl_display* display) { return library_functions().get_fd(display); }
int display_flush(wl_display* display) { return library_functions().flush(display); }
int display_dispatch_queue_pending(wl_display* display, wl_event_queue* queue) {
  return library_functions().dispatch_queue_pending(display, queue);
}
int display_prepare_read_queue(wl_display* display, wl_event_queue* queue) {
  return library_functions().prepare_read_queue(display, queue);
}
int display_read_events(wl_display* display) { return library_functions().read_events(display); }
void display_cancel_read(wl_display* display) { library_functions().cancel_read(display); }
int display_roundtrip_queue(wl_display* display, wl_event_queue* queue) { return library_functions().roundtrip_queue(display, queue); }
int display_get_error(wl_display* display) { return library_functions().get_error(display); }

std::optional<ProtocolError> display_protocol_error(wl_display* display) {
  const wl_interface* interface = nullptr;
  std::uint32_t id = 0;
  std::uint32_t code = library_functions().get_protocol_error(display, &interface, &id);
  if (code == 0 && interface == nullptr) return std::nullopt;
  return ProtocolError{interface ? interface->name : nullptr, id, code};
}

halvo::Result<CursorTheme*> CursorTheme::load(const char* name, int size, wl_shm* shm) {
  std::call_once(cursor_once, open_cursor);
  if (!cursor_loaded) return halvo::fail("the Wayland cursor library (libwayland-cursor.so.0) could not be loaded");
  wl_cursor_theme* theme = cursor_fns.theme_load(name, size, shm);
  if (!theme) return halvo::fail(std::string("the cursor theme ") + (name ? name : "(default)") + " could not be loaded at size " + std::to_string(size));
  return new CursorTheme(theme);
}

CursorTheme::~CursorTheme() { cursor_fns.theme_destroy(static_cast<wl_cursor_theme*>(theme_)); }

std::optional<CursorImage> CursorTheme::first_image(const char* name) {
  wl_cursor* found = cursor_fns.get_cursor(static_cast<wl_cursor_theme*>(theme_), name);
  if (!found || found->image_count == 0) return std::nullopt;
  wl_cursor_image* image = found->images[0];
  wl_buffer* buffer = cursor_fns.image_get_buffer(image);
  if (!buffer) return std::nullopt;
  return CursorImage{image->width, image->height, image->hotspot_x, image->hotspot_y, buffer};
}

}  // namespace glaze::wayland

// The names the generated protocol code calls, kept inside the program so that the real
// library's users in this process (Mesa's Vulkan WSI) keep binding to the library itself.
extern "C" {

__attribute__((visibility("hidden"))) wl_proxy* wl_proxy_marshal_flags(wl_proxy* proxy, std::uint32_t opcode,
                                                                      const wl_interface* interface,
                                                                      std::uint32_t version, std::uint32_t flags, ...) {
  // A proxy begins with libwayland's object record, whose first field is the interface; the
  // client library has no accessor for it before 1.22.
  const wl_interface* own = *reinterpret_cast<const wl_interface* const*>(proxy);
  wl_argument arguments[20];
  va_list list;
  va_start(list, flags);
  glaze::wayland::arguments_from_va_list(own->methods[opcode].signature, arguments, list);
  va_end(list);
  return glaze::wayland::library_functions().marshal_array_flags(proxy, opcode, interface, version, flags, arguments);
}

__attribute__((visibility("hidden"))) int wl_proxy_add_listener(wl_proxy* proxy, void (**implementation)(void),
                                                               void* data) {
  return glaze::wayland::library_functions().add_listener(proxy, implementation, data);
}
__attribute__((visibility("hidden"))) void wl_proxy_set_user_data(wl_proxy* proxy, void* data) {
  glaze::wayland::library_functions().set_user_data(proxy, data);
}
__attribute__((visibility("hidden"))) void* wl_proxy_get_user_data(wl_proxy* proxy) {
  return glaze::wayland::library_functions().get_user_data(proxy);
}
__attribute__((visibility("hidden"))) std::uint32_t wl_proxy_get_version(wl_proxy* proxy) {
  return glaze::wayland::library_functions().get_version(proxy);
}
__attribute__((visibility("hidden"))) std::uint32_t wl_proxy_get_id(wl_proxy* proxy) {
  return glaze::wayland::library_functions().get_id(proxy);
}
__attribute__((visibility("hidden"))) void wl_proxy_destroy(wl_proxy* proxy) { glaze::wayland::library_functions().destroy(proxy); }
__attribute__((visibility("hidden"))) void wl_proxy_set_queue(wl_proxy* proxy, wl_event_queue* queue) {
  glaze::wayland::library_functions().set_queue(proxy, queue);
}
__attribute__((visibility("hidden"))) const void* wl_proxy_get_listener(wl_proxy* proxy) {
  return glaze::wayland::library_functions().get_listener(proxy);
}
__attribute__((visibility("hidden"))) void* wl_proxy_create_wrapper(void* proxy) {
  return glaze::wayland::library_functions().create_wrapper(proxy);
}
__attribute__((visibility("hidden"))) void wl_proxy_wrapper_destroy(void* wrapper) {
  glaze::wayland::library_functions().wrapper_destroy(wrapper);
}

}  // extern "C"
