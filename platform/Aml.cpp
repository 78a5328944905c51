// SPDX-License-Identifier: BSD-2-Clause-Patent
// AML term-list walker, table lookup in a pack, checksum. See Aml.h.
//
// The walker is a parser for the subset of AML that display SSDT templates use; what it
// does not know it refuses rather than skips, because a misparse would hand a callback
// a pointer to bytes that are not a name.
#include "Aml.h"

#include "Bounds.h"

// ---- Pack and checksum ----------------------------------------------------------------------

const UINT8 *AmlPackTable(const UINT8 *Pack, UINTN PackSize, UINTN Offset, UINTN *TableLength) {
  // The whole header must fit before its Length field is read. An Offset equal to PackSize fails
  // here too, which is how a scan over the pack learns that it has reached the end.
  if (Pack == nullptr || !RangeInside(Offset, sizeof(ACPI_TABLE_HEADER), PackSize)) {
    return nullptr;
  }
  const UINT8 *Table = Pack + Offset;
  UINTN Length = AmlRead32(Table + offsetof(ACPI_TABLE_HEADER, Length));
  // A length below the 36-byte header is refused, so a caller that steps by the returned length
  // always moves forward; a zero length would otherwise hold AmlFindTable at one offset for good.
  if (Length < sizeof(ACPI_TABLE_HEADER) || !RangeInside(Offset, Length, PackSize)) {
    return nullptr;
  }
  *TableLength = Length;
  return Table;
}

const UINT8 *AmlFindTable(const UINT8 *Pack, UINTN PackSize, UINT64 OemTableId, UINTN *TableLength) {
  UINTN Length = 0;
  // Each table's own length leads to the next one. With tables of 100 and 60 bytes in a 160-byte
  // pack, the offsets tried are 0, 100 and 160, and the last yields nullptr and ends the search.
  // If two tables share an ID, the first is returned.
  for (UINTN Offset = 0;; Offset += Length) {
    const UINT8 *Table = AmlPackTable(Pack, PackSize, Offset, &Length);
    if (Table == nullptr) {
      return nullptr;
    }
    // The ID is compared as a little-endian number, so its first character is the lowest byte of
    // OemTableId.
    if (AmlRead64(Table + offsetof(ACPI_TABLE_HEADER, OemTableId)) == OemTableId) {
      if (TableLength != nullptr) {
        *TableLength = Length;
      }
      return Table;
    }
  }
}

UINT8 AcpiByteSum(const UINT8 *Table, UINTN Length) {
  // The sum is kept to eight bits, so it wraps modulo 256, as the ACPI checksum requires.
  UINT8 Sum = 0;
  for (UINTN I = 0; I < Length; I++) {
    Sum = (UINT8)(Sum + Table[I]);
  }
  return Sum;
}

VOID AcpiFixChecksum(UINT8 *Table, UINTN Length) {
  constexpr UINTN At = offsetof(ACPI_TABLE_HEADER, Checksum);
  // A buffer of nine bytes or fewer has no checksum byte at offset 9 and is left untouched.
  if (Length <= At) {
    return;
  }
  // The old checksum is cleared first, or it would be counted in the new sum. If the other bytes
  // add up to 0xF0, the byte stored is 0x10 and the total wraps to 0.
  Table[At] = 0;
  Table[At] = (UINT8)(0 - AcpiByteSum(Table, Length));
}

