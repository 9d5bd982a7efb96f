# Helpers shared by every folder of the tree.

# project_component(<name> [SOURCES ...] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...]
#                   [INCLUDE_DIRS ...])
# A subsystem library: static and position independent so that it can be
# linked into a deliverable. Without sources it is an interface target, so
# that dependants can link it before the subsystem has code.
# The folder itself and its parent are public include directories.
function(project_component name)
  cmake_parse_arguments(PC "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS;INCLUDE_DIRS" ${ARGN})
  get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  set(includes ${CMAKE_CURRENT_SOURCE_DIR} ${parent} ${PC_INCLUDE_DIRS})
  if(PC_SOURCES)
    add_library(${name} STATIC ${PC_SOURCES})
    target_include_directories(${name} PUBLIC ${includes})
    target_link_libraries(${name} PUBLIC ${PC_PUBLIC_DEPS} PRIVATE ${PC_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${includes})
    target_link_libraries(${name} INTERFACE ${PC_PUBLIC_DEPS})
  endif()
endfunction()

# project_link_as_needed(<target>)
# GCC drops its default --as-needed when it links with -fsanitize, so every
# library on the link line would be loaded by each process (boost_regex and
# ICU in a toolkit test, for one). Under the sanitizers a test process loads
# only what it uses, as in the plain build. The sanitizer runtimes are linked
# with --no-as-needed by the driver itself, and links that keep a library for
# later-loaded modules say --no-as-needed after this option.
function(project_link_as_needed name)
  target_link_options(${name} PRIVATE "LINKER:--as-needed")
endfunction()

# project_deliverable(<name> SHARED|MODULE OUTPUT_NAME <n> [SUFFIX <s>] EXPORT_MAP <file>)
# A deliverable library. Its boundary sources are added later with
# target_sources() by the folder that owns the boundary; only the symbols
# named in the version script are exported.
function(project_deliverable name kind)
  cmake_parse_arguments(PD "" "OUTPUT_NAME;SUFFIX;EXPORT_MAP" "" ${ARGN})
  add_library(${name} ${kind})
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${PD_OUTPUT_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    LINK_DEPENDS ${PD_EXPORT_MAP})
  if(PD_SUFFIX)
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ${PD_SUFFIX})
  endif()
  target_link_options(${name} PRIVATE
    "LINKER:--version-script=${PD_EXPORT_MAP}" "LINKER:--exclude-libs,ALL")
  # Sanitizer runtimes live in the executable, so only plain builds can
  # insist that a deliverable resolves every symbol itself.
  if(NOT SANITIZE)
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  else()
    project_link_as_needed(${name})
  endif()
endfunction()

# project_unloadable(<target>)
# A library loaded and unloaded at run time: no GNU unique symbols (an
# odr-used inline variable not inlined away becomes one), which the dynamic
# loader never unloads.
function(project_unloadable name)
  target_compile_options(${name} PRIVATE -fno-gnu-unique)
endfunction()

# project_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [HEAVY_TESTS ...])
# A GoogleTest executable registered with CTest. Tests find the samples in
# TEST_DATA_DIR and the built deliverables through the *_PATH definitions.
# HEAVY_TESTS names tests labelled heavy although their executable is not
# (Suite.Name; a parameterised instance as Prefix/Suite.Name/Param, without
# the "  # GetParam() = ..." the discovery appends): the sanitizer pass skips
# them like the tests of a heavy executable. A name matching no test stops
# CTest with an error.
function(project_test name)
  cmake_parse_arguments(PT "" "" "SOURCES;LIBS;LABELS;HEAVY_TESTS" ${ARGN})
  add_executable(${name} ${PT_SOURCES})
  # The code under test keeps the build's optimisation; the tests' own code
  # (mostly assertion macros) compiles at -Og, a quarter faster than -O1.
  # The tests' copies of inline library code, which the linker may also
  # bind the library's calls to, run a little slower; -O0 would make them
  # crawl. Under the sanitizers the whole build is -Og.
  if(NOT SANITIZE)
    target_compile_options(${name} PRIVATE -Og)
  endif()
  target_link_libraries(${name} PRIVATE ${PT_LIBS} project_test_support GTest::gtest GTest::gtest_main)
  # Every test is a process of its own: a position-dependent executable starts
  # without relocating its data (tens of MB under the sanitizers).
  target_link_options(${name} PRIVATE -no-pie)
  if(SANITIZE)
    project_link_as_needed(${name})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(SANITIZE AND "heavy" IN_LIST PT_LABELS)
    # The sanitizer pass skips heavy tests: their executables are built only
    # on request there, and register no tests.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    TEST_LIST ${name}_TESTS)
  # Properties whose values are lists cannot pass through the discovery's own
  # PROPERTIES (it flattens them): a file read after the discovered tests sets
  # them on every test of the executable. The remeshers' retry budget is
  # lifted so that a verdict never depends on the machine's load (the tests
  # of the budget set their own).
  # Heavy tests start first, so that a run without timings of an earlier
  # one does not end on a long tail of them.
  set(heavy_cost 1000)
  set(cost "")
  if("heavy" IN_LIST PT_LABELS)
    set(cost "    COST ${heavy_cost}\n")
  endif()
  set(heavy "")
  if(PT_HEAVY_TESTS)
    string(CONCAT heavy
      "  foreach(h IN ITEMS ${PT_HEAVY_TESTS})\n"
      "    set(found FALSE)\n"
      "    foreach(t IN LISTS ${name}_TESTS)\n"
      "      string(FIND \"\${t}\" \"\${h}  # \" at)\n"
      "      if(t STREQUAL h OR at EQUAL 0)\n"
      "        set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${PT_LABELS};heavy\" COST ${heavy_cost})\n"
      "        set(found TRUE)\n"
      "      endif()\n"
      "    endforeach()\n"
      "    if(NOT found)\n"
      "      message(FATAL_ERROR \"${name}: no test \${h} to label heavy\")\n"
      "    endif()\n"
      "  endforeach()\n")
  endif()
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${props}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    LABELS \"${PT_LABELS}\"\n"
    "${cost}"
    "    ENVIRONMENT \"QT_QPA_PLATFORM=offscreen;OMP_WAIT_POLICY=passive;REMESH_RETRY_BUDGET_SECONDS=3600\")\n"
    "${heavy}"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()

