# Compiles and runs the C program of a README guide as the README shows it.
#
#   cmake -DREADME=<README.md> -DHEADING=<guide heading> -DC_COMPILER=<cc>
#         -DINCLUDE_DIR=<dir> -DLIBRARY=<shared library> -DWORK_DIR=<dir>
#         -DRUN_ARGS=<arg;...> -DEXPECT=<regex> [-DEXTRA_FLAGS=<flag;...>] -P readme_guide.cmake
#
# The first ```c block after the heading is the program; it is compiled as
# plain C99 with warnings as errors, linked with the library and run.
foreach(v README HEADING C_COMPILER INCLUDE_DIR LIBRARY WORK_DIR EXPECT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "readme_guide.cmake: ${v} not set")
  endif()
endforeach()

file(READ "${README}" readme)
string(FIND "${readme}" "${HEADING}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md has no heading '${HEADING}'")
endif()
string(SUBSTRING "${readme}" ${at} -1 guide)
string(FIND "${guide}" "\n```c\n" begin)
if(begin EQUAL -1)
  message(FATAL_ERROR "the guide '${HEADING}' shows no C block")
endif()
math(EXPR begin "${begin} + 6")
string(SUBSTRING "${guide}" ${begin} -1 guide)
string(FIND "${guide}" "\n```" end)
string(SUBSTRING "${guide}" 0 ${end} program)

file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/guide.c" "${program}\n")
get_filename_component(library_dir "${LIBRARY}" DIRECTORY)
execute_process(
  COMMAND "${C_COMPILER}" -std=c99 -Wall -Wextra -pedantic -Werror ${EXTRA_FLAGS} "-I${INCLUDE_DIR}" "${WORK_DIR}/guide.c"
          -o "${WORK_DIR}/guide" "${LIBRARY}" "-Wl,-rpath,${library_dir}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the guide's C program does not compile (${WORK_DIR}/guide.c):\n${out}${err}")
endif()
execute_process(COMMAND "${WORK_DIR}/guide" ${RUN_ARGS}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}" MATCHES "${EXPECT}")
  message(FATAL_ERROR "the guide's program: exit status ${status}, expected 0 and '${EXPECT}'\n--- stdout\n${out}"
                      "--- stderr\n${err}")
endif()
message(STATUS "ok: the guide's C program compiles and runs")
