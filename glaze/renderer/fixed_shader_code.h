#pragma once
// The SPIR-V words of the fixed entry points, generated at build time from shaders/.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace glaze::gpu {

struct FixedShaderCode {
  const char* name;
  const std::uint32_t* words;
  std::size_t word_count;
};

const std::vector<FixedShaderCode>& fixed_shader_code();

}  // namespace glaze::gpu
