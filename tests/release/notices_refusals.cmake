# The notices check on a link that the notices do not cover must fail, and
# say what is missing; once the notices cover it, it must pass.
#
# CASE unnamed_archive: a program linking UNNAMED, an archive no section
#   names: the check names that archive as the one file not named; a section
#   naming it makes the check pass.
# CASE header_only_library: blockhost, with the notices' CLI11 section left
#   out: every file not named is one of CLI11's headers (compiled into
#   blockhost, not linked as a library).
# CASE platform: blockhost, with the MinGW-w64 or GNU C library section not
#   saying it is in PLATFORM: the check says so.
#
#   cmake -DCASE=... -DCHECK=linked_notices.cmake [-DUNNAMED=...] -DWORK_DIR=...
#         <the check's options> -P notices_refusals.cmake
cmake_policy(VERSION 3.25)
set(check_options)
foreach(option IN ITEMS BINARY PLATFORM RECORD SOURCE_DIR BUILD_DIR NINJA)
  list(APPEND check_options -D${option}=${${option}})
endforeach()
set(rule "------------------------------------------------------------------------")
file(READ ${NOTICES} notices)

# run_check(NOTICES_TEXT): the check's exit status and output, with the
# notices given.
function(run_check text)
  file(WRITE ${WORK_DIR}/notices_${CASE} "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} ${check_options} -DNOTICES=${WORK_DIR}/notices_${CASE}
      -P ${CHECK}
    RESULT_VARIABLE status ERROR_VARIABLE stderr OUTPUT_VARIABLE stdout)
  string(REGEX MATCHALL "not named: [^\n]+" unnamed "${stderr}")
  set(status ${status} PARENT_SCOPE)
  set(output "${stdout}${stderr}" PARENT_SCOPE)
  set(unnamed "${unnamed}" PARENT_SCOPE)
endfunction()

# The notices without the section whose title starts with TITLE.
function(without_section title out)
  string(FIND "${notices}" "${rule}\n${title}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${NOTICES} has no section \"${title}\"")
  endif()
  string(SUBSTRING "${notices}" 0 ${start} before)
  math(EXPR after_heading "${start} + 73")
  string(SUBSTRING "${notices}" ${after_heading} -1 rest)
  string(FIND "${rest}" "${rule}\n" heading_end)          # the rule below the heading
  math(EXPR body "${heading_end} + 73")
  string(SUBSTRING "${rest}" ${body} -1 rest)
  string(FIND "${rest}" "${rule}\n" next)                  # the next section
  if(next EQUAL -1)
    set(rest "")
  else()
    string(SUBSTRING "${rest}" ${next} -1 rest)
  endif()
  set(${out} "${before}${rest}" PARENT_SCOPE)
endfunction()

if(CASE STREQUAL "unnamed_archive")
  file(REAL_PATH ${UNNAMED} unnamed_archive)
  run_check("${notices}")
  if(status EQUAL 0 OR NOT unnamed STREQUAL "not named: ${unnamed_archive}")
    message(FATAL_ERROR "expected a failure naming ${unnamed_archive} alone:\n${output}")
  endif()
  run_check("${notices}\n${rule}\nThe archive of the test\nIn: ${PLATFORM}\nFiles: ${unnamed_archive}\n${rule}\n")
  if(NOT status EQUAL 0 OR NOT output MATCHES "1 files of The archive of the test")
    message(FATAL_ERROR "expected a pass with the archive named:\n${output}")
  endif()
elseif(CASE STREQUAL "header_only_library")
  without_section("CLI11" text)
  run_check("${text}")
  set(others ${unnamed})
  list(FILTER others EXCLUDE REGEX "^not named: /usr/include/CLI/[^/]+\\.hpp$")
  if(status EQUAL 0 OR NOT unnamed OR others)
    message(FATAL_ERROR "expected a failure naming CLI11's headers alone:\n${output}")
  endif()
elseif(CASE STREQUAL "platform")
  set(runtime lib/x86_64-linux-gnu)  # the GNU C library's folder
  if(PLATFORM MATCHES "^win32")
    set(runtime i686-w64-mingw32)  # MinGW-w64's
  endif()
  string(REGEX MATCH "\nIn: [^\n]+\nFiles: /usr/${runtime}/" heading "${notices}")
  string(REGEX MATCH "^\nIn: ([^\n]+)" in_line "${heading}")
  separate_arguments(platforms UNIX_COMMAND "${CMAKE_MATCH_1}")
  if(NOT PLATFORM IN_LIST platforms)
    message(FATAL_ERROR "no section of ${NOTICES} for the C runtime of ${PLATFORM}")
  endif()
  list(REMOVE_ITEM platforms ${PLATFORM})
  list(APPEND platforms elsewhere)
  list(JOIN platforms " " platforms)
  string(REPLACE "${in_line}\n" "\nIn: ${platforms}\n" new_heading "${heading}")
  string(REPLACE "${heading}" "${new_heading}" text "${notices}")
  run_check("${text}")
  if(status EQUAL 0 OR NOT output MATCHES "is not said to be in ${PLATFORM}")
    message(FATAL_ERROR "expected a failure for a section not said to be in ${PLATFORM}:\n${output}")
  endif()
else()
  message(FATAL_ERROR "no case ${CASE}")
endif()
message(STATUS "${CASE}: refused, as it must be")
