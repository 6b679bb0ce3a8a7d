# Precompiled headers. What a translation unit parses is mostly the same few headers: the
# standard library, fmt, GoogleTest in a test, and, above the UI framework, its window and element
# headers (several seconds each). Each set is compiled once in a small host target and reused by
# the targets that link what it includes. A precompiled header holds only for compilations with its
# optimisation, debug and position-independence flags, so the components (the build type's flags,
# -fPIC; the benchmarks too, without debug information, which a -g header allows) and the tests
# (HALVO_TEST_COMPILE_OPTIONS, -fPIE) each have their own. A compilation whose flags differ still
# builds: GCC then reads the headers themselves, and warns (-Winvalid-pch).
set(HALVO_PCH_STANDARD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdlib> <cstring> <deque> <expected>
  <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex> <optional> <set> <span>
  <sstream> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <fmt/format.h>)
set(HALVO_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)
# The tiers above the standard set: the target whose usage requirements the headers need (a
# consumer reuses a tier only when it links that target), and the headers.
set(HALVO_PCH_TIER_window_LINK glaze_window)
set(HALVO_PCH_TIER_window_HEADERS "foundation/result.h" "glaze/app/app.h" "glaze/app/context.h"
  "glaze/window/window.h")
set(HALVO_PCH_TIER_elements_LINK glaze_elements)
set(HALVO_PCH_TIER_elements_HEADERS ${HALVO_PCH_TIER_window_HEADERS} "glaze/elements/div.h"
  "glaze/elements/interactivity.h" "glaze/elements/text_element.h")
# Deepest first: a consumer takes the first tier it links.
set(HALVO_PCH_TIERS elements window)

# halvo_pch_host(<target> <C++ headers...>): the host's headers for its C++ sources, and the C
# library's few for the C sources of a target that reuses them (every target that reuses a host
# needs one for each of its languages).
function(halvo_pch_host target)
  set(headers "")
  # A header's closing bracket would close the generator expression: $<ANGLE-R> stands for it.
  foreach(header IN LISTS ARGN)
    string(REPLACE ">" "$<ANGLE-R>" header "${header}")
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  foreach(header <stddef.h> <stdint.h> <string.h>)
    string(REPLACE ">" "$<ANGLE-R>" header "${header}")
    list(APPEND headers "$<$<COMPILE_LANGUAGE:C>:${header}>")
  endforeach()
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch_host.cpp ${PROJECT_SOURCE_DIR}/cmake/pch_host.c)
  target_precompile_headers(${target} PRIVATE ${headers})
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
endfunction()

# halvo_pch_rank(<target> <out>): how deep a tier <target> reaches through what it links (0 for
# none, 1 for the last of HALVO_PCH_TIERS, ...), counting the tiers' own link targets; each
# target's answer is kept, so the whole build graph is walked once.
function(halvo_pch_rank target out)
  if(target MATCHES "^\\$<LINK_ONLY:(.*)>$")
    set(target ${CMAKE_MATCH_1})
  endif()
  if(NOT TARGET ${target})
    set(${out} 0 PARENT_SCOPE)
    return()
  endif()
  get_property(known GLOBAL PROPERTY HALVO_PCH_RANK_${target} SET)
  if(known)
    get_property(rank GLOBAL PROPERTY HALVO_PCH_RANK_${target})
    set(${out} ${rank} PARENT_SCOPE)
    return()
  endif()
  # Until answered, a target reached again (a cycle) counts as reaching none.
  set_property(GLOBAL PROPERTY HALVO_PCH_RANK_${target} 0)
  set(rank 0)
  list(LENGTH HALVO_PCH_TIERS count)
  set(own ${count})
  foreach(tier IN LISTS HALVO_PCH_TIERS)
    if(target STREQUAL HALVO_PCH_TIER_${tier}_LINK)
      set(rank ${own})
      break()
    endif()
    math(EXPR own "${own} - 1")
  endforeach()
  get_target_property(imported ${target} IMPORTED)
  if(NOT imported)
    halvo_pch_links_rank(${target} linked)
    if(linked GREATER rank)
      set(rank ${linked})
    endif()
  endif()
  set_property(GLOBAL PROPERTY HALVO_PCH_RANK_${target} ${rank})
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

