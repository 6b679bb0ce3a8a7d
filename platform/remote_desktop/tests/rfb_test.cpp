/*
 * Speaks the server's half of RFB over a socket pair and checks the client's handshake, update
 * reader and input writer byte for byte. The handshake tests queue the whole server side first and
 * then call the client on the same thread, while the reader tests run `read_updates` on a thread
 * of its own. That thread and the test share a `FrameSlot` under its mutex, and the test polls it
 * for a frame generation or an error text. Compressed rectangles have to reach the reader in the
 * order they were compressed, because one deflate stream spans the connection.
 */
#include "platform/remote_desktop/rfb/rfb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <thread>

#include "platform/remote_desktop/tests/rfb_fixture.h"
#include "testing/wait_for.h"

namespace halvo::remote_desktop::rfb {
namespace {
namespace rfb_test {

using remote_desktop::testing::Bytes;
using remote_desktop::testing::SocketPair;
using remote_desktop::testing::ZrleStream;
using halvo::testing::wait_for;

// The server's side of a handshake up to ServerInit.
Bytes server_hello(const std::string& banner, std::vector<std::uint8_t> types, std::uint32_t result, unsigned width,
                   unsigned height, std::uint32_t name_length) {
  // The list's own size becomes the count byte, so `{2, 1}` is written as 2, 2, 1. The 16 zero
  // bytes fill the place of the server's pixel format, and the name is `name_length` letters,
  // which lets a case reach the length limit exactly.
  Bytes b;
  b.text(banner).u8(static_cast<unsigned>(types.size())).append(types).u32(result);
  b.u16(width).u16(height).fill(16, 0).u32(name_length).fill(name_length, 'n');
  return b;
}

TEST(RfbHandshake, RefusesWhatTheServerGetsWrong) {
  struct Case {
    const char* what;
    Bytes server;
    const char* message;
  };
  // Each row breaks one step and is well formed up to there, so the message shows which check
  // fired. 8192 x 2049 has both sides in range but is 16,785,408 pixels, over the 16,777,216
  // allowed, while 8193 x 1 has few pixels and fails on its side alone.
  const Case cases[] = {
      {"version 3.7", server_hello("RFB 003.007\n", {1}, 0, 100, 100, 0), kExpectedVersion},
      {"no security types", Bytes().text("RFB 003.008\n").u8(0).u32(5).text("nope!"), kServerRefused},
      {"VNC authentication only", server_hello("RFB 003.008\n", {2}, 0, 100, 100, 0), kNoneNotOffered},
      {"security result 1", server_hello("RFB 003.008\n", {1}, 1, 100, 100, 0), kAuthenticationRefused},
      {"8192 x 2049", server_hello("RFB 003.008\n", {1}, 0, 8192, 2049, 0), kBadDimensions},
      {"8193 x 1", server_hello("RFB 003.008\n", {1}, 0, 8193, 1, 0), kBadDimensions},
      {"0 x 10", server_hello("RFB 003.008\n", {1}, 0, 0, 10, 0), kBadDimensions},
      {"name of 4097 bytes", server_hello("RFB 003.008\n", {1}, 0, 100, 100, 4097), kNameTooLong},
      {"closed after the banner", Bytes().text("RFB 003.008\n"), kEndOfData},
  };
  for (const auto& c : cases) {
    SocketPair pair;
    // The server's bytes wait in the socket buffer before the client starts, so one thread can
    // play both ends. Shutting down the write side afterwards turns a read past them into an end
    // of data; without it the row that stops after the banner would block forever.
    ASSERT_TRUE(pair.write(c.server));
    ::shutdown(pair.server.get(), SHUT_WR);
    auto result = handshake(pair.client.get());
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
  }
}

TEST(RfbHandshake, AcceptsTheLargestFramebufferAndSendsTheExactClientMessages) {
  SocketPair pair;
  // Every value sits on its limit: 8192 x 2048 is exactly 16,777,216 pixels and the name has 4096
  // bytes, one fewer than the refused 4097. None is offered second, so the client has to search
  // the list and not just look at its first entry.
  ASSERT_TRUE(pair.write(server_hello("RFB 003.008\n", {2, 1}, 0, 8192, 2048, 4096)));
  auto size = handshake(pair.client.get());
  ASSERT_TRUE(size.has_value()) << size.error().message;
  EXPECT_EQ(size->width, 8192);
  EXPECT_EQ(size->height, 2048);
  Bytes expected;
  expected.text("RFB 003.008\n").u8(1).u8(1);                                       // version, None, shared
  // 32 bits a pixel, depth 24, little-endian, true colour, with 255 as the maximum of each
  // channel. Together with the shifts 16, 8 and 0 on the next line this makes a pixel 0x00RRGGBB,
  // sent as blue, green, red and a spare byte.
  expected.u8(0).fill(3, 0).u8(32).u8(24).u8(0).u8(1).u16(255).u16(255).u16(255);  // SetPixelFormat
  expected.u8(16).u8(8).u8(0).fill(3, 0);
  // Four encodings in order of preference: ZRLE (16), CopyRect (1), Raw (0) and the DesktopSize
  // pseudo-encoding (-223), which goes out as its two's complement.
  expected.u8(2).u8(0).u16(4).u32(16).u32(1).u32(0).u32(static_cast<std::uint32_t>(-223));  // SetEncodings
  expected.u8(3).u8(0).u16(0).u16(0).u16(8192).u16(2048);                                  // full update request
  EXPECT_EQ(pair.drain(), expected.data);
}

TEST(RfbHandshake, CheckDimensionsBounds) {
  EXPECT_EQ(check_dimensions(8192, 2048).value(), 16'777'216u);
  EXPECT_EQ(check_dimensions(1, 8192).value(), 8192u);
  // Both sides are below 8192, but 4097 x 4097 is 16,785,409 pixels, so the area limit has to
  // refuse it.
  EXPECT_FALSE(check_dimensions(4097, 4097).has_value());
  EXPECT_FALSE(check_dimensions(10, 0).has_value());
}

// The reader thread on the client end; the test speaks from the server end.
class Reader {
 public:
  // The thread uses `pair_` and `slot_` through `this`, so both must exist before it starts and
  // outlive it. Starting it in the constructor body and joining it in the destructor keeps that
  // true.
  Reader(std::uint16_t width, std::uint16_t height) {
    thread_ = std::thread([this, width, height] { read_updates(pair_.client.get(), width, height, slot_); });
  }
  ~Reader() {
    // The reader may be blocked waiting for bytes, so the server end has to close before the join;
    // the other way round the join would never return.
    pair_.server.reset();  // the end of data ends the reader
    thread_.join();
  }
  bool send(const Bytes& bytes) { return pair_.write(bytes); }
  // The server sends nothing more.
  void finish() { ::shutdown(pair_.server.get(), SHUT_WR); }

