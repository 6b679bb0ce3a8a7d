#pragma once
// Clipboard contents handed between the application and the platform.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace glaze {

enum class ImageFormat : std::uint8_t { Png = 0, Jpeg = 1, Webp = 2, Gif = 3, Svg = 4, Bmp = 5, Tiff = 6 };

struct ClipboardImage {
  ImageFormat format = ImageFormat::Png;
  std::vector<std::uint8_t> bytes;
  std::uint64_t id = 0;
};

// An image's 64-bit identity, from its bytes alone (FNV-1a): equal bytes are one image, wherever
// they were made.
inline std::uint64_t image_id(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (std::uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// An image of `format` made from `bytes`, with the identity its bytes give it.
inline ClipboardImage image_from_bytes(ImageFormat format, std::vector<std::uint8_t> bytes) {
  const std::uint64_t id = image_id(bytes);
  return ClipboardImage{format, std::move(bytes), id};
}

struct ClipboardString {
  std::string text;
  std::optional<std::string> metadata;
};

struct ClipboardItem {
  std::vector<std::variant<ClipboardString, ClipboardImage>> entries;

  // Exactly one text entry holding `text`, with no metadata.
  static ClipboardItem new_string(std::string text) {
    ClipboardItem item;
    item.entries.emplace_back(ClipboardString{std::move(text), std::nullopt});
    return item;
  }

  // Every text entry in order, or none when the item holds no text.
  std::optional<std::string> text() const {
    std::optional<std::string> joined;
    for (const auto& entry : entries) {
      if (const auto* text = std::get_if<ClipboardString>(&entry)) {
        if (!joined) joined.emplace();
        *joined += text->text;
      }
    }
    return joined;
  }
};

struct PathPromptOptions {
  bool files = true;
  bool directories = false;
  bool multiple = false;
  std::optional<std::string> prompt;
};

}  // namespace glaze
