/*
 * Builds Vulkan graphics pipelines and the descriptor sets they read. create_render_pipeline loads
 * the shader stages, turns each data layout into a set layout plus an update template, and records
 * where each binding's bytes sit in one packed block. GroupData fills such a block through those
 * same offsets, so the planned strides and the records it writes must agree. Sets come from a
 * chain of pools whose front pool serves requests and is joined by a larger one when it runs out.
 * Failures of the checked Vulkan calls end in glaze::fatal, not in a returned error.
 */
#include "glaze/renderer/gpu_pipeline.h"

#include <cstring>
#include <fmt/format.h>

#include "glaze/platform/fatal.h"
#include "glaze/renderer/gpu_device.h"

namespace glaze::gpu {

namespace {

// These are the strides of the update template and also the sizes of the structs GroupData copies
// in. Both have to change together, or a binding would overwrite its neighbour.
constexpr std::uint32_t kImageRecordBytes = sizeof(VkDescriptorImageInfo);
constexpr std::uint32_t kBufferRecordBytes = sizeof(VkDescriptorBufferInfo);
// An average share, not a limit per set: Vulkan counts inline uniform block space in bytes over
// the whole pool.
constexpr std::uint32_t kInlineBlockBytesPerSet = 256;

}  // namespace

// Count times stride is the room a binding takes in the template data. Non-zero access turns a
// texture from sampled into storage; buffers are storage buffers either way, so access does not
// matter for them.
BindingPlan plan_binding(const FixedBinding& binding, std::uint32_t access) {
  switch (binding.kind) {
    case ShaderBindingKind::Texture:
      return {access != 0 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, kImageRecordBytes};
    case ShaderBindingKind::TextureArray:
      return {access != 0 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, binding.parameter, kImageRecordBytes};
    case ShaderBindingKind::Sampler: return {VK_DESCRIPTOR_TYPE_SAMPLER, 1, kImageRecordBytes};
    case ShaderBindingKind::Buffer: return {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, kBufferRecordBytes};
    case ShaderBindingKind::BufferArray: return {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, binding.parameter, kBufferRecordBytes};
    case ShaderBindingKind::AccelerationStructure:
      return {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 1, static_cast<std::uint32_t>(sizeof(std::uint64_t))};
    // For inline uniform blocks Vulkan reads the descriptor count as a number of bytes. With a
    // stride of 1, a 64-byte block gives 64 * 1 = 64 bytes, so the offset sum needs no special
    // case.
    case ShaderBindingKind::Plain: return {VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, binding.parameter, 1};
  }
  // Reached only by a value outside the listed kinds. No return follows, so the function depends
  // on fatal not coming back.
  glaze::fatal("unknown binding kind");
}

VkPipelineDepthStencilStateCreateInfo depth_stencil_create_info(const DepthStencilState& state) {
  VkPipelineDepthStencilStateCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  // Vulkan writes no depth while the depth test is off, so an always-pass compare with writes on
  // still needs the test enabled. Always-pass without writes can neither reject nor store anything
  // and leaves it off.
  info.depthTestEnable = (state.depth_compare != VK_COMPARE_OP_ALWAYS || state.depth_write) ? VK_TRUE : VK_FALSE;
  info.depthWriteEnable = state.depth_write ? VK_TRUE : VK_FALSE;
  info.depthCompareOp = state.depth_compare;
  const StencilFaceState plain{};
  // The default faces always pass and keep the stored value. One non-zero mask or one changed face
  // operation is enough to turn the test on.
  const bool stencil = !(state.stencil_read_mask == 0 && state.stencil_write_mask == 0 && state.front == plain && state.back == plain);
  info.stencilTestEnable = stencil ? VK_TRUE : VK_FALSE;
  // Both faces share the state's read and write masks. The reference stays 0 here because the
  // pipeline makes it dynamic.
  auto face = [&](const StencilFaceState& f) {
    VkStencilOpState op{};
    op.failOp = f.fail;
    op.passOp = f.pass;
    op.depthFailOp = f.depth_fail;
    op.compareOp = f.compare;
    op.compareMask = state.stencil_read_mask;
    op.writeMask = state.stencil_write_mask;
    return op;
  };
  info.front = face(state.front);
  info.back = face(state.back);
  return info;
}

GpuRenderPipeline create_render_pipeline(GpuDevice& gpu, const RenderPipelineDesc& desc) {
  const auto& fn = gpu.fn();
  // One accumulator goes through the loading of both stages. Its visibility and per-binding access
  // shape the set layouts below, so the stages have to be loaded first.
  GroupAccumulator accumulator;
  std::vector<LoadedStage> stages;
  stages.push_back(
      load_fixed_stage(gpu, desc.vertex_entry, desc.data_layouts, desc.vertex_fetch_count, accumulator, desc.stage_constants));
  if (desc.fragment_entry)
    stages.push_back(
        load_fixed_stage(gpu, *desc.fragment_entry, desc.data_layouts, desc.vertex_fetch_count, accumulator, desc.stage_constants));

  GpuRenderPipeline pipeline;
  std::vector<VkDescriptorSetLayout> set_layouts;
  for (const ShaderDataLayout& layout : desc.data_layouts) {
    DescriptorGroup group;
    group.bindings = layout.bindings;
    // The stage flags come from the accumulated visibility of the pipeline, not from single
    // bindings, so all bindings of a group get the same flags.
    VkShaderStageFlags stage_flags = 0;
    if (accumulator.visibility & kStageVertex) stage_flags |= VK_SHADER_STAGE_VERTEX_BIT;
    if (accumulator.visibility & kStageFragment) stage_flags |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (accumulator.visibility & kStageCompute) stage_flags |= VK_SHADER_STAGE_COMPUTE_BIT;
    std::vector<VkDescriptorBindingFlags> binding_flags;
    std::vector<VkDescriptorUpdateTemplateEntry> entries;
    // Running byte position in the template data. On a 64-bit build, a 64-byte plain block, a
    // buffer and a texture get offsets 0, 64 and 88, and the template size becomes 64 + 24 + 24 =
    // 112.
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < layout.bindings.size(); ++i) {
      const FixedBinding& binding = layout.bindings[i];
      // The binding's position is at once its Vulkan binding number and its index into the access
      // list. A position past the end of that list counts as access 0, which makes a texture a
      // sampled one.
      BindingPlan plan = plan_binding(binding, i < accumulator.access.size() ? accumulator.access[i] : 0);
      VkDescriptorSetLayoutBinding b{};
      b.binding = static_cast<std::uint32_t>(i);
      b.descriptorType = plan.type;
      b.descriptorCount = plan.count;
      b.stageFlags = stage_flags;
      group.layout_bindings.push_back(b);
      bool array = binding.kind == ShaderBindingKind::TextureArray || binding.kind == ShaderBindingKind::BufferArray;
      // Partially bound lets array elements that the shader does not access go without a valid
      // descriptor. The flags list must keep one entry per binding, zeros included, because Vulkan
      // matches it to the bindings by position.
      binding_flags.push_back(array ? VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT : 0);
      VkDescriptorUpdateTemplateEntry entry{};
      entry.dstBinding = b.binding;
      entry.dstArrayElement = 0;
      entry.descriptorCount = plan.count;
      entry.descriptorType = plan.type;
      entry.offset = offset;
      entry.stride = plan.stride;
      entries.push_back(entry);
      group.offsets.push_back(offset);
      offset += plan.stride * plan.count;
    }
    group.template_size = offset;
    VkDescriptorSetLayoutBindingFlagsCreateInfo flags_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
    flags_info.bindingCount = static_cast<std::uint32_t>(binding_flags.size());
    flags_info.pBindingFlags = binding_flags.data();
    VkDescriptorSetLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    layout_info.pNext = &flags_info;
    layout_info.bindingCount = static_cast<std::uint32_t>(group.layout_bindings.size());
    layout_info.pBindings = group.layout_bindings.data();
    if (fn.vkCreateDescriptorSetLayout(gpu.device(), &layout_info, nullptr, &group.set_layout) != VK_SUCCESS)
      glaze::fatal("descriptor set layout creation failed");
    // Vulkan does not accept an update template without entries. An empty group therefore keeps a
    // null template, which destroy_render_pipeline checks for.
    if (!entries.empty()) {
      VkDescriptorUpdateTemplateCreateInfo template_info{VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO};
      template_info.descriptorUpdateEntryCount = static_cast<std::uint32_t>(entries.size());
      template_info.pDescriptorUpdateEntries = entries.data();
      template_info.templateType = VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_DESCRIPTOR_SET;
      template_info.descriptorSetLayout = group.set_layout;
      if (fn.vkCreateDescriptorUpdateTemplate(gpu.device(), &template_info, nullptr, &group.update_template) != VK_SUCCESS)
        glaze::fatal("descriptor update template creation failed");
    }
    // The handle is copied out before the group is moved away. The order of the layouts makes the
    // position in data_layouts the set number.
    set_layouts.push_back(group.set_layout);
    pipeline.groups.push_back(std::move(group));
  }
  VkPipelineLayoutCreateInfo pipeline_layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pipeline_layout_info.setLayoutCount = static_cast<std::uint32_t>(set_layouts.size());
  pipeline_layout_info.pSetLayouts = set_layouts.data();
  if (fn.vkCreatePipelineLayout(gpu.device(), &pipeline_layout_info, nullptr, &pipeline.layout) != VK_SUCCESS)
    glaze::fatal("pipeline layout creation failed");

