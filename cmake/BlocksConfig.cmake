# The blocks SDK as installed (cmake/sdk.cmake): find_package(Blocks CONFIG)
# after project(), then one call,
#
#   blocks_add_folder(blocks)
#
# builds each blocks/<name>/block.h into the library <name> (lib<name>.so
# here, <name>.dll in the Windows builds) in <build>/blocks/, with a
# blockhost there that knows them, and adds the tests each block of the SDK's
# own repository gets. A native configure (GCC) also builds the library with
# Clang (<build>/linux-x86_64-clang/) and both Windows DLLs, with MinGW-w64
# GCC (<build>/win32/) and with Clang (<build>/win32-clang/), and its CTest
# runs their tests too, the Windows ones under Wine: test names start with
# the platform (linux-x86_64., linux-x86_64-clang., win32., win32-clang.).
# BLOCKS_WINDOWS_BUILDS=OFF leaves the Windows builds out,
# BLOCKS_OTHER_BUILDS=OFF all but the native one.
#
# The version resource of each DLL carries the project's version and the
# variables BLOCKS_PRODUCT and BLOCKS_PUBLISHER (the project's name unless
# set before the call).
#
# A block folder that also holds a block.pas is a block written in Free
# Pascal, checked against its block.h: the Windows build of GCC compiles it
# into <build>/win32/pascal/fpc_rtl/<name>.dll (on Free Pascal's own
# run-time library) and <build>/win32/pascal/minimal_rtl/<name>.dll (on the
# SDK's minimal one), and tests both as the block built from block.h is
# tested, and against it. The native configure builds the Free Pascal cross
# compiler for it (tools/build-fpc-cross) where FPC_CROSS_DIR has none.
get_filename_component(BLOCKS_SDK_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/BlocksKnownBlocks.cmake)  # BLOCKS_KNOWN_BLOCKS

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
# The build that configures the others (set OFF in those); BLOCKS_PLATFORM
# names the platform of one of those, as its tests' names start.
option(BLOCKS_OTHER_BUILDS "This build also configures and runs the other builds" ON)
set(BLOCKS_PLATFORM "" CACHE STRING "The platform of this build, when it is one of the others")
set(BLOCKS_TWIN_DIR "" CACHE PATH "Where the other compiler's build of the same platform puts its libraries")

