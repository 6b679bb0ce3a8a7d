#pragma once
// libwayland-client and libwayland-cursor, opened at run time: the program starts where
// Wayland is absent. The generated protocol code calls the library's proxy functions by name;
// this back end defines those names itself (hidden inside the program) and forwards each call
// through a pointer resolved with dlsym.

#include <cstdint>
#include <optional>

#include "foundation/result.h"

struct wl_display;
struct wl_event_queue;
struct wl_proxy;
struct wl_shm;
struct wl_buffer;

namespace glaze::wayland {

// Opens "libwayland-client.so.0" (else "libwayland-client.so") once per process.
halvo::Status load_client_library();
bool client_library_loaded();

// The display calls this back end makes directly.
wl_display* display_connect_to_fd(int fd);
void display_disconnect(wl_display* display);
wl_event_queue* display_create_queue(wl_display* display);
void event_queue_destroy(wl_event_queue* queue);
int display_get_fd(wl_display* display);
int display_flush(wl_display* display);
int display_dispatch_queue_pending(wl_display* display, wl_event_queue* queue);
int display_prepare_read_queue(wl_display* display, wl_event_queue* queue);
int display_read_events(wl_display* display);
void display_cancel_read(wl_display* display);  // kept for the test clients in testing/
int display_roundtrip_queue(wl_display* display, wl_event_queue* queue);
int display_get_error(wl_display* display);
// The protocol error, when the connection failed with one: interface name, object id, code.
struct ProtocolError {
  const char* interface = nullptr;
  std::uint32_t object_id = 0;
  std::uint32_t code = 0;
};
std::optional<ProtocolError> display_protocol_error(wl_display* display);

// libwayland-cursor (same process-wide rule): none when it cannot be opened.
struct CursorImage {
  std::uint32_t width = 0, height = 0, hotspot_x = 0, hotspot_y = 0;
  wl_buffer* buffer = nullptr;
};
class CursorTheme {
 public:
  static halvo::Result<CursorTheme*> load(const char* name, int size, wl_shm* shm);
  ~CursorTheme();
  // The first image of the named cursor, or none.
  std::optional<CursorImage> first_image(const char* name);

 private:
  explicit CursorTheme(void* theme) : theme_(theme) {}
  void* theme_;
};

}  // namespace glaze::wayland
