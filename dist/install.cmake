# Installing (make install: CMake's rules under CMAKE_INSTALL_PREFIX,
# DESTDIR honoured) and the Debian package (make deb, through CPack, which
# installs with the prefix /usr). Where the files go is where the door
# looks for them (platform/host/program_home.cpp): the programs in
# <prefix>/bin, the settings in /etc/zevlc for /usr and in
# <prefix>/etc/zevlc otherwise, the shipped files in <prefix>/share/zevlc.
# Three packages: zevlc (the door and its tools; every install rule that
# names no component is the door's), libzevdoor<major> (the kit's shared
# library) and libzevdoor-dev (what a door is built with).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME zevlc)
include(GNUInstallDirs)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(ZEV_SETTINGS_DIR /etc/zevlc)
  set(ZEV_UNIT_DIR /lib/systemd/system)
else()
  set(ZEV_SETTINGS_DIR ${CMAKE_INSTALL_PREFIX}/etc/zevlc)
  set(ZEV_UNIT_DIR lib/systemd/system)
endif()
set(ZEV_TMPFILES_DIR lib/tmpfiles.d)
set(ZEV_BIN_DIR ${CMAKE_INSTALL_PREFIX}/bin)
set(ZEV_SHARE_DIR share/zevlc)
set(ZEV_DOC_DIR share/doc/zevlc)

# The programs; the board tool, the node launcher and the wall door
# (examples/zevwall) where this tree has them.
foreach(program zevlc zevview zevboard zevlc-node zevwall)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()

# Files shipped as they are in the repository, or, for a NAME.in, as NAME
# with @ZEV_BIN_DIR@, @ZEV_SETTINGS_DIR@ and @ZEV_SHARE_DIR_FULL@ filled in
# for this prefix.
set(ZEV_SHARE_DIR_FULL ${CMAKE_INSTALL_PREFIX}/${ZEV_SHARE_DIR})
function(zev_install_dir glob destination)
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${glob})
  foreach(file ${files})
    if(IS_DIRECTORY ${file})
      continue()
    endif()
    get_filename_component(name ${file} NAME)
    if(name MATCHES "^(.*)\\.in$")
      set(name ${CMAKE_MATCH_1})
      configure_file(${file} ${CMAKE_BINARY_DIR}/dist/${destination}/${name} @ONLY)
      set(file ${CMAKE_BINARY_DIR}/dist/${destination}/${name})
    endif()
    install(FILES ${file} DESTINATION ${destination})
    list(APPEND installed ${name})
  endforeach()
  set(ZEV_INSTALLED ${installed} PARENT_SCOPE)
endfunction()

# The settings, kept as conffiles by the package.
zev_install_dir("dist/etc/*" ${ZEV_SETTINGS_DIR})
# The pool's drop-file template, made by the board tool at build time.
if(TARGET zevboard)
  set(ZEV_TEMPLATE ${CMAKE_BINARY_DIR}/dist/etc/EXITINFO.BBS)
  add_custom_command(OUTPUT ${ZEV_TEMPLATE}
                     COMMAND ${CMAKE_COMMAND} -DZEVBOARD=$<TARGET_FILE:zevboard>
                             -DOUT=${ZEV_TEMPLATE} -P ${CMAKE_SOURCE_DIR}/dist/exitinfo_template.cmake
                     DEPENDS zevboard ${CMAKE_SOURCE_DIR}/dist/exitinfo_template.cmake VERBATIM)
  add_custom_target(dist_template ALL DEPENDS ${ZEV_TEMPLATE})
  install(FILES ${ZEV_TEMPLATE} DESTINATION ${ZEV_SETTINGS_DIR})
  list(APPEND ZEV_INSTALLED EXITINFO.BBS)
  add_test(NAME dist.template_is_a_guest COMMAND zevboard show ${ZEV_TEMPLATE})
  set_tests_properties(dist.template_is_a_guest PROPERTIES PASS_REGULAR_EXPRESSION
                       "UserName=\"Telnet Guest\"\nHandle=\"Guest\"\nSecurity=10\nTimeLimit=30\n")
