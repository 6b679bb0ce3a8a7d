#pragma once
// An RFB server in the test: byte builders for server messages, a zlib stream kept for the
// connection as ZRLE needs, and a socket pair whose far end the test speaks from.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/unique_fd.h"

namespace halvo::remote_desktop::testing {

struct Bytes {
  std::vector<std::uint8_t> data;
  Bytes& u8(unsigned v) {
    data.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Bytes& u16(unsigned v) { return u8(v >> 8).u8(v); }
  Bytes& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xffff); }
  Bytes& text(const std::string& s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& append(const std::vector<std::uint8_t>& more) {
    data.insert(data.end(), more.begin(), more.end());
    return *this;
  }
  Bytes& fill(std::size_t count, std::uint8_t value) {
    data.insert(data.end(), count, value);
    return *this;
  }
  // A ZRLE compact pixel of 0x00RRGGBB: blue, green, red.
  Bytes& cpixel(std::uint32_t rgb) { return u8(rgb & 0xff).u8((rgb >> 8) & 0xff).u8((rgb >> 16) & 0xff); }
  // A Raw pixel: blue, green, red and a fourth byte the client ignores.
  Bytes& pixel(std::uint32_t rgb, std::uint8_t fourth = 0xaa) { return cpixel(rgb).u8(fourth); }
  Bytes& rect(unsigned x, unsigned y, unsigned w, unsigned h, std::int32_t encoding) {
    return u16(x).u16(y).u16(w).u16(h).u32(static_cast<std::uint32_t>(encoding));
  }
  Bytes& update(unsigned rectangles) { return u8(0).u8(0).u16(rectangles); }
};

// One deflate stream for the whole connection, each rectangle ended with a sync flush.
class ZrleStream {
 public:
  ZrleStream() { deflateInit(&stream_, Z_DEFAULT_COMPRESSION); }
  ~ZrleStream() { deflateEnd(&stream_); }
  std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& raw) {
    std::vector<std::uint8_t> out(deflateBound(&stream_, raw.size()) + 64);
    stream_.next_in = const_cast<std::uint8_t*>(raw.data());
    stream_.avail_in = static_cast<uInt>(raw.size());
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<uInt>(out.size());
    deflate(&stream_, Z_SYNC_FLUSH);
    out.resize(out.size() - stream_.avail_out);
    return out;
  }
  // A whole ZRLE rectangle body: the length and the compressed tiles.
  std::vector<std::uint8_t> body(const std::vector<std::uint8_t>& tiles) {
    auto compressed = compress(tiles);
    Bytes b;
    b.u32(static_cast<std::uint32_t>(compressed.size())).append(compressed);
    return b.data;
  }

 private:
  z_stream stream_{};
};

struct SocketPair {
  UniqueFd client;
  UniqueFd server;
  SocketPair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    client.reset(fds[0]);
    server.reset(fds[1]);
    int size = 8 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  bool write(const Bytes& bytes) const {
    std::size_t done = 0;
    while (done < bytes.data.size()) {
      ssize_t n = ::send(server.get(), bytes.data.data() + done, bytes.data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Everything the client wrote so far.
  std::vector<std::uint8_t> drain() const {
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[4096];
    for (;;) {
      ssize_t n = ::recv(server.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }
};

}  // namespace halvo::remote_desktop::testing
