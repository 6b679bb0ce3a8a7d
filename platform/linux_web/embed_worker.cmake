# Writes the worker program into one C++ source as a byte array, so the library carries it.
# -DOUTPUT=<file> -DINPUT=<worker.py>
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp "// Generated from worker.py; do not edit.\n#include <cstddef>\n\nnamespace halvo::linux_web {\nextern const char kWorkerProgramText[] = {${bytes} 0};\nextern const std::size_t kWorkerProgramSize = ${size};\n}  // namespace halvo::linux_web\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