endif()
set(ZEV_CONFFILES "")
foreach(name ${ZEV_INSTALLED})
  string(APPEND ZEV_CONFFILES "/etc/zevlc/${name}\n")
endforeach()
# The launchers: the systemd units, and the xinetd service as an example.
zev_install_dir("dist/systemd/*" ${ZEV_UNIT_DIR})
zev_install_dir("dist/xinetd/*" ${ZEV_DOC_DIR}/examples)
# The run directory, made again at boot for the board's user.
zev_install_dir("dist/tmpfiles/*" ${ZEV_TMPFILES_DIR})
# The sample background, the last place the door looks for one.
install(FILES ${CMAKE_SOURCE_DIR}/examples/board/LASTCALL1.ANS DESTINATION ${ZEV_SHARE_DIR})

# The man pages and the changelog, compressed as Debian wants them (-9,
# and no name or time stamp, so the same source gives the same bytes).
file(GLOB ZEV_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/dist/man/*.1
     ${CMAKE_SOURCE_DIR}/dist/man/*.3)
configure_file(${CMAKE_SOURCE_DIR}/dist/deb/changelog.in ${CMAKE_BINARY_DIR}/dist/changelog @ONLY)
set(ZEV_GZIPPED "")
foreach(source ${ZEV_MAN_PAGES} ${CMAKE_BINARY_DIR}/dist/changelog
        ${CMAKE_SOURCE_DIR}/README.md)
  get_filename_component(name ${source} NAME)
  set(gz ${CMAKE_BINARY_DIR}/dist/gz/${name}.gz)
  add_custom_command(OUTPUT ${gz}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dist/gz
                     COMMAND gzip -9n -c ${source} > ${gz}
                     DEPENDS ${source} VERBATIM)
  list(APPEND ZEV_GZIPPED ${gz})
  if(source MATCHES "\\.1$")
    install(FILES ${gz} DESTINATION share/man/man1)
  elseif(source MATCHES "\\.3$")
    install(FILES ${gz} DESTINATION share/man/man3 COMPONENT dev)
  endif()
endforeach()
add_custom_target(dist_gzipped ALL DEPENDS ${ZEV_GZIPPED})
# The version is the project's alone: no man page writes one of its own
# into its title line, where it would go stale at the next release.
add_test(NAME dist.man_pages_carry_no_version COMMAND grep -H "^\\.TH" ${ZEV_MAN_PAGES})
set_tests_properties(dist.man_pages_carry_no_version PROPERTIES
                     FAIL_REGULAR_EXPRESSION "[0-9]+\\.[0-9]+")
install(FILES ${CMAKE_BINARY_DIR}/dist/gz/changelog.gz ${CMAKE_BINARY_DIR}/dist/gz/README.md.gz
              ${CMAKE_SOURCE_DIR}/dist/deb/copyright
        DESTINATION ${ZEV_DOC_DIR})

# The kit: the shared library (its package), and the headers, the static
# library, the link of the shared one, zevdoor.pc and the CMake package
# (find_package(ZevDoor): ZevDoor::zevdoor, ZevDoor::zevdoor_static) for
# building doors.
set(ZEV_LIB_PACKAGE libzevdoor${PROJECT_VERSION_MAJOR})
set_target_properties(zevdoor_static PROPERTIES EXPORT_NAME zevdoor_static)
install(TARGETS zevdoor zevdoor_static EXPORT ZevDoorTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
# The static library without its debugging sections, as a shared one is
# stripped.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND ${CMAKE_STRIP} --strip-debug --remove-section=.comment
    \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libzevdoor.a)
endif()" COMPONENT dev)
install(FILES ${ZEV_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zevdoor
        COMPONENT dev)
configure_file(${CMAKE_SOURCE_DIR}/dist/zevdoor.pc.in ${CMAKE_BINARY_DIR}/dist/zevdoor.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/dist/zevdoor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/dist/ZevDoorConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(EXPORT ZevDoorTargets NAMESPACE ZevDoor:: FILE ZevDoorConfig.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZevDoor COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/dist/ZevDoorConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZevDoor COMPONENT dev)
foreach(component lib dev)
  if(component STREQUAL "lib")
    set(package ${ZEV_LIB_PACKAGE})
  else()
    set(package libzevdoor-dev)
  endif()
  install(FILES ${CMAKE_BINARY_DIR}/dist/gz/changelog.gz ${CMAKE_SOURCE_DIR}/dist/deb/copyright
          DESTINATION share/doc/${package} COMPONENT ${component})
endforeach()

# The shipped settings are the sample board's.
add_test(NAME dist.settings_are_the_sample_boards
         COMMAND ${CMAKE_COMMAND} -E compare_files ${CMAKE_SOURCE_DIR}/dist/etc/zevlc.cfg
                 ${CMAKE_SOURCE_DIR}/examples/board/zevlc.cfg)

# The packages. Their version is the project's; their file names
# <name>_<version>_<arch>.deb, in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL zevlc lib dev)
set(CPACK_PACKAGE_NAME zevlc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zevrun team <zevrun@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# Each package's description starts with its own summary line (CPack
# would put one summary, CPACK_PACKAGE_DESCRIPTION_SUMMARY, before all
# three).
set(ZEV_DOOR_SUMMARY "last-callers door for RemoteAccess boards")
set(ZEV_DOOR_DESCRIPTION "Zevrun Last Callers shows a RemoteAccess board's list of last callers page
by page over an ANSI background, with the totals of callers and time. Its
door kit, ZEV-DOOR, runs the session: the drop file, the caller's line (a
serial device, an inherited socket or pty, telnet), the sysop's screen and
status bar, hot keys, the user editor and external programs.
.
The package holds the door (zevlc), a second door built on the same kit
(zevwall, a one-liner wall), the mirror viewer (zevview), the board tool
and the node launcher, their manual pages, the settings in /etc/zevlc,
the sample background and the systemd and xinetd launchers.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(WRITE ${CMAKE_BINARY_DIR}/dist/deb/conffiles "${ZEV_CONFFILES}")
# postinst makes the user zevlc (with adduser), its directories and the
# sample board; postrm --purge takes all but the user away.
foreach(script postinst postrm)
  configure_file(${CMAKE_SOURCE_DIR}/dist/deb/${script} ${CMAKE_BINARY_DIR}/dist/deb/${script} COPYONLY)
endforeach()
set(CPACK_DEBIAN_ZEVLC_PACKAGE_NAME zevlc)
set(CPACK_DEBIAN_ZEVLC_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_ZEVLC_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_ZEVLC_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/dist/deb/conffiles ${CMAKE_BINARY_DIR}/dist/deb/postinst
    ${CMAKE_BINARY_DIR}/dist/deb/postrm)
set(CPACK_DEBIAN_ZEVLC_DESCRIPTION "${ZEV_DOOR_SUMMARY}\n${ZEV_DOOR_DESCRIPTION}")

# The kit's shared library, with its symbols file (dist/deb/zevdoor.symbols
# as dpkg-gensymbols writes it out when make deb checks the library
# against it), a shlibs file and the trigger that runs ldconfig. CPack's
# own dpkg-shlibdeps would add maintainer scripts that call ldconfig
# themselves, so the package's Depends are taken with dpkg-shlibdeps when
# CPack runs (the CPack project file below).
set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${ZEV_LIB_PACKAGE})
set(CPACK_DEBIAN_LIB_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_PACKAGE_SHLIBDEPS OFF)
file(WRITE ${CMAKE_BINARY_DIR}/dist/deb/lib/triggers "activate-noawait ldconfig\n")
file(WRITE ${CMAKE_BINARY_DIR}/dist/deb/lib/shlibs
     "libzevdoor ${PROJECT_VERSION_MAJOR} ${ZEV_LIB_PACKAGE} (>= ${PROJECT_VERSION})\n")
set(ZEV_SYMBOLS_CHECK ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:zevdoor>
    -DSYMBOLS=${CMAKE_SOURCE_DIR}/dist/deb/zevdoor.symbols -DPACKAGE=${ZEV_LIB_PACKAGE}
    -DVERSION=${PROJECT_VERSION} -DWORK=${CMAKE_BINARY_DIR}/dist/deb/symbols-check)
# make deb runs it (and fails) before it packs; the tests run it too.
add_custom_target(zevdoor_symbols COMMAND ${ZEV_SYMBOLS_CHECK} -DREQUIRED=ON -P
                  ${CMAKE_SOURCE_DIR}/dist/deb/check_symbols.cmake DEPENDS zevdoor VERBATIM)
add_test(NAME dist.shared_library_exports_its_symbols_file
         COMMAND ${ZEV_SYMBOLS_CHECK} -P ${CMAKE_SOURCE_DIR}/dist/deb/check_symbols.cmake)
set_tests_properties(dist.shared_library_exports_its_symbols_file PROPERTIES
                     SKIP_REGULAR_EXPRESSION "skipped: dpkg-gensymbols")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/dist/deb/symbols-check/symbols
    ${CMAKE_BINARY_DIR}/dist/deb/lib/shlibs ${CMAKE_BINARY_DIR}/dist/deb/lib/triggers)
set(CPACK_DEBIAN_LIB_DESCRIPTION "ZEV-DOOR door kit for BBS doors (shared library)
ZEV-DOOR is the door kit of Zevrun Last Callers: a door built on it gets
the caller's line and the sysop's screen at once, the drop file with the
caller's record, keys from both sides, the time limit, the sysop's status
bar and hot keys, node messages and the running of other programs, on a
small emulated PC of the kit's own.
.
This package holds the shared library that doors built on the kit run
with.")
# What a door is built with: the headers, the static library, zevdoor.pc,
# the CMake package and zevdoor(3).
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzevdoor-dev)
set(CPACK_DEBIAN_DEV_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ZEV_LIB_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "ZEV-DOOR door kit for BBS doors (development files)
ZEV-DOOR is the door kit of Zevrun Last Callers: a door built on it gets
the caller's line and the sysop's screen at once, the drop file with the
caller's record, keys from both sides, the time limit, the sysop's status
bar and hot keys, node messages and the running of other programs, on a
small emulated PC of the kit's own.
.
This package holds what a door is built with: the headers
(<zevdoor/zevdoor.h>), the static library, zevdoor.pc for pkg-config, the
CMake package (find_package(ZevDoor)) and the manual page zevdoor(3).")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The package's paths are those of the prefix /usr (make deb configures
# it); a tree configured for another prefix would ship its settings there.
file(WRITE ${CMAKE_BINARY_DIR}/dist/cpack_project.cmake
     "if(NOT \"${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\")\n"
     "  message(FATAL_ERROR \"the package needs the prefix /usr, this tree has "
     "${CMAKE_INSTALL_PREFIX}: run make deb\")\n"
     "endif()\n"
     "file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/dist/deb/shlibdeps/debian)\n"
     "file(TOUCH ${CMAKE_BINARY_DIR}/dist/deb/shlibdeps/debian/control)\n"
     "execute_process(COMMAND dpkg-shlibdeps -O -e${CMAKE_BINARY_DIR}/libzevdoor.so.${PROJECT_VERSION}\n"
     "  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/dist/deb/shlibdeps RESULT_VARIABLE result\n"
     "  OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE)\n"
     "if(NOT result EQUAL 0 OR NOT depends MATCHES \"^shlibs:Depends=\")\n"
     "  message(FATAL_ERROR \"dpkg-shlibdeps found no dependencies of the kit's library\")\n"
     "endif()\n"
     "string(REGEX REPLACE \"^shlibs:Depends=\" \"\" CPACK_DEBIAN_LIB_PACKAGE_DEPENDS \"\${depends}\")\n")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/dist/cpack_project.cmake)
include(CPack)
