# SPDX-License-Identifier: BSD-2-Clause-Patent
# The namespace check's DSDT fixtures (tests/fixtures/namespace/Platform.asl), compiled
# with iasl in several ways into build/*/namespace/, and acpidump's text of the clean one and
# of the captured q35 tree's tables, printed by acpidump itself (-f), for the importer.
find_program(ACPIDUMP acpidump REQUIRED)
set(NS_DIR ${CMAKE_BINARY_DIR}/namespace)
set(NS_ASL ${CMAKE_SOURCE_DIR}/tests/fixtures/namespace/Platform.asl)
set(NS_OUTPUTS)
foreach(VARIANT clean pr0 renamed noisy spin recurse wait)
  set(DEFINE)
  if(NOT VARIANT STREQUAL "clean")
    string(TOUPPER ${VARIANT} UPPER)
    set(DEFINE ";-D;DF_${UPPER}")
  endif()
  add_iasl_step(${NS_DIR}/Platform-${VARIANT} ${NS_ASL} "-vs;-vi;-we${DEFINE}" "Platform.asl (${VARIANT})")
  list(APPEND NS_OUTPUTS ${NS_DIR}/Platform-${VARIANT}.aml)
endforeach()
# A platform SSDT that declares objects the display tables declare too.
set(NS_POWER_ASL ${CMAKE_SOURCE_DIR}/tests/fixtures/namespace/PlatformPower.asl)
add_iasl_step(${NS_DIR}/PlatformPower ${NS_POWER_ASL} "-vs;-vi;-we" PlatformPower.asl)
list(APPEND NS_OUTPUTS ${NS_DIR}/PlatformPower.aml)
# The evaluation's published-table fixture, plain and with a method that never returns.
set(NS_EVAL_ASL ${CMAKE_SOURCE_DIR}/tests/fixtures/namespace/Evaluation.asl)
foreach(VARIANT plain hang)
  set(DEFINE)
  if(VARIANT STREQUAL "hang")
    set(DEFINE ";-D;DF_HANG")
  endif()
  add_iasl_step(${NS_DIR}/Evaluation-${VARIANT} ${NS_EVAL_ASL} "-vs${DEFINE}" "Evaluation.asl (${VARIANT})")
  list(APPEND NS_OUTPUTS ${NS_DIR}/Evaluation-${VARIANT}.aml)
endforeach()
# acpidump asks before it overwrites a file (and so fails without a terminal).
add_custom_command(OUTPUT ${NS_DIR}/Platform-clean.acpidump
  COMMAND ${CMAKE_COMMAND} -E rm -f ${NS_DIR}/Platform-clean.acpidump
  COMMAND ${ACPIDUMP} -f ${NS_DIR}/Platform-clean.aml -o ${NS_DIR}/Platform-clean.acpidump
  DEPENDS ${NS_DIR}/Platform-clean.aml COMMENT "acpidump Platform-clean.aml" VERBATIM)
set(Q35_TABLES ${CMAKE_SOURCE_DIR}/tests/fixtures/import/q35/sys/firmware/acpi/tables)
add_custom_command(OUTPUT ${NS_DIR}/q35.acpidump
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NS_DIR}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${NS_DIR}/q35.acpidump
  COMMAND ${ACPIDUMP} -f ${Q35_TABLES}/DSDT -o ${NS_DIR}/q35.acpidump
  DEPENDS ${Q35_TABLES}/DSDT COMMENT "acpidump of the captured q35 DSDT" VERBATIM)
add_custom_target(namespace_fixtures ALL DEPENDS ${NS_OUTPUTS} ${NS_DIR}/Platform-clean.acpidump ${NS_DIR}/q35.acpidump)