  std::vector<VkSpecializationMapEntry> constant_entries;
  // Constant i is read from byte i * 4, so constant 2 lies at bytes 8 to 11. The data pointer
  // leads straight into desc.stage_constants, which must stay unchanged until the pipeline exists.
  for (std::uint32_t i = 0; i < desc.stage_constants.size(); ++i)
    constant_entries.push_back({i, i * static_cast<std::uint32_t>(sizeof(std::uint32_t)), sizeof(std::uint32_t)});
  VkSpecializationInfo specialization{};
  specialization.mapEntryCount = static_cast<std::uint32_t>(constant_entries.size());
  specialization.pMapEntries = constant_entries.data();
  specialization.dataSize = desc.stage_constants.size() * sizeof(std::uint32_t);
  specialization.pData = desc.stage_constants.data();
  std::vector<VkPipelineShaderStageCreateInfo> stage_infos;
  // The loop takes a reference because pName points into the stage's own string. A copy would
  // leave that pointer dangling after each round.
  for (const LoadedStage& stage : stages) {
    VkPipelineShaderStageCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    info.stage = stage.stage;
    info.module = stage.module;
    info.pName = stage.entry_name.c_str();
    // Both stages: a vertex stage drops what the lean fragment stage never reads, which a
    // driver compiling on the processor would otherwise compile before the first frame.
    if (!constant_entries.empty()) info.pSpecializationInfo = &specialization;
    stage_infos.push_back(info);
  }
  // No vertex bindings or attributes are declared, so vertex data has to reach the shader through
  // its descriptor sets.
  VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo input_assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  input_assembly.topology = desc.topology;
  // Restart is limited to strips, where a special index ends one strip and begins the next. Lists
  // have no need of it, and Vulkan allows it there only with an extra feature.
  bool restart = desc.topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP || desc.topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  input_assembly.primitiveRestartEnable = restart ? VK_TRUE : VK_FALSE;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // Only the counts are fixed here; the rectangles themselves are dynamic state.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = desc.wireframe ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
  raster.cullMode = desc.cull_mode;
  raster.frontFace = desc.front_face;
  raster.lineWidth = 1.0f;
  VkPipelineRasterizationDepthClipStateCreateInfoEXT depth_clip{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_DEPTH_CLIP_STATE_CREATE_INFO_EXT};
  // The extension struct is chained only on request. Without it, Vulkan clips at the near and far
  // planes, since depth clamping is left off.
  if (desc.unclipped_depth) {
    depth_clip.depthClipEnable = VK_FALSE;
    raster.pNext = &depth_clip;
  }
  VkPipelineDepthStencilStateCreateInfo depth_stencil{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  if (desc.depth_stencil) {
    depth_stencil = depth_stencil_create_info(*desc.depth_stencil);
    const DepthStencilState& ds = *desc.depth_stencil;
    // Any non-zero term enables the bias. The enable flag is fixed in the pipeline, so a state
    // with all three at 0 draws without bias whatever the command buffer sets.
    if (ds.bias_constant != 0 || ds.bias_slope_scale != 0 || ds.bias_clamp != 0) {
      raster.depthBiasEnable = VK_TRUE;
      raster.depthBiasConstantFactor = static_cast<float>(ds.bias_constant);
      raster.depthBiasSlopeFactor = ds.bias_slope_scale;
      raster.depthBiasClamp = ds.bias_clamp;
    }
  }
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  // The cast works because Vulkan's sample count bits equal the counts: 4 samples is the bit with
  // value 4. The count must therefore be a power of two that Vulkan defines.
  multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(desc.sample_count);
  // Vulkan reads one 32-bit mask word per 32 samples, so this single word is enough for up to 32.
  multisample.pSampleMask = &desc.sample_mask;
  multisample.alphaToCoverageEnable = desc.alpha_to_coverage ? VK_TRUE : VK_FALSE;
  std::vector<VkPipelineColorBlendAttachmentState> attachments;
  std::vector<VkFormat> color_formats;
  for (const ColorTarget& target : desc.color_targets) {
    VkPipelineColorBlendAttachmentState a{};
    // With blending off, the factors stay zero and are ignored, but the write mask still applies.
    a.blendEnable = target.blend.has_value() ? VK_TRUE : VK_FALSE;
    if (target.blend) {
      a.srcColorBlendFactor = target.blend->color.source;
      a.dstColorBlendFactor = target.blend->color.destination;
      a.colorBlendOp = target.blend->color.operation;
      a.srcAlphaBlendFactor = target.blend->alpha.source;
      a.dstAlphaBlendFactor = target.blend->alpha.destination;
      a.alphaBlendOp = target.blend->alpha.operation;
    }
    a.colorWriteMask = target.write_mask;
    attachments.push_back(a);
    color_formats.push_back(vk_format(target.format));
  }
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blend.attachmentCount = static_cast<std::uint32_t>(attachments.size());
  blend.pAttachments = attachments.data();
  // The command buffer has to set these before a draw that uses them; Vulkan ignores the matching
  // values stored in the pipeline.
  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_DEPTH_BIAS,
                                           VK_DYNAMIC_STATE_STENCIL_REFERENCE};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 4;
  dynamic.pDynamicStates = dynamic_states;
  // With dynamic rendering these formats stand in for a render pass, and they must match the
  // attachments in use when the pipeline draws.
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = static_cast<std::uint32_t>(color_formats.size());
  rendering.pColorAttachmentFormats = color_formats.data();
  if (desc.depth_stencil) {
    const TextureFormat f = desc.depth_stencil->format;
    // A combined format fills both fields, while a depth-only or stencil-only format leaves the
    // other one undefined, which tells Vulkan that attachment is absent.
    if (f == TextureFormat::Depth32Float || f == TextureFormat::Depth32FloatStencil8Uint) rendering.depthAttachmentFormat = vk_format(f);
    if (f == TextureFormat::Depth32FloatStencil8Uint || f == TextureFormat::Stencil8Uint) rendering.stencilAttachmentFormat = vk_format(f);
  }
  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.pNext = &rendering;
  info.stageCount = static_cast<std::uint32_t>(stage_infos.size());
  info.pStages = stage_infos.data();
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &input_assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blend;
  info.pDepthStencilState = desc.depth_stencil ? &depth_stencil : nullptr;
  info.pDynamicState = &dynamic;
  info.layout = pipeline.layout;
  VkResult result = fn.vkCreateGraphicsPipelines(gpu.device(), gpu.pipeline_cache(), 1, &info, nullptr, &pipeline.pipeline);
  // The modules are needed only while the pipeline is being created. Destroying them before the
  // result check covers success and failure alike.
  for (const LoadedStage& stage : stages) fn.vkDestroyShaderModule(gpu.device(), stage.module, nullptr);
  if (result != VK_SUCCESS) glaze::fatal(fmt::format("pipeline creation failed: {}", vk_result_name(result)));
  gpu.set_object_name(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<std::uint64_t>(pipeline.pipeline), desc.name);
  // Each group carries the restart flag and stage count, so they can be read from a group without
  // its pipeline.
  for (DescriptorGroup& group : pipeline.groups) {
    group.primitive_restart = restart;
    group.stage_count = static_cast<std::uint32_t>(stages.size());
  }
  return pipeline;
}

