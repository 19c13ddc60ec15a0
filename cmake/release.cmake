# What players download: cmake --build --preset windows --target package makes
# build/windows/package/VardelmPatcher-<version>-win64.zip (CPack, ZIP) with the two
# programs and the players' guide.

# The guide's one source is docs/使用说明.txt (UTF-8 with a BOM). Its copy gets the version
# and CR LF line ends, so that Notepad shows it right on any Windows.
set(VARDELM_GUIDE_NAME "使用说明.txt")
set(VARDELM_GUIDE_FILE ${CMAKE_BINARY_DIR}/release/${VARDELM_GUIDE_NAME})
configure_file(${PROJECT_SOURCE_DIR}/docs/${VARDELM_GUIDE_NAME} ${VARDELM_GUIDE_FILE} @ONLY
               NEWLINE_STYLE CRLF)

if(NOT WIN32)
  return()
endif()

install(TARGETS QuorvelPatcher vpatch RUNTIME DESTINATION .)
install(FILES ${VARDELM_GUIDE_FILE} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME VardelmPatcher)
set(CPACK_PACKAGE_VENDOR "Quorvel")
set(CPACK_PACKAGE_FILE_NAME VardelmPatcher-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(VARDELM_RELEASE_ZIP ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip)
# The files sit in one folder inside the zip, so that unpacking never scatters them.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Players need no symbols.
set(CPACK_STRIP_FILES ON)
# CPack writes non-ASCII names as UTF-8 and marks them so (flag bit 11) only under a
# UTF-8 locale; under another it stops with an error instead.
include(CPack)
