// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writes the seed corpora of the fuzz targets:
//   fuzz_seeds OUT SSDT_DIR BOARDS_DIR [DICT [IMPORT_TREE]]
//   OUT/fuzz_boot:      each base board as it is (one byte: its index)
//   OUT/fuzz_aml:       each compiled template with each callback (and none), with a
//                       context of the kind the driver fills
//   OUT/fuzz_boardfile: each board file, and with DICT (fuzz/boardfile.dict) a small
//                       board for each quoted number of the dictionary as the offset of
//                       each byte map a board file has
//   OUT/fuzz_dffv:      a small image of OVMF's layout in each input form, and LZMA
//                       headers claiming sizes at and past the bound
//   OUT/fuzz_import:    IMPORT_TREE (a captured system tree) as it is, without its ACPI
//                       tables, with sysfs's symlinks, and with a short config and a
//                       name that is not UTF-8
//   OUT/fuzz_import_dump: IMPORT_TREE.lspci and the tree's DSDT as acpidump text, each
//                       alone and together
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "AcpiTables.h"
#include "BoardFile.h"
#include "DecisionTrace.h"
#include "FuzzBoard.h"
#include "FuzzInputs.h"
#include "HostBoot.h"
#include "Lzma.h"
#include "SsdtPatch.h"

namespace {

std::vector<std::string> FilesEnding(const std::string &Folder, const std::string &Suffix) {
  std::vector<std::string> Names;
  if (DIR *Dir = opendir(Folder.c_str())) {
    while (dirent *Entry = readdir(Dir)) {
      std::string Name = Entry->d_name;
      if (Name.size() > Suffix.size() &&
          Name.compare(Name.size() - Suffix.size(), Suffix.size(), Suffix) == 0) {
        Names.push_back(Name);
      }
    }
    closedir(Dir);
  }
  return Names;
}

std::vector<uint8_t> ReadAll(const std::string &File) {
  std::ifstream In(File, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string &File, const std::vector<uint8_t> &Bytes) {
  std::ofstream Out(File, std::ios::binary);
  Out.write((const char *)Bytes.data(), (std::streamsize)Bytes.size());
}

// The quoted numbers of a libFuzzer dictionary: lines NAME="\"NUMBER\"".
std::vector<std::string> QuotedNumbers(const std::string &Dictionary) {
  std::vector<std::string> Numbers;
  std::ifstream In(Dictionary);
  const std::string Open = "=\"\\\"", Close = "\\\"\"";
  for (std::string Line; std::getline(In, Line);) {
    size_t Start = Line.find(Open);
    if (Line.empty() || Line[0] == '#' || Start == std::string::npos || Line.size() < Close.size() ||
        Line.compare(Line.size() - Close.size(), Close.size(), Close) != 0) {
      continue;
    }
    Start += Open.size();
    std::string Number = Line.substr(Start, Line.size() - Close.size() - Start);
    if (!Number.empty() && Number.find_first_not_of("0123456789abcdefABCDEFx") == std::string::npos) {
      Numbers.push_back(Number);
    }
  }
  return Numbers;
}

// Every byte map of a board file, with OFFSET where the offset goes.
const char *const BYTE_MAPS[][2] = {
    {"main-table", R"({"mainTableBytes": {"OFFSET": 1}})"},
    {"raw-table", R"({"tables": {"$A99": {"size": 16, "bytes": {"OFFSET": [1, 2]}}}})"},
    {"config-table", R"({"configTable": {"bytes": {"OFFSET": 1}}})"},
    {"config",
     R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "config": {"OFFSET": 1}}]})"},
    {"config16",
     R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "config16": {"OFFSET": 1}}]})"},
    {"config32",
     R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "config32": {"OFFSET": "0x41414141"}}]})"},
};

