# The tools' manual pages (section 1, the service's section 8), grown from each tool's --help
# by help2man, so that the text is written once, in the tool; a .h2m file beside the tool
# adds what --help does not say. Native builds only: the build runs the tool it has just built.
find_program(OBJSTORE_HELP2MAN help2man REQUIRED)
find_program(OBJSTORE_GZIP gzip REQUIRED)
set(OBJSTORE_MAN_DIR ${PROJECT_BINARY_DIR}/man)

# objstore_man_page(TARGET SUMMARY INCLUDE [SECTION]): TARGET.SECTION.gz (section 1 unless
# given) in OBJSTORE_MAN_DIR, installed with the runtime component.
function(objstore_man_page target summary include)
  set(section 1)
  if(ARGC GREATER 3)
    set(section ${ARGV3})
  endif()
  set(page ${OBJSTORE_MAN_DIR}/${target}.${section})
  # The version is the product's, given rather than asked for: objstore-host --version loads
  # the module, which the page does not need. -N: there is no Texinfo manual to point to.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OBJSTORE_MAN_DIR}
    COMMAND ${OBJSTORE_HELP2MAN} -N -s ${section} -m "objstore" -S "objstore ${PROJECT_VERSION}"
            -n "${summary}" -i ${include} --version-string=${PROJECT_VERSION}
            -o ${page} $<TARGET_FILE:${target}>
    # -n: no name or time stamp in the header, so the same page compresses to the same bytes.
    COMMAND ${OBJSTORE_GZIP} -9nf ${page}
    DEPENDS ${target} ${include}
    COMMENT "Manual page ${target}(${section})"
    VERBATIM)
  add_custom_target(${target}-man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT runtime)
endfunction()
