#pragma once
// 128-bit identifiers: parsed from every common text form, written hyphenated in lower case.
//
//   auto id = HALVO_TRY(halvo::Uuid::parse("{67E55044-10B1-426F-9247-BB680E5FE0C8}"));
//   id.to_string();              // "67e55044-10b1-426f-9247-bb680e5fe0c8"
//   auto fresh = HALVO_TRY(halvo::Uuid::random_v4());

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace halvo {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;  // the nil UUID
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // Accepts 32 hexadecimal digits, the hyphenated 8-4-4-4-12 form, that form in braces, or
  // after "urn:uuid:"; digits in either case. The error is the parser's reason alone.
  static Result<Uuid> parse(std::string_view text);

  // A version 4 (random) UUID from the kernel's random source.
  static Result<Uuid> random_v4();

  const Bytes& bytes() const { return bytes_; }
  // Kept for the tests, which check that an identifier was filled in.
  bool is_nil() const;
  int version() const { return bytes_[6] >> 4; }

  // "67e55044-10b1-426f-9247-bb680e5fe0c8"
  std::string to_string() const;
  // Writes the 36 characters of the hyphenated form into `out`.
  void write_hyphenated(char* out) const;

  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace halvo
