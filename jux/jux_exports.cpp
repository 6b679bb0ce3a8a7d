// The terminal library's exported functions.

#include <cstdint>
#include <cstring>

#include "jux/daemon/entry.h"

// C linkage keeps the name unmangled, and default visibility exports it even in a build that hides
// symbols.
extern "C" __attribute__((visibility("default"))) int jux_terminal_main(int argc, char** argv) {
  return jux::daemon::terminal_main(argc, argv);
}

// The caller's metrics record is laid out with C rules; these read single fields of it.
namespace {
// The double takes bytes 24 to 31 and the two 32-bit fields bytes 32 to 35 and 36 to 39, so a
// record needs 40 readable bytes for all three readers.
constexpr std::size_t kCpsOffsetBytes = 24;
constexpr std::size_t kSessionsOffsetBytes = 32;
constexpr std::size_t kLatencyOffsetBytes = 36;
}  // namespace

extern "C" __attribute__((visibility("default"))) double jux_metrics_cps(const void* metrics) {
  double value = 0;
  // Copying bytes needs neither an aligned pointer nor an object of matching type at that address.
  std::memcpy(&value, static_cast<const unsigned char*>(metrics) + kCpsOffsetBytes, sizeof value);
  return value;
}

extern "C" __attribute__((visibility("default"))) std::uint32_t jux_metrics_sessions(const void* metrics) {
  std::uint32_t value = 0;
  std::memcpy(&value, static_cast<const unsigned char*>(metrics) + kSessionsOffsetBytes, sizeof value);
  return value;
}

extern "C" __attribute__((visibility("default"))) std::uint32_t jux_metrics_latency(const void* metrics) {
  std::uint32_t value = 0;
  std::memcpy(&value, static_cast<const unsigned char*>(metrics) + kLatencyOffsetBytes, sizeof value);
  return value;
}
