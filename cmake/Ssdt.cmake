# SPDX-License-Identifier: BSD-2-Clause-Patent
# Compiles the SSDT templates in ssdt/ with iasl and embeds the AML, concatenated, in
# the host platform library (gSsdtTemplates). The same pack goes to the firmware boot
# volume as ssdt.pack.
find_program(IASL iasl REQUIRED)
# One iasl compile as a build step (Iasl.cmake): PREFIX.aml from SOURCE with FLAGS (one
# argument, a list), its log in PREFIX.log.
function(add_iasl_step PREFIX SOURCE FLAGS LABEL)
  get_filename_component(DIR ${PREFIX} DIRECTORY)
  add_custom_command(OUTPUT ${PREFIX}.aml
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DIR}
    COMMAND ${CMAKE_COMMAND} -DIASL=${IASL} "-DFLAGS=${FLAGS}" -DSOURCE=${SOURCE}
            -DPREFIX=${PREFIX} -DLOG=${PREFIX}.log -P ${CMAKE_SOURCE_DIR}/cmake/Iasl.cmake
    DEPENDS ${SOURCE} ${CMAKE_SOURCE_DIR}/cmake/Iasl.cmake COMMENT "iasl ${LABEL}" VERBATIM)
endfunction()
file(GLOB SSDT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ssdt/*.asl)
set(SSDT_AML)
foreach(ASL ${SSDT_SOURCES})
  get_filename_component(BASE ${ASL} NAME_WE)
  set(AML ${CMAKE_BINARY_DIR}/ssdt/${BASE}.aml)
  add_iasl_step(${CMAKE_BINARY_DIR}/ssdt/${BASE} ${ASL} "-vs;-vi;-we" ${BASE}.asl)
  list(APPEND SSDT_AML ${AML})
endforeach()
set(SSDT_PACK ${CMAKE_BINARY_DIR}/ssdt.pack)
set(SSDT_EMBED_SOURCE ${CMAKE_BINARY_DIR}/SsdtTemplates.cpp)
add_custom_command(OUTPUT ${SSDT_PACK} ${SSDT_EMBED_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUT_PACK=${SSDT_PACK} -DOUT_SOURCE=${SSDT_EMBED_SOURCE}
          "-DINPUTS=${SSDT_AML}" -P ${CMAKE_SOURCE_DIR}/cmake/EmbedSsdt.cmake
  DEPENDS ${SSDT_AML} ${CMAKE_SOURCE_DIR}/cmake/EmbedSsdt.cmake COMMENT "pack SSDT templates" VERBATIM)
add_custom_target(ssdt_pack ALL DEPENDS ${SSDT_PACK})