// The GPU must have finished all work that uses the pipeline. Resetting the struct to its empty
// state at the end makes a second call do nothing.
void destroy_render_pipeline(GpuDevice& gpu, GpuRenderPipeline& pipeline) {
  const auto& fn = gpu.fn();
  if (pipeline.layout != VK_NULL_HANDLE) fn.vkDestroyPipelineLayout(gpu.device(), pipeline.layout, nullptr);
  for (DescriptorGroup& group : pipeline.groups) {
    fn.vkDestroyDescriptorSetLayout(gpu.device(), group.set_layout, nullptr);
    if (group.update_template != VK_NULL_HANDLE) fn.vkDestroyDescriptorUpdateTemplate(gpu.device(), group.update_template, nullptr);
  }
  if (pipeline.pipeline != VK_NULL_HANDLE) fn.vkDestroyPipeline(gpu.device(), pipeline.pipeline, nullptr);
  pipeline = GpuRenderPipeline{};
}

// The counts are totals that the sets of a pool share, not limits per set. For n = 16 that is 4096
// inline bytes, 32 sampled images and 16 of each other type.
std::vector<VkDescriptorPoolSize> descriptor_pool_sizes(std::uint32_t n, bool ray_query) {
  std::vector<VkDescriptorPoolSize> sizes = {
      {VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, n * kInlineBlockBytesPerSet},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, n},
      {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2 * n},
      {VK_DESCRIPTOR_TYPE_SAMPLER, n},
      {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, n},
  };
  if (ray_query) sizes.push_back({VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, n});
  return sizes;
}

