# Writes the generated source that names the libraries the workspace module needs, in the order
# its dynamic section lists them, so the core can load them while it checks the module's bytes.
# -DLIBRARY=<file> -DOUTPUT=<file.c> -DREADELF=<program>
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/write_if_changed.cmake)
if(NOT READELF)
  set(READELF readelf)
endif()
execute_process(COMMAND ${READELF} -d "${LIBRARY}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf could not read ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${dynamic}")
set(names "")
foreach(line IN LISTS needed)
  string(REGEX REPLACE ".*\\[([^]]+)\\].*" "\\1" name "${line}")
  string(APPEND names "    \"${name}\",\n")
endforeach()
set(text "const char* const halvo_workspace_module_libraries[] = {\n${names}    0,\n};\n")
halvo_write_if_changed("${OUTPUT}" "${text}")
