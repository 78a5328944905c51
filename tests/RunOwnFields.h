// SPDX-License-Identifier: BSD-2-Clause-Patent
// What two runs of one board may differ in, however alike the board: the evaluation's wall
// time, and the platform's log, which acpiexec's notify threads print in an order and to
// an end acpiexec does not wait for. A comparison of reports leaves both out.
#pragma once

namespace df::test {

template <typename Json> void LeaveOutRunOwnFields(Json *Report) {
  if (!Report->contains("namespace") || !(*Report)["namespace"].is_object()) {
    return;
  }
  auto &Namespace = (*Report)["namespace"];
  Namespace.erase("platformLog");
  if (Namespace.contains("evaluation") && Namespace["evaluation"].is_object()) {
    Namespace["evaluation"].erase("seconds");
  }
}

} // namespace df::test
