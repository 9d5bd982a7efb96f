# Writes OUTPUT with the 40-digit revision of the checkout at SOURCE_DIR
# (zeros outside a checkout); the file is rewritten only when it changes.
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
  OUTPUT_VARIABLE hash RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT hash MATCHES "^[0-9a-f]+$")
  set(hash "")
endif()
string(LENGTH "${hash}" length)
if(NOT length EQUAL 40)
  set(hash "0000000000000000000000000000000000000000")
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "#pragma once\n#define LUMETRACORE_GITHASH \"${hash}\"\n" @ONLY)
