// SPDX-License-Identifier: BSD-2-Clause-Patent
// ./boot import on mutated system trees (FuzzInputs.h: files, folders, symlinks and
// FIFOs with names and contents of any bytes). The import must read what it can and
// name the rest: ImportSystem throws nothing (it refuses only a tree without
// sys/bus/pci/devices), its summary and the board's text are made (a name in any
// encoding included), and the board it composes is one the board reader accepts, as the
// importer writes only such a board. The tree lies in a fresh folder each run.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "FuzzInputs.h"
#include "Import.h"

namespace {

namespace fs = std::filesystem;
std::string gWork;

[[noreturn]] void Finding(const std::string &What) {
  std::fprintf(stderr, "fuzz_import finding: %s\n", What.c_str());
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gWork = df::fuzz::MakeWorkFolder("fuzz_import");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const fs::path Root = fs::path(gWork) / "root";
  std::error_code Ignored;
  fs::remove_all(Root, Ignored);
  fs::create_directories(Root);
  df::fuzz::MakeTree(Root.string(), df::fuzz::DecodeTree(Data, Size));
  df::ImportOptions Options;
  Options.Root = Root.string();
  df::ImportResult Result;
  try {
    Result = df::ImportSystem(Options);
    df::ImportSummary(Result);
  } catch (const df::ImportError &E) {
    // A tree without sysfs's PCI folder is refused as a whole, rightly; nothing else is.
    if (fs::is_directory(Root / "sys/bus/pci/devices", Ignored)) {
      Finding(std::string("the import of a tree failed as a whole: ") + E.what());
    }
    return 0;
  } catch (const std::exception &E) {
    Finding(std::string("the import of a tree failed as a whole: ") + E.what());
  }
  try {
    df::WriteImportedBoard(Result, "");
  } catch (const std::exception &E) {
    Finding(std::string("the imported board is one the board reader refuses: ") + E.what());
  }
  return 0;
}
