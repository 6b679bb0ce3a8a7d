// Descriptors, pipelines, resources, settings and surface choices.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "glaze/renderer/contour_stage.h"
#include "glaze/renderer/gpu_encoder.h"
#include "foundation/private_file.h"
#include "glaze/renderer/gpu_renderer.h"
#include "glaze/renderer/pipeline_cache.h"
#include "glaze/renderer/pipelines.h"
#include "glaze/renderer/tests/lavapipe.h"
#include "testing/wait_for.h"

namespace glaze::gpu {
namespace {
namespace pipeline_test {

// The quad group must offer three bindings: one inline block for small constants and two storage
// buffers, all visible to the vertex and the fragment stage.
TEST(RendererRenderPipeline, QuadGroupHasInlineBlockAndTwoStorageBuffersVisibleToBothStages) {
  GpuDevice& gpu = *testing::lavapipe_context().device();
  GpuPipelines pipelines = create_pipelines(gpu, TextureFormat::Bgra8Unorm, AlphaMode::Ignored, 4);
  const DescriptorGroup& group = pipelines.quads.groups.at(0);
  ASSERT_EQ(group.layout_bindings.size(), 3u);
  EXPECT_EQ(group.layout_bindings[0].descriptorType, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK);
  // For an inline uniform block Vulkan reads descriptorCount as a size in bytes, so 16 is the
  // length of the block and not a number of descriptors.
  EXPECT_EQ(group.layout_bindings[0].descriptorCount, 16u);
  EXPECT_EQ(group.layout_bindings[1].descriptorType, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
  EXPECT_EQ(group.layout_bindings[2].descriptorType, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
  for (const auto& b : group.layout_bindings)
    EXPECT_EQ(b.stageFlags, static_cast<VkShaderStageFlags>(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT));
  // The update template's data is packed in binding order: 16 bytes of inline data, then two
  // VkDescriptorBufferInfo of 24 bytes. The offsets are therefore 0, 16 and 16 + 24 = 40, and the
  // whole is 64 bytes.
  EXPECT_EQ(group.template_size, 16u + 24 + 24);
  EXPECT_EQ(group.offsets, (std::vector<std::uint32_t>{0, 16, 40}));
  EXPECT_TRUE(group.primitive_restart);
  EXPECT_FALSE(pipelines.path_rasterization.groups[0].primitive_restart);
  EXPECT_EQ(pipelines.path_rasterization.groups[0].stage_count, 2u);
  destroy_pipelines(gpu, pipelines);
}

// With no fragment entry the group counts a single stage, and its bindings must name that stage
// alone, though the layout is the same quad_layout() the two-stage pipeline uses.
TEST(RendererRenderPipeline, VertexOnlyPipelineSeesBindingsInTheVertexStage) {
  GpuDevice& gpu = *testing::lavapipe_context().device();
  RenderPipelineDesc desc;
  desc.name = "vertex only";
  desc.data_layouts = {quad_layout()};
  desc.vertex_entry = "vs_quad";
  desc.color_targets = {ColorTarget{TextureFormat::Bgra8Unorm, std::nullopt}};
  GpuRenderPipeline pipeline = create_render_pipeline(gpu, desc);
  EXPECT_EQ(pipeline.groups[0].stage_count, 1u);
  for (const auto& b : pipeline.groups[0].layout_bindings) EXPECT_EQ(b.stageFlags, static_cast<VkShaderStageFlags>(VK_SHADER_STAGE_VERTEX_BIT));
  destroy_render_pipeline(gpu, pipeline);
}

TEST(RendererRenderPipeline, DepthAndStencilTestsFollowTheirState) {
  DepthStencilState plain;
  VkPipelineDepthStencilStateCreateInfo info = depth_stencil_create_info(plain);
  EXPECT_EQ(info.depthTestEnable, VK_FALSE);
  EXPECT_EQ(info.stencilTestEnable, VK_FALSE);
  // Vulkan writes no depth while the depth test is off, so asking for depth writes alone has to
  // switch the test on.
  DepthStencilState writing = plain;
  writing.depth_write = true;
  EXPECT_EQ(depth_stencil_create_info(writing).depthTestEnable, VK_TRUE);
  DepthStencilState stencil = plain;
  // A nonzero stencil write mask is enough to turn the stencil test on; nothing else differs from
  // the plain state above.
  stencil.stencil_write_mask = 0xFF;
  EXPECT_EQ(depth_stencil_create_info(stencil).stencilTestEnable, VK_TRUE);
  // A depth-stencil pipeline builds on the device.
  GpuDevice& gpu = *testing::lavapipe_context().device();
  RenderPipelineDesc desc;
  desc.name = "depth";
  desc.data_layouts = {quad_layout()};
  desc.vertex_entry = "vs_quad";
  desc.fragment_entry = "fs_quad";
  desc.depth_stencil = writing;
  // The format is set on the pipeline's own copy of the state, so the state used for the checks
  // above stays as it was.
  desc.depth_stencil->format = TextureFormat::Depth32FloatStencil8Uint;
  desc.color_targets = {ColorTarget{TextureFormat::Bgra8Unorm, std::nullopt}};
  GpuRenderPipeline pipeline = create_render_pipeline(gpu, desc);
  EXPECT_NE(pipeline.pipeline, VK_NULL_HANDLE);
  destroy_render_pipeline(gpu, pipeline);
}

TEST(RendererFixedStageDeathTest, MismatchedHostLayoutsStop) {
  // The device's driver threads are running: the child re-runs the program instead of forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GpuDevice& gpu = *testing::lavapipe_context().device();
  GroupAccumulator accumulator;
  ShaderDataLayout renamed = quad_layout();
  // Only the name differs here: bindings are compared by name as well as by kind, so a host layout
  // that drifts from the shader stops at load.
  renamed.bindings[1].name = "b_quad";
  EXPECT_DEATH(load_fixed_stage(gpu, "vs_quad", {renamed}, 0, accumulator), "Host resource layout doesn't match the fixed shader");
  ShaderDataLayout wide = quad_layout();
  // The inline block's parameter takes part in the comparison too: 32 does not match what vs_quad
  // declares, and the load stops with the same message.
  wide.bindings[0].parameter = 32;
  EXPECT_DEATH(load_fixed_stage(gpu, "vs_quad", {wide}, 0, accumulator), "Host resource layout doesn't match the fixed shader");
  // The last two calls pass the correct layout, so that what stops them is the unknown entry point
  // vs_quads, and then the fourth argument being 1 where the fixed shaders accept no vertex
  // fetches.
  EXPECT_DEATH(load_fixed_stage(gpu, "vs_quads", {quad_layout()}, 0, accumulator), "Entry point not found in the shader");
  EXPECT_DEATH(load_fixed_stage(gpu, "vs_quad", {quad_layout()}, 1, accumulator), "fixed shaders have no vertex fetches");
  // A texture's parameter is not compared.
  ShaderDataLayout texture = path_layout();
  texture.bindings[1].parameter = 7;
  // Index 6 is a position in the library's entry point list and must be an entry that uses
  // path_layout(). Reordering that list means changing this number.
  EXPECT_EQ(compare_fixed_layout(fixed_shader_library().entry_points[6], texture), "");
}

TEST(RendererDescriptorPools, ChainGrowsSixteenThenTwoHundredFiftySixThenFourThousandNinetySix) {
  // A fresh chain grows to 256 next and step 2 leads to 4096. A step as far on as 7 gives 0, which
  // is no pool size, so a caller has to check for it before creating a pool.
  EXPECT_EQ(next_descriptor_pool_size(DescriptorPoolChain{}.growth), 256u);
  EXPECT_EQ(next_descriptor_pool_size(2), 4096u);
  EXPECT_EQ(next_descriptor_pool_size(7), 0u);
  // Lavapipe never runs out of pool memory, so the chain is grown by hand here; a restart keeps
  // only the newest (largest) pool.
  GpuDevice& gpu = *testing::lavapipe_context().device();
  DescriptorPoolChain chain;
  // Pools and sizes are parallel lists with the newest first, and must stay in step index by
  // index; the reset has to shorten both to the 4096 entry.
  chain.pools = {create_descriptor_pool(gpu, 4096), create_descriptor_pool(gpu, 256), create_descriptor_pool(gpu, 16)};
  chain.sizes = {4096, 256, 16};
  reset_descriptor_pool_chain(gpu, chain);
  EXPECT_EQ(chain.sizes, (std::vector<std::uint32_t>{4096}));
  EXPECT_EQ(chain.pools.size(), 1u);
  destroy_descriptor_pool_chain(gpu, chain);
}

TEST(RendererGpuResources, CreationRulesFollowTheDescription) {
  // Cube views need a square image with at least six layers. 256 x 256 with 6 layers gets the
  // flag; changing the height alone to 128 must take it away, as Vulkan forbids the flag on an
  // image that is not square.
  TextureDesc cube;
  cube.width = cube.height = 256;
  cube.array_layer_count = 6;
  EXPECT_TRUE(texture_create_info(cube).flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT);
  cube.height = 128;
  EXPECT_FALSE(texture_create_info(cube).flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT);
  TextureDesc depth;
  depth.format = TextureFormat::Depth32FloatStencil8Uint;
  depth.usage = kUsageTarget;
  // The same target usage becomes a depth-stencil attachment because of the format; a colour
  // attachment bit would be invalid on a depth format.
  EXPECT_TRUE(texture_create_info(depth).usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
  EXPECT_EQ(format_aspects(TextureFormat::Depth32FloatStencil8Uint), VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
  // Each mip level halves the size and rounds down: at level 3, 100 >> 3 = 12 and 40 >> 3 = 5. At
  // level 7 both shifts give 0, and the result is held at 1 because an attachment cannot have an
  // empty side.
  EXPECT_EQ(view_target_size(100, 40, 3), std::make_pair(12u, 5u));
  EXPECT_EQ(view_target_size(100, 40, 7), std::make_pair(1u, 1u));
  SamplerDesc sampler;
  // 1000 is Vulkan's VK_LOD_CLAMP_NONE, so a default sampler does not cut off the smaller mip
  // levels.
  EXPECT_EQ(sampler_create_info(sampler).maxLod, 1000.0f);
  EXPECT_EQ(sampler_create_info(sampler).anisotropyEnable, VK_FALSE);
  // The BC1 names map straight.
  EXPECT_EQ(vk_format(TextureFormat::Bc1Unorm), VK_FORMAT_BC1_RGBA_UNORM_BLOCK);
  EXPECT_EQ(vk_format(TextureFormat::Bc1UnormSrgb), VK_FORMAT_BC1_RGBA_SRGB_BLOCK);
}

TEST(RendererSettingsFromEnvironment, EnvironmentValuesAndFallbacks) {
  // The lookup is passed in as a function over a map, so these cases neither read nor change the
  // real environment. The device is described as supporting 1 and 4 samples.
  auto settings = [](std::map<std::string, std::string> env) {
    return renderer_settings_from(VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT, [env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
  };
  EXPECT_EQ(settings({}).path_sample_count, 4u);
  EXPECT_EQ(settings({{"KIV_PATH_SAMPLE_COUNT", "1"}}).path_sample_count, 1u);
  // A value that is not a number counts as unset, so the result is the default of 4 and not 0 or
  // 1.
  EXPECT_EQ(settings({{"KIV_PATH_SAMPLE_COUNT", "many"}}).path_sample_count, 4u);
  // A gamma this close to 1 yields no correction at all: the four ratios are exactly 0.
  EXPECT_EQ(settings({{"KIV_FONTS_GAMMA", "1.04"}}).gamma_ratios, (std::array<float, 4>{0, 0, 0, 0}));
  auto last = settings({{"KIV_FONTS_GAMMA", "3.5"}}).gamma_ratios;
  // The expected ratios are table values scaled by a factor: 0.2031 / 4 * 4.031434 is about
  // 0.2047. The fourth ratio uses the slightly different factor 4.015686, giving about -0.3515.
  EXPECT_NEAR(last[0], 0.2031f / 4 * 4.031434f, 1e-4);
  EXPECT_NEAR(last[3], -0.3501f / 4 * 4.015686f, 1e-4);
  // Unreadable text falls back to the default gamma, which does correct: the third ratio is about
  // 1.4759 and not 0.
  EXPECT_NEAR(settings({{"KIV_FONTS_GAMMA", "x"}}).gamma_ratios[2], 1.4644f / 4 * 4.031434f, 1e-4);
  // A negative contrast is raised to 0 and does not fall back to the default, which is 1.
  EXPECT_EQ(settings({{"KIV_FONTS_GRAYSCALE_ENHANCED_CONTRAST", "-2"}}).grayscale_enhanced_contrast, 0.0f);
  EXPECT_EQ(settings({}).grayscale_enhanced_contrast, 1.0f);
}

TEST(RendererSurfaceChoices, ImageCountExtentAlphaAndPresentMode) {
  VkSurfaceCapabilitiesKHR caps{};
  caps.minImageCount = 2;
  // In Vulkan a maximum of 0 means that there is no upper limit. Used as an ordinary bound it
  // would clamp the count to 0, where 3 is expected.
  caps.maxImageCount = 0;
  EXPECT_EQ(choose_image_count(DisplaySync::Block, caps), 3u);
  caps.minImageCount = 3;
  EXPECT_EQ(choose_image_count(DisplaySync::Tear, caps), 3u);
  caps.minImageCount = 1;
  caps.maxImageCount = 2;
  EXPECT_EQ(choose_image_count(DisplaySync::Recent, caps), 2u);  // clamped to the maximum
  caps.minImageExtent = {1, 1};
  caps.maxImageExtent = {800, 600};
  // Each side is clamped by itself: 1000 comes down to 800, and a height of 0 comes up to 1, since
  // a swapchain cannot be created with an empty extent.
  VkExtent2D extent = choose_extent(1000, 0, caps);
  EXPECT_EQ(extent.width, 800u);
  EXPECT_EQ(extent.height, 1u);
  EXPECT_EQ(choose_composite_alpha(VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, true).mode, AlphaMode::PreMultiplied);
  // Where only opaque composition is offered, a request for transparency cannot be met, so the
  // alpha mode must be Ignored for the shaders to match what the surface does.
  EXPECT_EQ(choose_composite_alpha(VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, true).mode, AlphaMode::Ignored);
  // Without transparency the opaque bit is still not guaranteed to be offered, so the choice has
  // to settle on a bit the surface does support.
  EXPECT_EQ(choose_composite_alpha(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR, false).composite, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR);
  EXPECT_EQ(choose_composite_alpha(VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, false).composite, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR);
  // Mailbox is missing from this list, so the choice falls to relaxed FIFO, ahead of the immediate
  // and plain FIFO modes that are also there.
  EXPECT_EQ(choose_present_mode(DisplaySync::Recent, {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR}),
            VK_PRESENT_MODE_FIFO_RELAXED_KHR);
  // FIFO is the one mode Vulkan requires of a presentable surface, which makes it the last resort
  // when tearing is not offered.
  EXPECT_EQ(choose_present_mode(DisplaySync::Tear, {VK_PRESENT_MODE_FIFO_KHR}), VK_PRESENT_MODE_FIFO_KHR);
}

Bounds<float> rect(float x, float y, float w, float h) { return {{x, y}, {w, h}}; }

// Primitives are grouped by draw order and kind, not by insertion. The second quad is inserted
// after the shadow, yet touches nothing, so it joins the first quad's batch and two draws suffice
// in place of three.
TEST(RendererSceneBatches, KindsInterleaveByDrawOrderAndPathSpritesNeverOverlap) {
  Scene scene;
  const ContentMask whole{rect(0, 0, 100, 100)};
  scene::Quad q;
  q.content_mask = whole;
  q.bounds = rect(0, 0, 10, 10);
  scene.insert_primitive(q);
  scene::Shadow s;
  s.content_mask = whole;
  s.bounds = rect(0, 0, 10, 10);
  scene.insert_primitive(s);  // above the quad
  q.bounds = rect(50, 50, 10, 10);
  scene.insert_primitive(q);  // disjoint: shares the first order
  scene.finish();
  auto batches = scene_batches(scene);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].kind, PrimitiveKind::Quads);
  // A batch is the range from begin up to, but not including, end, so the difference is its number
  // of quads.
  EXPECT_EQ(batches[0].end - batches[0].begin, 2u);
  EXPECT_EQ(batches[1].kind, PrimitiveKind::Shadows);

  // Boxes with gaps between them stay separate, which avoids copying the empty space in between.
  EXPECT_EQ(path_sprite_bounds({rect(0, 0, 10, 10), rect(20, 0, 10, 10), rect(40, 0, 10, 10)}).size(), 3u);
  // Overlapping boxes are joined into one, so that no pixel is covered by two sprites. Here 0 to
  // 10 and 5 to 15 span 0 to 15 on both axes.
  auto merged = path_sprite_bounds({rect(0, 0, 10, 10), rect(5, 5, 10, 10)});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].w, 15.0f);
  EXPECT_EQ(merged[0].h, 15.0f);
}

TEST(RendererOffscreen, ResizingToTheSameSizeRecreatesNothingAndSingleSampledPathsHaveNoMsaaTarget) {
  ::setenv("KIV_PATH_SAMPLE_COUNT", "1", 1);
  // The sample count has to be in the environment before the renderer is created. With one sample
  // there is nothing to resolve, hence no MSAA target.
  auto renderer = GpuRenderer::create_offscreen(testing::lavapipe_context(), 64, 48);
  EXPECT_FALSE(renderer->has_msaa_target());
  renderer->update_drawable_size(64, 48);
  EXPECT_EQ(renderer->width(), 64u);
  renderer->update_drawable_size(80, 40);
  Scene scene;
  scene.finish();
  renderer->draw(scene);
  // Four bytes for each of 80 x 40 pixels make 12800. The first size would give 64 * 48 * 4 =
  // 12288, so this shows that the later resize reached the target that is read back.
  EXPECT_EQ(renderer->read_back().rgba.size(), 80u * 40 * 4);
  ::unsetenv("KIV_PATH_SAMPLE_COUNT");
}

TEST(RendererPipelineBuilds, EachBuildIsTakenOnceAndABuiltSlotStartsNone) {
  GpuDevice& gpu = *testing::lavapipe_context().device();
  const PipelineTarget target{TextureFormat::Bgra8Unorm, AlphaMode::Ignored, 1};
  GpuPipelines pipelines;
  // This slot is filled before any build starts, which is how the test sees that start() skips
  // what already exists.
  pipelines.quads_lean = create_pipeline(gpu, &GpuPipelines::quads_lean, target);
  {
    PipelineBuilds builds(gpu);
    builds.start(pipelines, kFirstFramePipelines, target);
    // The last argument turns the warm-up off for this list. Both lists can be started on the same
    // PipelineBuilds.
    builds.start(pipelines, kEarlyFramePipelines, target, false);
    EXPECT_FALSE(builds.pending(&GpuPipelines::quads_lean));  // already built
    EXPECT_TRUE(builds.pending(&GpuPipelines::mono_sprites_lean));
    // Nothing waits for the build before this call, so take() has to see it through itself. It
    // hands the pipeline over to the slot, and from then on destroy_pipelines must free it.
    EXPECT_TRUE(builds.take(pipelines, &GpuPipelines::mono_sprites_lean));
    EXPECT_NE(pipelines.mono_sprites_lean.pipeline, VK_NULL_HANDLE);
    EXPECT_FALSE(builds.pending(&GpuPipelines::mono_sprites_lean));
    // A build that was taken is gone, and a slot that was built beforehand never had one; take()
    // answers false for both and leaves the slot alone.
    EXPECT_FALSE(builds.take(pipelines, &GpuPipelines::mono_sprites_lean));
    EXPECT_FALSE(builds.take(pipelines, &GpuPipelines::quads_lean));
    // The icon pipeline's build is left: the builds' end waits for it and destroys what it made.
  }
  // Checked once the builds are gone: a pipeline that was not taken must not turn up in the slot,
  // or it would be destroyed twice.
  EXPECT_EQ(pipelines.poly_sprites_lean.pipeline, VK_NULL_HANDLE);
  destroy_pipelines(gpu, pipelines);
}

TEST(RendererPipelineBuilds, ABuildWarmedUpLaterIsStillTakenOnceAndOthersAreLeftAlone) {
  GpuDevice& gpu = *testing::lavapipe_context().device();
  const PipelineTarget target{TextureFormat::Bgra8Unorm, AlphaMode::Ignored, 1};
  GpuPipelines pipelines;
  // Warm-ups allocate memory for their draws. The count is taken before any build so that the last
  // line can show that all of it was given back.
  const std::size_t before = gpu.allocator().live_allocations();
  {
    PipelineBuilds builds(gpu);
    builds.start(pipelines, kEarlyFramePipelines, target, false);
    builds.start(pipelines, kFirstFramePipelines, target);
    // Built without a warm-up, a stage is not drawn with even once its build is done: on this
    // driver its first draw would compile it in that frame.
    EXPECT_TRUE(builds.unwarmed(&GpuPipelines::quads_opaque));
    // This list was started with the default, which warms up as it builds, so its stages are never
    // reported as unwarmed.
    EXPECT_FALSE(builds.unwarmed(&GpuPipelines::quads_plain));
    builds.warm_up_pending(kEarlyFramePipelines, target);
    EXPECT_FALSE(builds.unwarmed(&GpuPipelines::quads_opaque));
    builds.warm_up_pending(kEarlyFramePipelines, target);  // once is enough
    builds.warm_up_pending(kFirstFramePipelines, target);  // already warmed as they were built
    // No build was started for this slot, and a warm-up must not create one.
    EXPECT_FALSE(builds.pending(&GpuPipelines::shadows_lean));
    for (PipelineSlot slot : kEarlyFramePipelines) {
      // Until it is done the renderer draws with a stand-in where it has one; then it is taken.
      EXPECT_TRUE(halvo::testing::wait_for([&] { return !builds.building(slot); }));
      // building() tells whether work is still going on, pending() whether a build is there to
      // take. A finished build is therefore no longer building, yet can still be taken once.
      EXPECT_TRUE(builds.take(pipelines, slot));
      EXPECT_NE((pipelines.*slot).pipeline, VK_NULL_HANDLE);
      EXPECT_FALSE(builds.building(slot));
      EXPECT_FALSE(builds.take(pipelines, slot));
    }
    // The first frame's builds are left: the builds' end waits for them and destroys them.
  }
  // The first frame's builds were warmed but never taken, so their slots stay empty and
  // destroy_pipelines below has only the early frame's pipelines to free.
  EXPECT_EQ(pipelines.quads_plain.pipeline, VK_NULL_HANDLE);
  destroy_pipelines(gpu, pipelines);
  EXPECT_EQ(gpu.allocator().live_allocations(), before);
}

// A contour stage's build waits for the first frame. What lets it go: the frame's submission, a
// frame that draws with it before that (which would otherwise wait for itself), and the builds'
// end (which would otherwise wait for it forever).
TEST(RendererPipelineBuilds, AHeldContourBuildGoesWithTheFirstFrameAFrameDrawingWithItOrTheEnd) {
  GpuDevice& gpu = *testing::lavapipe_context().device();
  const PipelineTarget target{TextureFormat::Bgra8Unorm, AlphaMode::Ignored, 1};
  const std::array<PipelineSlot, 1> paths{&GpuPipelines::paths};
  {
    PipelineBuilds builds(gpu);
    // The pipelines passed here are a temporary that dies with this statement, so start() may look
    // at the slots but must not keep a reference to them.
    builds.start(GpuPipelines{}, paths, target);
    // Without this call the build would stay held, and the wait below would run out.
    builds.let_held_builds_go();
    EXPECT_TRUE(halvo::testing::wait_for([&] { return !builds.building(&GpuPipelines::paths); }));
  }
  GpuPipelines pipelines;
  {
    PipelineBuilds builds(gpu);
    builds.start(pipelines, paths, target);
    // No frame has let the build go here, so take() must release it before waiting for it; waiting
    // first would never end.
    EXPECT_TRUE(builds.take(pipelines, &GpuPipelines::paths));
    EXPECT_NE(pipelines.paths.pipeline, VK_NULL_HANDLE);
  }
  { PipelineBuilds(gpu).start(GpuPipelines{}, paths, target); }
  // Only the pipeline taken in the middle part is left to free. The builds of the other two parts
  // were never taken and ended with their PipelineBuilds.
  destroy_pipelines(gpu, pipelines);
}

TEST(RendererPipelineBuilds, AWarmUpDrawsWithEachPipelineAndLeavesNothingBehind) {
  GpuDevice& gpu = *testing::lavapipe_context().device();
  // Both alpha modes, every stage it draws with, and the stages it passes by (paths, surfaces).
  for (const AlphaMode alpha : {AlphaMode::Ignored, AlphaMode::PreMultiplied}) {
    const PipelineTarget target{TextureFormat::Bgra8Unorm, alpha, 1};
    for (const PipelineSlot slot : kPipelineSlots) {
      // A slot is a pointer to a member and prints nothing useful, so a failure is marked with the
      // slot's index in kPipelineSlots.
      SCOPED_TRACE(static_cast<int>(std::find(kPipelineSlots.begin(), kPipelineSlots.end(), slot) - kPipelineSlots.begin()));
      GpuRenderPipeline pipeline = create_pipeline(gpu, slot, target);
      // Counted after the pipeline is created, so the comparison covers what the warm-up allocates
      // and nothing else.
      const std::size_t before = gpu.allocator().live_allocations();
      warm_up_pipeline(gpu, slot, pipeline, target);
      EXPECT_EQ(gpu.allocator().live_allocations(), before);
      destroy_render_pipeline(gpu, pipeline);
    }
  }
}

TEST(RendererPipelineBuilds, ACompileOnADeviceOfItsOwnTouchesNothingOfTheWindowsDevice) {
  GpuDevice& gpu = *testing::lavapipe_context().device();
  const PipelineTarget target{TextureFormat::Bgra8Unorm, AlphaMode::Ignored, 1};
  // The count belongs to the window's device. The compiles run on another device, so even the
  // successful ones must leave it unchanged.
  const std::size_t before = gpu.allocator().live_allocations();
  // Stages that are drawn with compile there, the path stages too, into a multisampled target
  // like the window's; the surface stage is never drawn, so it has no draw to compile for.
  EXPECT_TRUE(compile_on_own_device(gpu, &GpuPipelines::quads_plain, target));
  EXPECT_TRUE(compile_on_own_device(gpu, &GpuPipelines::mono_sprites_lean, target));
  EXPECT_TRUE(compile_on_own_device(gpu, &GpuPipelines::paths, target));
  // The sample count is part of the target and so of the pipeline that is compiled: with 4 in
  // place of 1 this call covers the multisampled case.
  EXPECT_TRUE(compile_on_own_device(gpu, &GpuPipelines::path_rasterization, {TextureFormat::Bgra8Unorm, AlphaMode::Ignored, 4}));
  EXPECT_FALSE(compile_on_own_device(gpu, &GpuPipelines::surfaces, target));
  EXPECT_EQ(gpu.allocator().live_allocations(), before);
}

TEST(RendererPipelineBuilds, TheHeadStartGoesToTheFirstRendererOfItsTargetAndItDraws) {
  ::setenv("KIV_PATH_SAMPLE_COUNT", "1", 1);
  // Both renderers below are created from this same copy of the context, because the head start is
  // looked up through it.
  GpuContext context = testing::lavapipe_context();
  // A head start is matched by its whole target. One sample here agrees with the environment
  // variable set above; with another count the second renderer would not be given the builds.
  start_pipeline_head_start(context, {TextureFormat::Bgra8Unorm, AlphaMode::Ignored, 1});
  // Another target leaves the builds where they are, and lets those held for a first frame go:
  // otherwise the contour stages would stay pending, and be drawn as stand-ins, for good.
  auto other = GpuRenderer::create_offscreen(context, 8, 8, TextureFormat::Rgba8Unorm);
  ASSERT_NE(context.head_start()->builds, nullptr);
  // The released builds finish in the background, so their state is polled and not checked just
  // once.
  EXPECT_TRUE(halvo::testing::wait_for([] { return !contour_stage_pending(); }));
  auto renderer = GpuRenderer::create_offscreen(context, 8, 8);
  // The builds have moved into the renderer, so a later one cannot be given them again.
  EXPECT_EQ(context.head_start()->builds, nullptr);
  Scene scene;
  scene::Quad quad;
  quad.bounds = {{0, 0}, {8, 8}};
  quad.content_mask = {quad.bounds};
  // Lightness 1 is opaque white. It reads back as 255 in all channels, so the checks below do not
  // depend on the channel order.
  quad.background.solid = Hsla{0, 0, 1, 1};
  scene.insert_primitive(quad);
  scene.finish();
  renderer->draw(scene);
  const OffscreenImage image = renderer->read_back();
  ASSERT_EQ(image.rgba.size(), 8u * 8 * 4);
  EXPECT_EQ(image.rgba[0], 255);
  EXPECT_EQ(image.rgba[3], 255);
  ::unsetenv("KIV_PATH_SAMPLE_COUNT");
}

TEST(RendererPipelineCache, FileFollowsTheCacheDirectory) {
  // The two inputs stand for environment values, with null for one that is unset. A relative cache
  // directory is ignored in favour of the home directory; a relative or missing home leaves no
  // path at all, which means no cache file.
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> path;
  } cases[] = {
      {"/x/cache", "/home/u", "/x/cache/halvo/gpu-pipelines.bin"},
      {"relative", "/home/u", "/home/u/.cache/halvo/gpu-pipelines.bin"},
      {nullptr, "/home/u", "/home/u/.cache/halvo/gpu-pipelines.bin"},
      {nullptr, "relative", std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pipeline_cache_path(c.xdg, c.home), c.path) << (c.xdg ? c.xdg : "-");
}

TEST(RendererPipelineCache, OnlyAHeaderOfThisDeviceAndDriverIsTaken) {
  const VkPhysicalDeviceProperties& props = testing::lavapipe_context().device()->capabilities().properties;
  // Builds data that starts like a Vulkan pipeline cache: four 32-bit words at bytes 0 to 15, then
  // the 16-byte cache UUID at 16 to 31. The 48 bytes leave 16 after the header as a payload.
  auto header = [&](std::uint32_t size, std::uint32_t version, std::uint32_t vendor, std::uint32_t device, std::uint8_t uuid0) {
    std::string data(48, '\0');
    const std::uint32_t words[] = {size, version, vendor, device};
    std::memcpy(data.data(), words, sizeof words);
    std::memcpy(data.data() + 16, props.pipelineCacheUUID, VK_UUID_SIZE);
    // Only the first UUID byte is replaced, so passing uuid0 ^ 1 gives an identifier that is wrong
    // by a single bit.
    data[16] = static_cast<char>(uuid0);
    return data;
  };
  const std::uint8_t uuid0 = props.pipelineCacheUUID[0];
  const auto one = VK_PIPELINE_CACHE_HEADER_VERSION_ONE;
  EXPECT_TRUE(pipeline_cache_matches(header(32, one, props.vendorID, props.deviceID, uuid0), props));
  // One byte short of the 32-byte header. The length has to be checked before any field is read;
  // the cases after this one each change a single field.
  EXPECT_FALSE(pipeline_cache_matches(header(32, one, props.vendorID, props.deviceID, uuid0).substr(0, 31), props));
  EXPECT_FALSE(pipeline_cache_matches(header(32, 2, props.vendorID, props.deviceID, uuid0), props));
  EXPECT_FALSE(pipeline_cache_matches(header(32, one, props.vendorID + 1, props.deviceID, uuid0), props));
  EXPECT_FALSE(pipeline_cache_matches(header(32, one, props.vendorID, props.deviceID + 1, uuid0), props));
  EXPECT_FALSE(pipeline_cache_matches(header(32, one, props.vendorID, props.deviceID, uuid0 ^ 1), props));
  // The header claims 96 bytes while the data holds 48, so the claimed size cannot be relied on
  // for reading.
  EXPECT_FALSE(pipeline_cache_matches(header(96, one, props.vendorID, props.deviceID, uuid0), props));
}

TEST(RendererPipelineCache, ABuiltPipelineIsStoredPrivatelyAndAForeignFileReplaced) {
  // Must come before the cache directory is saved below: the first call may set that variable
  // itself, and the value restored at the end has to be the test run's own.
  testing::pin_lavapipe();
  char dir_template[] = "/tmp/glaze-pipeline-cache.XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const char* saved = std::getenv("XDG_CACHE_HOME");
  // The value is copied because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);
  const std::string file = dir + "/halvo/gpu-pipelines.bin";
  std::filesystem::create_directories(dir + "/halvo");
  { std::ofstream(file) << "not a pipeline cache"; }
  const PipelineTarget target{TextureFormat::Bgra8Unorm, AlphaMode::Ignored, 1};
  std::string stored;
  {
    auto gpu = GpuDevice::init({});
    ASSERT_TRUE(gpu) << gpu.error().describe();
    GpuPipelines pipelines;
    validate_fixed_shaders(**gpu);
    EXPECT_NE(ensure_pipeline(**gpu, pipelines, &GpuPipelines::quads, target).pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(pipelines.shadows.pipeline, VK_NULL_HANDLE) << "only what was asked for is built";
    // Read while the device is still alive: the cache must be on disk once the pipeline is built,
    // not only after an orderly shutdown.
    auto read = halvo::read_bounded_file(file, kPipelineCacheMaxBytes);
    ASSERT_TRUE(read);
    stored = *read;
    EXPECT_TRUE(pipeline_cache_matches(stored, (*gpu)->capabilities().properties));
    // The file must end up with mode 0600, readable and writable by its owner alone, whatever mode
    // the foreign file was created with.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    destroy_pipelines(**gpu, pipelines);
    EXPECT_EQ(pipelines.quads.pipeline, VK_NULL_HANDLE);
  }
  {
    // The next start takes the stored cache: the same pipeline adds nothing to write.
    auto gpu = GpuDevice::init({});
    ASSERT_TRUE(gpu);
    GpuPipelines pipelines;
    (void)ensure_pipeline(**gpu, pipelines, &GpuPipelines::quads, target);
    // The whole content is compared, so even a rewrite that only reordered the data would fail
    // here.
    EXPECT_EQ(halvo::read_bounded_file(file, kPipelineCacheMaxBytes).value_or(""), stored);
    destroy_pipelines(**gpu, pipelines);
  }
  // Tests that run later in the same process read this variable too, so it goes back to its
  // earlier value, or to being unset.
  if (before) ::setenv("XDG_CACHE_HOME", before->c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
  std::filesystem::remove_all(dir);
}

}  // namespace pipeline_test
}  // namespace
}  // namespace glaze::gpu

namespace glaze::gpu {
namespace {
namespace pipeline_test {

TEST(RendererEncoderTiming, HundredPassesAreTimedAndTheHundredFirstIsNot) {
  testing::pin_lavapipe();
  GpuDeviceDesc desc;
  desc.timing = true;
  auto device = GpuDevice::init(desc);
  ASSERT_TRUE(device.has_value()) << device.error().describe();
  // Timing is a request. A device without timestamps still initialises, and there is then nothing
  // to test.
  if (!(*device)->timing()) GTEST_SKIP() << "the device has no timestamps";
  GpuCommandEncoder encoder(**device, "timed", 1);
  encoder.start();
  // Names run from "pass 0" to "pass 100". The last one lies beyond the 100 that are timed: it
  // must still be recorded without harm, but gets no entry.
  for (int i = 0; i < 101; ++i) encoder.begin_transfer("pass " + std::to_string(i));
  ASSERT_TRUE(wait_for(**device, encoder.submit(), 10000));
  // Timings of a submission are collected when the encoder starts again, which is why the wait
  // comes first: the timestamps are only complete once the device has finished.
  encoder.start();
  ASSERT_EQ(encoder.timings().size(), 100u);
  EXPECT_EQ(encoder.timings().front().name, "pass 0");
  EXPECT_EQ(encoder.timings().back().name, "pass 99");
  for (const PassTiming& t : encoder.timings()) EXPECT_GE(t.duration_ns, 0.0f);
  // The encoder was started again only to collect the timings; this submission is finished too, so
  // that nothing is in flight when encoder and device are destroyed.
  ASSERT_TRUE(wait_for(**device, encoder.submit(), 10000));
}

TEST(RendererMarkerRing, LabelsThatDoNotFitRestartAtTheStart) {
  MarkerRing ring;
  // The result packs a label's range: its start in the low 16 bits and its end, exclusive, in the
  // high 16. "atlas" covers 0 to 5, and "main" covers 6 to 10.
  EXPECT_EQ(ring.write("atlas"), 0u | (5u << 16));
  EXPECT_EQ(ring.write("main"), 6u | (10u << 16));  // after the "|" at 5
  ring.set_next_offset(4090);
  // Ten characters from 4090 would run to 4100, past the end, and a label is never split, so it is
  // written from 0. It replaces "atlas|main", which is just as long, so ranges handed out earlier
  // no longer name their old labels.
  EXPECT_EQ(ring.write("0123456789"), 0u | (10u << 16));
  EXPECT_EQ(ring.bytes()[4090], '|');
  EXPECT_EQ(ring.bytes().substr(0, 10), "0123456789");
}

}  // namespace pipeline_test
}  // namespace
}  // namespace glaze::gpu
