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

# The maintainer scripts: the postinst makes the shared directories and the files every user
# writes, the postrm takes them on purge. Giving both also keeps CPack from writing its own,
# which call ldconfig: the module lies off the linker's path and has nothing for ldconfig.
list(TRANSFORM OBJSTORE_SHARED_FILES PREPEND "'${OBJSTORE_ALLUSERS_DIR}/" OUTPUT_VARIABLE shared_paths)
list(TRANSFORM shared_paths APPEND "'")
list(JOIN shared_paths " " OBJSTORE_SHARED_PATHS)
configure_file(${debian_src}/postinst.in ${debian_out}/objstore/postinst @ONLY)
configure_file(${debian_src}/postrm.in ${debian_out}/objstore/postrm @ONLY)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
find_program(OBJSTORE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(OBJSTORE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_OBJSTORE_PACKAGE_DEPENDS "libc6, libexpat1, libsqlite3-0, libstdc++6, libgcc-s1")
endif()

set(CPACK_DEBIAN_OBJSTORE_PACKAGE_NAME objstore)
set(CPACK_DEBIAN_OBJSTORE_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_OBJSTORE_PACKAGE_CONTROL_EXTRA ${debian_out}/objstore/postinst ${debian_out}/objstore/postrm)
set(CPACK_DEBIAN_OBJSTORE_DESCRIPTION "object-store interpreter module for device-communication hosts
The module turns property text into object-store commands for printers and
multifunction devices and tells whether the bytes a device answered are an
object-store message that answers a pending command. It keeps a shared log
and reads its switches from a registry store under ${OBJSTORE_ALLUSERS_DIR}.

This package holds the module with the vendor configuration beside it, the
reference host objstore-host (try: objstore-host demo) and objstore-reg, the
administrator's tool for the registry store.")

set(CPACK_DEBIAN_DEVEL_PACKAGE_NAME objstore-dev)
set(CPACK_DEBIAN_DEVEL_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVEL_PACKAGE_DEPENDS "objstore (= ${debian_version})")
set(CPACK_DEBIAN_DEVEL_DESCRIPTION "object-store interpreter module - files to build a host
The headers of the object-store module's host interface and the CMake package
that gives a host project find_package(objstore). A host builds against the
headers alone and loads the module of the objstore package at run time
through its four exports.")
