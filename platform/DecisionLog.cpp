// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where the host world's decision events go: kept in memory, in order, for the report.
#include "Driver.h"

#if defined(DF_DECISION_TRACE) && defined(DF_HOST)
DECISION_LOG mDecisionLog;

VOID RecordDecision(UINT16 Event, UINTN Index, UINT32 A, UINT32 B, UINT32 C) {
  if (mDecisionLog.Count < DECISION_LOG_MAX) {
    mDecisionLog.Record[mDecisionLog.Count] = DECISION_RECORD{Event, (UINT16)Index, A, B, C};
  }
  mDecisionLog.Count++;
}
#endif
