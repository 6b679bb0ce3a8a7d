#pragma once
// The stored provider symbols: 88x88 PNG images with alpha, served as they are.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace halvo::interface_assets {

struct ProviderSymbol {
  std::string_view name;  // "spotify/dark.png", ...
  std::span<const std::uint8_t> bytes;
};

const std::vector<ProviderSymbol>& provider_symbols();

}  // namespace halvo::interface_assets
