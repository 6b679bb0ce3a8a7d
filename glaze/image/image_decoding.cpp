/*
 * Turns encoded image bytes into frames of 8-bit BGRA with straight alpha, and a frame back into
 * PNG. The raster decoders produce RGBA first and pass through `frame_from_rgba`, which swaps the
 * channels; SVG pixmaps take a path of their own that also undoes premultiplied alpha. Decoders
 * read the dimensions and run `check_frame_size` before they allocate a pixel buffer. The two
 * functions at the end choose the decoder, one by the declared format and one by the leading
 * bytes, and wrap the frames in a `RenderImage`. TIFF errors travel through a thread-local string.
 */
#include "glaze/image/image_decoding.h"

#include <fmt/format.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string>


#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STB_IMAGE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace glaze {

namespace {

// Bounds an animation as a whole, where `check_frame_size` looks at a single width and height.
// Both limits are inclusive. A caller that passes 0 pixels tests the frame count alone.
halvo::Status check_total(std::uint64_t total_pixels, std::size_t frames) {
  if (frames > kMaxImageFrames)
    return halvo::fail(fmt::format("image has more than the bound of {} frames", kMaxImageFrames));
  if (total_pixels > kMaxImageTotalPixels)
    return halvo::fail(fmt::format("image frames exceed the bound of {} pixels in total", kMaxImageTotalPixels));
  return {};
}

// Converts RGBA to BGRA in place, and the same call converts back: 10, 20, 30, 255 becomes 30, 20,
// 10, 255. One to three bytes left over at the end stay untouched.
void swap_red_blue(std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
}

// Takes the pixels by value: a decoder that is done with its buffer moves it in, while
// `decode_gif_frames` passes a copy because its canvas must stay RGBA for the next frame. Still
// images keep the default delay of 0.
ImageFrame frame_from_rgba(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba, FrameDelay delay = {0, 1}) {
  swap_red_blue(rgba);
  return ImageFrame{width, height, std::move(rgba), delay, 0, 0};
}

// Uses libpng's simplified interface, where the first call reads the header and the second writes
// the pixels. The explicit free is needed only when leaving between the two, since libpng releases
// its state itself when either call fails and when the read is finished.
halvo::Result<ImageFrame> decode_png(ImageBytes bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return halvo::fail(fmt::format("PNG decoding failed: {}", image.message));
  if (auto status = check_frame_size(image.width, image.height); !status) {
    png_image_free(&image);
    return std::unexpected(status.error());
  }
  // Makes libpng expand palette, grey and 16-bit sources to four 8-bit channels. It has to be set
  // before PNG_IMAGE_SIZE, which derives the buffer size from it: 3 by 2 pixels need 24 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
    return halvo::fail(fmt::format("PNG decoding failed: {}", image.message));
  return frame_from_rgba(image.width, image.height, std::move(rgba));
}

// Carries a fatal libjpeg error back to the decoder. `manager` must stay the first member, because
// libjpeg hands the handler a pointer to it and the handler casts that to the whole struct.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Fatal errors leave libjpeg by a jump to the `setjmp` below and become a failed result. Mere
// warnings are counted while decoding goes on, and `completeness` decides at the end whether they
// count as failure.
halvo::Result<ImageFrame> decode_jpeg(ImageBytes bytes, Completeness completeness) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = [](j_common_ptr common) {
    auto* e = reinterpret_cast<JpegError*>(common->err);
    (*common->err->format_message)(common, e->message);
    // libjpeg requires that this handler never returns; its default one would end the process.
    std::longjmp(e->jump, 1);
  };
  // Keeps warnings off stderr. libjpeg still counts them in `num_warnings`, which is read after
  // decoding.
  error.manager.output_message = [](j_common_ptr) {};
  // Declared ahead of `setjmp` so that a jump back does not skip its destructor; the error return
  // then frees the buffer normally.
  std::vector<std::uint8_t> rgba;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return halvo::fail(fmt::format("JPEG decoding failed: {}", error.message));
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (auto status = check_frame_size(info.image_width, info.image_height); !status) {
    jpeg_destroy_decompress(&info);
    return std::unexpected(status.error());
  }
  // Belongs between reading the header, which sets libjpeg's default colour space, and starting
  // the decompression, which fixes the output layout. JPEG has no alpha, so the fourth byte is
  // filled with 255.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  std::uint32_t width = info.output_width, height = info.output_height;
  rgba.resize(static_cast<std::size_t>(width) * height * 4);
  while (info.output_scanline < info.output_height) {
    // `output_scanline` advances by the rows delivered, so the target is worked out anew each
    // time: at width 100, row 3 starts at byte 1200.
    JSAMPROW row = rgba.data() + static_cast<std::size_t>(info.output_scanline) * width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  // libjpeg patches a truncated or damaged stream up with grey and only warns.
  bool patched = error.manager.num_warnings > 0;
  jpeg_destroy_decompress(&info);
  // A patched image passes when the caller did not ask for `complete`, which allows showing data
  // that has only partly arrived.
  if (patched && completeness == Completeness::complete)
    return halvo::fail("JPEG decoding failed: the image data is incomplete or damaged");
  return frame_from_rgba(width, height, std::move(rgba));
}

halvo::Result<ImageFrame> decode_webp_still(ImageBytes bytes) {
  int width = 0, height = 0;
  // Reads the header alone, so the size is checked before memory is taken for the pixels.
  if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height)) return halvo::fail("WebP decoding failed: not a WebP image");
  HALVO_TRY_STATUS(check_frame_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)));
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), rgba.data(), rgba.size(), width * 4) == nullptr)
    return halvo::fail("WebP decoding failed: the image data is damaged or uses an unsupported feature");
  return frame_from_rgba(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::move(rgba));
}

