# The tests every block gets, wherever its folder is: the contract bound by
# name and by ordinal, the calls' memory, the worked examples, the MPFR
# oracle and, on Windows, the image as the loader maps it. Used by tests/
# for the blocks of this repository and by the installed SDK for an author's.
#
# Included once per build: it adds GoogleTest, the test programs' main
# (test_main) and gtest_batch_tests, which registers their cases.
set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest)")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(${CMAKE_CURRENT_LIST_DIR}/gtest_batch.cmake)
# The test programs' main, GoogleTest's with what a run under Wine needs.
add_library(test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/test_main.cpp)
target_link_libraries(test_main PUBLIC GTest::gtest PRIVATE project_warnings)

# add_block_oracle(REGISTRY target BLOCKS name...): the expected results of
# the blocks, computed with MPFR from the definitions in REGISTRY (made by
# add_block_registry), into ORACLE_DIR, which it sets in the caller's scope.
# A cross build cannot run MPFR: it reads the tables of a native build from
# the cache variable ORACLE_DIR.
function(add_block_oracle)
  set(battery_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  cmake_parse_arguments(PARSE_ARGV 0 ORACLE "" "REGISTRY" "BLOCKS")
  if(CMAKE_CROSSCOMPILING)
    set(ORACLE_DIR "" CACHE PATH "Oracle tables written by the native build")
    if(NOT ORACLE_DIR)
      message(FATAL_ERROR "ORACLE_DIR must name the native build's oracle folder")
    endif()
    return()
  endif()
  find_library(MPFR_LIBRARY mpfr REQUIRED)
  find_library(GMP_LIBRARY gmp REQUIRED)
  find_path(MPFR_INCLUDE_DIR mpfr.h REQUIRED)
  add_executable(generate_oracle ${battery_dir}/oracle/generate_oracle.cpp)
  target_include_directories(generate_oracle PRIVATE ${MPFR_INCLUDE_DIR} ${battery_dir})
  target_link_libraries(generate_oracle PRIVATE block_host ${ORACLE_REGISTRY} ${MPFR_LIBRARY}
    ${GMP_LIBRARY} project_warnings)
  set(directory ${CMAKE_BINARY_DIR}/oracle)
  set(tables)
  foreach(block IN LISTS ORACLE_BLOCKS)
    list(APPEND tables ${directory}/${block}.txt)
  endforeach()
  add_custom_command(OUTPUT ${tables}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
    COMMAND generate_oracle ${directory}
    DEPENDS generate_oracle
    COMMENT "Computing expected block results with MPFR")
  add_custom_target(oracle_tables ALL DEPENDS ${tables})
  set(ORACLE_DIR ${directory} PARENT_SCOPE)
endfunction()

# add_block_tests(TARGET REGISTRY target BLOCKS name... [SOURCES file...]
#                 [TEST_PREFIX prefix] [FILES name=file... DEPENDS target...]
#                 [TEST_FILTER filter]): the test program TARGET of the
# battery over BLOCKS (each added by add_block, and known to REGISTRY), with
# SOURCES of further tests, its tests discovered for CTest. FILES names
# another library of a block than its target's (one written in Pascal),
# made by the targets DEPENDS; TEST_FILTER (GoogleTest's) picks the tests
# that apply to them. ORACLE_DIR must be set (add_block_oracle).
function(add_block_tests target)
  set(battery_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  cmake_parse_arguments(PARSE_ARGV 1 TESTS "" "REGISTRY;TEST_PREFIX;TEST_FILTER"
    "BLOCKS;SOURCES;FILES;DEPENDS")
  set(BLOCK_FILE_ENTRIES "")
  foreach(block IN LISTS TESTS_BLOCKS)
    set(file $<TARGET_FILE:${block}>)
    foreach(entry IN LISTS TESTS_FILES)
      if(entry MATCHES "^${block}=(.+)$")
        set(file ${CMAKE_MATCH_1})
      endif()
    endforeach()
    string(APPEND BLOCK_FILE_ENTRIES "      {\"${block}\", \"${file}\"},\n")
  endforeach()
  set(files ${CMAKE_CURRENT_BINARY_DIR}/${target}_files.cpp)
  configure_file(${battery_dir}/block_files.cpp.in ${files}.gen @ONLY)
  file(GENERATE OUTPUT ${files} INPUT ${files}.gen)

  set(battery contract_test.cpp constants_test.cpp examples_test.cpp input_coverage_test.cpp
    oracle_test.cpp)
  if(WIN32)
    list(APPEND battery image_test.cpp)
  endif()
  list(TRANSFORM battery PREPEND ${battery_dir}/)
  add_executable(${target} ${battery} ${TESTS_SOURCES} ${files})
  if(WIN32)
    # The version resource read back through the Windows API, apart from
    # blockhost's own reader.
    target_link_libraries(${target} PRIVATE version)
    target_compile_definitions(${target} PRIVATE BLOCKS_VERSION="${PROJECT_VERSION}"
      BLOCKS_VERSION_MAJOR=${PROJECT_VERSION_MAJOR} BLOCKS_VERSION_MINOR=${PROJECT_VERSION_MINOR}
      BLOCKS_VERSION_PATCH=${PROJECT_VERSION_PATCH})
  endif()
  target_include_directories(${target} PRIVATE ${battery_dir})
  target_compile_definitions(${target} PRIVATE ORACLE_DIR="${ORACLE_DIR}")
  target_link_libraries(${target} PRIVATE block_host code_scan contract_check ${TESTS_REGISTRY}
    test_main project_warnings)
  add_dependencies(${target} ${TESTS_BLOCKS} ${TESTS_DEPENDS})
  set(filter "")
  if(TESTS_TEST_FILTER)
    set(filter TEST_FILTER ${TESTS_TEST_FILTER})
  endif()
  gtest_batch_tests(${target} TEST_PREFIX "${TESTS_TEST_PREFIX}" ${filter})
endfunction()
