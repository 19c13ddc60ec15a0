# xxHash, header-only (XXH_INLINE_ALL in core/format/checksum_xxh3.h, compiled twice: core/format/checksum.cpp and,
# with AVX2, core/format/checksum_avx2.cpp): only its one header is staged,
# natively and in the cross build alike, so the include path never holds /usr/include.
find_path(VARDELM_XXHASH_INCLUDE_DIR xxhash.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          DOC "Folder holding xxHash's xxhash.h")
if(NOT VARDELM_XXHASH_INCLUDE_DIR)
  message(FATAL_ERROR "xxHash not found: set VARDELM_XXHASH_INCLUDE_DIR")
endif()
file(COPY ${VARDELM_XXHASH_INCLUDE_DIR}/xxhash.h DESTINATION ${CMAKE_BINARY_DIR}/third_party/xxhash)
add_library(vardelm_xxhash INTERFACE)
target_include_directories(vardelm_xxhash SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third_party/xxhash)