function(blocks_add_folder folder)
  get_filename_component(folder ${folder} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  # A new folder is found by the next build, without configuring again.
  file(GLOB definitions CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*/block.h)
  set(blocks)
  foreach(definition IN LISTS definitions)
    get_filename_component(name ${definition} DIRECTORY)
    list(APPEND blocks ${name})
  endforeach()
  list(SORT blocks)
  if(NOT blocks)
    message(FATAL_ERROR "${folder} holds no block: each block is a folder <name>/block.h there")
  endif()
  file(GLOB pascal_sources CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*/block.pas)
  set(pascal_blocks)
  foreach(source IN LISTS pascal_sources)
    get_filename_component(name ${source} DIRECTORY)
    if(NOT name IN_LIST blocks)
      message(FATAL_ERROR "block ${name}: ${folder}/${source} has no block.h beside it, which "
        "states the pins, steps and worked examples the Pascal library is checked against")
    endif()
    list(APPEND pascal_blocks ${name})
  endforeach()
  list(SORT pascal_blocks)
  set(platform linux-x86_64)
  if(WIN32)
    set(platform win32)
  endif()
  if(BLOCKS_PLATFORM)
    set(platform ${BLOCKS_PLATFORM})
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
  # No block named for one the SDK's blockhost knows, which would check the
  # author's library against the steps of its own.
  check_block_list(blocks KNOWN ${BLOCKS_KNOWN_BLOCKS})
  # Where the libraries and blockhost go, as dist/<platform> in the SDK's
  # own repository.
  set(DIST_DIR ${CMAKE_BINARY_DIR}/blocks)
  foreach(block IN LISTS blocks)
    add_block(${block} FOLDER ${folder}/${block} OUTPUT_DIRECTORY ${DIST_DIR})
  endforeach()
  add_subdirectory(${BLOCKS_SDK_DIR}/host ${sdk_build}/host)
  add_block_registry(shipped_blocks ${blocks})
  add_subdirectory(${BLOCKS_SDK_DIR}/check ${sdk_build}/check)
  add_subdirectory(${BLOCKS_SDK_DIR}/cli ${sdk_build}/cli)
  # blockhost --version names the SDK's version, not this project's.
  get_target_property(definitions blockhost_program COMPILE_DEFINITIONS)
  list(TRANSFORM definitions REPLACE "^BLOCKS_VERSION=.*" "BLOCKS_VERSION=\"${Blocks_VERSION}\"")
  set_target_properties(blockhost_program PROPERTIES COMPILE_DEFINITIONS "${definitions}")
  set(other_builds FALSE)
  if(BLOCKS_OTHER_BUILDS AND NOT CMAKE_CROSSCOMPILING)
    set(other_builds TRUE)
  endif()
  set(twin_dir ${BLOCKS_TWIN_DIR})
  if(other_builds)
    set(twin_dir ${CMAKE_BINARY_DIR}/linux-x86_64-clang/blocks)  # this build is GCC's
  endif()
  if(BUILD_TESTING)
    blocks_add_battery(${platform} "${twin_dir}" ${blocks})
  endif()
  if(pascal_blocks AND platform STREQUAL "win32")
    blocks_add_pascal(PASCAL_BLOCKS ${pascal_blocks} BLOCKS ${blocks})
  endif()
  if(other_builds)
    if(pascal_blocks AND BLOCKS_WINDOWS_BUILDS)
      blocks_fpc_cross("${pascal_blocks}")
    endif()
    blocks_add_other_builds(${blocks})
    if(BLOCKS_WINDOWS_BUILDS)
      blocks_add_package(BLOCKS ${blocks} PASCAL_BLOCKS ${pascal_blocks})
    endif()
  endif()
  set(BLOCKS ${blocks} PARENT_SCOPE)
  set(BLOCKS_PASCAL ${pascal_blocks} PARENT_SCOPE)
endfunction()

# The Free Pascal cross compiler that the Windows build compiles the blocks
# written in Pascal with, in FPC_CROSS_DIR: built there now if it is not
# (by default in the SDK's build/, or in this build's tree where the SDK's
# folder cannot be written), once for every build that finds it.
function(blocks_fpc_cross pascal_blocks)
  set(FPC_CROSS_DIR "" CACHE PATH "Free Pascal cross compiler for i386-win32 (tools/build-fpc-cross)")
  set(directory ${FPC_CROSS_DIR})
  if(NOT directory)
    set(directory ${BLOCKS_SDK_DIR}/build/fpc-cross)
    execute_process(COMMAND test -w ${BLOCKS_SDK_DIR}/build RESULT_VARIABLE not_writable)
    if(not_writable)
      set(directory ${CMAKE_BINARY_DIR}/fpc-cross)
    endif()
  endif()
  # Two configures at once build it once.
  file(MAKE_DIRECTORY ${directory}.lock.d)
  file(LOCK ${directory}.lock.d GUARD FUNCTION DIRECTORY TIMEOUT 600)
  if(NOT EXISTS ${directory}/bin/ppcross386 OR NOT EXISTS ${directory}/fpc.cfg)
    message(STATUS "Building the Free Pascal cross compiler for ${pascal_blocks} into ${directory}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env FPC_CROSS_DIR=${directory}
        ${BLOCKS_SDK_DIR}/tools/build-fpc-cross
      RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
      string(STRIP "${error}" error)
      message(FATAL_ERROR "The blocks ${pascal_blocks} are written in Pascal (block.pas), and no "
        "Free Pascal cross compiler could be built for them: ${error}")
    endif()
  endif()
  set(BLOCKS_FPC_CROSS_DIR ${directory} PARENT_SCOPE)
endfunction()

# The target blocks_package: <build>/<project>-<version>-win32.zip, the
# blocks for Windows users as cmake/blocks_package.cmake lays them out, with
# the DLLs of the compilers BLOCKS_PACKAGE_COMPILERS names (gcc, clang or
# both, the first one's at the top), a block written in Pascal as its
# Pascal library on the minimal System unit, and the licence BLOCKS_LICENSE
# names (the project's LICENSE unless set before the call).
function(blocks_add_package)
  cmake_parse_arguments(PARSE_ARGV 0 PACKAGE "" "" "BLOCKS;PASCAL_BLOCKS")
  set(BLOCKS_PACKAGE_COMPILERS "gcc;clang" CACHE STRING
    "The compilers whose DLLs blocks_package holds, the first one's at the top (gcc, clang)")
  set(compilers ${BLOCKS_PACKAGE_COMPILERS})
  list(REMOVE_DUPLICATES compilers)
  foreach(compiler IN LISTS compilers)
    if(NOT compiler MATCHES "^(gcc|clang)$")
      message(FATAL_ERROR "BLOCKS_PACKAGE_COMPILERS names ${compiler}: the package holds the DLLs "
        "of gcc, clang or both")
    endif()
  endforeach()
  if(NOT compilers)
    message(FATAL_ERROR "BLOCKS_PACKAGE_COMPILERS is empty: the package holds the DLLs of gcc, "
      "clang or both")
  endif()
  if(NOT DEFINED BLOCKS_LICENSE)
    set(BLOCKS_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  endif()
  # The blocks' pins and worked examples, for README.txt.
  add_executable(blocks_list_examples ${BLOCKS_SDK_DIR}/tests/list_examples.cpp)
  target_link_libraries(blocks_list_examples PRIVATE block_host shipped_blocks project_warnings)
  set(folder ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
  set(zip ${CMAKE_BINARY_DIR}/${folder}.zip)
  add_custom_target(blocks_package
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -DZIP=${zip}
      -DSTAGING_DIR=${CMAKE_BINARY_DIR}/package "-DTITLE=${BLOCKS_PRODUCT}"
      -DVERSION=${PROJECT_VERSION} "-DCOMPILERS=${compilers}"
      -DWIN32_DIR=${CMAKE_BINARY_DIR}/win32 -DWIN32_CLANG_DIR=${CMAKE_BINARY_DIR}/win32-clang
      "-DPASCAL_BLOCKS=${PACKAGE_PASCAL_BLOCKS}" -DLIST_EXAMPLES=$<TARGET_FILE:blocks_list_examples>
      -DNATIVE_BLOCKHOST=$<TARGET_FILE:blockhost> -DNATIVE_DIR=${CMAKE_BINARY_DIR}/blocks
      -DLICENSE=${BLOCKS_LICENSE} -DSDK_DIR=${BLOCKS_SDK_DIR}
      -P ${BLOCKS_SDK_DIR}/cmake/blocks_package.cmake
    BYPRODUCTS ${zip}
    COMMENT "Writing ${zip}"
    VERBATIM)
  # Of the Clang build, the package holds the DLLs alone.
  add_dependencies(blocks_package blocks_win32 blocks_win32-clang-libraries blockhost
    blocks_list_examples ${PACKAGE_BLOCKS})
endfunction()

# The blocks written in Pascal, in the Windows build of GCC: each block.pas
# built on both run-time libraries, and, with the tests, each library as
# blockhost check and compare see it against the block built from block.h,
# the C++ blocks' battery, and the Pascal host's tests on every library of
# the build (the C++ blocks' too).
function(blocks_add_pascal)
  cmake_parse_arguments(PARSE_ARGV 0 ADD "" "" "PASCAL_BLOCKS;BLOCKS")
  set(FPC_CROSS_DIR "" CACHE PATH "Free Pascal cross compiler for i386-win32 (tools/build-fpc-cross)")
  include(${BLOCKS_SDK_DIR}/pascal/pascal_blocks.cmake)
  pascal_use_compiler("${FPC_CROSS_DIR}")
  if(NOT PASCAL_COMPILER)
    message(FATAL_ERROR "The blocks ${ADD_PASCAL_BLOCKS} are written in Pascal (block.pas), and "
      "FPC_CROSS_DIR (${FPC_CROSS_DIR}) holds no Free Pascal cross compiler: "
      "FPC_CROSS_DIR=DIR ${BLOCKS_SDK_DIR}/tools/build-fpc-cross builds one in DIR")
  endif()
  set(pascal_dir ${CMAKE_BINARY_DIR}/pascal)
  pascal_minimal_rtl(${pascal_dir}/minimal_rtl_units)
  set(runtimes fpc_rtl minimal_rtl)
  foreach(block IN LISTS ADD_PASCAL_BLOCKS)
    get_property(folder GLOBAL PROPERTY BLOCK_FOLDER_${block})
    get_property(description GLOBAL PROPERTY BLOCK_DESCRIPTION_${block})
    foreach(runtime IN LISTS runtimes)
      pascal_block(${block}.pascal_${runtime} NAME ${block} SOURCE ${folder}/block.pas
        RUNTIME ${runtime} OUTPUT_DIRECTORY ${pascal_dir}/${runtime} DESCRIPTION "${description}")
      list(APPEND targets_${runtime} ${block}.pascal_${runtime})
    endforeach()
  endforeach()
  if(NOT BUILD_TESTING)
    return()
  endif()
  pascal_test_programs(REGISTRY shipped_blocks)
  foreach(block IN LISTS ADD_BLOCKS)
    pascal_host_tests(${block} PREFIX win32.pascal. LIBRARY $<TARGET_FILE:${block}>
      BLOCK ${block} TABLE_DIR ${ORACLE_DIR})
  endforeach()
  add_block_registry(pascal_blocks ${ADD_PASCAL_BLOCKS})
  foreach(runtime IN LISTS runtimes)
    foreach(block IN LISTS ADD_PASCAL_BLOCKS)
      set(target ${block}.pascal_${runtime})
      get_target_property(library ${target} PASCAL_LIBRARY)
      pascal_host_tests(${block}.${runtime} PREFIX win32.pascal. LIBRARY ${library}
        BLOCK ${block} TABLE_DIR ${ORACLE_DIR})
      pascal_block_tests(${block}.${runtime} PREFIX win32.pascal. TARGET ${target}
        BLOCK ${block} RUNTIME ${runtime} OTHER $<TARGET_FILE:${block}>)
    endforeach()
    pascal_battery(pascal_battery_${runtime} REGISTRY pascal_blocks BLOCKS ${ADD_PASCAL_BLOCKS}
      TARGETS ${targets_${runtime}} TEST_PREFIX win32.pascal.${runtime}.)
  endforeach()
endfunction()

# The battery of the SDK's own repository for each block, its tests named
# after the platform: the test program's (contract, memory, examples,
# oracle, constants and on Windows the loaded image), blockhost check, the
# shared object's hardening natively, and a comparison with the other
# compiler's library when twin_dir names the folder it is built in.
function(blocks_add_battery platform twin_dir)
  set(blocks ${ARGN})
  # GoogleTest looks for Python for tests of its own, which are not built.
  set(CMAKE_DISABLE_FIND_PACKAGE_Python ON)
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
    if(twin_dir)
      add_test(NAME ${platform}.compare.other_compiler.${block}
        COMMAND ${CMAKE_COMMAND} -DEXPECT_EXIT=0 "-DSTDOUT_REGEX=^[0-9]+ results equal\n$"
          ${run_cli} compare $<TARGET_FILE:${block}> ${twin_dir}/$<TARGET_FILE_NAME:${block}>)
    endif()
    if(NOT WIN32)
      add_test(NAME ${platform}.hardening.${block}
        COMMAND ${CMAKE_COMMAND} -DREADELF=${READELF} -DLIBRARY=$<TARGET_FILE:${block}>
          -P ${BLOCKS_SDK_DIR}/tests/elf_hardening.cmake)
    endif()
  endforeach()
endfunction()

# The other builds of this project, from the native configure, each a build
# of its own in <build>/<platform>: both Windows DLLs (the SDK's toolchain
# files) and the native library built by Clang, each compiler's library
# compared with the other's. One after the other, after the native oracle
# tables, rebuilt with every build; their tests join this build's. Each
# also has a target blocks_<platform>-libraries for its block libraries
# alone (the blocks named).
function(blocks_add_other_builds)
  set(blocks ${ARGN})
  include(ExternalProject)
  set(previous)
  if(TARGET oracle_tables)
    set(previous oracle_tables)  # the Windows tests read the native build's tables
  endif()
  set(other_tests ${CMAKE_BINARY_DIR}/other_builds_tests.cmake)
  file(WRITE ${other_tests} "# The other builds' tests, run with this build's.\n")
  # The native library built by Clang is there to be compared: with the
  # tests only.
  set(platforms "")
  if(BUILD_TESTING)
    set(platforms linux-x86_64-clang)
  endif()
  set(options_linux-x86_64-clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    -DCMAKE_ASM_COMPILER=clang -DBLOCKS_WINDOWS_BUILDS=OFF)
  if(BLOCKS_WINDOWS_BUILDS)
    list(APPEND platforms win32 win32-clang)
    set(options_win32 -DCMAKE_TOOLCHAIN_FILE=${BLOCKS_SDK_DIR}/cmake/mingw-i686.cmake
      -DORACLE_DIR=${CMAKE_BINARY_DIR}/oracle
      -DBLOCKS_TWIN_DIR=${CMAKE_BINARY_DIR}/win32-clang/blocks)
    if(BLOCKS_FPC_CROSS_DIR)
      list(APPEND options_win32 -DFPC_CROSS_DIR=${BLOCKS_FPC_CROSS_DIR})
    endif()
    set(options_win32-clang -DCMAKE_TOOLCHAIN_FILE=${BLOCKS_SDK_DIR}/cmake/clang-mingw-i686.cmake
      -DORACLE_DIR=${CMAKE_BINARY_DIR}/oracle)
  endif()
  foreach(platform IN LISTS platforms)
    set(binary_dir ${CMAKE_BINARY_DIR}/${platform})
    ExternalProject_Add(blocks_${platform}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${binary_dir}
      CMAKE_ARGS ${options_${platform}} -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
        -DBUILD_TESTING=${BUILD_TESTING} -DBlocks_DIR=${BLOCKS_SDK_DIR}/cmake
        -DBLOCKS_PLATFORM=${platform} -DBLOCKS_OTHER_BUILDS=OFF
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      USES_TERMINAL_CONFIGURE ON
      USES_TERMINAL_BUILD ON
      DEPENDS ${previous})
    # The libraries first, in a step of their own: what blocks_package takes
    # from a build without the rest of it (its blockhost and tests).
    ExternalProject_Add_Step(blocks_${platform} libraries
      COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${blocks}
      DEPENDEES configure
      DEPENDERS build
      ALWAYS ON
      USES_TERMINAL ON)
    ExternalProject_Add_StepTargets(blocks_${platform} libraries)
    set(previous blocks_${platform})
    file(APPEND ${other_tests} "if(EXISTS \"${binary_dir}/CTestTestfile.cmake\")\n"
      "  subdirs(\"${binary_dir}\")\n"
      "else()\n"
      "  add_test(${platform}.built \"${CMAKE_COMMAND}\" -E false)\n"
      "endif()\n")
  endforeach()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${other_tests})
endfunction()
