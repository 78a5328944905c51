// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FvList.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Bounds.h"
#include "FvVolume.h"
#include "Lzma.h"

namespace df::fv {

namespace {

// Volumes nest inside sections inside files inside volumes; OVMF nests three deep. A
// deeper image is refused before the walk runs out of stack, and all its LZMA sections
// together decompress to at most LZMA_MAX_CONTENT, so nested compression cannot
// multiply memory.
constexpr int MAX_NESTING = 32; // listing levels: a volume and its files take two, a section one
// ListImage makes one of these and passes it by reference through the whole recursion, so sibling
// branches draw on one budget. A copy per level would give each branch the full amount again.
struct Walk {
  size_t DecompressLeft = LZMA_MAX_CONTENT;
};

void ListVolume(const uint8_t *Data, size_t Size, size_t Offset, int Depth, Walk &W, std::ostream &Out);

// Depth sets the indentation and also counts nesting. Any descent passes through here, so this one
// check bounds the mutual recursion with ListVolume. An outer volume at 0 has its sections at 2, a
// volume image among them is listed at 3, and that volume's sections at 5.
void ListSections(const uint8_t *Data, size_t Size, int Depth, Walk &W, std::ostream &Out) {
  if (Depth > MAX_NESTING) {
    throw FvError("sections nest more than " + std::to_string(MAX_NESTING) + " levels deep");
  }
  const std::string Indent(2 * Depth, ' ');
  for (const FvSection &S : ParseSections(Data, Size, "sections")) {
    const uint8_t *Body = Data + S.BodyOffset();
    Out << Indent << "section " << SectionTypeName(S.Type) << " size " << Hex(S.Size);
    if (S.Type == SECTION_USER_INTERFACE) {
      Out << " \"" << Ucs2ToAscii(Body, S.BodySize()) << "\"";
    }
    // The body starts with a 16-bit little-endian build number, then the text: bytes 01 02 give
    // build 513. A shorter body is listed without either.
    if (S.Type == SECTION_VERSION && S.BodySize() >= 2) {
      Out << " \"" << Ucs2ToAscii(Body + 2, S.BodySize() - 2) << "\" build " << (Body[0] | Body[1] << 8);
    }
    if (S.Type == SECTION_GUID_DEFINED) {
      GuidDefinedView View = ReadGuidDefined(Data + S.Offset, S, "a GUID-defined section");
      Out << " " << View.Definition.ToString();
      if (View.Definition == LZMA_SECTION_GUID) {
        // The remaining budget is the limit for this section, and its output is charged before the
        // recursion, so LZMA sections inside it see the reduced figure.
        Bytes Content =
            LzmaDecompress(Data + S.Offset + View.DataOffset, S.Size - View.DataOffset, W.DecompressLeft);
        W.DecompressLeft -= Content.size();
        Out << " LZMA, " << Content.size() << " bytes\n";
        ListSections(Content.data(), Content.size(), Depth + 1, W, Out);
        // The line has already been ended above, ahead of the nested listing.
        continue;
      }
    }
    Out << "\n";
    if (S.Type == SECTION_FIRMWARE_VOLUME_IMAGE) {
      ListVolume(Body, S.BodySize(), 0, Depth + 1, W, Out);
    }
  }
}

void ListVolume(const uint8_t *Data, size_t Size, size_t Offset, int Depth, Walk &W, std::ostream &Out) {
  const std::string Indent(2 * Depth, ' ');
  // Parsing comes before any output for this volume, so a damaged one throws without a line of its
  // own, though earlier lines are already in Out.
  FvVolume V = ParseVolume(Data, Size, "volume at " + Hex(Offset));
  Out << Indent << "volume " << Hex(Offset) << " " << (V.Ffs3 ? "FFSv3" : "FFSv2") << " "
      << (V.Name ? V.Name->ToString() : "(no name)") << " length " << Hex(V.Length) << " free "
      << Hex(V.FreeSpace()) << "\n";
  for (const FvFile &F : V.Files) {
    Out << Indent << "  file " << Hex(F.Offset) << " " << FileTypeName(F.Type) << " "
        << (F.Type == FILE_TYPE_PAD ? std::string("(pad)") : F.Name.ToString()) << " size " << Hex(F.Size);
    if (F.Deleted) {
      Out << " deleted\n";
      continue;
    }
    const uint8_t *FileData = Data + F.DataOffset();
    const bool HasSections = F.Type != FILE_TYPE_RAW && F.Type != FILE_TYPE_PAD;
    if (HasSections) {
      // The sections are walked here just for the UI name, which belongs on the file's own line;
      // ListSections walks them again for the tree below it.
      for (const FvSection &S : ParseSections(FileData, F.DataSize(), "file " + F.Name.ToString())) {
        if (S.Type == SECTION_USER_INTERFACE) {
          Out << " \"" << Ucs2ToAscii(FileData + S.BodyOffset(), S.BodySize()) << "\"";
        }
      }
    }
    Out << "\n";
    if (HasSections) {
      ListSections(FileData, F.DataSize(), Depth + 2, W, Out);
    }
  }
}

} // namespace

void ListImage(const Bytes &Image, std::ostream &Out) {
  bool Any = false;
  Walk W;
  for (size_t Off = 0; Off < Image.size();) {
    if (!LooksLikeVolume(Image.data() + Off, Image.size() - Off)) {
      Off += 0x1000;
      continue;
    }
    Any = true;
    FIRMWARE_VOLUME_HEADER H;
    std::memcpy(&H, Image.data() + Off, sizeof(H));
    Guid FileSystem;
    std::memcpy(FileSystem.Bytes.data(), H.FileSystemGuid, 16);
    // ParseVolume throws for other file systems, so those volumes get a single line from their
    // header instead.
    if (FileSystem == FFS_V2_GUID || FileSystem == FFS_V3_GUID) {
      ListVolume(Image.data() + Off, Image.size() - Off, Off, 0, W, Out);
    } else {
      Out << "volume " << Hex(Off) << " file system " << FileSystem.ToString() << " length "
          << Hex(H.FvLength) << " (not a firmware file system)\n";
    }
    // A zero length would keep Off in place forever, and one past the image leaves no place to
    // resume. The check also comes before the narrowing cast below.
    if (H.FvLength == 0 || !RangeInside(Off, H.FvLength, Image.size())) {
      break;
    }
    Off += (size_t)H.FvLength;
  }
  if (!Any) {
    throw FvError("the image holds no firmware volume");
  }
}

} // namespace df::fv
