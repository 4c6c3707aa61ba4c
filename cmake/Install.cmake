# Installation and the Debian package: the three programs, the desktop entry, the AppStream
# metainfo and the icon (SVG and 256 px PNG in the hicolor theme) under one reverse-DNS id,
# manual pages made from the programs' --help and --version by help2man at build time, and
# bash completion for kvoxdx-cli and kvoxdx-sim, the copyright file and the changelog.
# `cpack -G DEB` (./kvox package) builds the .deb; its dependencies are computed by
# dpkg-shlibdeps; lintian accepts it (the packaging tests run it).

include(GNUInstallDirs)

set(KVOX_APP_ID org.kvoxdx.ControlPanel)
set(KVOX_DATA_DIR ${PROJECT_SOURCE_DIR}/data)
set(KVOX_GENERATED_DIR ${PROJECT_BINARY_DIR}/data)

find_program(KVOX_HELP2MAN help2man)
find_program(KVOX_RSVG_CONVERT rsvg-convert)
find_program(KVOX_GZIP gzip REQUIRED)

# Directories of the installation (and so of the package) as Debian has them.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)

set(KVOX_PROGRAMS)
foreach(program kvoxdx kvoxdx-cli kvoxdx-sim kvoxdx-agent)
  if(TARGET ${program})
    list(APPEND KVOX_PROGRAMS ${program})
  endif()
endforeach()
install(TARGETS ${KVOX_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages: help2man runs each program with --help and --version (no display needed).
set(KVOX_MAN_kvoxdx "control program for K-VOX-DX optical line-scan measuring sensors")
set(KVOX_MAN_kvoxdx-cli "command-line access to a K-VOX-DX sensor")
set(KVOX_MAN_kvoxdx-sim "simulated K-VOX-DX line-scan sensor on TCP and a pseudo-terminal")
set(KVOX_MAN_kvoxdx-agent "service that measures, records and publishes many K-VOX-DX sensors unattended")
# help2man reads each program's --help through a small wrapper of the same name, which joins
# the lines that continue a command's synopsis (man-help.awk), so that such a synopsis stays
# one item of the page. The pages are installed compressed, as Debian wants them.
if(KVOX_HELP2MAN)
  set(pages)
  foreach(program IN LISTS KVOX_PROGRAMS)
    set(page ${KVOX_GENERATED_DIR}/man/${program}.1)
    set(wrapper ${KVOX_GENERATED_DIR}/man-help/${program})
    file(GENERATE OUTPUT ${wrapper}
         CONTENT "#!/usr/bin/env bash\n\"$<TARGET_FILE:${program}>\" \"$@\" | awk -f \"${PROJECT_SOURCE_DIR}/cmake/man-help.awk\"\nexit \"\${PIPESTATUS[0]}\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KVOX_GENERATED_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
              ${KVOX_HELP2MAN} --no-info --no-discard-stderr --section=1 "--name=${KVOX_MAN_${program}}"
              --output=${page} ${wrapper}
      COMMAND ${KVOX_GZIP} -9nf ${page}
      DEPENDS ${program} ${wrapper} ${PROJECT_SOURCE_DIR}/cmake/man-help.awk
      COMMENT "Manual page ${program}.1"
      VERBATIM)
    list(APPEND pages ${page}.gz)
  endforeach()
  add_custom_target(kvox_manpages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found: no manual pages (./kvox installs it)")
endif()

install(FILES ${KVOX_DATA_DIR}/completions/kvoxdx-cli ${KVOX_DATA_DIR}/completions/kvoxdx-sim
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The copyright file and the changelog (a native package: changelog.gz in Debian's format).
set(KVOX_MAINTAINER "K-VOX-DX developers <developers@kvoxdx.org>")
string(TIMESTAMP KVOX_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
configure_file(${KVOX_DATA_DIR}/debian/changelog.in ${KVOX_GENERATED_DIR}/changelog @ONLY)
add_custom_command(
  OUTPUT ${KVOX_GENERATED_DIR}/changelog.gz
  COMMAND ${KVOX_GZIP} -9nkf ${KVOX_GENERATED_DIR}/changelog
  DEPENDS ${KVOX_GENERATED_DIR}/changelog
  COMMENT "changelog.gz"
  VERBATIM)
add_custom_target(kvox_changelog ALL DEPENDS ${KVOX_GENERATED_DIR}/changelog.gz)
install(FILES ${KVOX_DATA_DIR}/debian/copyright ${KVOX_GENERATED_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kvoxdx)

# The agent's systemd unit, its system user (systemd-sysusers, created by the postinst) and
# an example configuration.
if(TARGET kvoxdx-agent)
  install(FILES ${KVOX_DATA_DIR}/agent/kvoxdx-agent.service DESTINATION lib/systemd/system)
  install(FILES ${KVOX_DATA_DIR}/agent/kvoxdx.sysusers DESTINATION lib/sysusers.d RENAME kvoxdx.conf)
  install(FILES ${KVOX_DATA_DIR}/agent/agent.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kvoxdx/examples)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KVOX_DATA_DIR}/debian/postinst)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endif()

if(TARGET kvoxdx)
  configure_file(${KVOX_DATA_DIR}/${KVOX_APP_ID}.metainfo.xml ${KVOX_GENERATED_DIR}/${KVOX_APP_ID}.metainfo.xml
                 @ONLY)
  install(FILES ${KVOX_DATA_DIR}/${KVOX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${KVOX_GENERATED_DIR}/${KVOX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${KVOX_DATA_DIR}/${KVOX_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  if(KVOX_RSVG_CONVERT)
    set(png ${KVOX_GENERATED_DIR}/icons/256x256/${KVOX_APP_ID}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KVOX_GENERATED_DIR}/icons/256x256
      COMMAND ${KVOX_RSVG_CONVERT} --width=256 --height=256 --output=${png} ${KVOX_DATA_DIR}/${KVOX_APP_ID}.svg
      DEPENDS ${KVOX_DATA_DIR}/${KVOX_APP_ID}.svg
      COMMENT "Icon ${KVOX_APP_ID}.png (256 px)"
      VERBATIM)
    add_custom_target(kvox_icon ALL DEPENDS ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
  else()
    message(WARNING "rsvg-convert not found: no 256 px icon (./kvox installs librsvg2-bin)")
  endif()
endif()

# Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvoxdx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "K-VOX-DX developers")
set(CPACK_PACKAGE_CONTACT "${KVOX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control program for K-VOX-DX optical line-scan measuring sensors")
# The extended description (CPack puts the summary above it as the synopsis line).
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Talks to one sensor over RS-232 or TCP/IP: identification, parameter sets,\n"
       "live measurements, line position, roll history and video profile. Comes\n"
       "with a sensor simulator (kvoxdx-sim) and a command-line tool for scripts\n"
       "(kvoxdx-cli).")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
