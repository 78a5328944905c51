// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ImageBuilder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "Bounds.h"
#include "FileRead.h"
#include "FileWrite.h"
#include "Lzma.h"

namespace df::fv {

namespace {

// The data alignment a file asks for (FFS_ATTRIB_DATA_ALIGNMENT and _2).
size_t FileDataAlignment(uint8_t Attributes) {
  static const size_t Small[8] = {1, 16, 128, 512, 1024, 4 * 1024, 32 * 1024, 64 * 1024};
  static const size_t Large[8] = {128 * 1024,      256 * 1024,      512 * 1024,      1024 * 1024,
                                  2 * 1024 * 1024, 4 * 1024 * 1024, 8 * 1024 * 1024, 16 * 1024 * 1024};
  constexpr uint8_t DATA_ALIGNMENT_2 = 0x02;
  // Bits 3 to 5 pick the entry and bit 1 the table: 0x18 gives index 3, so 512 bytes, while 0x1A
  // gives 1 MiB. No entry is zero, so callers can divide by the result.
  const unsigned Index = (Attributes >> 3) & 7;
  return (Attributes & DATA_ALIGNMENT_2) ? Large[Index] : Small[Index];
}

// The volume-image file with an LZMA section in the FFSv2 volume at Off, if any.
bool FindLzmaFile(const Bytes &Image, size_t Off, CompressedDxe &Found) {
  // Found is written only on a match, and the first match wins. The parse also checks the whole
  // volume, so damage throws even when there is no LZMA section to find.
  const std::string What = "volume at " + Hex(Off);
  FvVolume V = ParseVolume(Image.data() + Off, Image.size() - Off, What);
  for (size_t I = 0; I < V.Files.size(); I++) {
    const FvFile &F = V.Files[I];
    if (F.Deleted || F.Type != FILE_TYPE_FIRMWARE_VOLUME_IMAGE) {
      continue;
    }
    const uint8_t *Data = Image.data() + Off + F.DataOffset();
    const std::string FileWhat = What + ": file " + F.Name.ToString();
    for (const FvSection &S : ParseSections(Data, F.DataSize(), FileWhat)) {
      if (S.Type != SECTION_GUID_DEFINED) {
        continue;
      }
      GuidDefinedView View = ReadGuidDefined(Data + S.Offset, S, FileWhat);
      if (View.Definition == LZMA_SECTION_GUID) {
        Found.VolumeOffset = Off;
        Found.Volume = V;
        // An index stays valid in the copied Volume, where a pointer into V.Files would not.
        Found.FileIndex = I;
        Found.Lzma = S;
        Found.View = View;
        return true;
      }
    }
  }
  return false;
}

} // namespace

// Works in two passes: it walks the outer volumes for the LZMA section, then decompresses that
// section and looks through its content for the volume with the DXE name.
CompressedDxe FindCompressedDxe(const Bytes &Image) {
  CompressedDxe Found;
  // Kept apart so that the errors below can tell an image without an FFSv2 volume from one whose
  // volumes lack the LZMA section.
  bool SawFfs2 = false, SawLzma = false;
  // Every volume is read, so that a damaged one is refused whichever it is.
  for (size_t Off = 0; Off < Image.size();) {
    if (!LooksLikeVolume(Image.data() + Off, Image.size() - Off)) {
      Off += 0x1000; // volumes start on block boundaries
      continue;
    }
    FIRMWARE_VOLUME_HEADER H;
    std::memcpy(&H, Image.data() + Off, sizeof(H));
    Guid FileSystem;
    std::memcpy(FileSystem.Bytes.data(), H.FileSystemGuid, 16);
    // Once the section is found, later FFSv2 volumes take the other branch, which only checks them
    // and leaves Found alone.
    if (FileSystem == FFS_V2_GUID && !SawLzma) {
      SawFfs2 = true;
      SawLzma = FindLzmaFile(Image, Off, Found);
    } else if (FileSystem == FFS_V2_GUID || FileSystem == FFS_V3_GUID) {
      ParseVolume(Image.data() + Off, Image.size() - Off, "volume at " + Hex(Off));
    }
    // Without a usable length the next volume cannot be located. Zero would also loop forever.
    if (H.FvLength == 0 || !RangeInside(Off, H.FvLength, Image.size())) {
      break;
    }
    Off += (size_t)H.FvLength;
  }
  if (!SawFfs2) {
    throw FvError("the image holds no FFSv2 firmware volume");
  }
  if (!SawLzma) {
    throw FvError("no FFSv2 volume of the image holds a volume-image file with an LZMA section {" +
                  LZMA_SECTION_GUID.ToString() + "}");
  }
  const FvFile &F = Found.Volume.Files[Found.FileIndex];
  const uint8_t *Section = Image.data() + Found.VolumeOffset + F.DataOffset() + Found.Lzma.Offset;
  Found.Content = LzmaDecompress(Section + Found.View.DataOffset, Found.Lzma.Size - Found.View.DataOffset);
  for (const FvSection &S :
       ParseSections(Found.Content.data(), Found.Content.size(), "the LZMA section's content")) {
    const uint8_t *Body = Found.Content.data() + S.BodyOffset();
    if (S.Type != SECTION_FIRMWARE_VOLUME_IMAGE || !LooksLikeVolume(Body, S.BodySize())) {
      continue;
    }
    FIRMWARE_VOLUME_HEADER H;
    std::memcpy(&H, Body, sizeof(H));
    FIRMWARE_VOLUME_EXT_HEADER X{};
    // A volume without an extended header has no name to compare, so it cannot be the one sought.
    if (H.ExtHeaderOffset == 0 || !RangeInside(H.ExtHeaderOffset, sizeof(X), S.BodySize())) {
      continue;
    }
    std::memcpy(&X, Body + H.ExtHeaderOffset, sizeof(X));
    // The name is compared before ParseVolume runs, so damage in another nested volume does not
    // stop the search.
    if (std::memcmp(X.FvName, OVMF_DXE_VOLUME_NAME.Bytes.data(), 16) == 0) {
      Found.DxeOffset = S.BodyOffset();
      Found.Dxe = ParseVolume(Body, S.BodySize(), "the DXE volume");
      return Found;
    }
  }
  throw FvError("the LZMA section holds no DXE volume {" + OVMF_DXE_VOLUME_NAME.ToString() + "}");
}

// All edits are made in Found's decompressed copy and in a new image. A throw at any step
// therefore leaves Image as it was, and Stats too, since that is assigned last.
Bytes InsertFiles(const Bytes &Image, const std::vector<FfsInput> &Files, InsertStats *Stats) {
  CompressedDxe Found = FindCompressedDxe(Image);
  InsertStats St;
  St.DxeFreeBefore = Found.Dxe.FreeSpace();
  St.OuterFreeBefore = Found.Volume.FreeSpace();
  St.Uncompressed = Found.Content.size();
  St.CompressedBefore = Found.Lzma.Size - Found.View.DataOffset;

  // Append the files to the DXE volume's free space, each 8-aligned; the free space is
  // all erase bytes, which is the padding.
  FvVolume &Dxe = Found.Dxe;
  // Points into Found.Content, which must not be resized while files are being copied in.
  uint8_t *DxeBytes = Found.Content.data() + Found.DxeOffset;
  size_t Off = Dxe.FreeOffset;
  for (const FfsInput &In : Files) {
    const std::string Name = In.Name.ToString();
    if (In.HeaderSize == sizeof(FFS_FILE_HEADER2) && !Dxe.Ffs3) {
      throw FvError("file " + Name + " has the large-file form, which the FFSv2 DXE volume cannot hold");
    }
    // Files added by earlier passes are in Dxe.Files as well, so the same GUID given twice in one
    // call is also refused.
    if (Dxe.Find(In.Name)) {
      throw FvError("file " + Name + " is already in the DXE volume");
    }
    const size_t Alignment = FileDataAlignment(In.File[offsetof(FFS_FILE_HEADER, Attributes)]);
    // Alignment applies to the file's data, not its header, and is measured from the start of the
    // volume. A 24-byte header at 0x1008 puts the data at 0x1020, which suits 16 but not 128. No
    // pad file is inserted to make it fit.
    if ((Off + In.HeaderSize) % Alignment) {
      throw FvError("file " + Name + " asks for " + std::to_string(Alignment) +
                    "-byte alignment of its data, " + "which its place at " + Hex(Off) +
                    " in the DXE volume does not give");
    }
    // Off can lie beyond the volume after rounding up, hence the guard on the subtraction in the
    // message.
    if (!RangeInside(Off, In.File.size(), Dxe.Length)) {
      throw FvError("not enough free space in the DXE volume for file " + Name + ": " +
                    std::to_string(In.File.size()) + " bytes needed, " +
                    std::to_string(Off > Dxe.Length ? 0 : Dxe.Length - Off) + " free");
    }
    std::memcpy(DxeBytes + Off, In.File.data(), In.File.size());
    // The input may carry the state for the other erase polarity. The header checksum still holds,
    // because the firmware volume format leaves the state byte out of it.
    DxeBytes[Off + offsetof(FFS_FILE_HEADER, State)] = StateByte(FILE_STATE_COMPLETE, Dxe.ErasePolarity);
    // Holds just what Find compares. Its sizes stay 0, so this entry must not be used to reach the
    // file's data.
    FvFile Added;
    Added.Offset = Off;
    Added.Name = In.Name;
    Added.Type = In.File[offsetof(FFS_FILE_HEADER, Type)];
    Dxe.Files.push_back(Added);
    Off = AlignUp(Off + In.File.size(), FILE_ALIGNMENT);
  }
  // Parsing the result again checks the added headers, the checksums and the remaining free space
  // before time is spent on compression.
  St.DxeFreeAfter = ParseVolume(DxeBytes, Dxe.Length, "the DXE volume with the files added").FreeSpace();
  Bytes Out = ReplaceCompressedContent(Image, Found, &St);
  if (Stats) {
    *Stats = St;
  }
  return Out;
}

// Image must be the one Found was made from, because Found's offsets are applied to it unchecked.
// Only Found.Content may differ from what the image holds.
Bytes ReplaceCompressedContent(const Bytes &Image, const CompressedDxe &Found, InsertStats *Stats) {
  InsertStats Ignored;
  InsertStats &St = Stats ? *Stats : Ignored;
  const auto Start = std::chrono::steady_clock::now();
  const Bytes Compressed = LzmaCompress(Found.Content);
  St.CompressSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  St.CompressedAfter = Compressed.size();

  // The file again, its sections as they were but the LZMA one rebuilt.
  const FvVolume &Outer = Found.Volume;
  const FvFile &F = Outer.Files[Found.FileIndex];
  const uint8_t *VolumeBytes = Image.data() + Found.VolumeOffset;
  const uint8_t *FileData = VolumeBytes + F.DataOffset();
  std::vector<Bytes> Sections;
  for (const FvSection &S : ParseSections(FileData, F.DataSize(), "the volume-image file")) {
    // The section is recognised by its offset, not its GUID, as the file could hold more than one
    // LZMA section.
    if (S.Offset == Found.Lzma.Offset) {
      // Bytes between the fixed fields and the data are carried over. With a 4-byte header and 20
      // bytes of fields, a data offset of 24 leaves none and 28 leaves four. ReadGuidDefined has
      // ruled out a negative length.
      const uint8_t *Extra = FileData + S.Offset + S.HeaderSize + sizeof(GUID_DEFINED_SECTION_FIELDS);
      const uint8_t *ExtraEnd = FileData + S.Offset + Found.View.DataOffset;
      Sections.push_back(GuidDefinedSection(Found.View.Definition, Found.View.Attributes,
                                            Bytes(Extra, ExtraEnd), Compressed));
    } else {
      Sections.push_back(Bytes(FileData + S.Offset, FileData + S.Offset + S.Size));
    }
  }
  Bytes NewFile = FfsFile(F.Name, F.Type, JoinSections(Sections), F.Attributes, Outer.ErasePolarity);
  if (NewFile.size() > MAX_SMALL_SIZE && !Outer.Ffs3) {
    throw FvError(
        "the recompressed volume-image file needs the large-file form, which its FFSv2 volume cannot hold");
  }

  // Lay the outer volume out again: what precedes the file, the file, then the files
  // after it moved by the change in size (a multiple of 8), then erase bytes.
  const size_t BlockStart = std::min(AlignUp(F.End(), FILE_ALIGNMENT), Outer.Length);
  // The block is everything from the next file up to the free space. It is empty when the
  // volume-image file is the last one, and the maximum keeps its length from wrapping.
  const size_t BlockEnd = std::max(BlockStart, Outer.FreeOffset);
  const size_t NewBlockStart = AlignUp(F.Offset + NewFile.size(), FILE_ALIGNMENT);
  // Alignment padding counts only if files follow. With a block from 0x2000 to 0x2800 and a new
  // start of 0x2100, 0x2900 bytes are needed; without a block, the end of the new file is enough.
  const size_t Needed =
      BlockEnd > BlockStart ? NewBlockStart + (BlockEnd - BlockStart) : F.Offset + NewFile.size();
  if (Needed > Outer.Length) {
    throw FvError("not enough free space in the volume at " + Hex(Found.VolumeOffset) +
                  " for the recompressed file: " + std::to_string(Needed - Outer.Length) + " bytes short");
  }
  for (const FvFile &After : Outer.Files) {
    const size_t Alignment = FileDataAlignment(After.Attributes);
    // Files behind the rebuilt one all move by the same distance, so each keeps its alignment only
    // if that distance is a multiple of it: a shift of 0x40 suits 16 but not 128. The difference
    // is taken larger minus smaller because the values are unsigned. Files in front do not move.
    if (After.Offset > F.Offset &&
        (NewBlockStart > BlockStart ? NewBlockStart - BlockStart : BlockStart - NewBlockStart) % Alignment) {
      throw FvError("file " + After.Name.ToString() + " after the volume-image file needs " +
                    std::to_string(Alignment) + "-byte alignment, which moving it would break");
    }
  }
  Bytes Out = Image;
  uint8_t *NewVolume = Out.data() + Found.VolumeOffset;
  // Erasing comes first, so that padding and the space left by a smaller file hold erase bytes.
  // The old content is still available for the copy below, which reads from Image and not from
  // Out.
  std::fill(NewVolume + F.Offset, NewVolume + Outer.Length, Outer.EraseByte());
  std::memcpy(NewVolume + F.Offset, NewFile.data(), NewFile.size());
  std::memcpy(NewVolume + NewBlockStart, VolumeBytes + BlockStart, BlockEnd - BlockStart);
  // The rewritten volume must parse cleanly before it is returned, which also yields its new free
  // space.
  St.OuterFreeAfter = ParseVolume(NewVolume, Outer.Length, "the rewritten volume").FreeSpace();
  return Out;
}

void WriteFileAtomically(const std::string &Path, const Bytes &Data) {
  // An empty string means success; anything else is the reason.
  const std::string Problem = WriteOutputFile(Path, Data.data(), Data.size());
  if (!Problem.empty()) {
    throw FvError("cannot write " + Path + ": " + Problem);
  }
}

Bytes ReadWholeFile(const std::string &Path) {
  Bytes Data;
  // The limit is passed to the reader, so an oversized input is reported as a problem and becomes
  // an FvError here.
  const std::string Problem = ReadBoundedFile(
      Path, MAX_INPUT_SIZE, "a firmware input (the size of the largest flash part)", &Data, true);
  if (!Problem.empty()) {
    throw FvError("cannot read " + Path + ": " + Problem);
  }
  return Data;
}

} // namespace df::fv
