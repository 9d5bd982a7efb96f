# Runs a command line exactly as README.md shows it and checks what it prints.
#
#   cmake -DREADME=<README.md> -DSOURCE_DIR=<tree> -DBUILD_DIR=<build dir>
#         -DCOMMAND_LINE=<command as in the README> [-DEXPECTED_FILE=<file>]
#         [-DEXPECT=<regex@@regex...>] [-DEXIT_CODE=<n>] [-DWITH_STDERR=1]
#         [-DFACES_FILE=<obj> -DFACES_MIN=<n> -DFACES_MAX=<n>]
#         [-DFIRST_ERROR_LINE=<regex>] [-DNO_FILE=<path>] [-DKEEP_DIR=<path>] -P run_command.cmake
#
# With README set, the command must appear in it (lines joined at a trailing "\");
# its "build/" paths are then replaced by BUILD_DIR and it runs in
# SOURCE_DIR. EXPECTED_FILE: stdout must equal the file. EXPECT: each
# regular expression must match stdout (stdout and stderr with WITH_STDERR).
# EXIT_CODE: the expected exit status (0 by default). FACES_FILE: the OBJ
# file written must have FACES_MIN to FACES_MAX faces. FIRST_ERROR_LINE: the
# first line of stderr must match from its start. NO_FILE: removed before
# the run, it must not exist after it. KEEP_DIR: made an empty folder before
# the run (a target or scene the command must refuse), it must still be
# one, and empty, after it.
foreach(v SOURCE_DIR BUILD_DIR COMMAND_LINE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "run_command.cmake: ${v} not set")
  endif()
endforeach()

if(DEFINED README)
  file(READ "${README}" readme)
  string(REGEX REPLACE "[ ]*\\\\\n[ ]*" " " readme "${readme}")
  string(FIND "${readme}" "${COMMAND_LINE}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md no longer shows the command\n  ${COMMAND_LINE}")
  endif()
endif()
if(DEFINED NO_FILE)
  file(REMOVE "${NO_FILE}")
endif()
if(DEFINED KEEP_DIR)
  file(REMOVE_RECURSE "${KEEP_DIR}")
  file(MAKE_DIRECTORY "${KEEP_DIR}")
endif()

string(REGEX REPLACE "(^| )build/" "\\1${BUILD_DIR}/" line "${COMMAND_LINE}")
string(REGEX REPLACE "=build/" "=${BUILD_DIR}/" line "${line}")
separate_arguments(command UNIX_COMMAND "${line}")
execute_process(COMMAND ${command}
  WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT DEFINED EXIT_CODE)
  set(EXIT_CODE 0)
endif()
if(NOT "${status}" STREQUAL "${EXIT_CODE}")
  message(FATAL_ERROR "exit status ${status}, expected ${EXIT_CODE}\n--- stdout\n${out}--- stderr\n${err}")
endif()

set(checked "${out}")
if(WITH_STDERR)
  string(APPEND checked "${err}")
endif()
if(DEFINED EXPECTED_FILE)
  file(READ "${EXPECTED_FILE}" expected)
  if(NOT "${out}" STREQUAL "${expected}")
    message(FATAL_ERROR "the output differs from ${EXPECTED_FILE}\n--- expected\n${expected}--- printed\n${out}"
                        "--- stderr\n${err}")
  endif()
endif()
if(DEFINED FIRST_ERROR_LINE)
  string(FIND "${err}" "\n" eol)
  string(SUBSTRING "${err}" 0 ${eol} first_error)
  if(NOT "${first_error}" MATCHES "^${FIRST_ERROR_LINE}")
    message(FATAL_ERROR "the first line of stderr does not match '${FIRST_ERROR_LINE}'\n--- stderr\n${err}")
  endif()
endif()
if(DEFINED NO_FILE AND EXISTS "${NO_FILE}")
  message(FATAL_ERROR "${NO_FILE} was written\n--- stdout\n${out}--- stderr\n${err}")
endif()
if(DEFINED KEEP_DIR)
  file(GLOB left "${KEEP_DIR}/*" "${KEEP_DIR}/.*")
  if(NOT IS_DIRECTORY "${KEEP_DIR}" OR left)
    message(FATAL_ERROR "${KEEP_DIR} is gone or not empty (${left})\n--- stdout\n${out}--- stderr\n${err}")
  endif()
endif()
string(REPLACE "@@" ";" patterns "${EXPECT}")
foreach(pattern IN LISTS patterns)
  if(NOT "${checked}" MATCHES "${pattern}")
    message(FATAL_ERROR "no match for '${pattern}' in\n--- printed\n${checked}")
  endif()
endforeach()

if(DEFINED FACES_FILE)
  file(STRINGS "${FACES_FILE}" faces REGEX "^f ")
  list(LENGTH faces count)
  if(count LESS FACES_MIN OR count GREATER FACES_MAX)
    message(FATAL_ERROR "${FACES_FILE}: ${count} faces, expected ${FACES_MIN} to ${FACES_MAX}")
  endif()
endif()
message(STATUS "ok: ${line}")