VkDescriptorPool create_descriptor_pool(GpuDevice& gpu, std::uint32_t n) {
  const std::vector<VkDescriptorPoolSize> sizes = descriptor_pool_sizes(n, gpu.capabilities().ray_query);
  VkDescriptorPoolInlineUniformBlockCreateInfo inline_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_INLINE_UNIFORM_BLOCK_CREATE_INFO};
  // Inline blocks need this second limit, on the number of bindings, besides their byte total in
  // the pool sizes.
  inline_info.maxInlineUniformBlockBindings = n;
  // No flag for freeing single sets is given, so sets go back only when the whole pool is reset or
  // destroyed.
  VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  info.pNext = &inline_info;
  info.maxSets = n;
  info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  info.pPoolSizes = sizes.data();
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (gpu.fn().vkCreateDescriptorPool(gpu.device(), &info, nullptr, &pool) != VK_SUCCESS) glaze::fatal("descriptor pool creation failed");
  return pool;
}

std::uint32_t next_descriptor_pool_size(std::uint32_t growth) {
  std::uint32_t exponent = 4 * growth + 4;
  // Growth 1 gives 2^8 = 256 and growth 2 gives 2^12 = 4096. Growth 6 gives 2^28, the last usable
  // size; growth 7 would need a shift by 32, which is undefined for a 32-bit value, so 0 marks the
  // end.
  return exponent >= 32 ? 0 : (1u << exponent);
}

