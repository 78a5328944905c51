// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tools around the driver as a hostile user meets them: dffv and ./boot (import,
// --topology, the report) run as programs on inputs that are no regular file, too large
// or lying about their size, and on outputs that are devices, folders, missing folders
// or a full device. One row each: the command, its exit status, the line standard error
// must start with, and what must be left on disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

namespace df {
namespace {

namespace fs = std::filesystem;
using namespace df::fv;

const fs::path Q35 = fs::path(DF_SOURCE_DIR) / "tests/fixtures/import/q35";
const std::string DFBOOT = DF_BINARY_DIR "/dfboot";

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
  const std::string Dffv = DF_FV_TOOL;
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
  const std::string Import = DFBOOT + " import " + Q35.string();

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

} // namespace
} // namespace df
