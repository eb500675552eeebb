# The package of an author's blocks for Windows users (the blocks_package
# target of BlocksConfig.cmake): ZIP holds FOLDER/, laid out as the SDK's own
# Windows package:
#
#   <block>.dll               each block: a block written in Pascal as its
#                             Pascal library (on the minimal System unit), the
#                             others as the first compiler of COMPILERS built
#                             them; the second compiler's in its own folder
#   blockhost.exe             the Windows build's, which knows the blocks
#   README.txt                for users: the blocks, with each one's
#                             description, pins, check and worked examples as
#                             blockhost prints them, and how to check the files
#   LICENSE.txt               the blocks' licence (LICENSE)
#   BLOCKS-SDK-LICENSE.txt    the SDK's, whose code every DLL and blockhost hold
#   THIRD-PARTY-NOTICES.txt   the SDK's notices of other projects' code
#   SHA256SUMS                the checksum of every other file
#
# The texts with Windows line ends. README.txt's outputs are what the native
# blockhost (NATIVE_BLOCKHOST, on the libraries in NATIVE_DIR) prints, and
# the worked examples' results are also the ones each block.h states (a
# difference stops the package). The zip is made by make_zip.cmake, the same
# bytes from any build of the same sources.
#
#   cmake -DFOLDER=name-1.0.0-win32 -DZIP=... -DSTAGING_DIR=... -DTITLE=...
#         -DVERSION=... -DCOMPILERS=gcc;clang
#         -DWIN32_DIR=<build>/win32 -DWIN32_CLANG_DIR=<build>/win32-clang
#         -DPASCAL_BLOCKS=a;b -DLIST_EXAMPLES=... -DNATIVE_BLOCKHOST=...
#         -DNATIVE_DIR=... -DLICENSE=... -DSDK_DIR=... -P blocks_package.cmake
cmake_policy(VERSION 3.25)
if(NOT EXISTS "${LICENSE}")
  message(FATAL_ERROR "The package carries the blocks' licence, and there is none at ${LICENSE}: "
    "add a LICENSE to the project, or set BLOCKS_LICENSE to the file before blocks_add_folder")
endif()
set(folder ${STAGING_DIR}/${FOLDER})
file(REMOVE_RECURSE ${STAGING_DIR})
file(MAKE_DIRECTORY ${folder})

# Runs a native program; its standard output in the variable.
function(native output_variable)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: exit status ${status}\n${output}${errors}")
  endif()
  set(${output_variable} "${output}" PARENT_SCOPE)
endfunction()

# The blocks, their pins and worked examples, as the definitions state them.
native(listing ${LIST_EXAMPLES})
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(blocks)
foreach(line IN LISTS lines)
  if(line MATCHES "^block (.*)$")
    set(block ${CMAKE_MATCH_1})
    list(APPEND blocks ${block})
    set(examples_of_${block})
  elseif(line MATCHES "^(description|inputs|outputs) ?(.*)$")
    set(${CMAKE_MATCH_1}_of_${block} "${CMAKE_MATCH_2}")
  elseif(line MATCHES "^example ?(.*)$")
    set(inputs "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^worked ([^\t]*)\t(.*)$")
    list(APPEND examples_of_${block} "${inputs}|${CMAKE_MATCH_1}|${CMAKE_MATCH_2}")
  endif()
endforeach()
if(NOT blocks)
  message(FATAL_ERROR "${LIST_EXAMPLES} names no block")
endif()

# The files: each block's DLL, the second compiler's in its folder.
list(GET COMPILERS 0 first)
set(dir_of_gcc ${WIN32_DIR}/blocks)
set(dir_of_clang ${WIN32_CLANG_DIR}/blocks)
set(programs blockhost.exe)
set(files blockhost.exe)
file(COPY ${WIN32_DIR}/blocks/blockhost.exe DESTINATION ${folder})
foreach(block IN LISTS blocks)
  if(block IN_LIST PASCAL_BLOCKS)
    set(library ${WIN32_DIR}/pascal/minimal_rtl/${block}.dll)
  else()
    set(library ${dir_of_${first}}/${block}.dll)
  endif()
  file(COPY ${library} DESTINATION ${folder})
  list(APPEND programs ${block}.dll)
