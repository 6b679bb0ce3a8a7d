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
