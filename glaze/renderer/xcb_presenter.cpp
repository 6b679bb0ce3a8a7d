/*
 * Puts pixels drawn by the CPU into an X11 window. The quick path is a shared-memory segment that
 * the server reads itself, either filled by present() or drawn into directly through
 * shared_pixels() and then shown by present_shared(). When the server cannot attach a segment,
 * present() sends the pixels inside ordinary requests. Both paths show an area at the same
 * position in the window as in the image. The presenter keeps one segment and at most one
 * unanswered image on it, and settle() must run before the segment is written or replaced.
 */
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "glaze/renderer/host_presenter.h"

namespace glaze::gpu {
namespace {

constexpr std::uint32_t kBytesPerPixel = 4;
constexpr std::size_t kPutImageHeaderBytes = sizeof(xcb_put_image_request_t);

// Frees a reply or error that xcb allocated with malloc. It must not be copied, as both copies
// would free the same pointer.
template <typename T>
struct Freed {
  T* value;
  ~Freed() { std::free(value); }
  T* operator->() const { return value; }
  explicit operator bool() const { return value != nullptr; }
};

// Whether the server stores pixels of `depth` in 32 bits, as the canvas holds them.
bool has_32_bit_pixels(xcb_connection_t* c, std::uint8_t depth) {
  // The depth alone does not settle this: a server may store depth 24 in 24 or in 32 bits. A depth
  // that is not listed counts as unsuitable.
  for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); it.rem; xcb_format_next(&it))
    if (it.data->depth == depth) return it.data->bits_per_pixel == 32;
  return false;
}