// ---- Opcodes -----------------------------------------------------------------------------------
namespace {

constexpr UINT8 ZeroOp = 0x00;
constexpr UINT8 OneOp = 0x01;
constexpr UINT8 AliasOp = 0x06;
constexpr UINT8 NameOp = 0x08;
constexpr UINT8 BytePrefix = 0x0A;
constexpr UINT8 WordPrefix = 0x0B;
constexpr UINT8 DWordPrefix = 0x0C;
constexpr UINT8 StringPrefix = 0x0D;
constexpr UINT8 QWordPrefix = 0x0E;
constexpr UINT8 ScopeOp = 0x10;
constexpr UINT8 BufferOp = 0x11;
constexpr UINT8 PackageOp = 0x12;
constexpr UINT8 VarPackageOp = 0x13;
constexpr UINT8 MethodOp = 0x14;
constexpr UINT8 ExternalOp = 0x15;
constexpr UINT8 DualNamePrefix = 0x2E;
constexpr UINT8 MultiNamePrefix = 0x2F;
constexpr UINT8 ExtOpPrefix = 0x5B;
constexpr UINT8 RootChar = 0x5C;
constexpr UINT8 ParentPrefixChar = 0x5E;
constexpr UINT8 Local0Op = 0x60;
constexpr UINT8 Local7Op = 0x67;
constexpr UINT8 Arg0Op = 0x68;
constexpr UINT8 Arg6Op = 0x6E;
constexpr UINT8 IfOp = 0xA0;
constexpr UINT8 ElseOp = 0xA1;
constexpr UINT8 WhileOp = 0xA2;
constexpr UINT8 OnesOp = 0xFF;

// Extended (0x5B-prefixed) opcodes.
constexpr UINT8 MutexOp = 0x01;
constexpr UINT8 EventOp = 0x02;
constexpr UINT8 StallOp = 0x21;
constexpr UINT8 SleepOp = 0x22;
constexpr UINT8 RevisionOp = 0x30;
constexpr UINT8 DebugOp = 0x31;
constexpr UINT8 OpRegionOp = 0x80;
constexpr UINT8 DeviceOp = 0x82;
constexpr UINT8 PowerResOp = 0x84;
constexpr UINT8 ThermalZoneOp = 0x85;

// The ACPI object type number for a method; only externals of this type carry an argument count
// that matters to the walk.
constexpr UINT8 ExternalMethodType = 8;
constexpr UINT8 MethodArgCountMask = 0x07;

// Operand kinds of the plain operators: t TermArg, s SuperName, r Target (SuperName or
// NullName).
struct OPERATOR {
  UINT8 Op;
  const CHAR8 *Operands;
};
// ParseOperands reads each operand string from left to right, so its order must match the byte
// order of the encoding. A wrong letter or count shifts everything parsed after it. Compound
// comparisons need no entries: LNotEqual is encoded as 0x92 0x93, which parses as LNot with an
// LEqual as its operand.
constexpr OPERATOR Operators[] = {
    {0x70, "ts"},   // Store
    {0x71, "s"},    // RefOf
    {0x72, "ttr"},  // Add
    {0x73, "ttr"},  // Concatenate
    {0x74, "ttr"},  // Subtract
    {0x75, "s"},    // Increment
    {0x76, "s"},    // Decrement
    {0x77, "ttr"},  // Multiply
    {0x78, "ttrr"}, // Divide
    {0x79, "ttr"},  // ShiftLeft
    {0x7A, "ttr"},  // ShiftRight
    {0x7B, "ttr"},  // And
    {0x7C, "ttr"},  // NAnd
    {0x7D, "ttr"},  // Or
    {0x7E, "ttr"},  // NOr
    {0x7F, "ttr"},  // XOr
    {0x80, "tr"},   // Not
    {0x83, "t"},    // DerefOf
    {0x86, "st"},   // Notify
    {0x87, "s"},    // SizeOf
    {0x88, "ttr"},  // Index
    {0x8E, "s"},    // ObjectType
    {0x90, "tt"},   // LAnd
    {0x91, "tt"},   // LOr
    {0x92, "t"},    // LNot
    {0x93, "tt"},   // LEqual
    {0x94, "tt"},   // LGreater
    {0x95, "tt"},   // LLess
    {0x96, "tr"},   // ToBuffer
    {0x99, "tr"},   // ToInteger
    {0x9D, "ts"},   // CopyObject
    {0xA3, ""},     // Noop
    {0xA4, "t"},    // Return
    {0xA5, ""},     // Break
};
constexpr OPERATOR ExtOperators[] = {
    {StallOp, "t"},
    {SleepOp, "t"},
};

// Limits recursion, and so stack use, across ParseTermObj, ParseTermArg and ParsePackageElements,
// which share one counter in PARSER.
constexpr UINTN MaxDepth = 48;
constexpr UINTN MaxMethods = 128;

// Keyed by the last name segment alone: methods of the same name in different scopes share one
// entry, and the count seen latest in the table applies.
struct METHOD_ARITY {
  UINT32 Name; // last segment as the template has it
  UINT8 ArgCount;
};

// State shared by all the parse functions. Each takes a Limit, the end of the innermost enclosing
// object, and keeps Pos at or below it. On success Pos stands just past what was consumed; a false
// return means that Fail has already recorded the error.
struct PARSER {
  UINT8 *Table;
  UINT32 Length;
  UINT32 Pos;
  AML_NAME_VISITOR Visitor;
  VOID *VisitorContext;
  UINT32 Depth;
  UINT32 NameCount;
  AML_STATUS Status;
  UINT32 ErrorOffset;
  const CHAR8 *Message;
  UINT32 MethodCount;
  METHOD_ARITY Method[MaxMethods];
};

// Keeps the first error only, so callers further up can pass false along without overwriting the
// cause. The offset is taken from Pos, which is why several callers step Pos back to the offending
// byte first. It returns false so that it can end a parse function directly.
bool Fail(PARSER &P, AML_STATUS Status, const CHAR8 *Message) {
  if (P.Status == AmlSuccess) {
    P.Status = Status;
    P.ErrorOffset = P.Pos;
    P.Message = Message;
  }
  return false;
}

bool ReadByte(PARSER &P, UINT32 Limit, UINT8 *Byte) {
  if (P.Pos >= Limit) {
    return Fail(P, AmlTruncated, "object runs past its end");
  }
  *Byte = P.Table[P.Pos++];
  return true;
}

bool Skip(PARSER &P, UINT32 Limit, UINT32 Count) {
  if (!RangeInside(P.Pos, Count, Limit)) {
    return Fail(P, AmlTruncated, "object runs past its end");
  }
  P.Pos += Count;
  return true;
}

// PkgLength: the lead byte's bits 6..7 count the bytes that follow; the length counts
// itself and ends the object it opens.
bool ParsePkgLength(PARSER &P, UINT32 Limit, UINT32 *End) {
  UINT32 Start = P.Pos;
  UINT8 Lead;
  if (!ReadByte(P, Limit, &Lead)) {
    return false;
  }
  UINT32 Follow = Lead >> 6;
  UINT32 Length;
  if (Follow == 0) {
    // The one-byte form uses all six low bits, so it covers lengths up to 63.
    Length = Lead & 0x3F;
  } else {
    if ((Lead & 0x30) != 0) {
      P.Pos = Start;
      return Fail(P, AmlBadPackageLength, "package length with reserved bits set");
    }
    Length = Lead & 0x0F;
    for (UINT32 I = 0; I < Follow; I++) {
      UINT8 Byte;
      if (!ReadByte(P, Limit, &Byte)) {
        return false;
      }
      // The lead byte gives the low four bits and each following byte the next eight. For 0x42
      // 0x10, Follow is 1 and the length is 0x02 | (0x10 << 4) = 0x102, or 258 bytes. Three
      // following bytes give 28 bits, which fit in UINT32.
      Length |= (UINT32)Byte << (4 + 8 * I);
    }
  }
  // A length that does not cover its own bytes would put End before Pos and break the rule that
  // Pos never exceeds the limit. A single byte 0x01 passes and describes an object with no
  // content.
  if (Length < Follow + 1) {
    P.Pos = Start;
    return Fail(P, AmlBadPackageLength, "package length shorter than itself");
  }
  // Checking against the enclosing Limit, not just the table, keeps a child object from reaching
  // past its parent.
  if (!RangeInside(Start, Length, Limit)) {
    P.Pos = Start;
    return Fail(P, AmlBadPackageLength, "package length past the end of the table or enclosing object");
  }
  *End = Start + Length;
  return true;
}

bool IsLeadNameChar(UINT8 C) {
  return (C >= 'A' && C <= 'Z') || C == '_';
}
bool IsNameChar(UINT8 C) {
  return IsLeadNameChar(C) || (C >= '0' && C <= '9');
}
// ZeroOp is left out although it can encode a NullName: in term position the same byte is the
// integer zero, so the places that accept a NullName test for it themselves.
bool IsNameStart(UINT8 C) {
  return C == RootChar || C == ParentPrefixChar || C == DualNamePrefix || C == MultiNamePrefix ||
         IsLeadNameChar(C);
}

bool ParseSegment(PARSER &P, UINT32 Limit, AML_NAME_ROLE Role, UINT16 DeclaringOp, UINT32 *Original) {
  // The subtraction cannot wrap, because Pos never exceeds Limit.
  if (Limit - P.Pos < ACPI_NAME_SEGMENT_SIZE) {
    return Fail(P, AmlTruncated, "name segment runs past its end");
  }
  UINT8 *Segment = P.Table + P.Pos;
  // All four characters are checked before the visitor is called, so it receives only well-formed
  // segments.
  if (!IsLeadNameChar(Segment[0]) || !IsNameChar(Segment[1]) || !IsNameChar(Segment[2]) ||
      !IsNameChar(Segment[3])) {
    return Fail(P, AmlBadName, "invalid name segment");
  }
  *Original = AmlRead32(Segment);
  // The segment was copied to *Original above because the visitor may rewrite it. Method argument
  // counts are stored and looked up by that earlier value, so a rename during the pass does not
  // change how later calls are parsed.
  if (P.Visitor != nullptr) {
    AML_NAME_INFO Info{P.Pos, Role, DeclaringOp};
    P.Visitor(P.VisitorContext, Segment, &Info);
  }
  P.NameCount++;
  P.Pos += ACPI_NAME_SEGMENT_SIZE;
  return true;
}

// NameString: optional root or parent prefixes, then a NullName, one segment, or a dual
// or multi name path. Role applies to the last segment; the others are references to the
// scopes on the way. *Last gets the last segment as it was before the visitor saw it
// (0 for NullName).
bool ParseNameString(PARSER &P, UINT32 Limit, AML_NAME_ROLE Role, UINT16 DeclaringOp, UINT32 *Last) {
  UINT8 C;
  if (!ReadByte(P, Limit, &C)) {
    return false;
  }
  // Either one root character or a run of parent prefixes is accepted, not a mix: a parent prefix
  // after the root character falls through to ParseSegment and is refused as a bad name.
  if (C == RootChar) {
    if (!ReadByte(P, Limit, &C)) {
      return false;
    }
  } else {
    while (C == ParentPrefixChar) {
      if (!ReadByte(P, Limit, &C)) {
        return false;
      }
    }
  }
  UINT32 Count;
  if (C == ZeroOp) {
    *Last = 0;
    return true;
  } else if (C == DualNamePrefix) {
    Count = 2;
  } else if (C == MultiNamePrefix) {
    UINT8 SegCount;
    if (!ReadByte(P, Limit, &SegCount)) {
      return false;
    }
    if (SegCount == 0) {
      // Steps back so that the error offset points at the count byte.
      P.Pos--;
      return Fail(P, AmlBadName, "multi-name path with no segments");
    }
    Count = SegCount;
  } else {
    // The byte just read is already the first character of the only segment, so it is given back
    // for ParseSegment.
    P.Pos--;
    Count = 1;
  }
  // Last is overwritten on each turn and ends as the final segment. For a declaration of
  // \_SB_.PCI0, encoded as 0x5C 0x2E and eight characters, _SB_ is visited as a reference with
  // opcode 0, then PCI0 with the caller's role and opcode.
  for (UINT32 I = 0; I < Count; I++) {
    bool IsLast = I + 1 == Count;
    if (!ParseSegment(P, Limit, IsLast ? Role : AmlNameReference, IsLast ? DeclaringOp : 0, Last)) {
      return false;
    }
  }
  return true;
}

bool RememberMethod(PARSER &P, UINT32 Name, UINT8 ArgCount) {
  for (UINT32 I = 0; I < P.MethodCount; I++) {
    if (P.Method[I].Name == Name) {
      P.Method[I].ArgCount = ArgCount;
      return true;
    }
  }
  // Dropping the method instead would make later calls to it parse with no arguments, and the walk
  // would lose its place in the bytes.
  if (P.MethodCount == MaxMethods) {
    return Fail(P, AmlTooManyMethods, "too many methods to track");
  }
  P.Method[P.MethodCount++] = METHOD_ARITY{Name, ArgCount};
  return true;
}

// A name in term position invokes a method declared (or External'd) earlier in the table
// with that many arguments; any other name is a plain reference.
UINT8 MethodArgCount(const PARSER &P, UINT32 Name) {
  for (UINT32 I = 0; I < P.MethodCount; I++) {
    if (P.Method[I].Name == Name) {
      return P.Method[I].ArgCount;
    }
  }
  return 0;
}

bool ParseTermArg(PARSER &P, UINT32 Limit);
bool ParseTermList(PARSER &P, UINT32 End);

// Counts one level of nesting for the lifetime of a scope. The constructor increments even when
// the limit is exceeded, so the destructor's decrement balances on every return path. The 49th
// level is the first with Ok false.
struct DEPTH_GUARD {
  PARSER &P;
  bool Ok;
  explicit DEPTH_GUARD(PARSER &Parser) : P(Parser), Ok(++Parser.Depth <= MaxDepth) {}
  ~DEPTH_GUARD() { P.Depth--; }
};

bool ParseString(PARSER &P, UINT32 Limit) {
  for (;;) {
    UINT8 C;
    if (!ReadByte(P, Limit, &C)) {
      return false;
    }
    if (C == 0) {
      return true;
    }
    if (C > 0x7F) {
      P.Pos--;
      return Fail(P, AmlUnknownOpcode, "string with a non-ASCII character");
    }
  }
}

// DataObject and the parts of TermArg that are data: integers, strings, buffers and
// packages. *Handled is false when the opcode is none of them.
bool ParseDataObject(PARSER &P, UINT32 Limit, bool *Handled);

// Packages nest through ParseDataObject without a TermArg between them, so this path
// carries the depth bound of its own.
bool ParsePackageElements(PARSER &P, UINT32 End) {
  DEPTH_GUARD Guard(P);
  if (!Guard.Ok) {
    return Fail(P, AmlTooDeep, "objects nested too deeply");
  }
  while (P.Pos < End) {
    // A name inside a package is only a reference, even when it names a known method, so no
    // arguments are read after it.
    if (IsNameStart(P.Table[P.Pos])) {
      UINT32 Last;
      if (!ParseNameString(P, End, AmlNameReference, 0, &Last)) {
        return false;
      }
      continue;
    }
    bool Handled;
    if (!ParseDataObject(P, End, &Handled)) {
      return false;
    }
    if (!Handled) {
      return Fail(P, AmlUnknownOpcode, "unknown opcode in a package");
    }
  }
  return true;
}

bool ParseDataObject(PARSER &P, UINT32 Limit, bool *Handled) {
  *Handled = true;
  // Remembered so that an opcode not handled here can be given back whole, prefix included, for
  // the caller to dispatch again.
  UINT32 Start = P.Pos;
  UINT8 Op;
  if (!ReadByte(P, Limit, &Op)) {
    return false;
  }
  switch (Op) {
  case ZeroOp:
  case OneOp:
  case OnesOp:
    return true;
  case BytePrefix:
    return Skip(P, Limit, 1);
  case WordPrefix:
    return Skip(P, Limit, 2);
  case DWordPrefix:
    return Skip(P, Limit, 4);
  case QWordPrefix:
    return Skip(P, Limit, 8);
  case StringPrefix:
    return ParseString(P, Limit);
  case BufferOp: {
    UINT32 End;
    // The buffer's size is itself a term and may contain names, so it is parsed rather than
    // skipped.
    if (!ParsePkgLength(P, Limit, &End) || !ParseTermArg(P, End)) {
      return false;
    }
    // The initializer is raw data in which any byte may look like an opcode or a name. Jumping to
    // End keeps it away from the visitor.
    P.Pos = End; // the byte list
    return true;
  }
  case PackageOp: {
    UINT32 End;
    // The one-byte element count is skipped; the package length decides where the elements end.
    return ParsePkgLength(P, Limit, &End) && Skip(P, End, 1) && ParsePackageElements(P, End);
  }
  case VarPackageOp: {
    UINT32 End;
    return ParsePkgLength(P, Limit, &End) && ParseTermArg(P, End) && ParsePackageElements(P, End);
  }
  case ExtOpPrefix: {
    UINT8 Ext;
    if (!ReadByte(P, Limit, &Ext)) {
      return false;
    }
    // Revision is the one extended opcode treated as data. The others leave the switch and are
    // rewound below.
    if (Ext == RevisionOp) {
      return true;
    }
    break;
  }
  default:
    break;
  }
  P.Pos = Start;
  *Handled = false;
  return true;
}

bool IsLocalOrArg(UINT8 Op) {
  return (Op >= Local0Op && Op <= Local7Op) || (Op >= Arg0Op && Op <= Arg6Op);
}

bool ParseOperands(PARSER &P, UINT32 Limit, const CHAR8 *Operands);

// SuperName: a local, an argument, Debug, a name (never an invocation here), or one of the
// reference-yielding operators.
bool ParseSuperName(PARSER &P, UINT32 Limit) {
  if (P.Pos >= Limit) {
    return Fail(P, AmlTruncated, "object runs past its end");
  }
  UINT8 Op = P.Table[P.Pos];
  if (IsLocalOrArg(Op)) {
    P.Pos++;
    return true;
  }
  // Debug takes two bytes, so the second is looked at only when the limit leaves room for it.
  if (Op == ExtOpPrefix && Limit - P.Pos >= 2 && P.Table[P.Pos + 1] == DebugOp) {
    P.Pos += 2;
    return true;
  }
  if (IsNameStart(Op)) {
    UINT32 Last;
    return ParseNameString(P, Limit, AmlNameReference, 0, &Last);
  }
  constexpr UINT8 RefOfOp = 0x71, DerefOfOp = 0x83, IndexOp = 0x88;
  // Pos still stands on the operator, so ParseTermArg reads it with its operands and counts the
  // nesting level.
  if (Op == RefOfOp || Op == DerefOfOp || Op == IndexOp) {
    return ParseTermArg(P, Limit);
  }
  return Fail(P, AmlUnknownOpcode, "unknown opcode where a name or local was expected");
}

bool ParseTarget(PARSER &P, UINT32 Limit) {
  // A zero byte here is a NullName, meaning that the result is not stored. It has to be tested
  // first, since ParseSuperName refuses it.
  if (P.Pos < Limit && P.Table[P.Pos] == ZeroOp) {
    P.Pos++;
    return true;
  }
  return ParseSuperName(P, Limit);
}

bool ParseOperands(PARSER &P, UINT32 Limit, const CHAR8 *Operands) {
  // Store(One, Local0) is 0x70 0x01 0x60: the caller consumes 0x70, then "ts" takes 0x01 as a term
  // and 0x60 as a super name. An empty string, as for Noop and Break, consumes nothing.
  for (const CHAR8 *K = Operands; *K != 0; K++) {
    bool Ok = *K == 't'   ? ParseTermArg(P, Limit)
              : *K == 's' ? ParseSuperName(P, Limit)
                          : ParseTarget(P, Limit);
    if (!Ok) {
      return false;
    }
  }
  return true;
}

const OPERATOR *FindOperator(const OPERATOR *Table, UINTN Count, UINT8 Op) {
  for (UINTN I = 0; I < Count; I++) {
    if (Table[I].Op == Op) {
      return &Table[I];
    }
  }
  return nullptr;
}

bool ParseTermArg(PARSER &P, UINT32 Limit) {
  DEPTH_GUARD Guard(P);
  if (!Guard.Ok) {
    return Fail(P, AmlTooDeep, "objects nested too deeply");
  }
  if (P.Pos >= Limit) {
    return Fail(P, AmlTruncated, "object runs past its end");
  }
  UINT8 Op = P.Table[P.Pos];
  if (IsLocalOrArg(Op)) {
    P.Pos++;
    return true;
  }
  if (IsNameStart(Op)) {
    UINT32 Last;
    if (!ParseNameString(P, Limit, AmlNameReference, 0, &Last)) {
      return false;
    }
    // AML does not encode the number of arguments at a call, so it has to come from the
    // declarations passed so far. A NullName gives Last as 0.
    UINT8 Args = MethodArgCount(P, Last);
    // Each argument is a full term and may itself be a call with arguments of its own.
    for (UINT8 I = 0; I < Args; I++) {
      if (!ParseTermArg(P, Limit)) {
        return false;
      }
    }
    return true;
  }
  bool Handled;
  if (!ParseDataObject(P, Limit, &Handled)) {
    return false;
  }
  if (Handled) {
    return true;
  }
  // ParseDataObject has rewound, so Pos is back on the prefix and Op still describes the byte
  // there.
  if (Op == ExtOpPrefix) {
    if (Limit - P.Pos >= 2) {
      UINT8 Ext = P.Table[P.Pos + 1];
      if (Ext == DebugOp) {
        P.Pos += 2;
        return true;
      }
      const OPERATOR *Found = FindOperator(ExtOperators, sizeof(ExtOperators) / sizeof(ExtOperators[0]), Ext);
      if (Found != nullptr) {
        P.Pos += 2;
        return ParseOperands(P, Limit, Found->Operands);
      }
    }
    // Pos has not moved, so the error offset is that of the prefix byte.
    return Fail(P, AmlUnknownOpcode, "unknown extended opcode");
  }
  const OPERATOR *Found = FindOperator(Operators, sizeof(Operators) / sizeof(Operators[0]), Op);
  if (Found == nullptr) {
    return Fail(P, AmlUnknownOpcode, "unknown opcode");
  }
  P.Pos++;
  return ParseOperands(P, Limit, Found->Operands);
}

bool ParseExtTermObj(PARSER &P, UINT32 Limit, bool *Handled) {
  *Handled = true;
  UINT32 Start = P.Pos;
  UINT8 Ext;
  if (!Skip(P, Limit, 1) || !ReadByte(P, Limit, &Ext)) {
    return false;
  }
  // The visitor receives the two-byte form, for example 0x5B82 for a Device, which keeps extended
  // opcodes apart from the one-byte ones.
  UINT16 Op = AML_EXT_OP(Ext);
  UINT32 End, Last;
  switch (Ext) {
  case DeviceOp:
  case ThermalZoneOp:
    // The && chain follows the byte order of the encoding and stops at the first failure. After
    // the package length, End replaces Limit for everything inside the object.
    return ParsePkgLength(P, Limit, &End) && ParseNameString(P, End, AmlNameDeclaration, Op, &Last) &&
           ParseTermList(P, End);
  case PowerResOp:
    // SystemLevel byte, ResourceOrder word
    return ParsePkgLength(P, Limit, &End) && ParseNameString(P, End, AmlNameDeclaration, Op, &Last) &&
           Skip(P, End, 3) && ParseTermList(P, End);
  case MutexOp:
    // The skipped byte holds the mutex's sync flags.
    return ParseNameString(P, Limit, AmlNameDeclaration, Op, &Last) && Skip(P, Limit, 1);
  case EventOp:
    return ParseNameString(P, Limit, AmlNameDeclaration, Op, &Last);
  case OpRegionOp:
    // After the name come the address space byte, then the region's offset and length, which are
    // terms and may refer to other names.
    return ParseNameString(P, Limit, AmlNameDeclaration, Op, &Last) && Skip(P, Limit, 1) &&
           ParseTermArg(P, Limit) && ParseTermArg(P, Limit);
  default:
    // Statements such as Sleep end up here. Rewinding to the prefix lets ParseTermObj fall through
    // to ParseTermArg, which either knows the opcode or refuses it.
    P.Pos = Start;
    *Handled = false;
    return true;
  }
}

bool ParseTermObj(PARSER &P, UINT32 Limit) {
  DEPTH_GUARD Guard(P);
  if (!Guard.Ok) {
    return Fail(P, AmlTooDeep, "objects nested too deeply");
  }
  // Read without a bounds check: the caller must ensure that Pos is below Limit, as the loop in
  // ParseTermList does.
  UINT8 Op = P.Table[P.Pos];
  UINT32 End, Last;
  switch (Op) {
  case NameOp: {
    P.Pos++;
    if (!ParseNameString(P, Limit, AmlNameDeclaration, NameOp, &Last)) {
      return false;
    }
    // ParseDataObject does not accept names, so a name used as the value has to be caught before
    // it is called.
    if (P.Pos < Limit && IsNameStart(P.Table[P.Pos])) {
      return ParseNameString(P, Limit, AmlNameReference, 0, &Last); // a reference as the value
    }
    bool Handled;
    if (!ParseDataObject(P, Limit, &Handled)) {
      return false;
    }
    return Handled || Fail(P, AmlUnknownOpcode, "unknown opcode as a Name's value");
  }
  case AliasOp:
    P.Pos++;
    // The encoding puts the existing object first and the new name second, hence a reference
    // followed by a declaration.
    return ParseNameString(P, Limit, AmlNameReference, 0, &Last) &&
           ParseNameString(P, Limit, AmlNameDeclaration, AliasOp, &Last);
  case ScopeOp:
    P.Pos++;
    // Scope reopens an existing object, so its name is a reference and not a declaration.
    return ParsePkgLength(P, Limit, &End) && ParseNameString(P, End, AmlNameReference, 0, &Last) &&
           ParseTermList(P, End);
  case MethodOp: {
    P.Pos++;
    UINT8 Flags;
    // The count is recorded before the body is parsed, so a method that calls itself is read
    // correctly. It is the low three bits of the flags: 0x0A & 0x07 gives two arguments, and the
    // other bits are ignored.
    return ParsePkgLength(P, Limit, &End) && ParseNameString(P, End, AmlNameDeclaration, MethodOp, &Last) &&
           ReadByte(P, End, &Flags) && RememberMethod(P, Last, Flags & MethodArgCountMask) &&
           ParseTermList(P, End);
  }
  case ExternalOp: {
    P.Pos++;
    UINT8 Type, Args;
    if (!ParseNameString(P, Limit, AmlNameExternal, ExternalOp, &Last) || !ReadByte(P, Limit, &Type) ||
        !ReadByte(P, Limit, &Args)) {
      return false;
    }
    // For externals of other types the argument byte is consumed but not recorded, so their names
    // stay plain references.
    return Type != ExternalMethodType || RememberMethod(P, Last, Args & MethodArgCountMask);
  }
  case IfOp:
  case WhileOp:
    P.Pos++;
    return ParsePkgLength(P, Limit, &End) && ParseTermArg(P, End) && ParseTermList(P, End);
  case ElseOp:
    P.Pos++;
    return ParsePkgLength(P, Limit, &End) && ParseTermList(P, End);
  case ExtOpPrefix: {
    bool Handled;
    if (!ParseExtTermObj(P, Limit, &Handled)) {
      return false;
    }
    if (Handled) {
      return true;
    }
    break;
  }
  default:
    break;
  }
  // Whatever is not a declaration or a block is read as an expression, which covers operators used
  // as statements and method calls.
  return ParseTermArg(P, Limit);
}

bool ParseTermList(PARSER &P, UINT32 End) {
  // Each object is limited by End, so on success Pos lands exactly on End and the enclosing list
  // can continue from there.
  while (P.Pos < End) {
    if (!ParseTermObj(P, End)) {
      return false;
    }
  }
  return true;
}

// Every field that a pass relies on is reset, including the method table, so one PARSER can serve
// several passes and no argument count carries over from an earlier one.
AML_STATUS RunPass(PARSER &P, UINT8 *Table, UINT32 Length, AML_NAME_VISITOR Visitor, VOID *VisitorContext) {
  P.Table = Table;
  P.Length = Length;
  P.Pos = sizeof(ACPI_TABLE_HEADER);
  P.Visitor = Visitor;
  P.VisitorContext = VisitorContext;
  P.Depth = 0;
  P.NameCount = 0;
  P.Status = AmlSuccess;
  P.ErrorOffset = 0;
  P.Message = "";
  P.MethodCount = 0;
  // The return value is not needed, because a failure always leaves its code in Status.
  ParseTermList(P, Length);
  return P.Status;
}

} // namespace

