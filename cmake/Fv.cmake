# SPDX-License-Identifier: BSD-2-Clause-Patent
# Firmware files (FFS) of the driver and its SSDT templates, and the copy of Debian's
# OVMF that carries them in its DXE volume, all written by dffv.

# The version text every driver file carries.
set(DF_FFS_VERSION 1.0)

# add_ffs_driver(NAME GUID EFI_TARGET EFI_FILE DEPEX_GUIDS... [FILE STEM])
#   -> ${CMAKE_BINARY_DIR}/NAME.ffs (target NAME_ffs; with FILE, STEM.ffs and STEM_ffs): a
#   DXE driver file named NAME whose dependency expression ANDs the protocols given (none:
#   TRUE), around EFI_FILE unchanged.
function(add_ffs_driver NAME GUID EFI_TARGET EFI_FILE)
  cmake_parse_arguments(FFS "" "FILE" "" ${ARGN})
  if(NOT FFS_FILE)
    set(FFS_FILE ${NAME})
  endif()
  set(DEPEX)
  foreach(PROTOCOL ${FFS_UNPARSED_ARGUMENTS})
    list(APPEND DEPEX --depex ${PROTOCOL})
  endforeach()
  set(OUT ${CMAKE_BINARY_DIR}/${FFS_FILE}.ffs)
  add_custom_command(OUTPUT ${OUT}
    COMMAND dffv driver --guid ${GUID} --name ${NAME} --version ${DF_FFS_VERSION} ${DEPEX}
            --pe32 ${EFI_FILE} -o ${OUT}
    DEPENDS dffv ${EFI_TARGET} ${EFI_FILE} COMMENT "ffs ${FFS_FILE}.ffs" VERBATIM)
  add_custom_target(${FFS_FILE}_ffs ALL DEPENDS ${OUT})
endfunction()

# add_ovmf_image(OUT_NAME FFS_FILES...) -> ${CMAKE_BINARY_DIR}/OUT_NAME: Debian's
# OVMF_CODE_4M.fd with the files appended to its DXE volume in the order given. The
# target is OUT_NAME as a lower-case identifier ("OVMF-DisplayFeature.fd" ->
# ovmf_displayfeature_fd); a file NAME.ffs made by a target NAME_ffs is built first.
find_file(OVMF_CODE_4M OVMF_CODE_4M.fd PATHS /usr/share/OVMF NO_DEFAULT_PATH)
function(add_ovmf_image OUT_NAME)
  if(NOT OVMF_CODE_4M)
    message(STATUS "OVMF_CODE_4M.fd not found: ${OUT_NAME} is not built")
    return()
  endif()
  set(INPUTS)
  set(FFS_TARGETS)
  foreach(FFS ${ARGN})
    list(APPEND INPUTS --ffs ${FFS})
    get_filename_component(STEM ${FFS} NAME_WE)
    if(TARGET ${STEM}_ffs)
      list(APPEND FFS_TARGETS ${STEM}_ffs)
    endif()
  endforeach()
  set(OUT ${CMAKE_BINARY_DIR}/${OUT_NAME})
  add_custom_command(OUTPUT ${OUT}
    COMMAND dffv insert --image ${OVMF_CODE_4M} ${INPUTS} -o ${OUT}
    DEPENDS dffv ${OVMF_CODE_4M} ${ARGN} ${FFS_TARGETS} COMMENT "image: inserting the driver and the test platform into OVMF's DXE volume (${OUT_NAME}, a few seconds)" VERBATIM)
  string(MAKE_C_IDENTIFIER ${OUT_NAME} TARGET_NAME)
  string(TOLOWER ${TARGET_NAME} TARGET_NAME)
  add_custom_target(${TARGET_NAME} ALL DEPENDS ${OUT})
endfunction()

add_ffs_driver(DisplayFeatureDxe 82EC4654-3F5F-4640-BF19-8C453A412331
  DisplayFeatureDxe_efi ${CMAKE_BINARY_DIR}/DisplayFeatureDxe.efi
  3724CF01-00C2-9762-11B3-0EA8AA897200) # gPlatformTableProtocolGuid

# The SSDT templates: one RAW section per compiled template, in SSDT_AML's order; the
# file GUID is gDisplaySsdtFileGuid (driver/lib/Guids.cpp).
set(DISPLAY_SSDT_FFS ${CMAKE_BINARY_DIR}/DisplaySsdt.ffs)
set(RAW_INPUTS)
foreach(AML ${SSDT_AML})
  list(APPEND RAW_INPUTS --raw ${AML})
endforeach()
add_custom_command(OUTPUT ${DISPLAY_SSDT_FFS}
  COMMAND dffv freeform --guid 5B2A9E41-7C3D-4E8F-9A61-3D52C81E07B4 ${RAW_INPUTS} -o ${DISPLAY_SSDT_FFS}
  DEPENDS dffv ${SSDT_AML} COMMENT "ffs DisplaySsdt.ffs" VERBATIM)
add_custom_target(DisplaySsdt_ffs ALL DEPENDS ${DISPLAY_SSDT_FFS})

# The files of OVMF-DisplayFeature.fd, in order: add one here (after its add_ffs_driver).
set(OVMF_DISPLAYFEATURE_FFS
  ${CMAKE_BINARY_DIR}/DisplayFeatureDxe.ffs
  ${DISPLAY_SSDT_FFS})
# The test platform (firmware/Platform.cpp) after the driver, so that the dispatcher
# meets the driver first and holds it until the platform installs what it waits for.
# It waits for nothing itself.
if(TARGET DfPlatformDxe_efi)
  add_ffs_driver(DfPlatformDxe 672C9B5F-EEC8-40AE-B16A-7485ADC827C8
    DfPlatformDxe_efi ${CMAKE_BINARY_DIR}/DfPlatformDxe.efi)
  list(APPEND OVMF_DISPLAYFEATURE_FFS ${CMAKE_BINARY_DIR}/DfPlatformDxe.ffs)
endif()
set(OVMF_DISPLAYFEATURE_IMAGE ${CMAKE_BINARY_DIR}/OVMF-DisplayFeature.fd)
add_ovmf_image(OVMF-DisplayFeature.fd ${OVMF_DISPLAYFEATURE_FFS})

# The same with the DEBUG image in the driver's place (./boot --image debug).
add_ffs_driver(DisplayFeatureDxe 82EC4654-3F5F-4640-BF19-8C453A412331
  DisplayFeatureDxe_debug_efi ${CMAKE_BINARY_DIR}/debug/DisplayFeatureDxe.efi
  3724CF01-00C2-9762-11B3-0EA8AA897200 FILE DisplayFeatureDxe-debug)
list(TRANSFORM OVMF_DISPLAYFEATURE_FFS REPLACE "/DisplayFeatureDxe\\.ffs$" "/DisplayFeatureDxe-debug.ffs"
  OUTPUT_VARIABLE OVMF_DISPLAYFEATURE_DEBUG_FFS)
add_ovmf_image(OVMF-DisplayFeature-debug.fd ${OVMF_DISPLAYFEATURE_DEBUG_FFS})