// A segment of shared memory the server has attached; removed from the system once both sides
// let go of it.
class SharedSegment {
 public:
  static std::optional<SharedSegment> attach(xcb_connection_t* c, std::size_t bytes) {
    const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return std::nullopt;
    void* address = ::shmat(id, nullptr, 0);
    // shmat() reports failure as -1, not as null.
    if (address == reinterpret_cast<void*>(-1)) {
      ::shmctl(id, IPC_RMID, nullptr);
      return std::nullopt;
    }
    SharedSegment segment(c);
    segment.seg_ = xcb_generate_id(c);
    // The checked request waits for the server's answer. A server on another machine fails here,
    // because it cannot reach this segment.
    Freed<xcb_generic_error_t> error{xcb_request_check(c, xcb_shm_attach_checked(c, segment.seg_, id, 0))};
    // Marked for removal only once the server holds it: it goes when the last side detaches.
    ::shmctl(id, IPC_RMID, nullptr);
    if (error) {
      ::shmdt(address);
      // Cleared so that the destructor sends no detach for an id the server never attached.
      segment.seg_ = 0;
      return std::nullopt;
    }
    segment.address_ = static_cast<std::uint8_t*>(address);
    segment.bytes_ = bytes;
    return segment;
  }
  // The source is left empty, so its destructor detaches nothing.
  SharedSegment(SharedSegment&& other) noexcept
      : c_(other.c_), seg_(std::exchange(other.seg_, 0)), address_(std::exchange(other.address_, nullptr)),
        bytes_(std::exchange(other.bytes_, 0)) {}
  SharedSegment& operator=(SharedSegment&& other) noexcept {
    if (this != &other) {
      // The old segment has to go first, while its id and address are still known.
      release();
      c_ = other.c_;
      seg_ = std::exchange(other.seg_, 0);
      address_ = std::exchange(other.address_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~SharedSegment() { release(); }
  xcb_shm_seg_t id() const { return seg_; }
  std::uint8_t* address() const { return address_; }
  std::size_t bytes() const { return bytes_; }

 private:
  explicit SharedSegment(xcb_connection_t* c) : c_(c) {}
  void release() {
    // The server handles requests in order, so images queued earlier are read before this detach
    // takes effect.
    if (seg_ != 0) xcb_shm_detach(c_, seg_);
    if (address_ != nullptr) ::shmdt(address_);
    seg_ = 0;
    address_ = nullptr;
  }
  xcb_connection_t* c_;
  xcb_shm_seg_t seg_ = 0;
  std::uint8_t* address_ = nullptr;
  std::size_t bytes_ = 0;
};

// Borrows the connection and the window, which must outlive it; owns the graphics context and the
// segment.
class XcbPresenter final : public HostPresenter {
 public:
  XcbPresenter(xcb_connection_t* c, xcb_window_t window, std::uint8_t depth, bool shared_memory)
      : c_(c), window_(window), depth_(depth), shared_memory_(shared_memory) {
    gc_ = xcb_generate_id(c);
    const std::uint32_t no_exposures = 0;
    xcb_create_gc(c, gc_, window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
  }
  ~XcbPresenter() override {
    // Waits for the last image before the segment goes; the flush at the end sends the queued
    // detach and free requests.
    settle();
    segment_.reset();
    xcb_free_gc(c_, gc_);
    xcb_flush(c_);
  }

  // Null means there is no shared memory and the caller has to use present(). The pointer holds
  // until a later call needs a larger segment, and present() writes into the same memory.
  std::uint8_t* shared_pixels(std::size_t bytes) override {
    if (!shared_memory_) return nullptr;
    settle();
    // A segment is replaced only by a larger one: after a 1920x1080 frame of 8,294,400 bytes, a
    // 1280x720 frame of 3,686,400 reuses it.
    if (!segment_ || segment_->bytes() < bytes) {
      segment_.reset();
      segment_ = SharedSegment::attach(c_, bytes);
      if (!segment_) {
        shared_memory_ = false;
        return nullptr;
      }
    }
    return segment_->address();
  }

  // `row_pixels` and `height` must describe the image as it was drawn into the segment. The area
  // is cut to that image, comparing before subtracting because the values are unsigned: with 800
  // pixels a row, x 700 and width 200 leave 100, and x 900 leaves 0.
  void present_shared(HostArea area, std::uint32_t row_pixels, std::uint32_t height) override {
    area.width = std::min(area.width, row_pixels > area.x ? row_pixels - area.x : 0);
    area.height = std::min(area.height, height > area.y ? height - area.y : 0);
    if (!segment_ || area.width == 0 || area.height == 0) return;
    settle();
    put_segment(row_pixels, height, area);
  }

  // The server reads the segment after the request arrives; it is written again only once the
  // server has answered a request sent after the image.
  void settle() override {
    if (!in_flight_) return;
    // Only the arrival of the reply counts, not its content. A broken connection gives null, which
    // free() accepts.
    std::free(xcb_get_input_focus_reply(c_, *in_flight_, nullptr));
    in_flight_.reset();
  }

  void present(const HostPixels& pixels, HostArea area) override {
    area.width = std::min(area.width, pixels.width > area.x ? pixels.width - area.x : 0);
    area.height = std::min(area.height, pixels.height > area.y ? pixels.height - area.y : 0);
    if (area.width == 0 || area.height == 0 || pixels.data == nullptr) return;
    // If the segment cannot be had, the same frame still goes out by requests.
    if (shared_memory_ && copy_into_segment(pixels, area)) return;
    present_by_requests(pixels, area);
  }

 private:
  // The segment holds the whole image with tightly packed rows, so its stride can differ from that
  // of `pixels`.
  bool copy_into_segment(const HostPixels& pixels, HostArea area) {
    const std::size_t stride = std::size_t(pixels.width) * kBytesPerPixel;
    const std::size_t needed = stride * pixels.height;
    settle();
    if (!segment_ || segment_->bytes() < needed) {
      segment_.reset();
      segment_ = SharedSegment::attach(c_, needed);
      if (!segment_) {  // a server on another machine, or no segments left: plain requests from now on
        shared_memory_ = false;
        return false;
      }
    }
    // Only the area is copied. The rest of the segment may hold older pixels, which do not show
    // because the request names the same area.
    for (std::uint32_t row = area.y; row < area.y + area.height; ++row)
      std::memcpy(segment_->address() + row * stride + std::size_t(area.x) * kBytesPerPixel,
                  pixels.data + std::size_t(row) * pixels.stride_bytes + std::size_t(area.x) * kBytesPerPixel,
                  std::size_t(area.width) * kBytesPerPixel);
    put_segment(pixels.width, pixels.height, area);
    return true;
  }

  // Shows `area` of the segment's image of `row_pixels` x `height` pixels.
  void put_segment(std::uint32_t row_pixels, std::uint32_t height, HostArea area) {
    // The first two sizes give the segment's layout, and the source and target positions are
    // equal. The protocol's fields have 16 bits, so larger values would be cut. No completion
    // event is requested, hence the request that follows.
    xcb_shm_put_image(c_, window_, gc_, static_cast<std::uint16_t>(row_pixels), static_cast<std::uint16_t>(height),
                      static_cast<std::uint16_t>(area.x), static_cast<std::uint16_t>(area.y),
                      static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(area.height),
                      static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y), depth_, XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
                      segment_->id(), 0);
    // Has to come after the image: its reply then proves that the server has finished reading the
    // segment.
    in_flight_ = xcb_get_input_focus(c_);
    xcb_flush(c_);
  }

  // Rows of the region in requests no longer than the server takes.
  void present_by_requests(const HostPixels& pixels, HostArea area) {
    const std::size_t row_bytes = std::size_t(area.width) * kBytesPerPixel;
    // The server states its limit in units of four bytes.
    const std::size_t max_request_bytes = std::size_t(xcb_get_maximum_request_length(c_)) * 4;
    // With a limit of 262,140 bytes and a 24-byte header, an area 1000 pixels wide has rows of
    // 4000 bytes and fits 65 in a request, so 600 rows take 10 requests. The minimum of one keeps
    // the loop moving.
    const std::size_t rows_per_request = std::max<std::size_t>(1, (max_request_bytes - kPutImageHeaderBytes) / row_bytes);
    std::vector<std::uint8_t> packed;
    for (std::uint32_t top = area.y; top < area.y + area.height;) {
      const auto rows = static_cast<std::uint32_t>(std::min<std::size_t>(rows_per_request, area.y + area.height - top));
      packed.resize(row_bytes * rows);
      // The request carries no stride, so the rows are packed without gaps first.
      for (std::uint32_t r = 0; r < rows; ++r)
        std::memcpy(packed.data() + r * row_bytes,
                    pixels.data + std::size_t(top + r) * pixels.stride_bytes + std::size_t(area.x) * kBytesPerPixel, row_bytes);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(area.width),
                    static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(top), 0, depth_,
                    static_cast<std::uint32_t>(packed.size()), packed.data());
      top += rows;
    }
    xcb_flush(c_);
  }

  xcb_connection_t* c_;
  xcb_window_t window_;
  std::uint8_t depth_;
  // Turns false at the first failed attach and stays so, which spares later frames the attempt.
  bool shared_memory_;
  xcb_gcontext_t gc_ = 0;
  std::optional<SharedSegment> segment_;
  // Set while the server may still be reading the segment.
  std::optional<xcb_get_input_focus_cookie_t> in_flight_;
};

// Tells whether the extension answers, not whether a segment can be attached; that shows at the
// first attach. The extension data belongs to xcb and is not freed, unlike the version reply.
bool server_has_shared_memory(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_shm_id);
  if (extension == nullptr || !extension->present) return false;
  Freed<xcb_shm_query_version_reply_t> version{xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr)};
  return static_cast<bool>(version);
}

}  // namespace

// Returns null when the window's geometry cannot be read or its pixels do not take 32 bits.
std::unique_ptr<HostPresenter> create_xcb_presenter(xcb_connection_t* connection, std::uint32_t window) {
  Freed<xcb_get_geometry_reply_t> geometry{xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr)};
  if (!geometry || !has_32_bit_pixels(connection, geometry->depth)) return nullptr;
  return std::make_unique<XcbPresenter>(connection, window, geometry->depth, server_has_shared_memory(connection));
}

}  // namespace glaze::gpu
