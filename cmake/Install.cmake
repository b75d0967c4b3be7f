# What `cmake --install` puts under the prefix, and the Debian package that CPack makes of it.
# The program embeds everything it shows; the files below are for the desktop: its launcher
# entry, the icons the launcher shows, and the software catalogue's description.
include(GNUInstallDirs)

set(TQ_EXECUTABLE tulve-dorvantel)
# The manifest's package name "tulve_dorvantel" with the underscore, which Debian package names
# may not hold, written as a hyphen.
set(TQ_DEB_PACKAGE_NAME tulve-dorvantel)
# The release's date, in the catalogue data and the changelog.
set(TQ_RELEASE_DATE 2027-01-01)
set(TQ_RELEASE_DATE_RFC2822 "Fri, 01 Jan 2027 00:00:00 +0000")
# What the program is, beyond its one-line description: the package's long description and the
# catalogue data's.
set(TQ_LONG_DESCRIPTION "Opens the dorvantel panel of the Tulve ecosystem in its own window. It shares
its sign-in with Tulve's other desktop programs, reads the panel's texts aloud
through speech-dispatcher, and installs programs from the Tulve catalogue.")
set(TQ_PACKAGE_MAINTAINER "Tulve <desktop@${TQ_MAKER_DOMAIN}>" CACHE STRING
    "The Debian package's maintainer, as \"Name <address>\"")

set(_tq_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_tq_generated ${PROJECT_BINARY_DIR}/packaging)
configure_file(${_tq_packaging}/desktop-entry.desktop.in
               ${_tq_generated}/${TQ_APP_IDENTIFIER}.desktop @ONLY)
configure_file(${_tq_packaging}/metainfo.xml.in
               ${_tq_generated}/${TQ_APP_IDENTIFIER}.metainfo.xml @ONLY)

install(TARGETS ${TQ_EXECUTABLE} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${_tq_generated}/${TQ_APP_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
install(FILES ${_tq_generated}/${TQ_APP_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT program)
# The bundle icons at the sizes of the hicolor theme; the 128x128@2x drawing is the 256x256 one.
foreach(_icon IN ITEMS "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" _icon "${_icon}")
  list(GET _icon 0 _file)
  list(GET _icon 1 _size)
  install(FILES ${PROJECT_SOURCE_DIR}/desktop-icons/${_file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps
          RENAME ${TQ_APP_IDENTIFIER}.png COMPONENT program)
endforeach()

# Debian's copyright file and changelog: in the package only, not in a plain `cmake --install`.
configure_file(${_tq_packaging}/copyright.in ${_tq_generated}/copyright @ONLY)
configure_file(${_tq_packaging}/changelog.in ${_tq_generated}/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${_tq_generated}/changelog
                OUTPUT_FILE ${_tq_generated}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${_tq_generated}/copyright ${_tq_generated}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TQ_DEB_PACKAGE_NAME}
        COMPONENT debian EXCLUDE_FROM_ALL)

# The Debian package: `cmake --build <dir> --target package`, or `tools/dev package`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TQ_DEB_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tulve")
set(CPACK_PACKAGE_CONTACT "${TQ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program debian)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME ${TQ_DEB_PACKAGE_NAME})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TQ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The synopsis, then the long description (CPack indents its lines).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${TQ_PACKAGE_DESCRIPTION}\n${TQ_LONG_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs it starts when a page asks: speech (spd-say), catalogue installs (pkexec) and the
# self-update's package opener (xdg-open). Without them only those commands fail.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "speech-dispatcher, pkexec, xdg-utils")
include(CPack)
