# The notices check on a program that links UNNAMED, an archive no section
# names: it must fail and name that archive as the one file not named; with
# a section for the archive added to a copy of the notices, it must pass.
#
#   cmake -DCHECK=linked_notices.cmake -DUNNAMED=... -DWORK_DIR=... <its options> -P unnamed_library.cmake
set(check_options)
foreach(option IN ITEMS BINARY PLATFORM RECORD SOURCE_DIR BUILD_DIR NINJA)
  list(APPEND check_options -D${option}=${${option}})
endforeach()
file(REAL_PATH ${UNNAMED} unnamed)

execute_process(COMMAND ${CMAKE_COMMAND} ${check_options} -DNOTICES=${NOTICES} -P ${CHECK}
  RESULT_VARIABLE status ERROR_VARIABLE stderr OUTPUT_VARIABLE stdout)
string(REGEX MATCHALL "not named: [^\n]+" unnamed_lines "${stderr}")
if(status EQUAL 0 OR NOT unnamed_lines STREQUAL "not named: ${unnamed}")
  message(FATAL_ERROR "expected a failure naming ${unnamed} alone, got exit status ${status}:\n"
    "${stdout}${stderr}")
endif()

file(READ ${NOTICES} notices)
set(rule "------------------------------------------------------------------------")
file(WRITE ${WORK_DIR}/notices_naming_the_archive
  "${notices}\n${rule}\nThe archive of the test\nIn: ${PLATFORM}\nFiles: ${unnamed}\n${rule}\n")
execute_process(COMMAND ${CMAKE_COMMAND} ${check_options}
    -DNOTICES=${WORK_DIR}/notices_naming_the_archive -P ${CHECK}
  RESULT_VARIABLE status ERROR_VARIABLE stderr OUTPUT_VARIABLE stdout)
if(NOT status EQUAL 0 OR NOT stdout MATCHES "1 files of The archive of the test")
  message(FATAL_ERROR "expected a pass with the archive named, got exit status ${status}:\n"
    "${stdout}${stderr}")
endif()
message(STATUS "${unnamed}: refused while no section names it, taken once one does")
