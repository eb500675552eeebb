# The SDK, for a block author's own repository: `cmake --install build/native
# --prefix DIR` puts blockhost in DIR/bin and, in DIR/share/blocks, the
# sources a block builds and is tested with, laid out as here, with the
# package configuration that find_package(Blocks) reads (BlocksConfig.cmake).
# An author's build compiles the host side and the tests itself, with each
# of its compilers.
set(BLOCKS_SDK_DESTINATION share/blocks)
install(TARGETS blockhost DESTINATION bin)
# The notation, the contract and the export code; the host the tests play
# and blockhost, which the author's build compiles knowing its blocks.
install(DIRECTORY interface host check cli DESTINATION ${BLOCKS_SDK_DESTINATION})
install(FILES cmake/BlocksConfig.cmake cmake/strip.cmake cmake/mingw-i686.cmake
  cmake/clang-mingw-i686.cmake cmake/blocks_package.cmake cmake/make_zip.cmake
  DESTINATION ${BLOCKS_SDK_DESTINATION}/cmake)
install(FILES packaging/README-package.txt.in DESTINATION ${BLOCKS_SDK_DESTINATION}/packaging)
install(PROGRAMS cmake/pe-resources-read-only DESTINATION ${BLOCKS_SDK_DESTINATION}/cmake)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/BlocksConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/BlocksConfigVersion.cmake
  DESTINATION ${BLOCKS_SDK_DESTINATION}/cmake)
# The blocks the installed blockhost knows (the block list), which an
# author's block must not be taken for: it would be checked against their
# steps.
string(JOIN " " known_blocks ${BLOCKS})
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/BlocksKnownBlocks.cmake
  CONTENT "# The blocks that the SDK's blockhost (bin/blockhost) knows.\nset(BLOCKS_KNOWN_BLOCKS ${known_blocks})\n")
install(FILES ${CMAKE_BINARY_DIR}/BlocksKnownBlocks.cmake DESTINATION ${BLOCKS_SDK_DESTINATION}/cmake)
install(PROGRAMS tools/wine-run tools/build-fpc-cross DESTINATION ${BLOCKS_SDK_DESTINATION}/tools)
# Blocks written in Free Pascal: the unit and the include a block.pas is
# built on, the minimal System unit, the Pascal hosts and blockapi.pas, and
# how the author's Windows build compiles and tests them.
install(FILES pascal/blocklibrary.pas pascal/blocklibrary.inc pascal/blockapi.pas
  pascal/blockhostpas.pas pascal/minimal_host.pas pascal/block_facts.cpp pascal/pascal_blocks.cmake
  pascal/pascal_test.cmake DESTINATION ${BLOCKS_SDK_DESTINATION}/pascal)
install(PROGRAMS pascal/pe-compiler-sections-read-only DESTINATION ${BLOCKS_SDK_DESTINATION}/pascal)
install(DIRECTORY pascal/minimal_rtl DESTINATION ${BLOCKS_SDK_DESTINATION}/pascal)
install(FILES LICENSE THIRD-PARTY-NOTICES DESTINATION ${BLOCKS_SDK_DESTINATION})
# The per-block battery and what it needs.
install(FILES tests/block_battery.cmake tests/gtest_batch.cmake tests/block_files.cpp.in tests/test_main.cpp
  tests/test_support.h tests/contract_test.cpp tests/constants_test.cpp tests/examples_test.cpp
  tests/input_coverage_test.cpp tests/oracle_test.cpp tests/image_test.cpp
  tests/elf_hardening.cmake tests/list_examples.cpp DESTINATION ${BLOCKS_SDK_DESTINATION}/tests)
install(PROGRAMS tests/gtest-batch DESTINATION ${BLOCKS_SDK_DESTINATION}/tests)
install(DIRECTORY tests/oracle tests/widened DESTINATION ${BLOCKS_SDK_DESTINATION}/tests)
install(FILES tests/cli/run_cli.cmake tests/cli/command_after_dashes.cmake
  DESTINATION ${BLOCKS_SDK_DESTINATION}/tests/cli)
# Clang finds GCC's MinGW-w64 libraries through a sysroot of links, which the
# toolchain file makes beside itself (in build/) when it is missing: made here
# once, so that an SDK installed where its users cannot write still has it.
install(CODE "execute_process(COMMAND \${CMAKE_COMMAND} -P
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${BLOCKS_SDK_DESTINATION}/cmake/clang-mingw-i686.cmake\"
  COMMAND_ERROR_IS_FATAL ANY)")