// libtiff's error handler is given no pointer to the caller's data, so the message is left here.
// One string per thread keeps parallel decodes from mixing theirs.
thread_local std::string tiff_error;

// The cursor that libtiff's callbacks read through. They get its address, so it has to outlive the
// TIFF opened on it.
struct TiffSource {
  ImageBytes bytes;
  toff_t position = 0;
};

// A TIFF reader over bytes in memory; null (with tiff_error set) when they are not one.
TIFF* open_tiff(TiffSource& source) {
  // The handlers are global to the process. Initializing a static installs them once, even when
  // several threads arrive together.
  static const bool handlers_installed = [] {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler([](const char* module, const char* format, va_list args) {
      char buffer[512];
      std::vsnprintf(buffer, sizeof buffer, format, args);
      tiff_error = module ? fmt::format("{}: {}", module, buffer) : std::string(buffer);
    });
    return true;
  }();
  (void)handlers_installed;
  // Otherwise a message from an earlier image on this thread could be reported for this one.
  tiff_error.clear();
  // The `m` in the mode turns memory mapping off, so data arrives through the read and seek
  // callbacks. The write callback accepts nothing, and closing has nothing to release.
  return TIFFClientOpen(
      "image", "rm", &source,
      [](thandle_t h, tdata_t buffer, tsize_t size) -> tsize_t {
        auto* s = static_cast<TiffSource*>(h);
        // A seek may have moved the position past the end. Returning here keeps the unsigned
        // subtraction below from wrapping around.
        if (s->position >= s->bytes.size()) return 0;
        auto n = std::min<toff_t>(static_cast<toff_t>(size), s->bytes.size() - s->position);
        std::memcpy(buffer, s->bytes.data() + s->position, n);
        s->position += n;
        return static_cast<tsize_t>(n);
      },
      [](thandle_t, tdata_t, tsize_t) -> tsize_t { return 0; },
      [](thandle_t h, toff_t offset, int whence) -> toff_t {
        auto* s = static_cast<TiffSource*>(h);
        toff_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? s->bytes.size() : 0;
        s->position = base + offset;
        return s->position;
      },
      [](thandle_t) -> int { return 0; },
      [](thandle_t h) -> toff_t { return static_cast<TiffSource*>(h)->bytes.size(); },
      [](thandle_t, tdata_t*, toff_t*) -> int { return 0; }, [](thandle_t, tdata_t, toff_t) {});
}

