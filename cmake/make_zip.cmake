# Zips the files of a dist/ folder into ZIP, under the folder's name. Entry
# times are SOURCE_DATE_EPOCH when it is set, so the archive rebuilds the same.
#   cmake -DDIR=dist/win32 -DFILES=a;b -DZIP=... -P make_zip.cmake
get_filename_component(parent ${DIR} DIRECTORY)
get_filename_component(folder ${DIR} NAME)
set(entries)
foreach(file IN LISTS FILES)
  list(APPEND entries ${folder}/${file})
endforeach()
set(mtime)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP date "%Y-%m-%d %H:%M:%S UTC" UTC)  # that time, when it is set
  set(mtime "--mtime=${date}")
endif()
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${mtime} -- ${entries}
  WORKING_DIRECTORY ${parent} COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Wrote ${ZIP}")
