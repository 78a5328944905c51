// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the dffv and import fuzzers and the seed writer share: how a fuzz input becomes
// a firmware image, and how it becomes a system tree on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace df::fuzz {

// ---- fuzz_dffv ----------------------------------------------------------------------
// The input's first byte says what the rest is:
//   IMAGE_RAW      a whole image, mutated as bytes (checksums stop most edits early)
//   IMAGE_CONTENT  the sections an LZMA section holds: compressed and wrapped in an
//                  image of OVMF's layout whose headers and checksums are all sound
//   IMAGE_LZMA     the LZMA data itself (13-byte header, stream), put into that image
//                  as it is: claims of any size, damaged streams
//   IMAGE_SEALED   as IMAGE_CONTENT, but first the header checksums of the volumes in
//                  the content and of the files in them are made right again, so
//                  mutated sizes, types, states and sections reach the file walk
constexpr uint8_t IMAGE_RAW = 0, IMAGE_CONTENT = 1, IMAGE_LZMA = 2, IMAGE_SEALED = 3, IMAGE_FORMS = 4;

// The image an input stands for; throws the writer's FvError when its parts cannot be
// written (a content too large for the volume).
std::vector<uint8_t> FuzzImage(const uint8_t *Data, size_t Size);
// OVMF's layout in small: a raw section, a PEI-like volume and the DXE volume with one
// driver file, as the sections of the LZMA section.
std::vector<uint8_t> SeedContent();

// ---- fuzz_import_dump -------------------------------------------------------------------
// The line between an input's lspci text and its acpidump text.
constexpr const char *DUMP_SPLIT = "\n--- acpidump ---\n";

// ---- fuzz_import ----------------------------------------------------------------------
// A tree is a list of entries, each: kind (one byte), path length (one byte), the path
// below ROOT, data length (two bytes, little-endian), the data (a file's bytes, a
// symlink's target). Paths and targets are bytes: any encoding, as Linux allows.
constexpr uint8_t ENTRY_FILE = 0, ENTRY_DIRECTORY = 1, ENTRY_SYMLINK = 2, ENTRY_FIFO = 3, ENTRY_KINDS = 4;
struct TreeEntry {
  uint8_t Kind = ENTRY_FILE;
  std::string Path;
  std::string Data;
};
std::vector<uint8_t> EncodeTree(const std::vector<TreeEntry> &Entries);
std::vector<TreeEntry> DecodeTree(const uint8_t *Data, size_t Size);
// Makes the entries under Root (an empty folder). An entry whose path leaves Root, or a
// symlink whose target would, is skipped: the tree stays the fuzzer's own.
void MakeTree(const std::string &Root, const std::vector<TreeEntry> &Entries);
// The entries of a folder on disk (files cut to MaxFileBytes), for seeds.
std::vector<TreeEntry> ReadTree(const std::string &Root, size_t MaxFileBytes);

// A private folder for a target's files, memory-backed where /dev/shm is (each run makes
// and removes files), removed when the fuzzer exits; "" when none could be made.
std::string MakeWorkFolder(const std::string &Target);

} // namespace df::fuzz