# project_bench(<name> SOURCES ... [LIBS ...])
# A Google Benchmark executable; built with the tree, run by scripts/bench.
function(project_bench name)
  cmake_parse_arguments(PB "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${PB_SOURCES})
  target_link_libraries(${name} PRIVATE ${PB_LIBS} project_bench_support benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# Adds every folder below <dir> that holds a CMakeLists.txt, so that new test
# and benchmark folders need no edit of a shared file.
function(project_add_nested_folders dir)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l ${lists})
    get_filename_component(sub ${l} DIRECTORY)
    add_subdirectory(${dir}/${sub} ${CMAKE_CURRENT_BINARY_DIR}/${sub})
  endforeach()
endfunction()

# project_targets_below(<out> <dir>...)
# The targets made in each <dir> and in the folders below it.
function(project_targets_below out)
  set(all)
  set(pending ${ARGN})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# project_relocate_paths(<dir>...)
# Compiled code must not depend on where the tree or the build lives, so that a
# clone elsewhere reuses the compiler cache. In every target below <dir>, a
# definition whose value is a quoted absolute path or target file, such as
# ORBHOST_PATH="$<TARGET_FILE:orbhost>", becomes ORBHOST_PATH=project_test_path("ORBHOST_PATH"),
# answered by one generated source that holds every such path.
function(project_relocate_paths)
  set(names)
  set(values)
  set(users)
  project_targets_below(targets ${ARGN})
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(prop INTERFACE_COMPILE_DEFINITIONS)
    else()
      set(prop COMPILE_DEFINITIONS)
    endif()
    get_target_property(defs ${t} ${prop})
    if(NOT defs)
      continue()
    endif()
    set(kept)
    set(moved FALSE)
    foreach(d ${defs})
      if(d MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=\"((/|\\$<TARGET_FILE).*)\"$")
        set(name ${CMAKE_MATCH_1})
        set(value ${CMAKE_MATCH_2})
        list(FIND names ${name} at)
        if(at EQUAL -1)
          list(APPEND names ${name})
          list(APPEND values "${value}")
        else()
          list(GET values ${at} known)
          if(NOT known STREQUAL value)
            message(FATAL_ERROR "${t}: ${name} is both ${known} and ${value}")
          endif()
        endif()
        list(APPEND kept "${name}=project_test_path(\"${name}\")")
        set(moved TRUE)
      else()
        list(APPEND kept "${d}")
      endif()
    endforeach()
    if(moved)
      set_property(TARGET ${t} PROPERTY ${prop} "${kept}")
      list(APPEND users ${t})
    endif()
  endforeach()
  if(NOT users)
    return()
  endif()
  set(table "")
  foreach(name value IN ZIP_LISTS names values)
    string(APPEND table "    {\"${name}\", \"${value}\"},\n")
  endforeach()
  set(source ${CMAKE_BINARY_DIR}/generated/project_test_paths.cpp)
  file(GENERATE OUTPUT ${source} CONTENT
"// Generated by CMake: the paths the tests and benchmarks use.
#include <cstdlib>
#include <cstring>
#include <cstdio>

extern \"C\" const char* project_test_path(const char* name) {
  static const struct { const char* name; const char* value; } kPaths[] = {
${table}  };
  for (const auto& p : kPaths)
    if (std::strcmp(p.name, name) == 0) return p.value;
  std::fprintf(stderr, \"project_test_path: unknown name %s\\n\", name);
  std::abort();
}
")
  add_library(project_test_paths STATIC ${source})
  set(header ${PROJECT_SOURCE_DIR}/tests/support/project_test_path.h)
  foreach(t ${users})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_link_libraries(${t} INTERFACE project_test_paths)
      target_compile_options(${t} INTERFACE "SHELL:-include ${header}")
    else()
      target_link_libraries(${t} PRIVATE project_test_paths)
      target_compile_options(${t} PRIVATE "SHELL:-include ${header}")
    endif()
  endforeach()
endfunction()
