# What players download: cmake --build --preset windows --target package makes
# build/windows/package/VardelmPatcher-<version>-win64.zip (CPack, ZIP) with the two
# programs, the two batch files that back up and restore Data.qpk, and the players' guide.

# The guide's one source is docs/使用说明.txt (UTF-8 with a BOM). Its copy gets the version
# and CR LF line ends, so that Notepad shows it right on any Windows.
set(VARDELM_GUIDE_NAME "使用说明.txt")
set(VARDELM_GUIDE_FILE ${CMAKE_BINARY_DIR}/release/${VARDELM_GUIDE_NAME})
configure_file(${PROJECT_SOURCE_DIR}/docs/${VARDELM_GUIDE_NAME} ${VARDELM_GUIDE_FILE} @ONLY
               NEWLINE_STYLE CRLF)

# The two files a player double-clicks to back up and restore Data.qpk (cli/batch). cmd
# wants CR LF: a label in a batch file of LF lines is not always found.
set(VARDELM_BACKUP_BATCH_NAME "备份Data.qpk.bat")
set(VARDELM_RESTORE_BATCH_NAME "还原Data.qpk.bat")
set(VARDELM_BACKUP_BATCH ${CMAKE_BINARY_DIR}/release/${VARDELM_BACKUP_BATCH_NAME})
set(VARDELM_RESTORE_BATCH ${CMAKE_BINARY_DIR}/release/${VARDELM_RESTORE_BATCH_NAME})
configure_file(${PROJECT_SOURCE_DIR}/cli/batch/backup.bat ${VARDELM_BACKUP_BATCH} @ONLY
               NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/cli/batch/restore.bat ${VARDELM_RESTORE_BATCH} @ONLY
               NEWLINE_STYLE CRLF)

if(NOT WIN32)
  return()
endif()

install(TARGETS QuorvelPatcher vpatch RUNTIME DESTINATION .)
install(FILES ${VARDELM_GUIDE_FILE} ${VARDELM_BACKUP_BATCH} ${VARDELM_RESTORE_BATCH} DESTINATION .)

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