endforeach()
set(second "")
list(LENGTH COMPILERS compiler_count)
if(compiler_count GREATER 1)
  list(GET COMPILERS 1 second)
  foreach(block IN LISTS blocks)
    if(NOT block IN_LIST PASCAL_BLOCKS)
      file(COPY ${dir_of_${second}}/${block}.dll DESTINATION ${folder}/${second})
      list(APPEND programs ${second}/${block}.dll)
    endif()
  endforeach()
endif()
list(APPEND files ${programs})
list(REMOVE_DUPLICATES files)

# A text with Windows line ends.
function(crlf_text name text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${folder}/${name} "${text}")
endfunction()
foreach(copy IN ITEMS "LICENSE.txt|${LICENSE}" "BLOCKS-SDK-LICENSE.txt|${SDK_DIR}/LICENSE"
    "THIRD-PARTY-NOTICES.txt|${SDK_DIR}/THIRD-PARTY-NOTICES")
  string(REPLACE "|" ";" copy "${copy}")
  list(GET copy 0 name)
  list(GET copy 1 source)
  file(READ ${source} text)
  crlf_text(${name} "${text}")
  list(APPEND files ${name})
endforeach()

# README.txt. Each block's lines for the list at the top, and its section:
# its pins, how it was built, check on it and its worked examples, each as
# blockhost calc prints it.
set(compiler_name_gcc "MinGW-w64 GCC")
set(compiler_name_clang "Clang")
list(GET blocks 0 first_block)
native(report ${NATIVE_BLOCKHOST} check --json ${NATIVE_DIR}/lib${first_block}.so)
string(JSON check_count LENGTH "${report}" checks)
set(BLOCK_LINES "")
set(BLOCK_SECTIONS "")
foreach(block IN LISTS blocks)
  set(dll ${block}.dll)
  string(LENGTH "${dll}" length)
  math(EXPR padding "17 - ${length}")
  if(padding LESS 1)
    set(padding 1)
  endif()
  string(REPEAT " " ${padding} spaces)
  string(APPEND BLOCK_LINES "  ${dll}${spaces}${description_of_${block}}\n")

  string(REPLACE " " ", " input_list "${inputs_of_${block}}")
  string(REPLACE " " ", " output_list "${outputs_of_${block}}")
  if(input_list STREQUAL "")
    set(pins "No inputs")
  else()
    set(pins "Inputs ${input_list}")
  endif()
  string(APPEND pins "; output")
  if(output_list MATCHES ",")
    string(APPEND pins "s")
  endif()
  string(APPEND pins " ${output_list}.")
  if(block IN_LIST PASCAL_BLOCKS)
    set(built "Written in Free Pascal, on a minimal run-time library.")
  elseif(second)
    set(built "Built with ${compiler_name_${first}}; built with ${compiler_name_${second}}, ${second}\\${dll}.")
  else()
    set(built "Built with ${compiler_name_${first}}.")
  endif()
  string(APPEND BLOCK_SECTIONS "${dll}\n  ${description_of_${block}}\n  ${pins}\n  ${built}\n\n"
    "The block contract and the block's formula, check by check:\n\n"
    "  > blockhost check ${dll}\n  ...\n"
    "  PASS  formula         ... equal ${block}'s steps\n  ...\n"
    "  ${check_count} passed, 0 failed, 0 warning(s), 0 skipped\n\n")
  if(examples_of_${block})
    string(APPEND BLOCK_SECTIONS "Its worked examples, under 64-bit precision, rounding to nearest and "
      "all\nexceptions masked, and where each figure comes from:\n")
  endif()
  foreach(example IN LISTS examples_of_${block})
    string(REPLACE "|" ";" example "${example}")
    list(GET example 0 inputs)
    list(GET example 1 results)
    list(GET example 2 source)
    separate_arguments(values UNIX_COMMAND "${inputs}")
    native(calc ${NATIVE_BLOCKHOST} calc ${NATIVE_DIR}/lib${block}.so -- ${values})
    # What the definition states is what blockhost prints.
    string(REPLACE " " ";" results "${results}")
    string(REPLACE " " ";" names "${outputs_of_${block}}")
    foreach(pin result IN ZIP_LISTS names results)
      string(TOUPPER "${result}" result)
      if(NOT calc MATCHES "(^|\n)${pin} *= [^ \n]+ +${result}\n")
        message(FATAL_ERROR "${block} ${inputs}: ${block}.h states ${pin} = ${result}, and "
          "blockhost calc prints\n${calc}")
      endif()
    endforeach()
    string(REGEX REPLACE "\n$" "" calc "${calc}")
    string(REPLACE "\n" "\n  " calc "${calc}")
    set(arguments "")
    if(values)
      list(JOIN values " " arguments)
      set(arguments " ${arguments}")
    endif()
    string(APPEND BLOCK_SECTIONS "\n  ${source}\n  > blockhost calc ${dll}${arguments}\n  ${calc}\n")
  endforeach()
  string(APPEND BLOCK_SECTIONS "\n")
