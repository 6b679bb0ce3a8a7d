// The pairing QR code: the smallest version at level M, the module size and quiet zone on the
// 320-pixel canvas, and a symbol painted from those squares that zbarimg reads back as the
// invitation it was made from.
#include "ui/account_libraries/pairing_qr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace halvo::ui::account_libraries {
namespace {
namespace pairing_qr_test {

TEST(PairingQr, EncodesAtTheSmallestVersionThatHoldsTheTextAtLevelM) {
  struct Case {
    std::string text;
    std::optional<int> version;  // none: refused
  };
  const Case cases[] = {
      {"HELLO", 1},
      {std::string(2'331, 'a'), 40},   // the 8-bit capacity of version 40-M
      {std::string(2'332, 'a'), std::nullopt},
      {std::string(3'391, 'A'), 40},   // alphanumeric segments hold more
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto symbol = encode_pairing_qr(c.text);
    if (!c.version) {
      ASSERT_FALSE(symbol) << c.text.size();
      EXPECT_EQ(symbol.error().message, kQrUnrepresentable);
      continue;
    }
    ASSERT_TRUE(symbol) << c.text.size();
    EXPECT_EQ(symbol->version, *c.version) << c.text.size();
    EXPECT_EQ(symbol->width, 17 + 4 * symbol->version);
    EXPECT_EQ(symbol->modules.size(), static_cast<std::size_t>(symbol->width * symbol->width));
  }
}

TEST(PairingQr, ModulesAreSizedToTheCanvasWithAFourModuleQuietZone) {
  const std::pair<int, float> sizes[] = {{25, 9}, {21, 11}, {177, 1}, {400, 1}};
  for (const auto& [modules, size] : sizes) EXPECT_EQ(qr_module_size(modules, 320), size) << modules;
  auto symbol = encode_pairing_qr("HELLO");
  ASSERT_TRUE(symbol);
  const auto squares = qr_squares(*symbol, 320);
  ASSERT_FALSE(squares.empty());
  // The top-left finder pattern's corner module is dark and sits four modules in.
  EXPECT_EQ(squares.front().x, 4 * 11.0f);
  EXPECT_EQ(squares.front().y, 4 * 11.0f);
  for (const auto& s : squares) {
    EXPECT_GE(s.x, 44.0f);
    EXPECT_LE(s.x + s.size, 320.0f - 44.0f + 0.5f);
  }
}

// The squares painted onto a white 320 × 320 canvas, as a greyscale PGM.
std::string painted_canvas(const QrSymbol& symbol) {
  constexpr int kSide = 320;
  std::string pixels(static_cast<std::size_t>(kSide * kSide), static_cast<char>(255));
  for (const auto& s : qr_squares(symbol, kSide))
    for (int y = static_cast<int>(s.y); y < static_cast<int>(s.y + s.size); ++y)
      for (int x = static_cast<int>(s.x); x < static_cast<int>(s.x + s.size); ++x) pixels[static_cast<std::size_t>(y * kSide + x)] = 0;
  return "P5\n320 320\n255\n" + pixels;
}

TEST(PairingQr, APaintedInvitationReadsBackAsTheSameText) {
  if (::access("/usr/bin/zbarimg", X_OK) != 0) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  std::string invitation = "halvo-pair:v1:";
  for (int i = 0; invitation.size() < 300; ++i) invitation.push_back("abcdefghijklmnopqrstuvwxyz0123456789-_"[i % 38]);
  auto symbol = encode_pairing_qr(invitation);
  ASSERT_TRUE(symbol);
  EXPECT_LE(symbol->version, 13);
  halvo::testing::TempDir dir;
  const std::string path = dir / "qr.pgm";
  std::ofstream(path, std::ios::binary) << painted_canvas(*symbol);
  auto read = halvo::testing::run_program("/usr/bin/zbarimg", {.args = {"--raw", "-q", "--set", "binary", path}});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  std::string text = read.out;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  EXPECT_EQ(text, invitation);
}

}  // namespace pairing_qr_test
}  // namespace
}  // namespace halvo::ui::account_libraries