// The chain must already hold a pool. Only the front one is tried; older pools stay in the chain
// because sets handed out earlier still live in them.
VkDescriptorSet allocate_descriptor_set(GpuDevice& gpu, DescriptorPoolChain& chain, VkDescriptorSetLayout layout) {
  for (;;) {
    VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    info.descriptorPool = chain.pools.front();
    info.descriptorSetCount = 1;
    info.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkResult result = gpu.fn().vkAllocateDescriptorSets(gpu.device(), &info, &set);
    if (result == VK_SUCCESS) return set;
    // Only a full or fragmented pool can be cured by adding another. Any other error would come
    // back on each retry, so it stops here.
    if (result != VK_ERROR_OUT_OF_POOL_MEMORY && result != VK_ERROR_FRAGMENTED_POOL)
      glaze::fatal(fmt::format("Unexpected descriptor allocation error: {}", vk_result_name(result)));
    std::uint32_t size = next_descriptor_pool_size(chain.growth);
    ++chain.growth;
    if (size == 0) glaze::fatal("descriptor pool growth exhausted");
    // Inserting at the front makes the next round allocate from the new pool. Sizes get the same
    // insertion so that both lists stay parallel.
    chain.pools.insert(chain.pools.begin(), create_descriptor_pool(gpu, size));
    chain.sizes.insert(chain.sizes.begin(), size);
  }
}

