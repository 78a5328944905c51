// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "QemuArguments.h"

namespace df {

namespace {

struct Refused {
  const char *Option;
  const char *Why;
};

// QEMU takes each option with one dash or two.
constexpr Refused REFUSED[] = {
    {"-S", "starts the machine stopped"},
    {"-incoming", "makes the machine wait for a migration"},
    {"-daemonize", "detaches QEMU from the boot that waits for it"},
    {"-no-shutdown", "keeps the machine after the firmware powers it off"},
    {"-action", "can pause the machine instead of ending it"},
    {"-watchdog-action", "can pause the machine instead of ending it"},
    {"-loadvm", "starts the machine from a snapshot instead of the firmware"},
};

} // namespace

std::string QemuArgumentProblem(const std::string &Argument) {
  const std::string Option = Argument.rfind("--", 0) == 0 ? Argument.substr(1) : Argument;
  for (const Refused &R : REFUSED) {
    if (Option == R.Option) {
      return Argument + " " + R.Why + ", and a firmware boot would wait for it to its time bound";
    }
  }
  // A listening socket waits for its client before the machine runs, unless told not to.
  const bool Server = Argument.find("server") != std::string::npos;
  if (Server && Argument.find("wait=off") == std::string::npos &&
      Argument.find("nowait") == std::string::npos) {
    return "\"" + Argument +
           "\" listens for a client and stops the machine until one connects (give wait=off), and a firmware "
           "boot would wait for it to its time bound";
  }
  return "";
}

} // namespace df
