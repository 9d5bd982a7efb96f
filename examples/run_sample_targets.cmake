# scripts/run-sample --print-targets must print exactly the expected build
# targets, one a line.
#   cmake -DSCRIPT=<run-sample> -DEXPECTED=<target@@target...> -P run_sample_targets.cmake
execute_process(COMMAND bash "${SCRIPT}" --print-targets RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "@@" "\n" expected "${EXPECTED}\n")
if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "run-sample builds\n${out}(status ${status}) instead of\n${expected}${err}")
endif()
message(STATUS "ok: run-sample builds ${EXPECTED}")
