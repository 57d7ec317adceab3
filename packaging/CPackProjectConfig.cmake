# Read by cpack once for each generator, with CPACK_GENERATOR set to that one: the settings
# that belong to one kind of package only.
if(CPACK_GENERATOR STREQUAL "DEB")
  # Two packages, as Debian splits a library: objstore for a machine that runs hosts,
  # objstore-dev for building one. The *_deb components hold what only a Debian package
  # carries (copyright, changelog, lintian overrides); the state component is the shared
  # directories, which the postinst makes instead.
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(CPACK_COMPONENTS_ALL runtime runtime_deb dev dev_deb)
  set(CPACK_COMPONENT_RUNTIME_GROUP objstore)
  set(CPACK_COMPONENT_RUNTIME_DEB_GROUP objstore)
  set(CPACK_COMPONENT_DEV_GROUP devel)
  set(CPACK_COMPONENT_DEV_DEB_GROUP devel)
  # Each package's description starts with its own synopsis line: no shared summary in front.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
if(CPACK_GENERATOR STREQUAL "ZIP")
  # The Windows SDK: one archive of everything installed, in a folder of its name.
  set(CPACK_PACKAGE_FILE_NAME "objstore-${CPACK_PACKAGE_VERSION}-win32")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
endif()
