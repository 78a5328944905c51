# SPDX-License-Identifier: BSD-2-Clause-Patent
# Assembles the integration kit in build/<config>/kit/ as a platform build takes it: the
# kit's description files from kit/, the driver image beside its INF, and the compiled
# SSDT templates in kit/ssdt/, where DisplayFeature.fdf.inc looks for them.
set(KIT_DIR ${CMAKE_BINARY_DIR}/kit)
set(KIT_SOURCES
  ${CMAKE_SOURCE_DIR}/kit/DisplayFeatureDxe.inf ${CMAKE_SOURCE_DIR}/kit/DisplayFeatureKit.dec
  ${CMAKE_SOURCE_DIR}/kit/DisplayFeatureDxe.depex ${CMAKE_SOURCE_DIR}/kit/DisplayFeatureDxe.ui
  ${CMAKE_SOURCE_DIR}/kit/DisplayFeature.fdf.inc ${CMAKE_SOURCE_DIR}/kit/DisplayFeatureRules.fdf.inc
  ${CMAKE_SOURCE_DIR}/kit/CONTRACT.md)
set(KIT_IMAGE ${CMAKE_BINARY_DIR}/DisplayFeatureDxe.efi)
# The DEBUG image goes into DEBUG/ under the same file name: its CodeView entry names
# DisplayFeatureDxe.pdb, as the RELEASE image's does.
set(KIT_DEBUG_IMAGE ${CMAKE_BINARY_DIR}/debug/DisplayFeatureDxe.efi)
add_custom_command(OUTPUT ${KIT_DIR}/DisplayFeatureDxe.efi ${KIT_DIR}/DEBUG/DisplayFeatureDxe.efi
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KIT_DIR}/ssdt ${KIT_DIR}/DEBUG
  COMMAND ${CMAKE_COMMAND} -E copy ${KIT_SOURCES} ${KIT_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${SSDT_AML} ${KIT_DIR}/ssdt
  COMMAND ${CMAKE_COMMAND} -E copy ${KIT_IMAGE} ${KIT_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${KIT_DEBUG_IMAGE} ${KIT_DIR}/DEBUG
  DEPENDS ${KIT_SOURCES} ${SSDT_AML} ${KIT_IMAGE} ${KIT_DEBUG_IMAGE} COMMENT "assemble the integration kit" VERBATIM)
add_custom_target(kit ALL DEPENDS ${KIT_DIR}/DisplayFeatureDxe.efi ${KIT_DIR}/DEBUG/DisplayFeatureDxe.efi)
add_dependencies(kit DisplayFeatureDxe_efi DisplayFeatureDxe_debug_efi ssdt_pack)
# The kit test looks at the assembled kit; dftests is defined further down.
cmake_language(DEFER CALL add_dependencies dftests kit)
