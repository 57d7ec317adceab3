# What `cmake --install` puts where, and the CMake package a host project finds with
# find_package(objstore). Every rule names its component: "runtime" is what a machine that
# runs hosts needs, "dev" what building a host needs; packaging/Packages.cmake makes the
# packages from them.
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

install(TARGETS objstore_headers EXPORT objstoreTargets COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/objstore DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev FILES_MATCHING PATTERN "*.h")
if(NOT WIN32)
  # On Windows the SDK installs the module stripped, beside its debug file (WindowsSdk.cmake).
  install(TARGETS objstore_module LIBRARY DESTINATION ${OBJSTORE_INSTALL_MODULEDIR} COMPONENT runtime)
  # The private store's library, which the module loads from its own directory.
  if(TARGET objstore_store_library)
    install(TARGETS objstore_store_library LIBRARY DESTINATION ${OBJSTORE_INSTALL_MODULEDIR} COMPONENT runtime)
  endif()
endif()
# The vendor identity the module reads from its own directory. The default one names the
# maker's own laser family, the family of the default module name.
set(OBJSTORE_VENDOR_CONFIG ${PROJECT_SOURCE_DIR}/src/config/communicationconfig.xml CACHE FILEPATH
  "The communicationconfig.xml installed beside the module")
install(FILES ${OBJSTORE_VENDOR_CONFIG} RENAME communicationconfig.xml DESTINATION ${OBJSTORE_INSTALL_MODULEDIR}
  COMPONENT runtime)
install(TARGETS objstore-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
if(TARGET objstore-reg)
  install(TARGETS objstore-reg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
install(TARGETS objstore-log RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# The registry service, started by the system (the Debian package's units) rather than by a
# user: sbin.
if(TARGET objstored)
  install(TARGETS objstored RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT runtime)
endif()
if(NOT CMAKE_CROSSCOMPILING)
  include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)
  objstore_man_page(objstore-host "reference host of the object-store interpreter module"
    ${PROJECT_SOURCE_DIR}/tools/host/objstore-host.h2m)
  if(TARGET objstore-reg)
    objstore_man_page(objstore-reg "query and change the objstore registry store"
      ${PROJECT_SOURCE_DIR}/tools/reg/objstore-reg.h2m)
  endif()
  objstore_man_page(objstore-log "switch, read and rotate the objstore shared log"
    ${PROJECT_SOURCE_DIR}/tools/log/objstore-log.h2m)
  if(TARGET objstored)
    objstore_man_page(objstored "the objstore registry service"
      ${PROJECT_SOURCE_DIR}/tools/objstored/objstored.h2m 8)
  endif()
endif()

install(EXPORT objstoreTargets NAMESPACE objstore:: DESTINATION ${OBJSTORE_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/objstoreConfig.cmake.in
  ${PROJECT_BINARY_DIR}/objstoreConfig.cmake
  INSTALL_DESTINATION ${OBJSTORE_INSTALL_CMAKEDIR}
  PATH_VARS OBJSTORE_INSTALL_MODULEDIR)
# Before 1.0 a minor version may change the host interface. The pointer size is checked too:
# a 64-bit host cannot load a 32-bit module.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/objstoreConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/objstoreConfig.cmake ${PROJECT_BINARY_DIR}/objstoreConfigVersion.cmake
  DESTINATION ${OBJSTORE_INSTALL_CMAKEDIR} COMPONENT dev)

# The install test builds a host project against the installed package and runs it: native only.
if(OBJSTORE_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
endif()

if(NOT WIN32)
  # The machine-wide all-users directory: the POSIX backend's default when ALLUSERSPROFILE is
  # unset, taken from its source so the two cannot drift. It is root's (0755) and holds the
  # module's log file (its local id: the module's name without "objs"), which every user
  # writes and which therefore exists beforehand, mode 0666. Beside it, the registry
  # service's own directories: registry/ (0700), where the service alone keeps the store,
  # and locks/ (0755), where it alone makes the named mutexes' lock files; both belong to
  # the service's system user objstore.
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
  set(OBJSTORE_SHARED_FILES "${module_local_id}.log")
  # Only a system install (/usr, /usr/local) makes the directories, and the log file and the
  # owners only on the machine itself, never into a staging DESTDIR; an install into a
  # private prefix leaves the machine's directories alone. The service's directories go to
  # the user objstore when the machine has one, else to root (who then runs objstored by
  # hand). A component of its own, which the packages leave out: their postinst makes the
  # directories and the log, so that dpkg neither owns them nor takes the store with them on
  # removal, and moves a store of the earlier layout into the service's hands.
  install(CODE "set(objstore_allusers_dir \"${OBJSTORE_ALLUSERS_DIR}\")
    set(objstore_shared_files \"${OBJSTORE_SHARED_FILES}\")" COMPONENT state)
  install(CODE [[
    if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
      set(dir "$ENV{DESTDIR}${objstore_allusers_dir}")
      message(STATUS "Installing: ${dir} (mode 0755), ${dir}/registry (0700), ${dir}/locks (0755)")
      file(MAKE_DIRECTORY "${dir}/registry" "${dir}/locks")
      # Explicit modes: the umask of whoever installs must not change them.
      file(CHMOD "${dir}" "${dir}/locks" PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      file(CHMOD "${dir}/registry" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
      if("$ENV{DESTDIR}" STREQUAL "")
        execute_process(COMMAND id -u objstore OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE no_user)
        if(no_user EQUAL 0)
          set(owner objstore:objstore)
        else()
          set(owner root:root)
        endif()
        message(STATUS "Installing: ${dir}/registry and ${dir}/locks for ${owner}")
        execute_process(COMMAND chown ${owner} "${dir}/registry" "${dir}/locks" COMMAND_ERROR_IS_FATAL ANY)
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
  ]] COMPONENT state)
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsSdk.cmake)
endif()
include(${PROJECT_SOURCE_DIR}/packaging/Packages.cmake)
