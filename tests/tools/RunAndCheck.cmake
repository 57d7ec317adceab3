# Runs PROGRAM with ARGS (a ;-list; under EMULATOR when set) and checks its exit code
# against EXPECT_EXIT, its standard output against the regular expression EXPECT_OUTPUT and,
# when EXPECT_ERROR is given, its error stream against that one.
set(command ${PROGRAM} ${ARGS})
if(EMULATOR)
  set(command ${EMULATOR} ${command})
endif()
execute_process(COMMAND ${command} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc STREQUAL EXPECT_EXIT)
  message(FATAL_ERROR "exit ${rc}, expected ${EXPECT_EXIT}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(DEFINED EXPECT_OUTPUT AND NOT out MATCHES "${EXPECT_OUTPUT}")
  message(FATAL_ERROR "output does not match '${EXPECT_OUTPUT}':\n${out}\nstderr:\n${err}")
endif()
if(DEFINED EXPECT_ERROR AND NOT EXPECT_ERROR STREQUAL "" AND NOT err MATCHES "${EXPECT_ERROR}")
  message(FATAL_ERROR "error stream does not match '${EXPECT_ERROR}':\n${err}")
endif()
