# Writes DIR/SHA256SUMS for the files named, in the format `sha256sum -c`
# reads, and removes every other file of DIR: what a removed block or tool
# left there.
#   cmake -DDIR=... -DFILES=a;b -P write_checksums.cmake
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
file(GLOB_RECURSE present RELATIVE ${DIR} ${DIR}/*)
foreach(file IN LISTS present)
  if(NOT file IN_LIST FILES AND NOT file STREQUAL "SHA256SUMS")
    message(STATUS "Removing ${DIR}/${file}, no longer built")
    file(REMOVE ${DIR}/${file})
  endif()
endforeach()
set(lines "")
list(SORT FILES)
foreach(file IN LISTS FILES)
  file(SHA256 ${DIR}/${file} hash)
  string(APPEND lines "${hash}  ${file}\n")
endforeach()
file(WRITE ${DIR}/SHA256SUMS.new "${lines}")
file(COPY_FILE ${DIR}/SHA256SUMS.new ${DIR}/SHA256SUMS ONLY_IF_DIFFERENT)
file(REMOVE ${DIR}/SHA256SUMS.new)
