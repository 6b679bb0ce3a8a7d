# Writes the generated source that holds a library's expected digest.
# -DLIBRARY=<file> -DOUTPUT=<file.c> [-DNAME=<symbol>, launcher_expected_digest by default]
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/write_if_changed.cmake)
if(NOT NAME)
  set(NAME launcher_expected_digest)
endif()
file(SHA256 "${LIBRARY}" digest)
set(text "const char ${NAME}[] = \"${digest}\";\n")
halvo_write_if_changed("${OUTPUT}" "${text}")
