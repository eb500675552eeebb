# Runs one command and checks how it ended and what it printed.
#
#   cmake -DEXPECT_EXIT=N [-DEXPECT_STDOUT=FILE] [-DSTDOUT_REGEX=RE]
#         [-DSTDERR_REGEX=RE] [-DINPUT=FILE] [-DNEEDS_FILE=FILE]
#         -P run_cli.cmake -- COMMAND...
#
# A test that NEEDS_FILE made by another build skips while it is missing.
# Output is compared with line ends normalised: programs under Wine write CRLF.
include(${CMAKE_CURRENT_LIST_DIR}/command_after_dashes.cmake)
command_after_dashes(command)

if(DEFINED NEEDS_FILE AND NOT EXISTS "${NEEDS_FILE}")
  message("skipped: ${NEEDS_FILE} is not built")
  return()
endif()

set(input_option)
if(DEFINED INPUT)
  set(input_option INPUT_FILE ${INPUT})
endif()
execute_process(COMMAND ${command} ${input_option}
  OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr RESULT_VARIABLE exit_status)
string(REPLACE "\r\n" "\n" stdout "${stdout}")
string(REPLACE "\r\n" "\n" stderr "${stderr}")

set(problems)
if(NOT exit_status STREQUAL EXPECT_EXIT)
  list(APPEND problems "exit status ${exit_status}, expected ${EXPECT_EXIT}")
endif()
if(DEFINED EXPECT_STDOUT)
  file(READ ${EXPECT_STDOUT} expected)
  if(NOT stdout STREQUAL expected)
    list(APPEND problems "standard output differs from ${EXPECT_STDOUT}")
  endif()
endif()
if(DEFINED STDOUT_REGEX AND NOT stdout MATCHES "${STDOUT_REGEX}")
  list(APPEND problems "standard output does not match: ${STDOUT_REGEX}")
endif()
if(DEFINED STDERR_REGEX AND NOT stderr MATCHES "${STDERR_REGEX}")
  list(APPEND problems "standard error does not match: ${STDERR_REGEX}")
endif()
if(problems)
  list(JOIN problems "\n  " report)
  message(FATAL_ERROR "${command}\n  ${report}\n--- stdout\n${stdout}--- stderr\n${stderr}")
endif()
