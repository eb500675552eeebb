# One test of the Pascal host (blockhostpas) on one block library, bound by
# name and then by ordinal, each run checked against what is known apart from
# the Pascal code:
#
#   -DMODE=pins      the counts and every name byte for byte, against the
#                    pins `blockhost info` reads (-DBLOCKHOST=program)
#   -DMODE=oracle    every row of the MPFR table (-DTABLE=file) under each
#                    of its control words, against the table
#   -DMODE=exception for each of invalid operation, division by zero and
#                    overflow, the first row of the MPFR table (-DTABLE=file)
#                    that suggests it and that blockhost's own evaluation
#                    (-DBLOCKHOST=program) confirms to raise it, under that
#                    exception unmasked: the Pascal exception of its class,
#                    the output untouched, the control word and
#                    Default8087CW as before the call
#   -DMODE=values    each value text of the table below read as `blockhost
#                    calc` (-DBLOCKHOST=program) reads it, on the first of
#                    -DLIBRARIES=a.dll;b.dll that has inputs: the same bytes,
#                    warnings and refusals
#
# plus -DEMULATOR=wine-run -DHOST=blockhostpas.exe -DLIBRARY=block.dll; or
#
#   -DMODE=help      `blockhostpas --help` (-DHOST=blockhostpas.exe): its
#                    use, exit 0; an unknown option named, exit 2
#
# Or one test of the minimal host (-DHOST=minimal_host.exe):
#
#   -DMODE=minimal_host  the block file -DLIBRARY copied into -DWORK_DIR as
#                    version.dll, given as version.dll, ./version.dll and its
#                    full path: the block's first worked example on whole
#                    numbers, every output; and the files the unit refuses,
#                    each with its reason
#
# The facts of the block, its number of inputs, whether it can raise and
# its worked examples, come from -DFACTS=block_facts.exe -DBLOCK=name. A test
# that does not apply to the block says SKIPPED and why.
#
# Or one test of blockhost (-DBLOCKHOST=program) on a block written in
# Pascal, -DLIBRARY=name.dll of the block -DBLOCK=name:
#
#   -DMODE=check     `check --block name`: the rows -DEXPECT_WARN=a,b
#                    names warn, every other row passes, and the call checks
#                    and formula listed below are among them; a row not
#                    listed (a check added later) must pass too
#   -DMODE=compare   `compare` with -DOTHER, the C++ block: every result and
#                    every trap the same, bit for bit
#
# Programs under Wine end lines with CRLF; they are compared without the CR.
cmake_minimum_required(VERSION 3.25)

# Runs a program under the emulator, in the folder run_directory if that is
# set and with the environment run_environment (NAME=VALUE...) added: its
# standard output in output_variable, its exit status and standard error in
# output_variable_STATUS and _STDERR.
function(run_program output_variable)
  if(NOT DEFINED run_directory)
    set(run_directory .)
  endif()
  # Set here, and put back after, rather than by `cmake -E env`: one process
  # less for each of the many runs.
  set(names "")
  foreach(setting IN LISTS run_environment)
    string(FIND "${setting}" "=" equals)
    string(SUBSTRING "${setting}" 0 ${equals} name)
    math(EXPR after "${equals} + 1")
    string(SUBSTRING "${setting}" ${after} -1 value)
    list(APPEND names ${name})
    set(was_set_${name} FALSE)
    if(DEFINED ENV{${name}})
      set(was_set_${name} TRUE)
      set(was_${name} "$ENV{${name}}")
    endif()
    set(ENV{${name}} "${value}")
  endforeach()
  execute_process(COMMAND ${EMULATOR} ${ARGN}
    WORKING_DIRECTORY ${run_directory}
    OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr RESULT_VARIABLE status)
  foreach(name IN LISTS names)
    if(was_set_${name})
      set(ENV{${name}} "${was_${name}}")
    else()
      unset(ENV{${name}})
    endif()
  endforeach()
  string(REPLACE "\r" "" stdout "${stdout}")
  string(REPLACE "\r" "" stderr "${stderr}")
  set(${output_variable} "${stdout}" PARENT_SCOPE)
  set(${output_variable}_STATUS "${status}" PARENT_SCOPE)
  set(${output_variable}_STDERR "${stderr}" PARENT_SCOPE)
