# The blocks SDK as installed (cmake/sdk.cmake): find_package(Blocks CONFIG)
# after project(), then one call,
#
#   blocks_add_folder(blocks)
#
# builds each blocks/<name>/block.h into the library <name> (lib<name>.so
# here, <name>.dll in the Windows builds) in <build>/blocks/, with a
# blockhost there that knows them, and adds the tests each block of the SDK's
# own repository gets. A native configure also builds both Windows DLLs, with
# MinGW-w64 GCC (<build>/win32/) and with Clang (<build>/win32-clang/), and
# its CTest runs their tests under Wine too: test names start with the
# platform (linux-x86_64., win32., win32-clang.). BLOCKS_WINDOWS_BUILDS=OFF
# leaves the Windows builds out.
#
# The version resource of each DLL carries the project's version and the
# variables BLOCKS_PRODUCT and BLOCKS_PUBLISHER (the project's name unless
# set before the call).
get_filename_component(BLOCKS_SDK_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# The host side calls blocks through a routine in assembly, and the DLLs
# carry version resources.
enable_language(ASM)
if(WIN32)
  enable_language(RC)
endif()
if(NOT CMAKE_CXX_STANDARD)
  set(CMAKE_CXX_STANDARD 20)
  set(CMAKE_CXX_STANDARD_REQUIRED ON)
  set(CMAKE_CXX_EXTENSIONS OFF)
endif()
# The tests read what users get: a stripped release build, its host side
# optimised for size as in the SDK's own repository (the blocks set a level
# of their own).
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()
string(REPLACE "-O3" "-Os" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")
include(CTest)
option(BLOCKS_WINDOWS_BUILDS "A native build also builds and tests the Windows DLLs" ON)

function(blocks_add_folder folder)
  get_filename_component(folder ${folder} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB definitions RELATIVE ${folder} ${folder}/*/block.h)
  set(blocks)
  foreach(definition IN LISTS definitions)
    get_filename_component(name ${definition} DIRECTORY)
    list(APPEND blocks ${name})
  endforeach()
  list(SORT blocks)
  if(NOT blocks)
    message(FATAL_ERROR "${folder} holds no block: each block is a folder <name>/block.h there")
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(platform ${BLOCKS_PLATFORM})
  else()
    set(platform linux-x86_64)
  endif()

  if(NOT TARGET project_warnings)
    add_library(project_warnings INTERFACE)
    target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Werror)
  endif()
  foreach(variable BLOCKS_PRODUCT BLOCKS_PUBLISHER)
    if(NOT DEFINED ${variable})
      set(${variable} ${PROJECT_NAME})
    endif()
  endforeach()
  set(sdk_build ${CMAKE_BINARY_DIR}/blocks-sdk)
  add_subdirectory(${BLOCKS_SDK_DIR}/interface ${sdk_build}/interface)
  check_block_list(blocks)
  # Where the libraries and blockhost go, as dist/<platform> in the SDK's
  # own repository.
  set(DIST_DIR ${CMAKE_BINARY_DIR}/blocks)
  foreach(block IN LISTS blocks)
    add_block(${block} FOLDER ${folder}/${block} OUTPUT_DIRECTORY ${DIST_DIR})
  endforeach()
  add_block_registry(shipped_blocks ${blocks})
  add_subdirectory(${BLOCKS_SDK_DIR}/host ${sdk_build}/host)
  add_subdirectory(${BLOCKS_SDK_DIR}/check ${sdk_build}/check)
  add_subdirectory(${BLOCKS_SDK_DIR}/cli ${sdk_build}/cli)
  # blockhost --version names the SDK's version, not this project's.
  get_target_property(definitions blockhost_program COMPILE_DEFINITIONS)
  list(TRANSFORM definitions REPLACE "^BLOCKS_VERSION=.*" "BLOCKS_VERSION=\"${Blocks_VERSION}\"")
  set_target_properties(blockhost_program PROPERTIES COMPILE_DEFINITIONS "${definitions}")
  if(BUILD_TESTING)
    blocks_add_battery(${platform} ${blocks})
  endif()
  if(NOT CMAKE_CROSSCOMPILING AND BLOCKS_WINDOWS_BUILDS)
    blocks_add_windows_builds()
  endif()
  set(BLOCKS ${blocks} PARENT_SCOPE)
endfunction()

# The battery of the SDK's own repository for each block, its tests named
# after the platform: the test program's (contract, memory, examples,
# oracle, constants and on Windows the loaded image), blockhost check, the
# shared object's hardening natively, and under Windows a comparison with
# the other compiler's DLL when BLOCKS_TWIN_DIR names its folder.
function(blocks_add_battery platform)
  set(blocks ${ARGN})
  include(${BLOCKS_SDK_DIR}/tests/block_battery.cmake)
  add_block_oracle(REGISTRY shipped_blocks BLOCKS ${blocks})
  add_block_tests(block_tests REGISTRY shipped_blocks BLOCKS ${blocks} TEST_PREFIX ${platform}.)
  # blockhost run by the test script of the SDK's own repository: it checks
  # the exit status and matches the output.
  set(run_cli -P ${BLOCKS_SDK_DIR}/tests/cli/run_cli.cmake -- ${CMAKE_CROSSCOMPILING_EMULATOR}
    $<TARGET_FILE:blockhost>)
  find_program(READELF NAMES readelf)
  foreach(block IN LISTS blocks)
    add_test(NAME ${platform}.check.${block}
      COMMAND ${CMAKE_COMMAND} -DEXPECT_EXIT=0 "-DSTDOUT_REGEX=PASS  formula .*[0-9]+ passed, 0 failed"
        ${run_cli} check $<TARGET_FILE:${block}>)
    if(WIN32 AND BLOCKS_TWIN_DIR)
      add_test(NAME ${platform}.compare.other_compiler.${block}
        COMMAND ${CMAKE_COMMAND} -DEXPECT_EXIT=0 "-DSTDOUT_REGEX=^[0-9]+ results equal\n$"
          ${run_cli} compare $<TARGET_FILE:${block}> ${BLOCKS_TWIN_DIR}/${block}.dll)
    elseif(NOT WIN32)
      add_test(NAME ${platform}.hardening.${block}
        COMMAND ${CMAKE_COMMAND} -DREADELF=${READELF} -DLIBRARY=$<TARGET_FILE:${block}>
          -P ${BLOCKS_SDK_DIR}/tests/elf_hardening.cmake)
    endif()
  endforeach()
endfunction()

# Both Windows builds of this project, from the native configure: each a
# build of its own (the SDK's toolchain files) in <build>/win32 and
# <build>/win32-clang, one after the other after the native oracle tables,
# rebuilt with every build; their tests join this build's.
function(blocks_add_windows_builds)
  include(ExternalProject)
  set(previous)
  if(TARGET oracle_tables)
    set(previous oracle_tables)  # the Windows tests read the native build's tables
  endif()
  set(windows_tests ${CMAKE_BINARY_DIR}/windows_tests.cmake)
  file(WRITE ${windows_tests} "# The Windows builds' tests, run with this build's.\n")
  # The GCC build's DLLs are compared with the Clang build's.
  set(toolchain_win32 mingw-i686)
  set(twin_win32 -DBLOCKS_TWIN_DIR=${CMAKE_BINARY_DIR}/win32-clang/blocks)
  set(toolchain_win32-clang clang-mingw-i686)
  set(twin_win32-clang)
  foreach(platform IN ITEMS win32 win32-clang)
    set(binary_dir ${CMAKE_BINARY_DIR}/${platform})
    ExternalProject_Add(blocks_${platform}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${binary_dir}
      CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${BLOCKS_SDK_DIR}/cmake/${toolchain_${platform}}.cmake
        -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DBUILD_TESTING=${BUILD_TESTING}
        -DBlocks_DIR=${BLOCKS_SDK_DIR}/cmake
        -DBLOCKS_PLATFORM=${platform} -DORACLE_DIR=${CMAKE_BINARY_DIR}/oracle ${twin_${platform}}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      USES_TERMINAL_CONFIGURE ON
      USES_TERMINAL_BUILD ON
      DEPENDS ${previous})
    set(previous blocks_${platform})
    file(APPEND ${windows_tests} "if(EXISTS \"${binary_dir}/CTestTestfile.cmake\")\n"
      "  subdirs(\"${binary_dir}\")\n"
      "else()\n"
      "  add_test(${platform}.built \"${CMAKE_COMMAND}\" -E false)\n"
      "endif()\n")
  endforeach()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${windows_tests})
endfunction()