  // Empty when the wait runs out without an error, which callers have to check before reading the
  // text.
  std::optional<std::string> wait_error() {
    std::optional<std::string> error;
    wait_for([&] {
      std::lock_guard lock(slot_.mutex);
      error = slot_.error;
      return error.has_value();
    });
    return error;
  }
  struct Snapshot {
    SharedFrame frame;
    std::uint64_t generation = 0;
    std::uint16_t width = 0, height = 0;
    std::optional<std::string> error;
  };
  // All fields are taken under one lock, so the frame, its generation and its size belong to the
  // same moment.
  Snapshot snapshot() {
    std::lock_guard lock(slot_.mutex);
    return {slot_.frame, slot_.generation, slot_.width, slot_.height, slot_.error};
  }
  // The published frame of that generation (or the error text that ended the reader).
  Snapshot wait_generation(std::uint64_t generation) {
    // An error ends the wait as well, so callers look at `error` before they touch the frame. A
    // frame must be present besides the generation, since the reader withdraws it on a size
    // change. The comparison is `>=` because a later update may be published between two polls.
    Snapshot s;
    wait_for([&] {
      s = snapshot();
      return s.error || (s.frame && s.generation >= generation);
    });
    return s;
  }

 private:
  SocketPair pair_;
  FrameSlot slot_;
  std::thread thread_;
};

// Rows lie one after another without padding: on a frame 70 wide, pixel (64, 0) is index 64 and
// (0, 64) is index 4480. The snapshot must hold a frame.
std::uint32_t at(const Reader::Snapshot& s, unsigned x, unsigned y) { return (*s.frame)[y * s.width + x]; }

TEST(RfbReader, ErrorRowsGiveTheirMessages) {
  // A fresh deflate stream for each row, because each row also gets a new reader whose inflate
  // state starts from nothing.
  auto zrle = [](std::vector<std::uint8_t> tiles) {
    ZrleStream stream;
    return stream.body(tiles);
  };
  struct Case {
    const char* what;
    Bytes server;
    std::string message;
  };
  // The limits are passed by the smallest step: 30 + 3 = 33 on a framebuffer 32 wide, a CopyRect
  // source ending at 30 + 4 = 34, and a ZRLE length of 83,886,081, one byte over 80 MiB. The "not
  // zlib" row expects zlib's own text to come through unchanged.
  std::vector<Case> cases = {
      {"cut text of 65537", Bytes().u8(3).fill(3, 0).u32(65537), kClipboardTooLong},
      {"16385 rectangles", Bytes().update(16385), kTooManyRectangles},
      {"width 0", Bytes().update(1).rect(0, 0, 0, 4, 0), kOutsideFramebuffer},
      {"past the right edge", Bytes().update(1).rect(30, 0, 3, 1, 0), kOutsideFramebuffer},
      {"CopyRect source outside", Bytes().update(1).rect(0, 0, 4, 4, 1).u16(30).u16(0), kOutsideFramebuffer},
      {"DesktopSize 8193 x 1", Bytes().update(1).rect(0, 0, 8193, 1, -223), kBadDimensions},
      {"ZRLE payload over the bound", Bytes().update(1).rect(0, 0, 1, 1, 16).u32(83'886'081), kPayloadTooLarge},
      {"encoding 5", Bytes().update(1).rect(0, 0, 1, 1, 5), "Unnegotiated RFB encoding 5"},
      {"encoding -239", Bytes().update(1).rect(0, 0, 1, 1, -239), "Unnegotiated RFB encoding -239"},
      {"SetColourMapEntries", Bytes().u8(1), "Unsupported RFB server message 1"},
      {"message 150", Bytes().u8(150), "Unsupported RFB server message 150"},
      {"end of data", Bytes().update(1), kEndOfData},
      {"not zlib", Bytes().update(1).rect(0, 0, 1, 1, 16).u32(4).u32(0xdeadbeef), "incorrect header check"},
  };
  auto add_zrle = [&](const char* what, unsigned w, unsigned h, Bytes tiles, std::string message) {
    cases.push_back({what, Bytes().update(1).rect(0, 0, w, h, 16).append(zrle(tiles.data)), std::move(message)});
  };
  // 17 and 127 are the ends of the unused range between the packed palettes (2 to 16) and plain
  // RLE (128); 129 would be palette RLE with a single entry, which does not exist.
  add_zrle("tile mode 17", 4, 4, Bytes().u8(17), kUnsupportedTileMode);
  add_zrle("tile mode 127", 4, 4, Bytes().u8(127), kUnsupportedTileMode);
  add_zrle("tile mode 129", 4, 4, Bytes().u8(129), kUnsupportedTileMode);
  // Three entries take 2 bits a pixel; index 3 is not below the palette size.
  add_zrle("packed palette index 3 of 3", 1, 1, Bytes().u8(3).cpixel(1).cpixel(2).cpixel(3).u8(0b11000000),
           kBadPaletteIndex);
  // Mode 130 is palette RLE with 130 - 128 = 2 entries. An index byte without the top bit stands
  // for one pixel, so 2 asks for a third entry.
  add_zrle("RLE palette index 2 of 2", 1, 1, Bytes().u8(130).cpixel(1).cpixel(2).u8(2), kBadRlePaletteIndex);
  // Tiles of 32 x 64 = 2,048 pixels; a run of 1 + 16 x 255 + 16 = 4,097.
  add_zrle("plain RLE run one past the tile", 32, 32 * 4, Bytes().u8(128).cpixel(7).fill(16, 255).u8(16),
           kRunExceedsTile);
  // 0x81 is a run of palette index 1, and its length is 1 + 16 = 17 in a tile of 4 x 4 = 16
  // pixels.
  add_zrle("palette RLE run one past the tile", 4, 4, Bytes().u8(130).cpixel(1).cpixel(2).u8(0x81).u8(16),
           kRunExceedsTile);
  // One solid colour already covers the tile, so the last byte belongs to nothing.
  add_zrle("trailing byte", 4, 4, Bytes().u8(1).cpixel(5).u8(0), kTrailingData);
  // A raw 4 x 4 tile needs 48 bytes and gets 3. The compressed payload is complete here; it is the
  // inflated data that ends early.
  add_zrle("tiles run out", 4, 4, Bytes().u8(0).cpixel(5), kEndOfData);
  // A 1 x 1 rectangle may inflate to 65,541 bytes at most.
  add_zrle("inflate past the bound", 1, 1, Bytes().fill(70'000, 0), kInflateBound);
  for (auto& c : cases) {
    Reader reader(32, 130);
    ASSERT_TRUE(reader.send(c.server)) << c.what;
    // Rows that stop in the middle of a message depend on this to end; the others fail before they
    // reach the end of the data.
    reader.finish();
    auto error = reader.wait_error();
    ASSERT_TRUE(error.has_value()) << c.what;
    EXPECT_EQ(*error, c.message) << c.what;
    EXPECT_EQ(reader.snapshot().frame, nullptr) << c.what << ": the frame is withdrawn";
  }
}

TEST(RfbReader, CutTextAtTheBoundAndBellAreIgnoredAndAnEmptyUpdateIsPublished) {
  Reader reader(4, 2);
  Bytes b;
  // 65,536 bytes of cut text are the most accepted, one fewer than the refused row above. The
  // reader has to consume all of them, or the bell and the updates after them would be read from
  // the wrong place.
  b.u8(3).fill(3, 0).u32(65536).fill(65536, 'x').u8(2);
  b.update(1).rect(0, 0, 1, 1, 0).pixel(0x123456);
  b.update(0);
  ASSERT_TRUE(reader.send(b));
  // The empty update is the second generation. It draws nothing, so the pixel seen here was
  // carried over from the first.
  auto s = reader.wait_generation(2);
  ASSERT_FALSE(s.error) << *s.error;
  EXPECT_EQ(s.generation, 2u);
  EXPECT_EQ(at(s, 0, 0), 0x123456u);  // the fourth byte is dropped
  EXPECT_EQ(at(s, 1, 0), 0u);
}

TEST(RfbReader, CopyRectOverlappingOneRowDownCopiesBottomUp) {
  Reader reader(2, 4);
  Bytes b;
  b.update(1).rect(0, 0, 2, 4, 0);
  for (std::uint32_t v : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) b.pixel(v);
  b.update(1).rect(0, 1, 2, 3, 1).u16(0).u16(0);  // rows 0..2 move to rows 1..3
  ASSERT_TRUE(reader.send(b));
  auto s = reader.wait_generation(2);
  ASSERT_FALSE(s.error) << *s.error;
  // Copied top-down, row 1 would be overwritten before it was read as the source of row 2, and 1,
  // 2 would repeat down to the last row.
  EXPECT_EQ(*s.frame, (std::vector<std::uint32_t>{1, 2, 1, 2, 3, 4, 5, 6}));
  // And one row up, top-down.
  ASSERT_TRUE(reader.send(Bytes().update(1).rect(0, 0, 2, 3, 1).u16(0).u16(1)));
  // In this direction bottom-up would be wrong: row 3 would spread upwards and leave 5, 6 in every
  // row.
  s = reader.wait_generation(3);
  EXPECT_EQ(*s.frame, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 5, 6}));
}

TEST(RfbReader, ZrleTilesDecodeIntoTheFramebuffer) {
  ZrleStream stream;  // one stream over all rectangles, as on a real connection
  Reader reader(70, 66);

  // 70 x 66: four tiles, 64 x 64, 6 x 64, 64 x 2, 6 x 2, each solid.
  Bytes tiles;
  // Tiles come left to right, then top to bottom, and those at the right and bottom edges are cut
  // to what remains: 70 - 64 = 6 wide and 66 - 64 = 2 high. The pixels checked below lie on both
  // sides of these seams.
  tiles.u8(1).cpixel(0x0000aa).u8(1).cpixel(0x00bb00).u8(1).cpixel(0xcc0000).u8(1).cpixel(0x010203);
  Bytes b;
  b.update(1).rect(0, 0, 70, 66, 16).append(stream.body(tiles.data));
  ASSERT_TRUE(reader.send(b));
  auto s = reader.wait_generation(1);
  ASSERT_FALSE(s.error) << *s.error;
  EXPECT_EQ(at(s, 63, 63), 0x0000aau);
  EXPECT_EQ(at(s, 64, 0), 0x00bb00u);
  EXPECT_EQ(at(s, 69, 63), 0x00bb00u);
  EXPECT_EQ(at(s, 0, 64), 0xcc0000u);
  EXPECT_EQ(at(s, 69, 65), 0x010203u);

  // Two entries on a 5-pixel-wide tile: one byte a row, pixels in bits 7 down to 3.
  Bytes packed;
  // Each row starts on a new byte. 0b10110 reads as B, A, B, B, A; the second row's unused low
  // bits are ones, so a decoder that ran on into them would shift the pixels.
  packed.u8(2).cpixel(0x111111).cpixel(0x222222).u8(0b10110'000).u8(0b01001'111);
  ASSERT_TRUE(reader.send(Bytes().update(1).rect(1, 1, 5, 2, 16).append(stream.body(packed.data))));
  s = reader.wait_generation(2);
  ASSERT_FALSE(s.error) << *s.error;
  const std::uint32_t A = 0x111111, B = 0x222222;
  std::vector<std::uint32_t> row1, row2;
  for (unsigned x = 1; x <= 5; ++x) row1.push_back(at(s, x, 1)), row2.push_back(at(s, x, 2));
  EXPECT_EQ(row1, (std::vector<std::uint32_t>{B, A, B, B, A}));
  EXPECT_EQ(row2, (std::vector<std::uint32_t>{A, B, A, A, B}));

  // Sixteen entries, 4 bits a pixel; five entries too; and a raw tile.
  Bytes sixteen;
  sixteen.u8(16);
  // Entry i has the colour 0x100 + i, so a wrong pixel tells which index was decoded.
  for (std::uint32_t i = 0; i < 16; ++i) sixteen.cpixel(0x100 + i);
  sixteen.u8(0xf0).u8(0x7f);  // 3 pixels: 15, 0, 7 (last nibble padding)
  ASSERT_TRUE(reader.send(Bytes().update(1).rect(10, 10, 3, 1, 16).append(stream.body(sixteen.data))));
  s = reader.wait_generation(3);
  ASSERT_FALSE(s.error) << *s.error;
  EXPECT_EQ(at(s, 10, 10), 0x10fu);
  EXPECT_EQ(at(s, 11, 10), 0x100u);
  EXPECT_EQ(at(s, 12, 10), 0x107u);

  Bytes four;  // 4 entries, 2 bits: indices 3, 2, 1, 0 in one byte
  four.u8(4).cpixel(10).cpixel(11).cpixel(12).cpixel(13).u8(0b11100100);
  Bytes raw;
  raw.u8(0).cpixel(0xabcdef).cpixel(0x123456);
  // Both rectangles belong to one update and so to one generation. The chained calls compress
  // `four` before `raw`, which is also their order on the wire; the inflate stream would not
  // survive a swap.
  ASSERT_TRUE(reader.send(Bytes()
                              .update(2)
                              .rect(20, 20, 4, 1, 16)
                              .append(stream.body(four.data))
                              .rect(30, 30, 2, 1, 16)
                              .append(stream.body(raw.data))));
  s = reader.wait_generation(4);
  ASSERT_FALSE(s.error) << *s.error;
  EXPECT_EQ((std::vector<std::uint32_t>{at(s, 20, 20), at(s, 21, 20), at(s, 22, 20), at(s, 23, 20)}),
            (std::vector<std::uint32_t>{13, 12, 11, 10}));
  EXPECT_EQ(at(s, 30, 30), 0xabcdefu);
  EXPECT_EQ(at(s, 31, 30), 0x123456u);
}

TEST(RfbReader, RunLengthsAddBytesUntilOneIsNot255) {
  ZrleStream stream;
  Reader reader(64, 9);  // one tile of 576 pixels
  // Plain RLE: run bytes 255, 255, 3 give 514; then 62 pixels.
  Bytes plain;
  // 1 + 255 + 255 + 3 = 514 pixels, then 1 + 61 = 62, which fills the 576 exactly. The checks
  // stand on both sides of the change, at 513 and 514.
  plain.u8(128).cpixel(0xaaaaaa).u8(255).u8(255).u8(3).cpixel(0xbbbbbb).u8(61);
  ASSERT_TRUE(reader.send(Bytes().update(1).rect(0, 0, 64, 9, 16).append(stream.body(plain.data))));
  auto s = reader.wait_generation(1);
  ASSERT_FALSE(s.error) << *s.error;
  EXPECT_EQ((*s.frame)[513], 0xaaaaaau);
  EXPECT_EQ((*s.frame)[514], 0xbbbbbbu);
  EXPECT_EQ((*s.frame)[575], 0xbbbbbbu);

  // Palette RLE whose runs end exactly at the tile's pixel count: a run, a single, a run.
  Bytes palette;
  // Index 2 runs for 1 + 255 + 44 = 300 pixels, index 0 gives one, and index 1 runs for 1 + 255 +
  // 19 = 275, together 576. The colours are the index plus one, hence 3, 1 and 2 below.
  palette.u8(131).cpixel(1).cpixel(2).cpixel(3).u8(0x80 | 2).u8(255).u8(44).u8(0).u8(0x81).u8(255).u8(19);
  ASSERT_TRUE(reader.send(Bytes().update(1).rect(0, 0, 64, 9, 16).append(stream.body(palette.data))));
  s = reader.wait_generation(2);
  ASSERT_FALSE(s.error) << *s.error;
  EXPECT_EQ((*s.frame)[0], 3u);
  EXPECT_EQ((*s.frame)[299], 3u);
  EXPECT_EQ((*s.frame)[300], 1u);
  EXPECT_EQ((*s.frame)[301], 2u);
  EXPECT_EQ((*s.frame)[575], 2u);
}

TEST(RfbReader, DesktopSizeInMidUpdateWithdrawsTheFrameAndTheNextHasTheNewSize) {
  Reader reader(4, 4);
  ASSERT_TRUE(reader.send(Bytes().update(1).rect(0, 0, 1, 1, 0).pixel(0xffffff)));
  // The first frame must be seen before the resize goes out, or the missing frame below could just
  // mean that none had been published yet.
  ASSERT_TRUE(reader.wait_generation(1).frame);
  // The update announces two rectangles; after the first the frame is gone at once.
  ASSERT_TRUE(reader.send(Bytes().update(2).rect(0, 0, 1920, 1080, -223)));
  EXPECT_TRUE(wait_for([&] { return reader.snapshot().frame == nullptr; }));
  EXPECT_FALSE(reader.snapshot().error);
  // This pixel lies far outside the old 4 x 4, so it is accepted only if the new size already
  // applies to the rest of the same update.
  ASSERT_TRUE(reader.send(Bytes().rect(1919, 1079, 1, 1, 0).pixel(0x00ff00)));
  auto s = reader.wait_generation(2);
  ASSERT_FALSE(s.error) << *s.error;
  EXPECT_EQ(s.width, 1920);
  EXPECT_EQ(s.height, 1080);
  // The old framebuffer had white here, so its contents were not carried over into the new size.
  EXPECT_EQ(at(s, 0, 0), 0u);  // black where nothing drew
  EXPECT_EQ(at(s, 1919, 1079), 0x00ff00u);
}

TEST(RfbInput, MessagesAndReleaseAll) {
  SocketPair pair;
  InputState state;
  const int fd = pair.client.get();
  ASSERT_TRUE(send_input(state, fd, KeyInput{true, 0xffe3}));
  ASSERT_TRUE(send_input(state, fd, KeyInput{true, 0x61}));
  ASSERT_TRUE(send_input(state, fd, PointerInput{0b101, 300, 2}));
  // The wheel bit is pressed on top of the given held buttons and let go again: 0b1000 | 0b1 =
  // 0b1001, then 0b1, both at 7, 8.
  ASSERT_TRUE(send_input(state, fd, ScrollInput{0b1000, 0b1, 7, 8}));
  EXPECT_EQ(state.x, 300);  // a scroll leaves the remembered pointer alone
  EXPECT_EQ(state.buttons, 0b101);
  // The buttons are released at the remembered 300, 2 and not where the scroll happened, as the
  // expected bytes show.
  ASSERT_TRUE(send_input(state, fd, ReleaseAllInput{}));
  EXPECT_TRUE(state.pressed.empty());
  EXPECT_EQ(state.buttons, 0);
  // Must write nothing: in the expected bytes the update request follows directly on the first
  // release.
  ASSERT_TRUE(send_input(state, fd, ReleaseAllInput{}));  // nothing left to release
  ASSERT_TRUE(request_update(fd, 1280, 720, true));
  Bytes expected;
  expected.u8(4).u8(1).u16(0).u32(0xffe3);
  expected.u8(4).u8(1).u16(0).u32(0x61);
  expected.u8(5).u8(0b101).u16(300).u16(2);
  expected.u8(5).u8(0b1001).u16(7).u16(8).u8(5).u8(0b1).u16(7).u16(8);
  expected.u8(4).u8(0).u16(0).u32(0x61);  // ascending: 0x61 before 0xffe3
  expected.u8(4).u8(0).u16(0).u32(0xffe3);
  expected.u8(5).u8(0).u16(300).u16(2);
  expected.u8(3).u8(1).u16(0).u16(0).u16(1280).u16(720);
  EXPECT_EQ(pair.drain(), expected.data);
}

TEST(RfbInput, AWriteErrorIsItsSystemText) {
  SocketPair pair;
  // With the peer closed the write fails with EPIPE at once. A key whose press was not sent is not
  // remembered as pressed, so a later release has nothing to undo for it.
  pair.server.reset();
  InputState state;
  auto sent = send_input(state, pair.client.get(), KeyInput{true, 0x61});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, std::strerror(EPIPE));
  EXPECT_TRUE(state.pressed.empty());
}

}  // namespace rfb_test
}  // namespace
}  // namespace halvo::remote_desktop::rfb
