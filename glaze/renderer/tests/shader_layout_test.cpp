// Reads the embedded SPIR-V of the fixed entry points and checks its decorations against the
// record tables the host writes: member offsets, array strides, set 0 and binding numbers.

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "glaze/renderer/fixed_shaders.h"

namespace glaze::gpu {
namespace {
namespace shader_layout_test {

// Walks the SPIR-V words of an entry into a Module of ids, offsets and strides, then compares
// these with literal offset lists, host struct sizes and the entry table. Ids are local to a
// module, so record_struct finds an instance record by its array stride, and nested structs are
// reached from there through member type ids. The later tests go over every library entry and its
// specialised code, which has_specialisation_constants scans on its own.
constexpr std::uint32_t kOpEntryPoint = 15, kOpExecutionMode = 16, kOpCapability = 17, kOpTypeArray = 28, kOpTypeRuntimeArray = 29,
                        kOpTypeStruct = 30, kOpDecorate = 71, kOpMemberDecorate = 72;
constexpr std::uint32_t kDecorationArrayStride = 6, kDecorationBinding = 33, kDecorationDescriptorSet = 34, kDecorationOffset = 35;
constexpr std::uint32_t kCapabilityShader = 1, kCapabilityImageQuery = 50, kExecutionModeOriginUpperLeft = 7;

// What parse keeps of one module. The map keys are SPIR-V result ids, which mean nothing in
// another module.
struct Module {
  std::uint32_t version = 0;
  std::string entry_name;
  // Neither Vertex (0) nor Fragment (4), so a module without an OpEntryPoint fails the stage
  // check.
  std::uint32_t execution_model = 99;
  std::set<std::uint32_t> capabilities;
  std::set<std::uint32_t> execution_modes;
  std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> member_offsets;  // struct -> member -> offset
  std::map<std::uint32_t, std::vector<std::uint32_t>> struct_members;              // struct -> member types
  std::map<std::uint32_t, std::uint32_t> array_strides;                            // type -> stride
  std::map<std::uint32_t, std::uint32_t> runtime_array_element;                    // array -> element type
  std::map<std::uint32_t, std::uint32_t> array_element;
  std::vector<std::uint32_t> descriptor_sets;
  std::vector<std::uint32_t> bindings;
};

// Reads the module in one pass. SPIR-V puts decorations before the types they target, so both are
// stored by id and joined later by the callers. A wrong magic number is recorded as a failure but
// doesn't stop the walk.
Module parse(const FixedEntryPoint& entry) {
  Module m;
  const std::uint32_t* w = entry.code;
  EXPECT_EQ(w[0], 0x07230203u);
  m.version = w[1];
  for (std::size_t i = 5; i < entry.word_count;) {
    // After the five header words, each instruction starts with its opcode in the low half and its
    // length in the high half: 0x00040047 is OpDecorate (71) in 4 words, with operands a[0] to
    // a[2].
    const std::uint32_t op = w[i] & 0xFFFF;
    const std::uint32_t count = w[i] >> 16;
    const std::uint32_t* a = w + i + 1;
    // A zero length would never advance i.
    if (count == 0) break;
    switch (op) {
      case kOpEntryPoint:
        m.execution_model = a[0];
        // The name is a null-terminated literal packed from the low byte of each word, so a
        // little-endian host can read it as a C string.
        m.entry_name = reinterpret_cast<const char*>(a + 2);
        break;
      case kOpExecutionMode: m.execution_modes.insert(a[1]); break;
      case kOpCapability: m.capabilities.insert(a[0]); break;
      // The count includes the opcode word: a struct of 3 members has count 5, and its member
      // types are a[1] to a[3].
      case kOpTypeStruct: m.struct_members[a[0]].assign(a + 1, a + count - 1); break;
      case kOpTypeRuntimeArray: m.runtime_array_element[a[0]] = a[1]; break;
      case kOpTypeArray: m.array_element[a[0]] = a[1]; break;
      case kOpDecorate:
        // The operands are target, decoration, value. Some decorations carry no value, so a[2] is
        // read only once the kind matches.
        if (a[1] == kDecorationArrayStride) m.array_strides[a[0]] = a[2];
        if (a[1] == kDecorationDescriptorSet) m.descriptor_sets.push_back(a[2]);
        if (a[1] == kDecorationBinding) m.bindings.push_back(a[2]);
        break;
      case kOpMemberDecorate:
        if (a[2] == kDecorationOffset) m.member_offsets[a[0]][a[1]] = a[3];
        break;
      default: break;
    }
    i += count;
  }
  return m;
}

// The map is ordered by member index, so offsets come in member order whatever the order of the
// decorations. A type without offsets gives an empty list.
std::vector<std::uint32_t> offsets_of(const Module& m, std::uint32_t type) {
  std::vector<std::uint32_t> out;
  auto it = m.member_offsets.find(type);
  if (it == m.member_offsets.end()) return out;
  for (auto [member, offset] : it->second) out.push_back(offset);
  return out;
}

// The element struct of the runtime array whose stride is `stride` (the instance records).
std::optional<std::uint32_t> record_struct(const Module& m, std::uint32_t stride) {
  // Arrays of scalars or vectors are passed over even if their stride matches. With several
  // matches the lowest array id wins.
  for (auto [array, element] : m.runtime_array_element)
    if (auto s = m.array_strides.find(array); s != m.array_strides.end() && s->second == stride && m.struct_members.count(element))
      return element;
  return std::nullopt;
}

// An unknown name ends the whole test program, as there is no entry to return a reference to.
const FixedEntryPoint& entry(std::string_view name) {
  for (const auto& e : fixed_shader_library().entry_points)
    if (e.name == name) return e;
  ADD_FAILURE() << "no entry " << name;
  std::abort();
}

struct RecordCase {
  const char* entry;
  std::uint32_t size;
  std::vector<std::uint32_t> offsets;
};

TEST(RendererFixedShaderLayout, InstanceRecordsHaveTheHostOffsetsAndStrides) {
  // The gap between offsets is the room a member has: in quad, member 4 starts at 40 and member 5
  // at 112, which leaves 72 bytes for the nested struct checked in the next test.
  const std::vector<RecordCase> cases = {
      {"vs_quad", 168, {0, 4, 8, 24, 40, 112, 128, 144, 160, 164}},
      {"fs_quad", 168, {0, 4, 8, 24, 40, 112, 128, 144, 160, 164}},
      {"vs_shadow", 80, {0, 4, 8, 24, 40, 56, 72, 76}},
      {"fs_shadow", 80, {0, 4, 8, 24, 40, 56, 72, 76}},
      {"vs_underline", 72, {0, 4, 8, 24, 40, 56, 60, 64, 68}},
      {"fs_underline", 72, {0, 4, 8, 24, 40, 56, 60, 64, 68}},
      {"vs_mono_sprite", 120, {0, 4, 8, 24, 40, 56, 88, 112, 116}},
      {"vs_poly_sprite", 104, {0, 4, 8, 12, 16, 32, 48, 64, 96, 100}},
      {"fs_poly_sprite", 104, {0, 4, 8, 12, 16, 32, 48, 64, 96, 100}},
      {"vs_path_rasterization", 112, {0, 4, 8, 12, 16, 88, 104, 108}},
      {"fs_path_rasterization", 112, {0, 4, 8, 12, 16, 88, 104, 108}},
      {"vs_path", 16, {0}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.entry);
    Module m = parse(entry(c.entry));
    auto record = record_struct(m, c.size);
    // Fatal, because record is dereferenced next; the cases after a failing one don't run.
    ASSERT_TRUE(record.has_value()) << "no runtime array of stride " << c.size;
    EXPECT_EQ(offsets_of(m, *record), c.offsets);
    // Dropping the three-character prefix lets both stages share a name: fs_quad gives quad, then
    // Quad. A name that matches no branch, here only vs_path, falls to PathSprite, so a new stage
    // needs its own branch.
    EXPECT_EQ(c.size, find_fixed_shader_struct(std::string(c.entry).substr(3) == "quad"                 ? "Quad"
                                               : std::string(c.entry).substr(3) == "shadow"             ? "Shadow"
                                               : std::string(c.entry).substr(3) == "underline"          ? "Underline"
                                               : std::string(c.entry).substr(3) == "mono_sprite"        ? "MonochromeSprite"
                                               : std::string(c.entry).substr(3) == "poly_sprite"        ? "PolychromeSprite"
                                               : std::string(c.entry).substr(3) == "path_rasterization" ? "PathRasterizationVertex"
                                                                                                        : "PathSprite"));
  }
}

// Follows member type ids down from the record: background is member 4, its stops array is member
// 4 of that, and the stop struct is the array's element.
TEST(RendererFixedShaderLayout, NestedRecordsHaveTheHostOffsets) {
  Module quad = parse(entry("fs_quad"));
  std::uint32_t record = *record_struct(quad, 168);
  const std::uint32_t background = quad.struct_members[record][4];
  // Stops run from 28 to 68, so 40 bytes hold two stops of 20. Four more bytes end the struct at
  // 72, which is the record's 112 - 40.
  EXPECT_EQ(offsets_of(quad, background), (std::vector<std::uint32_t>{0, 4, 8, 24, 28, 68}));
  const std::uint32_t stops = quad.struct_members[background][4];
  EXPECT_EQ(quad.array_strides[stops], 20u);
  EXPECT_EQ(offsets_of(quad, quad.array_element[stops]), (std::vector<std::uint32_t>{0, 16}));

  Module mono = parse(entry("vs_mono_sprite"));
  record = *record_struct(mono, 120);
  EXPECT_EQ(offsets_of(mono, mono.struct_members[record][5]), (std::vector<std::uint32_t>{0, 8, 12, 16}));
  EXPECT_EQ(offsets_of(mono, mono.struct_members[record][6]), (std::vector<std::uint32_t>{0, 4, 8, 12, 16, 20}));
}

TEST(RendererFixedShaderLayout, PlainBlocksMatchTheirSizes) {
  // "globals": viewport (8 bytes), premultiplied flag, contour word count = 16 bytes.
  Module quad = parse(entry("fs_quad"));
  // The block's id isn't known in advance, so one struct with exactly these offsets is enough; an
  // added member with an offset would break the match.
  bool globals = false;
  for (auto& [type, members] : quad.member_offsets)
    globals = globals || offsets_of(quad, type) == std::vector<std::uint32_t>{0, 8, 12};
  EXPECT_TRUE(globals);
  // "surface_locals": ten 4-byte fields = 40 bytes.
  Module surface = parse(entry("fs_surface"));
  bool locals = false;
  for (auto& [type, members] : surface.member_offsets)
    locals = locals || offsets_of(surface, type) == std::vector<std::uint32_t>{0, 4, 8, 12, 16, 20, 24, 28, 32, 36};
  EXPECT_TRUE(locals);
  // Offsets don't show where the last field ends, so the totals are checked in the host table: 36
  // + 4 = 40 and 12 + 4 = 16.
  EXPECT_EQ(find_fixed_shader_struct("SurfaceParams"), 40u);
  EXPECT_EQ(find_fixed_shader_struct("GlobalParams"), 16u);
}

TEST(RendererFixedShaderLayout, ModulesAreSpirv13InSetZeroWithTheirEntryNames) {
  for (const FixedEntryPoint& e : fixed_shader_library().entry_points) {
    SCOPED_TRACE(std::string(e.name));
    Module m = parse(e);
    EXPECT_EQ(m.version, 0x00010300u);
    EXPECT_EQ(m.entry_name, e.name);
    EXPECT_EQ(m.execution_model, e.stage == kStageVertex ? 0u : 4u);
    EXPECT_TRUE(m.capabilities.count(kCapabilityShader));
    if (e.stage == kStageFragment) {
      EXPECT_TRUE(m.execution_modes.count(kExecutionModeOriginUpperLeft));
    }
    for (std::uint32_t set : m.descriptor_sets) EXPECT_EQ(set, 0u);
    // Binding numbers count from 0: an entry with 3 bindings may use 0 to 2.
    for (std::uint32_t binding : m.bindings) EXPECT_LT(binding, e.bindings.size());
    // Checked one way only: another entry that declares the capability doesn't fail.
    const bool queries = e.name == "vs_mono_sprite" || e.name == "vs_poly_sprite" || e.name == "fs_poly_sprite";
    if (queries) {
      EXPECT_TRUE(m.capabilities.count(kCapabilityImageQuery));
    }
  }
  EXPECT_EQ(fixed_shader_library().entry_points.size(), 16u);
  EXPECT_EQ(fixed_shader_library().structs.size(), 28u);
}

// The opcodes of specialisation constants, OpSpecConstantTrue to OpSpecConstantOp.
bool has_specialisation_constants(const std::uint32_t* w, std::size_t word_count) {
  // Steps by instruction length as parse does, because an operand word could look like one of
  // these opcodes.
  for (std::size_t i = 5; i < word_count;) {
    const std::uint32_t op = w[i] & 0xFFFF;
    const std::uint32_t count = w[i] >> 16;
    if (count == 0) break;
    if (op >= 48 && op <= 52) return true;
    i += count;
  }
  return false;
}

// Variants are told apart by their constant values and must come in this order: {0}, {0, 1}, {0,
// 1, 1} for quad, {0} alone for the other lean stages, none for the rest.
TEST(RendererFixedShaderLayout, LeanAndPlainStagesHaveCodeSpecialisedAtBuildTime) {
  const std::set<std::string> lean = {"quad", "shadow", "path_rasterization", "underline", "mono_sprite", "poly_sprite"};
  for (const FixedEntryPoint& e : fixed_shader_library().entry_points) {
    SCOPED_TRACE(std::string(e.name));
    const std::string stage(e.name.substr(3));
    std::vector<std::vector<std::uint32_t>> expected;
    if (lean.count(stage)) expected.push_back({0});
    if (stage == "quad") {
      expected.push_back({0, 1});
      expected.push_back({0, 1, 1});
    }
    std::vector<std::vector<std::uint32_t>> found;
    for (const FixedSpecialisedCode& code : e.specialised) found.push_back(code.constants);
    EXPECT_EQ(found, expected);
    const bool constants = has_specialisation_constants(e.code, e.word_count);
    if (e.name == "fs_quad" || e.name == "vs_quad" || e.name == "fs_mono_sprite") {
      EXPECT_TRUE(constants);
    }
    const Module own = parse(e);
    for (const FixedSpecialisedCode& code : e.specialised) {
      // A copy of the entry with its code swapped, so that parse can read the variant.
      FixedEntryPoint specialised = e;
      specialised.code = code.code;
      specialised.word_count = code.word_count;
      const Module m = parse(specialised);
      // The same entry point of the same stage, with nothing left for the driver to specialise
      // and only bindings the entry declares.
      EXPECT_EQ(m.entry_name, own.entry_name);
      EXPECT_EQ(m.execution_model, own.execution_model);
      EXPECT_FALSE(has_specialisation_constants(code.code, code.word_count));
      // Smaller where the entry's own code has constants to fold, the same code otherwise.
      if (constants) {
        EXPECT_LT(code.word_count, e.word_count);
      } else {
        EXPECT_EQ(code.word_count, e.word_count);
      }
      for (std::uint32_t binding : m.bindings) EXPECT_LT(binding, e.bindings.size());
    }
  }
}

// The lookup is case-sensitive: Quad is found, quad must end the process. EXPECT_DEATH runs the
// call in a child process, so the test program carries on.
TEST(RendererFixedShaderLayoutDeathTest, UnknownStructNamesStop) {
  EXPECT_DEATH(find_fixed_shader_struct("quad"), "Struct 'quad' is not found in the shader");
}

}  // namespace shader_layout_test
}  // namespace
}  // namespace glaze::gpu
