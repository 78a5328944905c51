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
# add_efi_image(NAME SUBSYSTEM ENTRY SOURCES...) -> ${CMAKE_BINARY_DIR}/NAME.efi, target NAME_efi
function(add_efi_image NAME SUBSYSTEM ENTRY)
  set(OBJECTS)
  foreach(SRC ${ARGN})
    file(RELATIVE_PATH REL ${CMAKE_SOURCE_DIR} ${SRC})
    string(REPLACE "/" "_" FLAT ${REL})
    set(OBJ ${CMAKE_BINARY_DIR}/efi/${NAME}/${FLAT}.obj)
    add_custom_command(OUTPUT ${OBJ}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/efi/${NAME}
      COMMAND ${EFI_CXX} ${EFI_CXX_FLAGS} -MD -MF ${OBJ}.d -c ${SRC} -o ${OBJ}
      DEPENDS ${SRC} DEPFILE ${OBJ}.d
      COMMENT "efi ${REL}" VERBATIM)
    list(APPEND OBJECTS ${OBJ})
  endforeach()
  set(IMAGE ${CMAKE_BINARY_DIR}/${NAME}.efi)
  add_custom_command(OUTPUT ${IMAGE} ${CMAKE_BINARY_DIR}/${NAME}.map
    COMMAND ${LLD_LINK} /nologo /nodefaultlib /subsystem:${SUBSYSTEM} /entry:${ENTRY}
            /opt:ref /opt:icf /merge:.rdata=.text /filealign:32
            /debug /pdb:${CMAKE_BINARY_DIR}/${NAME}.pdb /pdbaltpath:%_PDB%
            /map:${CMAKE_BINARY_DIR}/${NAME}.map /out:${IMAGE} ${OBJECTS}
    BYPRODUCTS ${CMAKE_BINARY_DIR}/${NAME}.pdb
    DEPENDS ${OBJECTS} COMMENT "link ${NAME}.efi" VERBATIM)
  add_custom_target(${NAME}_efi ALL DEPENDS ${IMAGE})
endfunction()
