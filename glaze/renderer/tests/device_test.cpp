// The device on lavapipe: loading errors, the forced device id, the private debug directory,
// the rasteriser threads of a window's device.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "glaze/renderer/fixed_shaders.h"
#include "glaze/renderer/gpu_device.h"
#include "glaze/renderer/gpu_memory.h"
#include "glaze/renderer/gpu_pipeline.h"
#include "glaze/renderer/gpu_resources.h"
#include "glaze/renderer/tests/lavapipe.h"
#include "glaze/renderer/window_gpu_context.h"
#include "testing/scoped_env.h"
#include "testing/wait_for.h"

namespace glaze::gpu {
namespace {
namespace device_test {

TEST(RendererDeviceId, ParsesFourHexDigitsWithOptionalPrefix) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> id;
  };
  // Surrounding whitespace and either case of the prefix are accepted, but exactly four digits
  // must remain: "10de1" is refused, not cut to 0x10de.
  const Case cases[] = {{"10de", 0x10de}, {" 0x10DE ", 0x10de}, {"\t0X1e81\n", 0x1e81}, {"10de1", std::nullopt},
                        {"0x", std::nullopt}, {"g000", std::nullopt}, {"", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_device_id(c.text);
    if (c.id) {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(*parsed, *c.id);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().message, "Expected a 4 digit PCI ID in hexadecimal format");
    }
  }
}

TEST(RendererDeviceId, BadEnvironmentValueFallsBackToNoPreference) {
  ::setenv("KIV_DEVICE_ID", "zzzz", 1);
  // Zero stands for no preference, so a malformed value gives the same answer as an unset
  // variable.
  EXPECT_EQ(device_id_from_environment(), 0u);
  ::setenv("KIV_DEVICE_ID", "\xff\xfe", 1);
  // These two bytes are not valid UTF-8, so the reader must cope with a value that is not text.
  EXPECT_EQ(device_id_from_environment(), 0u);
  ::setenv("KIV_DEVICE_ID", "0x1234", 1);
  EXPECT_EQ(device_id_from_environment(), 0x1234u);
  ::unsetenv("KIV_DEVICE_ID");
  EXPECT_EQ(device_id_from_environment(), 0u);
}

TEST(RendererGpuDeviceInit, MissingLoaderIsALoadingError) {
  // The loader's library name is a parameter, so a name that does not exist reaches the failure
  // without touching the installed Vulkan.
  auto device = GpuDevice::init({}, "libglaze-no-such-vulkan.so.1");
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error().kind, GpuSetupError::Kind::Platform);
  EXPECT_EQ(device.error().platform.kind, GpuPlatformError::Kind::Loading);
  // The start of the description is compared, because the rest is the detail of the loading
  // failure.
  EXPECT_TRUE(device.error().describe().starts_with("Platform(Loading("));
}

TEST(RendererGpuDeviceInit, ChoosesTheSoftwareDeviceOnLavapipe) {
  GpuContext& context = testing::lavapipe_context();
  const DeviceCapabilities& caps = context.device()->capabilities();
  EXPECT_TRUE(caps.is_software_emulated);
  EXPECT_NE(caps.device_name.find("llvmpipe"), std::string::npos) << caps.device_name;
  EXPECT_GE(caps.api_version, VK_API_VERSION_1_1);
  EXPECT_FALSE(context.device()->has_debug_directory());
  EXPECT_EQ(fixed_shader_capability_refusal(*context.device()), "");
  EXPECT_NE(context.device()->valid_memory_types(), 0u);
  // Ray query comes with the alignment its scratch memory needs, and not without it; a device
  // without the AMD marker extension has no crash handler's marker writes.
  EXPECT_EQ(caps.ray_query, caps.scratch_offset_alignment != 0);
  if (!caps.buffer_marker) { EXPECT_EQ(context.device()->fn().vkCmdWriteBufferMarkerAMD, nullptr); }
}

TEST(RendererGpuDeviceInit, ForcedDeviceIdThatMatchesNothingFindsNoDevice) {
  testing::pin_lavapipe();
  GpuDeviceDesc desc;
  // A forced id is a requirement, not a hint: with no match, init fails instead of falling back to
  // the device it could otherwise use.
  desc.device_id = 0xfffe;
  auto device = GpuDevice::init(desc);
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error().describe(), "NoSupportedDeviceFound");
}

TEST(RendererGpuDeviceInit, ValidationDeviceGetsAPrivateDebugDirectoryAndRefusesFixedShaders) {
  testing::pin_lavapipe();
  GpuDeviceDesc desc;
  desc.validation = true;
  auto device = GpuDevice::init(desc);
  ASSERT_TRUE(device.has_value()) << device.error().describe();
  ASSERT_TRUE((*device)->has_debug_directory());
  const std::string& dir = *(*device)->debug_directory();
  struct stat st{};
  // lstat does not follow a symbolic link, so a link planted at this path would fail the directory
  // check below.
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits and leaves the permissions, which must grant access to the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(fixed_shader_capability_refusal(**device), "fixed shaders require a context without validation/capture compilation");
}

