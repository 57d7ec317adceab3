# The Windows SDK: the stripped module with its separate debug file, the import library, the
# reference host, the headers, a sample configuration and a README for a host developer,
# zipped by CPack as objstore-<version>-win32.zip (packaging/CPackProjectConfig.cmake,
# scripts/make-windows-sdk.sh). The sample configuration is the one Install.cmake puts
# beside the module.

# Split the module into the shipped, stripped DLL and its debug file, linked by name.
find_program(OBJSTORE_OBJCOPY NAMES i686-w64-mingw32-objcopy REQUIRED)
set(sdk_dir ${PROJECT_BINARY_DIR}/sdk)
set(sdk_dll ${sdk_dir}/${OBJSTORE_MODULE_NAME}.dll)
set(sdk_debug ${sdk_dir}/${OBJSTORE_MODULE_NAME}.dll.debug)
add_custom_command(OUTPUT ${sdk_dll} ${sdk_debug}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${sdk_dir}
  COMMAND ${OBJSTORE_OBJCOPY} --only-keep-debug $<TARGET_FILE:objstore_module> ${sdk_debug}
  # The debug link names the file as it sits beside the DLL: run from there.
  COMMAND ${OBJSTORE_OBJCOPY} --strip-all --add-gnu-debuglink=${OBJSTORE_MODULE_NAME}.dll.debug
    $<TARGET_FILE:objstore_module> ${sdk_dll}
  WORKING_DIRECTORY ${sdk_dir}
  DEPENDS objstore_module
  COMMENT "Stripped ${OBJSTORE_MODULE_NAME}.dll and its debug file")
add_custom_target(objstore_sdk_module ALL DEPENDS ${sdk_dll} ${sdk_debug})

# The local id the README names: the module file name's first four letters, lower-cased.
string(SUBSTRING "${OBJSTORE_MODULE_NAME}" 0 4 OBJSTORE_LOCAL_ID)
string(TOLOWER "${OBJSTORE_LOCAL_ID}" OBJSTORE_LOCAL_ID)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${sdk_dir}/README.txt @ONLY NEWLINE_STYLE CRLF)

install(FILES ${sdk_dll} ${sdk_debug} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${OBJSTORE_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${sdk_dir}/README.txt DESTINATION . COMPONENT dev)
# The sample host, the host project the package tests build: the SDK's check builds it
# against the SDK and runs it beside the module.
install(FILES ${PROJECT_SOURCE_DIR}/tests/install/host-project/CMakeLists.txt
  ${PROJECT_SOURCE_DIR}/tests/install/host-project/main.cpp DESTINATION sample-host COMPONENT dev)
