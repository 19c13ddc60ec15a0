# Unpacks the release zip into a fresh folder, as a player does before running it.
# cmake -D ZIP=... -D DESTINATION=... -P unpack.cmake
file(REMOVE_RECURSE ${DESTINATION})
file(MAKE_DIRECTORY ${DESTINATION})
file(ARCHIVE_EXTRACT INPUT ${ZIP} DESTINATION ${DESTINATION})
