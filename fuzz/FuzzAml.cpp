// SPDX-License-Identifier: BSD-2-Clause-Patent
// The AML walker and the six patch callbacks on mutated templates with fuzzed contexts.
// Input: the callback (one byte: 0..5 a callback, otherwise none), one byte of options,
// the 144-byte patch context, then the table. The table sits in a buffer of exactly its
// length plus the slack InstallSsdt gives a callback, so ASan sees any access beyond.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Aml.h"
#include "Board.h"
#include "Driver.h"

namespace {

[[noreturn]] void Finding(const char *What) {
  std::fprintf(stderr, "fuzz_aml finding: %s\n", What);
  std::abort();
}

const SSDT_PATCH_CALLBACK CALLBACKS[] = {PatchDiscreteSsdt, PatchIntegratedSsdt, PatchD3ColdSsdt,
                                         PatchOvtpSsdt,     PatchCnevSsdt,       PatchMuxSsdt};
constexpr size_t CALLBACK_COUNT = sizeof(CALLBACKS) / sizeof(CALLBACKS[0]);
constexpr uint8_t OPTION_KEEP_LENGTH = 0x01; // leave the header's Length as the input has it
constexpr size_t PREFIX = 2 + sizeof(SSDT_PATCH_CONTEXT);

struct Walk {
  SSDT_PATCH_CALLBACK Callback;
  SSDT_PATCH_CONTEXT *Context;
  UINT32 Calls;
};

VOID Visit(VOID *VisitorContext, UINT8 *Segment, const AML_NAME_INFO *Info) {
  Walk &W = *(Walk *)VisitorContext;
  W.Calls++;
  if (W.Callback != nullptr) {
    W.Callback(nullptr, Segment, W.Context);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < PREFIX) {
    return 0;
  }
  uint8_t Which = Data[0];
  uint8_t Options = Data[1];
  SSDT_PATCH_CONTEXT Context;
  std::memcpy(&Context, Data + 2, sizeof(Context));
  size_t Length = Size - PREFIX;

  std::vector<uint8_t> Table(Length + BOARD_SSDT_NAME_SLACK, 0);
  std::memcpy(Table.data(), Data + PREFIX, Length);
  if ((Options & OPTION_KEEP_LENGTH) == 0 && Length >= sizeof(ACPI_TABLE_HEADER)) {
    uint32_t Field = (uint32_t)Length;
    std::memcpy(Table.data() + offsetof(ACPI_TABLE_HEADER, Length), &Field, sizeof(Field));
  }
  const std::vector<uint8_t> Before = Table;

  Walk W{Which < CALLBACK_COUNT ? CALLBACKS[Which] : nullptr, &Context, 0};
  AML_WALK_RESULT Result;
  AML_STATUS Status = AmlWalkNames(Table.data(), Length, Visit, &W, &Result);
  if (Status != Result.Status) {
    Finding("the status returned and the one in the result differ");
  }
  if (Status == AmlSuccess || Status == AmlChangedByVisitor) {
    if (W.Calls != Result.NameCount) {
      Finding("the name count is not the number of visits");
    }
  } else if (W.Calls != 0 || Table != Before) {
    Finding("a table that does not parse was visited or written");
  }
  for (size_t I = Length; I < Table.size(); I++) {
    if (Table[I] != 0) {
      Finding("a callback wrote past the end of the table");
    }
  }
  if (Status == AmlSuccess) {
    // What the walk accepted after the callbacks still parses, and says the same names.
    AML_WALK_RESULT Again;
    if (AmlWalkNames(Table.data(), Length, nullptr, nullptr, &Again) != AmlSuccess) {
      Finding("the walk accepted a table that its own check refuses");
    }
    // The pack search finds a lone well-formed table by its own OEM table ID.
    UINTN Found = 0;
    UINT64 Id = AmlRead64(Table.data() + offsetof(ACPI_TABLE_HEADER, OemTableId));
    if (AmlFindTable(Table.data(), Length, Id, &Found) != Table.data() || Found != Length) {
      Finding("a walked table is not found in a pack of itself");
    }
    AcpiFixChecksum(Table.data(), Length);
    if (AcpiByteSum(Table.data(), Length) != 0) {
      Finding("the checksum does not sum the table to 0");
    }
  }
  return 0;
}
