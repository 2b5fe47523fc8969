# The Debian package, vrkapp_VERSION_ARCH.deb: `cpack -G DEB` in the build
# folder packs the install tree under /usr. Its run-time dependencies are
# worked out from the binaries by dpkg-shlibdeps (package dpkg-dev, which
# also needs the program `file`); the binaries are stripped.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vrkapp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vRK")
set(CPACK_PACKAGE_CONTACT "${VRK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "membership application of the group vRK, with its FM tune")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VRK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The long description below the summary; CPack indents its lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The vRK application shows a title screen drawn in its own 8x16 font, lets
the applicant pick one of six positions from a menu and presents a form
whose answers go into the file vRK-new.app in the current directory. A tune
plays behind it on a software FM synthesis chip. The program runs on an
emulated PC of its own, in a window, in a terminal or headless.
.
The package also holds radplay, which plays, renders and describes modules
of the tune's format, and the program as a web page to serve from any web
server.")
include(CPack)
