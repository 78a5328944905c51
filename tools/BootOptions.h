// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ./boot command line: every option also as --option=value, "--" ends the options,
// and a board is a path or the name of a file in boards/ without ".json".
#pragma once

#include <string>

namespace df {

struct BootOptions {
  std::string Board; // as given; empty: the default board
  std::string SsdtDir;
  bool Json = false;
  bool Firmware = false, WorldGiven = false;
  std::string World; // --world NAME: a firmware world by name (implies --firmware)
  bool Os = false;
  bool RequireFirmware = false; // a fallback to the emulator is an error
  bool Force = false; // --ssdt-dir may replace the .aml files of an earlier run, --topology its file
  bool Help = false, Version = false;
  bool Check = false;   // read and check the board, no boot
  std::string Topology; // where to write the PCI topology (DOT, or SVG through dot)
  bool Compare = false; // --compare: another board (Other) or, with BothWorlds, both worlds
  std::string Other;
  bool BothWorlds = false; // --compare with --host and --firmware
  std::string Image;       // --image debug|release: the driver image a firmware world boots
  std::string SerialLog;   // --serial-log FILE: keep the firmware's serial output there
};

// Fills Options from the arguments; returns "" or what is wrong with them.
std::string ParseBootOptions(int argc, char **argv, BootOptions *Options);

// The board file a name stands for: boards/NAME.json of the project when NAME has no
// folder in it, does not end in ".json" and that file exists (whatever the current folder
// holds), else the path itself.
std::string ResolveBoardFile(const std::string &Name);

// "" unless Name is such a plain name that is neither a board in boards/ nor anything
// at its path: then what is wrong, with the nearest board's name when one is near and the
// names boards/ holds.
std::string UnknownBoardProblem(const std::string &Name);

} // namespace df
