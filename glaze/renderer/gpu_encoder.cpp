/*
 * Records and submits GPU work one command buffer at a time. A use of the encoder runs start(),
 * then passes opened by begin_transfer() or begin_render(), then optionally present(), then
 * submit(), whose sync point the caller hands to wait_for() before that buffer comes round again.
 * Both kinds of pass go through open_pass(), which ends the previous pass and flushes the queued
 * layout changes in a single barrier. The flags for open rendering, open label and work since the
 * last barrier tie these methods together, so commands recorded around them would leave that state
 * wrong. Errors end in glaze::fatal() rather than in return values.
 */
#include "glaze/renderer/gpu_encoder.h"

#include <cstring>

#include <fmt/format.h>

#include "glaze/platform/fatal.h"

namespace glaze::gpu {

namespace {

// An out-of-date or suboptimal swapchain is accepted like success, because it says something about
// the surface and not about the device. A lost device gets its own messages, and the encoder's
// name is given only when a crash handler exists.
void check_queue_result(VkResult result, const std::string& name, bool crash_handler) {
  if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR || result == VK_ERROR_OUT_OF_DATE_KHR) return;
  if (result == VK_ERROR_DEVICE_LOST && crash_handler) glaze::fatal(fmt::format("GPU has crashed in {}", name));
  if (result == VK_ERROR_DEVICE_LOST) glaze::fatal("GPU has crashed, and no debug information is available.");
  glaze::fatal(fmt::format("GPU error {}", vk_result_name(result)));
}

}  // namespace

// buffer_count must be at least 1, since start() takes the ring index modulo the ring size. Each
// ring entry owns its descriptor pools and, with timing on, its query pool, so resetting one entry
// does not disturb another that the GPU may still be reading.
GpuCommandEncoder::GpuCommandEncoder(GpuDevice& gpu, std::string name, std::uint32_t buffer_count)
    : gpu_(gpu), name_(std::move(name)) {
  const auto& fn = gpu_.fn();
  VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Lets vkBeginCommandBuffer in start() reset one buffer implicitly. Without this flag, buffers
  // could only be reset together through the pool, while others of the ring may still be
  // executing.
  pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool_info.queueFamilyIndex = 0;
  if (fn.vkCreateCommandPool(gpu_.device(), &pool_info, nullptr, &pool_) != VK_SUCCESS) glaze::fatal("command pool creation failed");
  ring_.resize(buffer_count);
  for (CommandBuffer& cb : ring_) {
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    info.commandPool = pool_;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    if (fn.vkAllocateCommandBuffers(gpu_.device(), &info, &cb.buffer) != VK_SUCCESS) glaze::fatal("command buffer allocation failed");
    gpu_.set_object_name(VK_OBJECT_TYPE_COMMAND_BUFFER, reinterpret_cast<std::uint64_t>(cb.buffer), name_);
    if (gpu_.timing()) {
      VkQueryPoolCreateInfo query_info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
      query_info.queryType = VK_QUERY_TYPE_TIMESTAMP;
      query_info.queryCount = kTimestampQueries;
      if (fn.vkCreateQueryPool(gpu_.device(), &query_info, nullptr, &cb.queries) != VK_SUCCESS) glaze::fatal("query pool creation failed");
    }
    cb.pools.pools.push_back(create_descriptor_pool(gpu_, kInitialDescriptorPoolSets));
    cb.pools.sizes.push_back(kInitialDescriptorPoolSets);
  }
  // Starts on the last entry so that the first start() steps to entry 0. With three buffers, the
  // uses then go 0, 1, 2, 0.
  current_ = ring_.size() - 1;
  timing_ = gpu_.timing();
  // The presence of the marker function is the only switch for crash handling. Without it crash_
  // stays empty, write_marker() does nothing and a lost device is reported without the encoder's
  // name.
  if (gpu_.fn().vkCmdWriteBufferMarkerAMD != nullptr)
    crash_ = CrashHandler{create_buffer(gpu_, "_marker", kMarkerRingBytes, MemoryKind::Shared), MarkerRing{}};
}

std::unique_ptr<GpuCommandEncoder> create_command_encoder(GpuDevice& gpu, std::string name, std::uint32_t buffer_count) {
  return std::make_unique<GpuCommandEncoder>(gpu, std::move(name), buffer_count);
}

