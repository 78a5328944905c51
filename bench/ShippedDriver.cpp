// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host world reads the driver's event log after a boot. The driver as it ships
// records no events, so its library has no log: this one stays empty.
#include "DecisionTrace.h"

DECISION_LOG mDecisionLog;
