# Runs at install time (install(SCRIPT)): the module library stripped, its debug information in a
# separate file under .debug beside it (linked by debuglink; the build-id stays in both), and the
# p11-kit module file that names the installed library. An install into the configured prefix
# puts the module file where p11-kit reads the system's module files; an install into any other
# prefix is a staged tree and keeps it under <prefix>/share/p11-kit/modules.
# Set before: CORVEX_MODULE_SOURCE (the built library), CORVEX_MODULE_LIBDIR (relative to the
# prefix), CORVEX_OBJCOPY, CORVEX_CONFIGURED_PREFIX, CORVEX_P11KIT_MODULE_DIR.
include("${CMAKE_CURRENT_LIST_DIR}/InstallStripped.cmake")
get_filename_component(name "${CORVEX_MODULE_SOURCE}" NAME)
set(libdir "${CMAKE_INSTALL_PREFIX}/${CORVEX_MODULE_LIBDIR}")
corvex_install_stripped("${CORVEX_MODULE_SOURCE}" "${libdir}" SHARED_LIBRARY)

if(CMAKE_INSTALL_PREFIX STREQUAL CORVEX_CONFIGURED_PREFIX)
  set(modules "${CORVEX_P11KIT_MODULE_DIR}")
else()
  set(modules "${CMAKE_INSTALL_PREFIX}/share/p11-kit/modules")
endif()
string(MD5 key "${CMAKE_INSTALL_PREFIX}")
set(work "${CORVEX_MODULE_SOURCE}.module-${key}")
file(WRITE "${work}/corvex.module" "# The Corvex PKCS#11 library, for p11-kit and its users.\nmodule: ${libdir}/${name}\n")
file(INSTALL DESTINATION "${modules}" TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  FILES "${work}/corvex.module")
file(REMOVE_RECURSE "${work}")
