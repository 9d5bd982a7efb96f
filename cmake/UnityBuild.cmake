# project_unity_build(<dir>...)
# Compiles the C++ sources of every target below <dir> in batches: one
# generated unit per batch includes up to PROJECT_UNITY_BATCH sources (the
# target property PROJECT_UNITY_BATCH overrides it). The generated units
# include the sources by paths relative to themselves, so a clone elsewhere
# generates the same units and the compiler cache keeps its hits.
# Left alone: sources with compile options, definitions or include folders of
# their own, generated sources, C sources, and sources marked
# SKIP_UNITY_BUILD_INCLUSION or named in cmake/unity-alone.txt (sources whose
# file-local names a later neighbour names too, which the build checks: see
# _project_unity_check); a target opts out with
# PROJECT_UNITY_BATCH 1. Names that many sources define for themselves
# (PROJECT_UNITY_FILE_NAMES) get a per-source spelling around each include.
# On by default (batch 8); -DPROJECT_UNITY_BATCH=1 compiles every source alone.
# Targets defined below tests/ take PROJECT_UNITY_TEST_BATCH instead (default
# 16: their sources share the test framework's and the libraries' headers; it
# pays in the plain build, barely under the sanitizers, where code generation
# dominates). PROJECT_UNITY_BATCH 1 turns both off.
set(PROJECT_UNITY_BATCH 8 CACHE STRING "Sources per unity unit (1: no unity build)")
set(PROJECT_UNITY_TEST_BATCH 16 CACHE STRING "Sources per unity unit of the targets below tests/")
set(PROJECT_UNITY_FILE_NAMES kModule kUnit)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/unity-alone.txt _project_unity_alone REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/unity-alone.txt)
list(TRANSFORM _project_unity_alone PREPEND ${PROJECT_SOURCE_DIR}/)

