# Install rules: the three programs, the systemd user unit, desktop entries, icons, the AppStream
# metainfo, man pages and the documentation, all under CMAKE_INSTALL_PREFIX (DESTDIR honoured).
# Nothing here writes outside the prefix at install time: caches (icons, desktop database, man
# index) are the package manager's business.

# share/doc/tavo-studio rather than the CMake project's name (a -D on the command line still wins).
if(NOT CMAKE_INSTALL_DOCDIR)
  set(CMAKE_INSTALL_DOCDIR "share/doc/tavo-studio")
endif()
include(GNUInstallDirs)

set(TAVO_PROGRAMS tavo-studio tavoctl)
if(TARGET tavo-studio-setup)
  list(APPEND TAVO_PROGRAMS tavo-studio-setup)
endif()
install(TARGETS ${TAVO_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The user unit of the source tree starts ~/.local/bin/tavo-studio (the hand-installed program);
# the installed unit starts the program installed beside it. It is written at install time, so
# a prefix given to `cmake --install --prefix` is the one the unit names.
set(tavo_unit_source ${PROJECT_SOURCE_DIR}/resources/systemd/tavo-studio.service)
install(CODE "
  set(bindir \"${CMAKE_INSTALL_BINDIR}\")
  if(NOT IS_ABSOLUTE \"\${bindir}\")
    set(bindir \"\${CMAKE_INSTALL_PREFIX}/\${bindir}\")
  endif()
  file(READ \"${tavo_unit_source}\" unit)
  string(REGEX REPLACE \"^(#[^\\n]*\\n)+\" \"\" unit \"\${unit}\")
  string(REGEX REPLACE \"\\nExecStart=[^ \\n]*\" \"\\nExecStart=\${bindir}/tavo-studio\" unit \"\${unit}\")
  set(unit \"# The codec as a service of one user, without a window:\\n# `systemctl --user enable --now tavo-studio`. Steer it with tavoctl.\\n\${unit}\")
  set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/tavo-studio.service\")
  message(STATUS \"Installing: \${target}\")
  file(WRITE \"\${target}\" \"\${unit}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${target}\")
")

install(FILES resources/desktop/tavo-studio.desktop resources/desktop/tavo-studio-setup.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/metainfo/org.tavostudio.TavoStudio.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Icons: the drawn SVG, and PNGs rendered from it at the sizes desktops look for.
set(TAVO_ICON_SIZES 48 128 256)
set(tavo_icons tavo-studio tavo-studio-setup)
find_program(RSVG_CONVERT rsvg-convert)
set(tavo_rendered)
foreach(icon IN LISTS tavo_icons)
  install(FILES resources/icons/${icon}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  if(RSVG_CONVERT)
    foreach(size IN LISTS TAVO_ICON_SIZES)
      set(png ${PROJECT_BINARY_DIR}/resources/icons/${size}/${icon}.png)
      add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/resources/icons/${size}
        COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${PROJECT_SOURCE_DIR}/resources/icons/${icon}.svg
        DEPENDS ${PROJECT_SOURCE_DIR}/resources/icons/${icon}.svg
        COMMENT "Rendering ${icon} at ${size} px" VERBATIM)
      list(APPEND tavo_rendered ${png})
      install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
  endif()
endforeach()
if(NOT RSVG_CONVERT)
  message(STATUS "rsvg-convert not found (librsvg2-bin): only the scalable icons are installed")
endif()

# Man pages: scdoc sources turned into roff.
find_program(SCDOC scdoc)
set(tavo_man_pages)
if(SCDOC)
  foreach(page tavo-studio tavo-studio-setup tavoctl)
    set(src ${PROJECT_SOURCE_DIR}/resources/man/${page}.1.scd)
    set(out ${PROJECT_BINARY_DIR}/resources/man/${page}.1)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/resources/man
      COMMAND sh -c "\"$0\" < \"$1\" > \"$2\"" ${SCDOC} ${src} ${out}
      DEPENDS ${src} COMMENT "Writing the ${page}(1) man page" VERBATIM)
    list(APPEND tavo_man_pages ${out})
  endforeach()
  install(FILES ${tavo_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "scdoc not found: the man pages are not built")
endif()
add_custom_target(tavo_install_resources ALL DEPENDS ${tavo_rendered} ${tavo_man_pages})

# The SNMP MIB and the monitoring files, once the project has them.
file(GLOB tavo_mibs ${PROJECT_SOURCE_DIR}/resources/snmp/*MIB*)
if(tavo_mibs)
  install(FILES ${tavo_mibs} DESTINATION ${CMAKE_INSTALL_DATADIR}/snmp/mibs)
endif()
# Prometheus alert rules and the Grafana dashboard of the fleet monitoring.
install(FILES resources/prometheus/tavo-alerts.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tavo-studio/prometheus)
install(FILES resources/grafana/tavo-dashboard.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tavo-studio/grafana)
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/resources/monitoring)
  install(DIRECTORY resources/monitoring/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tavo-studio/monitoring)
endif()
