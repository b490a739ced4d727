# Included at install time once the entries_* variables are set: writes both desktop entries
# with the paths of this install's prefix and installs them.
set(BREVALINK_INSTALLED_PROGRAM "${CMAKE_INSTALL_PREFIX}/${entries_bindir}/brevalink")
set(BREVALINK_INSTALLED_DATA_DIR "${CMAKE_INSTALL_PREFIX}/${entries_datadir}/brevalink")
# Exec quotes a path with spaces; the characters that would need escaping on top of that
# are refused.
if(BREVALINK_INSTALLED_PROGRAM MATCHES "[\"`$%\\\\]")
  message(FATAL_ERROR "A desktop entry cannot name ${BREVALINK_INSTALLED_PROGRAM}: choose another prefix")
elseif(BREVALINK_INSTALLED_PROGRAM MATCHES " ")
  set(BREVALINK_EXEC "\"${BREVALINK_INSTALLED_PROGRAM}\"")
else()
  set(BREVALINK_EXEC "${BREVALINK_INSTALLED_PROGRAM}")
endif()

set(autostart_dir "${entries_autostart_dir}")
if(autostart_dir STREQUAL "")
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(autostart_dir /etc/xdg/autostart)
  else()
    set(autostart_dir "${CMAKE_INSTALL_PREFIX}/${entries_sysconfdir}/xdg/autostart")
  endif()
endif()

configure_file(${entries_source}/brevalink.desktop.in ${entries_build}/brevalink.desktop @ONLY)
configure_file(${entries_source}/brevalink-autostart.desktop.in ${entries_build}/autostart/brevalink.desktop @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${entries_datadir}/applications" TYPE FILE
     FILES ${entries_build}/brevalink.desktop)
file(INSTALL DESTINATION "${autostart_dir}" TYPE FILE FILES ${entries_build}/autostart/brevalink.desktop)