TEST(RendererGpuMemory, BlocksAreCarvedFromChunksAndReturned) {
  GpuDevice& gpu = *testing::lavapipe_context().device();
  std::vector<GpuBuffer> buffers;
  // The device is shared with other tests in this process, so counts are compared with this
  // starting point and not with zero.
  const std::size_t before = gpu.allocator().live_allocations();
  for (int i = 0; i < 8; ++i) buffers.push_back(create_buffer(gpu, "test", 4096, MemoryKind::Shared));
  ASSERT_NE(buffers[0].data, nullptr);
  // Pieces of one chunk do not overlap.
  for (std::size_t i = 1; i < buffers.size(); ++i)
    if (buffers[i].memory.memory == buffers[0].memory.memory) {
      // Carving order is not assumed, so the smaller offset is taken from the larger: offsets 8192
      // and 4096 are 4096 apart, just enough for buffers of that size.
      EXPECT_GE(buffers[i].memory.offset >= buffers[i - 1].memory.offset ? buffers[i].memory.offset - buffers[i - 1].memory.offset
                                                                          : buffers[i - 1].memory.offset - buffers[i].memory.offset,
                4096u);
    }
  EXPECT_EQ(gpu.allocator().live_allocations(), before + 8);
  for (GpuBuffer& b : buffers) destroy_buffer(gpu, b);
  EXPECT_EQ(gpu.allocator().live_allocations(), before);
  // A freed range is found again.
  GpuBuffer again = create_buffer(gpu, "test", 4096, MemoryKind::Shared);
  EXPECT_NE(again.data, nullptr);
  destroy_buffer(gpu, again);
  // Large buffers get their own allocation and give it back.
  const std::size_t chunks = gpu.allocator().chunk_count();
  // The size is exactly the threshold, which shows that the threshold itself already earns an
  // allocation of its own.
  GpuBuffer large = create_buffer(gpu, "large", kDedicatedAllocationBytes, MemoryKind::Device);
  EXPECT_EQ(gpu.allocator().chunk_count(), chunks + 1);
  destroy_buffer(gpu, large);
  EXPECT_EQ(gpu.allocator().chunk_count(), chunks);
}

TEST(RendererGpuMemory, ExternalMemoryIsExportedAndImportedByDescriptorAndHostPointer) {
  GpuDevice& gpu = *testing::lavapipe_context().device();
  const std::size_t before = gpu.allocator().live_allocations();
  // lavapipe shares memory through opaque descriptors and host pointers, not DMA-bufs.
  ASSERT_TRUE(supports_external(gpu, ExternalSource::Kind::OpaqueFd));
  ASSERT_TRUE(supports_external(gpu, ExternalSource::Kind::HostPointer));
  {
    // A buffer the driver makes gives out a descriptor; a second buffer made from a copy of it
    // shares its memory.
    GpuBuffer exported = create_buffer(gpu, "exported", 4096, ExternalSource{});
    ASSERT_GE(exported.external_fd, 0);
    // Vulkan takes ownership of a descriptor it imports successfully, so a duplicate is handed
    // over and the exporting buffer keeps its own.
    ExternalSource import;
    import.fd = ::dup(exported.external_fd);
    GpuBuffer imported = create_buffer(gpu, "imported", 4096, import);
    EXPECT_EQ(imported.external_fd, -1);
    // Sharing is checked through the mapped pointers, so this step is skipped if either buffer has
    // no mapping.
    if (exported.data != nullptr && imported.data != nullptr) {
      std::memcpy(exported.data, "shared", 6);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(imported.data), 6), "shared");
    }
    // A texture exports its memory the same way.
    TextureDesc desc;
    desc.name = "exported texture";
    desc.width = desc.height = 16;
    desc.usage = kUsageCopy | kUsageResource;
    desc.external = ExternalSource{};
    GpuTexture texture = create_texture(gpu, desc);
    EXPECT_GE(texture.external_fd, 0);
    destroy_texture(gpu, texture);
    destroy_buffer(gpu, imported);
    destroy_buffer(gpu, exported);
  }
  {
    constexpr std::size_t kBytes = 1 << 16;
    // Vulkan wants imported host pointers aligned to a device minimum, and aligned_alloc wants a
    // size that is a multiple of the alignment. Using 65,536 for both meets the second rule and
    // leaves ample room for the first.
    void* host = std::aligned_alloc(kBytes, kBytes);
    ASSERT_NE(host, nullptr);
    ExternalSource source;
    source.kind = ExternalSource::Kind::HostPointer;
    source.host_pointer = host;
    GpuBuffer buffer = create_buffer(gpu, "host", 4096, source);
    EXPECT_EQ(buffer.external_fd, -1);
    // Written through the host pointer after the buffer exists and read back through the buffer's
    // mapping, so a buffer that had merely copied the memory would fail.
    std::memcpy(host, "host bytes", 10);
    ASSERT_NE(buffer.data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data), 10), "host bytes");
    // The buffer goes before the free, because its memory is the host block itself.
    destroy_buffer(gpu, buffer);
    std::free(host);
  }
  EXPECT_EQ(gpu.allocator().live_allocations(), before);
  // A kind the device cannot share stops the program.
  for (auto kind : {ExternalSource::Kind::OpaqueFd, ExternalSource::Kind::DmaBuf, ExternalSource::Kind::HostPointer}) {
    // Opaque descriptors and host pointers were asserted as supported above, so DMA-buf is the one
    // kind that can reach the death check.
    if (supports_external(gpu, kind)) continue;
    ExternalSource source;
    source.kind = kind;
    // EXPECT_DEATH runs the call in a child process, so the abort does not end this test run.
    EXPECT_DEATH(create_buffer(gpu, "unsupported", 4096, source), "External memory is not supported");
  }
}

