# Debian packages from this build: `cpack -G DEB` in the build folder makes
#   velmora_VERSION_ARCH.deb          the desktop program, its menu entry and icons
#   velmora-service_VERSION_ARCH.deb  the service, its prompts and web root, a systemd unit
# Each takes the install rules of its component (desktop, service).
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "Velmora <it@velmora.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velmora英语讲评工作台")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install rules see /usr as their prefix (and put the settings in /etc), the files landing
# in the package's staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL service)
if(VELMORA_BUILD_SHELL)
  list(APPEND CPACK_COMPONENTS_ALL desktop)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME velmora)
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
    "The desktop window: the teacher's workbench in its own window, signed in to the school's service.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME velmora-service)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION
    "The commentary service: accounts, reviews, AI commentary and the interface for browsers, as a systemd service.")
# Beside the libraries dpkg-shlibdeps finds: what the OCR and the handouts read at run time, and
# the tools the maintainer scripts call.
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS
    "tesseract-ocr-eng, tesseract-ocr-chi-sim, fonts-noto-cjk, fonts-liberation2, fonts-dejavu-core, passwd, ca-certificates")
set(packaging ${CMAKE_SOURCE_DIR}/packaging/deb/velmora-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${packaging}/postinst ${packaging}/prerm ${packaging}/postrm ${packaging}/conffiles)

# cpack (and `make install`) would first build every target, one compile at a time; the packages
# need only the two programs, which tests/package/run.sh builds beforehand.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
