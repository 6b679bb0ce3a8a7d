/*
 * Turns RGBA pictures into encoded bytes, mostly by driving each format's C library; BMP is
 * written out byte by byte. Library calls go unchecked, so a fixture that fails to encode shows up
 * only in the test that uses it. Each function frees the library's objects itself and returns
 * bytes the caller owns. The animation encoders take the canvas size from the first frame, so they
 * need at least one frame and a delay for each.
 */
#include "glaze/image/tests/encoders.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include "testing/temp_dir.h"

namespace glaze::testing {

Picture solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  Picture p{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) p.rgba.insert(p.rgba.end(), {r, g, b, a});
  return p;
}

Bytes encode_png(const Picture& picture) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size it needs; the second call then writes into a
  // buffer of that size.
  png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgba.data(), 0, nullptr);
  Bytes out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, picture.rgba.data(), 0, nullptr);
  // The second call sets size to the bytes really written, so the buffer is cut to match.
  out.resize(size);
  return out;
}

Bytes encode_jpeg(const Picture& picture) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates this buffer with malloc and may replace it as it grows, so the pointer and
  // size are final only after jpeg_finish_compress, and the buffer is released with free.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = picture.width;
  info.image_height = picture.height;
  info.input_components = 4;
  // The libjpeg-turbo extension takes four-byte pixels directly and ignores the alpha byte, as
  // JPEG stores none.
  info.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // next_scanline advances with each row written, so it both picks the row and ends the loop.
    JSAMPROW row = const_cast<std::uint8_t*>(picture.rgba.data()) + static_cast<std::size_t>(info.next_scanline) * picture.width * 4;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  free(buffer);
  return out;
}

Bytes encode_webp(const Picture& picture) {
  std::uint8_t* output = nullptr;
  // Lossless, so tests can compare decoded pixels exactly. The output belongs to libwebp's
  // allocator and goes back through WebPFree.
  std::size_t size = WebPEncodeLosslessRGBA(picture.rgba.data(), static_cast<int>(picture.width),
                                            static_cast<int>(picture.height), static_cast<int>(picture.width * 4), &output);
  Bytes out(output, output + size);
  WebPFree(output);
  return out;
}

Bytes encode_webp_animation(const std::vector<Picture>& frames, const std::vector<int>& delays_ms) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(static_cast<int>(frames[0].width), static_cast<int>(frames[0].height), &options);
  int timestamp = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.use_argb = 1;
    pic.width = static_cast<int>(frames[i].width);
    pic.height = static_cast<int>(frames[i].height);
    WebPPictureImportRGBA(&pic, frames[i].rgba.data(), static_cast<int>(frames[i].width * 4));
    // The encoder takes each frame's start time, not its length: delays of 50 and 70 start the
    // frames at 0 and 50.
    WebPAnimEncoderAdd(encoder, &pic, timestamp, &config);
    WebPPictureFree(&pic);
    timestamp += delays_ms[i];
  }
  // The closing call without a picture gives the end time, 120 in that example, from which the
  // last frame's length follows.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

