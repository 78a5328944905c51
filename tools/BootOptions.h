// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ./boot command line: every option also as --option=value, "--" ends the options,
// and a board is a path or the name of a file in boards/ without ".json".
#pragma once

#include <string>
#include <vector>

namespace df {

struct BootOptions {
  std::string Board;               // as given; empty: the default board
  std::vector<std::string> Boards; // every board given, in order (Board is the first)
  unsigned Jobs = 0;               // -j N: boots at once for several boards; 0: the processors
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

// What a command needs built before it runs, beyond the tool and the driver image, as
// words for the boot script (scripts/build.sh release PART...): "edk2" for a firmware
// boot that may take the EDK2 world's RELEASE build (the default world, or edk2 named),
// "edk2-debug" for one that may take its DEBUG build, "firmware" for one in the
// dispatched or application world, and "os" for --os; "" for a host boot, a check and
// for options that are refused (the tool says why).
std::string BuildNeeds(const BootOptions &Options);

// The board file a name stands for: boards/NAME.json of the project when NAME has no
// folder in it, does not end in ".json" and that file exists (whatever the current folder
// holds), else the path itself.
std::string ResolveBoardFile(const std::string &Name);

// The board files of a folder, sorted: its NAME.json, not the reviewed reports
// (NAME.expected.json) or the schema (board.schema.json).
std::vector<std::string> BoardFilesIn(const std::string &Directory);

// "" unless Name is such a plain name that is neither a board in boards/ nor anything
// at its path: then what is wrong, with the nearest board's name when one is near and the
// names boards/ holds.
std::string UnknownBoardProblem(const std::string &Name);

} // namespace df
