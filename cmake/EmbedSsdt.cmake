# SPDX-License-Identifier: BSD-2-Clause-Patent
# Concatenates the AML files in INPUTS into OUT_PACK and writes OUT_SOURCE, a C++ file
# that holds the same bytes as gSsdtTemplates.
set(HEX "")
foreach(AML ${INPUTS})
  file(READ ${AML} CONTENT HEX)
  string(APPEND HEX ${CONTENT})
endforeach()
string(LENGTH "${HEX}" HEXLEN)
math(EXPR SIZE "${HEXLEN} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BYTES "${HEX}")
if(INPUTS)
  execute_process(COMMAND cat ${INPUTS} OUTPUT_FILE ${OUT_PACK})
else()
  file(WRITE ${OUT_PACK} "")
endif()
file(WRITE ${OUT_SOURCE} "// Generated from ssdt/*.asl; do not edit.\n#include \"Uefi.h\"\nextern const UINT8 gSsdtTemplates[];\nextern const UINTN gSsdtTemplatesSize;\nalignas(16) const UINT8 gSsdtTemplates[${SIZE} + 1] = {${BYTES}0};\nconst UINTN gSsdtTemplatesSize = ${SIZE};\n")