AML_STATUS AmlWalkNames(UINT8 *Table, UINTN Length, AML_NAME_VISITOR Visitor, VOID *VisitorContext,
                        AML_WALK_RESULT *Result) {
  AML_WALK_RESULT Local;
  AML_WALK_RESULT &R = Result != nullptr ? *Result : Local;
  R = AML_WALK_RESULT{AmlSuccess, 0, "", 0};
  // The tests run in this order so that the header's Length is read only once the buffer is known
  // to hold it. The upper bound keeps the later casts to UINT32 exact.
  if (Table == nullptr || Length < sizeof(ACPI_TABLE_HEADER) || Length > 0xFFFFFFFFull ||
      AmlRead32(Table + offsetof(ACPI_TABLE_HEADER, Length)) != Length) {
    R.Status = AmlBadHeader;
    R.Message = "table shorter than its header or its length disagrees with the buffer";
    return R.Status;
  }
  PARSER P;
  // Check first so that a table we cannot parse is never handed to the visitor.
  if (RunPass(P, Table, (UINT32)Length, nullptr, nullptr) == AmlSuccess && Visitor != nullptr) {
    // This pass can fail although the check succeeded, because the visitor may change bytes that
    // have not been parsed yet.
    if (RunPass(P, Table, (UINT32)Length, Visitor, VisitorContext) == AmlSuccess) {
      UINT32 Visited = P.NameCount;
      // The table is parsed again from the start, since the visitor may also have changed bytes
      // behind the cursor. The pass resets NameCount, so the number of segments visited is saved
      // before it and put back after it.
      RunPass(P, Table, (UINT32)Length, nullptr, nullptr);
      P.NameCount = Visited;
    }
    // Covers a failure in either the visiting or the repeated pass. The specific status is
    // replaced, but ErrorOffset still shows where parsing stopped. Bytes already rewritten stay as
    // they are, so on this status the caller holds a modified table.
    if (P.Status != AmlSuccess) {
      P.Status = AmlChangedByVisitor;
      P.Message = "the table no longer parses after it was patched";
    }
  }
  R.Status = P.Status;
  R.Offset = P.ErrorOffset;
  R.Message = P.Message;
  R.NameCount = P.NameCount;
  return R.Status;
}
