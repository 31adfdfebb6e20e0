# Install-time helper (included by install(CODE) and install(SCRIPT) rules): a built program or
# library installed stripped, its debug information in a separate file under .debug/ beside it
# (linked by debuglink; the build-id stays in both), as gdb looks for it.
# corvex_install_stripped(<built file> <destination directory> <TYPE for file(INSTALL)>)
# Needs CORVEX_OBJCOPY.
function(corvex_install_stripped source destination type)
  get_filename_component(name "${source}" NAME)
  # One work directory a prefix: two installs of one build into two prefixes may run at once.
  string(MD5 key "${CMAKE_INSTALL_PREFIX}")
  set(work "${source}.install-${key}")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND "${CORVEX_OBJCOPY}" --only-keep-debug "${source}" "${work}/${name}.debug"
    RESULT_VARIABLE rv)
  if(NOT rv EQUAL 0)
    message(FATAL_ERROR "objcopy could not keep the debug information of ${source}")
  endif()
  execute_process(COMMAND "${CORVEX_OBJCOPY}" --strip-debug --strip-unneeded
    "--add-gnu-debuglink=${work}/${name}.debug" "${source}" "${work}/${name}" RESULT_VARIABLE rv)
  if(NOT rv EQUAL 0)
    message(FATAL_ERROR "objcopy could not strip ${source}")
  endif()
  file(INSTALL DESTINATION "${destination}" TYPE ${type} FILES "${work}/${name}"
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(INSTALL DESTINATION "${destination}/.debug" TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    FILES "${work}/${name}.debug")
  file(REMOVE_RECURSE "${work}")
endfunction()