endfunction()

macro(run_host output_variable)
  run_program(${output_variable} ${HOST} ${LIBRARY} ${ARGN})
endmacro()

function(fail what)
  message(FATAL_ERROR "${LIBRARY}: ${what}")
endfunction()

# Says the test is skipped, and why; the caller then ends the script.
function(skipped reason)
  message("SKIPPED: ${LIBRARY}: ${reason}")
endfunction()

# The facts of the block -DBLOCK, from the definition its library is
# compiled from: facts_inputs, its number of inputs; facts_no_exception,
# why no input can raise an exception, or empty; and facts_examples, a
# worked example's "inputs<TAB>outputs" each. Given the MPFR table -DTABLE
# (read_facts(TABLE)), also what block_facts found in it:
# facts_table_rows, its number of rows, empty if it could not read it; and
# facts_suggests, its lines "kind<TAB>row<TAB>inputs" (suggest_exception_rows).
function(read_facts)
  run_program(facts ${FACTS} ${BLOCK} ${ARGN})
  if(NOT facts_STATUS EQUAL 0 OR NOT facts MATCHES "^inputs ([0-9]+)\n")
    fail("no facts of ${BLOCK}, exit status ${facts_STATUS}:\n${facts}${facts_STDERR}")
  endif()
  set(facts_inputs ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(no_exception "")
  if(facts MATCHES "\nraises nothing: ([^\n]*)\n")
    set(no_exception "${CMAKE_MATCH_1}")
  endif()
  set(facts_no_exception "${no_exception}" PARENT_SCOPE)
  string(REGEX MATCHALL "\nexample\t[^\n]*" examples "${facts}")
  list(TRANSFORM examples REPLACE "^\nexample\t" "")
  set(facts_examples "${examples}" PARENT_SCOPE)
  set(rows "")
  if(facts MATCHES "\ntable ([0-9]+) rows\n")
    set(rows ${CMAKE_MATCH_1})
  endif()
  set(facts_table_rows "${rows}" PARENT_SCOPE)
  string(REGEX MATCHALL "\nsuggests [^\n]*" suggests "${facts}")
  list(TRANSFORM suggests REPLACE "^\nsuggests " "")
  set(facts_suggests "${suggests}" PARENT_SCOPE)
endfunction()

# The control words of the MPFR table -DTABLE, in the order of its columns,
# from its first line: "# block: inputs, then the outputs under each of the
# control words 007F 047F ...".
function(table_control_words output_variable)
  if(NOT EXISTS "${TABLE}")
    fail("no oracle table ${TABLE}: build the native preset first")
  endif()
  file(STRINGS "${TABLE}" header LIMIT_COUNT 1)
  if(NOT header MATCHES "control words ([0-9A-F]+( [0-9A-F]+)*)$")
    fail("no control words in the first line of ${TABLE}: ${header}")
  endif()
  string(REPLACE " " ";" words "${CMAKE_MATCH_1}")
  set(${output_variable} ${words} PARENT_SCOPE)
endfunction()

# Each run binds the exports by name, then by ordinal.
set(BINDINGS name ordinal)
macro(binding_flag)
  if(binding STREQUAL "ordinal")
    set(flag --ordinal)
  else()
    set(flag "")
  endif()
endmacro()

# A pin's name as the Pascal host prints it: the bytes written (length byte,
# then the characters) in hex, and the name.
function(name_line kind index name output_variable)
  string(LENGTH "${name}" length)
  math(EXPR length_high "${length} / 16")
  math(EXPR length_low "${length} % 16")
  set(digits 0 1 2 3 4 5 6 7 8 9 A B C D E F)
  list(GET digits ${length_high} high)
  list(GET digits ${length_low} low)
  string(HEX "${name}" characters)
  string(TOUPPER "${characters}" characters)
  set(${output_variable} "${kind} ${index}  ${high}${low}${characters}  ${name}\n" PARENT_SCOPE)
endfunction()

# The first row of the MPFR table -DTABLE, whose control words are given,
# that suggests each exception: row_of_<kind> (its line) and
# inputs_of_<kind>, for invalid, zero_divide and overflow, or empty. What
# the table shows under 64-bit precision, rounding to nearest (and, to tell
# an overflow, towards zero), all exceptions masked:
#   invalid operation: a NaN of the processor's own (the default NaN)
#     though no input is a quiet NaN;
#   overflow: finite inputs, an infinite output that rounding towards zero
#     keeps finite;
#   division by zero: finite inputs, an infinite output in both roundings,
#     where other finite inputs give a finite one (an infinite constant is
#     infinite on every row).
# A result is no exception: each row needs blockhost's confirmation. The
# rows are read in order until all three are found, by block_facts, which
# read_facts(${TABLE}) ran.
function(suggest_exception_rows)
  set(words ${ARGN})
  list(FIND words 037F nearest)
  list(FIND words 0F7F towards_zero)
  if(nearest EQUAL -1 OR towards_zero EQUAL -1)
    fail("${TABLE} does not give 037F and 0F7F among its control words ${words}")
  endif()
  if(facts_table_rows STREQUAL "")
    fail("block_facts read no rows of ${TABLE}:\n${facts}${facts_STDERR}")
  endif()
  foreach(kind IN ITEMS invalid zero_divide overflow)
    set(row "")
    set(inputs "")
    foreach(suggestion IN LISTS facts_suggests)
      if(suggestion MATCHES "^${kind}\t([0-9]+)\t(.*)$")
        set(row ${CMAKE_MATCH_1})
        set(inputs "${CMAKE_MATCH_2}")
      endif()
    endforeach()
    set(row_of_${kind} "${row}" PARENT_SCOPE)
    set(inputs_of_${kind} "${inputs}" PARENT_SCOPE)
  endforeach()
endfunction()

if(MODE STREQUAL "pins")
  run_program(info ${BLOCKHOST} info ${LIBRARY})
  if(NOT info_STATUS EQUAL 0)
    fail("blockhost info ended with ${info_STATUS}:\n${info}${info_STDERR}")
  endif()
  # inputs        2
  #               0        E0 ...
  string(REPLACE "\n" ";" info_lines "${info}")
  set(section "")
  set(expected "")
  foreach(line IN LISTS info_lines)
    if(line MATCHES "^(inputs|outputs) +([0-9]+)$")
      if(section)
        string(APPEND expected "${kind} ${count}  -\n${kind} 255  -\n")
      endif()
      set(section ${CMAKE_MATCH_1})
      set(count ${CMAKE_MATCH_2})
      string(REGEX REPLACE "s$" "" kind ${section})
      string(APPEND expected "${section} ${count}\n")
    elseif(section AND line MATCHES "^ +([0-9]+) +([^ ]+)$")
      name_line(${kind} ${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" pin_line)
      string(APPEND expected "${pin_line}")
    elseif(section)
      string(APPEND expected "${kind} ${count}  -\n${kind} 255  -\n")
      set(section "")
    endif()
  endforeach()
  if(section)
    string(APPEND expected "${kind} ${count}  -\n${kind} 255  -\n")
  endif()
  if(NOT expected MATCHES "^inputs [0-9]+\n.*outputs [0-9]+\n")
    fail("no pins in blockhost info's report:\n${info}")
  endif()
  foreach(binding IN LISTS BINDINGS)
    binding_flag()
    run_host(got ${flag})
    string(REGEX REPLACE "^library [^\n]*\nbound by ${binding}\n" "" pins "${got}")
    if(NOT got_STATUS EQUAL 0 OR NOT pins STREQUAL expected)
      fail("pins by ${binding}, exit status ${got_STATUS}\n--- expected\n${expected}--- got\n${got}${got_STDERR}")
    endif()
  endforeach()

elseif(MODE STREQUAL "oracle")
  # After its first line, one row a line: the inputs, two spaces, then the
  # outputs under each control word in turn, as the Pascal host prints them
  # when given the same control words.
  table_control_words(words)
  list(LENGTH words settings)
  list(JOIN words "," control_words)
  file(READ ${TABLE} table)
  string(REGEX MATCH "^#[^\n]*\n" header "${table}")
  string(LENGTH "${header}" header_length)
  string(SUBSTRING "${table}" ${header_length} -1 expected)
  string(REGEX MATCHALL "\n" newlines "${expected}")
  list(LENGTH newlines row_count)
  if(row_count EQUAL 0)
    fail("no rows in ${TABLE}")
  endif()
  foreach(binding IN LISTS BINDINGS)
    binding_flag()
    run_host(got ${flag} --cw ${control_words} --each ${TABLE})
    if(got STREQUAL expected AND got_STATUS EQUAL 0)
      continue()
    endif()
    # The first rows that differ, with both results.
    string(REPLACE "\n" ";" expected_lines "${expected}")
    string(REPLACE "\n" ";" got_lines "${got}")
    set(report "")
    set(shown 0)
    set(line_number 0)
    foreach(want have IN ZIP_LISTS expected_lines got_lines)
      math(EXPR line_number "${line_number} + 1")
      if(NOT want STREQUAL have)
        string(APPEND report "row ${line_number}\n  expected ${want}\n  got      ${have}\n")
        math(EXPR shown "${shown} + 1")
        if(shown EQUAL 10)
          break()
        endif()
      endif()
    endforeach()
    fail("${row_count} rows under ${control_words} by ${binding}, exit status ${got_STATUS}:\n${report}${got_STDERR}")
  endforeach()
  message("${row_count} rows under the ${settings} control words ${control_words}, by name and by ordinal, as the table says")

elseif(MODE STREQUAL "exception")
  read_facts(${TABLE})
  if(facts_inputs EQUAL 0)
    skipped("${BLOCK} has no inputs, and a block without inputs has no steps (arithmetic on \
constants is done when it is compiled): it raises nothing")
    return()
  elseif(NOT facts_no_exception STREQUAL "")
    skipped("${facts_no_exception}")
    return()
  endif()
  table_control_words(words)
  suggest_exception_rows(${words})
  # Each exception: the control word that unmasks it alone, the Pascal
  # exception it arrives as, and blockhost's name of it.
  set(kinds invalid zero_divide overflow)
  set(unmasking 037E 037B 0377)
  set(exceptions EInvalidOp EZeroDivide EOverflow)
  set(names "invalid operation" "division by zero" "overflow")
  set(shown "")
  set(not_shown "")
  foreach(kind control_word exception name IN ZIP_LISTS kinds unmasking exceptions names)
    if(row_of_${kind} STREQUAL "")
      list(APPEND not_shown "no row of the table suggests ${name}")
      continue()
    endif()
    set(where "row ${row_of_${kind}} of ${TABLE} (${inputs_of_${kind}}) under ${control_word}")
    separate_arguments(values UNIX_COMMAND "${inputs_of_${kind}}")
    list(TRANSFORM values PREPEND 0x)
    # The table shows results, not exceptions: blockhost's own call says
    # whether the row raises.
    run_program(own ${BLOCKHOST} calc --cw 0x${control_word} ${LIBRARY} ${values})
    if(own_STATUS EQUAL 0)
      list(APPEND not_shown "${where} suggests ${name}, which blockhost's own call does not raise")
      continue()
    elseif(NOT own_STATUS EQUAL 3 OR NOT own_STDERR MATCHES "${name} raised inside Calculate")
      fail("blockhost calc on ${where}: expected ${name} raised (exit 3) or nothing (exit 0), \
got exit status ${own_STATUS}\n${own}${own_STDERR}")
    endif()
    foreach(binding IN LISTS BINDINGS)
      binding_flag()
      run_host(got ${flag} --prefill --cw ${control_word} ${values})
      if(NOT got_STATUS EQUAL 3 OR NOT got MATCHES
         "\nexception ${exception}\noutput area untouched\ncontrol word and Default8087CW as before\n$")
        fail("${where} by ${binding}: expected ${exception} with the output untouched and the \
control word and Default8087CW as before (exit 3), as blockhost raises ${name}, got exit status \
${got_STATUS}\n${got}${got_STDERR}")
      endif()
    endforeach()
    list(APPEND shown "${exception} under ${control_word} on row ${row_of_${kind}}")
  endforeach()
  list(JOIN not_shown "; " not_shown)
  if(shown STREQUAL "")
    skipped("no exception to show: ${not_shown}")
    return()
  endif()
  list(JOIN shown ", " shown)
  set(summary "${shown}, by name and by ordinal, the output untouched, the control word and \
Default8087CW as before")
  if(NOT not_shown STREQUAL "")
    string(APPEND summary "; not shown: ${not_shown}")
  endif()
  message("${summary}")

elseif(MODE STREQUAL "values")
  # The special values, beyond the range both ways, hex and what is no
  # number, and decimals that take more than 20 digits to round: halfway
  # between two values and just off it, at the edges of the denormals, of the
  # normal range and of the largest finite value. A NaN's payload in
  # nan(CHARS), and white space before a value, are refused by both.
  set(texts nan -nan NaN inf -inf INFINITY -Infinity
    1e99999 -1e99999 1e-99999 -1e-99999 0e-99999 -0 0 +1 .5 5. 1e+5 0.1 -0.1
    0x4002A000000000000000 0x4002a000000000000000 0X3FFF8000000000000000
    0x7FFFC000000000004321 4002A000000000000000 40000000000000000000
    0x4002A00000000000000 0x 1e e5 . 1..2 1e+ 0x1p3 -0x3FFF8000000000000000 infinit nanx
    nan(123) nan() -nan(1) "\ 0x1p3" "\ 1" 1.5x
    1.0000000000000000000542101086242752217003726400434970855712890625
    1.0000000000000000000542101086242752217003726400434970855712890626
    1.000000000000000000054210108624275221700372640043497085571289062500000000000000000000000001
    1.0000000000000000001626303258728256651
    1.0000000000000000001626303258728256651184139712131582200527191162109375
    123456789012345678901234567890 2.718281828459045235360287471352662497757
    1e-4940 1e-4960 3.6451995318824746025e-4951 1.8225997659412373012e-4951
    1.8225997659412373013e-4951 3.3621031431120935062e-4932 3.3621031431120935063e-4932
    1.18973149535723176502e+4932 1.18973149535723176505e+4932 1.18973149535723176508e+4932
    -1.18973149535723176508e+4932 1e4932 1e4933 00000.00000123e-000000000000000000004)
  # The first library with inputs, as blockhost info reads it.
  set(input_count 0)
  foreach(candidate IN LISTS LIBRARIES)
    set(LIBRARY ${candidate})
    run_program(info ${BLOCKHOST} info ${LIBRARY})
    if(NOT info_STATUS EQUAL 0 OR NOT info MATCHES "\ninputs +([0-9]+)\n")
      fail("blockhost info ended with ${info_STATUS}:\n${info}${info_STDERR}")
    endif()
    set(input_count ${CMAKE_MATCH_1})
    if(input_count GREATER 0)
      break()
    endif()
  endforeach()
  if(input_count EQUAL 0)
    skipped("none of the blocks has inputs, to read values for")
    return()
  endif()
  # blockhost takes values after --, or, on an older command line, as they
  # come.
  set(ones "")
  foreach(pin RANGE 1 ${input_count})
    list(APPEND ones 1)
  endforeach()
  run_program(probe ${BLOCKHOST} calc ${LIBRARY} -- ${ones})
  set(dashes --)
  if(NOT probe_STATUS EQUAL 0)
    set(dashes "")
  endif()
  # What a program read: its exit status, the 20 hex digits of each input
  # (the first lines matching input_pattern) and its warnings and refusals,
  # without the program's name.
  macro(reading output_variable run input_pattern program)
    string(REPLACE "\n" ";" lines "${${run}}")
    list(FILTER lines INCLUDE REGEX "${input_pattern}")
    list(LENGTH lines line_count)
    if(line_count GREATER input_count)
      list(SUBLIST lines 0 ${input_count} lines)
    endif()
    list(TRANSFORM lines REPLACE "^.* " "")
    string(REPLACE "\n" ";" messages "${${run}_STDERR}")
    list(FILTER messages INCLUDE REGEX "^${program}: (warning|not a number)")
    list(TRANSFORM messages REPLACE "^${program}: " "")
    list(JOIN lines " " lines)
    set(${output_variable} "exit ${${run}_STATUS}, read ${lines}")
    foreach(message IN LISTS messages)
      string(APPEND ${output_variable} "\n    ${message}")
    endforeach()
  endmacro()
  set(problems "")
  list(LENGTH texts text_count)
  foreach(text IN LISTS texts)
    set(copies "")
    foreach(pin RANGE 1 ${input_count})
      list(APPEND copies "${text}")
    endforeach()
    run_program(want ${BLOCKHOST} calc ${LIBRARY} ${dashes} ${copies})
    run_host(got -- ${copies})
    reading(expected want "^[^ ]+ += +[^ ]+ +[0-9A-F]+$" blockhost)
    reading(read got "^in " blockhostpas)
    if(NOT want_STATUS MATCHES "^[02]$" OR NOT read STREQUAL expected)
      string(APPEND problems "${text}\n  blockhost    ${expected}\n  blockhostpas ${read}\n")
    endif()
  endforeach()
  if(problems)
    fail("value texts read otherwise than blockhost reads them:\n${problems}")
  endif()
  message("${text_count} value texts read as blockhost reads them, on ${LIBRARY}")

elseif(MODE STREQUAL "help")
  run_program(help ${HOST} --help)
  if(NOT help_STATUS EQUAL 0 OR NOT help MATCHES "^usage: blockhostpas LIB" OR
     NOT help MATCHES "\nExit status: [^\n]*\n" OR NOT help_STDERR STREQUAL "")
    fail("--help ended with ${help_STATUS}, not its use:\n${help}${help_STDERR}")
  endif()
  run_program(bad ${HOST} --bogus lib.dll)
  if(NOT bad_STATUS EQUAL 2 OR NOT bad_STDERR MATCHES "^blockhostpas: unknown option --bogus\n")
    fail("--bogus ended with ${bad_STATUS}:\n${bad}${bad_STDERR}")
  endif()
  message("--help prints its use; an unknown option is named")

elseif(MODE STREQUAL "minimal_host")
  read_facts()
  # The first worked example on whole numbers, which any reader of decimals
  # takes exactly: 0, or up to 18 digits and a sign, without leading zeros
  # (not -0, which a reader may take for +0). One on no inputs is one.
  set(found FALSE)
  set(inputs "")
  set(other_examples "")
  foreach(example IN LISTS facts_examples)
    string(REGEX MATCH "^([^\t]*)\t(.*)$" example "${example}")
    set(example_inputs "${CMAKE_MATCH_1}")
    set(example_outputs "${CMAKE_MATCH_2}")
    separate_arguments(inputs UNIX_COMMAND "${example_inputs}")
    set(found TRUE)
    foreach(value IN LISTS inputs)
      string(LENGTH "${value}" length)
      if(length GREATER 19 OR NOT value MATCHES "^(0|-?[1-9][0-9]*)$")
        set(found FALSE)
      endif()
    endforeach()
    if(found)
      break()
    endif()
    list(APPEND other_examples "\"${example_inputs}\"")
    set(inputs "")
  endforeach()
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR})
  file(COPY_FILE ${LIBRARY} ${WORK_DIR}/version.dll)
  file(COPY_FILE ${LIBRARY} ${WORK_DIR}/kernel32.dll)
  file(WRITE ${WORK_DIR}/notablock.dll "not a library\n")
  set(run_directory ${WORK_DIR})
  if(found)
    # A line an output, in pin order: NAME = decimal  hex.
    string(TOUPPER "${example_outputs}" expected)
    string(REPLACE " " ";" expected "${expected}")
    set(expected_lines "^")
    foreach(output IN LISTS expected)
      string(APPEND expected_lines "[^\n]+ = [^\n]+  ${output}\n")
    endforeach()
    string(APPEND expected_lines "$")
    string(REPLACE "/" "\\" full_path "Z:${WORK_DIR}/version.dll")
    # Wine, unlike Windows, prefers its own version.dll to a file given by
    # its path, unless told otherwise.
    set(run_environment BLOCKS_WINEDLLOVERRIDES=version=n,b)
    foreach(name version.dll ./version.dll ${full_path})
      run_program(got ${HOST} ${name} ${inputs})
      if(NOT got_STATUS EQUAL 0 OR NOT got MATCHES "${expected_lines}")
        fail("${name} ${example_inputs}: expected ${example_outputs}, got exit status \
${got_STATUS}\n${got}${got_STDERR}")
      endif()
    endforeach()
    set(run_environment "")
  endif()
  set(refused
    "version.dll" "Windows gave the module [^\n]*\\\\version.dll of that name instead"
    "kernel32.dll" "Windows gave the module [^\n]*\\\\kernel32.dll of that name instead"
    "nosuch.dll" "[A-Za-z][^\n]* \\(error 126\\)"
    "notablock.dll" "[A-Za-z][^\n]* \\(error 193\\)")
  list(LENGTH refused refused_length)
  math(EXPR last "${refused_length} - 2")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR reason_index "${index} + 1")
    list(GET refused ${index} name)
    list(GET refused ${reason_index} reason)
    run_program(got ${HOST} ${name} ${inputs})
    if(NOT got_STATUS EQUAL 1 OR NOT got_STDERR MATCHES "^minimal_host: cannot load ${name}: ${reason}")
      fail("${name}: expected the reason ${reason}, exit 1; got exit status ${got_STATUS}\n\
${got}${got_STDERR}")
    endif()
  endforeach()
  if(NOT found AND facts_examples STREQUAL "")
    skipped("${BLOCK} has no worked example to run (the files refused with their reasons)")
    return()
  elseif(NOT found)
    list(JOIN other_examples ", " other_examples)
    skipped("none of ${BLOCK}'s worked examples (${other_examples}) is on whole numbers alone, \
which any reader of decimals takes exactly (the files refused with their reasons)")
    return()
  endif()
  message("\"${example_inputs}\" as version.dll by name, relative and full path: \
${example_outputs}; the files refused with their reasons")

