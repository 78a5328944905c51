# SPDX-License-Identifier: BSD-2-Clause-Patent
# acpidump text in the form real machines give it (tests/fixtures/acpidump/make-dumps.sh):
# a laptop's tables with ASF! among them, and a DSDT with two devices at one _ADR, into
# build/*/namespace/ beside the namespace fixtures (the laptop's DSDT is Platform-clean).
set(DUMP_FIXTURES ${CMAKE_SOURCE_DIR}/tests/fixtures/acpidump)
file(GLOB DUMP_ASL CONFIGURE_DEPENDS ${DUMP_FIXTURES}/*.asl)
add_custom_command(OUTPUT ${NS_DIR}/laptop.acpidump ${NS_DIR}/two-names.acpidump
  COMMAND ${DUMP_FIXTURES}/make-dumps.sh ${NS_DIR} ${NS_DIR}/Platform-clean.aml
  DEPENDS ${DUMP_FIXTURES}/make-dumps.sh ${DUMP_ASL} ${NS_DIR}/Platform-clean.aml
  COMMENT "acpidump text of the dump fixtures" VERBATIM)
add_custom_target(dump_fixtures ALL DEPENDS ${NS_DIR}/laptop.acpidump ${NS_DIR}/two-names.acpidump)
