// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FuzzInputs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "FfsWriter.h"
#include "FvVolume.h"
#include "Lzma.h"

namespace df::fuzz {

namespace fs = std::filesystem;
using namespace df::fv;

namespace {

const Guid VOLUME_IMAGE_FILE = Guid::Parse("9E21FD93-9C72-4C15-8C4B-E77F1DB2D792");
const Guid OUTER_NAME = Guid::Parse("48DB5E17-707C-472D-91CD-1613E7EF51B0");
const Guid PEI_NAME = Guid::Parse("6938079B-B503-4E3D-9D24-B28337A25806");
const Guid SEED_DRIVER = Guid::Parse("11111111-2222-3333-4444-555555555555");
const Guid RESET_FILE = Guid::Parse("1BA0062E-C779-4582-8566-336AE8F78F09");
constexpr size_t OUTER_LENGTH = 0x10000; // room for the LZMA stream of any content up to the fuzzer's max_len
constexpr size_t DXE_LENGTH = 0x2000;
constexpr size_t LAST_LENGTH = 0x1000;
constexpr size_t MAX_TREE_ENTRIES = 256;
constexpr uint32_t FAST_PRESET = 0; // a 256 KiB dictionary: the wrapping costs little of each run

// The image around the LZMA section's data, every header and checksum written soundly,
// then a last volume with a reset-vector file, as a flash image ends.
Bytes WrapLzmaData(const Bytes &LzmaData) {
  // The nesting runs from the inside out: the LZMA data becomes a GUID-defined section, that
  // section fills a volume-image file, and the file is the only one in the outer volume. Data too
  // large for OUTER_LENGTH makes the writer throw, which FuzzImage passes on to its caller.
  const Bytes File =
      FfsFile(VOLUME_IMAGE_FILE, FILE_TYPE_FIRMWARE_VOLUME_IMAGE,
              GuidDefinedSection(LZMA_SECTION_GUID, GUIDED_SECTION_PROCESSING_REQUIRED, {}, LzmaData));
  Bytes Image = Volume(FFS_V2_GUID, OUTER_NAME, OUTER_LENGTH, true, {File});
  // The raw file is sized to end on the volume's last byte: 0x1000 less a 0x48-byte volume header
  // and a 24-byte file header leaves 4000 bytes of 0x90.
  const Bytes Last = Volume(FFS_V2_GUID, std::nullopt, LAST_LENGTH, true,
                            {FfsFile(RESET_FILE, FILE_TYPE_RAW, Bytes(LAST_LENGTH - 0x48 - 24, 0x90))});
  Image.insert(Image.end(), Last.begin(), Last.end());
  return Image;
}

// Copies instead of casting the pointer, since mutated sizes can put a header at an address not
// aligned for T. The caller must have checked that sizeof(T) bytes are there.
template <typename T> T Load(const uint8_t *Data) {
  T Value;
  std::memcpy(&Value, Data, sizeof(T));
  return Value;
}

// The volume header checksum of the volume at Volume (Size bytes there), then each file
// header's: the walk follows the sizes as they are and stops where they lead outside.
void SealVolume(uint8_t *Volume, size_t Size) {
  if (Size < sizeof(FIRMWARE_VOLUME_HEADER)) {
    return;
  }
  const FIRMWARE_VOLUME_HEADER H = Load<FIRMWARE_VOLUME_HEADER>(Volume);
  // An odd length is refused because the header is summed as 16-bit words.
  if (H.HeaderLength < sizeof(H) || H.HeaderLength > Size || H.HeaderLength % 2) {
    return;
  }
  uint8_t *Sum = Volume + offsetof(FIRMWARE_VOLUME_HEADER, Checksum);
  // The old checksum must be zero before the sum is taken, or it would count in its own
  // replacement. The new value brings the words to zero modulo 0x10000: a sum of 0x1234 gives
  // 0xEDCC, and a sum of 0 gives 0 after the cast.
  std::memset(Sum, 0, 2);
  const uint16_t Checksum = (uint16_t)(0x10000 - VolumeHeaderSum(Volume, H.HeaderLength));
  std::memcpy(Sum, &Checksum, 2);
  const size_t Length = H.FvLength < Size ? (size_t)H.FvLength : Size;
  // The loop asks for room for the larger header even before a small file, so that either header
  // can be loaded without reading past the volume.
  for (size_t Off = AlignUp(H.HeaderLength, FILE_ALIGNMENT); Off + sizeof(FFS_FILE_HEADER2) <= Length;) {
    uint8_t *File = Volume + Off;
    const FFS_FILE_HEADER F = Load<FFS_FILE_HEADER>(File);
    const bool Large = F.Attributes & FFS_ATTRIB_LARGE_FILE;
    const size_t HeaderSize = Large ? sizeof(FFS_FILE_HEADER2) : sizeof(FFS_FILE_HEADER);
    const uint64_t FileSize = Large ? Load<FFS_FILE_HEADER2>(File).ExtendedSize : Read24(F.Size);
    File[offsetof(FFS_FILE_HEADER, HeaderChecksum)] = FileHeaderChecksum(File, HeaderSize);
    // Comparing with what is left, not adding to Off, keeps a 64-bit ExtendedSize from wrapping
    // around. The lower bound also makes the walk advance on every turn, and keeps the data length
    // below from going negative.
    if (FileSize < HeaderSize || FileSize > Length - Off) {
      break;
    }
    File[offsetof(FFS_FILE_HEADER, FileChecksum)] =
        FileDataChecksum(F.Attributes, File + HeaderSize, (size_t)FileSize - HeaderSize);
    Off = AlignUp(Off + (size_t)FileSize, FILE_ALIGNMENT);
  }
}

// Each volume-image section of the content sealed.
Bytes Sealed(Bytes Content) {
  // Works on its own copy and looks only at the top level of sections. A size below the section
  // header's or past the end stops the walk, and what follows stays as it was mutated.
  for (size_t Off = 0; Off + sizeof(COMMON_SECTION_HEADER) <= Content.size();) {
    const COMMON_SECTION_HEADER S = Load<COMMON_SECTION_HEADER>(Content.data() + Off);
    const size_t Size = Read24(S.Size);
    if (Size < sizeof(S) || Size > Content.size() - Off) {
      break;
    }
    if (S.Type == SECTION_FIRMWARE_VOLUME_IMAGE) {
      SealVolume(Content.data() + Off + sizeof(S), Size - sizeof(S));
    }
    Off = AlignUp(Off + Size, SECTION_ALIGNMENT);
  }
  return Content;
}

} // namespace

// The result carries no form byte. The seed writer puts IMAGE_CONTENT or IMAGE_SEALED before it,
// or compresses it itself for IMAGE_LZMA.
Bytes SeedContent() {
  // The readers look at a driver's sections, not into its PE32 image.
  const Bytes Driver = DriverFile(SEED_DRIVER, "Seed", "1.0", {}, Bytes{'M', 'Z', 0, 0});
  return JoinSections(
      {Section(SECTION_RAW, Bytes(16, 0x5A)),
       Section(SECTION_FIRMWARE_VOLUME_IMAGE, Volume(FFS_V2_GUID, PEI_NAME, 0x1000, true, {})),
       Section(SECTION_FIRMWARE_VOLUME_IMAGE,
               Volume(FFS_V2_GUID, OVMF_DXE_VOLUME_NAME, DXE_LENGTH, true, {Driver}))});
}

Bytes FuzzImage(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return {};
  }
  const Bytes Rest(Data + 1, Data + Size);
  // The remainder gives every first byte a form, so no mutation of it is wasted: 7 % 4 is 3,
  // IMAGE_SEALED. IMAGE_RAW takes the default.
  switch (Data[0] % IMAGE_FORMS) {
  case IMAGE_CONTENT:
    return WrapLzmaData(LzmaCompress(Rest, FAST_PRESET));
  case IMAGE_LZMA:
    return WrapLzmaData(Rest);
  case IMAGE_SEALED:
    return WrapLzmaData(LzmaCompress(Sealed(Rest), FAST_PRESET));
  default:
    return Rest;
  }
}