// Board files at the reader's other edges: nesting at and past its bound (in a byte map's
// value, where a board nests deepest, and deep enough that only the bound stops it), and
// characters of several bytes where bytes are counted or a long text is cut.
std::vector<std::pair<std::string, std::string>> EdgeBoards(const std::string &Boards) {
  std::vector<std::pair<std::string, std::string>> Out;
  for (size_t Depth : {df::BOARD_FILE_MAX_DEPTH, df::BOARD_FILE_MAX_DEPTH + 1, (size_t)5000}) {
    // The map's value is level 5 of the file.
    std::string Nest = std::string(Depth - 4, '[') + "1" + std::string(Depth - 4, ']');
    Out.push_back(
        {"depth-" + std::to_string(Depth) + ".json",
         R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "config": {"0": )" +
             Nest + "}}]}"});
  }
  std::string Objects;
  for (size_t I = 0; I <= df::BOARD_FILE_MAX_DEPTH; I++) {
    Objects += "{\"a\": ";
  }
  Out.push_back({"depth-objects.json", Objects + "1" + std::string(df::BOARD_FILE_MAX_DEPTH + 1, '}')});
  Out.push_back({"mux-7-characters-8-bytes.json",
                 "{\"configTable\": {\"MuxOptions\": 16, \"MuxHardwareId\": \"\xC3\x84"
                 "BCDEFG\"}}"});
  Out.push_back(
      {"mux-bytes-not-ascii.json",
       R"({"configTable": {"MuxOptions": 16, "bytes": {"511": [195, 132, 66, 67, 68, 69, 70, 71]}}})"});
  // The mux board itself, whose KTBSMMUX is installed, with an ID no AML string holds: as
  // the field (refused) and as bytes (a table the platform refuses).
  std::vector<uint8_t> Mux = ReadAll(Boards + "/mux.json");
  const std::string MuxText(Mux.begin(), Mux.end()), Field = "\"MuxHardwareId\": \"MUXD0042\"";
  size_t Id = MuxText.find(Field);
  if (Id != std::string::npos) {
    Out.push_back({"mux-board-not-ascii.json", std::string(MuxText).replace(Id, Field.size(),
                                                                            "\"MuxHardwareId\": \"\xC3\x84"
                                                                            "BCDEFG\"")});
    Out.push_back({"mux-board-bytes-not-ascii.json",
                   std::string(MuxText).replace(Id, Field.size(),
                                                "\"bytes\": {\"511\": [195, 132, 66, 67, 68, 69, 70, 71]}")});
  }
  // A key cut for a message just where a two-byte character starts.
  Out.push_back(
      {"long-key-utf8.json", "{\"" + std::string(63, 'k') + "\xC3\x84" + std::string(40, 'k') + "\": 1}"});
  Out.push_back({"revisions.json", R"({"systemTableRevision": "2.7", "dataAreaFill": -0})"});
  Out.push_back({"cpuid-twice.json", R"({"cpuid": [{"leaf": 1}, {"leaf": "0x1"}]})"});
  Out.push_back({"pcd-wide.json", R"({"pcd": {"9": "0x100000005", "650": "0x1FFFFFFFF", "3": 2}})"});
  return Out;
}

void WriteFvSeeds(const std::string &Folder) {
  using namespace df::fuzz;
  const std::vector<uint8_t> Content = SeedContent();
  auto Form = [](uint8_t Kind, const std::vector<uint8_t> &Rest) {
    std::vector<uint8_t> Seed{Kind};
    Seed.insert(Seed.end(), Rest.begin(), Rest.end());
    return Seed;
  };
  const std::vector<uint8_t> Content1 = Form(IMAGE_CONTENT, Content);
  WriteAll(Folder + "content", Content1);
  WriteAll(Folder + "sealed", Form(IMAGE_SEALED, Content));
  WriteAll(Folder + "image", Form(IMAGE_RAW, FuzzImage(Content1.data(), Content1.size())));
  const std::vector<uint8_t> Lzma = df::fv::LzmaCompress(Content);
  WriteAll(Folder + "lzma", Form(IMAGE_LZMA, Lzma));
  // Claimed sizes that break checks written as sums: the bound and one past, 2^32 - 1,
  // 2^32, 2^63 and 2^64 - 1 (no size given).
  const uint64_t Claims[] = {df::fv::LZMA_MAX_CONTENT, df::fv::LZMA_MAX_CONTENT + 1, 0xFFFFFFFFull,
                             0x100000000ull,           0x8000000000000000ull,        ~0ull};
  for (uint64_t Claim : Claims) {
    std::vector<uint8_t> Lying = Lzma;
    std::memcpy(Lying.data() + df::fv::LZMA_SIZE_OFFSET, &Claim, sizeof(Claim));
    WriteAll(Folder + "lzma-claims-" + std::to_string(Claim), Form(IMAGE_LZMA, Lying));
  }
}

