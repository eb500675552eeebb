include_guard(GLOBAL)

# build_targets(VARIABLE): every target the build defines, in every folder
# added, for what runs over all of them once they exist (deferred to the end
# of the top-level CMakeLists.txt). Each target's folder is its SOURCE_DIR.
function(build_targets variable)
  set(all)
  set(directories ${PROJECT_SOURCE_DIR})
  while(directories)
    list(POP_FRONT directories directory)
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${subdirectories})
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${variable} ${all} PARENT_SCOPE)
endfunction()
