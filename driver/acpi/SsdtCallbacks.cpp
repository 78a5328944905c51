// SPDX-License-Identifier: BSD-2-Clause-Patent
// The patch callbacks InstallSsdt calls for every name segment of a display SSDT
// template. Each compares the name with its few placeholders and, on a match, renames
// it in place or rewrites the value of its declaration. They never change the table's
// length, never call out and always return FALSE.
//
// The table image is not aligned, so names and words are copied in and out, never
// dereferenced as UINT32 (both worlds are little-endian: the first byte is the low one).
// A copy of four bytes is one load or store: each callback stays a leaf function.
#include "Driver.h"

namespace {

inline UINT32 Load32(const UINT8 *Name) {
  UINT32 Value;
  __builtin_memcpy(&Value, Name, sizeof(Value));
  return Value;
}
inline VOID Store32(UINT8 *Bytes, UINT32 Value) {
  __builtin_memcpy(Bytes, &Value, sizeof(Value));
}
// A name word of 0 means "no name": the placeholder stays.
inline VOID RenameTo(UINT8 *Name, UINT32 Word) {
  if (Word != 0) {
    Store32(Name, Word);
  }
}
// Declarations made with Name(): a reference to the same name is left alone.
inline bool IsNameDeclaration(const UINT8 *Name) {
  return Name[-1] == AML_NAME_OP;
}

// The AML encodings of the placeholders' declarations, counted from the name. A
// declaration of another shape is left as it is rather than overwritten: the bytes
// after it would be code or other objects.
constexpr UINT8 AML_ZERO_OP = 0x00;
constexpr UINT8 AML_ONE_OP = 0x01;
constexpr UINT8 AML_BYTE_PREFIX = 0x0A;
constexpr UINT8 AML_STRING_PREFIX = 0x0D;
constexpr UINT8 AML_BUFFER_OP = 0x11;
constexpr UINT8 AML_PKG_LENGTH_FOLLOW_MASK = 0xC0; // non-zero: a longer package length
constexpr UINTN DATA_OP = 4;                       // the object's opcode or prefix
constexpr UINTN BYTE_CONST_VALUE = 5;              // BytePrefix, value
constexpr UINTN STRING_CHARS = 5;                  // StringPrefix, characters, 0
constexpr UINTN HID_LENGTH = 8;
constexpr UINTN BUFFER_PKG_LENGTH = 5; // BufferOp, PkgLength, BytePrefix, size, data
constexpr UINTN BUFFER_SIZE_PREFIX = 6;
constexpr UINTN BUFFER_SIZE = 7;
constexpr UINTN BUFFER_DATA = 8;
constexpr UINTN BUFFER_HEADER = 3; // PkgLength, BytePrefix and size count in the length
constexpr UINTN BRIDGE_WORDS = 6;
constexpr UINTN DEVICE_INFO_BYTES = 12;

bool DeclaresZeroOrOne(const UINT8 *Name) {
  return IsNameDeclaration(Name) && (Name[DATA_OP] == AML_ZERO_OP || Name[DATA_OP] == AML_ONE_OP);
}
bool DeclaresByte(const UINT8 *Name) {
  return IsNameDeclaration(Name) && Name[DATA_OP] == AML_BYTE_PREFIX;
}
bool DeclaresHardwareId(const UINT8 *Name) {
  if (!IsNameDeclaration(Name) || Name[DATA_OP] != AML_STRING_PREFIX ||
      Name[STRING_CHARS + HID_LENGTH] != 0) {
    return false;
  }
  for (UINTN I = 0; I < HID_LENGTH; I++) {
    if (Name[STRING_CHARS + I] == 0) {
      return false;
    }
  }
  return true;
}
// A buffer with a one-byte package length and room for Size data bytes.
bool DeclaresBuffer(const UINT8 *Name, UINTN Size) {
  UINT8 PkgLength = Name[BUFFER_PKG_LENGTH];
  return IsNameDeclaration(Name) && Name[DATA_OP] == AML_BUFFER_OP &&
         (PkgLength & AML_PKG_LENGTH_FOLLOW_MASK) == 0 && PkgLength >= BUFFER_HEADER + Size &&
         Name[BUFFER_SIZE_PREFIX] == AML_BYTE_PREFIX && Name[BUFFER_SIZE] >= Size;
}

constexpr UINT32 PB2_ = Signature32("PB2_");
constexpr UINT32 PBC_ = Signature32("PBC_");
constexpr UINT32 XPR0 = Signature32("XPR0");
constexpr UINT32 XPR2 = Signature32("XPR2");
constexpr UINT32 XPR3 = Signature32("XPR3");
constexpr UINT32 XS0W = Signature32("XS0W");
constexpr UINT32 XTRM = Signature32("XTRM");
constexpr UINT32 M217 = Signature32("M217");
constexpr UINT32 M218 = Signature32("M218");
constexpr UINT32 M236 = Signature32("M236");
constexpr UINT32 M30C = Signature32("M30C");
constexpr UINT32 M30D = Signature32("M30D");
constexpr UINT32 M30E = Signature32("M30E");
constexpr UINT32 M30F = Signature32("M30F");
constexpr UINT32 M350 = Signature32("M350");
constexpr UINT32 M351 = Signature32("M351");
constexpr UINT32 M352 = Signature32("M352");
constexpr UINT32 M353 = Signature32("M353");
constexpr UINT32 M500 = Signature32("M500");
// The four register-block names differ in their last character only, the top byte.
constexpr UINT32 REGISTER_BLOCK_NAME_MASK = 0x00FFFFFF;
constexpr UINT32 REGISTER_BLOCK_DIGIT_SHIFT = 24;
constexpr UINTN DEVICE_REGISTER_BLOCK = 3;
static_assert(M351 - M350 == 1u << REGISTER_BLOCK_DIGIT_SHIFT &&
                  M352 - M350 == 2u << REGISTER_BLOCK_DIGIT_SHIFT &&
                  M353 - M350 == 3u << REGISTER_BLOCK_DIGIT_SHIFT,
              "M350..M353");
static_assert(D3SecondBridgeRegistersWord == D3RootPortRegistersWord + BRIDGE_WORDS + 1 &&
                  D3ThirdBridgeRegistersWord == D3RootPortRegistersWord + 2 * (BRIDGE_WORDS + 1) &&
                  D3DeviceRegistersWord ==
                      D3RootPortRegistersWord + DEVICE_REGISTER_BLOCK * (BRIDGE_WORDS + 1) &&
                  D3RootPortRegistersPendingWord == D3RootPortRegistersWord + BRIDGE_WORDS &&
                  D3SecondBridgeRegistersPendingWord == D3SecondBridgeRegistersWord + BRIDGE_WORDS &&
                  D3ThirdBridgeRegistersPendingWord == D3ThirdBridgeRegistersWord + BRIDGE_WORDS &&
                  D3DeviceRegistersPendingWord == D3DeviceRegistersWord + DEVICE_REGISTER_COUNT,
              "each register block is followed by its pending word");
constexpr UINT32 AMCF = Signature32("AMCF");
constexpr UINT32 BMCF = Signature32("BMCF");
constexpr UINT32 AMQU = Signature32("AMQU");
constexpr UINT32 BMQU = Signature32("BMQU");
constexpr UINT32 HID = Signature32("_HID");

constexpr UINT32 PR0 = Signature32("_PR0");
constexpr UINT32 PR2 = Signature32("_PR2");
constexpr UINT32 PR3 = Signature32("_PR3");
constexpr UINT32 S0W = Signature32("_S0W");
constexpr UINT32 ATRM = Signature32("ATRM");
constexpr UINT32 DMCF = Signature32("DMCF");
constexpr UINT32 DMQU = Signature32("DMQU");
// A hardware ID of "SMUX1234" asks for the template's own _HID.
constexpr UINT32 KEEP_HID_LOW = Signature32("SMUX");
constexpr UINT32 KEEP_HID_HIGH = Signature32("1234");

constexpr UINT32 MUX_RENAME_A = BIT(0);
constexpr UINT32 MUX_RENAME_B = BIT(1);

// One-shot fill of a D3-cold buffer from Count context words, then clears its pending
// word so that later occurrences keep their bytes. Only the buffer's declaration is
// filled: a reference met before it is code, not room for the words.
VOID FillOnce(UINT8 *Name, SSDT_PATCH_CONTEXT *Context, UINTN FirstWord, UINTN Count, UINTN PendingWord) {
  if (Context->Word[D3ColdConfigWord] == 0 || Context->Word[PendingWord] == 0 ||
      !DeclaresBuffer(Name, Count * sizeof(UINT32))) {
    return;
  }
  for (UINTN I = 0; I < Count; I++) {
    Store32(Name + BUFFER_DATA + 4 * I, Context->Word[FirstWord + I]);
  }
  Context->Word[PendingWord] = 0;
}

} // namespace

