# Writes the generated source that holds a library's expected digest.
# -DLIBRARY=<file> -DOUTPUT=<file.c> [-DNAME=<symbol>, launcher_expected_digest by default]
if(NOT NAME)
  set(NAME launcher_expected_digest)
endif()
file(SHA256 "${LIBRARY}" digest)
set(text "const char ${NAME}[] = \"${digest}\";\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
