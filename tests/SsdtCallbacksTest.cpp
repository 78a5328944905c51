// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SSDT patch callbacks over small AML fragments, walked by the board's AML walker
// the way InstallSsdt walks a template: renames at every occurrence, declaration values
// only at Name() declarations, one-shot buffer fills, zero name words.
#include <gtest/gtest.h>

#include "Driver.h"
#include "SsdtTestSupport.h"

namespace {

using namespace ssdt;

// Runs the SSDT patch callbacks over AML term lists built in C++ and compares the resulting bytes
// with a second hand-built list. The fragment builders take names or values as arguments, so input
// and expectation share one shape and differ just where a patch should land. AmlWalkNames reports
// names to CallCallback, which unpacks a PatchRun from the visitor pointer, forwards to the
// callback under test and counts. All calls of one walk share one context, and that is how a
// buffer is filled once and then no more. A fake platform protocol serves the separate check of
// GPE method names.
struct PatchRun {
  SSDT_PATCH_CALLBACK Callback;
  SSDT_PATCH_CONTEXT *Context;
  unsigned Calls = 0;
  unsigned TrueResults = 0;
};

// Adapts the walker's visitor to a patch callback. VisitorContext must point to a live PatchRun,
// and Segment points into the image, so patches are made in place while the walk goes on. Info is
// not passed on: the callback has to tell a declaration from a reference by the bytes around the
// segment.
void CallCallback(VOID *VisitorContext, UINT8 *Segment, const AML_NAME_INFO *Info) {
  PatchRun &Run = *(PatchRun *)VisitorContext;
  Run.Calls++;
  // The first argument is null in these tests, so a callback run here has to manage with the
  // segment and the context alone.
  if (Run.Callback(nullptr, Segment, Run.Context) != FALSE) {
    Run.TrueResults++;
  }
}

using WordList = std::vector<std::pair<unsigned, uint32_t>>;

// One row of the table. Empty Words means an all-zero context, which the rows about zero words
// rely on; empty WordsAfter means that no context word is checked after the walk.
struct CallbackCase {
  const char *What;
  SSDT_PATCH_CALLBACK Callback;
  WordList Words;      // context words before the walk; the rest are 0
  Bytes Fragment;      // the term list of the template
  Bytes Expected;      // the same term list after patching
  WordList WordsAfter; // context words expected after the walk
};

// Packs a name with its first character in the lowest byte, so that the word has the same bytes in
// memory as the AML segment: "GPP0" gives 0x30505047. Name needs at least four characters, as all
// four are read without a length check.
uint32_t N(const char *Name) {
  return (uint32_t)Name[0] | (uint32_t)Name[1] << 8 | (uint32_t)Name[2] << 16 | (uint32_t)Name[3] << 24;
}

// Six dwords, 24 bytes in all, which is the size of the M350 buffer they are expected to fill.
const std::vector<uint32_t> RootPortRegs = {0x00100007, 0x00020100, 0xFE00FD00,
                                            0xC001C000, 0x00000000, 0x0000000F};
// Every dword of the second and third bridge differs from the others, so a value taken from the
// wrong bridge or the wrong index shows in the byte comparison.
const std::vector<uint32_t> SecondRegs = {0x11111111, 0x22222222, 0x33333333,
                                          0x44444444, 0x55555555, 0x66666666};
const std::vector<uint32_t> ThirdRegs = {0x77777777, 0x88888888, 0x99999999,
                                         0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC};
// Words 29..33 in the order config dwords 0x04, 0x18, 0x1C, 0x24, 0x00.
const std::vector<uint32_t> DeviceRegs = {0x00100406, 0xE000000C, 0x00000000, 0x0000F001, 0x73BF1002};

// A complete D3-cold context with all five pending words set to 1. The device, function and bus
// are fixed at 1, 2 and 3, and D3Buffers(true) expects exactly these with a Config of 5, so the
// two functions have to be changed together. RootPort 0 stands for a root port without a name.
WordList D3Words(uint32_t RootPort, uint32_t Config) {
  WordList W = {{D3RootPortNameWord, RootPort},
                {D3ColdConfigWord, Config},
                {D3RootPortDeviceWord, 1},
                {D3RootPortFunctionWord, 2},
                {D3BusWord, 3},
                {D3Function0SubsystemIdsWord, 0x0B041002},
                {D3Function1SubsystemIdsWord, 0xAB381002},
                {D3DeviceInfoPendingWord, 1},
                {D3RootPortRegistersPendingWord, 1},
                {D3SecondBridgeRegistersPendingWord, 1},
                {D3ThirdBridgeRegistersPendingWord, 1},
                {D3DeviceRegistersPendingWord, 1},
                {D3ColdPcdValueWord, 1}};
  // The three bridge blocks have six dwords each and the device block below has five, which
  // matches the 24-byte and 20-byte buffers.
  for (unsigned I = 0; I < 6; I++) {
    W.push_back({D3RootPortRegistersWord + I, RootPortRegs[I]});
    W.push_back({D3SecondBridgeRegistersWord + I, SecondRegs[I]});
    W.push_back({D3ThirdBridgeRegistersWord + I, ThirdRegs[I]});
  }
  for (unsigned I = 0; I < 5; I++) {
    W.push_back({D3DeviceRegistersWord + I, DeviceRegs[I]});
  }
  return W;
}
// The state after every buffer was filled: each fill clears its own pending word, so that a second
// declaration of the same name is left as it is.
const WordList D3Filled = {{D3DeviceInfoPendingWord, 0},
                           {D3RootPortRegistersPendingWord, 0},
                           {D3SecondBridgeRegistersPendingWord, 0},
                           {D3ThirdBridgeRegistersPendingWord, 0},
                           {D3DeviceRegistersPendingWord, 0}};
// The state when no fill took place. With config 0 the pending words must survive the walk, even
// though the buffers were met.
const WordList D3Pending = {{D3DeviceInfoPendingWord, 1},
                            {D3RootPortRegistersPendingWord, 1},
                            {D3SecondBridgeRegistersPendingWord, 1},
                            {D3ThirdBridgeRegistersPendingWord, 1},
                            {D3DeviceRegistersPendingWord, 1}};

// The five buffers before or after patching. Both forms have the same lengths, so package lengths
// and offsets agree and a mismatch can come only from the contents; 0xEE is filler that a missed
// write leaves visible.
Bytes D3Buffers(bool Filled) {
  // M236 is four single bytes followed by two dwords, 12 bytes together: config 5, device 1,
  // function 2, bus 3, then the subsystem IDs with the low byte first, so 0x0B041002 appears as 02
  // 10 04 0B.
  Bytes DeviceInfo = Filled ? Bytes{5, 1, 2, 3} + Words({0x0B041002, 0xAB381002}) : Bytes(12, 0xEE);
  return NameBuffer("M236", DeviceInfo) + NameBuffer("M350", Filled ? Words(RootPortRegs) : Bytes(24, 0xEE)) +
         NameBuffer("M351", Filled ? Words(SecondRegs) : Bytes(24, 0xEE)) +
         NameBuffer("M352", Filled ? Words(ThirdRegs) : Bytes(24, 0xEE)) +
         NameBuffer("M353", Filled ? Words(DeviceRegs) : Bytes(20, 0xEE));
}
// References to the patched names, placed after their declarations. The method is the same in
// input and expectation, so a callback that wrote data at a reference would damage it and fail the
// comparison.
Bytes D3Users() {
  return Method("D3SV", 0,
                Return(Ref("M236")) + Return(Ref("M350")) + Return(Ref("M351")) + Return(Ref("M352")) +
                    Return(Ref("M353")) + Return(Ref("M500")));
}

// Each name occurs once as a declaration and once as a reference, and Port occurs in both the
// External and the Scope. A rename that missed one of the places would leave a name without its
// partner, and the comparison would show it.
Bytes PowerNames(const char *P0, const char *P2, const char *P3, const char *S0, const char *Port) {
  return External(Root(Port), ExternalDevice) +
         Scope(Root(Port),
               NameByte(P0, 2) + NameByte(P2, 2) + NameByte(P3, 2) + NameByte(S0, 4) +
                   Method("DGPQ", 0, Return(Ref(P0)) + Return(Ref(P2)) + Return(Ref(P3)) + Return(Ref(S0))));
}

// The ROM method is declared before it is called because AML stores no argument count at a call: a
// walker has to know the count of two to step over the arguments. The call uses a two-segment
// path, so Discrete and Rom must also be renamed inside a longer name.
Bytes Integrated(const char *Rom, const char *Discrete, const char *Port) {
  // Rom takes two arguments; the call of Discrete.Rom after it passes Zero and 0x10.
  return Scope(Root(Discrete), Method(Rom, 2, Return(Bytes{0x68}))) +
         Scope(Root(Port),
               Method("HGRM", 0, Return(Bytes{0x2E} + Seg(Discrete) + Seg(Rom) + Bytes{0x00, 0x0A, 0x10})));
}

// A and AQ belong to the integrated side under PBC_, B and BQ to the discrete side under PB2_.
// Both sides may end up with the same new names because they are in different scopes. The query
// methods take no arguments, so their calls are the bare path.
Bytes Mux(const char *A, const char *B, const char *AQ, const char *BQ) {
  return Scope(Root("PBC_"), Method(A, 2, Return(Bytes{0x69})) + Method(AQ, 0, Return(Bytes{0x00}))) +
         Scope(Root("PB2_"), Method(B, 2, Return(Bytes{0x69})) + Method(BQ, 0, Return(Bytes{0x00}))) +
         Method("MXQU", 0,
                Return(Bytes{0x2E} + Seg("PBC_") + Seg(AQ)) + Return(Bytes{0x2E} + Seg("PB2_") + Seg(BQ)));
}
// C and E receive the power device ID, D and F the power mode, so the patched form is
// MuxValues(0x21, 0x07, 0x21, 0x07). The references in MXSW must come through unchanged.
Bytes MuxValues(uint8_t C, uint8_t D, uint8_t E, uint8_t F) {
  return NameByte("M30C", C) + NameByte("M30D", D) + NameByte("M30E", E) + NameByte("M30F", F) +
         Method("MXSW", 0,
                Return(Ref("M30C")) + Return(Ref("M30D")) + Return(Ref("M30E")) + Return(Ref("M30F")));
}
// Buffer (Size) with the size given as a word, and one with fewer initial bytes than Size.
Bytes WordSizedBuffer(const char *Name, uint16_t Size) {
  // The size takes a prefix and two bytes, low byte first: 24 becomes 0B 18 00. That is one byte
  // more than the byte-sized form, so the data starts one byte later than in the buffers that get
  // filled.
  Bytes Body = Bytes{0x0B, (uint8_t)Size, (uint8_t)(Size >> 8)} + Bytes(Size, 0xEE);
  return Bytes{0x08} + Seg(Name) + Bytes{0x11} + PkgLength(Body.size()) + Body;
}
// Declares Size bytes but carries only Initial of them, which AML allows. With 24 and 8, writing
// all 24 register bytes would run 16 bytes past the end of the buffer into whatever term follows.
Bytes ShortBuffer(const char *Name, uint8_t Size, size_t Initial) {
  Bytes Body = Bytes{0x0A, Size} + Bytes(Initial, 0xEE);
  return Bytes{0x08} + Seg(Name) + Bytes{0x11} + PkgLength(Body.size()) + Body;
}

// Pairs the declared string with a reference to _HID, which has to stay as it is when the string
// is rewritten.
Bytes Hid(const std::string &Text) {
  return NameString("_HID", Text) + Method("MXID", 0, Return(Ref("_HID")));
}

// Device ID and mode for the mux rows; the rename flags, root port names and hardware ID stay 0
// unless a row adds them.
const WordList MuxBase = {{MuxPowerDeviceIdWord, 0x21}, {MuxPowerModeWord, 0x07}};
// Appends, so the shared constant is not changed, as W is a copy. Where a word is listed twice in
// a row's Words, the later value wins because the test stores them in order; in WordsAfter both
// entries would be checked.
WordList With(WordList W, const WordList &More) {
  W.insert(W.end(), More.begin(), More.end());
  return W;
}

// The zero-word rows hold the rule that a name word of 0 keeps the placeholder and a zero flag
// switches its rename off. Several D3 rows each break one condition for a fill: a reference
// instead of a declaration, a declared size below the data (8 for the 20 bytes of M353, 4 for the
// 12 of M236), a wider length or size encoding, or too few initial bytes. Where a declaration is
// refused, its pending word must stay 1.
std::vector<CallbackCase> Cases() {
  // A one-byte package length reaches 63, so the 70-byte M350 needs two and its data moves up by
  // one. The _HID rows fix the length rule at eight characters and then the terminator. PNP0C02
  // has seven; with the extra zero byte there is a zero in the ninth place as well, which a check
  // of that place alone would accept. SMUX1234 leaves the template's ID in place only when both
  // halves match.
  return {
      // Discrete layout.
      {"power resources enabled: declarations and references renamed",
       PatchDiscreteSsdt,
       {{PowerResourcesEnabledWord, 1}},
       PowerNames("XPR0", "XPR2", "XPR3", "XS0W", "PB2_"),
       PowerNames("_PR0", "_PR2", "_PR3", "_S0W", "PB2_"),
       {}},
      {"power resources disabled: placeholders stay, root port renamed",
       PatchDiscreteSsdt,
       {{DiscreteRootPortNameWord, N("GPP0")}},
       PowerNames("XPR0", "XPR2", "XPR3", "XS0W", "PB2_"),
       PowerNames("XPR0", "XPR2", "XPR3", "XS0W", "GPP0"),
       {}},
      {"discrete callback leaves PBC_ and XTRM alone",
       PatchDiscreteSsdt,
       {{0, N("GPP0")}, {1, 1}, {2, N("GPP1")}},
       Integrated("XTRM", "PBC_", "PBC_"),
       Integrated("XTRM", "PBC_", "PBC_"),
       {}},
      // Integrated layout.
      {"ROM method enabled: XTRM becomes ATRM, also where it is called",
       PatchIntegratedSsdt,
       {{RomMethodEnabledWord, 1}},
       Integrated("XTRM", "PB2_", "PBC_"),
       Integrated("ATRM", "PB2_", "PBC_"),
       {}},
      {"zero words: nothing changes",
       PatchIntegratedSsdt,
       {},
       Integrated("XTRM", "PB2_", "PBC_"),
       Integrated("XTRM", "PB2_", "PBC_"),
       {}},
      {"both root ports renamed",
       PatchIntegratedSsdt,
       {{IntegratedDiscreteRootPortNameWord, N("GPP0")}, {IntegratedRootPortNameWord, N("GP17")}},
       Integrated("XTRM", "PB2_", "PBC_"),
       Integrated("XTRM", "GPP0", "GP17"),
       {}},
      // D3-cold layout.
      {"D3 cold: everything filled once, pending words cleared", PatchD3ColdSsdt, D3Words(N("GPP0"), 5),
       External(Root("PB2_"), ExternalDevice) +
           Scope(Root("PB2_"), NameInt("M500", 0) + D3Buffers(false) + D3Users()),
       External(Root("GPP0"), ExternalDevice) +
           Scope(Root("GPP0"), NameInt("M500", 1) + D3Buffers(true) + D3Users()),
       With(D3Filled, {{D3ColdPcdValueWord, 1}, {D3RootPortNameWord, N("GPP0")}})},
      {"M500 declared as One: it stays One and the buffers are filled", PatchD3ColdSsdt,
       D3Words(N("GPP0"), 5), Scope(Root("PB2_"), NameInt("M500", 1) + D3Buffers(false) + D3Users()),
       Scope(Root("GPP0"), NameInt("M500", 1) + D3Buffers(true) + D3Users()),
       With(D3Filled, {{D3ColdPcdValueWord, 1}, {D3RootPortNameWord, N("GPP0")}})},
      {"D3 cold config 0: no buffer filled, M500 and PB2_ still patched", PatchD3ColdSsdt,
       D3Words(N("GPP0"), 0), Scope(Root("PB2_"), NameInt("M500", 0) + D3Buffers(false) + D3Users()),
       Scope(Root("GPP0"), NameInt("M500", 1) + D3Buffers(false) + D3Users()), D3Pending},
      {"root port name 0: M500 and PB2_ kept, buffers still filled", PatchD3ColdSsdt, D3Words(0, 5),
       Scope(Root("PB2_"), NameInt("M500", 0) + D3Buffers(false) + D3Users()),
       Scope(Root("PB2_"), NameInt("M500", 0) + D3Buffers(true) + D3Users()), D3Filled},
      {"M500 met as a reference: nothing written",
       PatchD3ColdSsdt,
       D3Words(N("GPP0"), 5),
       Method("D3EN", 0, Return(Ref("M500"))),
       Method("D3EN", 0, Return(Ref("M500"))),
       {}},
      {"M350 met twice: only the first gets the registers",
       PatchD3ColdSsdt,
       D3Words(N("GPP0"), 5),
       Scope(Root("SCPA"), NameBuffer("M350", 24, 0xEE)) + Scope(Root("SCPB"), NameBuffer("M350", 24, 0xEE)),
       Scope(Root("SCPA"), NameBuffer("M350", Words(RootPortRegs))) +
           Scope(Root("SCPB"), NameBuffer("M350", 24, 0xEE)),
       {{D3RootPortRegistersPendingWord, 0}}},
      {"M350 met first as a reference: the code is kept, the declaration after it filled",
       PatchD3ColdSsdt,
       D3Words(N("GPP0"), 5),
       Method("D3RD", 0,
              Return(Ref("M350")) + Return(Ref("M350")) + Return(Ref("M350")) + Return(Ref("M350")) +
                  Return(Ref("M350")) + Return(Ref("M350"))) +
           NameBuffer("M350", 24, 0xEE),
       Method("D3RD", 0,
              Return(Ref("M350")) + Return(Ref("M350")) + Return(Ref("M350")) + Return(Ref("M350")) +
                  Return(Ref("M350")) + Return(Ref("M350"))) +
           NameBuffer("M350", Words(RootPortRegs)),
       {{D3RootPortRegistersPendingWord, 0}}},
      {"buffer declared too small: left alone and still pending",
       PatchD3ColdSsdt,
       D3Words(N("GPP0"), 5),
       NameBuffer("M353", 8, 0xEE) + NameBuffer("M236", 4, 0xEE),
       NameBuffer("M353", 8, 0xEE) + NameBuffer("M236", 4, 0xEE),
       {{D3DeviceRegistersPendingWord, 1}, {D3DeviceInfoPendingWord, 1}}},
      {"M350 with a two-byte package length: left alone and still pending",
       PatchD3ColdSsdt,
       D3Words(N("GPP0"), 5),
       NameBuffer("M350", 70, 0xEE),
       NameBuffer("M350", 70, 0xEE),
       {{D3RootPortRegistersPendingWord, 1}}},
      {"M350 sized by a word: left alone and still pending",
       PatchD3ColdSsdt,
       D3Words(N("GPP0"), 5),
       WordSizedBuffer("M350", 24),
       WordSizedBuffer("M350", 24),
       {{D3RootPortRegistersPendingWord, 1}}},
      {"M350 with fewer initial bytes than its size: left alone and still pending",
       PatchD3ColdSsdt,
       D3Words(N("GPP0"), 5),
       ShortBuffer("M350", 24, 8),
       ShortBuffer("M350", 24, 8),
       {{D3RootPortRegistersPendingWord, 1}}},
      {"M500 declared as a byte constant: left alone",
       PatchD3ColdSsdt,
       D3Words(N("GPP0"), 5),
       NameByte("M500", 2),
       NameByte("M500", 2),
       {}},
      // GPE layout.
      {"over-temperature handler named after its GPE; PB2_ not its business",
       PatchOvtpSsdt,
       {{GpeMethodNameWord, N("_L1A")}, {GpeRootPortNameWord, N("GPP0")}},
       Scope(Root("_GPE"), Method("M217", 0, Bytes{0x86} + Root("PB2_") + Bytes{0x00})) +
           Method("DOTP", 0, Bytes{0x2E} + Seg("_GPE") + Seg("M217")),
       Scope(Root("_GPE"), Method("_L1A", 0, Bytes{0x86} + Root("PB2_") + Bytes{0x00})) +
           Method("DOTP", 0, Bytes{0x2E} + Seg("_GPE") + Seg("_L1A")),
       {}},
      {"GPE name 0 leaves M217",
       PatchOvtpSsdt,
       {},
       Scope(Root("_GPE"), Method("M217", 0, {})),
       Scope(Root("_GPE"), Method("M217", 0, {})),
       {}},
      {"connection handler and its root port",
       PatchCnevSsdt,
       {{GpeMethodNameWord, N("_L05")}, {GpeRootPortNameWord, N("GPP0")}},
       Scope(Root("_GPE"), Method("M218", 0, Bytes{0x86} + Root("PB2_") + Bytes{0x00})),
       Scope(Root("_GPE"), Method("_L05", 0, Bytes{0x86} + Root("GPP0") + Bytes{0x00})),
       {}},
      {"connection: zero words leave M218 and PB2_",
       PatchCnevSsdt,
       {},
       Scope(Root("_GPE"), Method("M218", 0, Bytes{0x86} + Root("PB2_") + Bytes{0x00})),
       Scope(Root("_GPE"), Method("M218", 0, Bytes{0x86} + Root("PB2_") + Bytes{0x00})),
       {}},
      // Mux layout.
      {"mux rename flags 3: both sides become DMCF/DMQU",
       PatchMuxSsdt,
       {{MuxRenameFlagsWord, 3}},
       Mux("AMCF", "BMCF", "AMQU", "BMQU"),
       Mux("DMCF", "DMCF", "DMQU", "DMQU"),
       {}},
      {"mux rename flags 0: nothing renamed",
       PatchMuxSsdt,
       {},
       Mux("AMCF", "BMCF", "AMQU", "BMQU"),
       Mux("AMCF", "BMCF", "AMQU", "BMQU"),
       {}},
      {"mux rename flags 1: integrated side only",
       PatchMuxSsdt,
       {{MuxRenameFlagsWord, 1}},
       Mux("AMCF", "BMCF", "AMQU", "BMQU"),
       Mux("DMCF", "BMCF", "DMQU", "BMQU"),
       {}},
      {"mux rename flags 2: discrete side only",
       PatchMuxSsdt,
       {{MuxRenameFlagsWord, 2}},
       Mux("AMCF", "BMCF", "AMQU", "BMQU"),
       Mux("AMCF", "DMCF", "AMQU", "DMQU"),
       {}},
      {"mux root ports",
       PatchMuxSsdt,
       {{MuxDiscreteRootPortNameWord, N("GPP0")}, {MuxIntegratedRootPortNameWord, N("GP17")}},
       External(Root("PB2_"), ExternalDevice) + External(Root("PBC_"), ExternalDevice),
       External(Root("GPP0"), ExternalDevice) + External(Root("GP17"), ExternalDevice),
       {}},
      {"power device ID and mode at the declarations, references untouched",
       PatchMuxSsdt,
       MuxBase,
       MuxValues(2, 3, 2, 3),
       MuxValues(0x21, 0x07, 0x21, 0x07),
       {}},
      {"M30C met only as a reference: nothing written",
       PatchMuxSsdt,
       MuxBase,
       Method("MXSW", 0, Return(Ref("M30C")) + Bytes{0x0A, 0x02}),
       Method("MXSW", 0, Return(Ref("M30C")) + Bytes{0x0A, 0x02}),
       {}},
      {"M30C declared as Zero: left alone",
       PatchMuxSsdt,
       MuxBase,
       NameInt("M30C", 0) + NameInt("M30D", 1),
       NameInt("M30C", 0) + NameInt("M30D", 1),
       {}},
      {"_HID SMUX1234 keeps the template's ID",
       PatchMuxSsdt,
       With(MuxBase, {{MuxHardwareIdWord, N("SMUX")}, {MuxHardwareIdWord + 1, N("1234")}}),
       Hid("ABCD0001"),
       Hid("ABCD0001"),
       {}},
      {"_HID SMUX with another second half is written",
       PatchMuxSsdt,
       {{MuxHardwareIdWord, N("SMUX")}, {MuxHardwareIdWord + 1, N("5678")}},
       Hid("ABCD0001"),
       Hid("SMUX5678"),
       {}},
      {"_HID with other first four characters is written",
       PatchMuxSsdt,
       {{MuxHardwareIdWord, N("DFMX")}, {MuxHardwareIdWord + 1, N("1234")}},
       Hid("SMUX1234"),
       Hid("DFMX1234"),
       {}},
      {"_HID of another length is left alone",
       PatchMuxSsdt,
       {{MuxHardwareIdWord, N("DFMX")}, {MuxHardwareIdWord + 1, N("0001")}},
       Hid("PNP0C02"),
       Hid("PNP0C02"),
       {}},
      {"_HID of nine characters is left alone",
       PatchMuxSsdt,
       {{MuxHardwareIdWord, N("DFMX")}, {MuxHardwareIdWord + 1, N("0001")}},
       Hid("ABCD00012"),
       Hid("ABCD00012"),
       {}},
      {"_HID of seven characters followed by a zero byte is left alone",
       PatchMuxSsdt,
       {{MuxHardwareIdWord, N("DFMX")}, {MuxHardwareIdWord + 1, N("0001")}},
       NameString("_HID", "PNP0C02") + Bytes{0x00},
       NameString("_HID", "PNP0C02") + Bytes{0x00},
       {}},
  };
}

TEST(SsdtCallbacks, TableOfCases) {
  for (const CallbackCase &Case : Cases()) {
    SCOPED_TRACE(Case.What);
    // Zeroed for each row, because a walk changes the context and cleared pending words must not
    // carry over to the next row.
    SSDT_PATCH_CONTEXT Context{};
    for (const auto &[Word, Value] : Case.Words) {
      Context.Word[Word] = Value;
    }
    Bytes Image = Table(Case.Fragment);
    PatchRun Run{Case.Callback, &Context};
    AML_WALK_RESULT Result;
    // A failed walk ends the whole test here, since the bytes of a half-walked image would say
    // nothing about the callback.
    ASSERT_EQ(AmlWalkNames(Image.data(), Image.size(), CallCallback, &Run, &Result), AmlSuccess)
        << Result.Message;
    // Without this, a row that expects no change would also pass if the walker had reported no
    // name.
    EXPECT_GT(Run.Calls, 0u);
    EXPECT_EQ(Run.TrueResults, 0u) << "every call returns FALSE";
    // The header that Table puts in front is cut off, so the comparison covers the term list
    // alone.
    Bytes After(Image.begin() + Header, Image.end());
    EXPECT_EQ(After, Case.Expected);
    for (const auto &[Word, Value] : Case.WordsAfter) {
      EXPECT_EQ(Context.Word[Word], Value) << "word " << Word;
    }
  }
}

// Only the name a callback lists changes, and only the bytes its action names.
TEST(SsdtCallbacks, UnlistedNamesUntouched) {
  // Each callback runs against the same fragment, including names that belong to another layout.
  const SSDT_PATCH_CALLBACK All[] = {PatchDiscreteSsdt, PatchIntegratedSsdt, PatchD3ColdSsdt,
                                     PatchOvtpSsdt,     PatchCnevSsdt,       PatchMuxSsdt};
  // Near misses of the patched names: XPR1 lies between XPR0 and XPR2, M30G follows M30F, M354
  // follows M353, M501 follows M500, and _UID holds an eight-character string just as _HID would.
  // Matching by prefix or by range would change one of them.
  Bytes Fragment = NameByte("XPR1", 2) + NameByte("M30G", 2) + NameBuffer("M354", 24, 0xEE) +
                   NameString("_UID", "ABCD0001") + NameInt("M501", 0) + Method("PB3_", 0, {});
  for (SSDT_PATCH_CALLBACK Callback : All) {
    // All words are set to ones so that every flag is on, every pending word is set and every name
    // is nonzero. With zeros a wrong match could stay hidden, because a zero word suppresses the
    // write.
    SSDT_PATCH_CONTEXT Context;
    for (UINT32 &Word : Context.Word) {
      Word = 0xFFFFFFFF;
    }
    // A fresh image for each callback, so that a change made by one cannot be blamed on the next.
    Bytes Image = Table(Fragment);
    PatchRun Run{Callback, &Context};
    ASSERT_EQ(AmlWalkNames(Image.data(), Image.size(), CallCallback, &Run, nullptr), AmlSuccess);
    EXPECT_EQ(Bytes(Image.begin() + Header, Image.end()), Fragment);
    EXPECT_EQ(Run.TrueResults, 0u);
  }
}

// Protocol has to stay the first member: FakeGpeNumber gets a pointer to it and casts that back to
// the whole struct.
struct FakePlatform {
  PLATFORM_TABLE_PROTOCOL Protocol;
  UINT8 Gpe;
};
// Ignores Source and returns the number that the test put into the struct, so the source 18 passed
// below has no influence on the result.
UINT8 EFIAPI FakeGpeNumber(PLATFORM_TABLE_PROTOCOL *This, UINT8 Source) {
  return ((FakePlatform *)This)->Gpe;
}

TEST(SsdtNames, GpeMethodNames) {
  struct GpeCase {
    UINT8 Gpe;
    const char *Name;
  };
  // Covers the leading zero (0x05 gives "_L05"), both ends of the range, and the step from digit 9
  // to upper-case letter A in either position.
  const GpeCase Cases[] = {{0x1A, "_L1A"}, {0x05, "_L05"}, {0xAB, "_LAB"},
                           {0x00, "_L00"}, {0xFF, "_LFF"}, {0x90, "_L90"}};
  FakePlatform Platform{};
  Platform.Protocol.GetGpeNumber = FakeGpeNumber;
  for (const GpeCase &Case : Cases) {
    Platform.Gpe = Case.Gpe;
    // The result is compared as a packed name: "_L1A" is 0x41314C5F, the same form that the
    // callbacks write into a segment.
    EXPECT_EQ(GetGpeMethodName(&Platform.Protocol, 18), N(Case.Name)) << Case.Name;
  }
}

} // namespace
