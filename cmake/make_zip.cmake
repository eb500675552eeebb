# Zips the files of a dist/ folder into ZIP, under FOLDER/, the same bytes
# from any checkout, at any time, by any user and under any environment:
# the entries in sorted order, each with one fixed time (2026-01-01 00:00
# UTC), read-write for the owner and read for others (and executable, for
# PROGRAMS) whatever the checkout's umask was, and no owner's user or group
# id (Info-ZIP's -X: CMake's own archiver writes them).
#   cmake -DDIR=dist/win32 -DFILES=a;b -DPROGRAMS=a -DFOLDER=blocks-1.0-win32
#         -DSTAGING_DIR=... -DZIP=... -P make_zip.cmake
cmake_policy(VERSION 3.25)
set(entry_time 1767225600)
find_program(ZIP_PROGRAM zip REQUIRED)
find_program(TOUCH_PROGRAM touch REQUIRED)
set(staged ${STAGING_DIR}/${FOLDER})
file(REMOVE_RECURSE ${staged})
list(SORT FILES)
set(entries)
foreach(file IN LISTS FILES)
  set(permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  if(file IN_LIST PROGRAMS)
    list(APPEND permissions OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
  endif()
  get_filename_component(subfolder ${file} DIRECTORY)
  file(COPY ${DIR}/${file} DESTINATION ${staged}/${subfolder} FILE_PERMISSIONS ${permissions})
  list(APPEND entries ${FOLDER}/${file})
endforeach()
execute_process(COMMAND ${TOUCH_PROGRAM} -d @${entry_time} -- ${entries}
  WORKING_DIRECTORY ${STAGING_DIR} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${ZIP})
# The zip format keeps local time: UTC here, whatever TZ the caller has.
# -D: no entries for folders, whose times would be the checkout's.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP_PROGRAM} -X -D -q ${ZIP} -- ${entries}
  WORKING_DIRECTORY ${STAGING_DIR} COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Wrote ${ZIP}")
