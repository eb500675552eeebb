# A plot made, parsed and rendered: MAKE (a command, in which the word
# @SVG@ stands for the file it is to write) draws an SVG file, XMLLINT
# parses it, headless CHROMIUM renders it to a PNG, and PNG_COLOURS checks
# that the PNG holds a picture with each line's colour, and each of COLOURS. Everything is
# written under WORK, the browser's profile too, so that runs side by side
# share nothing.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(svg ${WORK}/plot.svg)
set(png ${WORK}/plot.png)

list(TRANSFORM MAKE REPLACE "^@SVG@$" "${svg}")
execute_process(COMMAND ${MAKE} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL STATUS OR NOT EXISTS ${svg})
  message(FATAL_ERROR "${MAKE} ended with ${status}, not ${STATUS}, or wrote no ${svg}")
endif()

execute_process(COMMAND ${XMLLINT} --noout ${svg} RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "xmllint refuses ${svg} (${status}):\n${errors}")
endif()

file(READ ${svg} document)
if(DEFINED SHOWS AND NOT document MATCHES "${SHOWS}")
  message(FATAL_ERROR "${svg} does not show ${SHOWS}")
endif()
if(NOT document MATCHES "<svg [^>]*width=\"([0-9]+)\" height=\"([0-9]+)\"")
  message(FATAL_ERROR "${svg} has no width and height in whole pixels")
endif()
set(size ${CMAKE_MATCH_1},${CMAKE_MATCH_2})
string(REGEX MATCHALL "class=\"line\" fill=\"none\" stroke=\"#[0-9a-f]+\"" lines "${document}")
set(colours)
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".*stroke=\"(#[0-9a-f]+)\"" "\\1" colour "${line}")
  list(APPEND colours ${colour})
endforeach()
if(NOT colours)
  message(FATAL_ERROR "${svg} draws no line")
endif()
list(APPEND colours ${COLOURS})

# Root needs --no-sandbox; a container's small /dev/shm, --disable-dev-shm-usage.
# A start of the browser that fails on its own (no PNG, or a status without
# one) is tried once more; a PNG that is wrong is never.
foreach(attempt 1 2)
  file(REMOVE_RECURSE ${WORK}/profile ${png})
  string(TIMESTAMP started "%s%f")
  execute_process(COMMAND ${CHROMIUM} --headless --disable-gpu --no-sandbox --disable-dev-shm-usage
      --no-first-run --no-default-browser-check --disable-extensions --disable-breakpad
      --hide-scrollbars --user-data-dir=${WORK}/profile --window-size=${size} --screenshot=${png}
      file://${svg}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
  string(TIMESTAMP ended "%s%f")
  math(EXPR milliseconds "(${ended} - ${started}) / 1000")
  if(EXISTS ${png})
    break()
  endif()
  message(STATUS "attempt ${attempt}: chromium made no PNG (${status}):\n${errors}")
endforeach()
if(NOT EXISTS ${png})
  message(FATAL_ERROR "chromium rendered no PNG")
endif()
message(STATUS "chromium rendered ${size} in ${milliseconds} ms")

execute_process(COMMAND ${PNG_COLOURS} ${png} ${colours} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${png} is not the picture of ${svg}")
endif()
