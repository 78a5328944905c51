// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where the image's decision events go. The RELEASE image has none.
#include "Driver.h"

#if defined(DF_DECISION_TRACE)
// The DEBUG image: each event goes out as its decision line at once, written here whole,
// so the platform's print needs only to pass a string on ("%a").
UINT16 mDecisionSequence;

VOID RecordDecision(UINT16 Event, UINTN Index, UINT32 A, UINT32 B, UINT32 C) {
  CHAR8 Line[DECISION_LINE_MAX];
  const DECISION_RECORD Record = {Event, (UINT16)Index, A, B, C};
  FormatDecisionLine(Line, mDecisionSequence++, &Record);
  DebugPrint(DEBUG_INFO, "%a", Line);
}
#endif