function(_project_unity_target t)
  get_target_property(type ${t} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(srcdir ${t} SOURCE_DIR)
  get_target_property(batch ${t} PROJECT_UNITY_BATCH)
  if(NOT batch)
    if(PROJECT_UNITY_BATCH LESS 2)
      return()
    endif()
    set(batch ${PROJECT_UNITY_BATCH})
    string(FIND "${srcdir}/" "${PROJECT_SOURCE_DIR}/tests/" at)
    if(at EQUAL 0)
      set(batch ${PROJECT_UNITY_TEST_BATCH})
    endif()
  endif()
  if(batch LESS 2)
    return()
  endif()
  get_target_property(sources ${t} SOURCES)
  set(kept)
  set(pooled)
  foreach(s ${sources})
    if(s MATCHES "\\$<" OR NOT s MATCHES "\\.(cpp|cc|cxx)$")
      list(APPEND kept ${s})
      continue()
    endif()
    if(IS_ABSOLUTE ${s})
      set(full ${s})
    else()
      set(full ${srcdir}/${s})
    endif()
    set(alone FALSE)
    # By full path: a relative one would be taken from this folder, not the
    # target's, and miss the properties its folder set.
    foreach(p GENERATED SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS
              COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(v ${full} TARGET_DIRECTORY ${t} ${p})
      if(v)
        set(alone TRUE)
      endif()
    endforeach()
    if(alone OR NOT EXISTS ${full} OR full MATCHES "^${CMAKE_BINARY_DIR}/")
      list(APPEND kept ${s})
    elseif(full IN_LIST _project_unity_alone)
      # Keeps its place, so that its neighbours stay in the units they had.
      list(APPEND kept ${s})
      list(APPEND pooled "-")
    else()
      list(APPEND pooled ${full})
      # A header of the same name stays listed, for the Qt moc scan.
      get_filename_component(stem ${full} NAME_WLE)
      get_filename_component(sdir ${full} DIRECTORY)
      if(EXISTS ${sdir}/${stem}.h)
        list(APPEND kept ${sdir}/${stem}.h)
      endif()
    endif()
  endforeach()
  list(LENGTH pooled n)
  if(n LESS 2)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/unity/${t})
  set(units)
  set(i 0)
  set(count 0)
  set(content "")
  foreach(full ${pooled})
    math(EXPR count "${count} + 1")
    if(full STREQUAL "-")
      if(count EQUAL batch)
        _project_unity_flush()
      endif()
      continue()
    endif()
    file(RELATIVE_PATH rel ${dir} ${full})
    get_filename_component(stem ${full} NAME_WE)
    string(MAKE_C_IDENTIFIER ${stem} stem)
    set(renamed)
    foreach(name ${PROJECT_UNITY_FILE_NAMES})
      file(STRINGS ${full} uses REGEX "(^|[^A-Za-z0-9_])${name}([^A-Za-z0-9_]|$)" LIMIT_COUNT 1)
      if(uses)
        list(APPEND renamed ${name})
        string(APPEND content "#define ${name} ${name}_${stem}\n")
      endif()
    endforeach()
    string(APPEND content "#include \"${rel}\"\n")
    foreach(name ${renamed})
      string(APPEND content "#undef ${name}\n")
    endforeach()
    if(count EQUAL batch)
      _project_unity_flush()
    endif()
  endforeach()
  _project_unity_flush()
  set_property(TARGET ${t} PROPERTY SOURCES ${kept} ${units})
  set_property(GLOBAL APPEND PROPERTY PROJECT_UNITY_UNITS ${units})
  set_property(GLOBAL APPEND PROPERTY PROJECT_UNITY_SOURCES ${pooled})
  set_property(GLOBAL APPEND PROPERTY PROJECT_UNITY_TARGETS ${t})
endfunction()

# Writes the pending unit of _project_unity_target (a macro: shares its scope).
macro(_project_unity_flush)
  if(NOT content STREQUAL "")
    _project_unity_write(${dir}/unity_${i}.cpp "${content}")
    list(APPEND units ${dir}/unity_${i}.cpp)
    math(EXPR i "${i} + 1")
  endif()
  set(count 0)
  set(content "")
endmacro()

function(_project_unity_write file content)
  _project_unity_write_plain(${file} "// Generated by CMake: several sources compiled as one unit.\n${content}")
endfunction()

# Writes <file> only when its text changes, so that nothing rebuilds for it.
function(_project_unity_write_plain file text)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()

# Fails the build when a source of a unit names a file-local name of an
# earlier source of the same unit (scripts/check-unity-names): the compiler
# would take the neighbour's name, silently where a call finds a better
# overload. Runs before any unit compiles, again whenever a source changes.
function(_project_unity_check)
  get_property(units GLOBAL PROPERTY PROJECT_UNITY_UNITS)
  get_property(sources GLOBAL PROPERTY PROJECT_UNITY_SOURCES)
  get_property(targets GLOBAL PROPERTY PROJECT_UNITY_TARGETS)
  if(NOT units)
    return()
  endif()
  find_package(Perl REQUIRED)
  list(REMOVE_ITEM sources "-")
  set(list_file ${CMAKE_BINARY_DIR}/unity/units.txt)
  list(JOIN units "\n" text)
  _project_unity_write_plain(${list_file} "${text}\n")
  set(script ${PROJECT_SOURCE_DIR}/scripts/check-unity-names)
  set(stamp ${CMAKE_BINARY_DIR}/unity/names.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${PERL_EXECUTABLE} ${script} --root ${PROJECT_SOURCE_DIR} --list ${list_file}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${script} ${list_file} ${units} ${sources}
    COMMENT "Checking the file-local names of the unity units"
    VERBATIM)
  add_custom_target(unity_names ALL DEPENDS ${stamp})
  foreach(t ${targets})
    add_dependencies(${t} unity_names)
  endforeach()
endfunction()

function(project_unity_build)
  project_targets_below(targets ${ARGN})
  foreach(t ${targets})
    _project_unity_target(${t})
  endforeach()
  _project_unity_check()
endfunction()