std::vector<uint8_t> EncodeTree(const std::vector<TreeEntry> &Entries) {
  std::vector<uint8_t> Out;
  for (const TreeEntry &E : Entries) {
    // Lengths are cut to what their fields hold, and the bytes written are cut with them, so an
    // overlong entry loses its tail but the entries after it still decode.
    const size_t PathLength = std::min<size_t>(E.Path.size(), 0xFF);
    const size_t DataLength = std::min<size_t>(E.Data.size(), 0xFFFF);
    Out.push_back(E.Kind);
    Out.push_back((uint8_t)PathLength);
    Out.insert(Out.end(), E.Path.begin(), E.Path.begin() + PathLength);
    Out.push_back((uint8_t)DataLength);
    Out.push_back((uint8_t)(DataLength >> 8));
    Out.insert(Out.end(), E.Data.begin(), E.Data.begin() + DataLength);
  }
  return Out;
}

std::vector<TreeEntry> DecodeTree(const uint8_t *Data, size_t Size) {
  std::vector<TreeEntry> Entries;
  size_t Off = 0;
  // A length past the end of the input takes what is left, so any bytes decode to some tree. Off
  // never passes Size, which keeps the subtraction from wrapping.
  auto Take = [&](size_t Length) {
    const size_t Got = std::min(Length, Size - Off);
    std::string Text((const char *)Data + Off, Got);
    Off += Got;
    return Text;
  };
  while (Off + 2 <= Size && Entries.size() < MAX_TREE_ENTRIES) {
    TreeEntry E;
    E.Kind = Data[Off] % ENTRY_KINDS;
    const size_t PathLength = Data[Off + 1];
    Off += 2;
    E.Path = Take(PathLength);
    // The input ended before a whole data length: the entry is kept with empty data, which is all
    // a folder or a FIFO needs.
    if (Off + 2 > Size) {
      Entries.push_back(E);
      break;
    }
    const size_t DataLength = Data[Off] | (size_t)Data[Off + 1] << 8;
    Off += 2;
    E.Data = Take(DataLength);
    Entries.push_back(E);
  }
  return Entries;
}

