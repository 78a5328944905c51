// SPDX-License-Identifier: BSD-2-Clause-Patent
// The one instance of the test platform's state.
#include "State.h"

HARNESS gHarness;
