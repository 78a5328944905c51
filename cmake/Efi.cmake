# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds a PE32+ UEFI image from freestanding C++ with clang and lld-link.
find_program(LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
set(EFI_CXX ${CMAKE_CXX_COMPILER})
set(EFI_CXX_FLAGS
  --target=x86_64-unknown-windows -std=c++17 -ffreestanding -fno-exceptions -fno-rtti
  -mno-red-zone -fno-stack-protector -fno-threadsafe-statics -mno-stack-arg-probe
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  -ffunction-sections -fdata-sections -Oz -fno-optimize-sibling-calls
  -Wall -Wextra -Werror -Wno-unused-parameter -DDF_FIRMWARE=1
  -I${CMAKE_SOURCE_DIR}/driver/include -I${CMAKE_SOURCE_DIR}/platform)

# Chosen for size (bench/run measures it; bench/README.md has the figures): -Oz (the
# host build of the driver uses the same level, so both inline alike); every function and
# datum in a section of its own so /opt:ref drops what nothing references; read-only data
# shares the code section; /filealign:32 pads sections in the file to 32 bytes instead
# of 512 (OVMF loads it; sections stay page-aligned in memory, so the loaded layout is
# unchanged). /debug gives the image a debug directory whose CodeView entry names the
# PDB by its bare file name (/pdbaltpath:%_PDB%, no build path in the image): EDK2's DXE
# core names a loaded image in its log from that entry ("NAME.efi"). The PDB itself stays
# in the build folder; nothing ships it.
# add_efi_image(NAME SUBSYSTEM ENTRY SOURCES... [VARIANT V DEFINES D...])
#   -> ${CMAKE_BINARY_DIR}/NAME.efi, target NAME_efi; with VARIANT, the same image built
#   with -DD for each D as ${CMAKE_BINARY_DIR}/V/NAME.efi (its map and PDB beside it, so its
#   CodeView entry names NAME.pdb too), target NAME_V_efi.
function(add_efi_image NAME SUBSYSTEM ENTRY)
  cmake_parse_arguments(EFI "" "VARIANT" "DEFINES" ${ARGN})
  set(FLAGS ${EFI_CXX_FLAGS})
  foreach(DEFINE ${EFI_DEFINES})
    list(APPEND FLAGS -D${DEFINE})
  endforeach()
  if(EFI_VARIANT)
    set(OBJECT_DIR ${CMAKE_BINARY_DIR}/efi/${NAME}-${EFI_VARIANT})
    set(OUT_DIR ${CMAKE_BINARY_DIR}/${EFI_VARIANT})
    set(TARGET ${NAME}_${EFI_VARIANT}_efi)
  else()
    set(OBJECT_DIR ${CMAKE_BINARY_DIR}/efi/${NAME})
    set(OUT_DIR ${CMAKE_BINARY_DIR})
    set(TARGET ${NAME}_efi)
  endif()
  set(OBJECTS)
  foreach(SRC ${EFI_UNPARSED_ARGUMENTS})
    file(RELATIVE_PATH REL ${CMAKE_SOURCE_DIR} ${SRC})
    string(REPLACE "/" "_" FLAT ${REL})
    set(OBJ ${OBJECT_DIR}/${FLAT}.obj)
    add_custom_command(OUTPUT ${OBJ}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${OBJECT_DIR}
      COMMAND ${EFI_CXX} ${FLAGS} -MD -MF ${OBJ}.d -c ${SRC} -o ${OBJ}
      DEPENDS ${SRC} DEPFILE ${OBJ}.d
      COMMENT "efi ${REL} ${EFI_VARIANT}" VERBATIM)
    list(APPEND OBJECTS ${OBJ})
  endforeach()
  set(IMAGE ${OUT_DIR}/${NAME}.efi)
  add_custom_command(OUTPUT ${IMAGE} ${OUT_DIR}/${NAME}.map
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OUT_DIR}
    COMMAND ${LLD_LINK} /nologo /nodefaultlib /subsystem:${SUBSYSTEM} /entry:${ENTRY}
            /opt:ref /opt:icf /merge:.rdata=.text /filealign:32
            /debug /pdb:${OUT_DIR}/${NAME}.pdb /pdbaltpath:%_PDB%
            /map:${OUT_DIR}/${NAME}.map /out:${IMAGE} ${OBJECTS}
    BYPRODUCTS ${OUT_DIR}/${NAME}.pdb
    DEPENDS ${OBJECTS} COMMENT "link ${EFI_VARIANT} ${NAME}.efi" VERBATIM)
  add_custom_target(${TARGET} ALL DEPENDS ${IMAGE})
endfunction()
