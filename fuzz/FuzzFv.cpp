// SPDX-License-Identifier: BSD-2-Clause-Patent
// dffv's readers on mutated firmware images (FuzzInputs.h: a raw image, the content of
// its LZMA section, or the LZMA data itself): `list` and `insert` of a small file.
// Each input is either refused with an FvError (anything else escaping, a crash, a
// sanitizer report or unbounded memory is a finding) or, for insert, yields an image in
// which the reader finds the inserted file and the DXE volume's other files again.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "FuzzInputs.h"
#include "FvList.h"
#include "ImageBuilder.h"

namespace {

using namespace df::fv;

[[noreturn]] void Finding(const std::string &What) {
  std::fprintf(stderr, "fuzz_dffv finding: %s\n", What.c_str());
  std::abort();
}

const Guid INSERTED = Guid::Parse("5B2A9E41-7C3D-4E8F-9A61-3D52C81E07B4");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Bytes Image;
  try {
    Image = df::fuzz::FuzzImage(Data, Size);
  } catch (const FvError &) {
    return 0; // the writer's refusal: no image to read
  }
  try {
    std::ostringstream Listing;
    ListImage(Image, Listing);
  } catch (const FvError &) {
  }
  static const FfsInput File = ReadFfs(FreeformFile(INSERTED, {{1, 2, 3}}), "inserted");
  Bytes Out;
  CompressedDxe Before;
  try {
    Before = FindCompressedDxe(Image);
    Out = InsertFiles(Image, {File});
  } catch (const FvError &) {
    return 0;
  }
  try {
    const CompressedDxe After = FindCompressedDxe(Out);
    if (After.Dxe.Find(INSERTED) == nullptr) {
      Finding("insert reported success but the file is not in the DXE volume");
    }
    for (const FvFile &F : Before.Dxe.Files) {
      if (!F.Deleted && F.Type != FILE_TYPE_PAD && After.Dxe.Find(F.Name) == nullptr) {
        Finding("insert lost file " + F.Name.ToString());
      }
    }
  } catch (const FvError &E) {
    Finding(std::string("insert wrote an image its own reader refuses: ") + E.what());
  }
  return 0;
}