TEST(RendererGpuMemory, RayQueryAddsAddressUsageAndAccelerationStructurePools) {
  EXPECT_EQ(buffer_usage(false) & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT, 0u);
  EXPECT_NE(buffer_usage(true) & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT, 0u);
  EXPECT_NE(buffer_usage(true) & VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR, 0u);
  // The pool must also offer as many structure descriptors as the count of 8 passed in below, not
  // merely list the type.
  const auto has_structures = [](const std::vector<VkDescriptorPoolSize>& sizes) {
    return std::any_of(sizes.begin(), sizes.end(), [](const VkDescriptorPoolSize& size) {
      return size.type == VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR && size.descriptorCount == 8;
    });
  };
  EXPECT_FALSE(has_structures(descriptor_pool_sizes(8, false)));
  EXPECT_TRUE(has_structures(descriptor_pool_sizes(8, true)));
  // lavapipe lists no portability subset: it is not a layered implementation.
  EXPECT_FALSE(testing::lavapipe_context().device()->capabilities().layered);
}

// The threads of this process whose name starts with `prefix`.
int threads_named(const std::string& prefix) {
  // Linux lists each thread as a directory under /proc/self/task, with its name in `comm`. A
  // thread that ends between the listing and the read leaves the name empty, which matches no
  // non-empty prefix.
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with(prefix)) ++count;
  }
  return count;
}

TEST(RendererWindowContext, AsksTheCpuRasteriserForTwoThreadsAndLeavesTheEnvironmentAsItWas) {
  testing::pin_lavapipe();
  // Taken before any context is made here, since the shared lavapipe device may already have
  // threads of its own. The second half waits for the count to return to this value.
  const int at_start = threads_named("llvmpipe-");
  {
    // The variable is removed for this block, so the count of two comes from the context's own
    // choice and not from the surroundings.
    halvo::testing::ScopedEnv unset(kRasteriserThreadsVariable, std::nullopt);
    const int before = threads_named("llvmpipe-");
    auto context = create_window_gpu_context();
    ASSERT_TRUE(context.has_value()) << context.error().message;
    // The rasteriser's threads start (and take their names) on their own; on a busy machine the
    // last may come a moment after the device.
    (void)halvo::testing::wait_for([&] { return threads_named("llvmpipe-") - before >= 2; });
    // The wait ends at two or more, so this exact comparison is what catches a surplus thread, or
    // a wait that ran out.
    EXPECT_EQ(threads_named("llvmpipe-") - before, 2);
    // Programs started from now on inherit nothing of the choice.
    EXPECT_EQ(std::getenv(kRasteriserThreadsVariable), nullptr);
  }
  {
    // A value that is already set takes precedence: three threads are expected here instead of
    // two.
    halvo::testing::ScopedEnv chosen(kRasteriserThreadsVariable, "3");
    // The first device's threads may still be ending on a busy machine.
    EXPECT_TRUE(halvo::testing::wait_for([&] { return threads_named("llvmpipe-") == at_start; }));
    // Counted after the first context's threads have gone; if they were still ending, the
    // difference below would come out too small.
    const int before = threads_named("llvmpipe-");
    auto context = create_window_gpu_context();
    ASSERT_TRUE(context.has_value()) << context.error().message;
    (void)halvo::testing::wait_for([&] { return threads_named("llvmpipe-") - before >= 3; });
    EXPECT_EQ(threads_named("llvmpipe-") - before, 3);
    ASSERT_NE(std::getenv(kRasteriserThreadsVariable), nullptr);
    // Creating the context must leave the caller's value in place, just as it left the variable
    // unset in the first block.
    EXPECT_STREQ(std::getenv(kRasteriserThreadsVariable), "3");
  }
}

}  // namespace device_test
}  // namespace
}  // namespace glaze::gpu
