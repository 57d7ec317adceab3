# What `cmake --install` puts where, the CMake package a host project finds with
# find_package(objstore), and the Debian package (CPack, native build only).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The module is a plug-in that a host loads by path, not a library to link against: natively
# it gets a directory of its own under lib/, off the linker's and ldconfig's search path, and
# that directory is also where its communicationconfig.xml belongs (the module reads it from
# its own directory). On Windows it sits beside the executables, where LoadLibrary looks.
if(WIN32)
  set(OBJSTORE_INSTALL_MODULEDIR ${CMAKE_INSTALL_BINDIR})
else()
  set(OBJSTORE_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/objstore)
endif()
set(OBJSTORE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/objstore)
get_target_property(module_prefix objstore_module PREFIX)
get_target_property(module_name objstore_module OUTPUT_NAME)
set(OBJSTORE_MODULE_FILE_NAME "${module_prefix}${module_name}${CMAKE_SHARED_MODULE_SUFFIX}")

# The installed host finds the module where it is installed, given relative to its own
# directory so that the installed tree (a temporary prefix, /usr) can move. In the build
# tree the module sits beside it and is found there first.
file(RELATIVE_PATH host_module_dir ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${OBJSTORE_INSTALL_MODULEDIR})
if(host_module_dir STREQUAL "")
  set(host_module_dir ".")
endif()
target_compile_definitions(objstore-host PRIVATE OBJSTORE_HOST_MODULE_DIR="${host_module_dir}")

# The public headers as a target of their own: a host needs them and nothing else to build.
add_library(objstore_headers INTERFACE)
set_target_properties(objstore_headers PROPERTIES EXPORT_NAME headers)
target_include_directories(objstore_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(objstore_headers INTERFACE cxx_std_17)
add_library(objstore::headers ALIAS objstore_headers)

install(TARGETS objstore_headers EXPORT objstoreTargets)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/objstore DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
if(NOT WIN32)
  # On Windows the SDK installs the module stripped, beside its debug file (WindowsSdk.cmake).
  install(TARGETS objstore_module LIBRARY DESTINATION ${OBJSTORE_INSTALL_MODULEDIR})
endif()
install(TARGETS objstore-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET objstore-reg)
  install(TARGETS objstore-reg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT objstoreTargets NAMESPACE objstore:: DESTINATION ${OBJSTORE_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/objstoreConfig.cmake.in
  ${PROJECT_BINARY_DIR}/objstoreConfig.cmake
  INSTALL_DESTINATION ${OBJSTORE_INSTALL_CMAKEDIR}
  PATH_VARS OBJSTORE_INSTALL_MODULEDIR)
# Before 1.0 a minor version may change the host interface. The pointer size is checked too:
# a 64-bit host cannot load a 32-bit module.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/objstoreConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/objstoreConfig.cmake ${PROJECT_BINARY_DIR}/objstoreConfigVersion.cmake
  DESTINATION ${OBJSTORE_INSTALL_CMAKEDIR})

# The install test builds a host project against the installed package and runs it: native only.
if(OBJSTORE_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsSdk.cmake)
  return()
endif()

# The machine-wide all-users directory: the POSIX backend's default when ALLUSERSPROFILE is
# unset, taken from its source so the two cannot drift. The registry store lives in its
# registry/ subdirectory and the log file beside that. Both directories are writable for
# their owner (root) only, so that no other user can plant a name in them; the files every
# user must write exist beforehand, mode 0666: the store, its journal (kept in place, never
# made again) and the module's log file (its local id: the module's name without "objs").
# Only a system install (/usr, /usr/local, and the package staged from it) makes the
# directories; the files are made on the machine itself (a direct install, or the package's
# postinst), never staged into a package where an upgrade would put an empty store over the
# machine's.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/platform/posix/SystemPaths.cpp allusers_line
  REGEX "^#define OBJSTORE_DEFAULT_ALLUSERS_DIR ")
if(NOT allusers_line MATCHES "\"(/[^\"]+)\"")
  message(FATAL_ERROR "no default all-users directory found in src/platform/posix/SystemPaths.cpp")
