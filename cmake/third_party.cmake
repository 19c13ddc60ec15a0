# The libraries the build takes from the system. Each location is a cache variable, so a
# machine that keeps them elsewhere sets it (-D...) instead of editing the build; the
# defaults are where Debian's packages put them.

# CLI11 and nlohmann-json are header-only: vardelm_header_only carries both.
add_library(vardelm_header_only INTERFACE)
if(CMAKE_CROSSCOMPILING)
  # The build machine's copies serve the cross build too. Only their own folders are put
  # on the include path: /usr/include as a whole would bring in glibc's headers.
  find_path(VARDELM_CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
            DOC "Folder holding CLI11's CLI/CLI.hpp")
  find_path(VARDELM_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
            DOC "Folder holding nlohmann-json's nlohmann/json.hpp")
  if(NOT VARDELM_CLI11_INCLUDE_DIR OR NOT VARDELM_JSON_INCLUDE_DIR)
    message(FATAL_ERROR "CLI11 or nlohmann-json not found: set VARDELM_CLI11_INCLUDE_DIR and "
                        "VARDELM_JSON_INCLUDE_DIR")
  endif()
  set(stage ${CMAKE_BINARY_DIR}/third_party/include)
  file(COPY ${VARDELM_CLI11_INCLUDE_DIR}/CLI DESTINATION ${stage})
  file(COPY ${VARDELM_JSON_INCLUDE_DIR}/nlohmann DESTINATION ${stage})
  target_include_directories(vardelm_header_only SYSTEM INTERFACE ${stage})
else()
  find_package(CLI11 CONFIG REQUIRED)
  find_package(nlohmann_json CONFIG REQUIRED)
  target_link_libraries(vardelm_header_only INTERFACE CLI11::CLI11 nlohmann_json::nlohmann_json)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/xxhash.cmake)

# GoogleTest: the system's build natively; in the cross build its sources, built here with
# the cross compiler (they build as they are).
function(vardelm_find_gtest)
  if(NOT CMAKE_CROSSCOMPILING)
    find_package(GTest REQUIRED)
    add_library(vardelm_gtest_main ALIAS GTest::gtest_main)
    return()
  endif()
  find_path(VARDELM_GTEST_SOURCE_DIR googletest/include/gtest/gtest.h PATHS /usr/src/googletest
            NO_CMAKE_FIND_ROOT_PATH DOC "GoogleTest's source tree, built with the cross compiler")
  if(NOT VARDELM_GTEST_SOURCE_DIR)
    message(FATAL_ERROR "GoogleTest's sources not found: set VARDELM_GTEST_SOURCE_DIR")
  endif()
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VARDELM_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_library(vardelm_gtest_main ALIAS gtest_main)
endfunction()