Bytes encode_gif(const std::vector<Picture>& frames, const std::vector<int>& delays_centiseconds) {
  std::map<std::uint32_t, int> palette;
  palette[0] = 0;  // index 0: transparent
  // Collects each distinct visible colour once, keyed as 0xRRGGBB. The indices stay 0 until the
  // numbering loop below.
  for (const auto& f : frames)
    for (std::size_t i = 0; i < f.rgba.size(); i += 4)
      if (f.rgba[i + 3] != 0) palette.try_emplace(f.rgba[i] << 16 | f.rgba[i + 1] << 8 | f.rgba[i + 2], 0);
  int next = 0;
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  // The map iterates in key order, so key 0 comes first and gets index 0, the one the control
  // block marks transparent. The frames may hold at most 255 other colours, as the colour map has
  // 256 entries.
  for (auto& [colour, index] : palette) {
    index = next++;
    map->Colors[index] = GifColorType{static_cast<GifByteType>(colour >> 16), static_cast<GifByteType>(colour >> 8),
                                      static_cast<GifByteType>(colour)};
  }
  Bytes out;
  int error = 0;
  // giflib hands its output to this callback in pieces, and UserData points at out, which must
  // stay alive until the file is closed.
  GifFileType* gif = EGifOpen(&out, [](GifFileType* file, const GifByteType* bytes, int size) {
    auto* o = static_cast<Bytes*>(file->UserData);
    o->insert(o->end(), bytes, bytes + size);
    return size;
  }, &error);
  // The version is written along with the screen descriptor, so it has to be set first; graphics
  // control extensions belong to GIF89a.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, static_cast<int>(frames[0].width), static_cast<int>(frames[0].height), 8, 0, map);
  for (std::size_t n = 0; n < frames.size(); ++n) {
    // Each frame is cleared to the background once shown, so the next one does not build on its
    // pixels.
    GraphicsControlBlock control{DISPOSE_BACKGROUND, false, delays_centiseconds[n], 0};
    GifByteType extension[4];
    std::size_t len = EGifGCBToExtension(&control, extension);
    // A control extension applies to the image that follows it, so it goes before the image
    // descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), extension);
    const Picture& f = frames[n];
    EGifPutImageDesc(gif, 0, 0, static_cast<int>(f.width), static_cast<int>(f.height), false, nullptr);
    std::vector<GifPixelType> line(f.width);
    for (std::uint32_t y = 0; y < f.height; ++y) {
      for (std::uint32_t x = 0; x < f.width; ++x) {
        const std::uint8_t* p = &f.rgba[(static_cast<std::size_t>(y) * f.width + x) * 4];
        line[x] = p[3] == 0 ? 0 : static_cast<GifPixelType>(palette.at(p[0] << 16 | p[1] << 8 | p[2]));
      }
      EGifPutLine(gif, line.data(), static_cast<int>(f.width));
    }
  }
  EGifCloseFile(gif, &error);
  // giflib made its own copy for the screen descriptor, so this map is still ours to free.
  GifFreeMapObject(map);
  return out;
}

Bytes encode_tiff(const Picture& picture) {
  halvo::testing::TempDir dir;
  std::string path = dir / "picture.tiff";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, picture.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, picture.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Marks the fourth sample as straight alpha, matching the picture's pixels.
  std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, picture.height);
  for (std::uint32_t y = 0; y < picture.height; ++y)
    TIFFWriteScanline(tif, const_cast<std::uint8_t*>(picture.rgba.data()) + static_cast<std::size_t>(y) * picture.width * 4, y, 0);
  // Closing writes the directory and any buffered data, so the file can be read back only after
  // this.
  TIFFClose(tif);
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes encode_bmp(const Picture& picture) {
  // BMP rows are padded to a multiple of four bytes: a width of 3 needs 9 bytes and takes (9 + 3)
  // & ~3 = 12.
  std::uint32_t row = (picture.width * 3 + 3) & ~3u;
  std::uint32_t data = row * picture.height;
  Bytes out;
  auto u16 = [&](std::uint16_t v) { out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}); };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  out.insert(out.end(), {'B', 'M'});
  // File size: 14 bytes of file header and 40 of info header, then the pixels. A 3 × 2 picture
  // gives 54 + 24 = 78.
  u32(54 + data);
  u32(0);
  u32(54);
  u32(40);
  u32(picture.width);
  u32(picture.height);
  u16(1);
  u16(24);
  u32(0);
  u32(data);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  for (std::uint32_t y = picture.height; y-- > 0;) {  // bottom-up rows
    std::size_t start = out.size();
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4];
      // BMP stores blue first, and the alpha byte is dropped.
      out.insert(out.end(), {p[2], p[1], p[0]});
    }
    // Fills the row up to its padded length with zeros.
    out.resize(start + row, 0);
  }
  return out;
}

}  // namespace glaze::testing
