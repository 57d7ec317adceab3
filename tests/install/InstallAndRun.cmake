# The install_host_project test: installs BUILD_DIR into WORK/prefix and checks that exactly
# the EXPECTED files land there; runs the installed objstore-host (which must find the module
# on its own) and objstore-reg; configures, builds and runs HOST_PROJECT against the
# installed package. Then moves the prefix and does it again: the installed tree must not
# depend on where it was installed.

# run(NAME OUT command...): runs the command, fails the test unless it exits 0.
function(run name out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr RESULT_VARIABLE rc)
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "${name}: exit ${rc}\ncommand: ${ARGN}\nstdout:\n${stdout}\nstderr:\n${stderr}")
  endif()
  set(${out} "${stdout}" PARENT_SCOPE)
endfunction()

function(expect name text regex)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "${name}: output does not match '${regex}':\n${text}")
  endif()
endfunction()

# The tools and the host project against the tree installed in prefix.
function(check_prefix prefix tag)
  run("objstore-host demo (${tag})" out ${prefix}/${BINDIR}/objstore-host demo)
  # The module path the host chose by itself, without --module.
  expect("objstore-host demo (${tag})" "${out}" "module: +${prefix}/${MODULE}\n")
  expect("objstore-host demo (${tag})" "${out}" "verdict: +answer\n.*foreign answer: verdict not an answer")

  run("objstore-reg add (${tag})" out ${prefix}/${BINDIR}/objstore-reg add "HKLM\\Software\\InstallTest"
      /v ${tag} /t REG_DWORD /d 7 /f)
  run("objstore-reg query (${tag})" out ${prefix}/${BINDIR}/objstore-reg query "HKLM\\Software\\InstallTest" /v ${tag})
  expect("objstore-reg query (${tag})" "${out}" "${tag} +REG_DWORD +0x7")

  set(build ${WORK}/host-${tag})
  set(flags)
  if(HOST_FLAGS)
    set(flags "-DCMAKE_CXX_FLAGS=${HOST_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${HOST_FLAGS}")
  endif()
  # Only the installed package may be found: no package registry, no build tree.
  run("configure the host project (${tag})" out ${CMAKE_COMMAND} -S ${HOST_PROJECT} -B ${build} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_CXX_STANDARD=17 -DCMAKE_PREFIX_PATH=${prefix}
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF ${flags})
  expect("configure the host project (${tag})" "${out}" "objstore module: ${prefix}/${MODULE}\n")
  file(STRINGS ${build}/CMakeCache.txt found REGEX "^objstore_DIR:")
  if(NOT found STREQUAL "objstore_DIR:PATH=${prefix}/${CMAKEDIR}")
    message(FATAL_ERROR "host project (${tag}) found the package elsewhere: ${found}")
  endif()
  run("build the host project (${tag})" out ${CMAKE_COMMAND} --build ${build})
  run("run the host project (${tag})" out ${build}/host-project)
  expect("host project (${tag})" "${out}" "verdict: answer\nforeign verdict: not an answer\nhost project: ok\n")
  message(STATUS "${tag}: installed tools and the host project answer as they should")
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/state/allusers)
set(prefix ${WORK}/prefix)
run("cmake --install" out ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What lands where: exactly the expected files (an export file per configuration aside).
file(GLOB_RECURSE installed RELATIVE ${prefix} LIST_DIRECTORIES false ${prefix}/*)
list(FILTER installed EXCLUDE REGEX "^${CMAKEDIR}/objstoreTargets-[a-z]+\\.cmake$")
list(SORT installed)
string(REPLACE "|" ";" EXPECTED "${EXPECTED}")
list(SORT EXPECTED)
if(NOT installed STREQUAL EXPECTED)
  string(REPLACE ";" "\n  " installed "${installed}")
  string(REPLACE ";" "\n  " EXPECTED "${EXPECTED}")
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${EXPECTED}")
endif()

check_prefix(${prefix} installed)
file(RENAME ${prefix} ${WORK}/moved)
check_prefix(${WORK}/moved moved)