// Root must not end in a slash: the normalized path would keep an empty last element, which the
// paths of entries do not match.
void MakeTree(const std::string &Root, const std::vector<TreeEntry> &Entries) {
  const fs::path Base = fs::path(Root).lexically_normal();
  auto Inside = [&](const fs::path &P) {
    const fs::path N = P.lexically_normal();
    // Compares whole path elements, so /w/root2 does not pass as lying in /w/root, as it would
    // with a string prefix.
    auto Mismatch = std::mismatch(Base.begin(), Base.end(), N.begin(), N.end());
    return Mismatch.first == Base.end() && N != Base;
  };
  for (const TreeEntry &E : Entries) {
    // Joining an absolute path would replace Base, and a zero byte would cut the name short where
    // it is passed as a C string.
    if (E.Path.empty() || E.Path[0] == '/' || E.Path.find('\0') != std::string::npos) {
      continue;
    }
    const fs::path Path = Base / E.Path;
    if (!Inside(Path)) {
      continue;
    }
    std::error_code Error;
    fs::create_directories(Path.parent_path(), Error);
    switch (E.Kind) {
    case ENTRY_DIRECTORY:
      fs::create_directories(Path, Error);
      break;
    case ENTRY_SYMLINK:
      // A relative target counts from the link's own folder: for a/b, "../c" stays in the tree and
      // "../../c" leaves it.
      if (!E.Data.empty() && E.Data[0] != '/' && E.Data.find('\0') == std::string::npos &&
          Inside(Path.parent_path() / E.Data)) {
        symlink(E.Data.c_str(), Path.c_str());
      }
      break;
    case ENTRY_FIFO:
      mkfifo(Path.c_str(), 0644);
      break;
    default: {
      std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
      Out.write(E.Data.data(), (std::streamsize)E.Data.size());
    }
    }
  }
  // A link can leave the tree through links made after it ("t/c/../.." once t/c is a
  // link to ".."): each is resolved as the tree now stands, and one that leaves goes.
  std::error_code Error;
  // Resolved targets are compared with the resolved root, as a folder above Base may itself be a
  // link.
  const fs::path Real = fs::canonical(Base, Error);
  // Removing a link can change where others lead, so passes repeat until one removes nothing.
  for (bool Removed = true; Removed && !Error;) {
    Removed = false;
    std::vector<fs::path> Links;
    // The walk does not follow links to folders, so loops cannot trap it. Links are collected
    // first and removed after it, not under the iterator.
    for (auto It = fs::recursive_directory_iterator(Base, Error);
         !Error && It != fs::recursive_directory_iterator(); It.increment(Error)) {
      if (It->is_symlink(Error)) {
        Links.push_back(It->path());
      }
    }
    for (const fs::path &Link : Links) {
      std::error_code Ignored;
      const fs::path Target = fs::weakly_canonical(Link, Ignored);
      auto Mismatch = std::mismatch(Real.begin(), Real.end(), Target.begin(), Target.end());
      // A loop stays: it leads nowhere, and the importer must take it.
      if (Ignored ? Ignored.value() != ELOOP : Mismatch.first != Real.end()) {
        fs::remove(Link, Ignored);
        Removed = true;
      }
    }
  }
}

std::vector<TreeEntry> ReadTree(const std::string &Root, size_t MaxFileBytes) {
  std::vector<TreeEntry> Entries;
  const fs::path Base(Root);
  for (auto It = fs::recursive_directory_iterator(Base); It != fs::recursive_directory_iterator(); ++It) {
    TreeEntry E;
    E.Path = fs::relative(It->path(), Base).string();
    // Asked first because is_directory follows links and would record a link to a folder as a
    // folder.
    if (It->is_symlink()) {
      E.Kind = ENTRY_SYMLINK;
      E.Data = fs::read_symlink(It->path()).string();
    } else if (It->is_directory()) {
      E.Kind = ENTRY_DIRECTORY;
    } else {
      std::ifstream In(It->path(), std::ios::binary);
      E.Data.assign(std::istreambuf_iterator<char>(In), {});
      // Only shortens: with a bound of 2048, 3000 bytes become 2048 and 100 stay 100.
      E.Data.resize(std::min(E.Data.size(), MaxFileBytes));
    }
    Entries.push_back(E);
  }
  return Entries;
}

std::string MakeWorkFolder(const std::string &Target) {
  // Static so that the exit handler, which captures nothing, can reach it. It holds one path, so a
  // process should call this once.
  static std::string Folder;
  std::string Template =
      (fs::exists("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string()) + "/" + Target +
      ".XXXXXX";
  // mkdtemp writes the name it chose over the X's in place, so Template must be a modifiable
  // string.
  if (mkdtemp(Template.data()) == nullptr) {
    return "";
  }
  Folder = Template;
  // Exit handlers do not run on abort, so a finding leaves the folder and its last input's files
  // behind.
  std::atexit([] {
    std::error_code Ignored;
    fs::remove_all(Folder, Ignored);
  });
  return Folder;
}

} // namespace df::fuzz
