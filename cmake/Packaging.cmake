# Debian packages, made by CPack from an install of the build tree (scripts/package):
#   tolvana        - the desktop program, the App module and its plug-ins (private, under
#                    LIBDIR/tolvana), the launcher entry, the software centre metadata, the icons
#   tolvana-server - the marketplace service, its systemd unit, its system user, example
#                    nginx site and settings
# Each install rule belongs to one of the two components; the packages are the components.

set(TOLVANA_PACKAGE_MAINTAINER "Tolvana developers <packages@tolvana.com>" CACHE STRING
    "Maintainer field of the Debian packages and signature of their changelog")

# What Debian policy wants in every package's documentation folder: the copyright file and the
# changelog, compressed with gzip -9n (no name or time in the header, so the same changelog gives
# the same bytes).
set(_tolvana_pkg_dir ${CMAKE_BINARY_DIR}/packaging)
# The repository's root, also when a benchmark builds this tree as a part of its own.
get_filename_component(_tolvana_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
configure_file(${_tolvana_root}/packaging/copyright.in ${_tolvana_pkg_dir}/copyright @ONLY)
configure_file(${_tolvana_root}/packaging/changelog.in ${_tolvana_pkg_dir}/changelog @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tolvana_root}/packaging/changelog.in)
execute_process(COMMAND gzip -9nc ${_tolvana_pkg_dir}/changelog
                OUTPUT_FILE ${_tolvana_pkg_dir}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)

set(_tolvana_components)
if(TOLVANA_BUILD_CLIENT)
  list(APPEND _tolvana_components tolvana)
endif()
if(TOLVANA_BUILD_SERVER)
  list(APPEND _tolvana_components tolvana-server)
endif()
foreach(component IN LISTS _tolvana_components)
  install(FILES ${_tolvana_pkg_dir}/copyright ${_tolvana_pkg_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${component} COMPONENT ${component})
  # Each program's manual page, compressed the same way; its name is the program's.
  execute_process(COMMAND gzip -9nc ${_tolvana_root}/packaging/${component}.1
                  OUTPUT_FILE ${_tolvana_pkg_dir}/${component}.1.gz COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tolvana_root}/packaging/${component}.1)
  install(FILES ${_tolvana_pkg_dir}/${component}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()

if(TOLVANA_BUILD_CLIENT)
  # The lintian warnings the package keeps, each with its reason.
  install(FILES ${_tolvana_root}/packaging/tolvana.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME tolvana COMPONENT tolvana)
endif()

if(TOLVANA_BUILD_SERVER)
  # The unit from deploy/, pointed at the program where this install puts it (deploy/ has the
  # path of a hand-installed /usr/local one). Written at install time, when the prefix is known.
  install(CODE "
    set(_unit_source \"${_tolvana_root}/deploy/tolvana-server@.service\")
    set(_unit_bindir \"${CMAKE_INSTALL_BINDIR}\")
    include(\"${_tolvana_root}/cmake/InstallServerUnit.cmake\")" COMPONENT tolvana-server)
  install(FILES ${_tolvana_root}/packaging/tolvana-server.sysusers
          DESTINATION lib/sysusers.d RENAME tolvana-server.conf COMPONENT tolvana-server)
  install(FILES ${_tolvana_root}/deploy/tolvana.nginx.conf ${_tolvana_root}/deploy/tolvana-server.env
                ${_tolvana_root}/deploy/README.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tolvana-server/examples COMPONENT tolvana-server)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvana)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tolvana developers")
set(CPACK_PACKAGE_CONTACT "${TOLVANA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Install scripts see the real prefix (/usr) and put files under DESTDIR: the unit's program path
# is then the installed one.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_tolvana_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_TOLVANA_PACKAGE_NAME tolvana)
set(CPACK_DEBIAN_TOLVANA_PACKAGE_SECTION net)
# Loaded by name at run time, so the linked libraries do not name them: the QML modules the App
# imports, the window system plug-ins, the browser launcher for the checkout and the keyring
# library the credential store opens.
set(CPACK_DEBIAN_TOLVANA_PACKAGE_DEPENDS
    "qml6-module-qtqml, qml6-module-qtqml-workerscript, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel, qml6-module-qtquick-layouts, qml6-module-qtquick-templates, qml6-module-qtquick-window, qt6-qpa-plugins, xdg-utils, libsecret-1-0")
set(CPACK_COMPONENT_TOLVANA_DESCRIPTION "marketplace for industrial products
Tolvana is a desktop client for a marketplace of industrial products. Users
sign in, browse categories and listings, post offers to sell and requests to
buy, and spend tokens bought through a checkout page to unlock a listing
owner's contact details.")

set(CPACK_DEBIAN_TOLVANA-SERVER_PACKAGE_NAME tolvana-server)
set(CPACK_DEBIAN_TOLVANA-SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOLVANA-SERVER_PACKAGE_DEPENDS "systemd | systemd-standalone-sysusers")
set(CPACK_DEBIAN_TOLVANA-SERVER_PACKAGE_CONTROL_EXTRA ${_tolvana_root}/packaging/tolvana-server/postinst)
set(CPACK_COMPONENT_TOLVANA-SERVER_DESCRIPTION "marketplace service for Tolvana
tolvana-server is the backend the Tolvana client talks to: accounts,
categories, listings with pictures, token purchases through PayPal and
unlocked contact details, on SQLite or PostgreSQL. The package brings a
systemd unit with one instance per port and its system user; no instance
is enabled or started by the package.")

include(CPack)
