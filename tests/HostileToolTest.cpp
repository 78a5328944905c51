// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tools around the driver as a hostile user meets them: dffv and ./boot (import,
// --topology, the report) run as programs on inputs that are no regular file, too large
// or lying about their size, and on outputs that are devices, folders, missing folders
// or a full device. One row each: the command, its exit status, the line standard error
// must start with, and what must be left on disk.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "BoardFile.h"
#include "CommandSupport.h"
#include "FfsWriter.h"
#include "FileRead.h"
#include "FileWrite.h"
#include "ImageBuilder.h"
#include "Lzma.h"
#include "TempFolder.h"

namespace df {
namespace {

namespace fs = std::filesystem;
using namespace df::fv;

const fs::path Q35 = fs::path(DF_SOURCE_DIR) / "tests/fixtures/import/q35";
// Quoted for the shell inside the rows' single quotes: the checkout's path may hold spaces.
const std::string DFBOOT = "\"" DF_BINARY_DIR "/dfboot\"";

std::string FirstLine(const std::string &Text) {
  return Text.substr(0, Text.find('\n'));
}

// An image of OVMF's layout whose LZMA section's header claims Claim bytes (0: the
// real size).
Bytes ImageClaiming(uint64_t Claim) {
  Bytes Lzma = LzmaCompress(Section(SECTION_RAW, Bytes(64, 0x5A)));
  if (Claim != 0) {
    std::memcpy(Lzma.data() + LZMA_SIZE_OFFSET, &Claim, sizeof(Claim));
  }
  const Bytes File =
      FfsFile(Guid::Parse("9E21FD93-9C72-4C15-8C4B-E77F1DB2D792"), FILE_TYPE_FIRMWARE_VOLUME_IMAGE,
              GuidDefinedSection(LZMA_SECTION_GUID, GUIDED_SECTION_PROCESSING_REQUIRED, {}, Lzma));
  return Volume(FFS_V2_GUID, Guid::Parse("48DB5E17-707C-472D-91CD-1613E7EF51B0"), 0x4000, true, {File});
}

// A decision line as the DEBUG image prints it, with its check byte right.
std::string DecisionLine(uint32_t Sequence, uint32_t Event, uint32_t A) {
  auto Sum = [](uint32_t V) { return (V & 0xFF) + (V >> 8 & 0xFF) + (V >> 16 & 0xFF) + (V >> 24); };
  char Line[128];
  std::snprintf(Line, sizeof(Line),
                "DisplayFeatureDxe decision/1 %04X %04X 0000 %08X 00000000 00000000 %02X\n", Sequence, Event,
                A, (Sum(Sequence) + Sum(Event) + Sum(A)) & 0xFF);
  return Line;
}

struct ToolCase {
  const char *What;
  std::string Command; // run by the shell in the scratch folder, within a time bound
  int Exit;
  std::string FirstLine;                 // what standard error's first line holds
  std::string AnyLine = "";              // what some line of standard error holds
  std::function<void()> After = nullptr; // what must be left on disk
  bool OutEmpty = false;                 // nothing on standard output (no report, no board)
};

TEST(HostileTools, EachInputAndOutputIsNamedWithItsReason) {
  const fs::path Dir = fs::path(::testing::TempDir()) / "hostile-tools";
  fs::remove_all(Dir);
  fs::create_directories(Dir / "folder");
  const std::string D = Dir.string();
  const std::string Dffv = "\"" DF_FV_TOOL "\"";
  const std::string Efi = "x.efi";
  std::ofstream(Dir / Efi) << "MZ\0\0";
  const std::string Driver = " --guid 82EC4654-3F5F-4640-BF19-8C453A412331 --name N --version 1";
  ASSERT_EQ(mkfifo((Dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", Dir / "zero-link");
  // A device node of our own to aim outputs at (/dev/full's numbers); a FIFO where
  // device nodes cannot be made. Either way the tools must leave it as it is.
  const fs::path Node = Dir / "node";
  const bool IsDevice = mknod(Node.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  if (!IsDevice) {
    ASSERT_EQ(mkfifo(Node.c_str(), 0644), 0);
  }
  auto NodeIntact = [&] {
    struct stat St;
    ASSERT_EQ(lstat(Node.c_str(), &St), 0);
    EXPECT_TRUE(IsDevice ? S_ISCHR(St.st_mode) : S_ISFIFO(St.st_mode)) << "the node was replaced";
    EXPECT_FALSE(fs::exists(D + "/node.01-00.0.rom"));
  };
  auto NothingNew = [&] {
    for (const auto &E : fs::directory_iterator(Dir)) {
      const std::string Name = E.path().filename().string();
      EXPECT_EQ(Name.find(".tmp."), std::string::npos) << Name << " left";
      EXPECT_EQ(Name.find(".json"), std::string::npos) << Name << " written";
    }
  };
  {
    for (uint64_t Claim : {0ull, 1ull << 32}) {
      const Bytes Image = ImageClaiming(Claim);
      std::ofstream(Dir / (Claim ? "lzma4g.fd" : "good.fd"), std::ios::binary)
          .write((const char *)Image.data(), (std::streamsize)Image.size());
    }
    std::ofstream(Dir / "big.fd").close();
    fs::resize_file(Dir / "big.fd", MAX_INPUT_SIZE + 1); // sparse: costs no disk
  }
  // Trees with a name that is not UTF-8 and with a configuration space cut short.
  fs::copy(Q35, Dir / "odd-name", fs::copy_options::recursive);
  fs::create_directories(Dir / "odd-name/sys/bus/pci/devices/\xFF\xFEx");
  fs::copy(Q35, Dir / "short-config", fs::copy_options::recursive);
  fs::resize_file(Dir / "short-config/sys/bus/pci/devices/0000:00:01.0/config", 100);
  const std::string Import = DFBOOT + " import \"" + Q35.string() + "\"";
  // Files beside an import's board, symlinks that dangle, .aml names that are no file.
  std::ofstream(Dir / "keep.acpidump") << "notes\n";
  const std::string AcpiDump = "\"" DF_BINARY_DIR "/namespace/Platform-clean.acpidump\"";
  fs::create_symlink("real.dot", Dir / "dangling.dot");
  fs::create_symlink("nofolder/t.dot", Dir / "dangling-nofolder.dot");
  fs::create_symlink("made.board", Dir / "dangling.board");
  fs::create_directories(Dir / "elsewhere");
  fs::create_symlink("elsewhere/roms.board", Dir / "away-roms.board");
  fs::create_symlink("elsewhere/tables.board", Dir / "away-tables.board");
  // A board written through a link into another folder is whole there: its files beside
  // it, named after it, read both from the target and through the link.
  auto WholeAt = [&](const std::string &Link, const std::string &Target, const std::string &Beside) {
    EXPECT_TRUE(fs::is_symlink(Dir / Link));
    EXPECT_TRUE(fs::exists(Dir / "elsewhere" / Beside));
    const std::string Stem = fs::path(Link).stem().string() + ".";
    for (const auto &E : fs::directory_iterator(Dir)) {
      const std::string Name = E.path().filename().string();
      EXPECT_TRUE(Name == Link || Name.rfind(Stem, 0) != 0) << Name << " went beside the link";
    }
    EXPECT_NO_THROW(LoadBoardFile(D + "/elsewhere/" + Target));
    EXPECT_NO_THROW(LoadBoardFile(D + "/" + Link));
  };
  fs::create_symlink("loop-b", Dir / "loop-a");
  fs::create_symlink("loop-a", Dir / "loop-b");
  fs::create_symlink("made-tables", Dir / "tables-link");
  fs::create_symlink("nofolder/tables", Dir / "tables-nofolder");
  fs::create_directories(Dir / "aml/project.aml");
  ASSERT_EQ(mkfifo((Dir / "aml/fifo.aml").c_str(), 0644), 0);
  std::ofstream(Dir / "aml/01-OLD.aml") << "old";
  {
    // Forged lines: sound check bytes, event numbers no driver prints; and 300 boots.
    std::ofstream Forged(Dir / "forged.log"), Boots(Dir / "boots.log");
    for (uint32_t I = 0; I < 50; I++) {
      Forged << DecisionLine(I, 0x0300 + I, 0);
    }
    for (uint32_t I = 0; I < 300; I++) {
      Boots << DecisionLine(0, 192, 0x00010000);
    }
  }
  fs::create_directories(Dir / "default"); // a folder of a shipped board's name
  std::ofstream(Dir / "stops.board") << R"({"qemu": ["-device", "VGA", "-S"]})";
  std::ofstream(Dir / "waits.board") << R"({"qemu": ["-chardev", "socket,id=c,port=4444,server=on"]})";
  {
    // An lspci dump whose every function is one the board cannot hold (another segment).
    std::ofstream Skipped(Dir / "skipped.lspci");
    Skipped << "0001:00:00.0 Host bridge [0600]: A bridge [8086:29c0]\n";
    for (int Row = 0; Row < 4; Row++) {
      Skipped << std::hex << Row * 16 << (Row == 0 ? "0" : "")
              << ": 86 80 c0 29 00 00 00 00 00 00 00 06 00 00 00 00\n";
    }
  }

  const ToolCase Cases[] = {
      // dffv's inputs: only a regular file within the bound; a lying LZMA header is refused.
      {"dffv list: a folder", Dffv + " list folder", 2, "dffv list: cannot read folder: Is a directory"},
      {"dffv list: a FIFO", Dffv + " list fifo", 2, "dffv list: cannot read fifo: not a regular file"},
      {"dffv list: /dev/zero through a symlink", Dffv + " list zero-link", 2,
       "dffv list: cannot read zero-link: not a regular file"},
      {"dffv list: over the bound", Dffv + " list big.fd", 2,
       "dffv list: cannot read big.fd: 67108865 bytes, over the 64 MiB bound"},
      {"dffv list: LZMA claims 2^32 bytes", Dffv + " list lzma4g.fd", 2,
       "dffv list: lzma4g.fd: the LZMA header claims 4294967296 bytes uncompressed, over the 64 MiB bound"},
      {"dffv insert: LZMA claims 2^32 bytes", Dffv + " insert --image lzma4g.fd -o out.fd", 2,
       "dffv insert: lzma4g.fd: the LZMA header claims 4294967296 bytes"},
      {"dffv insert: a folder as --ffs", Dffv + " insert --image lzma4g.fd --ffs folder -o out.fd", 2,
       "dffv insert: cannot read folder: Is a directory"},
      {"dffv insert: /dev/zero as --ffs", Dffv + " insert --image lzma4g.fd --ffs /dev/zero -o out.fd", 2,
       "dffv insert: cannot read /dev/zero: not a regular file"},
      {"dffv driver: a folder as --pe32", Dffv + " driver" + Driver + " --pe32 folder -o out.ffs", 2,
       "dffv driver: cannot read folder: Is a directory"},
      {"dffv driver: /dev/zero as --pe32", Dffv + " driver" + Driver + " --pe32 /dev/zero -o out.ffs", 2,
       "dffv driver: cannot read /dev/zero: not a regular file"},
      // dffv's outputs.
      {"dffv driver: -o a device", Dffv + " driver" + Driver + " --pe32 " + Efi + " -o node", 2,
       "dffv driver: cannot write node: not a regular file", "", NodeIntact},
      {"dffv driver: -o a folder", Dffv + " driver" + Driver + " --pe32 " + Efi + " -o folder", 2,
       "dffv driver: cannot write folder: Is a directory"},
      {"dffv list: standard output full", Dffv + " list good.fd >/dev/full", 2,
       "dffv list: cannot write the listing to standard output: No space left on device"},
      // ./boot import -o.
      {"import -o a device", Import + " -o node", 2, "import: cannot write node: not a regular file", "",
       NodeIntact, true},
      {"import -o a folder", Import + " -o folder", 2, "import: cannot write folder: Is a directory", "",
       NothingNew, true},
      {"import -o /", Import + " -o /", 2, "import: cannot write /: Is a directory", "", nullptr, true},
      {"import -o in a missing folder", Import + " -o missing/b.json", 2,
       "import: cannot write missing/b.json: the folder missing: No such file or directory", "", NothingNew,
       true},
      {"import -o in a folder that takes no file", Import + " -o /proc/b.json", 2,
       "import: cannot write /proc/b.json: ", "the folder /proc: ", nullptr, true},
      {"import: standard output full", Import + " >/dev/full", 2, "import: read ",
       "import: the board was not written: cannot write it to standard output: No space left on device"},
      {"import: a name that is not UTF-8", DFBOOT + " import odd-name -o odd.json", 0, "import: read ",
       "import: skipped odd-name/sys/bus/pci/devices/\\xFF\\xFEx: not a PCI function's name",
       [&] {
         BoardFile Board = LoadBoardFile(D + "/odd.json");
         EXPECT_NE(ReadAll(Dir / "odd.json").find("devices/\\\\xFF\\\\xFEx"), std::string::npos);
       }},
      {"import: a copied config cut short", DFBOOT + " import short-config -o short.json", 0, "import: read ",
       "short-config/sys/bus/pci/devices/0000:00:01.0/config: the file ends after 100 bytes",
       [&] {
         LoadBoardFile(D + "/short.json");
         const nlohmann::json Board = nlohmann::json::parse(ReadAll(Dir / "short.json"));
         size_t Bytes = 0;
         for (const auto &F : Board["functions"]) {
           if (F["device"] == 1) {
             for (const auto &Row : F["config"]) {
               Bytes += Row.size();
             }
           }
         }
         EXPECT_EQ(Bytes, 100u) << "every byte read is in the board";
       }},
      // The board just written is the user's now: only --force replaces it.
      {"import -o an existing board", Import + " -o short.json", 2,
       "import: short.json exists already; give --force to replace it", "",
       [&] { EXPECT_NE(ReadAll(Dir / "short.json").find("short-config"), std::string::npos); }, true},
      {"import -o an existing board with --force", Import + " -o short.json --force", 0, "import: read ",
       "import: wrote short.json",
       [&] { EXPECT_EQ(ReadAll(Dir / "short.json").find("short-config"), std::string::npos); }, true},
      {"import of a folder that is no system tree", DFBOOT + " import folder -o none.json", 2,
       "import: folder is not a Linux system tree", "", [&] { EXPECT_FALSE(fs::exists(Dir / "none.json")); },
       true},
      // ./boot's own outputs: checked before the boot, streams after writing.
      {"--topology in a missing folder", DFBOOT + " --host --topology missing/t.dot", 2,
       "boot: --topology: cannot write missing/t.dot: the folder missing: No such file or directory", "",
       nullptr, true},
      {"--topology a device", DFBOOT + " --host --topology node", 2,
       "boot: --topology: cannot write node: not a regular file", "", NodeIntact, true},
      {"--topology /dev/full", DFBOOT + " --host --topology /dev/full", 2,
       "boot: --topology: cannot write /dev/full: not a regular file", "", nullptr, true},
      {"the report to a full device", DFBOOT + " --host >/dev/full", 2,
       "boot: cannot write the report to standard output: No space left on device"},
      {"--check to a full device", DFBOOT + " --check default >/dev/full", 2,
       "boot: cannot write to standard output"},
      // A file beside the import's board is the user's too: only --force replaces it, and
      // a failed import never takes it away.
      {"import: the tables' file beside the board exists",
       DFBOOT + " import --acpidump " + AcpiDump + " -o keep.json", 2,
       "import: the board was not written: keep.acpidump beside it exists already", "",
       [&] {
         EXPECT_EQ(ReadAll(Dir / "keep.acpidump"), "notes\n");
         EXPECT_FALSE(fs::exists(Dir / "keep.json"));
       },
       true},
      {"import: the tables' file beside the board with --force",
       DFBOOT + " import --acpidump " + AcpiDump + " -o keep.json --force", 0, "import: read ",
       "import: wrote keep.json and keep.acpidump",
       [&] {
         EXPECT_EQ(ReadAll(Dir / "keep.acpidump").rfind("DSDT @", 0), 0u);
         LoadBoardFile(D + "/keep.json");
       },
       true},
      {"import: an lspci dump none of whose functions a board holds",
       DFBOOT + " import --lspci skipped.lspci -o s.json", 2, "import: read ",
       "import: the board was not written: none of the PCI functions in skipped.lspci",
       [&] { EXPECT_FALSE(fs::exists(Dir / "s.json")); }, true},
      // An unusable temporary folder: one named error before anything runs.
      {"TMPDIR empty", "TMPDIR= " + DFBOOT + " default --host", 2,
       "boot: TMPDIR=: it is empty; set TMPDIR to a folder that takes files", "", nullptr, true},
      {"TMPDIR missing, --check", "TMPDIR=/nonexistent " + DFBOOT + " --check default", 2,
       "boot: TMPDIR=/nonexistent: No such file or directory", "", nullptr, true},
      {"TMPDIR a file, import", "TMPDIR=x.efi " + Import, 2, "import: TMPDIR=x.efi: Not a directory", "",
       nullptr, true},
      // Outputs through symlinks: written through where the target's folder exists, else
      // refused with the target named; the link itself stays.
      {"--topology through a dangling symlink", DFBOOT + " --host --topology dangling.dot", 0,
       "boot: wrote dangling.dot", "",
       [&] {
         EXPECT_TRUE(fs::is_symlink(Dir / "dangling.dot"));
         EXPECT_NE(ReadAll(Dir / "real.dot").find("digraph"), std::string::npos);
       }},
      {"--topology through a symlink into a missing folder",
       DFBOOT + " --host --topology dangling-nofolder.dot", 2,
       "boot: --topology: cannot write dangling-nofolder.dot: it is a symlink to nofolder/t.dot: the folder "
       "nofolder: No such file or directory",
       "", [&] { EXPECT_TRUE(fs::is_symlink(Dir / "dangling-nofolder.dot")); }, true},
      {"import -o through a dangling symlink", Import + " -o dangling.board", 0, "import: read ",
       "import: wrote dangling.board",
       [&] {
         EXPECT_TRUE(fs::is_symlink(Dir / "dangling.board"));
         LoadBoardFile(D + "/made.board");
       },
       true},
      {"import -o through a symlink into another folder: the ROM goes beside the target",
       Import + " -o away-roms.board", 0, "import: read ",
       "import: wrote away-roms.board and elsewhere/roms.01-00.0.rom and elsewhere/roms.acpidump;",
       [&] { WholeAt("away-roms.board", "roms.board", "roms.01-00.0.rom"); }, true},
      {"import -o through a symlink into another folder: the tables go beside the target",
       DFBOOT + " import --acpidump " + AcpiDump + " -o away-tables.board", 0, "import: read ",
       "import: wrote away-tables.board and elsewhere/tables.acpidump;",
       [&] { WholeAt("away-tables.board", "tables.board", "tables.acpidump"); }, true},
      {"--serial-log through a symlink into a missing folder", DFBOOT + " --serial-log dangling-nofolder.dot",
       2, "boot: --serial-log: cannot write dangling-nofolder.dot: it is a symlink to nofolder/t.dot", "",
       nullptr, true},
      {"--ssdt-dir through a dangling symlink", DFBOOT + " --host --ssdt-dir tables-link", 0,
       "boot: wrote tables-link/01-", "",
       [&] {
         EXPECT_TRUE(fs::is_symlink(Dir / "tables-link"));
         EXPECT_FALSE(fs::is_empty(Dir / "made-tables"));
       }},
      {"--ssdt-dir through a symlink into a missing folder", DFBOOT + " --host --ssdt-dir tables-nofolder", 2,
       "boot: --ssdt-dir: tables-nofolder is a symlink to nofolder/tables, whose folder nofolder is missing",
       "", nullptr, true},
      // This command's own standard output or error as an output file.
      {"--serial-log the report's own standard output",
       DFBOOT + " --serial-log /proc/self/fd/1 --force >fd1.out", 2,
       "boot: --serial-log: cannot write /proc/self/fd/1: it is a symlink to ",
       "it is this command's standard output", nullptr},
      {"--topology the command's standard error",
       DFBOOT + " --host --topology /proc/self/fd/2 --force 2>>fd2.err", 2, "", "",
       [&] {
         EXPECT_NE(ReadAll(Dir / "fd2.err").find("it is this command's standard error"), std::string::npos);
       }},
      // --ssdt-dir --force removes regular .aml files only, and only once all are checked.
      {"--ssdt-dir --force over a FIFO and a folder named .aml", DFBOOT + " --host --ssdt-dir aml --force", 2,
       "boot: --ssdt-dir: aml holds ",
       "not a regular file (a folder, FIFO, device or symlink), which --force never removes",
       [&] {
         EXPECT_EQ(ReadAll(Dir / "aml/01-OLD.aml"), "old");
         EXPECT_TRUE(fs::is_fifo(Dir / "aml/fifo.aml"));
         EXPECT_TRUE(fs::is_directory(Dir / "aml/project.aml"));
       },
       true},
      // QEMU options that stop the machine: refused when the board is read.
      {"qemu -S", DFBOOT + " stops.board --check", 2,
       "boot: the board cannot be used: stops.board: at $.qemu[2]: -S starts the machine stopped", "",
       nullptr, true},
      {"qemu: a socket that waits for its client", DFBOOT + " waits.board --check", 2,
       "at $.qemu[1]: \"socket,id=c,port=4444,server=on\" listens for a client", "", nullptr, true},
      // explain: lines of events no driver prints are counted and named, never explained;
      // a long list is cut with a count.
      {"explain: forged lines", DFBOOT + " explain forged.log", 2,
       "boot explain: forged.log: 50 decision lines carry event numbers this tool does not know, left out",
       "boot explain: forged.log: nothing to explain: none of its 50 decision lines can be read",
       [&] {
         const std::string Err = ReadAll(Dir / ".err");
         EXPECT_NE(Err.find("line 1 event 0300, line 2 event 0301"), std::string::npos) << Err;
         EXPECT_NE(Err.find(" and 42 more\n"), std::string::npos) << Err;
         EXPECT_LT(Err.size(), 1000u) << Err;
       },
       true},
      {"explain: a log of 300 boots", DFBOOT + " explain boots.log", 0,
       "boot explain: boots.log: the log holds 300 boots: explaining the last", " and 291 more\n",
       [&] { EXPECT_LT(ReadAll(Dir / ".err").size(), 1000u); }},
      // Board names and options.
      {"a symlink loop as the board", DFBOOT + " loop-a --check", 2,
       "boot: the board cannot be used: loop-a: Too many levels of symbolic links", "", nullptr, true},
      {"a shipped name with a folder of that name here", DFBOOT + " default --check", 0, "", "", nullptr},
      {"a folder of a shipped name, as a path", DFBOOT + " ./default --check", 2,
       "boot: --check checks one board file at a time", "", nullptr, true},
      {"--world twice", DFBOOT + " --world edk2 --world dispatched", 2,
       "boot: give --world once (got edk2 and dispatched)", "", nullptr, true},
  };
  for (const ToolCase &C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string Command =
        "cd '" + D + "' && timeout 120 sh -c '" + C.Command + "' >'" + D + "/.out' 2>'" + D + "/.err'";
    const int Status = std::system(Command.c_str());
    const std::string Out = ReadAll(Dir / ".out"), Err = ReadAll(Dir / ".err");
    EXPECT_EQ(WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, C.Exit) << Err;
    EXPECT_NE(FirstLine(Err).find(C.FirstLine), std::string::npos) << Err.substr(0, 600);
    EXPECT_NE(Err.find(C.AnyLine), std::string::npos) << Err.substr(0, 600);
    EXPECT_EQ(Err.find("AddressSanitizer"), std::string::npos) << Err;
    EXPECT_EQ(Err.find("runtime error"), std::string::npos) << Err;
    if (C.OutEmpty) {
      EXPECT_EQ(Out, "");
    }
    if (C.After) {
      C.After();
    }
  }
  fs::remove_all(Dir);
}

// File names are bytes; what is shown of them must be UTF-8, with the rest escaped.
TEST(HostileTools, NamesThatAreNotUtf8AreShownEscaped) {
  const struct {
    const char *In, *Out;
  } Cases[] = {
      {"plain.json", "plain.json"},
      {"\xFF\xFE"
       "b.json",
       "\\xFF\\xFEb.json"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},               // two bytes, well formed
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},   // four bytes, well formed
      {"\xC0\xAF", "\\xC0\\xAF"},                   // an overlong '/'
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},          // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}, // above U+10FFFF
      {"end\xE2\x82", "end\\xE2\\x82"},             // cut short
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(EscapeInvalidUtf8(C.In), C.Out);
    EXPECT_NO_THROW(nlohmann::json(EscapeInvalidUtf8(C.In)).dump());
  }
}

// Through a symlink the target is replaced, not the link; an existing file keeps its
// permissions; a failed write leaves the old file and nothing beside it.
TEST(HostileTools, TheWriterReplacesOnlyTheTargetFile) {
  const fs::path Dir = fs::path(::testing::TempDir()) / "hostile-writer";
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  std::ofstream(Dir / "real") << "old";
  fs::permissions(Dir / "real", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("real", Dir / "link");
  EXPECT_EQ(WriteOutputFile((Dir / "link").string(), std::string("new")), "");
  EXPECT_TRUE(fs::is_symlink(Dir / "link"));
  EXPECT_EQ(ReadAll(Dir / "real"), "new");
  EXPECT_EQ(fs::status(Dir / "real").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_NE(WriteOutputFile((Dir / "real/x").string(), std::string("x")), "");
  EXPECT_NE(OutputPathProblem((Dir / "no/such/x").string()), "");
  size_t Entries = 0;
  for (const auto &E : fs::directory_iterator(Dir)) {
    Entries += E.path().filename().string().find(".tmp.") == std::string::npos ? 1 : 100;
  }
  EXPECT_EQ(Entries, 2u) << "a temporary file was left";
  fs::remove_all(Dir);
}

// Every folder the tool makes in the temporary folder records its owner; a run killed
// outright (kill -9) leaves its folder, and the next run of any kind removes it. Only
// folders whose owner is known to be gone go: never a live run's, never one the tool did
// not make, never one whose owner this machine cannot judge.
TEST(HostileTools, TheNextRunRemovesTheFoldersOfRunsThatAreGone) {
  const fs::path Dir = fs::path(::testing::TempDir()) / "hostile-runs";
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  const char *Saved = std::getenv("TMPDIR");
  const std::string Old = Saved ? Saved : "";
  setenv("TMPDIR", Dir.c_str(), 1);

  // A ./boot killed with SIGKILL while the namespace check runs in its folder.
  const pid_t Boot = fork();
  if (Boot == 0) {
    setpgid(0, 0);
    const int Null = open("/dev/null", O_WRONLY);
    dup2(Null, STDOUT_FILENO);
    dup2(Null, STDERR_FILENO);
    execl(DF_BINARY_DIR "/dfboot", "dfboot", "default", "--host", static_cast<char *>(nullptr));
    _exit(127);
  }
  ASSERT_GT(Boot, 0);
  setpgid(Boot, Boot);
  fs::path Killed;
  int Status = 0;
  while (Killed.empty() && waitpid(Boot, &Status, WNOHANG) == 0) {
    for (const auto &E : fs::directory_iterator(Dir)) {
      if (E.path().filename().string().rfind("dfns-", 0) == 0 && fs::exists(E.path() / OWNER_RECORD)) {
        Killed = E.path();
      }
    }
    usleep(2000);
  }
  ASSERT_FALSE(Killed.empty()) << "the boot ended before its namespace check made a folder";
  kill(Boot, SIGKILL);
  waitpid(Boot, &Status, 0);
  kill(-Boot, SIGKILL); // what it started (acpiexec, iasl) goes too
  ASSERT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL);
  ASSERT_TRUE(fs::is_directory(Killed)) << "the killed run left no folder to remove";

  // Owner records of every kind, written as the tool writes them.
  const pid_t Child = fork();
  if (Child == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(Child, 0);
  const std::string Gone = OwnerRecordOf(Child);
  kill(Child, SIGKILL);
  waitpid(Child, nullptr, 0);
  const std::string Mine = OwnerRecordOf(getpid());
  ASSERT_NE(Gone, "");
  ASSERT_NE(Mine, "");
  auto With = [](std::string Record, const std::string &Key, const std::string &Value) {
    const size_t At = Record.find("\n" + Key + " ") + Key.size() + 2;
    return Record.replace(At, Record.find('\n', At) - At, Value);
  };
  struct FolderCase {
    const char *What;
    std::string Name;
    std::string Record; // "": none
    bool Stays;
  };
  const std::vector<FolderCase> Folders = {
      {"a run that was killed", "dffw-gone01", Gone, false},
      {"a pid that another process has taken since", "dfiasl-reused", With(Mine, "start", "1"), false},
      {"this live run", "dfcompare-live01", Mine, true},
      {"a run of another boot", "dfboot-otherboot",
       With(Gone, "boot", "00000000-0000-0000-0000-000000000000"), true},
      {"a run in another pid namespace", "dfns-otherns", With(Gone, "pidns", "pid:[1]"), true},
      {"no record (being made, or not the tool's)", "dfns-unowned", "", true},
      {"a record the tool did not write", "dfns-foreign", "pid 1\n", true},
      {"a name the tool does not give", "keep-gone01", Gone, true},
  };
  for (const FolderCase &C : Folders) {
    fs::create_directories(Dir / C.Name);
    std::ofstream(Dir / C.Name / "data") << "x";
    if (!C.Record.empty()) {
      std::ofstream(Dir / C.Name / OWNER_RECORD) << C.Record;
    }
  }
  fs::create_directory_symlink("keep-gone01", Dir / "dffw-link");
  RunFolder Live("dfns");

  // The next run, of another kind.
  ASSERT_EQ(std::system((DFBOOT + " --version >/dev/null").c_str()), 0);
  EXPECT_FALSE(fs::exists(Killed)) << Killed << " was left";
  EXPECT_TRUE(fs::exists(Live.Path() + "/" + OWNER_RECORD)) << "a live run's folder was removed";
  for (const FolderCase &C : Folders) {
    EXPECT_EQ(fs::exists(Dir / C.Name / "data"), C.Stays) << C.What;
  }
  EXPECT_TRUE(fs::is_symlink(Dir / "dffw-link"));
  Saved ? setenv("TMPDIR", Old.c_str(), 1) : unsetenv("TMPDIR");
  fs::remove_all(Dir);
}

// The scripts in hostile environments: no home folder, a checkout that cannot be
// written, a checkout path with a line break, an ASL source whose path has a space and
// letters beyond ASCII (iasl's preprocessor cut it there and wrote nothing, saying it
// succeeded).
TEST(HostileTools, TheScriptsNameWhatTheEnvironmentLacks) {
  const fs::path Dir = fs::path(::testing::TempDir()) / "hostile-scripts";
  fs::remove_all(Dir);
  const fs::path Spaced = Dir / "my boards/\xC3\xBC"
                                "n\xC3\xAF"
                                "code dir";
  fs::create_directories(Spaced);
  fs::copy_file(fs::path(DF_SOURCE_DIR) / "tests/fixtures/namespace/Platform.asl", Spaced / "Platform.asl");
  std::ofstream(Spaced / "broken.asl") << "DefinitionBlock (\"\", \"SSDT\", 2, \"X\", \"Y\", 1) { Name (\n";
  const fs::path Newline = Dir / "line\nbreak";
  fs::create_directories(Newline / "scripts");
  fs::copy_file(fs::path(DF_SOURCE_DIR) / "scripts/build.sh", Newline / "scripts/build.sh");
  const std::string Iasl = "cmake -DIASL=iasl -DSOURCE=" + Quote(Spaced / "X.asl") +
                           " -DPREFIX=" + Quote(Spaced / "out") + " -DLOG=" + Quote(Spaced / "out.log") +
                           " -P " + Quote(DF_SOURCE_DIR "/cmake/Iasl.cmake");
  auto Compile = [&](const std::string &Source, const std::string &Flags) {
    std::string Command = Iasl;
    Command.replace(Command.find("X.asl"), 5, Source);
    return RunCommand("cmake \"-DFLAGS=" + Flags + "\"" + Command.substr(5));
  };
  const struct {
    const char *What;
    std::function<ToolRun()> Run;
    int Exit;
    std::string Says;
    std::function<void()> After = nullptr;
  } Cases[] = {
      {"edk2.sh without HOME",
       [&] {
         return RunCommand("env -u HOME -u XDG_CACHE_HOME -u DF_EDK2_CACHE DF_EDK2_OUT=" +
                           Quote(Dir / "edk2") + " " + Quote(DF_SOURCE_DIR "/scripts/edk2.sh"));
       },
       1, "edk2: finding the cache failed: HOME is not set",
       [&] { EXPECT_NE(ReadAll(Dir / "edk2/unavailable").find("HOME is not set"), std::string::npos); }},
      {"edk2.sh with HOME a file",
       [&] {
         return RunCommand("env -u XDG_CACHE_HOME -u DF_EDK2_CACHE HOME=/etc/hostname DF_EDK2_OUT=" +
                           Quote(Dir / "edk2") + " " + Quote(DF_SOURCE_DIR "/scripts/edk2.sh"));
       },
       1, "edk2: finding the cache failed: HOME (/etc/hostname) is not a folder"},
      {"build.sh in a path with a line break",
       [&] { return RunCommand(Quote(Newline / "scripts/build.sh") + " release"); }, 2,
       "build: the checkout's path holds a line break"},
      {"iasl with a preprocessor source in a spaced path",
       [&] { return Compile("Platform.asl", "-vs;-we;-D;DF_PR0"); }, 0, "",
       [&] {
         std::error_code Error;
         EXPECT_GT(fs::file_size(Spaced / "out.aml", Error), 36u) << Error.message();
       }},
      {"iasl on a broken source fails the build step", [&] { return Compile("broken.asl", "-vs;-we"); }, 1,
       "iasl broken.asl exited with", [&] { EXPECT_FALSE(fs::exists(Spaced / "out.aml")); }},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    const ToolRun Run = C.Run();
    EXPECT_EQ(Run.Status, C.Exit) << Run.Output;
    EXPECT_NE(Run.Output.find(C.Says), std::string::npos) << Run.Output;
    if (C.After) {
      C.After();
    }
  }
  fs::remove_all(Dir);
}

// A checkout on a read-only mount (a private mount namespace, where one can be made): the
// build that is there runs, said once; without one, one named error.
TEST(HostileTools, AReadOnlyCheckoutRunsItsBuildOrSaysWhy) {
  const fs::path Dir = fs::path(::testing::TempDir()) / "hostile-readonly";
  fs::remove_all(Dir);
  fs::create_directories(Dir / "unbuilt/scripts");
  fs::create_directories(Dir / "mnt");
  fs::copy_file(fs::path(DF_SOURCE_DIR) / "scripts/build.sh", Dir / "unbuilt/scripts/build.sh");
  // The mounts live and die with the shell's own mount namespace.
  auto ReadOnly = [&](const fs::path &Tree, const std::string &Then) {
    return RunCommand("unshare -m sh -c \"mount --bind " + Quote(Tree) + " " + Quote(Dir / "mnt") +
                      " && mount -o remount,bind,ro " + Quote(Dir / "mnt") + " && cd " + Quote(Dir / "mnt") +
                      " && " + Then + "\"");
  };
  if (RunCommand("unshare -m true").Status != 0) {
    GTEST_SKIP() << "no mount namespace can be made here";
  }
  const ToolRun Built = ReadOnly(fs::path(DF_SOURCE_DIR), "./boot explain /nonexistent");
  EXPECT_EQ(Built.Status, 2) << Built.Output;
  EXPECT_NE(Built.Output.find("cannot be written: using build/release as it is"), std::string::npos)
      << Built.Output;
  EXPECT_NE(Built.Output.find("boot explain: /nonexistent: No such file or directory"), std::string::npos)
      << Built.Output;
  EXPECT_EQ(Built.Output.find("Read-only file system"), std::string::npos) << Built.Output;
  const ToolRun Unbuilt = ReadOnly(Dir / "unbuilt", "scripts/build.sh release");
  EXPECT_EQ(Unbuilt.Status, 2) << Unbuilt.Output;
  EXPECT_NE(Unbuilt.Output.find("cannot be written and has no build/release to run"), std::string::npos)
      << Unbuilt.Output;
  fs::remove_all(Dir);
}

} // namespace
} // namespace df