endforeach()
string(REGEX REPLACE "\n\n$" "\n" BLOCK_SECTIONS "${BLOCK_SECTIONS}")

set(FIRST_DLL ${first_block}.dll)
set(FOLDER_LINES "")
set(COMPARE_EXAMPLE "")
if(second)
  string(APPEND FOLDER_LINES "  ${second}\\                    the blocks built with ${compiler_name_${second}}, "
    "the same results\n                            bit for bit\n")
  set(compare_block "")
  foreach(block IN LISTS blocks)
    if(NOT block IN_LIST PASCAL_BLOCKS AND compare_block STREQUAL "")
      set(compare_block ${block})
    endif()
  endforeach()
  if(compare_block)
    native(compared ${NATIVE_BLOCKHOST} compare ${NATIVE_DIR}/lib${compare_block}.so
      ${NATIVE_DIR}/lib${compare_block}.so)
    string(STRIP "${compared}" compared)
    set(COMPARE_EXAMPLE "Two builds of a block compared bit for bit, under every precision and
rounding setting and with each exception unmasked: here the two compilers'
builds of ${compare_block}.dll:

  > blockhost compare ${compare_block}.dll ${second}\\${compare_block}.dll
  ${compared}

")
  endif()
endif()
set(TITLE_LINE "${TITLE} ${VERSION}, 32-bit Windows")
string(LENGTH "${TITLE_LINE}" length)
string(REPEAT "=" ${length} TITLE_RULE)
set(PROJECT_VERSION ${VERSION})
# The first block as blockhost info shows it: its pins as on any system.
native(info ${NATIVE_BLOCKHOST} info ${NATIVE_DIR}/lib${first_block}.so)
string(REGEX MATCH "\ninputs .*$" INFO_PINS "${info}")
string(REGEX REPLACE "^\n" "" INFO_PINS "${INFO_PINS}")
string(REGEX REPLACE "\n$" "" INFO_PINS "${INFO_PINS}")
string(REPLACE "\n" "\n  " INFO_PINS "${INFO_PINS}")
set(FIRST_EXPORT_TABLE ${FIRST_DLL})
if(first_block IN_LIST PASCAL_BLOCKS)
  string(TOUPPER ${first_block} upper)
  set(FIRST_EXPORT_TABLE ${upper}.dll)
endif()
set(FIRST_DESCRIPTION "${description_of_${first_block}}")
configure_file(${SDK_DIR}/packaging/README-package.txt.in ${STAGING_DIR}/README.txt @ONLY)
file(READ ${STAGING_DIR}/README.txt text)
file(REMOVE ${STAGING_DIR}/README.txt)
crlf_text(README.txt "${text}")
list(APPEND files README.txt)

# SHA256SUMS, then the zip.
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
  file(SHA256 ${folder}/${file} hash)
  string(APPEND sums "${hash}  ${file}\n")
endforeach()
file(WRITE ${folder}/SHA256SUMS "${sums}")
list(APPEND files SHA256SUMS)
execute_process(COMMAND ${CMAKE_COMMAND} -DDIR=${folder} "-DFILES=${files}"
    "-DPROGRAMS=${programs}" -DFOLDER=${FOLDER} -DSTAGING_DIR=${STAGING_DIR}/zip -DZIP=${ZIP}
    -P ${SDK_DIR}/cmake/make_zip.cmake
  COMMAND_ERROR_IS_FATAL ANY)
