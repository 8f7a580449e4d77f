# Run by `cmake --install` and by cpack (from the service's install rules): the systemd unit and
# the settings file, written for the prefix being installed to. Under /usr the settings go to
# /etc, as a package's do; under any other prefix they stay inside it.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(SYSCONFDIR /etc)
else()
  set(SYSCONFDIR ${CMAKE_INSTALL_PREFIX}/etc)
endif()
set(BINDIR ${CMAKE_INSTALL_PREFIX}/${VELMORA_BINDIR})
set(DOCDIR ${CMAKE_INSTALL_PREFIX}/${VELMORA_DOCDIR})
configure_file(${VELMORA_PACKAGING_DIR}/velmora-service.service.in ${VELMORA_STAGING_DIR}/velmora-service.service @ONLY)
file(INSTALL ${VELMORA_STAGING_DIR}/velmora-service.service DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# It may hold the mail server's or the database's password: root's alone (systemd reads it as root).
# A school's edited settings are never replaced: an install over them leaves the defaults beside.
if(EXISTS "$ENV{DESTDIR}${SYSCONFDIR}/velmora-service.conf")
  message(STATUS "Kept: $ENV{DESTDIR}${SYSCONFDIR}/velmora-service.conf (the defaults are in velmora-service.conf.default)")
  file(INSTALL ${VELMORA_PACKAGING_DIR}/velmora-service.conf DESTINATION ${SYSCONFDIR}
       RENAME velmora-service.conf.default PERMISSIONS OWNER_READ OWNER_WRITE)
else()
  file(INSTALL ${VELMORA_PACKAGING_DIR}/velmora-service.conf DESTINATION ${SYSCONFDIR}
       PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
