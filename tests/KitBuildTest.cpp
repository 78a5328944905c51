// SPDX-License-Identifier: BSD-2-Clause-Patent
// The kit as a platform engineer takes it: a platform of a few lines that EDK2 builds from
// the assembled kit copied unchanged, with only the lines kit/CONTRACT.md prescribes
// (scripts/edk2-integrate.py reads them from the contract and applies them). EDK2 must
// build it, and the files it makes must be ours: the driver's file byte for byte but its
// state byte, the template file with the same fifteen RAW sections, both read out of
// EDK2's volume by UEFIExtract. EDK2 is the edk2 tree scripts/edk2.sh fetched and built
// BaseTools in; its first error line is the message of a failed build.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "CommandSupport.h"
#include "Firmware.h"

#ifdef DF_EFI_IMAGE
namespace df {
namespace {

namespace fs = std::filesystem;

const fs::path SOURCE = DF_SOURCE_DIR;
const fs::path EDK2_WORLD = SOURCE / "build" / "edk2";
const fs::path KIT = fs::path(DF_BINARY_DIR) / "kit";
const char *const TEMPLATE_FILE_GUID = "5B2A9E41-7C3D-4E8F-9A61-3D52C81E07B4";
constexpr size_t FFS_STATE_OFFSET = 23; // EFI_FFS_FILE_HEADER.State
constexpr const char *SECTION_TYPE_RAW = "19";

std::vector<uint8_t> ReadBytes(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

std::string FirstLine(const std::string &Text) {
  return Text.substr(0, Text.find('\n'));
}

// The edk2 tree with built BaseTools, or why there is none. A source that could not be
// fetched (offline, or the archive lacks it) is the machine's state, not the kit's: the
// test is skipped then; any later step that failed is a failure of this test.
struct Edk2Tree {
  fs::path Path;
  std::string Missing;
  bool Offline = false;
};

Edk2Tree FindEdk2Tree() {
  Edk2Tree Tree;
  std::ifstream Recorded(EDK2_WORLD / "basetools");
  std::string Line;
  if (std::getline(Recorded, Line) && fs::exists(fs::path(Line) / "edksetup.sh") &&
      fs::exists(fs::path(Line) / "BaseTools/Source/C/bin/GenFfs")) {
    Tree.Path = Line;
    return Tree;
  }
  std::ifstream Unavailable(EDK2_WORLD / "unavailable");
  if (std::getline(Unavailable, Line)) {
    Tree.Missing = "the EDK2 world is unavailable: " + Line;
    Tree.Offline = Edk2SourceUnfetched();
  } else {
    Tree.Missing = "no edk2 tree: scripts/edk2.sh (run by scripts/build.sh release) has not run";
  }
  return Tree;
}

class TempDir {
public:
  TempDir() {
    std::string Template = (fs::temp_directory_path() / "dfkit-XXXXXX").string();
    Path = mkdtemp(Template.data()) ? Template : "";
  }
  ~TempDir() {
    if (!Path.empty()) {
      fs::remove_all(Path);
    }
  }
  fs::path Path;
};

void WriteText(const fs::path &Path, const std::string &Text) {
  fs::create_directories(Path.parent_path());
  std::ofstream(Path, std::ios::binary) << Text;
}

// The platform without the kit: its defines and an empty DXE volume.
const char *const PLATFORM_DSC = R"([Defines]
  PLATFORM_NAME           = DfKitPlatform
  PLATFORM_GUID           = 0E7A3C11-5D2B-4C0F-9E3A-6B1F2D4C8A01
  PLATFORM_VERSION        = 0.1
  DSC_SPECIFICATION       = 0x0001001C
  OUTPUT_DIRECTORY        = Build/DfKitPlatform
  SUPPORTED_ARCHITECTURES = X64
  BUILD_TARGETS           = RELEASE|DEBUG
  SKUID_IDENTIFIER        = DEFAULT
  FLASH_DEFINITION        = DfKitPlatform/DfKitPlatform.fdf
)";
const char *const PLATFORM_FDF = R"([FV.DXEFV]
  FvNameGuid         = 3F0D8A52-9B6E-4E27-A1C4-7D25E0B96F13
  BlockSize          = 0x10000
  FvAlignment        = 16
  ERASE_POLARITY     = 1
  MEMORY_MAPPED      = TRUE
  STICKY_WRITE       = TRUE
  LOCK_CAP           = TRUE
  LOCK_STATUS        = TRUE
  WRITE_DISABLED_CAP = TRUE
  WRITE_ENABLED_CAP  = TRUE
  WRITE_STATUS       = TRUE
  WRITE_LOCK_CAP     = TRUE
  WRITE_LOCK_STATUS  = TRUE
  READ_DISABLED_CAP  = TRUE
  READ_ENABLED_CAP   = TRUE
  READ_STATUS        = TRUE
  READ_LOCK_CAP      = TRUE
  READ_LOCK_STATUS   = TRUE
)";

// Every file of a folder by its path inside it, with its bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> FolderFiles(const fs::path &Root) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Files;
  for (const auto &Entry : fs::recursive_directory_iterator(Root)) {
    if (Entry.is_regular_file()) {
      Files.emplace_back(fs::relative(Entry.path(), Root).string(), ReadBytes(Entry.path()));
    }
  }
  std::sort(Files.begin(), Files.end());
  return Files;
}

