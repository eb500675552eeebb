# Reads a built shared object with readelf and fails unless it is hardened:
# no executable stack, full RELRO (a read-only relocation segment and
# immediate binding), no text relocations, no segment both writable and
# executable, nothing needed at load, and exactly the seven exports.
#
#   cmake -DREADELF=readelf -DLIBRARY=lib.so -P elf_hardening.cmake
execute_process(COMMAND ${READELF} -lW ${LIBRARY} OUTPUT_VARIABLE segments COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${READELF} -dW ${LIBRARY} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${READELF} --dyn-syms -W ${LIBRARY} OUTPUT_VARIABLE symbols
  COMMAND_ERROR_IS_FATAL ANY)

set(problems)
if(NOT segments MATCHES "GNU_STACK[^\n]* RW  ")
  list(APPEND problems "the stack is executable or unmarked")
endif()
if(NOT segments MATCHES "GNU_RELRO")
  list(APPEND problems "no RELRO segment")
endif()
if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
  list(APPEND problems "lazy binding: RELRO is only partial")
endif()
if(dynamic MATCHES "TEXTREL")
  list(APPEND problems "text relocations")
endif()
if(segments MATCHES "LOAD[^\n]* RWE ")
  list(APPEND problems "a segment is writable and executable")
endif()
if(dynamic MATCHES "\\(NEEDED\\)")
  list(APPEND problems "needs other libraries at load")
endif()

set(exported)
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
foreach(line IN LISTS lines)
  if(line MATCHES " (GLOBAL|WEAK) +DEFAULT +[0-9]+ ([A-Za-z_0-9]+)$")
    list(APPEND exported ${CMAKE_MATCH_2})
  endif()
endforeach()
list(SORT exported)
set(expected Calculate InputName NumInputs NumOutputs OutputName SimStart SimStop)
if(NOT exported STREQUAL expected)
  list(APPEND problems "exports ${exported}, expected ${expected}")
endif()

if(problems)
  list(JOIN problems "; " report)
  message(FATAL_ERROR "${LIBRARY}: ${report}")
endif()
message(STATUS "${LIBRARY}: hardened, exports ${exported}")
