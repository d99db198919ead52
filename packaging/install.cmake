# What gets installed, and the Debian package made of it (cpack -G DEB), the
# same bytes from the same tree whoever builds it, whenever and under whatever
# umask, time zone and locale. Configure with -DCMAKE_INSTALL_PREFIX=/usr for a
# package that installs into /usr.

set(KA720_SYSTEMD_UNIT_DIR "lib/systemd/system"
    CACHE PATH "Where the systemd units are installed, under the prefix when relative")
set(KA720_UDEV_RULES_DIR "lib/udev/rules.d"
    CACHE PATH "Where the udev rule is installed, under the prefix when relative")
set(KA720_TMPFILES_DIR "lib/tmpfiles.d"
    CACHE PATH "Where the tmpfiles.d entry is installed, under the prefix when relative")
set(KA720_CATALOG_DIR "lib/systemd/catalog"
    CACHE PATH "Where the journal's message catalog is installed, under the prefix when relative")
set(KA720_DEFAULTS_DIR "/etc/default"
    CACHE PATH "Where the daemon's settings file is installed (a conffile of the package)")
set(KA720_TEXTFILE_DIR "/var/lib/prometheus/node-exporter"
    CACHE PATH "The node exporter's textfile directory, where the metrics timer writes")
set(KA720_MAINTAINER "ka720-optical maintainers <ka720-optical@example.org>"
    CACHE STRING "The package's maintainer, \"Name <address>\"")
# Every alert's runbook_url is this address, "#" and the alert's name in lower
# case: the anchor a Markdown renderer (a forge's) gives the alert's section of
# docs/runbook.md. Set it to where your site serves that file.
set(KA720_RUNBOOK_URL "https://ka720-optical.example.org/docs/runbook.md"
    CACHE STRING "The address of docs/runbook.md that every alert's runbook_url starts with")
if(NOT KA720_RUNBOOK_URL MATCHES "^[a-z][a-z0-9+.-]*://[^\"\\# ]+$")
  message(FATAL_ERROR "KA720_RUNBOOK_URL=\"${KA720_RUNBOOK_URL}\" is not an address without a fragment "
                      "(scheme://..., no #, no quote, backslash or space)")
endif()

set(packaging ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(generated ${CMAKE_CURRENT_BINARY_DIR}/packaging)

foreach(unit ka720-optical.service ka720-optical-status.service)
  configure_file(${packaging}/${unit}.in ${generated}/${unit} @ONLY)
endforeach()
configure_file(${packaging}/ka720-optical-status-textfile.in
               ${generated}/configured/ka720-optical-status-textfile @ONLY)
file(COPY ${generated}/configured/ka720-optical-status-textfile DESTINATION ${generated}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
configure_file(${packaging}/prometheus/ka720-optical.rules.yml.in
               ${generated}/prometheus/ka720-optical.rules.yml @ONLY)
configure_file(${packaging}/debian/changelog.in ${generated}/changelog @ONLY)
foreach(script postinst prerm postrm)
  configure_file(${packaging}/debian/${script}.in ${generated}/configured/${script} @ONLY)
  file(COPY ${generated}/configured/${script} DESTINATION ${generated}
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
endforeach()

# Man pages, the changelog, the runbook and the operator's documents (the man
# pages point to them) go out compressed, as Debian wants them; -n keeps the
# build reproducible.
set(compressed)
foreach(source man/ka720-optical.8 man/ka720-optical-status.8 ${generated}/changelog docs/runbook.md
               docs/operating.md docs/rollout.md docs/monitoring.md docs/troubleshooting.md)
  get_filename_component(name ${source} NAME)
  get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  add_custom_command(OUTPUT ${generated}/${name}.gz
                     COMMAND gzip -9 -n -c ${path} > ${generated}/${name}.gz
                     DEPENDS ${path} VERBATIM)
  list(APPEND compressed ${generated}/${name}.gz)
endforeach()
add_custom_target(ka720_compressed_docs ALL DEPENDS ${compressed})

install(TARGETS ka720-optical ka720-optical-status RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${generated}/ka720-optical.service ${generated}/ka720-optical-status.service
              ${packaging}/ka720-optical-status.timer
        DESTINATION ${KA720_SYSTEMD_UNIT_DIR})
install(FILES ${packaging}/60-ka720-optical.rules DESTINATION ${KA720_UDEV_RULES_DIR})
install(FILES ${packaging}/ka720-optical.tmpfiles DESTINATION ${KA720_TMPFILES_DIR}
        RENAME ka720-optical.conf)
# systemd's package compiles every catalog installed here (a dpkg trigger);
# journalctl -x then explains each kind of entry.
install(FILES ${packaging}/ka720-optical.catalog DESTINATION ${KA720_CATALOG_DIR})
# The daemon's settings, each commented out at its default; the operator's
# edits outlive an upgrade.
install(FILES ${packaging}/ka720-optical.default DESTINATION ${KA720_DEFAULTS_DIR} RENAME ka720-optical)
install(PROGRAMS ${generated}/ka720-optical-status-textfile
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/ka720-optical)
install(FILES ${generated}/ka720-optical.8.gz ${generated}/ka720-optical-status.8.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES completion/ka720-optical completion/ka720-optical-status
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${generated}/prometheus/ka720-optical.rules.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ka720-optical/prometheus)
install(FILES ${packaging}/schema/ka720-optical-status.schema.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ka720-optical/schema)
install(FILES ${packaging}/grafana/ka720-optical.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ka720-optical/grafana)
install(FILES ${packaging}/debian/copyright ${generated}/changelog.gz ${generated}/runbook.md.gz
              ${generated}/operating.md.gz ${generated}/rollout.md.gz ${generated}/monitoring.md.gz
              ${generated}/troubleshooting.md.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ka720-optical)
set(CPACK_PACKAGE_VERSION ${KA720_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "configures and reports the optical link between hosts with KA720 boards")
set(CPACK_PACKAGE_DESCRIPTION
    "ka720-optical programs the non-transparent ports of the PCIe switch on each
KA720 accelerator board so that each GPU's memory is reachable from the peer
host over the optical link, and tells the accelerator's driver the window
addresses and this host's node id. It reports board info, the switch
registers and the link topology, tests the peer path, and as a service
re-applies the configuration whenever the driver creates its device nodes.

ka720-optical-status reports, read-only and without spawning anything,
whether each link is up and each switch still holds its configuration, as
JSON, a table or Prometheus metrics (with a timer for the node exporter's
textfile collector and alerting rules).")
set(CPACK_PACKAGE_CONTACT "${KA720_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pciutils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "prometheus-node-exporter")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${generated}/postinst ${generated}/prerm ${generated}/postrm
    ${packaging}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The same bytes from the same tree: times from SOURCE_DATE_EPOCH (by default
# the last commit's), directory and ar member modes that do not follow the
# builder's umask. CPack itself sorts the members and gives them to root. The
# scripts run inside cpack, which hands them the CPACK_ variables.
set(CPACK_KA720_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(CPACK_KA720_CHANGELOG ${generated}/changelog)
set(CPACK_PROJECT_CONFIG_FILE ${packaging}/cpack/source_date_epoch.cmake)
# cpack runs these hooks from 3.19 on; an older one builds a package that
# works but is not the same bytes twice.
if(CMAKE_VERSION VERSION_LESS 3.19)
  message(WARNING "CMake ${CMAKE_VERSION} runs no cpack build hooks: the Debian package will not be "
                  "reproducible (its directories follow the umask); use CMake 3.19 or later to package")
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${packaging}/cpack/directory_modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${packaging}/cpack/member_modes.cmake)
include(CPack)
