# SPDX-License-Identifier: BSD-2-Clause-Patent
# Compiles the SSDT templates in ssdt/ with iasl and embeds the AML, concatenated, in
# the host platform library (gSsdtTemplates). The same pack goes to the firmware boot
# volume as ssdt.pack.
find_program(IASL iasl REQUIRED)
file(GLOB SSDT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ssdt/*.asl)
set(SSDT_AML)
foreach(ASL ${SSDT_SOURCES})
  get_filename_component(BASE ${ASL} NAME_WE)
  set(AML ${CMAKE_BINARY_DIR}/ssdt/${BASE}.aml)
  add_custom_command(OUTPUT ${AML}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/ssdt
    COMMAND ${CMAKE_COMMAND} -DIASL=${IASL} "-DFLAGS=-vs;-vi;-we" -DSOURCE=${ASL}
            -DPREFIX=${CMAKE_BINARY_DIR}/ssdt/${BASE} -DLOG=${CMAKE_BINARY_DIR}/ssdt/${BASE}.log
            -P ${CMAKE_SOURCE_DIR}/cmake/Iasl.cmake
    DEPENDS ${ASL} ${CMAKE_SOURCE_DIR}/cmake/Iasl.cmake COMMENT "iasl ${BASE}.asl" VERBATIM)
  list(APPEND SSDT_AML ${AML})
endforeach()
set(SSDT_PACK ${CMAKE_BINARY_DIR}/ssdt.pack)
set(SSDT_EMBED_SOURCE ${CMAKE_BINARY_DIR}/SsdtTemplates.cpp)
add_custom_command(OUTPUT ${SSDT_PACK} ${SSDT_EMBED_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUT_PACK=${SSDT_PACK} -DOUT_SOURCE=${SSDT_EMBED_SOURCE}
          "-DINPUTS=${SSDT_AML}" -P ${CMAKE_SOURCE_DIR}/cmake/EmbedSsdt.cmake
  DEPENDS ${SSDT_AML} ${CMAKE_SOURCE_DIR}/cmake/EmbedSsdt.cmake COMMENT "pack SSDT templates" VERBATIM)
add_custom_target(ssdt_pack ALL DEPENDS ${SSDT_PACK})
