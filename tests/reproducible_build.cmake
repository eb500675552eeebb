# Builds the libraries and programs users get once more, from a copy of the
# sources in a directory of its own, at another time and with a
# SOURCE_DATE_EPOCH of its own, and fails unless every file is bit for bit
# the one in dist/: no build path, time or machine detail may end up in them.
# Then zips the copy's dist/ folder with no SOURCE_DATE_EPOCH, another time
# zone and another umask, and fails unless the zip is ZIP, the one of dist/.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DPLATFORM=<folder of dist/>
#         -DFILES=a;b -DTARGETS=a;b -DZIP=dist/<name>.zip [-DTOOLCHAIN_FILE=...]
#         -P reproducible_build.cmake
set(reference_dir ${SOURCE_DIR}/dist/${PLATFORM})
# A real rebuild: every file compiled again, none taken from a compiler cache
# (a launcher CMake would take from the environment, or ccache however called).
foreach(language C CXX)
  unset(ENV{CMAKE_${language}_COMPILER_LAUNCHER})
endforeach()
set(ENV{CCACHE_DISABLE} 1)
set(toolchain)
if(TOOLCHAIN_FILE)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()

set(problems)
foreach(build IN ITEMS rebuild:1700000000)
  string(REPLACE ":" ";" build ${build})
  list(GET build 0 name)
  list(GET build 1 epoch)
  set(copy ${WORK_DIR}/${name}-tree)
  file(REMOVE_RECURSE ${copy})
  file(GLOB parts RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
  list(REMOVE_ITEM parts build dist .git)  # what builds make, not sources
  foreach(part IN LISTS parts)
    file(COPY ${SOURCE_DIR}/${part} DESTINATION ${copy})
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
      ${CMAKE_COMMAND} -S ${copy} -B ${copy}/build -G Ninja -DCMAKE_BUILD_TYPE=Release
      -DBUILD_TESTING=OFF -DDIST_PLATFORM=${PLATFORM} ${toolchain}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
      ${CMAKE_COMMAND} --build ${copy}/build --target ${TARGETS}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  foreach(file IN LISTS FILES)
    file(SHA256 ${reference_dir}/${file} expected)
    file(SHA256 ${copy}/dist/${PLATFORM}/${file} rebuilt)
    message(STATUS "${rebuilt}  ${file} (${name} rebuild)")
    if(NOT rebuilt STREQUAL expected)
      list(APPEND problems "${file} differs in the ${name} rebuild")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH TZ=Pacific/Kiritimati
      sh -c "umask 077 && exec \"$0\" \"$@\"" ${CMAKE_COMMAND} --build ${copy}/build --target dist_zip
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  get_filename_component(zip_name ${ZIP} NAME)
  file(SHA256 ${ZIP} expected)
  file(SHA256 ${copy}/dist/${zip_name} rezipped)
  message(STATUS "${rezipped}  ${zip_name} (${name} rebuild)")
  if(NOT rezipped STREQUAL expected)
    list(APPEND problems "${zip_name} differs in the ${name} rebuild")
  endif()
  file(REMOVE_RECURSE ${copy})
endforeach()
if(problems)
  list(JOIN problems "\n  " report)
  message(FATAL_ERROR "not reproducible:\n  ${report}")
endif()
