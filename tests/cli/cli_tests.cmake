# How an end-to-end case is written: blockhost run on a command line, its exit
# status and what it printed checked by run_cli.cmake. Included by tests/
# before the faulty libraries, whose rows each add the check case of their
# library, and the cases of cli/.
set(BLOCKHOST ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:blockhost>)
# A blockhost that also knows the fixture blocks, built for the tests only
# (in cli/).
set(BLOCKHOST_FOR_TESTS ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:blockhost_for_tests>)

# add_cli_test(NAME EXIT n [STDOUT file] [STDOUT_REGEX re] [STDERR_REGEX re]
#              [INPUT file] [NEEDS block...] [NEEDS_FILE file] [PROGRAM command] [IN dir]
#              ARGS args...):
# blockhost ARGS run in dist/ (or IN dir). STDOUT is a file of cli/expected/, or
# a path. A test of a block's own figures NEEDS that block, and is left out while
# the block is not in the block list; one that NEEDS_FILE of another build skips
# while that file is missing.
function(add_cli_test name)
  cmake_parse_arguments(PARSE_ARGV 1 CLI "" "EXIT;STDOUT;STDOUT_REGEX;STDERR_REGEX;INPUT;IN;NEEDS_FILE"
    "ARGS;NEEDS;PROGRAM")
  set(cli_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  foreach(block IN LISTS CLI_NEEDS)
    if(NOT block IN_LIST BLOCKS)
      return()
    endif()
  endforeach()
  if(NOT CLI_PROGRAM)
    set(CLI_PROGRAM ${BLOCKHOST})
  endif()
  if(NOT CLI_IN)
    set(CLI_IN ${DIST_DIR})
  endif()
  set(defines -DEXPECT_EXIT=${CLI_EXIT})
  if(CLI_STDOUT)
    if(NOT IS_ABSOLUTE ${CLI_STDOUT})
      set(CLI_STDOUT ${cli_dir}/expected/${CLI_STDOUT})
    endif()
    list(APPEND defines -DEXPECT_STDOUT=${CLI_STDOUT})
  endif()
  foreach(option STDOUT_REGEX STDERR_REGEX)
    if(CLI_${option})
      # Escaped, so that a semicolon in a regex does not split it in two.
      string(REPLACE ";" "\\;" regex "${CLI_${option}}")
      list(APPEND defines "-D${option}=${regex}")
    endif()
  endforeach()
  if(CLI_INPUT)
    list(APPEND defines -DINPUT=${cli_dir}/${CLI_INPUT})
  endif()
  if(CLI_NEEDS_FILE)
    list(APPEND defines -DNEEDS_FILE=${CLI_NEEDS_FILE})
  endif()
  add_test(NAME blockhost.${name}
    COMMAND ${CMAKE_COMMAND} ${defines} -P ${cli_dir}/run_cli.cmake -- ${CLI_PROGRAM}
      ${CLI_ARGS}
    WORKING_DIRECTORY ${CLI_IN})
  set_tests_properties(blockhost.${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
endfunction()

# Every row of check's report, in order, whatever the library prints, forges
# or leaves behind.
set(CHECK_ROWS confinement exports "library name" sections imports "windows loader" loading convention
  counts names memory "no state" exceptions threads formula unloading streams)

# whole_report(VAR [SUMMARY re | NO_SUMMARY] [CUT_SHORT] ROWS [row verdict reason]...):
# a regex for the whole of check's output: its first line, each row with the
# verdict and reason given or with any, then the summary line (SUMMARY, or any
# tally). A reason is where the row's text begins, or all of it if it ends in
# $. With NO_SUMMARY the report ends after its last row; with CUT_SHORT it may
# end anywhere after the last row given.
function(whole_report var)
  cmake_parse_arguments(PARSE_ARGV 1 REPORT "NO_SUMMARY;CUT_SHORT" "SUMMARY" "ROWS")
  list(LENGTH REPORT_ROWS count)
  math(EXPR odd "${count} % 3")
  if(NOT odd EQUAL 0)
    message(FATAL_ERROR "whole_report: rows come as row, verdict and reason: ${REPORT_ROWS}")
  endif()
  set(regex "^[^\n]+")
  set(rows_left ${count})
  foreach(row IN LISTS CHECK_ROWS)
    if(REPORT_CUT_SHORT AND rows_left EQUAL 0)
      set(${var} "${regex}\n" PARENT_SCOPE)
      return()
    endif()
    # One space, then anything: " +[^\n]*" would give a report that does not
    # match as many ways to fail as there are spaces on each of its lines,
    # which CMake's regexes try one by one for minutes. (They have ten
    # groups at most.)
    set(line "[A-Z]+  ${row} [^\n]*")
    # By index: a reason may hold a semicolon, which list(POP_FRONT) would
    # take for the end of it.
    foreach(at RANGE 0 ${count} 3)
      if(at EQUAL count)
        break()
      endif()
      list(GET REPORT_ROWS ${at} name)
      if(name STREQUAL row)
        math(EXPR verdict_at "${at} + 1")
        math(EXPR reason_at "${at} + 2")
        list(GET REPORT_ROWS ${verdict_at} verdict)
        list(GET REPORT_ROWS ${reason_at} reason)
        if(reason MATCHES "^(.*)\\$$")
          set(line "${verdict}  ${row} +${CMAKE_MATCH_1}")
        elseif(reason MATCHES "\\[\\^\n\\]\\*$")
          set(line "${verdict}  ${row} +${reason}")  # any text after it already
        else()
          set(line "${verdict}  ${row} +${reason}[^\n]*")
        endif()
        math(EXPR rows_left "${rows_left} - 3")
      endif()
    endforeach()
    string(APPEND regex "\n${line}")
  endforeach()
  if(rows_left GREATER 0)
    message(FATAL_ERROR "whole_report: a row given is none of check's: ${REPORT_ROWS}")
  endif()
  if(REPORT_CUT_SHORT)
    string(APPEND regex "\n")
  elseif(REPORT_NO_SUMMARY)
    string(APPEND regex "\n$")
  elseif(NOT "${REPORT_SUMMARY}" STREQUAL "")
    string(APPEND regex "\n${REPORT_SUMMARY}\n$")
  else()
    string(APPEND regex "\n[0-9]+ passed, [0-9]+ failed[^\n]*\n$")
  endif()
  set(${var} "${regex}" PARENT_SCOPE)
endfunction()
