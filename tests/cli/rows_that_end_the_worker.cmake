# Rows that end the worker, wherever they come among 3000: together, one
# after another, a few hundred rows after the last, or thousands: each is
# named with its line and gives the reason, and every other row gives what
# the real block gives for it, in its place.
#
#   cmake -DLIBRARY=FILE -DENDING_LIBRARY=FILE -DWORK=DIR -P rows_that_end_the_worker.cmake -- BLOCKHOST...
cmake_minimum_required(VERSION 3.17)  # IN_LIST, ZIP_LISTS
include(${CMAKE_CURRENT_LIST_DIR}/command_after_dashes.cmake)
command_after_dashes(blockhost)

# ENDING_LIBRARY ends the worker on a negative E0; these rows have one.
set(ending_rows 2 3 4 500 2600 2601 3000)
set(rows 3000)
set(signal "E0,E1\n")
foreach(row RANGE 1 ${rows})
  if(row IN_LIST ending_rows)
    string(APPEND signal "-${row},3\n")
  else()
    string(APPEND signal "${row},3\n")
  endif()
endforeach()
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/signal.csv "${signal}")

function(calc library output_variable errors_variable status_variable)
  execute_process(COMMAND ${blockhost} calc ${library} --csv ${WORK}/signal.csv
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  string(REPLACE "\r\n" "\n" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(${output_variable} "${lines}" PARENT_SCOPE)
  set(${errors_variable} "${errors}" PARENT_SCOPE)
  set(${status_variable} "${status}" PARENT_SCOPE)
endfunction()
calc(${LIBRARY} expected expected_errors expected_status)
if(NOT expected_status EQUAL 0)
  message(FATAL_ERROR "calc of the real block: exit status ${expected_status}\n${expected_errors}")
endif()
calc(${ENDING_LIBRARY} got errors status)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "calc: exit status ${status}, not 1\n${errors}")
endif()

set(ended "the library ended the worker process in Calculate: it (was killed by signal 6 \\(Aborted\\)|ended with exception 0xC0000374 \\(heap corruption\\))")
list(LENGTH expected expected_lines)
list(LENGTH got got_lines)
if(NOT got_lines EQUAL expected_lines)
  message(FATAL_ERROR "${got_lines} lines of output, not ${expected_lines}")
endif()
set(line 1)
foreach(expected_line got_line IN ZIP_LISTS expected got)
  math(EXPR row "${line} - 1")
  if(row IN_LIST ending_rows)
    if(NOT got_line MATCHES "^-${row},3,,\"${ended}\"$")
      message(FATAL_ERROR "line ${line}: ${got_line}\nnot the reason the worker ended")
    endif()
  elseif(NOT got_line STREQUAL expected_line)
    message(FATAL_ERROR "line ${line}: ${got_line}\nnot as the real block gives it: ${expected_line}")
  endif()
  math(EXPR line "${line} + 1")
endforeach()

# Standard error names each of those rows' lines, in order, and no other.
set(named "")
foreach(row IN LISTS ending_rows)
  math(EXPR number "${row} + 1")
  string(APPEND named "blockhost: [^\n]*signal.csv line ${number}: ${ended}\n")
endforeach()
list(LENGTH ending_rows refused)
math(EXPR evaluated "${rows} - ${refused}")
if(NOT errors MATCHES
   "^${named}blockhost: ${rows} row\\(s\\) read, ${evaluated} evaluated, ${refused} refused, in [0-9.]+ s\n$")
  message(FATAL_ERROR "standard error does not name the rows that ended the worker:\n${errors}")
endif()