BOOLEAN EFIAPI PatchDiscreteSsdt(VOID *Reserved, UINT8 *Name, SSDT_PATCH_CONTEXT *Context) {
  UINT32 Value = Load32(Name);
  bool PowerResources = Context->Word[PowerResourcesEnabledWord] != 0;
  if (Value == XPR0) {
    if (PowerResources) {
      Store32(Name, PR0);
    }
  } else if (Value == XPR2) {
    if (PowerResources) {
      Store32(Name, PR2);
    }
  } else if (Value == XPR3) {
    if (PowerResources) {
      Store32(Name, PR3);
    }
  } else if (Value == XS0W) {
    if (PowerResources) {
      Store32(Name, S0W);
    }
  } else if (Value == PB2_) {
    RenameTo(Name, Context->Word[DiscreteRootPortNameWord]);
  }
  return FALSE;
}

BOOLEAN EFIAPI PatchIntegratedSsdt(VOID *Reserved, UINT8 *Name, SSDT_PATCH_CONTEXT *Context) {
  UINT32 Value = Load32(Name);
  if (Value == XTRM) {
    if (Context->Word[RomMethodEnabledWord] != 0) {
      Store32(Name, ATRM);
    }
  } else if (Value == PB2_) {
    RenameTo(Name, Context->Word[IntegratedDiscreteRootPortNameWord]);
  } else if (Value == PBC_) {
    RenameTo(Name, Context->Word[IntegratedRootPortNameWord]);
  }
  return FALSE;
}