halvo::Result<ImageFrame> decode_tiff(ImageBytes bytes) {
  TiffSource source{bytes, 0};
  TIFF* tif = open_tiff(source);
  if (tif == nullptr) return halvo::fail(fmt::format("TIFF decoding failed: {}", tiff_error.empty() ? "not a TIFF image" : tiff_error));
  // A tag missing from the file leaves its zero in place, and that zero goes to the size check.
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  if (auto status = check_frame_size(width, height); !status) {
    TIFFClose(tif);
    return std::unexpected(status.error());
  }
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
  // libtiff's default origin is the bottom left, while frames start with the top row. The final 0
  // tells it to carry on past read errors instead of stopping at the first.
  int ok = TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0);
  // Closed before `ok` is tested so that both outcomes release it; the raster is separate memory
  // and stays valid.
  TIFFClose(tif);
  if (!ok) return halvo::fail(fmt::format("TIFF decoding failed: {}", tiff_error.empty() ? "unreadable image data" : tiff_error));
  std::vector<std::uint8_t> rgba(raster.size() * 4);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    std::uint32_t p = raster[i];
    // The macros extract channels by shifting, so the byte order of the machine does not matter.
    rgba[i * 4 + 0] = static_cast<std::uint8_t>(TIFFGetR(p));
    rgba[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(p));
    rgba[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(p));
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(p));
  }
  // libtiff hands colour back premultiplied by alpha; frames carry straight alpha.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    std::uint8_t a = rgba[i + 3];
    // Alpha 0 would divide by zero, and at 255 both forms of alpha are equal.
    if (a == 0 || a == 255) continue;
    // With alpha 128 a stored 64 becomes 64 * 255 / 128 = 127. The minimum catches a channel
    // larger than its alpha, which would not fit in a byte.
    for (int c = 0; c < 3; ++c) rgba[i + c] = static_cast<std::uint8_t>(std::min(255, rgba[i + c] * 255 / a));
  }
  return frame_from_rgba(width, height, std::move(rgba));
}

halvo::Result<ImageFrame> decode_bmp(ImageBytes bytes) {
  int width = 0, height = 0, channels = 0;
  // stb_image takes the length as an int, so the range has to be tested before the cast.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX) ||
      !stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels))
    return halvo::fail(fmt::format("BMP decoding failed: {}", stbi_failure_reason() ? stbi_failure_reason() : "not a BMP image"));
  HALVO_TRY_STATUS(check_frame_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)));
  // The 4 requests RGBA whatever the file holds; `channels` reports the file's own count and is
  // not used further.
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
  if (pixels == nullptr) return halvo::fail(fmt::format("BMP decoding failed: {}", stbi_failure_reason()));
  // Copied because stb_image allocated the buffer and it has to go back through `stbi_image_free`.
  std::vector<std::uint8_t> rgba(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
  stbi_image_free(pixels);
  return frame_from_rgba(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::move(rgba));
}

struct GifSource {
  ImageBytes bytes;
  std::size_t position = 0;
};

// giflib's read callback. Near the end it delivers fewer bytes than asked for, which giflib treats
// as a read error: with 4 bytes left and 10 wanted it copies 4 and returns 4. The position never
// passes the end, so the subtraction cannot wrap.
int read_gif_bytes(GifFileType* file, GifByteType* out, int size) {
  auto* s = static_cast<GifSource*>(file->UserData);
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), s->bytes.size() - s->position);
  std::memcpy(out, s->bytes.data() + s->position, n);
  s->position += n;
  return static_cast<int>(n);
}

