# The smoke run of a fuzzer: RUNS inputs from seed 1, starting from CORPUS.
# What the run adds goes to SCRATCH, emptied first, so that every run starts
# from the same inputs and ends the same way.
#
#   cmake -DFUZZER=path -DCORPUS=dir -DSCRATCH=dir -DRUNS=n [-DOPTIONS=a;b] -P run_fuzzer.cmake
file(GLOB seeds ${CORPUS}/*)
if(NOT seeds)
  message(FATAL_ERROR "${CORPUS} is empty: the corpus is made by the build")
endif()
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -artifact_prefix=${SCRATCH}/ ${OPTIONS}
    ${SCRATCH} ${CORPUS}
  RESULT_VARIABLE status ERROR_VARIABLE log)
message("${log}")
if(NOT status EQUAL 0)
  get_filename_component(name ${FUZZER} NAME)
  message(FATAL_ERROR "${FUZZER} failed (${status}); the input is in ${SCRATCH}, keep it in "
    "fuzz/regressions/${name}/")
endif()
if(NOT log MATCHES "\nDone ${RUNS} runs ")
  message(FATAL_ERROR "${FUZZER} did not run ${RUNS} inputs")
endif()
