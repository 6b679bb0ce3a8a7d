#pragma once
// The fixed shader library: sixteen precompiled entry points with their binding lists and the
// sizes of the shader records. Nothing is compiled or reflected at run time.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/renderer/vk_loader.h"

namespace glaze::gpu {

class GpuDevice;

enum class ShaderBindingKind : std::uint32_t {
  Texture = 0,
  TextureArray = 1,
  Sampler = 2,
  Buffer = 3,
  BufferArray = 4,
  AccelerationStructure = 5,
  Plain = 6,
};

struct FixedBinding {
  std::string_view name;
  ShaderBindingKind kind;
  std::uint32_t parameter;
};

struct FixedStruct {
  std::string_view name;
  std::uint32_t size;
};

inline constexpr std::uint32_t kStageCompute = 1;
inline constexpr std::uint32_t kStageVertex = 2;
inline constexpr std::uint32_t kStageFragment = 4;

// An entry's code with its specialisation constants fixed at build time to `constants` (ids 0,
// 1, ... in order) and the code they leave out removed.
struct FixedSpecialisedCode {
  std::vector<std::uint32_t> constants;
  const std::uint32_t* code = nullptr;
  std::size_t word_count = 0;
};

struct FixedEntryPoint {
  std::string_view name;
  std::vector<FixedBinding> bindings;
  std::vector<std::uint32_t> access;
  const std::uint32_t* code = nullptr;
  std::size_t word_count = 0;
  std::vector<FixedSpecialisedCode> specialised;
  std::uint32_t stage = 0;
  std::array<std::uint32_t, 3> workgroup_size{0, 0, 0};
  std::uint32_t visibility = 0;
};

struct FixedShaderLibrary {
  std::vector<FixedStruct> structs;
  std::vector<FixedEntryPoint> entry_points;
  bool validated_without_ray_query = true;
  bool validated_with_ray_query = true;
};

const FixedShaderLibrary& fixed_shader_library();

// The size of the named struct; stops with "Struct '{}' is not found in the shader".
std::uint32_t find_fixed_shader_struct(std::string_view name);

// Empty when the library suits the device, else the refusal text.
std::string fixed_shader_capability_refusal(const GpuDevice& gpu);

// The host's declaration of one resource group: binding index = position.
struct ShaderDataLayout {
  std::vector<FixedBinding> bindings;
};

// Accumulators of one pipeline group: stage visibility and per-binding storage access.
struct GroupAccumulator {
  std::uint32_t visibility = 0;
  std::vector<std::uint32_t> access;
};

struct LoadedStage {
  VkShaderStageFlagBits stage;
  VkShaderModule module;
  std::string entry_name;
};

// Checks the host layout against the entry point and creates its module. Every mismatch is a
// programming error and stops the program with the fixed message of the check. The module holds
// the entry's code specialised at build time for `constants` where there is one, else its code.
LoadedStage load_fixed_stage(const GpuDevice& gpu, std::string_view entry_name, const std::vector<ShaderDataLayout>& layouts,
                             std::size_t vertex_fetch_count, GroupAccumulator& accumulator,
                             const std::vector<std::uint32_t>& constants = {});

// The message of a host layout that differs from the entry's, or empty when they agree.
std::string compare_fixed_layout(const FixedEntryPoint& entry, const ShaderDataLayout& layout);

}  // namespace glaze::gpu
