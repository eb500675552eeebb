# What the SDK as installed refuses of an author's repository: installed
# from this build into a prefix of its own, then a copy of
# examples/external-block with its block's folder renamed, configured
# against it; the configure must stop with MESSAGE.
#
#   cmake -DBUILD_DIR=build/native -DEXAMPLE=examples/external-block
#         -DWORK_DIR=dir -DBLOCK=name -DMESSAGE=regex -P sdk_refusals.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(COPY ${EXAMPLE}/ DESTINATION ${WORK_DIR}/source)
file(RENAME ${WORK_DIR}/source/blocks/midpoint ${WORK_DIR}/source/blocks/${BLOCK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/source -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DBLOCKS_OTHER_BUILDS=OFF
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(status EQUAL 0)
  message(FATAL_ERROR "a block named ${BLOCK} was accepted:\n${output}")
endif()
string(REGEX REPLACE "[ \n]+" " " output "${output}")  # as CMake wraps a message
if(NOT output MATCHES "${MESSAGE}")
  message(FATAL_ERROR "the configure did not say \"${MESSAGE}\":\n${output}")
endif()