// Closing also frees the colour tables and saved frames, so pointers taken from the GIF are valid
// only as long as its `unique_ptr` lives.
struct GifCloser {
  void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

// A GIF reader over bytes in memory, closed when it goes.
halvo::Result<std::unique_ptr<GifFileType, GifCloser>> open_gif(GifSource& source) {
  int error = 0;
  // Opening already reads the signature and the logical screen, which lets callers check the size
  // before any frame is decompressed. `source` must outlive the reader.
  GifFileType* gif = DGifOpen(&source, read_gif_bytes, &error);
  if (gif == nullptr) return halvo::fail(fmt::format("GIF decoding failed: {}", GifErrorString(error)));
  return std::unique_ptr<GifFileType, GifCloser>(gif);
}

halvo::Result<std::vector<ImageFrame>> decode_webp_animation(ImageBytes bytes, std::size_t max_frames);

// The first image of a GIF on its transparent logical screen, read record by record so the
// frames after it are never decompressed (the whole-file reader would hold them all).
halvo::Result<ImageFrame> decode_first_gif_frame(ImageBytes bytes) {
  GifSource source{bytes, 0};
  auto opened = HALVO_TRY(open_gif(source));
  GifFileType* gif = opened.get();
  // A lambda, so that `gif->Error` is read after the call that set it.
  auto failed = [&] { return halvo::fail(fmt::format("GIF decoding failed: {}", GifErrorString(gif->Error))); };
  std::uint32_t width = static_cast<std::uint32_t>(std::max(0, gif->SWidth));
  std::uint32_t height = static_cast<std::uint32_t>(std::max(0, gif->SHeight));
  HALVO_TRY_STATUS(check_frame_size(width, height));
  // Kept outside the loop because the graphics control extension is a record of its own, ahead of
  // the image it applies to. Without one, no colour index is transparent.
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) != GIF_OK) return failed();
    if (record == TERMINATE_RECORD_TYPE) return halvo::fail("GIF decoding failed: the image has no frames");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) return failed();
      // The first byte of the block is its length and the fields follow it.
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) DGifExtensionToGCB(block[0], block + 1, &control);
      // The rest of the extension has to be consumed, or the next record type would be read from
      // the middle of it.
      while (block != nullptr)
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return failed();
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) != GIF_OK) return failed();
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* colours = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (colours == nullptr) return halvo::fail("GIF decoding failed: a frame has no colour table");
    if (d.Width <= 0 || d.Height <= 0) return halvo::fail("GIF decoding failed: the first frame is empty");
    std::vector<GifPixelType> raster(static_cast<std::size_t>(d.Width) * static_cast<std::size_t>(d.Height));
    // Interlaced rows arrive in four passes.
    static constexpr int kPassStart[] = {0, 4, 2, 1}, kPassStep[] = {8, 8, 4, 2};
    // For a height of 10 the passes fill rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and
    // 9. Each line is decoded straight into its final row, so the drawing below need not know
    // about interlacing.
    for (int pass = 0; pass < (d.Interlace ? 4 : 1); ++pass)
      for (int y = d.Interlace ? kPassStart[pass] : 0; y < d.Height; y += d.Interlace ? kPassStep[pass] : 1)
        if (DGifGetLine(gif, &raster[static_cast<std::size_t>(y) * d.Width], d.Width) != GIF_OK) return failed();
    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(width) * height * 4, 0);
    for (int y = 0; y < d.Height; ++y) {
      int cy = d.Top + y;
      // The image may reach beyond the logical screen; rows and columns outside it are cut off.
      if (cy < 0 || cy >= static_cast<int>(height)) continue;
      for (int x = 0; x < d.Width; ++x) {
        int cx = d.Left + x;
        if (cx < 0 || cx >= static_cast<int>(width)) continue;
        int index = raster[static_cast<std::size_t>(y) * d.Width + x];
        // A skipped pixel keeps the canvas's zero bytes and so stays fully transparent. The second
        // test keeps the lookup inside a colour table shorter than the index range.
        if (index == control.TransparentColor || index >= colours->ColorCount) continue;
        const GifColorType& c = colours->Colors[index];
        std::uint8_t* p = &canvas[(static_cast<std::size_t>(cy) * width + cx) * 4];
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
        p[3] = 255;
      }
    }
    // Leaves at the first image with the default delay, so the control block's own delay has no
    // effect here.
    return frame_from_rgba(width, height, std::move(canvas));
  }
}

}  // namespace

