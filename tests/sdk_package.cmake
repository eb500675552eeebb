# The package of an author's blocks (the blocks_package target), built from
# the example repository that sdk.external_block built in WORK_DIR (its SDK
# in prefix/, its copy in source/, its build in build/): the zip laid out as
# the SDK's own Windows package; README.txt naming each block with its
# description, and every example it shows printing what it shows, run
# under Wine in the zip as unpacked; and the same bytes from a second build
# of a copy elsewhere, at another time, in another time zone and under
# another umask, with every file compiled again.
#
#   cmake -DWORK_DIR=... -DRELEASE_TESTS=tests/release -DEMULATOR=wine-run
#         -DSDK_SOURCE=repository -P sdk_package.cmake
set(source ${WORK_DIR}/source)
set(build ${WORK_DIR}/build)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: ${status}\n${output}")
  endif()
endfunction()
set(ENV{CMAKE_BUILD_PARALLEL_LEVEL} 4)
run(${CMAKE_COMMAND} --build ${build} --target blocks_package)
set(folder midpoint_blocks-0.1.0-win32)
set(zip ${build}/${folder}.zip)

set(programs blockhost.exe lerp.dll midpoint.dll clang/midpoint.dll)
set(texts README.txt LICENSE.txt BLOCKS-SDK-LICENSE.txt THIRD-PARTY-NOTICES.txt)
set(copies blockhost.exe=${build}/win32/blocks/blockhost.exe
  lerp.dll=${build}/win32/pascal/minimal_rtl/lerp.dll
  midpoint.dll=${build}/win32/blocks/midpoint.dll
  clang/midpoint.dll=${build}/win32-clang/blocks/midpoint.dll)
set(text_copies LICENSE.txt=${source}/LICENSE BLOCKS-SDK-LICENSE.txt=${SDK_SOURCE}/LICENSE
  THIRD-PARTY-NOTICES.txt=${SDK_SOURCE}/THIRD-PARTY-NOTICES)
# (Lists in one argument each, which run() would split.)
execute_process(COMMAND ${CMAKE_COMMAND} -DZIP=${zip} -DFOLDER=${folder}
    "-DENTRIES=${programs};${texts};SHA256SUMS" "-DPROGRAMS=${programs}" "-DTEXTS=${texts}"
    -DCRLF=ON "-DCOPIES=${copies}" "-DTEXT_COPIES=${text_copies}"
    -DWORK_DIR=${WORK_DIR}/package_layout -P ${RELEASE_TESTS}/zip_layout.cmake
  COMMAND_ERROR_IS_FATAL ANY)

# README.txt lists each block with its description, and has a section of
# it: its check and each of its worked examples.
file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${WORK_DIR}/package_text PATTERNS ${folder}/README.txt)
file(READ ${WORK_DIR}/package_text/${folder}/README.txt readme)
string(REPLACE "\r\n" "\n" readme "${readme}")
foreach(block IN ITEMS lerp midpoint)
  file(READ ${source}/blocks/${block}/block.h definition)
  string(REGEX MATCH "description\\[\\] = \"([^\"]+)\"" found "${definition}")
  set(description "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "\n      {\"[^\"]*\"" examples "${definition}")
  list(LENGTH examples example_count)
  string(REGEX MATCHALL "\n  > blockhost calc ${block}\\.dll" calls "${readme}")
  list(LENGTH calls call_count)
  string(FIND "${readme}" "\n  ${block}.dll" listed)
  string(FIND "${readme}" "\n${block}.dll\n  ${description}\n" section)
  string(FIND "${readme}" "\n  > blockhost check ${block}.dll\n" checked)
  if(listed EQUAL -1 OR section EQUAL -1 OR checked EQUAL -1 OR
     NOT call_count EQUAL example_count)
    message(FATAL_ERROR "README.txt does not list ${block}.dll, give it a section with its "
      "description (${description}) and its check, or show its ${example_count} worked examples "
      "(it shows ${call_count}):\n${readme}")
  endif()
endforeach()
run(${CMAKE_COMMAND} -DZIP=${zip} -DWORK_DIR=${WORK_DIR}/package_examples -DEMULATOR=${EMULATOR}
  -P ${RELEASE_TESTS}/readme_txt_examples.cmake)

# Another build, from a copy in another folder, of what the package holds
# alone, compiled again (no compiler cache), later, elsewhere in the world
# and with another umask: the same zip.
set(rebuild ${WORK_DIR}/rebuild)
file(REMOVE_RECURSE ${rebuild})
file(COPY ${source}/ DESTINATION ${rebuild}/source)
foreach(language C CXX)
  unset(ENV{CMAKE_${language}_COMPILER_LAUNCHER})
endforeach()
set(ENV{CCACHE_DISABLE} 1)
set(elsewhere ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1700000000 TZ=Pacific/Kiritimati
  sh -c "umask 077 && exec \"$0\" \"$@\"")
run(${elsewhere} ${CMAKE_COMMAND} -S ${rebuild}/source -B ${rebuild}/build -G Ninja
  -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DBUILD_TESTING=OFF)
run(${elsewhere} ${CMAKE_COMMAND} --build ${rebuild}/build --target blocks_package)
file(SHA256 ${zip} expected)
file(SHA256 ${rebuild}/build/${folder}.zip rebuilt)
if(NOT rebuilt STREQUAL expected)
  message(FATAL_ERROR "${folder}.zip differs in a rebuild: ${expected}, then ${rebuilt}")
endif()
file(SIZE ${zip} size)
message(STATUS "${folder}.zip: ${size} bytes, the same from a rebuild (sha256 ${expected})")
