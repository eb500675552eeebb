# The same 32-bit Windows target built with Clang and LLD, over Debian's
# MinGW-w64 headers and GCC's libraries (posix thread model, as with GCC).
# Clang 14 does not recognise GCC's versioned folder name (12-posix), so it
# gets a small sysroot of links in the layout it looks for: without GCC's
# crtbegin.o it would link one that registers no unwind tables, and every
# C++ exception would end the program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MINGW_TRIPLE i686-w64-mingw32)
foreach(language C CXX ASM)
  set(CMAKE_${language}_COMPILER_TARGET ${MINGW_TRIPLE})
endforeach()
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run)

file(GLOB MINGW_GCC_DIRS /usr/lib/gcc/${MINGW_TRIPLE}/*-posix)
if(NOT MINGW_GCC_DIRS)
  message(FATAL_ERROR "no /usr/lib/gcc/${MINGW_TRIPLE}/*-posix: install g++-mingw-w64-i686")
endif()
list(GET MINGW_GCC_DIRS 0 MINGW_GCC_DIR)
get_filename_component(MINGW_GCC_VERSION ${MINGW_GCC_DIR} NAME)
string(REGEX REPLACE "-posix$" "" MINGW_GCC_VERSION ${MINGW_GCC_VERSION})
set(MINGW_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/clang-mingw-sysroot)
if(NOT EXISTS ${MINGW_SYSROOT}/lib/gcc/${MINGW_TRIPLE}/${MINGW_GCC_VERSION})
  file(MAKE_DIRECTORY ${MINGW_SYSROOT}/lib/gcc/${MINGW_TRIPLE})
  file(CREATE_LINK ${MINGW_GCC_DIR} ${MINGW_SYSROOT}/lib/gcc/${MINGW_TRIPLE}/${MINGW_GCC_VERSION}
    SYMBOLIC)
  file(CREATE_LINK /usr/${MINGW_TRIPLE} ${MINGW_SYSROOT}/${MINGW_TRIPLE} SYMBOLIC)
endif()
set(CMAKE_SYSROOT ${MINGW_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# LLD resolves archives in any order, so winpthread (which libstdc++'s
# threads need and the GCC driver adds itself) can be named up front.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -lpthread")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")
# As with GCC: no list of Windows import libraries on every link line.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "")
