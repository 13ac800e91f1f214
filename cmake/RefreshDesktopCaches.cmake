# Runs at the end of `cmake --install`: refreshes the MIME database (our type for .caf files), the
# desktop database (so "Open With" knows the entry's audio types) and the hicolor icon cache under
# the prefix just installed into, where the tools exist; quietly, and never failing the install. An
# icon folder without a cache or a theme index is read directly and needs none. A staged install
# (DESTDIR, as CPack builds the package) is left alone: the package's own scripts refresh the caches
# where it is installed.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
set(_quorvel_data "${QUORVEL_INSTALL_DATADIR}")
if(NOT IS_ABSOLUTE "${_quorvel_data}")
  set(_quorvel_data "${CMAKE_INSTALL_PREFIX}/${_quorvel_data}")
endif()
find_program(_quorvel_umd update-mime-database)
if(_quorvel_umd AND IS_DIRECTORY "${_quorvel_data}/mime/packages")
  execute_process(COMMAND "${_quorvel_umd}" "${_quorvel_data}/mime" OUTPUT_QUIET ERROR_QUIET)
endif()
find_program(_quorvel_udd update-desktop-database)
if(_quorvel_udd AND IS_DIRECTORY "${_quorvel_data}/applications")
  execute_process(COMMAND "${_quorvel_udd}" -q "${_quorvel_data}/applications" OUTPUT_QUIET ERROR_QUIET)
endif()
set(_quorvel_icons "${_quorvel_data}/icons/hicolor")
find_program(_quorvel_guic gtk-update-icon-cache)
if(_quorvel_guic AND (EXISTS "${_quorvel_icons}/icon-theme.cache" OR EXISTS "${_quorvel_icons}/index.theme"))
  execute_process(COMMAND "${_quorvel_guic}" -q -t -f "${_quorvel_icons}" OUTPUT_QUIET ERROR_QUIET)
endif()
