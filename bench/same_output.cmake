# The C program that the benchmark times calc against writes what calc
# writes, byte for byte, on a small signal of everyday and special values.
#
#   cmake -DSIGNAL=FILE -DPROGRAM=FILE -DWORK=DIR -P same_output.cmake -- BLOCKHOST LIBRARY
# (PROGRAM and BLOCKHOST each after the emulator, if any, in EMULATOR.)
include(${CMAKE_CURRENT_LIST_DIR}/../tests/cli/command_after_dashes.cmake)
command_after_dashes(calc)

file(MAKE_DIRECTORY ${WORK})
list(POP_BACK calc library)
execute_process(COMMAND ${calc} calc ${library} --csv ${SIGNAL} OUTPUT_FILE ${WORK}/calc.csv
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "calc: exit status ${status}")
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} INPUT_FILE ${SIGNAL} OUTPUT_FILE ${WORK}/program.csv
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM}: exit status ${status}")
endif()
file(READ ${WORK}/calc.csv calc_bytes HEX)
file(READ ${WORK}/program.csv program_bytes HEX)
if(calc_bytes STREQUAL "" OR NOT calc_bytes STREQUAL program_bytes)
  file(READ ${WORK}/calc.csv calc_text)
  file(READ ${WORK}/program.csv program_text)
  message(FATAL_ERROR "the outputs differ\n--- calc\n${calc_text}--- the C program\n${program_text}")
endif()
