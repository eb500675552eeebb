# A few damaged copies of each family, through blockhost info and check:
#
#   cmake -DGENERATOR=make_damaged_files -DOUTCOME=damage_outcome
#         -DBLOCKHOST=blockhost -DLIBRARY=FILE -DWORK_DIR=DIR [-DPER_FAMILY=3]
#         -P damage_smoke.cmake
#
# For every copy, each command must end with exit status 0 or 1 (never a
# signal, another status or the time limit), check --json must print one
# JSON report whose "passed" agrees with the exit status, and an exit 1 must
# come with a reason: one line "blockhost: ..." from info, a failed check's
# reason or the report's error from check.
#
# Exit 0 is allowed where the generator, reading the original with its own
# parser, found the damage outside every bound it knows blockhost must keep:
# never for a copy marked "refused" (info and check), nor for one marked
# "broken" (check), nor for check on a library of the other system, which it
# cannot load. For the copies marked "sound" or "unknown" an exit 0 of check
# means that every check ran and none failed, which damage_outcome has
# already compared with the report.
if(NOT EXISTS "${LIBRARY}")
  message("skipped: ${LIBRARY} is not built")
  return()
endif()
if(NOT DEFINED PER_FAMILY)
  set(PER_FAMILY 3)
endif()
# A check of a sound block takes well under 0.1 s, even under the
# sanitizers, so a copy that makes the loader hang (a GNU hash table marked
# as a SysV one does) costs its --timeout of 1 s and no more; a slow machine
# can only turn a pass into a FAIL, which is an outcome allowed here. The
# test's own limit is longer than all of a check's timeouts together.
set(timeout 1)
set(limit 60)

file(REMOVE_RECURSE "${WORK_DIR}")
set(files_dir "${WORK_DIR}/files")
execute_process(COMMAND "${GENERATOR}" --per-family ${PER_FAMILY} "${LIBRARY}" "${files_dir}"
  RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${status}): ${error}")
endif()
file(STRINGS "${files_dir}/manifest.tsv" manifest)
list(POP_FRONT manifest)  # the header
get_filename_component(library_name "${LIBRARY}" NAME)
get_filename_component(extension "${LIBRARY}" LAST_EXT)
# The native build, the one this test runs in, loads Linux shared objects.
if(extension STREQUAL ".so")
  set(own_system TRUE)
else()
  set(own_system FALSE)
endif()

# run(COMMAND PATH EXPECT): blockhost COMMAND on PATH; appends to `problems`
# and counts the outcome in `tally_<COMMAND>_<outcome>`.
macro(run command path expect)
  if("${command}" STREQUAL "check")
    set(arguments check --json --timeout ${timeout})
  else()
    set(arguments info --timeout ${timeout})
  endif()
  execute_process(COMMAND "${BLOCKHOST}" ${arguments} "${path}"
    OUTPUT_FILE "${WORK_DIR}/out" ERROR_FILE "${WORK_DIR}/err"
    RESULT_VARIABLE status TIMEOUT ${limit})
  if(status MATCHES "^[0-9]+$")
    set(ended ${status})
  elseif(status MATCHES "timeout")
    set(ended hang)
  else()
    set(ended "signal: ${status}")
  endif()
  execute_process(COMMAND "${OUTCOME}" ${command} "${path}" "${ended}" "${WORK_DIR}/out"
      "${WORK_DIR}/err"
    OUTPUT_VARIABLE verdict OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE judged)
  if(NOT judged EQUAL 0)
    message(FATAL_ERROR "${OUTCOME} failed on ${path}")
  endif()
  string(FIND "${verdict}" "\t" tab)
  string(SUBSTRING "${verdict}" 0 ${tab} outcome)
  math(EXPR tab "${tab} + 1")
  string(SUBSTRING "${verdict}" ${tab} -1 detail)
  if(NOT DEFINED tally_${command}_${outcome})
    set(tally_${command}_${outcome} 0)
  endif()
  math(EXPR tally_${command}_${outcome} "${tally_${command}_${outcome}} + 1")
  list(JOIN arguments " " shown)
  set(again "${BLOCKHOST} ${shown} ${path}")
  if(NOT outcome MATCHES "^(refused|FAIL|exit0)$")
    list(APPEND problems "${outcome}: ${again}\n    ${detail}")
  elseif(outcome STREQUAL "exit0")
    if("${expect}" STREQUAL "refused"
        OR ("${command}" STREQUAL "check" AND "${expect}" STREQUAL "broken"))
      list(APPEND problems "exit 0 for a copy marked ${expect}: ${again}\n    ${detail}")
    elseif("${command}" STREQUAL "check" AND NOT own_system)
      list(APPEND problems "exit 0 for a library of the other system: ${again}")
    endif()
  endif()
endmacro()

set(problems)
set(count 0)
foreach(line IN LISTS manifest)
  string(REPLACE "\t" ";" fields "${line}")
  list(GET fields 0 file)
  list(GET fields 2 expect)
  math(EXPR count "${count} + 1")
  run(info "${files_dir}/${file}" ${expect})
  # check judges a library by its file name (the export table names it, a
  # known block's formula is checked): the copy goes by the original's.
  get_filename_component(stem "${file}" NAME_WE)
  set(named "${WORK_DIR}/named/${stem}/${library_name}")
  file(MAKE_DIRECTORY "${WORK_DIR}/named/${stem}")
  file(CREATE_LINK "${files_dir}/${file}" "${named}" COPY_ON_ERROR)
  run(check "${named}" ${expect})
endforeach()

set(summary "${count} damaged copies of ${library_name}:")
foreach(command info check)
  string(APPEND summary " ${command}")
  foreach(outcome refused FAIL exit0)
    if(NOT DEFINED tally_${command}_${outcome})
      set(tally_${command}_${outcome} 0)
    endif()
    string(APPEND summary " ${tally_${command}_${outcome}} ${outcome}")
  endforeach()
  string(APPEND summary ";")
endforeach()
message("${summary}")
if(problems)
  list(LENGTH problems problem_count)
  list(JOIN problems "\n  " listed)
  message(FATAL_ERROR "${problem_count} run(s) went wrong:\n  ${listed}")
endif()