// Judges by the leading bytes alone and never answers `Svg`, as SVG is text without a fixed
// signature. Input too short for a signature does not match it, and empty input gives nothing.
std::optional<ImageFormat> guess_image_format(ImageBytes b) {
  auto starts = [&](std::initializer_list<std::uint8_t> prefix, std::size_t at = 0) {
    return b.size() >= at + prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat::Png;
  if (starts({0xFF, 0xD8, 0xFF})) return ImageFormat::Jpeg;
  if (starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'})) return ImageFormat::Gif;
  // RIFF is a container for other kinds of data too. Bytes 4 to 7 hold its length, so the WebP
  // mark is looked for at offset 8.
  if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return ImageFormat::Webp;
  if (starts({'I', 'I', 0x2A, 0x00}) || starts({'M', 'M', 0x00, 0x2A})) return ImageFormat::Tiff;
  if (starts({'B', 'M'})) return ImageFormat::Bmp;
  return std::nullopt;
}

// The size test comes first because libpng is given only a pointer and reads width * height * 4
// bytes from it. The pixels need no conversion, since PNG_FORMAT_BGRA matches the order in which
// frames are kept.
halvo::Result<std::vector<std::uint8_t>> encode_png(const ImageFrame& frame, PngEffort effort) {
  if (frame.width == 0 || frame.height == 0 || frame.pixels.size() != static_cast<std::size_t>(frame.width) * frame.height * 4)
    return halvo::fail("PNG encoding failed: the frame's pixels do not match its size");
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = frame.width;
  image.height = frame.height;
  image.format = PNG_FORMAT_BGRA;
  if (effort == PngEffort::fast) image.flags |= PNG_IMAGE_FLAG_FAST;
  png_alloc_size_t size = 0;
  // With no output buffer libpng only works out the encoded size; the second call then writes into
  // a buffer of that size.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, frame.pixels.data(), 0, nullptr))
    return halvo::fail(fmt::format("PNG encoding failed: {}", image.message));
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, frame.pixels.data(), 0, nullptr))
    return halvo::fail(fmt::format("PNG encoding failed: {}", image.message));
  // The second call sets `size` to the bytes it wrote, and the vector is cut to match.
  out.resize(size);
  return out;
}

// Reads only as much as each format needs to state its dimensions and decodes no pixels. The
// numbers are returned as the file gives them; `check_frame_size` is not applied here, unlike in
// the decoders.
halvo::Result<ImageSize> read_image_size(ImageBytes bytes) {
  auto format = guess_image_format(bytes);
  if (!format || *format == ImageFormat::Svg) return halvo::fail("the bytes are not an image of a known raster format");
  ImageSize size{*format, 0, 0};
  switch (*format) {
    case ImageFormat::Png: {
      png_image image;
      std::memset(&image, 0, sizeof image);
      image.version = PNG_IMAGE_VERSION;
      if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return halvo::fail(fmt::format("PNG decoding failed: {}", image.message));
      size.width = image.width;
      size.height = image.height;
      png_image_free(&image);
      return size;
    }
    case ImageFormat::Jpeg: {
      jpeg_decompress_struct info;
      JpegError error;
      info.err = jpeg_std_error(&error.manager);
      error.manager.error_exit = [](j_common_ptr common) {
        auto* e = reinterpret_cast<JpegError*>(common->err);
        (*common->err->format_message)(common, e->message);
        std::longjmp(e->jump, 1);
      };
      error.manager.output_message = [](j_common_ptr) {};
      // Reached again by the jump when `jpeg_read_header` meets a fatal error, as in
      // `decode_jpeg`.
      if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return halvo::fail(fmt::format("JPEG decoding failed: {}", error.message));
      }
      jpeg_create_decompress(&info);
      jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
      jpeg_read_header(&info, TRUE);
      size.width = info.image_width;
      size.height = info.image_height;
      jpeg_destroy_decompress(&info);
      return size;
    }
    case ImageFormat::Webp: {
      int width = 0, height = 0;
      if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height)) return halvo::fail("WebP decoding failed: not a WebP image");
      size.width = static_cast<std::uint32_t>(width);
      size.height = static_cast<std::uint32_t>(height);
      return size;
    }
    case ImageFormat::Tiff: {
      TiffSource source{bytes, 0};
      TIFF* tif = open_tiff(source);
      if (tif == nullptr)
        return halvo::fail(fmt::format("TIFF decoding failed: {}", tiff_error.empty() ? "not a TIFF image" : tiff_error));
      TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &size.width);
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &size.height);
      TIFFClose(tif);
      return size;
    }
    case ImageFormat::Bmp: {
      int width = 0, height = 0, channels = 0;
      if (bytes.size() > static_cast<std::size_t>(INT32_MAX) ||
          !stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels))
        return halvo::fail(fmt::format("BMP decoding failed: {}", stbi_failure_reason() ? stbi_failure_reason() : "not a BMP image"));
      size.width = static_cast<std::uint32_t>(width);
      size.height = static_cast<std::uint32_t>(height);
      return size;
    }
    case ImageFormat::Gif:
      // The logical screen: two little-endian 16-bit numbers after the six-byte signature.
      if (bytes.size() < 10) return halvo::fail("GIF decoding failed: the header is incomplete");
      // The low byte comes first: 0x40 followed by 0x01 gives 64 + 256 = 320.
      size.width = static_cast<std::uint32_t>(bytes[6] | (bytes[7] << 8));
      size.height = static_cast<std::uint32_t>(bytes[8] | (bytes[9] << 8));
      return size;
    case ImageFormat::Svg:
      break;
  }
  return halvo::fail("SVG is not a raster format");
}