elseif(MODE STREQUAL "check")
  string(REPLACE "," ";" expected_warn "${EXPECT_WARN}")
  set(expected_pass "exports" "library name" "sections" "imports" "loading" "convention" "counts"
    "names" "memory" "no state" "exceptions" "threads" "formula")
  if(expected_warn)
    list(REMOVE_ITEM expected_pass ${expected_warn})
  endif()

  run_program(report ${BLOCKHOST} check --json --block ${BLOCK} ${LIBRARY})
  string(JSON checked ERROR_VARIABLE json_error GET "${report}" block)
  if(json_error)
    fail("check --json printed no report (${json_error}):\n${report}${report_STDERR}")
  endif()
  if(NOT checked STREQUAL BLOCK)
    fail("checked as the block ${checked}, not ${BLOCK}")
  endif()
  string(JSON row_count LENGTH "${report}" checks)
  math(EXPR last "${row_count} - 1")
  set(rows "")
  set(problems "")
  set(unseen ${expected_warn} ${expected_pass})
  foreach(index RANGE ${last})
    string(JSON name GET "${report}" checks ${index} check)
    string(JSON result GET "${report}" checks ${index} result)
    string(JSON reason GET "${report}" checks ${index} reason)
    string(APPEND rows "  ${result}  ${name}  ${reason}\n")
    if(name IN_LIST expected_warn)
      set(expected warn)
    else()
      set(expected pass)
    endif()
    if(NOT result STREQUAL expected)
      string(APPEND problems "  ${name}: ${result}, expected ${expected}\n")
    endif()
    list(REMOVE_ITEM unseen "${name}")
  endforeach()
  foreach(name IN LISTS unseen)
    string(APPEND problems "  ${name}: no such row\n")
  endforeach()
  if(problems OR NOT report_STATUS EQUAL 0)
    fail("check ended with ${report_STATUS}, not the report this library earns:\n${problems}\
the report:\n${rows}${report_STDERR}")
  endif()
  message("${row_count} rows as expected:\n${rows}")

elseif(MODE STREQUAL "compare")
  run_program(compared ${BLOCKHOST} compare ${LIBRARY} ${OTHER})
  if(NOT compared_STATUS EQUAL 0 OR NOT compared MATCHES "^([0-9]+) results equal\n$"
     OR CMAKE_MATCH_1 EQUAL 0)
    fail("compare with ${OTHER} ended with ${compared_STATUS}:\n${compared}${compared_STDERR}")
  endif()
  message("${compared}")

else()
  fail("unknown MODE ${MODE}")
endif()
