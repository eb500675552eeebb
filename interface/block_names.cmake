# The rules for block names, checked at configure time, each refusal one
# sentence naming the block and the rule. A block's name is its library's
# file name and its target's, so it must be free in both: among the system
# libraries a Windows host has loaded, and among this build's own targets.
#
# check_block_name(NAME): stops when NAME cannot be a block's.
# check_block_list(LIST [FIXTURES] [KNOWN NAME...]): stops when the list
#   named LIST is empty, names a block twice or holds a name
#   check_block_name refuses; a list other than the FIXTURES list also must
#   not name a fixture block (a folder of tests/blocks/). blockhost judges a
#   library by the known block its file is named for (its name without the
#   extension, or without "lib" too), so no block may be named such that
#   its library's file names another block of the list, nor, in an
#   author's list, a block of the KNOWN list, the blocks that the installed
#   blockhost knows.
# Usable from a script too (cmake -P), as the notation tests do.
# This build's own targets, read from where its CMake files create them,
# as "name|file" entries.
function(block_names_project_targets result)
  get_property(known GLOBAL PROPERTY BLOCK_NAMES_PROJECT_TARGETS SET)
  if(known)
    get_property(targets GLOBAL PROPERTY BLOCK_NAMES_PROJECT_TARGETS)
    set(${result} ${targets} PARENT_SCOPE)
    return()
  endif()
  get_filename_component(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ABSOLUTE)
  file(GLOB folders LIST_DIRECTORIES true ${root}/*)
  file(GLOB files ${root}/CMakeLists.txt)  # none where the SDK is installed
  foreach(folder IN LISTS folders)
    get_filename_component(top ${folder} NAME)
    if(IS_DIRECTORY ${folder} AND NOT top MATCHES "^(build|dist|\\..*)$")
      file(GLOB_RECURSE found ${folder}/CMakeLists.txt ${folder}/*.cmake)
      list(APPEND files ${found})
    endif()
  endforeach()
  set(targets)
  foreach(file IN LISTS files)
    file(READ ${file} text)
    file(RELATIVE_PATH relative ${root} ${file})
    string(REGEX MATCHALL
      "(add_executable|add_library|add_custom_target|add_block_registry|add_block_tests|add_fuzzer|pascal_block|pascal_host|add_faulty_library)\\([ \t\n]*[a-z][a-z0-9_]*"
      calls "${text}")
    foreach(call IN LISTS calls)
      string(REGEX REPLACE "^([a-z_]+)\\([ \t\n]*" "" name "${call}")
      if(call MATCHES "^add_faulty_library")
        set(name faulty_${name})
      endif()
      list(APPEND targets "${name}|${relative}")
    endforeach()
  endforeach()
  set_property(GLOBAL PROPERTY BLOCK_NAMES_PROJECT_TARGETS ${targets})
  set(${result} ${targets} PARENT_SCOPE)
endfunction()

function(check_block_name name)
  # Libraries that a Windows process has loaded before it loads a block, or
  # commonly loads: the loader could hand it one of these for the block's name.
  set(windows_system ntdll kernel32 kernelbase user32 gdi32 gdi32full win32u
    advapi32 sechost rpcrt4 msvcrt ucrtbase msvcp_win combase ole32 oleaut32 shell32 shlwapi
    shcore comctl32 comdlg32 version imm32 msctf uxtheme dwmapi winmm ws2_32 crypt32 bcrypt
    bcryptprimitives cryptbase wintrust setupapi cfgmgr32 powrprof profapi userenv wininet
    winhttp iphlpapi dbghelp psapi netapi32 mpr secur32 sspicli normaliz apphelp clbcatq
    msvcp140 vcruntime140 wow64 wow64win wow64cpu)
  # Names the build resolves to something else: CMake's own targets,
  # GoogleTest's, and the libraries this build links by name.
  set(build_reserved all clean help install test package package_source edit_cache
    rebuild_cache depend list_install_components install_strip install_local gtest gtest_main
    gmock gmock_main c m dl pthread rt gcc stdc++ mpfr gmp)
  if(NOT name MATCHES "^[a-z][a-z0-9_]*$")
    message(FATAL_ERROR "block ${name}: a block name starts with a letter and is lower-case "
      "letters, digits and _.")
  endif()
  if(name IN_LIST windows_system)
    message(FATAL_ERROR "block ${name}: ${name}.dll is a Windows system library, which a host "
      "may have loaded already and would be given in place of the block; choose another name.")
  endif()
  if(name IN_LIST build_reserved)
    message(FATAL_ERROR "block ${name}: ${name} is a name the build keeps for a target or "
      "library of its own, and a block's name is its library's target; choose another name.")
  endif()
  block_names_project_targets(targets)
  foreach(target IN LISTS targets)
    string(REPLACE "|" ";" parts "${target}")
    list(GET parts 0 taken)
    list(GET parts 1 file)
    if(name STREQUAL taken)
      message(FATAL_ERROR "block ${name}: ${name} is a target of this project (${file}), and a "
        "block's name is its library's target; choose another name.")
    endif()
  endforeach()
endfunction()

# The block of the list named `known` that blockhost takes a library file
# for, as it finds a known block by the file's name, or "".
function(block_named_by_file file known result)
  get_filename_component(stem ${file} NAME_WE)
  set(block "")
  if(stem IN_LIST ${known})
    set(block ${stem})
  elseif(stem MATCHES "^lib(.+)$" AND CMAKE_MATCH_1 IN_LIST ${known})
    set(block ${CMAKE_MATCH_1})
  endif()
  set(${result} "${block}" PARENT_SCOPE)
endfunction()

function(check_block_list list)
  cmake_parse_arguments(PARSE_ARGV 1 CHECK "FIXTURES" "" "KNOWN")
  set(fixtures)
  if(NOT CHECK_FIXTURES)
    get_filename_component(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ABSOLUTE)
    file(GLOB fixture_files RELATIVE ${root}/tests/blocks ${root}/tests/blocks/*/block.h)
    foreach(file IN LISTS fixture_files)
      get_filename_component(folder ${file} DIRECTORY)
      list(APPEND fixtures ${folder})
    endforeach()
  endif()
  if(NOT ${list})
    message(FATAL_ERROR "${list} is empty: the block list names at least one block folder.")
  endif()
  set(seen)
  foreach(name IN LISTS ${list})
    if(name IN_LIST seen)
      message(FATAL_ERROR "block ${name}: named twice in ${list}; each block is listed once.")
    endif()
    list(APPEND seen ${name})
    if(name IN_LIST fixtures)
      message(FATAL_ERROR "block ${name}: ${name} is the name of a fixture block of the tests "
        "(tests/blocks/${name}), and a block's name is its library's target; choose another name.")
    endif()
    check_block_name(${name})
    foreach(file IN ITEMS ${name}.dll lib${name}.so)
      block_named_by_file(${file} CHECK_KNOWN taken_by)
      if(taken_by)
        message(FATAL_ERROR "block ${name}: the SDK's blockhost already knows a block ${taken_by}, "
          "and would check ${file} against ${taken_by}'s steps, not this block's; choose another "
          "name.")
      endif()
    endforeach()
  endforeach()
  # A Windows library's file is named as its block; a Linux one's is lib and
  # that name, the file blockhost takes first for a block called so.
  foreach(name IN LISTS ${list})
    if(name MATCHES "^lib(.+)$" AND CMAKE_MATCH_1 IN_LIST ${list})
      message(FATAL_ERROR "block ${name}: ${name}.so is the Linux library of block "
        "${CMAKE_MATCH_1}, which blockhost would check as this block; choose another name.")
    endif()
  endforeach()
endfunction()
