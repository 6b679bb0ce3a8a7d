#include "ui/account_libraries/pairing_qr.h"

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace halvo::ui::account_libraries {

Result<QrSymbol> encode_pairing_qr(std::string_view text) {
  if (text.empty()) return fail(std::string(kQrUnrepresentable));
  const std::string copy(text);
  // Version 0 lets the encoder pick the smallest version; the case-sensitive string encoder
  // picks the segment modes. A text with a NUL byte would be cut short there, so it goes
  // whole as 8-bit data.
  QRcode* raw = copy.find('\0') == std::string::npos
                    ? QRcode_encodeString(copy.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
                    : QRcode_encodeData(static_cast<int>(copy.size()), reinterpret_cast<const unsigned char*>(copy.data()),
                                        0, QR_ECLEVEL_M);
  if (raw == nullptr) return fail(std::string(kQrUnrepresentable));
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(raw, &QRcode_free);
  QrSymbol symbol;
  symbol.version = code->version;
  symbol.width = code->width;
  const auto cells = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
  symbol.modules.resize(cells);
  // Bit 0 of each byte is the module's colour; the other bits describe its role.
  for (std::size_t i = 0; i < cells; ++i) symbol.modules[i] = (code->data[i] & 1) != 0;
  return symbol;
}

float qr_module_size(int modules, float canvas_width) {
  return std::max(std::floor(canvas_width / static_cast<float>(modules + 2 * kQrQuietModules)), 1.0f);
}

std::vector<QrSquare> qr_squares(const QrSymbol& symbol, float canvas_width) {
  std::vector<QrSquare> out;
  const float size = qr_module_size(symbol.width, canvas_width);
  for (int row = 0; row < symbol.width; ++row)
    for (int column = 0; column < symbol.width; ++column)
      if (symbol.dark(column, row))
        out.push_back({static_cast<float>(column + kQrQuietModules) * size,
                       static_cast<float>(row + kQrQuietModules) * size, size});
  return out;
}

}  // namespace halvo::ui::account_libraries
