# record_linked_inputs(TARGET...): each TARGET's link writes down the files
# the linker took, archive members included, in LINK_RECORD_DIR/TARGET.<kind>,
# for the test that every piece of code in a binary users get is named in
# THIRD-PARTY-NOTICES. GNU ld writes a link map; LLD's map for PE leaves out
# which archive a member came from, so its verbose log is kept instead.
# Neither changes a byte of the binary.
set(LINK_RECORD_DIR ${CMAKE_BINARY_DIR}/link_records)
file(MAKE_DIRECTORY ${LINK_RECORD_DIR})
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND WIN32)
  set(LINK_RECORD_KIND lld-log)
else()
  set(LINK_RECORD_KIND gnu-map)
endif()

function(record_linked_inputs)
  foreach(target IN LISTS ARGN)
    set(record ${LINK_RECORD_DIR}/${target}.${LINK_RECORD_KIND})
    if(LINK_RECORD_KIND STREQUAL "lld-log")
      target_link_options(${target} PRIVATE -Wl,--verbose)
      set_target_properties(${target} PROPERTIES
        RULE_LAUNCH_LINK "${PROJECT_SOURCE_DIR}/cmake/link-log ${record}")
    else()
      target_link_options(${target} PRIVATE -Wl,-Map=${record})
    endif()
    set_property(TARGET ${target} PROPERTY LINK_RECORD ${record})
  endforeach()
endfunction()