// Nothing here waits for the GPU, so every submission of this encoder must have completed before
// it is destroyed. The command pool goes after the buffers allocated from it.
GpuCommandEncoder::~GpuCommandEncoder() {
  const auto& fn = gpu_.fn();
  for (CommandBuffer& cb : ring_) {
    fn.vkFreeCommandBuffers(gpu_.device(), pool_, 1, &cb.buffer);
    destroy_descriptor_pool_chain(gpu_, cb.pools);
    if (cb.queries != VK_NULL_HANDLE) fn.vkDestroyQueryPool(gpu_.device(), cb.queries, nullptr);
  }
  fn.vkDestroyCommandPool(gpu_.device(), pool_, nullptr);
  if (crash_) destroy_buffer(gpu_, crash_->marker);
}

void GpuCommandEncoder::write_marker(std::string_view label) {
  if (!crash_) return;
  const std::uint32_t id = crash_->ring.write(label);
  // Each marker overwrites the same place, offset 0 of the buffer, so it holds the id of the
  // latest label the GPU got to. The id leads back to the text in the ring, which lives on the CPU
  // side.
  gpu_.fn().vkCmdWriteBufferMarkerAMD(current_buffer(), VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, crash_->marker.buffer, 0, id);
}

void GpuCommandEncoder::start() {
  // The entry taken here must no longer be in use by the GPU: its descriptor sets are recycled and
  // its commands are discarded below.
  current_ = (current_ + 1) % ring_.size();
  CommandBuffer& cb = ring_[current_];
  // Initialisations queued before start() are dropped here, so textures have to be initialised
  // after it.
  pending_inits_.clear();
  recorded_since_barrier_ = false;
  // A command buffer begins with no bound state, so remembering the pipeline of the previous
  // buffer would make bind_pipeline() skip a bind that is needed.
  bound_pipeline_ = VK_NULL_HANDLE;
  reset_descriptor_pool_chain(gpu_, cb.pools);
  VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (gpu_.fn().vkBeginCommandBuffer(cb.buffer, &info) != VK_SUCCESS) glaze::fatal("command buffer begin failed");
  if (timing_) {
    // The buffer's previous use has completed (the caller waited on its sync point), so its
    // timestamps are read back now without waiting.
    if (!cb.timed_passes.empty()) {
      const std::size_t n = cb.timed_passes.size();
      if (n > kMaxTimedPasses) glaze::fatal("index out of bounds: more passes than timestamp queries");
      // n passes have n + 1 stamps: one at each opening and a last one written by submit(). Pass i
      // lasts from stamp i to stamp i + 1, so the time between two passes counts towards the
      // earlier one.
      std::vector<std::uint64_t> stamps(n + 1);
      VkResult r = gpu_.fn().vkGetQueryPoolResults(gpu_.device(), cb.queries, 0, static_cast<std::uint32_t>(n + 1),
                                                   stamps.size() * 8, stamps.data(), 8, VK_QUERY_RESULT_64_BIT);
      // No wait flag is passed, so the call reports "not ready" instead of blocking if the
      // buffer's last submission has not finished.
      if (r != VK_SUCCESS) glaze::fatal("timestamp results are not available");
      const float period = gpu_.capabilities().properties.limits.timestampPeriod;
      timings_.clear();
      for (std::size_t i = 0; i < n; ++i) {
        // The signed cast turns a stamp that runs backwards into a small negative number: 1000
        // followed by 990 gives -10, which the clamp below makes 0. Left unsigned, it would become
        // an enormous duration.
        float ticks = static_cast<float>(static_cast<std::int64_t>(stamps[i + 1] - stamps[i]));
        timings_.push_back({cb.timed_passes[i], std::max(0.0f, ticks * period)});
      }
      cb.timed_passes.clear();
    }
    // Queries must be reset before they are written again. The reset is recorded first in the
    // buffer, ahead of any pass and outside rendering, and takes effect on the GPU only after the
    // results were read above.
    gpu_.fn().vkCmdResetQueryPool(cb.buffer, cb.queries, 0, kTimestampQueries);
  }
}