// Gives one frame for each raster format, the first one where the file is animated. Only JPEG
// makes use of `completeness`; the other decoders are not told about it.
halvo::Result<ImageFrame> decode_raster_frames(ImageBytes bytes, ImageFormat format, Completeness completeness) {
  switch (format) {
    case ImageFormat::Png:
      return decode_png(bytes);
    case ImageFormat::Jpeg:
      return decode_jpeg(bytes, completeness);
    case ImageFormat::Webp: {
      // An animated WebP gives its first frame here; the later ones are never decoded.
      WebPBitstreamFeatures features;
      if (WebPGetFeatures(bytes.data(), bytes.size(), &features) == VP8_STATUS_OK && features.has_animation) {
        auto frames = HALVO_TRY(decode_webp_animation(bytes, 1));
        ImageFrame first = std::move(frames.front());
        // A single frame is treated as a still, so the animation's timing is dropped.
        first.delay = {0, 1};
        return first;
      }
      return decode_webp_still(bytes);
    }
    case ImageFormat::Tiff:
      return decode_tiff(bytes);
    case ImageFormat::Bmp:
      return decode_bmp(bytes);
    case ImageFormat::Gif:
      return decode_first_gif_frame(bytes);
    case ImageFormat::Svg:
      break;
  }
  return halvo::fail("SVG is not a raster format");
}

