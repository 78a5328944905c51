// SPDX-License-Identifier: BSD-2-Clause-Patent
// ACPI table helpers of the platform side: finding an SSDT template by OEM table ID in
// a pack of concatenated tables, walking an AML term list for its name segments, and
// the table checksum. Freestanding; every read is bounded by the buffer it is given.
#pragma once

#include "PlatformTable.h"
#include "Signature.h"
#include "Uefi.h"

struct PACKED ACPI_TABLE_HEADER {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT8 OemTableId[8];
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
static_assert(offsetof(ACPI_TABLE_HEADER, Length) == 4, "Length");
static_assert(offsetof(ACPI_TABLE_HEADER, Checksum) == 9, "Checksum");
static_assert(offsetof(ACPI_TABLE_HEADER, OemId) == 10, "OemId");
static_assert(offsetof(ACPI_TABLE_HEADER, OemTableId) == 16, "OemTableId");
static_assert(offsetof(ACPI_TABLE_HEADER, CreatorRevision) == 32, "CreatorRevision");
static_assert(sizeof(ACPI_TABLE_HEADER) == 36, "ACPI_TABLE_HEADER");

constexpr UINTN ACPI_NAME_SEGMENT_SIZE = 4;
constexpr UINT32 ACPI_SSDT_SIGNATURE = Signature32("SSDT");

// Little-endian loads from byte pointers; table images are not aligned.
inline UINT32 AmlRead32(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}
inline UINT64 AmlRead64(const UINT8 *Bytes) {
  return (UINT64)AmlRead32(Bytes) | ((UINT64)AmlRead32(Bytes + 4) << 32);
}

// The table at Offset in Pack (tables concatenated, each carrying its own length at
// offset 4), with its length in *TableLength; NULL when no whole table with a length of
// at least a header is there.
const UINT8 *AmlPackTable(const UINT8 *Pack, UINTN PackSize, UINTN Offset, UINTN *TableLength);

// The table in Pack whose OEM table ID equals OemTableId (eight characters in memory
// order), or NULL. A table whose length is too small or runs past the pack ends the
// search.
const UINT8 *AmlFindTable(const UINT8 *Pack, UINTN PackSize, UINT64 OemTableId, UINTN *TableLength);

// The byte that makes the sum of all Length bytes 0 is stored at offset 9.
VOID AcpiFixChecksum(UINT8 *Table, UINTN Length);
UINT8 AcpiByteSum(const UINT8 *Table, UINTN Length);

// ---- Term-list walker --------------------------------------------------------------------
enum AML_STATUS : UINT32 {
  AmlSuccess,
  AmlBadHeader,        // shorter than a header, or its Length disagrees with the buffer
  AmlTruncated,        // an object, a name or a package length runs past its end
  AmlBadPackageLength, // a package length past the end of the table or the enclosing object
  AmlUnknownOpcode,
  AmlBadName, // a name segment with characters AML does not allow
  AmlTooDeep,
  AmlTooManyMethods,
  AmlChangedByVisitor, // the visitor rewrote the table so that it no longer parses
};

enum AML_NAME_ROLE : UINT8 {
  AmlNameReference,   // a use of a name, including a Scope's target and path prefixes
  AmlNameDeclaration, // the segment an object is created under (Name, Method, Device, ...)
  AmlNameExternal,    // the segment an External declares
};

struct AML_NAME_INFO {
  UINT32 Offset; // of the segment in the table
  AML_NAME_ROLE Role;
  UINT16 DeclaringOp; // for declarations and externals: the opcode, 0x5Bxx for extended ones
};

constexpr UINT16 AML_EXT_OP(UINT8 Op) {
  return (UINT16)(0x5B00 | Op);
}

typedef VOID (*AML_NAME_VISITOR)(VOID *VisitorContext, UINT8 *Segment, const AML_NAME_INFO *Info);

struct AML_WALK_RESULT {
  AML_STATUS Status;
  UINT32 Offset;        // where the walk stopped on an error
  const CHAR8 *Message; // static text
  UINT32 NameCount;     // segments visited
};

// Walks the term list of the table in Table[0..Length) and calls Visitor for each name
// segment of every declaration and every reference, in table order. The table is parsed
// in full first: on any error the visitor is never called and nothing is written.
// The visitor may rewrite bytes in place; the walk re-checks the table afterwards and
// reports AmlChangedByVisitor if it no longer parses. Visitor may be NULL (check only).
AML_STATUS AmlWalkNames(UINT8 *Table, UINTN Length, AML_NAME_VISITOR Visitor, VOID *VisitorContext,
                        AML_WALK_RESULT *Result);
