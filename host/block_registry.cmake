# add_block_registry(TARGET NAME...): a library that tells the host the
# facts of the blocks NAME... (added by add_block), in that order, read from
# their folders' block.h, the same definitions their libraries compile. A
# program links it beside block_host and so decides which blocks it knows.
# Compiled after the libraries, so that a block.h the notation refuses is
# reported once, by its library, and not again by each registry.
function(add_block_registry target)
  set(BLOCK_REGISTRY_INCLUDES "")
  set(BLOCK_REGISTRY_ENTRIES "")
  foreach(name IN LISTS ARGN)
    get_property(folder GLOBAL PROPERTY BLOCK_FOLDER_${name})
    # Each block.h by its path from the generated file: no include directory
    # then reaches the block folders' neighbours, and the path reads the same
    # in another checkout, as a compiler cache keyed on it needs.
    file(RELATIVE_PATH relative ${CMAKE_CURRENT_BINARY_DIR} ${folder}/block.h)
    string(APPEND BLOCK_REGISTRY_INCLUDES
      "namespace block_${name} {\n#include \"${relative}\"\n}  // namespace block_${name}\n")
    string(APPEND BLOCK_REGISTRY_ENTRIES
      "      host::describe_block<block_${name}::Block>(\"${name}\"),\n")
  endforeach()
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/block_registry.cpp.in
    ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp.configured @ONLY)
  # The source appears once the libraries are built (a file-level
  # dependency, which ordering the targets alone would not give the compile).
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp.configured
      ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp.configured ${ARGN}
    VERBATIM)
  add_library(${target} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE block_host project_warnings)
endfunction()
