// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image builder: firmware files appended to the DXE volume that sits, LZMA-compressed,
// in the firmware-volume-image file of a firmware image's FFSv2 volume (OVMF's layout),
// with every size and checksum around it rewritten.
#pragma once

#include <string>
#include <vector>

#include "FvVolume.h"

namespace df::fv {

struct InsertStats {
  size_t DxeFreeBefore = 0, DxeFreeAfter = 0;       // free bytes of the DXE volume
  size_t CompressedBefore = 0, CompressedAfter = 0; // LZMA data, header included
  size_t Uncompressed = 0;
  size_t OuterFreeBefore = 0, OuterFreeAfter = 0; // free bytes of the outer volume
  double CompressSeconds = 0;
};

// Throws FvError (and changes nothing) when the image has no FFSv2 volume, no volume
// image file with an LZMA section, no DXE volume inside, a damaged header, too little
// free space inside or outside, or a file whose GUID the DXE volume already holds.
Bytes InsertFiles(const Bytes &Image, const std::vector<FfsInput> &Files, InsertStats *Stats = nullptr);

// Where the compressed DXE volume sits in an image, for readers.
struct CompressedDxe {
  size_t VolumeOffset = 0; // of the outer volume in the image
  FvVolume Volume;         // the outer volume
  size_t FileIndex = 0;    // the volume-image file in Volume.Files
  FvSection Lzma;          // relative to the file's data
  GuidDefinedView View;    // of that section
  Bytes Content;           // decompressed
  size_t DxeOffset = 0;    // of the DXE volume in Content
  FvVolume Dxe;
};
CompressedDxe FindCompressedDxe(const Bytes &Image);
// Image with Found.Content compressed into the LZMA section again and the section, the
// file and its volume rewritten around it; fills the compression and outer-volume
// figures of Stats.
Bytes ReplaceCompressedContent(const Bytes &Image, const CompressedDxe &Found, InsertStats *Stats = nullptr);

// Every input of dffv (an image, a .ffs, a PE32 or raw file) ends up inside a firmware
// image, and images are made for flash parts of at most 64 MiB: nothing larger is read.
constexpr size_t MAX_INPUT_SIZE = 64 << 20;

// Writes Data beside Path and renames it into place (WriteOutputFile: only a regular or
// new file), so that a failure leaves no partial file; throws FvError with the reason.
void WriteFileAtomically(const std::string &Path, const Bytes &Data);
// A regular file of at most MAX_INPUT_SIZE (an empty one too); throws FvError naming the
// path and the reason (a directory, a device, a FIFO, too large).
Bytes ReadWholeFile(const std::string &Path);

} // namespace df::fv
