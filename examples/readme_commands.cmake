# Every command line of a README section that runs something under build/
# must be one the tests run (the other direction: run_command.cmake).
#
#   cmake -DREADME=<README.md> -DSECTION=<heading> -DTESTED=<line@@line...> -P readme_commands.cmake
#
# Command lines are the lines of ```sh blocks (joined at a trailing "\")
# that start with "build/".
file(READ "${README}" readme)
string(FIND "${readme}" "${SECTION}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md has no section '${SECTION}'")
endif()
string(SUBSTRING "${readme}" ${at} -1 section)
# The section ends at the next heading of its level.
string(REGEX MATCH "^#+ " level "${SECTION}")
string(LENGTH "${SECTION}" heading_length)
string(SUBSTRING "${section}" ${heading_length} -1 rest)
string(FIND "${rest}" "\n${level}" next)
if(NOT next EQUAL -1)
  string(SUBSTRING "${rest}" 0 ${next} section)
endif()
string(REGEX REPLACE "[ ]*\\\\\n[ ]*" " " section "${section}")
string(REPLACE ";" "\\;" section "${section}")
string(REPLACE "\n" ";" lines "${section}")
string(REPLACE "@@" ";" tested "${TESTED}")
set(in_sh FALSE)
set(untested "")
foreach(line IN LISTS lines)
  if(line STREQUAL "```sh")
    set(in_sh TRUE)
  elseif(line MATCHES "^```")
    set(in_sh FALSE)
  elseif(in_sh AND line MATCHES "^build/")
    list(FIND tested "${line}" found)
    if(found EQUAL -1)
      string(APPEND untested "  ${line}\n")
    endif()
  endif()
endforeach()
if(NOT untested STREQUAL "")
  message(FATAL_ERROR "README.md shows commands no test runs (add a readme_test in examples/CMakeLists.txt):\n"
                      "${untested}")
endif()
message(STATUS "ok: every command of '${SECTION}' is tested")
