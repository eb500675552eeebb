# Runs every example of the Windows package's README.txt (a line "  > COMMAND"
# and the indented lines after it, up to a blank line) in a copy of the
# package's folder, and fails unless each command exits with status 0 and
# prints what the README shows. A line "..." of the README stands for any
# number of lines, and "..." within a line for any text. A command that ends
# with "> FILE" writes its output to FILE in the folder, and shows nothing.
# "other\" is a folder beside the DLLs with another build of them: the same
# bytes, as the sources rebuild the same. With -DZIP, the package is that
# zip, unpacked as a user would, its one folder as it is.
#
#   cmake -DDIST_DIR=... -DWORK_DIR=... -DEMULATOR=... -P readme_txt_examples.cmake
#   cmake -DZIP=... -DWORK_DIR=... -DEMULATOR=... -P readme_txt_examples.cmake
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
if(ZIP)
  file(ARCHIVE_EXTRACT INPUT ${ZIP} DESTINATION ${WORK_DIR})
  file(GLOB folder LIST_DIRECTORIES true ${WORK_DIR}/*)
  list(LENGTH folder count)
  if(NOT count EQUAL 1 OR NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "${ZIP} does not unpack to one folder: ${folder}")
  endif()
else()
  set(folder ${WORK_DIR}/package)
  file(COPY ${DIST_DIR}/ DESTINATION ${folder})
  file(GLOB libraries ${folder}/*.dll)
  file(COPY ${libraries} DESTINATION ${folder}/other)
endif()

file(READ ${folder}/README.txt readme)
string(REPLACE "\r\n" "\n" readme "${readme}")
# A semicolon (a European CSV line shown) would split CMake's lists: held
# as a word of its own until each line is used.
string(REPLACE ";" "@SEMICOLON@" readme "${readme}")
string(REGEX MATCHALL "\n  > [^\n]+(\n  [^\n]+)*" examples "${readme}")
if(NOT examples)
  message(FATAL_ERROR "README.txt has no example")
endif()

# The regular expression that the output must match, from the example's lines.
function(expected_output lines out)
  set(regex "^")
  foreach(line IN LISTS lines)
    if(line STREQUAL "...")
      string(APPEND regex "([^\n]*\n)*")
    else()
      string(REGEX REPLACE "([][.+*?^$()|\\\\])" "\\\\\\1" line "${line}")
      # Within a line, "..." stands for any text (a seed that differs each run).
      string(REPLACE "\\.\\.\\." "[^\n]*" line "${line}")
      string(REPLACE "@SEMICOLON@" ";" line "${line}")
      string(APPEND regex "${line}\n")
    endif()
  endforeach()
  set(${out} "${regex}$" PARENT_SCOPE)
endfunction()

set(problems)
set(count 0)
foreach(example IN LISTS examples)
  string(REGEX REPLACE "^\n  > " "" example "${example}")
  string(REPLACE "\n  " ";" lines "${example}")
  list(POP_FRONT lines command_line)
  string(REPLACE "@SEMICOLON@" "\\;" command_line "${command_line}")
  separate_arguments(command WINDOWS_COMMAND "${command_line}")
  list(POP_FRONT command program)
  set(into OUTPUT_VARIABLE output)
  list(LENGTH command words)
  list(FIND command ">" redirect)
  if(redirect GREATER_EQUAL 0)
    math(EXPR file_at "${redirect} + 1")
    math(EXPR last "${words} - 1")
    if(NOT file_at EQUAL last)
      message(FATAL_ERROR "README.txt: ${command_line}: \"> FILE\" ends a command")
    endif()
    list(GET command ${file_at} file)
    list(SUBLIST command 0 ${redirect} command)
    set(into OUTPUT_FILE ${folder}/${file})
    set(output "")
  endif()
  execute_process(COMMAND ${EMULATOR} ${folder}/${program}.exe ${command}
    WORKING_DIRECTORY ${folder} RESULT_VARIABLE status ${into} ERROR_VARIABLE errors)
  string(REPLACE "\r\n" "\n" output "${output}")
  expected_output("${lines}" regex)
  if(NOT status EQUAL 0)
    list(APPEND problems "${command_line}: exit status ${status}\n${output}${errors}")
  elseif(NOT output MATCHES "${regex}")
    list(APPEND problems "${command_line}: printed\n${output}where README.txt shows\n  ${example}")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
if(problems)
  list(JOIN problems "\n" report)
  message(FATAL_ERROR "README.txt's examples differ from what the programs print:\n${report}")
endif()
message(STATUS "${count} examples of README.txt print what it shows")
