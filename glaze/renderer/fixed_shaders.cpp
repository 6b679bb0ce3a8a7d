/*
 * Describes the prebuilt shader entry points and turns one into a Vulkan shader module.
 * build_library() joins the hand-written tables of bindings, access words and struct sizes with
 * the generated SPIR-V, once, on the first call of fixed_shader_library(). load_fixed_stage()
 * looks an entry point up there, checks the host's layout against it, merges its access into the
 * caller's accumulator and picks the code. A mismatch ends in glaze::fatal(), as the tables and
 * the host's layouts have to agree.
 */
#include "glaze/renderer/fixed_shaders.h"

#include <cstring>
#include <fmt/format.h>

#include "glaze/platform/fatal.h"
#include "glaze/renderer/fixed_shader_code.h"
#include "glaze/renderer/gpu_device.h"

namespace glaze::gpu {

namespace {

using K = ShaderBindingKind;

// Position matters in these groups: the access words in build_library() and the host's layout are
// matched to them entry by entry. A reordered binding makes compare_fixed_layout() report a
// mismatch even when the names are the same.
const std::vector<FixedBinding> kQuadGroup = {{"globals", K::Plain, 16}, {"b_quads", K::Buffer, 0}, {"b_contour_masks", K::Buffer, 0}};
const std::vector<FixedBinding> kShadowGroup = {{"globals", K::Plain, 16}, {"b_shadows", K::Buffer, 0}, {"b_contour_masks", K::Buffer, 0}};
const std::vector<FixedBinding> kPathRasterizationGroup = {
    {"globals", K::Plain, 16}, {"b_path_vertices", K::Buffer, 0}, {"b_contour_masks", K::Buffer, 0}};
const std::vector<FixedBinding> kPathGroup = {
    {"globals", K::Plain, 16}, {"t_sprite", K::Texture, 0}, {"s_sprite", K::Sampler, 0}, {"b_path_sprites", K::Buffer, 0}};
const std::vector<FixedBinding> kUnderlineGroup = {
    {"globals", K::Plain, 16}, {"b_underlines", K::Buffer, 0}, {"b_contour_masks", K::Buffer, 0}};
const std::vector<FixedBinding> kMonoSpriteGroup = {{"globals", K::Plain, 16},          {"gamma_ratios", K::Plain, 16},
                                                    {"grayscale_enhanced_contrast", K::Plain, 4}, {"t_sprite", K::Texture, 0},
                                                    {"s_sprite", K::Sampler, 0},        {"b_mono_sprites", K::Buffer, 0},
                                                    {"b_contour_masks", K::Buffer, 0}};
const std::vector<FixedBinding> kPolySpriteGroup = {{"globals", K::Plain, 16},
                                                    {"t_sprite", K::Texture, 0},
                                                    {"s_sprite", K::Sampler, 0},
                                                    {"b_poly_sprites", K::Buffer, 0},
                                                    {"b_contour_masks", K::Buffer, 0}};
// No instance buffer here: the per-surface values come in as plain data, and the mask buffer is
// the one binding with a non-zero access word.
const std::vector<FixedBinding> kSurfaceGroup = {{"globals", K::Plain, 16}, {"surface_locals", K::Plain, 40}, {"t_y", K::Texture, 0},
                                                 {"t_cb_cr", K::Texture, 0}, {"s_surface", K::Sampler, 0},     {"b_contour_masks", K::Buffer, 0}};

FixedShaderLibrary build_library() {
  FixedShaderLibrary library;
  library.structs = {{"GlobalParams", 16},      {"Bounds", 16},          {"Corners", 16},
                     {"Edges", 16},             {"Hsla", 16},            {"LinearColorStop", 20},
                     {"Background", 72},        {"AtlasTextureId", 8},   {"AtlasBounds", 16},
                     {"AtlasTile", 32},         {"TransformationMatrix", 24}, {"GradientColor", 48},
                     {"Quad", 168},             {"QuadVarying", 112},    {"Shadow", 80},
                     {"ShadowVarying", 64},     {"PathRasterizationVertex", 112}, {"PathRasterizationVarying", 48},
                     {"PathSprite", 16},        {"PathVarying", 32},     {"Underline", 72},
                     {"UnderlineVarying", 16},  {"MonochromeSprite", 120}, {"MonoSpriteVarying", 80},
                     {"PolychromeSprite", 104}, {"PolySpriteVarying", 48}, {"SurfaceParams", 40},
                     {"SurfaceVarying", 48}};
  struct Row {
    const char* name;
    const std::vector<FixedBinding>* group;
    // One word per binding, in the order of `group`. load_fixed_stage() merges them by index, so a
    // new binding needs a word in both rows that use its group.
    std::vector<std::uint32_t> access;
  };
  const std::vector<Row> rows = {
      {"vs_quad", &kQuadGroup, {0, 1, 0}},
      {"fs_quad", &kQuadGroup, {0, 1, 1}},
      {"vs_shadow", &kShadowGroup, {0, 1, 0}},
      {"fs_shadow", &kShadowGroup, {0, 1, 1}},
      {"vs_path_rasterization", &kPathRasterizationGroup, {0, 1, 0}},
      {"fs_path_rasterization", &kPathRasterizationGroup, {0, 1, 1}},
      {"vs_path", &kPathGroup, {0, 0, 0, 1}},
      {"fs_path", &kPathGroup, {0, 0, 0, 0}},
      {"vs_underline", &kUnderlineGroup, {0, 1, 0}},
      {"fs_underline", &kUnderlineGroup, {0, 1, 1}},
      {"vs_mono_sprite", &kMonoSpriteGroup, {0, 0, 0, 0, 0, 1, 0}},
      {"fs_mono_sprite", &kMonoSpriteGroup, {0, 0, 0, 0, 0, 0, 1}},
      {"vs_poly_sprite", &kPolySpriteGroup, {0, 0, 0, 1, 0}},
      {"fs_poly_sprite", &kPolySpriteGroup, {0, 0, 0, 1, 1}},
      {"vs_surface", &kSurfaceGroup, {0, 0, 0, 0, 0, 0}},
      {"fs_surface", &kSurfaceGroup, {0, 0, 0, 0, 0, 1}},
  };
  for (const Row& row : rows) {
    FixedEntryPoint entry;
    entry.name = row.name;
    entry.bindings = *row.group;
    entry.access = row.access;
    // The stage comes from the first letter of the name: 'v' means vertex and whatever else means
    // fragment, so a new row has to keep this naming.
    entry.stage = row.name[0] == 'v' ? kStageVertex : kStageFragment;
    entry.visibility = entry.stage;
    const std::string lean = std::string(row.name) + "_lean";
    const std::string plain = std::string(row.name) + "_plain";
    const std::string opaque = std::string(row.name) + "_opaque";
    // Names are compared whole, so "fs_quad_lean" does not count as "fs_quad". The SPIR-V words
    // are not copied; entries keep pointers to the generated words, which have to stay alive as
    // long as the library.
    for (const FixedShaderCode& code : fixed_shader_code()) {
      if (std::strcmp(code.name, row.name) == 0) {
        entry.code = code.words;
        entry.word_count = code.word_count;
      } else if (code.name == lean) {
        // The first member is the exact constant list the variant stands for: {0} for lean, {0, 1}
        // for plain, {0, 1, 1} for opaque.
        entry.specialised.push_back({{0}, code.words, code.word_count});
      } else if (code.name == plain) {
        entry.specialised.push_back({{0, 1}, code.words, code.word_count});
      } else if (code.name == opaque) {
        entry.specialised.push_back({{0, 1, 1}, code.words, code.word_count});
      }
    }
    // Just the general code is mandatory. A missing variant goes unnoticed here, and
    // load_fixed_stage() then uses the general code for its constants.
    if (entry.code == nullptr) glaze::fatal(fmt::format("fixed shader code for {} is missing", row.name));
    library.entry_points.push_back(std::move(entry));
  }
  return library;
}

const char* kind_name(ShaderBindingKind kind) {
  switch (kind) {
    case K::Texture: return "Texture";
    case K::TextureArray: return "TextureArray";
    case K::Sampler: return "Sampler";
    case K::Buffer: return "Buffer";
    case K::BufferArray: return "BufferArray";
    case K::AccelerationStructure: return "AccelerationStructure";
    case K::Plain: return "Plain";
  }
  return "?";
}

// Builds the text for mismatch messages. A length above 1 means an entry already follows the
// bracket, so a comma is due: two bindings give "[(globals: Plain 16) , (b_quads: Buffer 0) ]".
std::string describe_bindings(const std::vector<FixedBinding>& bindings) {
  std::string text = "[";
  for (const FixedBinding& b : bindings)
    text += fmt::format("{}({}: {} {}) ", text.size() > 1 ? ", " : "", b.name, kind_name(b.kind), b.parameter);
  return text + "]";
}

}  // namespace

const FixedShaderLibrary& fixed_shader_library() {
  static const FixedShaderLibrary library = build_library();
  return library;
}

std::uint32_t find_fixed_shader_struct(std::string_view name) {
  for (const FixedStruct& s : fixed_shader_library().structs)
    if (s.name == name) return s.size;
  glaze::fatal(fmt::format("Struct '{}' is not found in the shader", name));
}

// An empty string means no refusal. The debug directory is checked first, then the validation flag
// that matches the device's ray query support.
std::string fixed_shader_capability_refusal(const GpuDevice& gpu) {
  if (gpu.has_debug_directory()) return "fixed shaders require a context without validation/capture compilation";
  const FixedShaderLibrary& library = fixed_shader_library();
  bool validated = gpu.capabilities().ray_query ? library.validated_with_ray_query : library.validated_without_ray_query;
  return validated ? std::string() : "validation failed";
}

std::string compare_fixed_layout(const FixedEntryPoint& entry, const ShaderDataLayout& layout) {
  // With different counts `same` starts false and the loop does not run, so neither list is
  // indexed past its end.
  bool same = entry.bindings.size() == layout.bindings.size();
  for (std::size_t i = 0; same && i < layout.bindings.size(); ++i) {
    const FixedBinding& a = entry.bindings[i];
    const FixedBinding& b = layout.bindings[i];
    same = a.name == b.name && a.kind == b.kind;
    // For the other kinds the parameter is not compared: a buffer declared with 4 on one side and
    // 0 on the other still matches.
    if (same && (a.kind == K::TextureArray || a.kind == K::BufferArray || a.kind == K::Plain)) same = a.parameter == b.parameter;
  }
  if (same) return {};
  return fmt::format("Host resource layout doesn't match the fixed shader: host {} shader {}", describe_bindings(layout.bindings),
                     describe_bindings(entry.bindings));
}

// Returns a new shader module that the caller has to destroy. Calls for the stages of one pipeline
// share `accumulator`, which collects their visibility and access.
LoadedStage load_fixed_stage(const GpuDevice& gpu, std::string_view entry_name, const std::vector<ShaderDataLayout>& layouts,
                             std::size_t vertex_fetch_count, GroupAccumulator& accumulator,
                             const std::vector<std::uint32_t>& constants) {
  if (vertex_fetch_count != 0) glaze::fatal("fixed shaders have no vertex fetches");
  const FixedEntryPoint* entry = nullptr;
  for (const FixedEntryPoint& candidate : fixed_shader_library().entry_points) {
    if (candidate.name == entry_name) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) glaze::fatal("Entry point not found in the shader");
  if (layouts.size() != 1) glaze::fatal(fmt::format("assertion failed: layouts.len() == 1 (found {})", layouts.size()));
  if (std::string mismatch = compare_fixed_layout(*entry, layouts[0]); !mismatch.empty()) glaze::fatal(mismatch);
  accumulator.visibility |= entry->visibility;
  // The first stage sizes the list; a later one has to bring the same number of slots.
  if (accumulator.access.empty()) accumulator.access.assign(entry->access.size(), 0);
  if (accumulator.access.size() != entry->access.size()) glaze::fatal("assertion failed: access slots match the bindings");
  // For quads, {0, 1, 0} from the vertex stage and {0, 1, 1} from the fragment stage merge to {0,
  // 1, 1}.
  for (std::size_t i = 0; i < entry->access.size(); ++i) accumulator.access[i] |= entry->access[i];
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = entry->word_count * 4;
  info.pCode = entry->code;
  for (const FixedSpecialisedCode& specialised : entry->specialised) {
    // The whole list has to match: {0, 1} selects the plain variant if there is one, while {1} or
    // an empty list keeps the general code set above.
    if (!constants.empty() && specialised.constants == constants) {
      info.codeSize = specialised.word_count * 4;
      info.pCode = specialised.code;
    }
  }
  VkShaderModule module = VK_NULL_HANDLE;
  if (gpu.fn().vkCreateShaderModule(gpu.device(), &info, nullptr, &module) != VK_SUCCESS)
    glaze::fatal("shader module creation failed");
  std::string name(entry->name);
  // Vulkan takes the name as a C string, which would end at an embedded NUL.
  if (name.find('\0') != std::string::npos) glaze::fatal("entry point name holds a NUL byte");
  VkShaderStageFlagBits stage = entry->stage == kStageVertex     ? VK_SHADER_STAGE_VERTEX_BIT
                                : entry->stage == kStageFragment ? VK_SHADER_STAGE_FRAGMENT_BIT
                                                                 : VK_SHADER_STAGE_COMPUTE_BIT;
  return {stage, module, std::move(name)};
}

}  // namespace glaze::gpu
