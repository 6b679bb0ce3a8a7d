#pragma once
// The pairing invitation as a QR code: encoded at error-correction level M in the smallest
// version that holds it, and laid out as squares on a canvas with a four-module quiet zone.
//
//   auto symbol = encode_pairing_qr(invitation);          // fails: kQrUnrepresentable
//   for (auto square : qr_squares(*symbol, 320)) paint(square);

#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace halvo::ui::account_libraries {

inline constexpr std::string_view kQrUnrepresentable = "The pairing invitation cannot be represented as a QR code.";
inline constexpr int kQrQuietModules = 4;

struct QrSymbol {
  int version = 0;
  int width = 0;              // modules per side: 17 + 4 × version
  std::vector<bool> modules;  // row by row, true for a dark module
  bool dark(int column, int row) const { return modules[static_cast<std::size_t>(row * width + column)]; }
};

Result<QrSymbol> encode_pairing_qr(std::string_view text);

// A dark module's square, in pixels from the canvas origin.
struct QrSquare {
  float x = 0;
  float y = 0;
  float size = 0;
};
// max(floor(width / (modules + 8)), 1).
float qr_module_size(int modules, float canvas_width);
std::vector<QrSquare> qr_squares(const QrSymbol& symbol, float canvas_width);

}  // namespace halvo::ui::account_libraries
