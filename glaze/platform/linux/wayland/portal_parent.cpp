#include "glaze/platform/linux/wayland/portal_parent.h"

#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "glaze/platform/fatal.h"
#include "glaze/platform/linux/wayland/window.h"

namespace glaze::wayland {

namespace {

// One export, from the request until the dialog has answered. It holds the connection, so that
// the display outlives the export when the client goes first.
struct Export {
  std::shared_ptr<Connection> connection;
  wl_event_queue* queue = nullptr;
  zxdg_exported_v2* exported = nullptr;
  std::string handle;

  Export() = default;
  Export(const Export&) = delete;
  Export& operator=(const Export&) = delete;
  ~Export() {
    if (exported) zxdg_exported_v2_destroy(exported);
    if (queue) event_queue_destroy(queue);
    // The last holder may be the export's own thread, which the main loop does not flush for.
    display_flush(connection->display);
  }
};

const zxdg_exported_v2_listener kHandleListener = {
    [](void* data, zxdg_exported_v2*, const char* handle) { static_cast<Export*>(data)->handle = handle ? handle : ""; },
};

}  // namespace

desktop::PendingParent export_focused_window(const WaylandClientState& client) {
  auto focused = client.keyboard_focused_window.lock();
  if (!focused || !focused->surface || !client.globals.exporter) return desktop::known_parent({});
  auto record = std::make_shared<Export>();
  record->connection = client.connection;
  record->queue = display_create_queue(client.display);
  if (!record->queue) return desktop::known_parent({});
  // The handle comes on the export's own queue. A wrapper gives the new object that queue from
  // its creation, before any reader of the connection could see the answer.
  auto* exporter = static_cast<zxdg_exporter_v2*>(wl_proxy_create_wrapper(client.globals.exporter));
  if (!exporter) return desktop::known_parent({});
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(exporter), record->queue);
  record->exported = zxdg_exporter_v2_export_toplevel(exporter, focused->surface);
  wl_proxy_wrapper_destroy(exporter);
  zxdg_exported_v2_add_listener(record->exported, &kHandleListener, record.get());

  auto [sender, receiver] = oneshot<desktop::PromptParent>();
  try {
    std::thread([record = std::move(record), sender = std::move(sender)]() mutable {
      // One round trip bounds the wait: compositors send the handle as they take the export.
      const bool answered = display_roundtrip_queue(record->connection->display, record->queue) >= 0;
      if (!answered || record->handle.empty()) return;  // the sender goes unsent: no parent
      std::string identifier = "wayland:" + record->handle;
      (void)std::move(sender).send(desktop::PromptParent{std::move(identifier), std::move(record)});
    }).detach();
  } catch (const std::system_error& error) {
    // Without the thread the export and the sender are dropped: the dialog has no parent.
    log_error_at(std::string("Wayland: the window export for a portal dialog could not start: ") + error.what());
  }
  return std::move(receiver);
}

}  // namespace glaze::wayland