// Returns the label's place packed into one number. On a fresh ring a 5-byte label takes bytes 0
// to 5 and gives 5 << 16; a 4-byte label after it puts the separator at 5, starts at 6, ends at 10
// and gives 6 | (10 << 16).
std::uint32_t MarkerRing::write(std::string_view label) {
  // A label longer than the whole ring is cut to 4096 bytes, so after a wrap to 0 it fits exactly.
  // The end offset 4096 still fits in 16 bits.
  if (label.size() > kMarkerRingBytes) label = label.substr(0, kMarkerRingBytes);
  if (next_ > 0 && next_ < kMarkerRingBytes) bytes_[next_++] = '|';
  // Labels are not split across the end. With next_ at 4091 after the separator, a 10-byte label
  // would end at 4101, so it starts at 0 instead. Older text past its end stays until overwritten,
  // which is why the id carries the end as well as the start.
  if (next_ + label.size() > kMarkerRingBytes) next_ = 0;
  const std::uint32_t start = next_;
  bytes_.replace(start, label.size(), label);
  next_ = start + static_cast<std::uint32_t>(label.size());
  return (start & 0xFFFF) | ((next_ & 0xFFFF) << 16);
}

void GpuCommandEncoder::full_barrier() {
  // Queued layout changes force a barrier even when no command has touched memory, because a
  // texture must reach the general layout before its first use.
  if (!recorded_since_barrier_ && pending_inits_.empty()) return;
  recorded_since_barrier_ = false;
  VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT | gpu_.extra_source_access();
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT | gpu_.extra_destination_access();
  // Must be recorded outside rendering; open_pass(), present() and submit() end an open render
  // before they get here. The global barrier orders all earlier work against all later work, and
  // the image barriers change layouts in the same command.
  gpu_.fn().vkCmdPipelineBarrier(current_buffer(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                                 &barrier, 0, nullptr, static_cast<std::uint32_t>(pending_inits_.size()), pending_inits_.data());
  pending_inits_.clear();
}

void GpuCommandEncoder::open_pass(const std::string& label) {
  if (in_render_) end_render();
  // end_render() closes the label of a render pass, but a transfer pass has no end call of its
  // own, so its label is closed here or in submit().
  close_label();
  full_barrier();
  write_marker(label);
  CommandBuffer& cb = ring_[current_];
  // Passes beyond the limit are still recorded but get no stamp of their own. Their time is added
  // to the last timed pass, which runs until the closing stamp of submit().
  if (timing_ && cb.timed_passes.size() < kMaxTimedPasses) {
    // The query index is the list size before the push, which keeps query i matched to
    // timed_passes[i].
    gpu_.fn().vkCmdWriteTimestamp(cb.buffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, cb.queries,
                                  static_cast<std::uint32_t>(cb.timed_passes.size()));
    cb.timed_passes.push_back(label);
  }
  if (gpu_.capture() && gpu_.instance_fn().vkCmdBeginDebugUtilsLabelEXT != nullptr) {
    VkDebugUtilsLabelEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
    info.pLabelName = label.c_str();
    gpu_.instance_fn().vkCmdBeginDebugUtilsLabelEXT(cb.buffer, &info);
    // Set only when the begin call was made, so close_label() emits exactly one end for each begin
    // and needs no check for capture or the function pointer.
    labelled_ = true;
  }
}

void GpuCommandEncoder::close_label() {
  if (!labelled_) return;
  gpu_.instance_fn().vkCmdEndDebugUtilsLabelEXT(current_buffer());
  labelled_ = false;
}

// Recorded with the next pass's opening barrier: a CPU rasteriser drains its whole pipeline at
// every barrier, so one barrier per pass is much cheaper than one per texture as well.
void GpuCommandEncoder::init_texture(VkImage image, VkImageAspectFlags aspects) {
  // Only queues the transition. The texture becomes usable in the next pass that is opened, so a
  // call made inside an open pass does not help that pass.
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT | gpu_.extra_source_access();
  // An undefined old layout lets the driver throw the contents away, so this is for textures whose
  // contents are not needed. All mip levels and layers are changed together.
  barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {aspects, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT | gpu_.extra_destination_access();
  pending_inits_.push_back(barrier);
}

void GpuCommandEncoder::init_texture(const GpuTexture& texture) { init_texture(texture.image, format_aspects(texture.format)); }

void GpuCommandEncoder::begin_transfer(const std::string& label) { open_pass(label); }

void GpuCommandEncoder::copy_buffer_to_texture(const BufferPiece& source, const GpuTexture& texture, std::int32_t x, std::int32_t y,
                                               std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_row) {
  // Makes the next pass open with a barrier. Copies within one transfer pass have none between
  // them, so a copy must not depend on the result of another in the same pass.
  recorded_since_barrier_ = true;
  const TexelBlock block = texel_block(texture.format);
  VkBufferImageCopy region{};
  region.bufferOffset = source.offset;
  // Vulkan wants the row length in texels, not bytes. With 4-byte texels, 1024 bytes per row give
  // 1024 / 4 * 1 = 256; with 8-byte blocks 4 texels wide, 512 bytes give 512 / 8 * 4 = 256. The
  // byte count has to be a whole number of blocks, as the division drops a remainder.
  region.bufferRowLength = bytes_per_row / block.bytes * block.width;
  region.bufferImageHeight = 0;
  region.imageSubresource = {format_aspects(texture.format), 0, 0, 1};
  region.imageOffset = {x, y, 0};
  region.imageExtent = {width, height, 1};
  gpu_.fn().vkCmdCopyBufferToImage(current_buffer(), source.buffer->buffer, texture.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
}

void GpuCommandEncoder::copy_texture_to_buffer(VkImage image, std::uint32_t width, std::uint32_t height, const GpuBuffer& destination) {
  recorded_since_barrier_ = true;
  // The row length stays 0, which Vulkan reads as tightly packed rows of exactly `width` texels.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {width, height, 1};
  gpu_.fn().vkCmdCopyImageToBuffer(current_buffer(), image, VK_IMAGE_LAYOUT_GENERAL, destination.buffer, 1, &region);
}

void GpuCommandEncoder::copy_texture_area_to_buffer(VkImage image, VkRect2D area, std::uint32_t row_pixels,
                                                    const GpuBuffer& destination) {
  recorded_since_barrier_ = true;
  VkBufferImageCopy region{};
  // For x 10, y 2 and rows of 100 pixels the copy starts at (2 * 100 + 10) * 4 = 840 bytes. The
  // casts come before the multiplication so that large images do not overflow 32 bits; the offsets
  // must not be negative.
  region.bufferOffset = (VkDeviceSize(area.offset.y) * row_pixels + VkDeviceSize(area.offset.x)) * 4;
  region.bufferRowLength = row_pixels;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageOffset = {area.offset.x, area.offset.y, 0};
  region.imageExtent = {area.extent.width, area.extent.height, 1};
  gpu_.fn().vkCmdCopyImageToBuffer(current_buffer(), image, VK_IMAGE_LAYOUT_GENERAL, destination.buffer, 1, &region);
}

void GpuCommandEncoder::copy_texture_to_texture(VkImage source, VkImage destination, std::uint32_t width, std::uint32_t height) {
  recorded_since_barrier_ = true;
  VkImageCopy region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.extent = {width, height, 1};
  gpu_.fn().vkCmdCopyImage(current_buffer(), source, VK_IMAGE_LAYOUT_GENERAL, destination, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
}

void GpuCommandEncoder::begin_render(const std::string& label, const std::vector<RenderTarget>& colors,
                                     std::optional<VkRect2D> area) {
  open_pass(label);
  // Set before any draw, since the load, clear, store and resolve of the attachments write memory
  // even in a pass that draws nothing.
  recorded_since_barrier_ = true;
  std::vector<VkRenderingAttachmentInfo> attachments;
  // The size used for the viewport and the default area; 1 by 1 remains only when there are no
  // colour targets.
  std::uint32_t width = 1, height = 1;
  for (const RenderTarget& target : colors) {
    VkRenderingAttachmentInfo a{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    a.imageView = target.view->view;
    a.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    switch (target.init) {
      case InitOp::Load: a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD; break;
      case InitOp::ClearTransparentBlack: a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR; a.clearValue.color = {{0, 0, 0, 0}}; break;
      case InitOp::ClearOpaqueBlack: a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR; a.clearValue.color = {{0, 0, 0, 1}}; break;
      case InitOp::ClearWhite: a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR; a.clearValue.color = {{1, 1, 1, 1}}; break;
      case InitOp::ClearColor:
        a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        std::memcpy(a.clearValue.color.float32, target.clear_color.data(), sizeof a.clearValue.color.float32);
        break;
      case InitOp::DontCare: a.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE; break;
    }
    switch (target.finish) {
      case FinishOp::Store: a.storeOp = VK_ATTACHMENT_STORE_OP_STORE; break;
      case FinishOp::Discard: a.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE; break;
      case FinishOp::Resolve:
        // The multisampled contents are averaged into the resolve view and then need not be kept.
        // `resolve` must be set for this case, as it is dereferenced without a test.
        a.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        a.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
        a.resolveImageView = target.resolve->view;
        a.resolveImageLayout = VK_IMAGE_LAYOUT_GENERAL;
        break;
    }
    attachments.push_back(a);
    width = target.view->width;
    height = target.view->height;
  }
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  const VkRect2D whole{{0, 0}, {width, height}};
  info.renderArea = area.value_or(whole);
  info.layerCount = 1;
  info.colorAttachmentCount = static_cast<std::uint32_t>(attachments.size());
  info.pColorAttachments = attachments.data();
  const auto& fn = gpu_.fn();
  fn.vkCmdBeginRendering(current_buffer(), &info);
  in_render_ = true;
  // The Y axis is flipped so that device y grows downwards.
  VkViewport viewport{0, static_cast<float>(height), static_cast<float>(width), -static_cast<float>(height), 0, 1};
  // The viewport begins at the bottom and has a negative height. For a target 600 high it starts
  // at 600 with height -600, so clip y +1 lands on row 0 and -1 on row 600.
  fn.vkCmdSetViewport(current_buffer(), 0, 1, &viewport);
  fn.vkCmdSetScissor(current_buffer(), 0, 1, &info.renderArea);
}

void GpuCommandEncoder::clear_rects(const std::vector<VkRect2D>& rects) {
  recorded_since_barrier_ = true;
  // Vulkan does not accept a clear with zero rectangles. Otherwise rendering must be open, and the
  // rectangles have to lie within its render area.
  if (rects.empty()) return;
  VkClearAttachment attachment{};
  attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
  attachment.colorAttachment = 0;
  attachment.clearValue.color = {{0, 0, 0, 0}};
  std::vector<VkClearRect> clear;
  clear.reserve(rects.size());
  for (const VkRect2D& rect : rects) clear.push_back({rect, 0, 1});
  gpu_.fn().vkCmdClearAttachments(current_buffer(), 1, &attachment, static_cast<std::uint32_t>(clear.size()), clear.data());
}

void GpuCommandEncoder::end_render() {
  if (!in_render_) return;
  gpu_.fn().vkCmdEndRendering(current_buffer());
  in_render_ = false;
  close_label();
}

void GpuCommandEncoder::bind_pipeline(const GpuRenderPipeline& pipeline) {
  // The comparison is by handle and carries over from pass to pass. Binding a pipeline directly on
  // current_buffer() would leave bound_pipeline_ stale and could make this skip a needed bind.
  if (pipeline.pipeline == bound_pipeline_) return;
  bound_pipeline_ = pipeline.pipeline;
  gpu_.fn().vkCmdBindPipeline(current_buffer(), VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipeline);
}

// Takes a new descriptor set for each call, so sets used by draws already recorded are not
// rewritten. The sets last until start() reaches this ring entry again and resets its pools.
// `data` must have the layout that the group's update template reads.
void GpuCommandEncoder::bind_group(const GpuRenderPipeline& pipeline, std::uint32_t group, const GroupData& data) {
  const DescriptorGroup& g = pipeline.groups.at(group);
  VkDescriptorSet set = allocate_descriptor_set(gpu_, current_pools(), g.set_layout);
  gpu_.fn().vkUpdateDescriptorSetWithTemplate(gpu_.device(), set, g.update_template, data.data());
  gpu_.fn().vkCmdBindDescriptorSets(current_buffer(), VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.layout, group, 1, &set, 0, nullptr);
}

void GpuCommandEncoder::draw(std::uint32_t vertex_count, std::uint32_t instance_count) {
  recorded_since_barrier_ = true;
  gpu_.fn().vkCmdDraw(current_buffer(), vertex_count, instance_count, 0, 0);
}

// Records only the change to the present layout and remembers the handles; submit() does the
// presenting. A frame without an acquired image is skipped, and the work recorded so far can still
// be submitted.
void GpuCommandEncoder::present(const Frame& frame) {
  if (presentation_) glaze::fatal("assertion failed: one presentation per submission");
  if (!frame.acquired) return;
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT | gpu_.extra_source_access();
  barrier.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
  barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = frame.image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (in_render_) end_render();
  // The frame's image may itself have an initialisation queued. It has to reach the general layout
  // first, or the barrier below would name a wrong old layout and the queued one would later undo
  // the change.
  if (!pending_inits_.empty()) full_barrier();
  gpu_.fn().vkCmdPipelineBarrier(current_buffer(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0,
                                 nullptr, 0, nullptr, 1, &barrier);
  recorded_since_barrier_ = true;
  presentation_ = Presentation{frame.swapchain, frame.image_index, frame.acquire, frame.present};
}

// The closing order matters: rendering ends first, because the barrier may not be recorded inside
// it, and the final stamp comes after the barrier, so that it covers the work of the last pass.
GpuSyncPoint GpuCommandEncoder::submit() {
  const auto& fn = gpu_.fn();
  if (in_render_) end_render();
  close_label();
  full_barrier();
  write_marker("finish");
  // With three timed passes the openings used queries 0 to 2, and this writes query 3, the end
  // that start() needs for the last duration.
  if (CommandBuffer& cb = ring_[current_]; timing_ && !cb.timed_passes.empty())
    fn.vkCmdWriteTimestamp(cb.buffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, cb.queries,
                           static_cast<std::uint32_t>(cb.timed_passes.size()));
  if (fn.vkEndCommandBuffer(current_buffer()) != VK_SUCCESS) glaze::fatal("command buffer end failed");
  // Held from taking the number to presenting. Timeline values must rise in the order of
  // submission, and Vulkan requires that a queue is used by one thread at a time.
  std::lock_guard guard(gpu_.queue_lock());
  const std::uint64_t progress = ++gpu_.last_progress();
  VkCommandBuffer buffer = current_buffer();
  // The present and acquire semaphores are binary, so their values are ignored. The entries exist
  // because the value counts must match the semaphore counts.
  std::uint64_t signal_values[2] = {progress, 0};
  VkSemaphore signals[2] = {gpu_.timeline(), VK_NULL_HANDLE};
  std::uint64_t wait_value = 0;
  // Holds back every command of the buffer until the swapchain image has been acquired.
  VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  VkTimelineSemaphoreSubmitInfo timeline{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  timeline.signalSemaphoreValueCount = presentation_ ? 2 : 1;
  timeline.pSignalSemaphoreValues = signal_values;
  VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  info.pNext = &timeline;
  info.commandBufferCount = 1;
  info.pCommandBuffers = &buffer;
  info.signalSemaphoreCount = 1;
  info.pSignalSemaphores = signals;
  if (presentation_) {
    signals[1] = presentation_->present;
    info.signalSemaphoreCount = 2;
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &presentation_->acquire;
    info.pWaitDstStageMask = &wait_stage;
    timeline.waitSemaphoreValueCount = 1;
    timeline.pWaitSemaphoreValues = &wait_value;
  }
  check_queue_result(fn.vkQueueSubmit(gpu_.queue(), 1, &info, VK_NULL_HANDLE), name_, crash_.has_value());
  if (presentation_) {
    VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &presentation_->present;
    present.swapchainCount = 1;
    present.pSwapchains = &presentation_->swapchain;
    present.pImageIndices = &presentation_->image_index;
    check_queue_result(fn.vkQueuePresentKHR(gpu_.queue(), &present), name_, crash_.has_value());
    // Cleared only after presenting, since the submit and present structures point into it.
    // Emptying it lets the next use of the encoder present again.
    presentation_.reset();
  }
  return GpuSyncPoint{progress};
}

bool wait_for(GpuDevice& gpu, GpuSyncPoint point, std::uint32_t timeout_ms) {
  VkSemaphore semaphore;
  {
    // The lock covers only reading the handle. Holding it through the wait would block other
    // threads from submitting.
    std::lock_guard guard(gpu.queue_lock());
    semaphore = gpu.timeline();
  }
  VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  info.semaphoreCount = 1;
  info.pSemaphores = &semaphore;
  info.pValues = &point.progress;
  // Milliseconds become nanoseconds in 64 bits, since 5000 ms is already 5,000,000,000 and exceeds
  // 32 bits. A timeout of 0 just polls, and any result other than success gives false.
  return gpu.fn().vkWaitSemaphores(gpu.device(), &info, static_cast<std::uint64_t>(timeout_ms) * 1000000ull) == VK_SUCCESS;
}

}  // namespace glaze::gpu
