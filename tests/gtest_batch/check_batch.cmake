# cmake -DCHECK=reports|crash -DCTEST=ctest -DDIRECTORY=dir -DSOURCE=batch_fixture.cpp
#       -P check_batch.cmake
#
# Runs CTest in DIRECTORY, on the fixture's cases of one suite, and checks
# what it reports of each: its outcome, its output (with --output-on-failure
# a failure's own), and from the count each case prints, which cases ran in
# one process. reports: a failing, a skipping and a passing case, from one
# batch; run again with --repeat, a case really runs again; and without the
# batch, a case runs alone, never reading what an earlier run recorded.
# crash: the case that crashes the batch fails, saying so; the cases after
# it each run alone, and fail or pass as they do.
function(run_ctest)
  file(REMOVE ${DIRECTORY}/Testing/Temporary/LastTest.log)
  execute_process(COMMAND ${CTEST} --test-dir ${DIRECTORY} --output-on-failure ${ARGN}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  file(READ ${DIRECTORY}/Testing/Temporary/LastTest.log log)
  string(REPLACE "\r" "" output "${output}")
  string(REPLACE "\r" "" log "${log}")
  string(REPLACE ";" "," log "${log}")  # one run of a test, one item of a list
  set(output "${output}" PARENT_SCOPE)
  set(log "${log}" PARENT_SCOPE)
  set(status "${status}" PARENT_SCOPE)
  string(JOIN " " command ctest ${ARGN})
  set(command "${command}" PARENT_SCOPE)
endfunction()

function(fail why)
  message(FATAL_ERROR "${command}: ${why}\n${output}")
endfunction()

# CTest's line for case NAME says OUTCOME (Passed, ***Failed, ***Skipped).
function(expect_outcome name outcome)
  string(REPLACE "." "\\." pattern "${name}")
  string(REPLACE "*" "\\*" outcome_pattern "${outcome}")
  if(NOT output MATCHES "Test +#[0-9]+: ${pattern} \\.+ *${outcome_pattern}")
    fail("${name} is not reported ${outcome}")
  endif()
endfunction()

# The counts case NAME printed, in the order of its runs, in the log of the run.
function(counts_of name variable)
  string(REPLACE "." "\\." pattern "${name}")
  string(REGEX MATCHALL "Test: ${pattern}\n[^<]*<end of output>" runs "${log}")
  set(counts)
  foreach(run IN LISTS runs)
    if(run MATCHES "cases run by this process: ([0-9]+)")
      list(APPEND counts ${CMAKE_MATCH_1})
    else()
      list(APPEND counts none)
    endif()
  endforeach()
  set(${variable} "${counts}" PARENT_SCOPE)
endfunction()

function(expect_counts name expected)
  counts_of(${name} counts)
  if(NOT counts STREQUAL expected)
    fail("${name} printed the counts '${counts}', not '${expected}'")
  endif()
endfunction()

# What --output-on-failure shows of failing case NAME: its lines, up to the next test's.
function(failure_output name variable)
  string(REPLACE "." "\\." pattern "${name}")
  if(NOT output MATCHES "Test +#[0-9]+: ${pattern} \\.+ *\\*\\*\\*Failed[^\n]*\n(.*)")
    fail("${name} is not reported failed")
  endif()
  string(REGEX REPLACE "\n *(Start +[0-9]+|[0-9]+/[0-9]+ Test +#).*" "" shown "${CMAKE_MATCH_1}")
  set(${variable} "${shown}" PARENT_SCOPE)
endfunction()

if(CHECK STREQUAL "reports")
  run_ctest()
  if(status EQUAL 0)
    fail("passed, with a failing case among the tests")
  endif()
  expect_outcome(Reports.Passes Passed)
  expect_outcome(Reports.Skips ***Skipped)
  # The failing case is named, with its failure's file, line and message.
  if(NOT output MATCHES "The following tests FAILED:\n[^\n]* - Reports\\.Fails \\(Failed\\)\n")
    fail("the failed tests are not Reports.Fails alone")
  endif()
  file(READ ${SOURCE} source)
  string(FIND "${source}" "// the failing line" at)
  string(SUBSTRING "${source}" 0 ${at} before)
  string(REGEX REPLACE "[^\n]" "" breaks "${before}")
  string(LENGTH "${breaks}" line)
  math(EXPR line "${line} + 1")
  failure_output(Reports.Fails shown)
  if(NOT shown MATCHES "batch_fixture\\.cpp:${line}: Failure\n" OR
     NOT shown MATCHES "the failure this case reports")
    fail("Reports.Fails does not show its failure at batch_fixture.cpp:${line}")
  endif()
  # All three in one process, in the order they are written.
  expect_counts(Reports.Fails 1)
  expect_counts(Reports.Skips 2)
  expect_counts(Reports.Passes 3)

  # Repeated, a case runs again, alone.
  run_ctest(-R "^Reports\\.Passes$" --repeat until-fail:2)
  expect_outcome(Reports.Passes Passed)
  expect_counts(Reports.Passes "3;1")
  # Without its batch, a case runs alone: the record of it that the run
  # before made (it ran the whole batch) is not this run's.
  run_ctest(-R "^Reports\\.Skips$" -FS ".*")
  expect_outcome(Reports.Skips ***Skipped)
  expect_counts(Reports.Skips 1)
elseif(CHECK STREQUAL "crash")
  run_ctest()
  expect_outcome(Crash.RunsBeforeTheCrash Passed)
  expect_counts(Crash.RunsBeforeTheCrash 1)
  failure_output(Crash.Aborts shown)
  if(NOT shown MATCHES "the program ended with status [1-9][0-9]* while this case ran")
    fail("Crash.Aborts does not show that the program ended in it")
  endif()
  expect_counts(Crash.Aborts 2)
  # The cases after it, each in a process of its own.
  expect_outcome(Crash.PassesAfterTheCrash Passed)
  expect_counts(Crash.PassesAfterTheCrash 1)
  failure_output(Crash.FailsAfterTheCrash shown)
  if(NOT shown MATCHES "the failure of a case after the crash")
    fail("Crash.FailsAfterTheCrash does not show its own failure")
  endif()
  expect_counts(Crash.FailsAfterTheCrash 1)
else()
  message(FATAL_ERROR "CHECK is reports or crash, not '${CHECK}'")
endif()
