# The SDK as a block author gets it: installed from this build into a prefix
# of its own, then a copy of examples/external-block configured against it
# (nothing of this repository on its paths), built, and its tests run; then
# its block.h edited to break a rule, which the next build must refuse.
#
#   cmake -DBUILD_DIR=build/native -DEXAMPLE=examples/external-block
#         -DWORK_DIR=dir -DSDK_VERSION=x.y.z [-DWINDOWS_BUILDS=ON]
#         -P external_block.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: ${status}")
  endif()
endfunction()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# Each run compiles the same SDK sources four times over, so the compilers go
# through ccache (where installed): CMake takes the launchers from the
# environment in this configure and in each of the other builds it starts.
# The cache keys on paths relative to the work directory, so that another
# checkout's run of this test, in a folder of its own, hits too. The compiled
# files are still this SDK's: ccache hashes every header a file reads.
find_program(CCACHE ccache)
if(CCACHE)
  foreach(language C CXX)
    set(ENV{CMAKE_${language}_COMPILER_LAUNCHER} ${CCACHE})
  endforeach()
  set(ENV{CCACHE_BASEDIR} ${WORK_DIR})
endif()
file(COPY ${EXAMPLE}/ DESTINATION ${WORK_DIR}/source)
run(${CMAKE_COMMAND} -S ${WORK_DIR}/source -B ${WORK_DIR}/build -G Ninja
  -DCMAKE_PREFIX_PATH=${prefix} -DBLOCKS_WINDOWS_BUILDS=${WINDOWS_BUILDS})
# The Windows builds are builds of their own, which take the same limit.
set(ENV{CMAKE_BUILD_PARALLEL_LEVEL} 4)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
# The blockhost built there is the SDK's, whatever the project's version.
execute_process(COMMAND ${WORK_DIR}/build/blocks/blockhost --version OUTPUT_VARIABLE version
  COMMAND_ERROR_IS_FATAL ANY)
if(NOT version STREQUAL "blockhost ${SDK_VERSION}\n")
  message(FATAL_ERROR "blockhost --version printed ${version}")
endif()
# Every platform's tests ran, and passed.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/build --output-on-failure
  --parallel 4 RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the example's tests failed")
endif()
set(platforms linux-x86_64 linux-x86_64-clang)
if(WINDOWS_BUILDS)
  list(APPEND platforms win32 win32-clang)
endif()
foreach(platform IN LISTS platforms)
  set(tests EveryBlock/BlockContract EveryBlock/Oracle. check.midpoint check.lerp)
  if(platform MATCHES "^win32")
    list(APPEND tests EveryBlock/Image)
  endif()
  # Each GCC build's library against Clang's.
  if(platform MATCHES "^(linux-x86_64|win32)$")
    list(APPEND tests compare.other_compiler.midpoint compare.other_compiler.lerp)
  endif()
  # The block written in Pascal, on each run-time library: check against
  # its steps, compare with the block built from its block.h, the C++
  # blocks' battery (its worked examples and version resource among it) and
  # the Pascal host's tests; and the Pascal host on the C++ blocks.
  if(platform STREQUAL "win32")
    foreach(runtime IN ITEMS fpc_rtl minimal_rtl)
      list(APPEND tests pascal.check.lerp.${runtime} pascal.compare.lerp.${runtime}
        pascal.${runtime}.EveryBlock/Examples.LibraryAndStepsGiveTheWorkedResults/lerp
        pascal.${runtime}.EveryBlock/Image.CarriesItsVersionResource/lerp
        pascal.${runtime}.EveryBlock/BlockContract.CalculateIsOneArithmeticInstructionPerStep/lerpByOrdinal
        pascal.pins.lerp.${runtime} pascal.oracle.lerp.${runtime} pascal.exception.lerp.${runtime}
        pascal.minimal_host.lerp.${runtime})
    endforeach()
    list(APPEND tests pascal.oracle.midpoint pascal.oracle.lerp)
  endif()
  foreach(test IN LISTS tests)
    string(REGEX REPLACE "([.+])" "\\\\\\1" pattern "${test}")
    if(NOT output MATCHES "${platform}\\.${pattern}[^\n]* Passed")
      message(FATAL_ERROR "no ${platform} test ${test} passed")
    endif()
  endforeach()
endforeach()
# The author then includes another header in the block: the next build
# stops, naming the block, before anything is compiled against the edit.
set(definition ${WORK_DIR}/source/blocks/midpoint/block.h)
file(READ ${definition} text)
string(REPLACE "#include \"block_definition.h\"\n" "#include \"block_definition.h\"\n#include <cstdio>\n"
  edited "${text}")
file(WRITE ${definition} "${edited}")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE status
  OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX REPLACE "[ \n]+" " " output "${output}")  # as CMake wraps a message
if(status EQUAL 0 OR NOT output MATCHES
    "block midpoint: [^ ]*/midpoint/block.h may include block_definition.h and nothing else")
  message(FATAL_ERROR "the build after an include was added to midpoint's block.h:\n${output}")
endif()
# As it was, for the package's test (sdk.package), which builds on this one.
file(WRITE ${definition} "${text}")
