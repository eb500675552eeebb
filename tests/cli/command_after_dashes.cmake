# For the scripts run as `cmake -D... -P script.cmake -- COMMAND...`: sets
# the variable named by the argument to the words after "--", the command
# the script is to run (its emulator first, under a cross build).
function(command_after_dashes output_variable)
  set(command)
  set(in_command FALSE)
  math(EXPR last "${CMAKE_ARGC} - 1")
  foreach(i RANGE ${last})
    if(in_command)
      list(APPEND command "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "--")
      set(in_command TRUE)
    endif()
  endforeach()
  set(${output_variable} "${command}" PARENT_SCOPE)
endfunction()
