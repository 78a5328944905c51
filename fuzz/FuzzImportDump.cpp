// SPDX-License-Identifier: BSD-2-Clause-Patent
// ./boot import --lspci --acpidump on mutated dump texts: a target's lspci -xxxx -nn -vv
// output and its acpidump output, one input split at DUMP_SPLIT (either part may be
// empty; the seeds are the captured q35 machine's). The import refuses the dumps as a
// whole (ImportError, said with the line) or refuses to write a board of none of their
// functions; otherwise the board it composes is one the board reader accepts. Nothing
// else may escape.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "FuzzInputs.h"
#include "Import.h"

namespace {

namespace fs = std::filesystem;
std::string gWork;

[[noreturn]] void Finding(const std::string &What) {
  std::fprintf(stderr, "fuzz_import_dump finding: %s\n", What.c_str());
  std::abort();
}

// Writes Text to Name in the work folder; "" for an empty part (that dump is not given).
std::string DumpFile(const std::string &Name, const std::string &Text) {
  if (Text.empty()) {
    return "";
  }
  const std::string Path = gWork + "/" + Name;
  std::ofstream(Path, std::ios::binary) << Text;
  return Path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gWork = df::fuzz::MakeWorkFolder("fuzz_import_dump");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Text((const char *)Data, Size);
  const std::string Split = df::fuzz::DUMP_SPLIT;
  const size_t At = Text.find(Split);
  df::ImportOptions Options;
  Options.Lspci = DumpFile("lspci.txt", Text.substr(0, At));
  Options.AcpiDump = DumpFile("acpidump.txt", At == std::string::npos ? "" : Text.substr(At + Split.size()));
  if (Options.Lspci.empty() && Options.AcpiDump.empty()) {
    return 0;
  }
  df::ImportResult Result;
  try {
    Result = df::ImportSystem(Options);
    df::ImportSummary(Result);
  } catch (const df::ImportError &) {
    return 0; // the dumps refused as a whole, with the line
  } catch (const std::exception &E) {
    Finding(std::string("the import of dumps failed with an error it does not name: ") + E.what());
  }
  if (!Result.Refusal.empty()) {
    return 0;
  }
  try {
    df::WriteImportedBoard(Result, "");
  } catch (const std::exception &E) {
    Finding(std::string("the imported board is one the board reader refuses: ") + E.what());
  }
  return 0;
}