// All sets from the chain become invalid, so the GPU must be done with them, and the chain must
// not be empty. Growth is kept: after growing from 16 to 256 sets, the 256 pool remains and the
// next one would hold 4096.
void reset_descriptor_pool_chain(GpuDevice& gpu, DescriptorPoolChain& chain) {
  for (std::size_t i = 1; i < chain.pools.size(); ++i) gpu.fn().vkDestroyDescriptorPool(gpu.device(), chain.pools[i], nullptr);
  chain.pools.resize(1);
  chain.sizes.resize(1);
  gpu.fn().vkResetDescriptorPool(gpu.device(), chain.pools.front(), 0);
}

void destroy_descriptor_pool_chain(GpuDevice& gpu, DescriptorPoolChain& chain) {
  for (VkDescriptorPool pool : chain.pools) gpu.fn().vkDestroyDescriptorPool(gpu.device(), pool, nullptr);
  chain.pools.clear();
  chain.sizes.clear();
}

// All writers go through this check, so a binding number the group does not have stops the program
// instead of writing elsewhere. The group is held by reference and must outlive this object.
std::size_t GroupData::offset(std::size_t binding) const {
  if (binding >= group_.offsets.size())
    glaze::fatal(fmt::format("index out of bounds: the len is {} but the index is {}", group_.offsets.size(), binding));
  return group_.offsets[binding];
}

// Only the binding number is checked here. The caller must keep size within the bytes planned for
// the binding.
void GroupData::plain(std::size_t binding, const void* data, std::size_t size) {
  std::memcpy(bytes_.data() + offset(binding), data, size);
}

void GroupData::buffer(std::size_t binding, const BufferPiece& piece) {
  // The range runs from the piece's offset to the end of the buffer, not just over the piece.
  // Vulkan requires that offset to meet the device's storage buffer alignment.
  VkDescriptorBufferInfo info{piece.buffer->buffer, piece.offset, VK_WHOLE_SIZE};
  std::memcpy(bytes_.data() + offset(binding), &info, sizeof info);
}

void GroupData::texture(std::size_t binding, const GpuTextureView& view) {
  // Sampled and storage use share the general layout, so the image must be in that layout when the
  // shader accesses it.
  VkDescriptorImageInfo info{VK_NULL_HANDLE, view.view, VK_IMAGE_LAYOUT_GENERAL};
  std::memcpy(bytes_.data() + offset(binding), &info, sizeof info);
}

void GroupData::sampler(std::size_t binding, const GpuSampler& sampler) {
  // A sampler uses the image record too, which is why its planned stride is the image one. Vulkan
  // ignores the view and layout for this descriptor type.
  VkDescriptorImageInfo info{sampler.sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
  std::memcpy(bytes_.data() + offset(binding), &info, sizeof info);
}

}  // namespace glaze::gpu
