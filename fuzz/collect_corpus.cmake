# Makes a fuzzer's corpus folder afresh from its seeds: files, folders (the
# files in them) and patterns, where a pattern that matches nothing adds
# nothing (dist/win32/*.dll before the Windows build). Each copy is named by
# its SHA-1, as libFuzzer names what it adds, so that seeds of one name from
# two folders both stay.
#
#   cmake -DCORPUS=dir "-DSEEDS=path;..." -P collect_corpus.cmake
file(REMOVE_RECURSE ${CORPUS})
file(MAKE_DIRECTORY ${CORPUS})
foreach(seed IN LISTS SEEDS)
  if(seed MATCHES "[*?]")
    file(GLOB files LIST_DIRECTORIES false ${seed})
  elseif(IS_DIRECTORY ${seed})
    file(GLOB files LIST_DIRECTORIES false ${seed}/*)
  elseif(EXISTS ${seed})
    set(files ${seed})
  else()
    message(FATAL_ERROR "seed ${seed} does not exist")
  endif()
  foreach(file IN LISTS files)
    file(SHA1 ${file} hash)
    file(COPY_FILE ${file} ${CORPUS}/${hash})
  endforeach()
endforeach()