size_t WriteImportSeeds(const std::string &Tree, const std::string &Folder) {
  using namespace df::fuzz;
  constexpr size_t MAX_FILE = 2048; // a ROM cut short: the rest of the input is the tree
  const std::vector<TreeEntry> Whole = ReadTree(Tree, MAX_FILE);
  std::vector<TreeEntry> NoTables, Linked, Odd;
  for (const TreeEntry &E : Whole) {
    if (E.Path.find("sys/firmware") != 0) {
      NoTables.push_back(E);
    }
  }
  // sysfs itself: each function's folder under sys/devices, linked from sys/bus/pci/devices.
  const std::string Devices = "sys/bus/pci/devices/";
  for (const TreeEntry &E : NoTables) {
    TreeEntry Moved = E;
    if (E.Path.rfind(Devices, 0) == 0 && E.Path.size() > Devices.size()) {
      const std::string Below = E.Path.substr(Devices.size());
      Moved.Path = "sys/devices/pci0000:00/" + Below;
      if (Below.find('/') == std::string::npos) {
        Linked.push_back({ENTRY_SYMLINK, E.Path, "../../../devices/pci0000:00/" + Below});
      }
    }
    Linked.push_back(Moved);
  }
  for (const TreeEntry &E : NoTables) {
    TreeEntry Changed = E;
    if (E.Path.size() > 7 && E.Path.compare(E.Path.size() - 7, 7, "/config") == 0 && Odd.empty()) {
      Changed.Data.resize(100);
    }
    Odd.push_back(Changed);
  }
  Odd.push_back({ENTRY_DIRECTORY, Devices + "\xFF\xFE" + "0000:00:05.0", ""});
  Odd.push_back({ENTRY_FIFO, Devices + "0000:00:06.0", ""});
  WriteAll(Folder + "tree", EncodeTree(Whole));
  WriteAll(Folder + "tree-no-tables", EncodeTree(NoTables));
  WriteAll(Folder + "tree-linked", EncodeTree(Linked));
  WriteAll(Folder + "tree-odd", EncodeTree(Odd));
  return 4;
}

// The captured machine's dumps as ./boot import --lspci --acpidump takes them: its lspci
// text beside the tree (IMPORT_TREE.lspci), its DSDT as acpidump prints it, and both.
size_t WriteImportDumpSeeds(const std::string &Tree, const std::string &Folder) {
  const std::vector<uint8_t> Lspci = ReadAll(Tree + ".lspci");
  const std::vector<uint8_t> Dsdt = ReadAll(Tree + "/sys/firmware/acpi/tables/DSDT");
  const std::string Acpi = df::AcpiDumpText({{"DSDT", "DSDT", Dsdt}});
  const std::string Split = df::fuzz::DUMP_SPLIT;
  const std::string LspciText(Lspci.begin(), Lspci.end());
  for (const auto &[Name, Text] : std::vector<std::pair<std::string, std::string>>{
           {"lspci", LspciText}, {"acpidump", Split + Acpi}, {"both", LspciText + Split + Acpi}}) {
    WriteAll(Folder + Name, std::vector<uint8_t>(Text.begin(), Text.end()));
  }
  return 3;
}

