# The README rewrite on a copy of README.md, for blocks that have no section
# yet (the README's own "Writing a block" fixtures, as a reader adds them):
# each new section goes at the end of "The blocks' exact behaviour", after
# the sections already there and in the order of the list, not anywhere
# else; its table has a row for each worked example whose outputs are the
# ones the definition states (a block without inputs too); the rest of the
# README is left as it was; and the check then finds each table as
# blockhost prints it.
#
#   cmake -DREADME_EXAMPLES=readme_examples.cmake -DWORK_DIR=dir -DREADME=README.md
#         -DBLOCKHOST=path -DLIST_EXAMPLES=path "-DLIBRARY_DIR=dir;dir"
#         -P readme_new_section.cmake
file(READ ${README} original)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(copy ${WORK_DIR}/README.md)
file(WRITE ${copy} "${original}")

# The blocks the listing knows and the README has no section of, and what
# their definitions state.
execute_process(COMMAND ${LIST_EXAMPLES} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${listing}")
set(new_blocks)
foreach(line IN LISTS lines)
  if(line MATCHES "^block (.*)$")
    set(block ${CMAKE_MATCH_1})
    string(FIND "${original}" "<!-- examples ${block} -->" at)
    if(at EQUAL -1)
      list(APPEND new_blocks ${block})
    endif()
    set(worked_${block})
  elseif(line MATCHES "^worked ([^\t]*)\t")
    list(APPEND worked_${block} "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT new_blocks)
  message(FATAL_ERROR "${LIST_EXAMPLES} knows no block without a section in ${README}")
endif()

string(REPLACE ";" "\\;" directories "${LIBRARY_DIR}")  # one argument
set(arguments -DBLOCKHOST=${BLOCKHOST} -DLIST_EXAMPLES=${LIST_EXAMPLES}
  "-DLIBRARY_DIR=${directories}" -DREADME=${copy})
execute_process(COMMAND ${CMAKE_COMMAND} ${arguments} -DUPDATE=ON -P ${README_EXAMPLES}
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the rewrite failed:\n${output}")
endif()
file(READ ${copy} rewritten)

# Where the chapter of the blocks' sections ends, in the original.
string(FIND "${original}" "\n## The blocks' exact behaviour\n" chapter)
string(SUBSTRING "${original}" ${chapter} -1 rest)
string(FIND "${rest}" "\n## Writing a block" next)
math(EXPR chapter_end "${chapter} + ${next}")
string(SUBSTRING "${original}" 0 ${chapter_end} before)
string(SUBSTRING "${original}" ${chapter_end} -1 after)

set(problems)
string(LENGTH "${before}" position)
set(restored "${rewritten}")
foreach(block IN LISTS new_blocks)
  string(FIND "${rewritten}" "\n### ${block}\n" heading)
  if(heading EQUAL -1)
    list(APPEND problems "no section of ${block}")
    continue()
  endif()
  if(NOT heading EQUAL position)
    list(APPEND problems "the section of ${block} is at character ${heading}, not ${position}, \
after the sections before it")
  endif()
  string(SUBSTRING "${rewritten}" ${heading} -1 section)
  string(FIND "${section}" "<!-- end examples -->\n" end)
  math(EXPR end "${end} + 22")
  string(SUBSTRING "${section}" 0 ${end} section)
  string(LENGTH "${section}" length)
  math(EXPR position "${position} + ${length}")
  string(REPLACE "${section}" "" restored "${restored}")
  # One row a worked example, each output in hex as the definition states.
  string(REGEX MATCHALL "\n\\|[^\n]*\\|" rows "${section}")
  list(REMOVE_AT rows 0 1)
  list(LENGTH rows row_count)
  list(LENGTH worked_${block} example_count)
  if(NOT row_count EQUAL example_count OR example_count EQUAL 0)
    list(APPEND problems "${block}: ${row_count} rows for ${example_count} worked examples:\n${section}")
    continue()
  endif()
  foreach(row outputs IN ZIP_LISTS rows worked_${block})
    string(REGEX MATCHALL "`[0-9A-F]+`" shown "${row}")
    list(TRANSFORM shown REPLACE "`" "")
    string(REPLACE " " ";" outputs "${outputs}")
    if(NOT shown STREQUAL outputs)
      list(APPEND problems "${block}: the row${row} shows ${shown}, the definition ${outputs}")
    endif()
  endforeach()
endforeach()
if(NOT restored STREQUAL original)
  list(APPEND problems "the rewrite changed more of the README than the new sections")
endif()
foreach(block IN LISTS new_blocks)
  execute_process(COMMAND ${CMAKE_COMMAND} ${arguments} -DBLOCK=${block} -P ${README_EXAMPLES}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR output MATCHES "SKIPPED")
    list(APPEND problems "the check of ${block} after the rewrite: ${status}\n${output}")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n" report)
  message(FATAL_ERROR "${report}")
endif()
list(JOIN new_blocks ", " names)
message(STATUS "sections of ${names} added after the last block's, as blockhost prints them")
