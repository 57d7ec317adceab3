# The packages made from the install components with CPack. What every generator shares is
# set here; what one generator needs alone is in CPackProjectConfig.cmake, which cpack reads
# once for each generator it runs, so that packages of other kinds can sit beside the Debian
# ones.
set(CPACK_PACKAGE_NAME objstore)
set(CPACK_PACKAGE_VENDOR "objstore")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Set once, for every package and the Debian changelog. The default is a placeholder of a
# reserved domain: a real build of the packages names its maintainer here.
set(OBJSTORE_PACKAGE_MAINTAINER "objstore maintainers <maintainers@objstore.example.org>" CACHE STRING
  "Maintainer of the packages: a name and a mail address")
set(CPACK_PACKAGE_CONTACT "${OBJSTORE_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)  # the Windows SDK
else()
  set(CPACK_GENERATOR DEB)
  include(${CMAKE_CURRENT_LIST_DIR}/debian/Debian.cmake)
endif()
include(CPack)