BOOLEAN EFIAPI PatchD3ColdSsdt(VOID *Reserved, UINT8 *Name, SSDT_PATCH_CONTEXT *Context) {
  UINT32 Value = Load32(Name);
  if (Value == M500) {
    if (Context->Word[D3RootPortNameWord] != 0 && DeclaresZeroOrOne(Name)) {
      Name[DATA_OP] = (UINT8)Context->Word[D3ColdPcdValueWord];
    }
  } else if (Value >= M350 && Value <= M353 &&
             (Value & REGISTER_BLOCK_NAME_MASK) == (M350 & REGISTER_BLOCK_NAME_MASK)) {
    // M350..M353: the root port's, the two bridges' and the device's registers, each block
    // its words and then its pending word.
    UINTN Block = (Value - M350) >> REGISTER_BLOCK_DIGIT_SHIFT;
    UINTN First = D3RootPortRegistersWord + Block * (BRIDGE_WORDS + 1);
    UINTN Count = Block == DEVICE_REGISTER_BLOCK ? DEVICE_REGISTER_COUNT : BRIDGE_WORDS;
    FillOnce(Name, Context, First, Count, First + Count);
  } else if (Value == M236) {
    if (Context->Word[D3ColdConfigWord] != 0 && Context->Word[D3DeviceInfoPendingWord] != 0 &&
        DeclaresBuffer(Name, DEVICE_INFO_BYTES)) {
      UINT8 *Data = Name + BUFFER_DATA;
      Data[0] = (UINT8)Context->Word[D3ColdConfigWord];
      Data[1] = (UINT8)Context->Word[D3RootPortDeviceWord];
      Data[2] = (UINT8)Context->Word[D3RootPortFunctionWord];
      Data[3] = (UINT8)Context->Word[D3BusWord];
      Store32(Data + 4, Context->Word[D3Function0SubsystemIdsWord]);
      Store32(Data + 8, Context->Word[D3Function1SubsystemIdsWord]);
      Context->Word[D3DeviceInfoPendingWord] = 0;
    }
  } else if (Value == PB2_) {
    RenameTo(Name, Context->Word[D3RootPortNameWord]);
  }
  return FALSE;
}

BOOLEAN EFIAPI PatchOvtpSsdt(VOID *Reserved, UINT8 *Name, SSDT_PATCH_CONTEXT *Context) {
  if (Load32(Name) == M217) {
    RenameTo(Name, Context->Word[GpeMethodNameWord]);
  }
  return FALSE;
}

BOOLEAN EFIAPI PatchCnevSsdt(VOID *Reserved, UINT8 *Name, SSDT_PATCH_CONTEXT *Context) {
  UINT32 Value = Load32(Name);
  if (Value == M218) {
    RenameTo(Name, Context->Word[GpeMethodNameWord]);
  } else if (Value == PB2_) {
    RenameTo(Name, Context->Word[GpeRootPortNameWord]);
  }
  return FALSE;
}

BOOLEAN EFIAPI PatchMuxSsdt(VOID *Reserved, UINT8 *Name, SSDT_PATCH_CONTEXT *Context) {
  UINT32 Value = Load32(Name);
  UINT32 Rename = Context->Word[MuxRenameFlagsWord];
  if (Value == AMCF) {
    if ((Rename & MUX_RENAME_A) != 0) {
      Store32(Name, DMCF);
    }
  } else if (Value == BMCF) {
    if ((Rename & MUX_RENAME_B) != 0) {
      Store32(Name, DMCF);
    }
  } else if (Value == AMQU) {
    if ((Rename & MUX_RENAME_A) != 0) {
      Store32(Name, DMQU);
    }
  } else if (Value == BMQU) {
    if ((Rename & MUX_RENAME_B) != 0) {
      Store32(Name, DMQU);
    }
  } else if (Value == PB2_) {
    RenameTo(Name, Context->Word[MuxDiscreteRootPortNameWord]);
  } else if (Value == PBC_) {
    RenameTo(Name, Context->Word[MuxIntegratedRootPortNameWord]);
  } else if (Value == M30C || Value == M30E) {
    if (DeclaresByte(Name)) {
      Name[BYTE_CONST_VALUE] = (UINT8)Context->Word[MuxPowerDeviceIdWord];
    }
  } else if (Value == M30D || Value == M30F) {
    if (DeclaresByte(Name)) {
      Name[BYTE_CONST_VALUE] = (UINT8)Context->Word[MuxPowerModeWord];
    }
  } else if (Value == HID) {
    UINT32 Low = Context->Word[MuxHardwareIdWord];
    UINT32 High = Context->Word[MuxHardwareIdWord + 1];
    if (DeclaresHardwareId(Name) && !(Low == KEEP_HID_LOW && High == KEEP_HID_HIGH)) {
      Store32(Name + STRING_CHARS, Low);
      Store32(Name + STRING_CHARS + 4, High);
    }
  }
  return FALSE;
}
