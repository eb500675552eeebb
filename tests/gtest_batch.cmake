# gtest_batch_tests(TARGET [TEST_PREFIX prefix] [TEST_FILTER filter]
#                   [DISCOVERY_TIMEOUT seconds] [CTEST_DIRECTORY dir]):
# the cases of the GoogleTest program TARGET as CTest tests, each named as
# gtest_discover_tests names it and passing, failing or skipping as the
# case does, but run several to a process. Under Wine, and under ASan, a
# process's start costs more than most cases: so a test of its own runs each
# shard of about a hundred cases at once (GoogleTest's sharding), and each
# case's test, which needs it (a fixture), reads the case's outcome and
# output from what that run recorded, with nothing but a shell (gtest-batch
# beside this file says how, and when a case runs alone instead).
#
# As gtest_discover_tests's DISCOVERY_MODE PRE_TEST, the cases are listed
# when CTest starts after the program was built. CTEST_DIRECTORY puts the
# tests in a CTestTestfile.cmake there, for a CTest run of their own,
# rather than in this folder's.
function(gtest_batch_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 BATCH "" "TEST_PREFIX;TEST_FILTER;DISCOVERY_TIMEOUT;CTEST_DIRECTORY"
    "")
  include(GoogleTest)  # the script that lists a program's cases and names them
  if(NOT BATCH_DISCOVERY_TIMEOUT)
    set(BATCH_DISCOVERY_TIMEOUT 120)
  endif()
  get_property(counter TARGET ${target} PROPERTY GTEST_BATCH_COUNTER)
  if(NOT counter)
    set(counter 0)
  endif()
  math(EXPR counter "${counter} + 1")
  set_property(TARGET ${target} PROPERTY GTEST_BATCH_COUNTER ${counter})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_batch${counter})
  if(BATCH_CTEST_DIRECTORY)
    set(base ${BATCH_CTEST_DIRECTORY}/${target})
  endif()
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  set(program $<TARGET_FILE:${target}>)
  set(tests_file ${base}_tests.cmake)
  set(module ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
  string(CONCAT content
    "if(EXISTS [==[${program}]==])\n"
    "  if(NOT EXISTS [==[${tests_file}]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${program}]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${module}]==])\n"
    "    include([==[${module}]==])\n"
    "    gtest_batch_discover(\n"
    "      TARGET [==[${target}]==]\n"
    "      PROGRAM [==[${program}]==]\n"
    "      EMULATOR [==[${emulator}]==]\n"
    "      RUNNER [==[${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gtest-batch]==]\n"
    "      RECORDS [==[${base}_records]==]\n"
    "      TEST_PREFIX [==[${BATCH_TEST_PREFIX}]==]\n"
    "      TEST_FILTER [==[${BATCH_TEST_FILTER}]==]\n"
    "      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "      DISCOVERY_TIMEOUT [==[${BATCH_DISCOVERY_TIMEOUT}]==]\n"
    "      ADD_TESTS_SCRIPT [==[${_GOOGLETEST_DISCOVER_TESTS_SCRIPT}]==]\n"
    "      TESTS_FILE [==[${tests_file}]==])\n"
    "  endif()\n"
    "  include([==[${tests_file}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT "${content}")
  if(BATCH_CTEST_DIRECTORY)
    file(WRITE ${BATCH_CTEST_DIRECTORY}/CTestTestfile.cmake "include([==[${base}_include.cmake]==])\n")
  else()
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
  endif()
endfunction()

# Run by CTest as it starts: the cases' tests as CMake's own discovery writes
# them, with the runner before the program, then the shards' tests, and
# each case's need of its shard's.
function(gtest_batch_discover)
  set(shard_size 100)
  # A shard runs for seconds; past this the cases it has not finished run
  # alone, each within its own test's time limit.
  set(time_limit 300)
  cmake_parse_arguments(PARSE_ARGV 0 BATCH ""
    "TARGET;PROGRAM;RUNNER;RECORDS;TEST_PREFIX;TEST_FILTER;WORKING_DIRECTORY;DISCOVERY_TIMEOUT;ADD_TESTS_SCRIPT;TESTS_FILE"
    "EMULATOR")
  include(${BATCH_ADD_TESTS_SCRIPT})
  # The listing goes through the runner too, which runs it as it is.
  gtest_discover_tests_impl(
    TEST_EXECUTABLE "${BATCH_PROGRAM}"
    TEST_EXECUTOR ${BATCH_RUNNER} case ${BATCH_RECORDS} ${BATCH_EMULATOR}
    TEST_WORKING_DIR "${BATCH_WORKING_DIRECTORY}"
    TEST_PREFIX "${BATCH_TEST_PREFIX}"
    TEST_FILTER "${BATCH_TEST_FILTER}"
    TEST_LIST ${BATCH_TARGET}_TESTS
    CTEST_FILE "${BATCH_TESTS_FILE}"
    TEST_DISCOVERY_TIMEOUT ${BATCH_DISCOVERY_TIMEOUT})

  # Each add_test line there names a case ([=[name]=], its guard as long as
  # the names need) and gives its filter, GoogleTest's name of it.
  file(READ "${BATCH_TESTS_FILE}" written)
  string(ASCII 1 semicolon)
  string(REPLACE ";" "${semicolon}" written "${written}")
  string(REGEX MATCHALL "(^|\n)add_test\\([^\n]*" lines "${written}")
  set(names)
  set(filters)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n" "" line "${line}")
    if(NOT line MATCHES "^add_test\\((\\[=*\\[)")
      message(FATAL_ERROR "gtest_batch: not a case's test: ${line}")
    endif()
    string(REPLACE "[" "]" close "${CMAKE_MATCH_1}")
    string(FIND "${line}" "${close}" end)
    string(LENGTH "${close}" close_length)
    math(EXPR length "${end} + ${close_length} - 9")
    string(SUBSTRING "${line}" 9 ${length} name)
    if(NOT line MATCHES " \\[==\\[--gtest_filter=([^]]+)\\]==\\] --gtest_also_run_disabled_tests")
      message(FATAL_ERROR "gtest_batch: no filter in ${line}")
    endif()
    set(filter "${CMAKE_MATCH_1}")
    # GoogleTest runs a disabled case only when asked to, which a shard is
    # not: it counts in no shard.
    if(filter MATCHES "^([^.]*/)?DISABLED_" OR filter MATCHES "\\.([^.]*/)?DISABLED_")
      continue()
    endif()
    list(APPEND names "${name}")
  endforeach()

  list(LENGTH names count)
  if(count EQUAL 0)
    return()
  endif()
  math(EXPR shards "(${count} + ${shard_size} - 1) / ${shard_size}")
  set(script "")
  # GoogleTest's shards take the cases that run in turn: the Nth to shard N
  # modulo the shards' count.
  set(index 0)
  foreach(name IN LISTS names)
    math(EXPR shard "${index} % ${shards} + 1")
    string(APPEND script "set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "
      "[==[${BATCH_TEST_PREFIX}${BATCH_TARGET}.batch_${shard}_of_${shards}]==])\n")
    math(EXPR index "${index} + 1")
  endforeach()
  set(filter "")
  if(BATCH_TEST_FILTER)
    set(filter "[==[--gtest_filter=${BATCH_TEST_FILTER}]==]")
  endif()
  set(command "")
  foreach(argument IN LISTS BATCH_EMULATOR ITEMS "${BATCH_PROGRAM}")
    string(APPEND command " [==[${argument}]==]")
  endforeach()
  math(EXPR timeout "${time_limit} + 60")
  math(EXPR cost "${count} / ${shards}")
  foreach(shard RANGE 1 ${shards})
    math(EXPR index "${shard} - 1")
    set(name "[==[${BATCH_TEST_PREFIX}${BATCH_TARGET}.batch_${shard}_of_${shards}]==]")
    string(APPEND script
      "add_test(${name} [==[${BATCH_RUNNER}]==] run [==[${BATCH_RECORDS}]==] ${index} ${shards} "
      "${time_limit}${command} ${filter})\n"
      "set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${name} "
      "WORKING_DIRECTORY [==[${BATCH_WORKING_DIRECTORY}]==] TIMEOUT ${timeout} COST ${cost})\n")
  endforeach()
  string(REPLACE "${semicolon}" ";" script "${script}")
  file(APPEND "${BATCH_TESTS_FILE}" "${script}")
endfunction()
