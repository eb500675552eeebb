# The host side under AddressSanitizer and UndefinedBehaviorSanitizer
# (BLOCKS_SANITIZE, the sanitize preset). The block libraries stay as users
# get them: the tests read their machine code, the host calls them through a
# register convention, and they link no runtime. They are what links
# block_flags (add_block, add_faulty_library), or a library under test built
# as the toolchain builds any (BLOCKS_LIBRARY_UNDER_TEST); every other
# program and library of the build is instrumented.
#
# The sanitize test preset sets the runtime options. Faults are the host's
# to catch, and a library that faults before the host's handlers are in
# place (while it loads) must die of the signal, as it does natively:
# handle_segv=0 and the like. A report exits with status 23, which no test
# expects of blockhost.
#
# The preset leaves out a test that checks no host code and cannot pass
# here: reproducible_build, which rebuilds the files of dist/linux-x86_64
# with the native preset's compiler and compares them there. The native
# preset runs it.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "BLOCKS_SANITIZE needs Clang (for libFuzzer), not ${CMAKE_CXX_COMPILER_ID}")
endif()
if(CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "BLOCKS_SANITIZE is for the native build")
endif()

set(SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer)

# Targets are instrumented once all of them exist, at the end of the
# top-level CMakeLists.txt, so that a new program or test is covered without
# naming it here.
include(${CMAKE_CURRENT_LIST_DIR}/build_targets.cmake)
function(sanitize_host_targets)
  set(sanitized)
  build_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(SHARED|MODULE)_LIBRARY$")
      get_target_property(libraries ${target} LINK_LIBRARIES)
      get_target_property(under_test ${target} BLOCKS_LIBRARY_UNDER_TEST)
      if(NOT "block_flags" IN_LIST libraries AND NOT under_test)
        message(FATAL_ERROR "${target}: a shared library that is not built like a block; "
          "say here whether it is instrumented")
      endif()
      continue()
    endif()
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()  # interface libraries and custom targets compile nothing
    endif()
    get_target_property(sanitized_already ${target} BLOCKS_SANITIZED)
    if(sanitized_already)
      continue()  # a fuzzer: fuzz/ gives it these flags and libFuzzer's
    endif()
    set_property(TARGET ${target} APPEND PROPERTY COMPILE_OPTIONS ${SANITIZE_FLAGS})
    if(type STREQUAL "EXECUTABLE")
      set_property(TARGET ${target} APPEND PROPERTY LINK_OPTIONS ${SANITIZE_FLAGS})
    endif()
    list(APPEND sanitized ${target})
  endforeach()
  list(LENGTH sanitized count)
  message(STATUS "Sanitizers: ${count} host-side targets instrumented, block libraries left as built")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL sanitize_host_targets)
