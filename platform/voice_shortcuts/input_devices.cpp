/*
 * Finds input devices by reading the text bitmaps in sysfs and returns their device paths. The
 * directory scan hands each entry to the probe, which accepts keyboards and, on request, pointing
 * devices. A bitmap is a row of hexadecimal 64-bit words with the most significant first, so words
 * are counted from the end.
 */
#include "platform/voice_shortcuts/input_devices.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace halvo::linux_voice {

namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// Words from the last, stopping at the first that is not hexadecimal.
std::vector<std::uint64_t> bitmap_words(std::string_view bitmap) {
  std::vector<std::string> pieces;
  std::istringstream in{std::string(bitmap)};
  for (std::string piece; in >> piece;) pieces.push_back(piece);
  std::vector<std::uint64_t> words;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    // The check keeps stoull from throwing: 16 hexadecimal digits always fit 64 bits. Words beyond
    // a bad one are dropped, which leaves the indexes of the kept ones right.
    if (it->empty() || it->size() > 16 || it->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) break;
    words.push_back(std::stoull(*it, nullptr, 16));
  }
  return words;
}

bool word_bit(const std::vector<std::uint64_t>& words, unsigned bit) {
  return bit / 64 < words.size() && ((words[bit / 64] >> (bit % 64)) & 1);
}

}  // namespace

bool capability_bit(std::string_view bitmap, unsigned bit) {
  std::vector<std::string> pieces;
  std::istringstream in{std::string(bitmap)};
  for (std::string piece; in >> piece;) pieces.push_back(piece);
  if (bit / 64 >= pieces.size()) return false;
  // Bit 126, for example, is bit 62 of the second word from the end.
  const std::string& word = pieces[pieces.size() - 1 - bit / 64];
  if (word.empty() || word.size() > 16 || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  return (std::stoull(word, nullptr, 16) >> (bit % 64)) & 1;
}

std::optional<std::string> probe_input_device(const std::filesystem::path& entry, bool include_pointing) {
  auto key = read_text(entry / "device/capabilities/key");
  if (!key) return std::nullopt;
  const std::string ev = read_text(entry / "device/capabilities/ev").value_or("");
  const std::string name = entry.filename().string();
  if (!name.starts_with("event")) return std::nullopt;
  const auto words = bitmap_words(*key);
  // Requires the kernel codes of the 1, A and right Super keys together, so devices with just a
  // few keys are not taken for keyboards.
  const bool keyboard = words.size() >= 2 && word_bit(words, 2) && word_bit(words, 30) && word_bit(words, 126);
  bool accepted = keyboard;
  if (!accepted && include_pointing) {
    // Relative or absolute axes qualify a pointing device, and so does one button code from 256 to
    // 335.
    accepted = capability_bit(ev, 2) || capability_bit(ev, 3);
    for (unsigned bit = 256; !accepted && bit <= 335; ++bit) accepted = word_bit(words, bit);
  }
  if (!accepted) return std::nullopt;
  return std::string(kInputDeviceDirectory) + "/" + name;
}

std::vector<std::string> input_devices(bool include_pointing, const std::filesystem::path& class_root) {
  std::vector<std::string> devices;
  std::error_code ec;
  std::filesystem::directory_iterator it(class_root, ec);
  if (ec) return devices;
  for (const auto& entry : it)
    if (auto device = probe_input_device(entry.path(), include_pointing)) devices.push_back(*device);
  // Directory order is unspecified; byte order puts event10 before event2.
  std::sort(devices.begin(), devices.end());
  return devices;
}

}  // namespace halvo::linux_voice
