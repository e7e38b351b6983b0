# Install rules and the Debian packages built from them (cpack -G DEB in the build folder):
#   vellora         the Linux shell, its application entry and icon
#   vellora-server  the account service, its systemd unit, options file and the page to publish
# Paths are those of a Debian system; the packages install under /usr.

set(VL_PKG_SRC ${CMAKE_SOURCE_DIR}/packaging)
set(VL_PKG_OUT ${CMAKE_BINARY_DIR}/packaging)
set(VL_PKG_FILES "")

# Man pages and the changelog carry the version; Debian wants them compressed without a time stamp.
foreach(name vellora.1 vellora-server.1 changelog)
  set(in ${VL_PKG_SRC}/${name})
  if(name STREQUAL "changelog")
    set(in ${VL_PKG_SRC}/changelog.in)
  endif()
  configure_file(${in} ${VL_PKG_OUT}/${name} @ONLY)
  add_custom_command(
    OUTPUT ${VL_PKG_OUT}/${name}.gz
    COMMAND gzip -9nkf ${name}
    WORKING_DIRECTORY ${VL_PKG_OUT}
    DEPENDS ${VL_PKG_OUT}/${name})
  list(APPEND VL_PKG_FILES ${VL_PKG_OUT}/${name}.gz)
endforeach()

# The icon in the sizes desktops ask for.
set(VL_ICON_SIZES 48 64 128 256)
foreach(size ${VL_ICON_SIZES})
  add_custom_command(
    OUTPUT ${VL_PKG_OUT}/icons/${size}/vellora.png
    COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/resources/icon.mjs --png ${size} ${VL_PKG_OUT}/icons/${size}/vellora.png
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/icon.mjs)
  list(APPEND VL_PKG_FILES ${VL_PKG_OUT}/icons/${size}/vellora.png)
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${VL_PKG_FILES})

# ---- vellora: the shell ----
install(TARGETS vellora RUNTIME DESTINATION bin COMPONENT shell)
install(FILES ${VL_PKG_SRC}/vellora.desktop DESTINATION share/applications COMPONENT shell)
foreach(size ${VL_ICON_SIZES})
  install(FILES ${VL_PKG_OUT}/icons/${size}/vellora.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          COMPONENT shell)
endforeach()
install(FILES ${VL_PKG_OUT}/vellora.1.gz DESTINATION share/man/man1 COMPONENT shell)
install(FILES ${VL_PKG_SRC}/copyright ${VL_PKG_OUT}/changelog.gz DESTINATION share/doc/vellora COMPONENT shell)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vellora developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL shell)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vellora developers <maintainers@users.noreply.c-seed-800de599.example>")
set(CPACK_DEBIAN_PACKAGE_SOURCE vellora)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # Depends from the libraries the programs link
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_SHELL_PACKAGE_NAME vellora)
set(CPACK_DEBIAN_SHELL_PACKAGE_SECTION education)
set(CPACK_DEBIAN_SHELL_PACKAGE_RECOMMENDS "xdg-utils, fonts-dejavu-core")
set(CPACK_DEBIAN_SHELL_PACKAGE_SUGGESTS "chromium | google-chrome-stable | microsoft-edge-stable")
set(CPACK_DEBIAN_SHELL_DESCRIPTION
    "homework-grading planner for teachers
Vellora keeps a teacher's schedule per calendar day: a row per student with
the exercises, a time, a done mark, a next step and a note. It serves the
planner page from a loopback server, opens it as an app window of Chromium,
Chrome or Edge, and keeps a floating ball on the desktop that shows how many
students are still waiting to be graded.")

# ---- vellora-server: the service ----
if(VL_BUILD_SERVER)
  install(TARGETS vellora-server RUNTIME DESTINATION bin COMPONENT server)
  install(FILES ${VL_PKG_SRC}/vellora-server.service DESTINATION /lib/systemd/system COMPONENT server)
  install(FILES ${VL_PKG_SRC}/vellora-server.default DESTINATION /etc/default RENAME vellora-server
          COMPONENT server)
  install(FILES ${VL_PAGE} DESTINATION share/vellora-server COMPONENT server)
  install(FILES ${VL_PKG_OUT}/vellora-server.1.gz DESTINATION share/man/man1 COMPONENT server)
  install(FILES ${VL_PKG_SRC}/copyright ${VL_PKG_OUT}/changelog.gz DESTINATION share/doc/vellora-server
          COMPONENT server)

  # dpkg wants the control files under their own names.
  foreach(script postinst prerm postrm conffiles)
    configure_file(${VL_PKG_SRC}/vellora-server.${script} ${VL_PKG_OUT}/control/${script} COPYONLY)
    list(APPEND VL_SERVER_CONTROL ${VL_PKG_OUT}/control/${script})
  endforeach()

  list(APPEND CPACK_COMPONENTS_ALL server)
  set(CPACK_DEBIAN_SERVER_PACKAGE_NAME vellora-server)
  set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS adduser)
  set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "nginx | nginx-light")
  set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${VL_SERVER_CONTROL})
  set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
  set(CPACK_DEBIAN_SERVER_DESCRIPTION
      "account service and update site of the Vellora planner
Teachers register and sign in, an administrator approves them, and their days
follow them from device to device by a per-day three-way merge. The same
program publishes the planner page's updates. It keeps its data in SQLite in
/var/lib/vellora (or in PostgreSQL), runs as its own system user under a
sandboxed systemd unit, and listens on loopback behind a reverse proxy.")
endif()

include(CPack)
