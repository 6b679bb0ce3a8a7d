#pragma once
// The RFB 3.8 client of the remote desktop: the handshake, update requests, key and pointer
// messages with the bookkeeping that releases what the client holds, and the reader that
// decodes Raw, CopyRect, ZRLE and DesktopSize into a local framebuffer with strict bounds and
// publishes an immutable snapshot after every update. Anything else ends the connection.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "foundation/result.h"

namespace halvo::remote_desktop {

// One input event from the user interface.
struct KeyInput {
  bool down = false;
  std::uint32_t keysym = 0;  // an X keysym
};
struct PointerInput {
  std::uint8_t buttons = 0;  // bit 0 is button 1
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};
struct ScrollInput {
  std::uint8_t wheel = 0;    // the wheel buttons to click once
  std::uint8_t buttons = 0;  // the buttons held meanwhile
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};
struct ReleaseAllInput {};
using RemoteInput = std::variant<KeyInput, PointerInput, ScrollInput, ReleaseAllInput>;

}  // namespace halvo::remote_desktop

namespace halvo::remote_desktop::rfb {

inline constexpr std::uint32_t kMaxDimension = 8'192;
inline constexpr std::uint64_t kMaxPixels = 16'777'216;
inline constexpr std::uint32_t kMaxNameBytes = 4'096;
inline constexpr std::uint32_t kMaxCutTextBytes = 65'536;
inline constexpr std::uint16_t kMaxRectangles = 16'384;
inline constexpr std::uint64_t kMaxPayloadBytes = 83'886'080;
inline constexpr std::size_t kReadBufferBytes = 65'536;
inline constexpr std::size_t kTileSide = 64;
inline constexpr std::size_t kZrleSlackBytes = 65'536;  // beyond width x height x 5

inline constexpr std::int32_t kEncodingRaw = 0;
inline constexpr std::int32_t kEncodingCopyRect = 1;
inline constexpr std::int32_t kEncodingZrle = 16;
inline constexpr std::int32_t kEncodingDesktopSize = -223;

inline constexpr char kExpectedVersion[] = "Expected RFB 3.8";
inline constexpr char kServerRefused[] = "RFB server refused connection";
inline constexpr char kNoneNotOffered[] = "Private SSH-tunneled server must offer local socket authentication";
inline constexpr char kAuthenticationRefused[] = "RFB authentication refused";
inline constexpr char kBadDimensions[] = "Unsupported framebuffer dimensions";
inline constexpr char kNameTooLong[] = "RFB name exceeds bound";
inline constexpr char kClipboardTooLong[] = "Clipboard exceeds bound";
inline constexpr char kTooManyRectangles[] = "Too many RFB rectangles";
inline constexpr char kOutsideFramebuffer[] = "RFB rectangle outside framebuffer";
inline constexpr char kPayloadTooLarge[] = "RFB payload exceeds bound";
inline constexpr char kInflateBound[] = "ZRLE inflate exceeds bound";
inline constexpr char kUnsupportedTileMode[] = "Unsupported ZRLE tile mode";
inline constexpr char kBadPaletteIndex[] = "Invalid ZRLE palette index";
inline constexpr char kBadRlePaletteIndex[] = "Invalid ZRLE RLE palette index";
inline constexpr char kRunOverflow[] = "ZRLE run overflow";
inline constexpr char kRunExceedsTile[] = "ZRLE run exceeds tile";
inline constexpr char kTrailingData[] = "Trailing ZRLE data";
inline constexpr char kUnnegotiatedEncoding[] = "Unnegotiated RFB encoding ";
inline constexpr char kUnsupportedMessage[] = "Unsupported RFB server message ";
// The reader's end-of-data text: the socket closed, or a ZRLE rectangle's bytes ran out.
inline constexpr char kEndOfData[] = "Remote display closed the connection";

// Pixels are 0x00RRGGBB, rows from the top, each row from the left.
using SharedFrame = std::shared_ptr<const std::vector<std::uint32_t>>;

// Shared by the reader thread and the session thread; the mutex is held only to swap or read.
struct FrameSlot {
  std::mutex mutex;
  std::optional<std::string> error;
  SharedFrame frame;
  std::uint64_t generation = 0;  // completed updates; the first published frame has 1
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  // Called by the reader, outside the lock, after each new frame and on its error; set before
  // the reader starts. Lets the session hand a frame on without waiting out its input poll.
  std::function<void()> changed;
};

// What one connection's sender holds pressed, to release it all at the end.
struct InputState {
  std::set<std::uint32_t> pressed;  // ascending
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint8_t buttons = 0;
};

struct Dimensions {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// width x height, or the dimensions message: each side 1 to 8,192, at most 16,777,216 pixels.
Result<std::size_t> check_dimensions(std::uint32_t width, std::uint32_t height);

// The handshake on a connected stream, through the initial full update request.
Result<Dimensions> handshake(int fd);

Status send_input(InputState& state, int fd, const RemoteInput& input);

Status request_update(int fd, std::uint16_t width, std::uint16_t height, bool incremental);

// The reader thread's body: runs until a read or decoding error, then withdraws the frame and
// records the error in the slot.
void read_updates(int fd, std::uint16_t width, std::uint16_t height, FrameSlot& slot);

struct Framebuffer {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<std::uint32_t> pixels;
};

struct Rectangle {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// Decodes one rectangle's decompressed ZRLE tiles into the framebuffer (the rectangle already
// checked to lie in it). `tile` is the caller's reusable tile buffer.
Status decode_zrle_tiles(std::span<const std::uint8_t> data, const Rectangle& rectangle, Framebuffer& framebuffer,
                         std::vector<std::uint32_t>& tile);

}  // namespace halvo::remote_desktop::rfb
