# Results recorded with calc --csv --bytes compare equal with the library
# that made them, and a record with one byte changed is found out, with its
# line.
#
#   cmake -DLIBRARY=FILE -DSIGNAL=FILE -DWORK=DIR -P recorded_results.cmake -- BLOCKHOST...
include(${CMAKE_CURRENT_LIST_DIR}/command_after_dashes.cmake)
command_after_dashes(blockhost)

file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${blockhost} calc --rounding up ${LIBRARY} --csv ${SIGNAL} --bytes
  OUTPUT_FILE ${WORK}/recorded.csv RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "calc --bytes: exit status ${status}")
endif()
file(READ ${WORK}/recorded.csv recorded)
# 10 x 3 rounded up is the 64-bit value just above 0.3; one unit more is not.
# Each differing result is shown with its decimal beside its bytes, to 21
# digits of the exact value of the bytes.
string(FIND "${recorded}" ",3FFD999999999999999A," at)
if(at EQUAL -1)
  message(FATAL_ERROR "no 3FFD999999999999999A (10 x 3 %, rounded up) in\n${recorded}")
endif()
string(REPLACE ",3FFD999999999999999A," ",3FFD999999999999999B," changed "${recorded}")
file(WRITE ${WORK}/changed.csv "${changed}")

execute_process(COMMAND ${blockhost} compare ${LIBRARY} ${WORK}/recorded.csv
  OUTPUT_VARIABLE same RESULT_VARIABLE same_status)
execute_process(COMMAND ${blockhost} compare ${LIBRARY} ${WORK}/changed.csv
  OUTPUT_VARIABLE differ RESULT_VARIABLE differ_status)
string(REPLACE "\r\n" "\n" same "${same}")
string(REPLACE "\r\n" "\n" differ "${differ}")
if(NOT same_status EQUAL 0 OR NOT same MATCHES "^6 results equal\n$")
  message(FATAL_ERROR "the record itself: exit status ${same_status}\n${same}")
endif()
if(NOT differ_status EQUAL 1 OR NOT differ MATCHES
   "^1 of 6 results differ\nline 3, 64-bit precision, rounding up, exceptions masked \\(0x0B7F\\), E0=4002A000000000000000 E1=4000C000000000000000:\n[^\n]* gave A=3FFD999999999999999A \\(0.300000000000000000011\\)\n[^\n]* gave A=3FFD999999999999999B \\(0.300000000000000000038\\)\n$")
  message(FATAL_ERROR "one byte changed: exit status ${differ_status}\n${differ}")
endif()

# A record cut short, at a line end or inside a row, or with a row taken
# out, is refused: never compared as far as it goes.
string(REGEX REPLACE "[^\n]*\n$" "" cut_at_line_end "${recorded}")
string(FIND "${recorded}" "3FFD999999999999999A" at)
math(EXPR at "${at} + 10")
string(SUBSTRING "${recorded}" 0 ${at} cut_in_row)
string(REGEX REPLACE "\n10,3,[^\n]*" "" row_taken_out "${recorded}")
foreach(case
    "cut_at_line_end|its last line, \"end of record: N row\\(s\\)\", is missing"
    "cut_in_row|line 3 is not whole"
    "row_taken_out|its last line counts 6 row\\(s\\), 5 come before it")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 reason)
  file(WRITE ${WORK}/${name}.csv "${${name}}")
  execute_process(COMMAND ${blockhost} compare ${LIBRARY} ${WORK}/${name}.csv
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 1 OR NOT output STREQUAL "" OR
     NOT errors MATCHES "^blockhost: [^\n]*${name}.csv: the record is cut short: ${reason}\r?\n$")
    message(FATAL_ERROR "${name}: exit status ${status}\n${output}${errors}")
  endif()
endforeach()

# A record written with another delimiter compares with the same one.
file(READ ${SIGNAL} signal)
string(REPLACE "," "\t" signal "${signal}")
file(WRITE ${WORK}/signal_tabs.csv "${signal}")
execute_process(COMMAND ${blockhost} calc --delimiter tab ${LIBRARY} --csv ${WORK}/signal_tabs.csv --bytes
  OUTPUT_FILE ${WORK}/tabs.csv RESULT_VARIABLE status)
execute_process(COMMAND ${blockhost} compare --delimiter tab ${LIBRARY} ${WORK}/tabs.csv
  OUTPUT_VARIABLE same ERROR_VARIABLE errors RESULT_VARIABLE same_status)
string(REPLACE "\r\n" "\n" same "${same}")
if(NOT status EQUAL 0 OR NOT same_status EQUAL 0 OR NOT same MATCHES "^6 results equal\n$")
  message(FATAL_ERROR "a record with tabs: exit status ${status}, ${same_status}\n${same}${errors}")
endif()
