# The warnings our own code is held to: vardelm_warnings, linked by each of our targets
# (vardelm_check_warnings, at the end of the top CMakeLists, fails a target that lacks
# it). Third-party code (GoogleTest in the cross build) builds without them.
option(VARDELM_WERROR "Treat warnings in our own code as errors (the presets turn it on)" OFF)

add_library(vardelm_warnings INTERFACE)
set(VARDELM_WARNING_FLAGS -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast)
if(VARDELM_WERROR)
  list(APPEND VARDELM_WARNING_FLAGS -Werror)
endif()
target_compile_options(vardelm_warnings INTERFACE
                       "$<$<COMPILE_LANGUAGE:CXX>:${VARDELM_WARNING_FLAGS}>")

# Fails the configure step if a target built from our sources (below the given folders)
# does not link vardelm_warnings.
function(vardelm_check_warnings)
  set(unwarned)
  set(folders ${ARGN})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
        continue()
      endif()
      get_target_property(links ${target} LINK_LIBRARIES)
      if(NOT "vardelm_warnings" IN_LIST links)
        list(APPEND unwarned ${target})
      endif()
    endforeach()
  endwhile()
  if(unwarned)
    message(FATAL_ERROR "Targets that do not link vardelm_warnings: ${unwarned}")
  endif()
endfunction()
