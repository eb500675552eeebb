# Free Pascal in a Windows build of blocks, here and in the installed SDK
# (share/blocks/pascal/): block libraries written in Pascal, on Free Pascal's
# own run-time library and on the minimal one of minimal_rtl/, with the
# version resource of the C++ blocks; the Pascal hosts on blockapi.pas; and
# the tests that run them under Wine. The cross compiler is the one
# tools/build-fpc-cross makes.
#
#   pascal_use_compiler(DIR)        PASCAL_COMPILER, or empty when DIR has none
#   pascal_minimal_rtl(DIR)         the minimal System unit's units, into DIR
#   pascal_block(TARGET NAME name SOURCE block.pas RUNTIME fpc_rtl|minimal_rtl
#                OUTPUT_DIRECTORY dir DESCRIPTION text)
#   pascal_host(NAME DIR UNITS_DIR) a Pascal host program of this folder
#   pascal_test_programs(REGISTRY target)
#   pascal_host_tests(NAME PREFIX LIBRARY BLOCK TABLE_DIR)
#   pascal_block_tests(NAME PREFIX TARGET BLOCK RUNTIME OTHER library)
#   pascal_battery(TARGET REGISTRY BLOCKS TARGETS TEST_PREFIX)
set(PASCAL_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
# -Sew: a warning stops the build, as for the C++ code; -Sj-: typed
# constants (the pin names, a step's constant) in read-only data; -Xs: no
# symbol table (a quarter of the file).
set(PASCAL_OPTIONS -O2 -Sew -vew)
set(PASCAL_BLOCK_OPTIONS -Sj- -Xs)
# The rows of blockhost check that warn on a block of each run-time
# library, and why. On Free Pascal's own System unit: it runs at load (its
# start-up, named by loading) and keeps variables (.data, .bss, .CRT), its
# linker leaves the import table writable, and it calls kernel32, oleaut32
# and user32. On the minimal one none: its entry point returns TRUE, and the
# two sections the linker makes writable, .data with the compiler's
# identification string and .idata with an empty import table, are made
# read-only once linked (pe-compiler-sections-read-only).
set(PASCAL_WARNINGS_fpc_rtl sections imports loading)
set(PASCAL_WARNINGS_minimal_rtl "")

# PASCAL_COMPILER: the cross compiler in DIR, or empty. PASCAL_COMPILE, on
# Free Pascal's own units (-n: not the system's fpc.cfg, whose units are
# Linux's).
function(pascal_use_compiler directory)
  set(compiler ${directory}/bin/ppcross386)
  if(NOT EXISTS ${compiler} OR NOT EXISTS ${directory}/fpc.cfg)
    set(PASCAL_COMPILER "" PARENT_SCOPE)
    return()
  endif()
  set(PASCAL_COMPILER ${compiler} PARENT_SCOPE)
  set(PASCAL_COMPILE ${compiler} -n @${directory}/fpc.cfg ${PASCAL_OPTIONS} PARENT_SCOPE)
endfunction()

# The minimal units, in the order they use one another; the system unit
# (-Us) uses none. In a folder of their own: the compiler looks for units in
# its working directory before any -Fu path. Sets PASCAL_MINIMAL_COMPILE
# and PASCAL_MINIMAL_RTL (the units, for DEPENDS).
function(pascal_minimal_rtl directory)
  set(compile ${PASCAL_COMPILER} -n -Twin32 ${PASCAL_OPTIONS} -Fu${directory})
  set(commands "")
  set(outputs "")
  set(sources "")
  foreach(unit IN ITEMS system sysinitpas objpas fpintres)
    set(source ${PASCAL_SOURCE_DIR}/minimal_rtl/${unit}.pp)
    set(flags "")
    if(unit STREQUAL "system")
      set(flags -Us)
    endif()
    list(APPEND commands COMMAND ${compile} ${flags} -FU${directory} ${source})
    list(APPEND outputs ${directory}/${unit}.ppu)
    list(APPEND sources ${source})
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
    ${commands}
    DEPENDS ${sources} ${PASCAL_COMPILER}
    COMMENT "Compiling the minimal Pascal System unit for block libraries"
    VERBATIM)
  set(PASCAL_MINIMAL_COMPILE ${compile} PARENT_SCOPE)
  set(PASCAL_MINIMAL_RTL ${outputs} PARENT_SCOPE)
endfunction()

