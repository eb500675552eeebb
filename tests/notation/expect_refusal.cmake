# Compiles a folder's block.h as the build compiles a block library: the
# pin rules (pin_rules.cpp) first and, if they pass, its exports. Passes when
# one of them refuses it, with MESSAGE in exactly one error line (with ONCE
# OFF, anywhere), and, from GCC, with NOTE (the instantiation that names the
# pin or step; Clang prints it in another form).
#
#   cmake -DCOMPILER=path -DCOMPILER_ID=GNU -DFLAGS=a;b -DINTERFACE=dir -DFOLDER=dir
#         -DMESSAGE=regex [-DNOTE=regex] [-DONCE=OFF] [-DABSENT=regex]
#         [-DPRECOMPILED_DIR=dir] -P expect_refusal.cmake
#
# ABSENT: what the compiler must not say beside it. PRECOMPILED_DIR: where
# <source>.h, the standard headers the source reads before the block, is
# precompiled with FLAGS.
foreach(source IN ITEMS pin_rules exports)
  set(standard_headers)
  if(PRECOMPILED_DIR)
    set(standard_headers -include ${PRECOMPILED_DIR}/${source}.h)
  endif()
  execute_process(
    COMMAND ${COMPILER} ${FLAGS} -fsyntax-only ${standard_headers} -I${INTERFACE} -I${FOLDER}
      ${INTERFACE}/${source}.cpp
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    break()
  endif()
endforeach()
if(status EQUAL 0)
  message(FATAL_ERROR "${FOLDER}/block.h compiled, but it must be refused")
endif()
if(ONCE)
  # Counted in the compiler's error lines: it also quotes the source line.
  string(REGEX MATCHALL "error: [^\n]*${MESSAGE}" found "${output}")
  list(LENGTH found times)
  if(NOT times EQUAL 1)
    message(FATAL_ERROR "the compiler said \"${MESSAGE}\" ${times} times, not once:\n${output}")
  endif()
elseif(NOT output MATCHES "${MESSAGE}")
  message(FATAL_ERROR "the compiler did not say \"${MESSAGE}\":\n${output}")
endif()
if(NOTE AND COMPILER_ID STREQUAL "GNU" AND NOT output MATCHES "${NOTE}")
  message(FATAL_ERROR "the compiler did not say \"${NOTE}\":\n${output}")
endif()
if(ABSENT AND output MATCHES "${ABSENT}")
  message(FATAL_ERROR "the compiler also said \"${ABSENT}\":\n${output}")
endif()