std::vector<std::vector<uint8_t>> SortedContents(const fs::path &Folder, const std::string &Extension) {
  std::vector<std::vector<uint8_t>> Contents;
  for (const auto &Entry : fs::directory_iterator(Folder)) {
    if (Entry.path().extension() == Extension) {
      Contents.push_back(ReadBytes(Entry.path()));
    }
  }
  std::sort(Contents.begin(), Contents.end());
  return Contents;
}

// The GUID of a firmware file, from its header, in registry form as UEFIExtract takes it.
std::string FileGuid(const std::vector<uint8_t> &File) {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                File[3], File[2], File[1], File[0], File[5], File[4], File[7], File[6], File[8], File[9],
                File[10], File[11], File[12], File[13], File[14], File[15]);
  return Text;
}

// In an image EDK2 made (a volume or a whole flash image), each of our firmware files
// named (built by dffv in this build) equals EDK2's file of its GUID but the state byte,
// and the template file's RAW sections are the kit's fifteen templates.
void ExpectOurFiles(const fs::path &Image, const fs::path &Scratch,
                    const std::vector<std::string> &OurFiles) {
  for (const std::string &Name : OurFiles) {
    SCOPED_TRACE(Name);
    std::vector<uint8_t> Ours = ReadBytes(fs::path(DF_BINARY_DIR) / Name);
    ASSERT_GT(Ours.size(), FFS_STATE_OFFSET);
    const fs::path Out = Scratch / ("extract-" + Name);
    const ToolRun Run =
        RunCommand("UEFIExtract " + Quote(Image) + " " + FileGuid(Ours) + " -o " + Quote(Out) + " -m file");
    ASSERT_EQ(Run.Status, 0) << "no such file in EDK2's image " << Image << ": " << Run.Output;
    std::vector<uint8_t> Theirs = ReadBytes(Out / "file.ffs");
    ASSERT_EQ(Theirs.size(), Ours.size()) << "EDK2's file against ours";
    Theirs[FFS_STATE_OFFSET] = Ours[FFS_STATE_OFFSET];
    EXPECT_TRUE(Theirs == Ours) << "EDK2's file differs from ours beyond its state byte";
  }
  const fs::path Out = Scratch / "extract-templates";
  const ToolRun Templates = RunCommand("UEFIExtract " + Quote(Image) + " " + TEMPLATE_FILE_GUID + " -o " +
                                       Quote(Out) + " -m body -t " + SECTION_TYPE_RAW);
  ASSERT_EQ(Templates.Status, 0) << "no template file in EDK2's image " << Image << ": " << Templates.Output;
  std::vector<std::vector<uint8_t>> Sections = SortedContents(Out, ".bin");
  EXPECT_EQ(Sections.size(), 15u);
  EXPECT_TRUE(Sections == SortedContents(KIT / "ssdt", ".aml"))
      << "the template file's RAW sections against the kit's ssdt/*.aml";
}

// Where the kit's folder goes: the workspace itself, or a folder of its own that the
// platform lists in PACKAGES_PATH, as the contract allows.
// And the build target the platform builds, which picks the image from the INF.
struct KitPlace {
  const char *Name;
  bool OwnPackagesFolder;
  const char *Target = "RELEASE";
  const char *DriverFile = "DisplayFeatureDxe.ffs"; // our file EDK2 must make again
};

void PrintTo(const KitPlace &Place, std::ostream *Out) {
  *Out << Place.Name;
}

class KitBuild : public testing::TestWithParam<KitPlace> {};

