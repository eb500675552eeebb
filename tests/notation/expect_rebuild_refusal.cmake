# Builds a folder's block.h as a block library in a project of its own,
# then puts the folder's edited.h in its place, as an author edits a block,
# and builds again: the first build must pass, and the second stop with
# MESSAGE and leave no library, whether the rule broken is checked when the
# build is configured or when the block compiles.
#
#   cmake -DCOMPILER=path -DINTERFACE=dir -DFOLDER=dir -DWORK_DIR=dir
#         -DMESSAGE=regex -P expect_rebuild_refusal.cmake
file(REMOVE_RECURSE ${WORK_DIR})
get_filename_component(block ${FOLDER} NAME)
file(MAKE_DIRECTORY ${WORK_DIR}/source/${block})
file(READ ${FOLDER}/block.h text)
file(WRITE ${WORK_DIR}/source/${block}/block.h "${text}")
file(WRITE ${WORK_DIR}/source/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(rebuild_refusal CXX)
set(CMAKE_CXX_STANDARD 20)
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Werror)
add_subdirectory(\"${INTERFACE}\" interface)
add_block(${block} FOLDER \${CMAKE_SOURCE_DIR}/${block} OUTPUT_DIRECTORY \${CMAKE_BINARY_DIR}/libraries)
")
set(library ${WORK_DIR}/build/libraries/lib${block}.so)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/source -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_BUILD_TYPE=Release
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the project of ${block} did not configure:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS ${library})
  message(FATAL_ERROR "the first build of ${block}, before the edit, made no library:\n${output}")
endif()
# The edit, and no library left from before it.
file(READ ${FOLDER}/edited.h text)
file(WRITE ${WORK_DIR}/source/${block}/block.h "${text}")
file(REMOVE ${library})
# Going on past the first failure, as far as anything else can be built.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build -- -k 0
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(status EQUAL 0)
  message(FATAL_ERROR "${block} built again after the edit:\n${output}")
endif()
if(EXISTS ${library})
  message(FATAL_ERROR "the build refused ${block} but made its library:\n${output}")
endif()
string(REGEX REPLACE "[ \n]+" " " output "${output}")  # as CMake wraps a message
if(NOT output MATCHES "${MESSAGE}")
  message(FATAL_ERROR "the second build did not say \"${MESSAGE}\":\n${output}")
endif()
