// SPDX-License-Identifier: BSD-2-Clause-Patent
// ./boot run in the test's own process (BootCommand), its standard output and error
// captured: the exit status, and what it printed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BootCommand.h"

namespace df {

inline int Boot(std::vector<std::string> Args, std::string *Out = nullptr, std::string *Err = nullptr) {
  Args.insert(Args.begin(), "boot");
  std::vector<char *> Argv;
  for (std::string &Arg : Args) {
    Argv.push_back(&Arg[0]);
  }
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int Status = BootCommand((int)Argv.size(), Argv.data());
  std::string O = testing::internal::GetCapturedStdout();
  std::string E = testing::internal::GetCapturedStderr();
  if (Out != nullptr) {
    *Out = O;
  }
  if (Err != nullptr) {
    *Err = E;
  }
  return Status;
}

} // namespace df