# halvo_pch_links_rank(<target> <out>): the deepest rank of what <target> links.
function(halvo_pch_links_rank target out)
  set(rank 0)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libraries ${target} ${property})
    if(NOT libraries)
      continue()
    endif()
    foreach(library IN LISTS libraries)
      halvo_pch_rank(${library} linked)
      if(linked GREATER rank)
        set(rank ${linked})
      endif()
    endforeach()
  endforeach()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

# Called once every target exists (the end of the top-level CMakeLists.txt): makes the hosts and
# points each component and test at the deepest tier it links.
function(halvo_precompiled_headers)
  if(NOT HALVO_PRECOMPILED_HEADERS)
    return()
  endif()
  # kind: "" for the components and benchmarks, "test_" for the tests
  foreach(kind "" test_)
    if(kind STREQUAL "")
      get_property(consumers GLOBAL PROPERTY HALVO_PCH_COMPONENTS)
    else()
      get_property(consumers GLOBAL PROPERTY HALVO_PCH_TEST_TARGETS)
    endif()
    if(NOT consumers)
      continue()
    endif()
    set(base_headers ${HALVO_PCH_STANDARD_HEADERS})
    if(kind STREQUAL "test_")
      list(APPEND base_headers ${HALVO_PCH_TEST_HEADERS})
    endif()
    foreach(tier base ${HALVO_PCH_TIERS})
      set(host halvo_${kind}pch_${tier})
      add_library(${host} OBJECT)
      target_link_libraries(${host} PRIVATE fmt::fmt ${HALVO_PCH_TIER_${tier}_LINK})
      if(NOT kind STREQUAL "")
        # Compiled as the executables are: -fPIE rather than -fPIC.
        set_target_properties(${host} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(${host} PRIVATE -fPIE)
      endif()
      if(kind STREQUAL "test_")
        target_compile_options(${host} PRIVATE ${HALVO_TEST_COMPILE_OPTIONS})
        target_link_libraries(${host} PRIVATE GTest::gtest GTest::gmock)
      endif()
      halvo_pch_host(${host} ${base_headers} ${HALVO_PCH_TIER_${tier}_HEADERS})
    endforeach()
    foreach(consumer IN LISTS consumers)
      halvo_pch_links_rank(${consumer} rank)
      set(chosen base)
      list(LENGTH HALVO_PCH_TIERS count)
      foreach(tier IN LISTS HALVO_PCH_TIERS)
        if(rank EQUAL count)
          set(chosen ${tier})
          break()
        endif()
        math(EXPR count "${count} - 1")
      endforeach()
      # The hosts are compiled with fmt's usage requirements; a consumer without them (a few
      # components that never format) could not read the header and would parse everything.
      target_link_libraries(${consumer} PRIVATE fmt::fmt)
      target_precompile_headers(${consumer} REUSE_FROM halvo_${kind}pch_${chosen})
    endforeach()
  endforeach()
endfunction()

# halvo_compile_without_pthread_flag(<imported pkg-config target>): GLib's packages ask for -pthread
# when compiling, which only defines _REENTRANT (glibc has no use for it); the precompiled headers
# are made without it, so a compilation with it parses every header again and warns. The link
# keeps -pthread.
function(halvo_compile_without_pthread_flag target)
  get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
  if(options)
    list(REMOVE_ITEM options -pthread)
    set_target_properties(${target} PROPERTIES INTERFACE_COMPILE_OPTIONS "${options}")
  endif()
endfunction()

# halvo_component(<name> SOURCES ... [DEPS ...] [INTO runtime|jux|both] [LARGE_UNITS])
# A static, position-independent component library. INTO names the shared
# libraries that link it; a component used by both is linked into each, never copied.
# LARGE_UNITS: its objects take the most memory of the build; GCC collects its garbage as often
# as it would by default (HALVO_LATER_COLLECTION in CMakeLists.txt).
# "runtime" is the workspace module (libhalvo_workspace.so): the runtime core that the
# launchers load links only what it answers with, by name (runtime/CMakeLists.txt).
function(halvo_component name)
  cmake_parse_arguments(C "LARGE_UNITS" "INTO" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(C_SOURCES)
    add_library(${name} STATIC ${C_SOURCES})
    if(NOT C_LARGE_UNITS)
      target_compile_options(${name} PRIVATE ${HALVO_LATER_COLLECTION})
    endif()
    if(HALVO_WARNINGS_AS_ERRORS)
      target_compile_options(${name} PRIVATE -Werror ${HALVO_WARNINGS_NOT_ERRORS})
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${C_DEPS} PRIVATE ${C_PRIVATE_DEPS})
    set_property(GLOBAL APPEND PROPERTY HALVO_PCH_COMPONENTS ${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${C_DEPS})
  endif()
  if(C_INTO STREQUAL "runtime" OR C_INTO STREQUAL "both")
    set_property(GLOBAL APPEND PROPERTY HALVO_RUNTIME_COMPONENTS ${name})
  endif()
  if(C_INTO STREQUAL "jux" OR C_INTO STREQUAL "both")
    set_property(GLOBAL APPEND PROPERTY HALVO_JUX_COMPONENTS ${name})
  endif()
endfunction()

# halvo_link_components(<shared library> <components...>)
# Links the components into the library whole: an object that nothing else references (one
# that only registers something from a load-time constructor) would otherwise be left out of
# the library by the linker, silently. The libraries stay ordinary link items as well, for
# their own dependencies.
function(halvo_link_components target)
  set(archives "")
  foreach(component IN LISTS ARGN)
    get_target_property(type ${component} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      string(APPEND archives " $<TARGET_FILE:${component}>")
    endif()
  endforeach()
  target_link_libraries(${target} PRIVATE ${ARGN})
  halvo_shipped_library_link_options(${target})
  if(archives)
    target_link_options(${target} PRIVATE "SHELL:-Wl,--whole-archive${archives} -Wl,--no-whole-archive")
  endif()
endfunction()

# halvo_shipped_library_link_options(<shared library target>)
# What every launcher- or module-loaded library pays at each start is the SHA-256 of the whole
# file and the loader's relocation pass over it. Relative relocations are packed (DT_RELR: about
# 8 bytes per run instead of 24 per pointer), sections nothing reaches are dropped (what a
# load-time constructor reaches stays: .init_array is a root), and the dynamic tables are
# optimised for lookup.
# GNU ld, because the packed relocations need their glibc version dependency, which mold 1.10
# leaves out (the loader then refuses the library).
function(halvo_shipped_library_link_options target)
  target_link_options(${target} PRIVATE -fuse-ld=bfd -Wl,-O1 -Wl,--gc-sections -Wl,-z,pack-relative-relocs)
endfunction()

# How many test sources a grouped object of a test target joins in a unity build. A UI test file
# parses the UI framework's and its panel's headers (about 15 s of its 20), so three of them
# already make an object of about 30 s and 2 GB; the others parse far less.
set(HALVO_TEST_GROUP_SIZE 8 CACHE STRING "Test sources per grouped object in a unity build")
set(HALVO_UI_TEST_GROUP_SIZE 3 CACHE STRING "UI test sources per grouped object in a unity build")

# halvo_tests(<name> SOURCES ... [DEPS ...] [LABELS ...] [PROPERTIES ...])
# One GoogleTest binary beside its component, run through CTest.
function(halvo_tests name)
  if(NOT HALVO_BUILD_TESTS)
    return()
  endif()
  # PROGRAM: each test starts the real program or a real desktop service on its own private X
  # server, bus and home (Xvfb drawing with the software Vulkan driver, helpers, a model stand-in),
  # which keeps several cores busy at its peak: ctest counts it as HALVO_PROGRAM_TEST_CORES of
  # its parallel jobs, so a few run side by side without starving each other.
  # SERIAL: the tests run alone, for a real service that misbehaves when the machine is busy; the
  # reason stands beside each use. ALONE <gtest filter>: only the matching tests of the binary run
  # alone, the rest as the other options say; the reason stands beside it too.
  # UNGROUPED: the sources compile one by one in a unity build too; the reason stands beside each
  # use. GROUP <n>: at most n sources to a grouped object instead of HALVO_TEST_GROUP_SIZE.
  cmake_parse_arguments(T "SERIAL;PROGRAM;UNGROUPED" "TIMEOUT;ALONE;GROUP" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${HALVO_TEST_OUTPUT_DIRECTORY})
  # In a unity build a test target's sources compile in groups, as the components' do: most of a
  # test file's compile time is the headers it parses, which a group parses once. Each test file
  # keeps its helpers in a namespace named after the file (namespace { namespace <file> { ... } }),
  # so joined files neither collide nor pick up each other's overloads.
  if(T_UNGROUPED)
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  else()
    if(NOT T_GROUP)
      if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${PROJECT_SOURCE_DIR}/ui/")
        set(T_GROUP ${HALVO_UI_TEST_GROUP_SIZE})
      else()
        set(T_GROUP ${HALVO_TEST_GROUP_SIZE})
      endif()
    endif()
    set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${T_GROUP})
    # The shared test support some targets compile in (testing/*.cpp) keeps an object of its
    # own: its helpers are not kept apart by file.
    foreach(source IN LISTS T_SOURCES)
      if(IS_ABSOLUTE "${source}" AND NOT source MATCHES "^${CMAKE_CURRENT_SOURCE_DIR}/")
        set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  target_link_libraries(${name} PRIVATE ${T_DEPS} halvo_test_support GTest::gtest_main GTest::gmock)
  # The tests' own objects are most of the compile work, and neither speed nor a debugger is
  # asked of them: what they test is built as shipped, in the components they link. Without
  # debug information, a test binary's is stripped at its link as well.
  target_compile_options(${name} PRIVATE ${HALVO_TEST_COMPILE_OPTIONS})
  set_property(GLOBAL APPEND PROPERTY HALVO_PCH_TEST_TARGETS ${name})
  if(NOT HALVO_TEST_DEBUG_INFO AND HALVO_MOLD)
    # mold 1.10's --strip-debug drops the symbol table too, and a failing test's backtrace
    # needs it: the debug sections go after the link instead.
    add_custom_command(TARGET ${name} POST_BUILD COMMAND ${CMAKE_OBJCOPY} --strip-debug $<TARGET_FILE:${name}> VERBATIM)
  elseif(NOT HALVO_TEST_DEBUG_INFO)
    target_link_options(${name} PRIVATE "LINKER:--strip-debug")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  elseif(T_PROGRAM)
    # `ctest -L program` picks them out.
    list(APPEND properties PROCESSORS ${HALVO_PROGRAM_TEST_CORES})
    list(APPEND T_LABELS program)
  endif()
  if(T_PROGRAM)
    # Each program test gives the program a cache home of its own, where Mesa would keep the
    # shaders the software Vulkan driver compiles: LLVM compiled the same few again at every
    # start, about 2 of the 3 CPU seconds a start takes. Mesa's cache of the build tree is shared
    # instead (it is safe for processes side by side); the program's own caches stay the test's.
    set(shader_cache ENVIRONMENT MESA_SHADER_CACHE_DIR=${HALVO_TEST_OUTPUT_DIRECTORY}/mesa-shader-cache)
    list(APPEND properties ${shader_cache})
  endif()
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_ALONE)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 30
      TEST_FILTER "-${T_ALONE}"
      PROPERTIES ${properties})
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 30
      TEST_FILTER "${T_ALONE}"
      PROPERTIES TIMEOUT ${T_TIMEOUT} RUN_SERIAL TRUE ${shader_cache})
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES ${properties})
endfunction()

# halvo_split_debug(<shared library target> <install destination>)
# The shipped library keeps only what is loaded: its debug sections and its static symbol
# table move to <file>.debug beside it, named by a debug link so gdb finds them there. The
# launchers hash the whole file at every start, and the debug sections are most of an
# unsplit library. The launchers' digests are taken after this step.
function(halvo_split_debug target destination)
  set(library $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${library} ${library}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-unneeded --add-gnu-debuglink=${library}.debug ${library}
    VERBATIM)
  install(FILES ${library}.debug DESTINATION ${destination})
endfunction()

# halvo_digest_source(<output file> <library target> <symbol> <comment>): a C source defining
# `const char <symbol>[]` as the SHA-256 of the library as shipped (taken after its post-link
# steps, the debug split), so a rebuilt library re-stamps whatever compiles the source in.
function(halvo_digest_source output library symbol comment)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${library}> -DOUTPUT=${output}
            -DNAME=${symbol} -P ${PROJECT_SOURCE_DIR}/launcher/write_digest.cmake
    DEPENDS ${library} ${PROJECT_SOURCE_DIR}/launcher/write_digest.cmake ${PROJECT_SOURCE_DIR}/cmake/write_if_changed.cmake
    COMMENT "${comment}")
endfunction()
