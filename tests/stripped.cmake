# Fails unless every file given is stripped as users get it: a PE image with
# no COFF symbol table and no debugging sections, an ELF file with no .symtab
# and no .debug_* sections (read by binutils' readelf).
#
#   cmake -DFILES=a;b [-DREADELF=readelf] -P stripped.cmake
cmake_minimum_required(VERSION 3.25)

# The little-endian number of SIZE bytes at OFFSET of FILE.
function(read_number file offset size output_variable)
  math(EXPR offset "${offset}")
  file(READ ${file} hex OFFSET ${offset} LIMIT ${size} HEX)
  set(value 0)
  math(EXPR last "${size} - 1")
  foreach(index RANGE ${last} 0 -1)
    math(EXPR start "${index} * 2")
    string(SUBSTRING "${hex}" ${start} 2 byte)
    math(EXPR value "${value} * 256 + 0x${byte}")
  endforeach()
  set(${output_variable} ${value} PARENT_SCOPE)
endfunction()

set(problems)
foreach(path IN LISTS FILES)
  get_filename_component(name ${path} NAME)
  file(READ ${path} magic LIMIT 4 HEX)
  if(magic MATCHES "^4d5a")  # MZ
    read_number(${path} 60 4 header)  # e_lfanew: the PE signature
    read_number(${path} "${header} + 6" 2 sections)
    read_number(${path} "${header} + 12" 4 symbol_table)
    read_number(${path} "${header} + 16" 4 symbols)
    read_number(${path} "${header} + 20" 2 optional_header_size)
    if(NOT symbol_table EQUAL 0 OR NOT symbols EQUAL 0)
      list(APPEND problems "${name}: a COFF symbol table of ${symbols} symbols")
    endif()
    math(EXPR table "${header} + 24 + ${optional_header_size}")
    math(EXPR last "${sections} - 1")
    foreach(index RANGE ${last})
      math(EXPR at "${table} + 40 * ${index}")
      file(READ ${path} section_name OFFSET ${at} LIMIT 8 HEX)
      # ".debug...", or "/" and a number: a name longer than 8 characters,
      # kept in the symbol table's strings (GNU ld so names DWARF sections).
      if(section_name MATCHES "^2e6465627567")
        list(APPEND problems "${name}: section ${index} is a debugging section")
      elseif(section_name MATCHES "^2f")
        list(APPEND problems "${name}: section ${index} is named in the symbol table's strings")
      endif()
    endforeach()
  elseif(magic STREQUAL "7f454c46")  # \x7fELF
    execute_process(COMMAND ${READELF} -SW ${path} OUTPUT_VARIABLE section_list
      COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "\\] \\.(symtab|debug[_a-z]*)" found "${section_list}")
    if(found)
      string(REPLACE "] " "" found "${found}")
      list(JOIN found ", " found)
      list(APPEND problems "${name}: ${found}")
    endif()
  else()
    list(APPEND problems "${name}: neither a PE nor an ELF file")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " listed)
  message(FATAL_ERROR "not stripped:\n  ${listed}")
endif()
list(LENGTH FILES count)
message("${count} files stripped")
