#pragma once
// A scripted Wayland compositor in a thread of the test process. It announces the globals it is
// given (at versions of its choosing, above what a client knows if asked), answers the seat's
// keyboard with the keymaps it is given, and records what the client asked for.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace halvo::testing {

struct FakeGlobal {
  std::string interface;
  std::uint32_t version = 1;
};

// A keymap the seat's keyboard receives: the text (or none for a descriptor of `size` zero
// bytes), and the size announced.
struct FakeKeymap {
  std::string text;
  std::uint32_t announced_size = 0;
};

struct FakeCompositorOptions {
  std::vector<FakeGlobal> globals;
  std::uint32_t seat_capabilities = 3;  // pointer and keyboard
  std::vector<FakeKeymap> keymaps;      // sent in order when the client asks for its keyboard
  bool send_export_handles = true;      // false: an exported toplevel never gets its handle
};

// What a script running on the compositor's thread can reach: the client's latest objects
// (none until the client made them). Resources are libwayland-server's `wl_resource`.
struct FakeObjects {
  void* surface = nullptr;     // the last xdg toplevel's wl_surface
  void* xdg_surface = nullptr;
  void* toplevel = nullptr;
  void* pointer = nullptr;
  void* keyboard = nullptr;
  void* text_input = nullptr;
  void* data_device = nullptr;
  void* primary_device = nullptr;
  void* decoration = nullptr;        // the last toplevel decoration
  void* fractional_scale = nullptr;  // the last surface's fractional-scale object
  std::vector<void*> tokens;         // committed activation tokens not answered yet, in order
  std::uint32_t next_serial = 100;
  void* server = nullptr;  // the compositor's state, for the helpers below
};

// On the compositor's thread. A new offer (a wl_data_offer, or with `primary` a primary
// selection offer) announced to the client with its types. A receive of a type in `contents`
// gets those bytes and the end of the stream; any other type a stream that never ends (the
// writer keeps the descriptor open and writes nothing), as a stalled program would.
void* fake_offer(FakeObjects& objects, bool primary, const std::vector<std::string>& types,
                 std::map<std::string, std::string> contents);
// Answers the oldest committed activation token with `text`.
void fake_token_done(FakeObjects& objects, const std::string& text);

struct FakeRecord {
  int acked_configures = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> min_sizes;  // xdg_toplevel.set_min_size, in order
  std::vector<std::pair<std::int32_t, std::int32_t>> max_sizes;
  std::vector<std::string> text_input_requests;
  std::vector<std::pair<std::string, std::uint32_t>> binds;  // interface and version bound
  std::vector<std::uint32_t> cursor_shapes;
  struct CursorRequest {
    std::uint32_t serial = 0;
    bool surface = false;
    std::int32_t hotspot_x = 0, hotspot_y = 0;
  };
  std::vector<CursorRequest> set_cursor;  // wl_pointer.set_cursor, in order
  int keyboards = 0;
  int pointers = 0;
  std::vector<std::uint32_t> decoration_modes;                               // set_mode, in order
  std::vector<std::pair<std::int32_t, std::int32_t>> viewport_destinations;  // set_destination
  std::vector<std::uint32_t> selection_serials;                              // wl_data_device.set_selection
  std::vector<std::uint32_t> primary_selection_serials;
  std::vector<std::string> offer_requests;  // "accept <serial> <type>", "set_actions 1 1", "receive <type>", ...
  struct TokenRequest {
    std::optional<std::uint32_t> serial;
    std::optional<std::string> app_id;
    bool surface = false;
  };
  std::vector<TokenRequest> tokens;      // committed activation tokens, in order
  std::vector<std::string> activations;  // the tokens of xdg_activation_v1.activate
  std::vector<std::string> exported_handles;  // zxdg_exporter_v2.export_toplevel, the handles sent
  int exports_destroyed = 0;                  // zxdg_exported_v2.destroy
};

class FakeCompositor {
 public:
  static Result<std::unique_ptr<FakeCompositor>> start(FakeCompositorOptions options);
  ~FakeCompositor();
  FakeCompositor(const FakeCompositor&) = delete;
  FakeCompositor& operator=(const FakeCompositor&) = delete;

  // The client's end of the connection, for WAYLAND_SOCKET (handed over once).
  UniqueFd take_client_socket() { return std::move(client_socket_); }
  FakeRecord record() const;
  // Runs `script` on the compositor's thread with the client's objects, then flushes.
  void run(std::function<void(FakeObjects&)> script);

  // The keymap text of the "us" layout (xkbcommon), with its terminating zero.
  static std::string us_keymap();

  struct Server;  // the compositor thread's state (fake_compositor.cpp)

 private:
  FakeCompositor() = default;
  std::unique_ptr<Server> server_;
  UniqueFd client_socket_;
};

}  // namespace halvo::testing
