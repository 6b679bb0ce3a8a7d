# Writes the fixed shader code: one array of SPIR-V words per entry point.
# Inputs: OUT (the source to write), ENTRIES (entry names), DIR (where <entry>.spv lie).
set(text "// Generated from glaze/renderer/shaders at build time; do not edit.\n#include \"glaze/renderer/fixed_shader_code.h\"\n\nnamespace glaze::gpu {\n")
set(table "")
foreach(entry IN LISTS ENTRIES)
  file(READ "${DIR}/${entry}.spv" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR word_count "${hex_length} / 8")
  # Little-endian bytes to words.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])" "0x\\4\\3\\2\\1u," words "${hex}")
  string(APPEND text "static const std::uint32_t k_${entry}[${word_count}] = {${words}};\n")
  string(APPEND table "    {\"${entry}\", k_${entry}, ${word_count}},\n")
endforeach()
string(APPEND text "\nconst std::vector<FixedShaderCode>& fixed_shader_code() {\n  static const std::vector<FixedShaderCode> code = {\n${table}  };\n  return code;\n}\n\n}  // namespace glaze::gpu\n")
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
