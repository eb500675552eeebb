# Writes DIR/SHA256SUMS for the files named, in the format `sha256sum -c`
# reads.
#   cmake -DDIR=... -DFILES=a;b -P write_checksums.cmake
set(lines "")
list(SORT FILES)
foreach(file IN LISTS FILES)
  file(SHA256 ${DIR}/${file} hash)
  string(APPEND lines "${hash}  ${file}\n")
endforeach()
file(WRITE ${DIR}/SHA256SUMS.new "${lines}")
file(COPY_FILE ${DIR}/SHA256SUMS.new ${DIR}/SHA256SUMS ONLY_IF_DIFFERENT)
file(REMOVE ${DIR}/SHA256SUMS.new)
