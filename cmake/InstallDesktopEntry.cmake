# Runs at install time (install(SCRIPT)): the manager's menu entry, naming the installed program
# by its path, and its icon in the hicolor theme. An install into the configured prefix puts both
# into a freedesktop data directory that desktops search (CORVEX_DESKTOP_DATA_DIR); an install into
# any other prefix is a staged tree and keeps them under <prefix>/share.
# Set before: CORVEX_DESKTOP_TEMPLATE, CORVEX_DESKTOP_ICON, CORVEX_CONFIGURED_PREFIX,
# CORVEX_DESKTOP_DATA_DIR, CORVEX_DESKTOP_WORK (a directory of the build tree).
if(CMAKE_INSTALL_PREFIX STREQUAL CORVEX_CONFIGURED_PREFIX)
  set(data "${CORVEX_DESKTOP_DATA_DIR}")
else()
  set(data "${CMAKE_INSTALL_PREFIX}/share")
endif()
set(program "${CMAKE_INSTALL_PREFIX}/bin/CorvexManager")
# A path with a blank is quoted; the install check refused the characters that would need escapes.
if(program MATCHES "[ \t]")
  set(CORVEX_MANAGER_EXEC "\"${program}\"")
else()
  set(CORVEX_MANAGER_EXEC "${program}")
endif()
string(MD5 key "${CMAKE_INSTALL_PREFIX}")
set(work "${CORVEX_DESKTOP_WORK}/desktop-entry-${key}")
file(REMOVE_RECURSE "${work}")
configure_file("${CORVEX_DESKTOP_TEMPLATE}" "${work}/corvex-manager.desktop" @ONLY)
file(INSTALL DESTINATION "${data}/applications" TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  FILES "${work}/corvex-manager.desktop")
file(INSTALL DESTINATION "${data}/icons/hicolor/64x64/apps" TYPE FILE
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ RENAME corvex-manager.png FILES "${CORVEX_DESKTOP_ICON}")
file(REMOVE_RECURSE "${work}")