# The block library NAME.dll from SOURCE (a block.pas on the unit
# blocklibrary), in OUTPUT_DIRECTORY, on the run-time library RUNTIME
# (pascal_minimal_rtl first, for minimal_rtl), with the version resource of
# a C++ block: the project's version, BLOCKS_PRODUCT and BLOCKS_PUBLISHER,
# and DESCRIPTION. The resource comes in a unit made for the library and
# loaded before its uses clause (-Fa), so block.pas names nothing of it.
# The library's file is the target's property PASCAL_LIBRARY.
function(pascal_block target)
  cmake_parse_arguments(PARSE_ARGV 1 BLOCK "" "NAME;SOURCE;RUNTIME;OUTPUT_DIRECTORY;DESCRIPTION" "")
  # The resource unit sits with the compiled units: the compiler looks for
  # its version.res beside the unit's output.
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.units)
  set(library ${BLOCK_OUTPUT_DIRECTORY}/${BLOCK_NAME}.dll)
  if(BLOCK_RUNTIME STREQUAL "minimal_rtl")
    set(compile ${PASCAL_MINIMAL_COMPILE})
    set(runtime ${PASCAL_MINIMAL_RTL})
    set(after_link COMMAND ${PASCAL_SOURCE_DIR}/pe-compiler-sections-read-only ${library})
  else()
    set(compile ${PASCAL_COMPILE})
    set(runtime "")
    set(after_link "")
  endif()
  set(BLOCK_DESCRIPTION "${BLOCK_DESCRIPTION}")
  configure_file(${PASCAL_SOURCE_DIR}/../interface/version.rc.in ${work}/version.rc @ONLY)
  file(CONFIGURE OUTPUT ${work}/blockversion.pas CONTENT
    "{ The version resource of ${BLOCK_NAME}.dll, made by the build. }\nunit blockversion;\n\ninterface\n\nimplementation\n\n{$R version.res}\n\nend.\n"
    @ONLY)
  # GNU ld and Free Pascal's linker alike mark .rsrc writable; nothing writes
  # to it (cmake/pe-resources-read-only says how that is cleared).
  add_custom_command(OUTPUT ${library}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BLOCK_OUTPUT_DIRECTORY}
    COMMAND ${CMAKE_RC_COMPILER} -O res -i ${work}/version.rc -o ${work}/version.res
    COMMAND ${compile} ${PASCAL_BLOCK_OPTIONS} -Fu${PASCAL_SOURCE_DIR} -Fi${PASCAL_SOURCE_DIR}
      -Fu${work} -Fablockversion -FU${work} -o${library} ${BLOCK_SOURCE}
    COMMAND ${PASCAL_SOURCE_DIR}/../cmake/pe-resources-read-only ${library}
    ${after_link}
    WORKING_DIRECTORY ${work}
    DEPENDS ${BLOCK_SOURCE} ${PASCAL_SOURCE_DIR}/blocklibrary.pas
      ${PASCAL_SOURCE_DIR}/blocklibrary.inc ${PASCAL_SOURCE_DIR}/pe-compiler-sections-read-only
      ${PASCAL_COMPILER} ${runtime}
      ${work}/version.rc ${work}/blockversion.pas
    COMMENT "Compiling the Pascal block ${BLOCK_NAME} with Free Pascal (${BLOCK_RUNTIME})"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${library})
  set_target_properties(${target} PROPERTIES PASCAL_LIBRARY ${library})
endfunction()

# pascal_host(name directory units_directory): name.pas, a program on
# blockapi.pas, compiled into directory/name.exe, its units into
# units_directory. Nothing but the compiler's configuration and the output
# folders is given: blockapi.pas is found beside the program, as the
# README's build line of the minimal host has it.
function(pascal_host name directory units_directory)
  set(source ${PASCAL_SOURCE_DIR}/${name}.pas)
  add_custom_command(OUTPUT ${directory}/${name}.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory} ${units_directory}
    COMMAND ${PASCAL_COMPILE} -FE${directory} -FU${units_directory} ${source}
    DEPENDS ${source} ${PASCAL_SOURCE_DIR}/blockapi.pas ${PASCAL_COMPILER}
    COMMENT "Compiling the Pascal host ${name} with Free Pascal"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${directory}/${name}.exe)
endfunction()

# What the tests below run: the Pascal hosts (PASCAL_HOST, the fuller one;
# MINIMAL_HOST) and block_facts, which prints what the tests know of a block
# (its number of inputs, whether an input can raise, its worked examples)
# from the definitions REGISTRY holds. PASCAL_TEST is the test script's
# command line.
function(pascal_test_programs)
  cmake_parse_arguments(PARSE_ARGV 0 PROGRAMS "" "REGISTRY" "")
  set(directory ${CMAKE_CURRENT_BINARY_DIR})
  pascal_host(blockhostpas ${directory} ${directory}/units)
  pascal_host(minimal_host ${directory}/minimal_host ${directory}/minimal_host)
  add_executable(block_facts ${PASCAL_SOURCE_DIR}/block_facts.cpp)
  target_link_libraries(block_facts PRIVATE block_host ${PROGRAMS_REGISTRY} project_warnings)
  set(PASCAL_HOST ${directory}/blockhostpas.exe PARENT_SCOPE)
  set(MINIMAL_HOST ${directory}/minimal_host/minimal_host.exe PARENT_SCOPE)
  set(PASCAL_TEST ${CMAKE_COMMAND} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
    -DBLOCKHOST=$<TARGET_FILE:blockhost> -DFACTS=$<TARGET_FILE:block_facts> PARENT_SCOPE)