// The DEBUG image's serial log of each board's host boot: its decision lines as the driver
// formats them, among another driver's lines and with a console's carriage returns.
size_t WriteDecisionLogSeeds(const std::string &Boards, const std::string &Folder) {
  size_t Written = 0;
  for (const std::string &Name : FilesEnding(Boards, ".json")) {
    df::BootOutcome Boot;
    try {
      Boot = df::RunHostBoot(df::LoadBoardFile(Boards + "/" + Name).Image());
    } catch (const std::exception &) {
      continue; // a board the reader refuses has no boot to log
    }
    std::string Log = "PciBus: Discovered PCI @ [00|00|00]\r\n";
    for (size_t I = 0; I < Boot.DecisionEvents.size(); I++) {
      CHAR8 Line[DECISION_LINE_MAX];
      UINTN Length = FormatDecisionLine(Line, (UINT16)I, &Boot.DecisionEvents[I]);
      Log += std::string(Line, Length > 0 ? Length - 1 : 0) + "\r\n";
    }
    Log += "[Bds] Booting UEFI Shell\r\n";
    WriteAll(Folder + Name + ".log", std::vector<uint8_t>(Log.begin(), Log.end()));
    Written++;
  }
  return Written;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT SSDT_DIR BOARDS_DIR [DICT [IMPORT_TREE]]\n");
    return 2;
  }
  std::string Out = argv[1];
  for (const char *Target : {"", "/fuzz_boot", "/fuzz_aml", "/fuzz_boardfile", "/fuzz_dffv", "/fuzz_import",
                             "/fuzz_import_dump", "/fuzz_decisionlog"}) {
    mkdir((Out + Target).c_str(), 0755);
  }

  const std::vector<std::string> &Bases = df::fuzz::BaseBoardNames();
  for (size_t I = 0; I < Bases.size(); I++) {
    WriteAll(Out + "/fuzz_boot/" + Bases[I], {(uint8_t)I});
  }

  SSDT_PATCH_CONTEXT Context{};
  for (UINTN I = 0; I < SSDT_PATCH_CONTEXT_WORDS; I++) {
    Context.Word[I] = 1;
  }
  Context.Word[0] = Signature32("GPP0");
  Context.Word[2] = Signature32("GP17");
  for (const std::string &Name : FilesEnding(argv[2], ".aml")) {
    std::vector<uint8_t> Aml = ReadAll(std::string(argv[2]) + "/" + Name);
    for (uint8_t Callback = 0; Callback <= 6; Callback++) {
      std::vector<uint8_t> Seed = {Callback, 0};
      Seed.insert(Seed.end(), (const uint8_t *)&Context, (const uint8_t *)(&Context + 1));
      Seed.insert(Seed.end(), Aml.begin(), Aml.end());
      WriteAll(Out + "/fuzz_aml/" + Name + "." + std::to_string(Callback), Seed);
    }
  }

  for (const std::string &Name : FilesEnding(argv[3], ".json")) {
    WriteAll(Out + "/fuzz_boardfile/" + Name, ReadAll(std::string(argv[3]) + "/" + Name));
  }
  size_t Offsets = 0;
  for (const std::string &Number : argc >= 5 ? QuotedNumbers(argv[4]) : std::vector<std::string>()) {
    for (auto &Map : BYTE_MAPS) {
      std::string Text = Map[1];
      Text.replace(Text.find("OFFSET"), 6, Number);
      WriteAll(Out + "/fuzz_boardfile/offset-" + Map[0] + "-" + Number + ".json",
               std::vector<uint8_t>(Text.begin(), Text.end()));
      Offsets++;
    }
  }
  const std::vector<std::pair<std::string, std::string>> Edges = EdgeBoards(argv[3]);
  for (const auto &[Name, Text] : Edges) {
    WriteAll(Out + "/fuzz_boardfile/" + Name, std::vector<uint8_t>(Text.begin(), Text.end()));
  }
  WriteFvSeeds(Out + "/fuzz_dffv/");
  const size_t Logs = WriteDecisionLogSeeds(argv[3], Out + "/fuzz_decisionlog/");
  const size_t Trees = argc == 6 ? WriteImportSeeds(argv[5], Out + "/fuzz_import/") : 0;
  const size_t Dumps = argc == 6 ? WriteImportDumpSeeds(argv[5], Out + "/fuzz_import_dump/") : 0;
  std::printf(
      "seeds: %zu boards, %zu templates, %zu board files, %zu offsets and %zu edges, %zu system trees, "
      "%zu dump texts, %zu serial logs in %s\n",
      Bases.size(), FilesEnding(argv[2], ".aml").size(), FilesEnding(argv[3], ".json").size(), Offsets,
      Edges.size(), Trees, Dumps, Logs, Out.c_str());
  return 0;
}