// Composes the frames one after another on a shared canvas, because a GIF frame may cover only
// part of the screen and rely on what earlier ones left there. Each result is a full-size
// snapshot.
halvo::Result<std::vector<ImageFrame>> decode_gif_frames(ImageBytes bytes) {
  GifSource source{bytes, 0};
  auto opened = HALVO_TRY(open_gif(source));
  GifFileType* gif = opened.get();
  std::uint32_t width = static_cast<std::uint32_t>(std::max(0, gif->SWidth));
  std::uint32_t height = static_cast<std::uint32_t>(std::max(0, gif->SHeight));
  // Must precede `DGifSlurp`, which decompresses all the frames into memory.
  HALVO_TRY_STATUS(check_frame_size(width, height));
  if (DGifSlurp(gif) != GIF_OK) return halvo::fail(fmt::format("GIF decoding failed: {}", GifErrorString(gif->Error)));
  std::size_t count = static_cast<std::size_t>(std::max(0, gif->ImageCount));
  if (count == 0) return halvo::fail("GIF decoding failed: the image has no frames");
  // Every frame becomes a full canvas whatever its own size, so the total is the screen area times
  // the count: 100 frames of 500 by 400 count as 20,000,000 pixels.
  HALVO_TRY_STATUS(check_total(static_cast<std::uint64_t>(width) * height * count, count));

  std::vector<std::uint8_t> canvas(static_cast<std::size_t>(width) * height * 4, 0);
  std::vector<ImageFrame> frames;
  for (std::size_t i = 0; i < count; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    // Leaves the defaults above in place when the frame has no control extension.
    DGifSavedExtensionToGCB(gif, static_cast<int>(i), &control);
    const ColorMapObject* colours = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    if (colours == nullptr) return halvo::fail("GIF decoding failed: a frame has no colour table");
    std::vector<std::uint8_t> before;
    // The canvas has to be saved before this frame is drawn; it is copied only for the mode that
    // needs it.
    if (control.DisposalMode == DISPOSE_PREVIOUS) before = canvas;
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
      int cy = d.Top + y;
      if (cy < 0 || cy >= static_cast<int>(height)) continue;
      for (int x = 0; x < d.Width; ++x) {
        int cx = d.Left + x;
        if (cx < 0 || cx >= static_cast<int>(width)) continue;
        // `DGifSlurp` has already put interlaced rows in order, so no passes are needed here.
        int index = image.RasterBits[static_cast<std::size_t>(y) * d.Width + x];
        if (index == control.TransparentColor || index >= colours->ColorCount) continue;
        const GifColorType& c = colours->Colors[index];
        std::uint8_t* p = &canvas[(static_cast<std::size_t>(cy) * width + cx) * 4];
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
        p[3] = 255;
      }
    }
    // GIF counts delays in hundredths of a second and the factor of 10 makes them milliseconds: 7
    // becomes 70. The snapshot is taken before disposal, which affects only the frames that
    // follow.
    frames.push_back(frame_from_rgba(width, height, canvas, FrameDelay{static_cast<std::uint32_t>(control.DelayTime) * 10, 1}));
    // Clears the frame's rectangle, clipped to the screen, to transparent instead of painting the
    // GIF's background colour.
    if (control.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = std::max(0, d.Top); y < std::min<int>(static_cast<int>(height), d.Top + d.Height); ++y)
        for (int x = std::max(0, d.Left); x < std::min<int>(static_cast<int>(width), d.Left + d.Width); ++x)
          std::memset(&canvas[(static_cast<std::size_t>(y) * width + x) * 4], 0, 4);
    } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
      canvas = std::move(before);
    }
  }
  return frames;
}

halvo::Result<std::vector<ImageFrame>> decode_webp_frames(ImageBytes bytes) {
  return decode_webp_animation(bytes, kMaxImageFrames);
}

namespace {

// Decodes up to `max_frames` complete canvases; libwebp does the blending and disposal between
// frames. A file without animation yields a single still frame, so callers need not tell the two
// apart.
halvo::Result<std::vector<ImageFrame>> decode_webp_animation(ImageBytes bytes, std::size_t max_frames) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    return halvo::fail("WebP decoding failed: not a WebP image");
  if (!features.has_animation) {
    std::vector<ImageFrame> one;
    one.push_back(HALVO_TRY(decode_webp_still(bytes)));
    return one;
  }
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (decoder == nullptr) return halvo::fail("WebP decoding failed: the animation cannot be read");
  // Deletes the decoder on every way out, including the early returns hidden in the HALVO_TRY
  // macros.
  struct Closer {
    WebPAnimDecoder* d;
    ~Closer() { WebPAnimDecoderDelete(d); }
  } closer{decoder};
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder, &info)) return halvo::fail("WebP decoding failed: the animation cannot be read");
  HALVO_TRY_STATUS(check_frame_size(info.canvas_width, info.canvas_height));
  // Only frames that will be decoded count towards the total, so asking for the first one works
  // however long the animation is.
  std::uint32_t wanted = std::min<std::uint32_t>(info.frame_count, static_cast<std::uint32_t>(max_frames));
  HALVO_TRY_STATUS(check_total(static_cast<std::uint64_t>(info.canvas_width) * info.canvas_height * wanted, wanted));
  std::vector<ImageFrame> frames;
  int previous_timestamp = 0;
  while (frames.size() < max_frames && WebPAnimDecoderHasMoreFrames(decoder)) {
    std::uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp))
      return halvo::fail("WebP decoding failed: a frame of the animation is damaged");
    std::size_t size = static_cast<std::size_t>(info.canvas_width) * info.canvas_height * 4;
    // The decoder owns `pixels` and reuses the memory for the next frame, hence the copy.
    // Timestamps mark the end of a frame in milliseconds, so the delay is the difference: 100 then
    // 250 gives 100 and 150.
    frames.push_back(frame_from_rgba(info.canvas_width, info.canvas_height, std::vector<std::uint8_t>(pixels, pixels + size),
                                     FrameDelay{static_cast<std::uint32_t>(std::max(0, timestamp - previous_timestamp)), 1}));
    previous_timestamp = timestamp;
    HALVO_TRY_STATUS(check_total(0, frames.size()));
  }
  if (frames.empty()) return halvo::fail("WebP decoding failed: the animation has no frames");
  return frames;
}

}  // namespace