endfunction()

# The Pascal host on the library LIBRARY of the block BLOCK, whose MPFR
# table is in TABLE_DIR: the pins; every row of the table under each of its
# 12 precision and rounding settings; each exception the table shows that
# blockhost confirms, raised inside Calculate as the Pascal exception of its
# class; and the minimal host, the block file copied under the name of a
# system library (version.dll) and given by name, by relative and by full
# path, on the block's first worked example on whole numbers, and each way
# the unit refuses a file, said in words. Tests named PREFIX<mode>.NAME; a
# test that does not apply to the block's shape skips with the reason.
function(pascal_host_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 TESTS "" "PREFIX;LIBRARY;BLOCK;TABLE_DIR" "")
  set(script ${PASCAL_SOURCE_DIR}/pascal_test.cmake)
  set(arguments -DLIBRARY=${TESTS_LIBRARY} -DBLOCK=${TESTS_BLOCK}
    -DTABLE=${TESTS_TABLE_DIR}/${TESTS_BLOCK}.txt)
  foreach(mode IN ITEMS pins oracle exception)
    add_test(NAME ${TESTS_PREFIX}${mode}.${name}
      COMMAND ${PASCAL_TEST} -DMODE=${mode} -DHOST=${PASCAL_HOST} ${arguments} -P ${script})
  endforeach()
  add_test(NAME ${TESTS_PREFIX}minimal_host.${name}
    COMMAND ${PASCAL_TEST} -DMODE=minimal_host -DHOST=${MINIMAL_HOST} ${arguments}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/minimal_host_test/${name} -P ${script})
  set_tests_properties(${TESTS_PREFIX}exception.${name} ${TESTS_PREFIX}minimal_host.${name}
    PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED")
endfunction()

# A block written in Pascal as blockhost sees it, the target TARGET (made by
# pascal_block) of the block BLOCK on RUNTIME: check's report row by row,
# every row passing but the ones its run-time library makes warn (and a row
# that is not there fails the test), and every result of compare bit for bit
# against OTHER, the block built from its definition. Tests named
# PREFIX<check|compare>.NAME.
function(pascal_block_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 TESTS "" "PREFIX;TARGET;BLOCK;RUNTIME;OTHER" "")
  set(script ${PASCAL_SOURCE_DIR}/pascal_test.cmake)
  get_target_property(library ${TESTS_TARGET} PASCAL_LIBRARY)
  set(test ${PASCAL_TEST} -DLIBRARY=${library} -DBLOCK=${TESTS_BLOCK})
  string(JOIN "," warnings ${PASCAL_WARNINGS_${TESTS_RUNTIME}})
  add_test(NAME ${TESTS_PREFIX}check.${name}
    COMMAND ${test} -DMODE=check -DEXPECT_WARN=${warnings} -P ${script})
  add_test(NAME ${TESTS_PREFIX}compare.${name}
    COMMAND ${test} -DMODE=compare -DOTHER=${TESTS_OTHER} -P ${script})
endfunction()

# The battery of the C++ blocks (tests/block_battery.cmake) on libraries
# written in Pascal, all of one run-time library: the contract bound by name
# and by ordinal and through the register convention, memory, Calculate one
# x87 instruction a step, unmasked exceptions, the worked examples, the MPFR
# oracle, and the image as the Windows loader maps it, the version resource
# among it. Not the image's lack of imports and of writable sections, which
# check's report warns of (PASCAL_WARNINGS_<runtime>), nor the tests of the
# definitions alone, which the C++ blocks' battery runs. TARGETS are the
# Pascal libraries (pascal_block) of BLOCKS, in order, and REGISTRY knows
# BLOCKS alone; the tests are named TEST_PREFIX...
function(pascal_battery target)
  cmake_parse_arguments(PARSE_ARGV 1 BATTERY "" "REGISTRY;TEST_PREFIX" "BLOCKS;TARGETS")
  set(files "")
  foreach(block library_target IN ZIP_LISTS BATTERY_BLOCKS BATTERY_TARGETS)
    get_target_property(library ${library_target} PASCAL_LIBRARY)
    list(APPEND files ${block}=${library})
  endforeach()
  string(JOIN ":" filter *BlockContract.* *Examples.* *Oracle.AllTwelveSettingsMatchMpfr*
    *Oracle.ThreadsUnderTheirOwnControlWords* *Image.ExportsExactlyTheSeven* *Image.IsHardened*
    *Image.CarriesItsVersionResource* ExportTable.*)
  add_block_tests(${target} REGISTRY ${BATTERY_REGISTRY} BLOCKS ${BATTERY_BLOCKS} FILES ${files}
    DEPENDS ${BATTERY_TARGETS} TEST_PREFIX ${BATTERY_TEST_PREFIX} TEST_FILTER ${filter})
endfunction()
