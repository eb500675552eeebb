# The worked examples in README.md, produced by blockhost: each block's table
# sits between <!-- examples NAME --> and <!-- end examples --> and must be
# exactly what blockhost prints for its inputs. With -DUPDATE=ON the README
# is rewritten with the tables instead.
#
#   cmake -DBLOCKHOST=path -DLIBRARY_DIR=dist/linux-x86_64 -DREADME=README.md [-DUPDATE=ON]
#         -P readme_examples.cmake
# (the native build's libraries, lib<block>.so).
set(fixedfactor_ROWS "500" "-500" "250" "100" "1" "0" "-0" "inf" "-inf" "nan"
  "1.18973149535723176502e+4932")
set(percentof_ROWS "200 50" "10 3" "80 150" "-7 0" "-0 50" "inf 100" "inf 0" "nan 5")
set(percentcut_ROWS "25 80" "0 7.5" "150 10" "70 3" "100 5" "100 -5" "inf 3" "nan 1")
set(percentadd_ROWS "50 80" "0 7.5" "-250 10" "70 3" "-100 5" "-100 -5" "inf 0" "nan 1")


file(READ ${README} readme)
set(updated "${readme}")
set(problems)
foreach(block fixedfactor percentof percentcut percentadd)
  if(block STREQUAL "fixedfactor")
    set(table "| E0 | A | A as stored |\n|---|---|---|\n")
  else()
    set(table "| E0 | E1 | A | A as stored |\n|---|---|---|---|\n")
  endif()
  foreach(row IN LISTS ${block}_ROWS)
    separate_arguments(inputs UNIX_COMMAND "${row}")
    execute_process(COMMAND ${BLOCKHOST} calc ${LIBRARY_DIR}/lib${block}.so ${inputs}
      OUTPUT_VARIABLE output RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT output MATCHES "\nA  = ([^ ]+) +([0-9A-F]+)")
      message(FATAL_ERROR "blockhost calc ${block} ${row} failed:\n${output}")
    endif()
    list(JOIN inputs " | " cells)
    string(APPEND table "| ${cells} | ${CMAKE_MATCH_1} | `${CMAKE_MATCH_2}` |\n")
  endforeach()
  set(begin "<!-- examples ${block} -->\n")
  set(end "<!-- end examples -->")
  string(FIND "${updated}" "${begin}" at)
  if(at EQUAL -1)
    list(APPEND problems "README has no ${begin}")
    continue()
  endif()
  string(LENGTH "${begin}" begin_length)
  math(EXPR table_at "${at} + ${begin_length}")
  string(SUBSTRING "${updated}" ${table_at} -1 rest)
  string(FIND "${rest}" "${end}" table_length)
  string(SUBSTRING "${rest}" 0 ${table_length} current)
  if(NOT current STREQUAL table)
    list(APPEND problems "the ${block} examples differ from what blockhost prints:\n${table}")
  endif()
  string(SUBSTRING "${updated}" 0 ${table_at} head)
  string(SUBSTRING "${rest}" ${table_length} -1 tail)
  set(updated "${head}${table}${tail}")
endforeach()

if(UPDATE)
  file(WRITE ${README} "${updated}")
elseif(problems)
  list(JOIN problems "\n" report)
  message(FATAL_ERROR "${report}\nRun tools/readme-examples to rewrite them.")
endif()
