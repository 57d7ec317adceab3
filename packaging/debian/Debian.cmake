# The Debian packages objstore and objstore-dev: control fields, maintainer scripts and the
# files Debian wants in /usr/share/doc of each package.
set(debian_src ${CMAKE_CURRENT_LIST_DIR})
set(debian_out ${PROJECT_BINARY_DIR}/debian)

# The Debian revision comes from the changelog's newest entry, whose upstream version must
# be the project's: the changelog is history, written by hand, and is never rewritten.
file(STRINGS ${debian_src}/changelog.in changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^objstore \\(([^-)]+)-([^)]+)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog.in: the first line is no 'objstore (VERSION-REVISION)' entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog.in: newest entry is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}:"
    " add an entry for ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
set(debian_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

find_program(OBJSTORE_GZIP gzip REQUIRED)
configure_file(${debian_src}/changelog.in ${debian_out}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${debian_out}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${debian_out}/changelog.Debian ${debian_out}/changelog.Debian.tmp
  COMMAND ${OBJSTORE_GZIP} -9nf ${debian_out}/changelog.Debian.tmp
  COMMAND ${CMAKE_COMMAND} -E rename ${debian_out}/changelog.Debian.tmp.gz ${debian_out}/changelog.Debian.gz
  DEPENDS ${debian_out}/changelog.Debian
  VERBATIM)
add_custom_target(debian-changelog ALL DEPENDS ${debian_out}/changelog.Debian.gz)

# Only what a Debian package carries: installed when cpack asks for these components, never
# by a plain `cmake --install`.
foreach(package objstore objstore-dev)
  if(package STREQUAL objstore)
    set(component runtime_deb)
  else()
    set(component dev_deb)
  endif()
  install(FILES ${debian_src}/copyright ${debian_out}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(EXISTS ${debian_src}/${package}.lintian-overrides)
    install(FILES ${debian_src}/${package}.lintian-overrides RENAME ${package}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endforeach()

# The registry service's systemd units. The package always installs into /usr, whatever
# prefix the build was configured for, and Debian 12 keeps units in /lib/systemd/system.
set(OBJSTORE_SERVICE_SBINDIR /usr/${CMAKE_INSTALL_SBINDIR})
if(TARGET objstored)
  foreach(unit objstored.socket objstored.service)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/${unit}.in ${debian_out}/systemd/${unit} @ONLY)
    install(FILES ${debian_out}/systemd/${unit} DESTINATION /lib/systemd/system
      COMPONENT runtime_deb EXCLUDE_FROM_ALL)
  endforeach()
endif()

# The maintainer scripts: the postinst makes the service's user, the shared directories and
# the log, hands a store of the earlier layout to the service and enables its socket; the
# prerm stops the service, the postrm takes the state on purge. Giving them also keeps CPack
# from writing its own, which call ldconfig: the module lies off the linker's path and has
# nothing for ldconfig.
list(TRANSFORM OBJSTORE_SHARED_FILES PREPEND "'${OBJSTORE_ALLUSERS_DIR}/" OUTPUT_VARIABLE shared_paths)
list(TRANSFORM shared_paths APPEND "'")
list(JOIN shared_paths " " OBJSTORE_SHARED_PATHS)
foreach(script postinst prerm postrm)
  configure_file(${debian_src}/${script}.in ${debian_out}/objstore/${script} @ONLY)
endforeach()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
find_program(OBJSTORE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(OBJSTORE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_OBJSTORE_PACKAGE_DEPENDS "libc6, libexpat1, libsqlite3-0, libstdc++6, libgcc-s1")
endif()
# The postinst makes the service's system user with adduser (dpkg-shlibdeps adds the
# libraries to it).
if(CPACK_DEBIAN_OBJSTORE_PACKAGE_DEPENDS)
  string(PREPEND CPACK_DEBIAN_OBJSTORE_PACKAGE_DEPENDS "adduser, ")
else()
  set(CPACK_DEBIAN_OBJSTORE_PACKAGE_DEPENDS "adduser")
endif()

set(CPACK_DEBIAN_OBJSTORE_PACKAGE_NAME objstore)
set(CPACK_DEBIAN_OBJSTORE_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_OBJSTORE_PACKAGE_CONTROL_EXTRA
  ${debian_out}/objstore/postinst ${debian_out}/objstore/prerm ${debian_out}/objstore/postrm)
set(CPACK_DEBIAN_OBJSTORE_DESCRIPTION "object-store interpreter module for device-communication hosts
The module turns property text into object-store commands for printers and
multifunction devices and tells whether the bytes a device answered are an
object-store message that answers a pending command. It keeps a shared log
under ${OBJSTORE_ALLUSERS_DIR} and reads its switches from the machine's
registry, which the service objstored alone holds.

This package holds the module with the vendor configuration beside it, the
reference host objstore-host (try: objstore-host demo), objstore-reg, the
administrator's tool for the registry, and the registry service objstored,
which systemd starts on the first connection to its socket, as the system
user objstore.")

set(CPACK_DEBIAN_DEVEL_PACKAGE_NAME objstore-dev)
set(CPACK_DEBIAN_DEVEL_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVEL_PACKAGE_DEPENDS "objstore (= ${debian_version})")
set(CPACK_DEBIAN_DEVEL_DESCRIPTION "object-store interpreter module - files to build a host
The headers of the object-store module's host interface and the CMake package
that gives a host project find_package(objstore). A host builds against the
headers alone and loads the module of the objstore package at run time
through its four exports.")

# What Debian's own strip takes besides the symbols: the .comment and .note sections the
# compilers leave (lintian: binary-has-unneeded-section). Run on the files cpack installed,
# stripped, into the package objstore.
find_program(OBJSTORE_NATIVE_OBJCOPY objcopy REQUIRED)
set(debian_elf_files ${CMAKE_INSTALL_BINDIR}/objstore-host ${CMAKE_INSTALL_BINDIR}/objstore-log
  ${CMAKE_INSTALL_BINDIR}/objstore-reg ${CMAKE_INSTALL_SBINDIR}/objstored
  ${CMAKE_INSTALL_LIBDIR}/objstore/${OBJSTORE_MODULE_FILE_NAME})
if(TARGET objstore_store_library)
  list(APPEND debian_elf_files ${CMAKE_INSTALL_LIBDIR}/objstore/${OBJSTORE_MODULE_NAME}-store${CMAKE_SHARED_MODULE_SUFFIX})
endif()
install(CODE "
  foreach(file ${debian_elf_files})
    set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\")
    if(NOT EXISTS \"\${path}\")
      message(FATAL_ERROR \"\${path}: not installed before its sections are removed\")
    endif()
    execute_process(COMMAND ${OBJSTORE_NATIVE_OBJCOPY} --remove-section=.comment --remove-section=.note \"\${path}\"
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"objcopy --remove-section on \${path} failed\")
    endif()
  endforeach()" COMPONENT runtime_deb EXCLUDE_FROM_ALL)