// Swaps red and blue and undoes the premultiplied alpha in one pass, reusing the pixmap's own
// buffer for the frame.
ImageFrame svg_pixmap_to_frame(SvgPixmap pixmap) {
  std::vector<std::uint8_t>& p = pixmap.rgba;
  for (std::size_t i = 0; i + 3 < p.size(); i += 4) {
    std::swap(p[i], p[i + 2]);
    std::uint8_t a = p[i + 3];
    // Such a pixel has no colour to recover, and the division below would be by zero.
    if (a == 0) continue;
    double factor = a / 255.0;
    // With alpha 128 a stored 64 is divided by about 0.502 and becomes 127. The clamp keeps a
    // channel greater than its alpha within a byte.
    for (int c = 0; c < 3; ++c) p[i + c] = static_cast<std::uint8_t>(std::clamp(p[i + c] / factor, 0.0, 255.0));
  }
  return ImageFrame{pixmap.width, pixmap.height, std::move(p), {0, 1}, 0, 0};
}

// Trusts the declared format and does not look at the signature; bytes of another kind fail in the
// chosen decoder. GIF keeps all its frames, while WebP goes through the default case and yields
// its first frame only.
halvo::Result<std::shared_ptr<RenderImage>> image_to_render_image(const Image& image) {
  ImageBytes bytes(image.bytes);
  std::vector<ImageFrame> frames;
  switch (image.format) {
    case ImageFormat::Gif:
      frames = HALVO_TRY(decode_gif_frames(bytes));
      break;
    case ImageFormat::Svg:
      // Drawn at scale 1, the same factor that is passed to `RenderImage` below.
      frames.push_back(svg_pixmap_to_frame(HALVO_TRY(SvgRenderer::render_pixmap(bytes, SvgScale{1.0f}))));
      break;
    default:
      frames.push_back(HALVO_TRY(decode_raster_frames(bytes, image.format)));
      break;
  }
  return std::make_shared<RenderImage>(std::move(frames), 1.0f);
}

// Used where no format is declared: the leading bytes decide. GIF and WebP keep their animation
// here.
halvo::Result<std::shared_ptr<RenderImage>> resource_bytes_to_render_image(ImageBytes bytes) {
  auto format = guess_image_format(bytes);
  // Without a known raster signature the bytes are tried as SVG, so unrecognized data ends in the
  // SVG renderer's error. The factor 2 is given to both the renderer and the `RenderImage`, and
  // the two have to change together.
  if (!format) {
    std::vector<ImageFrame> frames;
    frames.push_back(svg_pixmap_to_frame(HALVO_TRY(SvgRenderer::render_pixmap(bytes, SvgScale{2.0f}))));
    return std::make_shared<RenderImage>(std::move(frames), 2.0f);
  }
  std::vector<ImageFrame> frames;
  if (*format == ImageFormat::Gif) {
    frames = HALVO_TRY(decode_gif_frames(bytes));
  } else if (*format == ImageFormat::Webp) {
    frames = HALVO_TRY(decode_webp_frames(bytes));
  } else {
    frames.push_back(HALVO_TRY(decode_raster_frames(bytes, *format)));
  }
  return std::make_shared<RenderImage>(std::move(frames), 1.0f);
}

}  // namespace glaze
