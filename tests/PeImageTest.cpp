// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware image must be something UEFI firmware loads: PE32+, x86-64, a boot
// service driver, its entry at _ModuleEntryPoint, relocatable, importing nothing and
// running no global constructors, and naming itself in a debug directory.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef DF_EFI_IMAGE

namespace {

std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

template <typename T> T At(const std::vector<uint8_t> &Bytes, size_t Offset) {
  T Value{};
  if (Offset + sizeof(T) <= Bytes.size()) {
    std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  }
  return Value;
}

struct PeImage {
  std::vector<uint8_t> Bytes;
  size_t Pe = 0;       // "PE\0\0"
  size_t Optional = 0; // optional header
  uint16_t Sections = 0;
  size_t SectionTable = 0;

  explicit PeImage(const std::string &Path) : Bytes(ReadFile(Path)) {
    Pe = At<uint32_t>(Bytes, 0x3C);
    Optional = Pe + 24;
    Sections = At<uint16_t>(Bytes, Pe + 6);
    SectionTable = Optional + At<uint16_t>(Bytes, Pe + 20);
  }
  uint32_t DataDirectoryRva(unsigned Index) const { return At<uint32_t>(Bytes, Optional + 112 + 8 * Index); }
  uint32_t DataDirectorySize(unsigned Index) const {
    return At<uint32_t>(Bytes, Optional + 112 + 8 * Index + 4);
  }
  // The file offset of Size bytes at Rva when one section holds them whole, in memory
  // and in the file (so the loader copies them); 0 otherwise.
  size_t FileOffset(uint32_t Rva, uint32_t Size) const {
    for (unsigned I = 0; I < Sections; I++) {
      size_t Header = SectionTable + 40 * I;
      uint32_t VirtualSize = At<uint32_t>(Bytes, Header + 8), Address = At<uint32_t>(Bytes, Header + 12);
      uint32_t RawSize = At<uint32_t>(Bytes, Header + 16), RawOffset = At<uint32_t>(Bytes, Header + 20);
      if (Rva >= Address && (uint64_t)Rva + Size <= (uint64_t)Address + VirtualSize &&
          (uint64_t)Rva + Size <= (uint64_t)Address + RawSize) {
        return RawOffset + (Rva - Address);
      }
    }
    return 0;
  }
  std::vector<std::string> SectionNames() const {
    std::vector<std::string> Names;
    for (unsigned I = 0; I < Sections; I++) {
      char Name[9] = {};
      std::memcpy(Name, Bytes.data() + SectionTable + 40 * I, 8);
      Names.push_back(Name);
    }
    return Names;
  }
};

constexpr uint16_t MACHINE_X64 = 0x8664;
constexpr uint16_t PE32_PLUS = 0x20B;
constexpr uint16_t SUBSYSTEM_BOOT_SERVICE_DRIVER = 11;
constexpr uint16_t RELOCS_STRIPPED = 0x0001;
constexpr unsigned IMPORT_DIRECTORY = 1;
constexpr unsigned DELAY_IMPORT_DIRECTORY = 13;
constexpr unsigned DEBUG_DIRECTORY = 6;
constexpr uint32_t DEBUG_ENTRY_SIZE = 28;
constexpr uint32_t DEBUG_TYPE_CODEVIEW = 2;
constexpr uint32_t CODEVIEW_RSDS_HEADER = 24; // "RSDS", GUID, age; the PDB path follows

// Both images the kit ships: the RELEASE image and the DEBUG one (its decision lines on).
class FirmwareImage : public testing::TestWithParam<const char *> {};

TEST_P(FirmwareImage, IsAnX64BootServiceDriverPe32Plus) {
  PeImage Image(GetParam());
  ASSERT_GT(Image.Bytes.size(), 512u);
  EXPECT_EQ(Image.Bytes[0], 'M');
  EXPECT_EQ(Image.Bytes[1], 'Z');
  EXPECT_EQ(0, std::memcmp(Image.Bytes.data() + Image.Pe, "PE\0\0", 4));
  EXPECT_EQ(At<uint16_t>(Image.Bytes, Image.Pe + 4), MACHINE_X64);
  EXPECT_EQ(At<uint16_t>(Image.Bytes, Image.Optional), PE32_PLUS);
  EXPECT_EQ(At<uint16_t>(Image.Bytes, Image.Optional + 68), SUBSYSTEM_BOOT_SERVICE_DRIVER);
  EXPECT_EQ(At<uint16_t>(Image.Bytes, Image.Pe + 22) & RELOCS_STRIPPED, 0) << "must load at any address";
  EXPECT_EQ(Image.DataDirectorySize(IMPORT_DIRECTORY), 0u) << "the image may import nothing";
  EXPECT_EQ(Image.DataDirectorySize(DELAY_IMPORT_DIRECTORY), 0u);
}

TEST_P(FirmwareImage, EntersAtModuleEntryPoint) {
  PeImage Image(GetParam());
  uint32_t Entry = At<uint32_t>(Image.Bytes, Image.Optional + 16);
  uint64_t Base = At<uint64_t>(Image.Bytes, Image.Optional + 24);
  std::string MapPath = GetParam();
  MapPath.replace(MapPath.size() - 4, 4, ".map");
  std::ifstream Map(MapPath);
  std::string Line;
  uint64_t Symbol = 0;
  while (std::getline(Map, Line)) {
    char Name[256];
    unsigned long long Address;
    if (std::sscanf(Line.c_str(), " %*x:%*x %255s %llx", Name, &Address) == 2 &&
        std::string(Name) == "_ModuleEntryPoint") {
      Symbol = Address;
    }
  }
  ASSERT_NE(Symbol, 0u) << "no _ModuleEntryPoint in " << MapPath;
  EXPECT_EQ(Base + Entry, Symbol);
}

TEST_P(FirmwareImage, RunsNoGlobalConstructors) {
  PeImage Image(GetParam());
  for (const std::string &Name : Image.SectionNames()) {
    EXPECT_EQ(Name.find(".CRT"), std::string::npos) << Name;
    EXPECT_NE(Name, ".tls");
  }
  std::string MapPath = GetParam();
  MapPath.replace(MapPath.size() - 4, 4, ".map");
  std::ifstream Map(MapPath);
  std::string Text((std::istreambuf_iterator<char>(Map)), {});
  EXPECT_EQ(Text.find("??__E"), std::string::npos) << "a dynamic initializer was linked in";
  EXPECT_EQ(Text.find("__chkstk"), std::string::npos) << "the image has no stack probe";
}

// EDK2's DXE core logs each image it loads under the name it takes from the CodeView
// entry (PeCoffLoaderGetPdbPointer): the path's last component, its extension made
// ".efi". The entry lies in a loaded section at the address the loader reads, and names
// no build folder.
TEST_P(FirmwareImage, DebugDirectoryNamesTheDriver) {
  PeImage Image(GetParam());
  uint32_t Rva = Image.DataDirectoryRva(DEBUG_DIRECTORY), Size = Image.DataDirectorySize(DEBUG_DIRECTORY);
  ASSERT_GE(Size, DEBUG_ENTRY_SIZE) << "no debug directory";
  EXPECT_EQ(Size % DEBUG_ENTRY_SIZE, 0u);
  size_t Directory = Image.FileOffset(Rva, Size);
  ASSERT_NE(Directory, 0u) << "the debug directory lies outside the loaded sections";
  std::string Path;
  for (uint32_t Entry = 0; Entry < Size; Entry += DEBUG_ENTRY_SIZE) {
    size_t Record = Directory + Entry;
    if (At<uint32_t>(Image.Bytes, Record + 12) != DEBUG_TYPE_CODEVIEW) {
      continue;
    }
    uint32_t DataSize = At<uint32_t>(Image.Bytes, Record + 16),
             DataRva = At<uint32_t>(Image.Bytes, Record + 20);
    uint32_t DataOffset = At<uint32_t>(Image.Bytes, Record + 24);
    ASSERT_GT(DataSize, CODEVIEW_RSDS_HEADER + 1);
    ASSERT_EQ(Image.FileOffset(DataRva, DataSize), DataOffset) << "the record is not where its RVA says";
    ASSERT_EQ(0, std::memcmp(Image.Bytes.data() + DataOffset, "RSDS", 4));
    const char *Text = (const char *)Image.Bytes.data() + DataOffset + CODEVIEW_RSDS_HEADER;
    Path.assign(Text, strnlen(Text, DataSize - CODEVIEW_RSDS_HEADER));
    EXPECT_EQ(Path.size() + 1, DataSize - CODEVIEW_RSDS_HEADER)
        << "the path is not NUL-terminated in the record";
  }
  ASSERT_FALSE(Path.empty()) << "no CodeView entry";
  EXPECT_EQ(Path.find_first_of("/\\"), std::string::npos) << Path;
  std::string Logged = Path.substr(Path.find_last_of("/\\") + 1);
  Logged = Logged.substr(0, Logged.find('.')) + ".efi";
  EXPECT_EQ(Logged, "DisplayFeatureDxe.efi");
}

INSTANTIATE_TEST_SUITE_P(, FirmwareImage, testing::Values(DF_EFI_IMAGE, DF_EFI_DEBUG_IMAGE),
                         [](const testing::TestParamInfo<const char *> &Info) {
                           return std::string(Info.index == 0 ? "Release" : "Debug");
                         });

} // namespace

#endif