endif()
set(OBJSTORE_ALLUSERS_DIR "${CMAKE_MATCH_1}")
string(TOLOWER "${module_name}" module_local_id)
string(LENGTH "${module_local_id}" module_name_length)
math(EXPR module_name_length "${module_name_length} - 4")
string(SUBSTRING "${module_local_id}" 0 ${module_name_length} module_local_id)
set(OBJSTORE_SHARED_FILES "registry/objstore.db" "registry/objstore.db-journal" "${module_local_id}.log")
install(CODE "set(objstore_allusers_dir \"${OBJSTORE_ALLUSERS_DIR}\")
  set(objstore_shared_files \"${OBJSTORE_SHARED_FILES}\")")
install(CODE [[
  if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
    set(dir "$ENV{DESTDIR}${objstore_allusers_dir}")
    message(STATUS "Installing: ${dir} and ${dir}/registry (mode 0755)")
    file(MAKE_DIRECTORY "${dir}/registry")
    # Explicit modes: the umask of whoever installs must not change them.
    file(CHMOD "${dir}" "${dir}/registry" PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    if("$ENV{DESTDIR}" STREQUAL "")
      foreach(name IN LISTS objstore_shared_files)
        if(NOT EXISTS "${dir}/${name}")
          message(STATUS "Installing: ${dir}/${name} (mode 0666)")
          file(TOUCH "${dir}/${name}")
          file(CHMOD "${dir}/${name}" PERMISSIONS
            OWNER_READ OWNER_WRITE GROUP_READ GROUP_WRITE WORLD_READ WORLD_WRITE)
        endif()
      endforeach()
    endif()
  endif()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME objstore)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "objstore")
set(OBJSTORE_PACKAGE_MAINTAINER "objstore developers <objstore@localhost>" CACHE STRING
  "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${OBJSTORE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "object-store interpreter module for a device-communication host")
# The summary is the synopsis line; this is the long description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The module turns property text into object-store commands for
printers and multifunction devices and tells whether the bytes a device
answered are an object-store message that answers a pending command. It
keeps a shared log and reads its switches from a registry store under
${OBJSTORE_ALLUSERS_DIR}.
.
The package holds the module, its public headers and CMake package, the
reference host objstore-host (try: objstore-host demo) and objstore-reg, the
tool for the registry store.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
find_program(OBJSTORE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(OBJSTORE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libexpat1, libsqlite3-0, libstdc++6, libgcc-s1")
endif()
# Purging the package removes the machine's registry store and log with their directory;
# removing it keeps them.
file(WRITE ${PROJECT_BINARY_DIR}/debian/postrm "#!/bin/sh
set -e
if [ \"$1\" = purge ]; then
  rm -rf '${OBJSTORE_ALLUSERS_DIR}'
fi
")
# The shared directories get their modes again on every configure (an earlier version made
# them writable for everyone), and the files every user writes are made when missing.
list(TRANSFORM OBJSTORE_SHARED_FILES PREPEND "'${OBJSTORE_ALLUSERS_DIR}/" OUTPUT_VARIABLE shared_paths)
list(TRANSFORM shared_paths APPEND "'")
list(JOIN shared_paths " " shared_paths)
file(WRITE ${PROJECT_BINARY_DIR}/debian/postinst "#!/bin/sh
set -e
if [ \"$1\" = configure ]; then
  mkdir -p '${OBJSTORE_ALLUSERS_DIR}/registry'
  chmod 0755 '${OBJSTORE_ALLUSERS_DIR}' '${OBJSTORE_ALLUSERS_DIR}/registry'
  # The directories are root's alone from here on. What an earlier version let another
  # user put at a shared file's name (a link, a FIFO, a directory, a file with more names)
  # goes; a regular file (a store already made) is kept and given to root.
  for file in ${shared_paths}; do
    if [ -L \"$file\" ] || { [ -e \"$file\" ] && [ ! -f \"$file\" ]; } ||
       { [ -f \"$file\" ] && [ \"$(stat -c %h \"$file\")\" != 1 ]; }; then
      rm -rf \"$file\"
    fi
    if [ ! -e \"$file\" ]; then
      : > \"$file\"
    fi
    chown root:root \"$file\"
    chmod 0666 \"$file\"
  done
fi
")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/postinst ${PROJECT_BINARY_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
