# SPDX-License-Identifier: BSD-2-Clause-Patent
# One iasl compile as a build step, run as
#   cmake -DIASL=iasl "-DFLAGS=-vs;-vi;-we" -DSOURCE=dir/x.asl -DPREFIX=out/x -DLOG=out/x.log -P Iasl.cmake
# iasl runs in the source's folder on its bare file name: its preprocessor cuts the
# input's path at the first space and then compiles nothing, saying it succeeded. A
# failure, or an output that is missing or empty, fails the build with iasl's log.
get_filename_component(SOURCE_DIR "${SOURCE}" DIRECTORY)
get_filename_component(SOURCE_NAME "${SOURCE}" NAME)
execute_process(COMMAND "${IASL}" ${FLAGS} -p "${PREFIX}" "${SOURCE_NAME}"
  WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_FILE "${LOG}" RESULT_VARIABLE RESULT)
set(OUTPUT "${PREFIX}.aml")
set(SIZE 0)
if(EXISTS "${OUTPUT}")
  file(SIZE "${OUTPUT}" SIZE)
endif()
if(NOT RESULT EQUAL 0 OR SIZE EQUAL 0)
  file(READ "${LOG}" LOG_TEXT)
  file(REMOVE "${OUTPUT}")
  if(NOT RESULT EQUAL 0)
    set(WHY "exited with ${RESULT}")
  else()
    set(WHY "wrote no AML to ${OUTPUT}")
  endif()
  message(FATAL_ERROR "iasl ${SOURCE_NAME} ${WHY}:\n${LOG_TEXT}")
endif()