TEST_P(KitBuild, BuildsAsShippedIntoOurFiles) {
  const Edk2Tree Tree = FindEdk2Tree();
  if (!Tree.Missing.empty()) {
    if (Tree.Offline) {
      GTEST_SKIP() << Tree.Missing;
    }
    FAIL() << Tree.Missing;
  }
  ASSERT_EQ(RunCommand("command -v UEFIExtract").Status, 0) << "UEFIExtract (uefitool-cli) is missing";
  TempDir Dir;
  ASSERT_FALSE(Dir.Path.empty());
  const fs::path Workspace = Dir.Path / "workspace";
  const fs::path Packages = GetParam().OwnPackagesFolder ? Dir.Path / "vendor" : Workspace;
  fs::create_directories(Packages);
  WriteText(Dir.Path / "platform.dsc", PLATFORM_DSC);
  WriteText(Dir.Path / "platform.fdf", PLATFORM_FDF);

  const ToolRun Integrated =
      RunCommand("python3 " + Quote(SOURCE / "scripts/edk2-integrate.py") + " --kit " + Quote(KIT) +
                 " --packages " + Quote(Packages) + " --dsc " + Quote(Dir.Path / "platform.dsc") + " --fdf " +
                 Quote(Dir.Path / "platform.fdf") + " --fv DXEFV --out-dsc " +
                 Quote(Workspace / "DfKitPlatform/DfKitPlatform.dsc") + " --out-fdf " +
                 Quote(Workspace / "DfKitPlatform/DfKitPlatform.fdf"));
  ASSERT_EQ(Integrated.Status, 0) << Integrated.Output;
  EXPECT_EQ(FolderFiles(Packages / "DisplayFeatureKit"), FolderFiles(KIT))
      << "the kit is not copied unchanged";

  const ToolRun Built = RunCommand(
      Quote(SOURCE / "scripts/edk2-build.sh") + " " + Quote(Tree.Path) + " " + Quote(Workspace) + " " +
      (GetParam().OwnPackagesFolder ? Quote(Packages) : "''") + " " + Quote(Dir.Path / "build.log") +
      " -a X64 -t GCC5 -b " + GetParam().Target + " -n 2 -p DfKitPlatform/DfKitPlatform.dsc");
  ASSERT_EQ(Built.Status, 0) << "EDK2 does not build the kit: " << FirstLine(Built.Output);

  ExpectOurFiles(Workspace / "Build/DfKitPlatform" / (std::string(GetParam().Target) + "_GCC5/FV/DXEFV.Fv"),
                 Dir.Path, {GetParam().DriverFile});
}

INSTANTIATE_TEST_SUITE_P(
    , KitBuild,
    testing::Values(KitPlace{"KitInTheWorkspace", false}, KitPlace{"KitInItsOwnPackagesFolder", true},
                    KitPlace{"DebugTargetTakesTheDebugImage", false, "DEBUG", "DisplayFeatureDxe-debug.ffs"}),
    [](const testing::TestParamInfo<KitPlace> &Info) { return std::string(Info.param.Name); });

// The EDK2 world's images (scripts/edk2.sh): OvmfPkgX64 as the contract's recipe
// integrates the kit, with the test platform listed the same way.
class Edk2World : public testing::TestWithParam<const char *> {};

TEST_P(Edk2World, ImageCarriesOurFiles) {
  const fs::path Image = EDK2_WORLD / GetParam() / "OVMF_CODE.fd";
  if (!fs::exists(Image)) {
    const Edk2Tree Tree = FindEdk2Tree();
    if (Tree.Offline) {
      GTEST_SKIP() << Tree.Missing;
    }
    FAIL() << "no " << Image << ": " << (Tree.Missing.empty() ? "see build/edk2/unavailable" : Tree.Missing);
  }
  ASSERT_EQ(RunCommand("command -v UEFIExtract").Status, 0) << "UEFIExtract (uefitool-cli) is missing";
  TempDir Dir;
  ASSERT_FALSE(Dir.Path.empty());
  // Each build target takes its own image from the kit.
  const char *Driver =
      std::string(GetParam()) == "DEBUG" ? "DisplayFeatureDxe-debug.ffs" : "DisplayFeatureDxe.ffs";
  ExpectOurFiles(Image, Dir.Path, {Driver, "DfPlatformDxe.ffs"});
}

INSTANTIATE_TEST_SUITE_P(, Edk2World, testing::Values("RELEASE", "DEBUG"),
                         [](const testing::TestParamInfo<const char *> &Info) {
                           return std::string(Info.param);
                         });

} // namespace
} // namespace df
#endif
