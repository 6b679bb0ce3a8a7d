#pragma once
// Graphics pipelines from the fixed shader library, with dynamic rendering and dynamic
// viewport/scissor; one descriptor-set layout and update template per resource group; and the
// growing chain of descriptor pools of a command buffer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "glaze/renderer/fixed_shaders.h"
#include "glaze/renderer/gpu_resources.h"

namespace glaze::gpu {

struct BlendComponent {
  VkBlendFactor source = VK_BLEND_FACTOR_ONE;
  VkBlendFactor destination = VK_BLEND_FACTOR_ZERO;
  VkBlendOp operation = VK_BLEND_OP_ADD;
};

struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
};

struct ColorTarget {
  TextureFormat format = TextureFormat::Bgra8Unorm;
  std::optional<BlendState> blend;
  VkColorComponentFlags write_mask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                     VK_COLOR_COMPONENT_A_BIT;
};

struct StencilFaceState {
  VkCompareOp compare = VK_COMPARE_OP_ALWAYS;
  VkStencilOp fail = VK_STENCIL_OP_KEEP;
  VkStencilOp depth_fail = VK_STENCIL_OP_KEEP;
  VkStencilOp pass = VK_STENCIL_OP_KEEP;
  friend bool operator==(const StencilFaceState&, const StencilFaceState&) = default;
};

struct DepthStencilState {
  TextureFormat format = TextureFormat::Depth32Float;
  bool depth_write = false;
  VkCompareOp depth_compare = VK_COMPARE_OP_ALWAYS;
  StencilFaceState front;
  StencilFaceState back;
  std::uint32_t stencil_read_mask = 0;
  std::uint32_t stencil_write_mask = 0;
  std::int32_t bias_constant = 0;
  float bias_slope_scale = 0;
  float bias_clamp = 0;
};

// The Vulkan depth-stencil record of a state: depth test when the compare is not always-pass
// or depth writes are on; stencil test unless both masks are 0 and both faces are the default.
VkPipelineDepthStencilStateCreateInfo depth_stencil_create_info(const DepthStencilState& state);

struct RenderPipelineDesc {
  std::string name;
  std::vector<ShaderDataLayout> data_layouts;
  std::string vertex_entry;
  std::size_t vertex_fetch_count = 0;
  std::optional<std::string> fragment_entry;
  // Values of the specialization constants, given to every stage, constant id = position, each
  // a 32-bit word (booleans as VK_TRUE or VK_FALSE); empty keeps the stages' defaults.
  std::vector<std::uint32_t> stage_constants;
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  VkFrontFace front_face = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  VkCullModeFlags cull_mode = VK_CULL_MODE_NONE;
  bool wireframe = false;
  bool unclipped_depth = false;
  std::optional<DepthStencilState> depth_stencil;
  std::vector<ColorTarget> color_targets;
  std::uint32_t sample_count = 1;
  std::uint32_t sample_mask = 0xFFFFFFFFu;
  bool alpha_to_coverage = false;
};

struct DescriptorGroup {
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkDescriptorUpdateTemplate update_template = VK_NULL_HANDLE;
  std::uint32_t template_size = 0;
  std::vector<std::uint32_t> offsets;
  std::vector<FixedBinding> bindings;
  std::vector<VkDescriptorSetLayoutBinding> layout_bindings;  // as created, for inspection
  bool primitive_restart = false;
  std::uint32_t stage_count = 0;
};

struct GpuRenderPipeline {
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::vector<DescriptorGroup> groups;
};

GpuRenderPipeline create_render_pipeline(GpuDevice& gpu, const RenderPipelineDesc& desc);
void destroy_render_pipeline(GpuDevice& gpu, GpuRenderPipeline& pipeline);

// Per binding of a group: the descriptor type, count, template stride, given the group's access.
struct BindingPlan {
  VkDescriptorType type;
  std::uint32_t count;
  std::uint32_t stride;
};
BindingPlan plan_binding(const FixedBinding& binding, std::uint32_t access);

struct DescriptorPoolChain {
  std::vector<VkDescriptorPool> pools;  // newest (and largest) first
  std::vector<std::uint32_t> sizes;     // set counts, parallel to `pools`
  // The first growth makes 256 sets: the chain starts with 16 (2^(4*0+4)) and grows 2^(4g+4).
  std::uint32_t growth = 1;
};

inline constexpr std::uint32_t kInitialDescriptorPoolSets = 16;

// The pool sizes for `set_count` sets: acceleration structures only on a device with ray query.
std::vector<VkDescriptorPoolSize> descriptor_pool_sizes(std::uint32_t set_count, bool ray_query);
VkDescriptorPool create_descriptor_pool(GpuDevice& gpu, std::uint32_t set_count);
// The set count of the chain's next pool (0 once the exponent reaches 32).
std::uint32_t next_descriptor_pool_size(std::uint32_t growth);
VkDescriptorSet allocate_descriptor_set(GpuDevice& gpu, DescriptorPoolChain& chain, VkDescriptorSetLayout layout);
// Keeps only the newest pool, reset.
void reset_descriptor_pool_chain(GpuDevice& gpu, DescriptorPoolChain& chain);
void destroy_descriptor_pool_chain(GpuDevice& gpu, DescriptorPoolChain& chain);

// The data of one group's template, filled binding by binding.
class GroupData {
 public:
  explicit GroupData(const DescriptorGroup& group) : group_(group), bytes_(group.template_size) {}
  void plain(std::size_t binding, const void* data, std::size_t size);
  void buffer(std::size_t binding, const BufferPiece& piece);
  void texture(std::size_t binding, const GpuTextureView& view);
  void sampler(std::size_t binding, const GpuSampler& sampler);
  const void* data() const { return bytes_.data(); }

 private:
  std::size_t offset(std::size_t binding) const;
  const DescriptorGroup& group_;
  std::vector<std::byte> bytes_;
};

}  // namespace glaze::gpu
