# The project's version (project() in the top CMakeLists) is the one source of every
# version the programs carry: their version resources and vpatch --version.

# Gives a Windows program a version resource; description is its FileDescription.
function(vardelm_add_version_resource target description)
  set(VERSION_NAME ${target})
  set(VERSION_DESCRIPTION ${description})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
