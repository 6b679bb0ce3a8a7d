# Writes the generated source that holds a launcher's expected library digest.
# -DLIBRARY=<file> -DOUTPUT=<file.c>
file(SHA256 "${LIBRARY}" digest)
set(text "const char launcher_expected_digest[] = \"${digest}\";\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
