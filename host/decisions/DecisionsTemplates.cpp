// SPDX-License-Identifier: BSD-2-Clause-Patent
// The report's "templates": one line for each of the fifteen display SSDTs, walked in the
// order of the driver's own rule table (SSDT_RULES) for their names and the wording of
// their conditions, with the outcome, the part that failed and every value taken from the
// SSDT step's decision events alone.
#include "DecisionsTemplates.h"

#include <algorithm>
#include <cstddef>

#include "BoardSchema.h"
#include "ImageView.h"

namespace df {

using ojson = nlohmann::ordered_json;

// The lowest byte of Id is the first character, so an Id whose low byte is 0x41 starts with "A".
// Eight characters come out for any Id: a zero byte turns into "?" and does not end the text.
std::string OemTableIdText(uint64_t Id) {
  std::string Text;
  for (int I = 0; I < 8; I++) {
    char C = (char)(Id >> (8 * I));
    // A byte of 0x80 or more fails one of the two tests whether char is signed or not, so it too
    // becomes "?".
    Text += (C >= 0x20 && C < 0x7F) ? C : '?';
  }
  return Text;
}

// A row covers Count words in a row from Word, so one with Word 4 and Count 3 matches 4, 5 and 6
// but not 7. The result points into SSDT_WORD_NAMES and is null when no row covers the word;
// Render then prints "?" for the name.
const SSDT_WORD_NAME *ContextWordName(SSDT_LAYOUT Layout, unsigned Word) {
  for (const SSDT_WORD_NAME &N : SSDT_WORD_NAMES) {
    if (N.Layout == Layout && Word >= N.Word && Word < (unsigned)N.Word + N.Count) {
      return &N;
    }
  }
  return nullptr;
}

std::vector<uint32_t> RootPortPlaceholders() {
  std::vector<uint32_t> Out;
  for (const SSDT_WORD_NAME &N : SSDT_WORD_NAMES) {
    // A placeholder of 0 marks a row that renames nothing. The linear search keeps the order of
    // first appearance, which a sorted set would lose.
    if (N.Placeholder != 0 && std::find(Out.begin(), Out.end(), N.Placeholder) == Out.end()) {
      Out.push_back(N.Placeholder);
    }
  }
  return Out;
}

namespace {

std::string NameText(uint32_t Name) {
  std::string Text;
  for (int I = 0; I < 4; I++) {
    char C = (char)(Name >> (8 * I));
    Text += (C >= 0x20 && C < 0x7F) ? C : '?';
  }
  return Name == 0 ? "none" : Text;
}

// The bracketed list is left out when no bit has a name, so a zero value shows as the bare number.
// Two named bits A and B are appended as "[A B]".
std::string WithBits(uint32_t Value, const std::vector<BitName> &Names, int Digits) {
  std::string List;
  for (const std::string &Bit : DecodeBits(Value, Names)) {
    List += (List.empty() ? "" : " ") + Bit;
  }
  return Hex(Value, Digits) + (List.empty() ? "" : " [" + List + "]");
}

// The none value is tested first because it is also beyond the table's limit and would otherwise
// be printed as a number. Another index past the limit is shown in hex, which sets it apart from a
// usable entry number.
std::string IndexText(uint8_t Index) {
  return Index == DEVICE_INDEX_NONE           ? "none"
         : Index < DISPLAY_DEVICE_MAX_ENTRIES ? std::to_string(Index)
                                              : Hex(Index, 2);
}

std::string Set(bool Is) {
  return Is ? "set" : "clear";
}

// Holds references only, so the facts must outlive it. T has the values of the SSDT step as a
// whole, each TemplateDecision those of one table, and Source is needed for the reasons why a
// table has no event.
struct Renderer {
  const DecisionFacts &Source;
  const TemplateEvents &T;

  uint8_t Kind(const TemplateDecision &D) const { return D.Kind; }
  TABLE_DEVFN Port(const TemplateDecision &D) const { return D.Port; }
  // The depth is packed among the entry's flags: the mask removes its neighbours before the shift
  // makes it a plain number.
  unsigned Depth(const TemplateDecision &D) const {
    return (D.Flags & DISPLAY_DEVICE_BRIDGE_DEPTH_MASK) >> DISPLAY_DEVICE_BRIDGE_DEPTH_SHIFT;
  }
  // The wording comes from the rule's target and not from the entry's Kind. A rule for anything
  // but the integrated entry is worded as discrete, so this suits only the parts that test an
  // entry.
  std::string Entry(const TemplateDecision &D) const {
    const char *Which = D.Rule->For == SsdtForIntegrated ? "the integrated entry " : "the discrete entry ";
    return Which + std::to_string(D.Entry);
  }
  // Mask is expected to have one bit. The loop shifts until 1 is left, so 0x80 stops at bit 7. The
  // limit of 31 ends the search for an empty mask and keeps the shift count below the width of the
  // word, beyond which a shift is undefined.
  std::string Flag(const char *Word, uint32_t Flags, uint32_t Mask, const char *Name) const {
    unsigned Bit = 0;
    while (Bit < 31 && (Mask >> Bit) != 1) {
      Bit++;
    }
    return std::string(Word) + " bit " + std::to_string(Bit) + " " + Name + " " + Set((Flags & Mask) != 0) +
           " (" + Hex(Flags, 8) + ")";
  }
  // An index can be unusable in two ways, the none value or a number outside the table, and the
  // text keeps them apart.
  std::string NoDiscrete() const {
    return T.Discrete == DEVICE_INDEX_NONE ? "there is no discrete entry (discrete index none)"
                                           : "the discrete index " + Hex(T.Discrete, 2) + " is not below 8";
  }
  std::string NoIntegrated() const {
    return T.Integrated == DEVICE_INDEX_NONE
               ? "there is no integrated entry (integrated index none)"
               : "the integrated index " + Hex(T.Integrated, 2) + " is not below 8";
  }

  // Why the worker left final-flags bit 7 clear: the three conditions it sets it under,
  // each with its state here.
  std::string AuxTablesState(const TemplateDecision &D) const {
    // The conditions are evaluated again from the recorded values, with the same predicates that
    // the worker section's AuxTablesState uses, so the two sections judge them alike.
    bool Mux = AuxTablesAllowed(T.MuxOptions);
    bool Integrated = AuxTablesIndexValid(T.Integrated), Discrete = AuxTablesIndexValid(T.Discrete);
    // Without a valid discrete index there is no entry to judge, so Other stays false and the
    // vendor clause is left out below.
    bool Other = Discrete && !AuxTablesOwnVendor(D.Flags);
    std::string State = "MuxOptions bit 5 " + Set(Mux) + " (" + Hex(T.MuxOptions, 2) + "), " +
                        (Integrated && Discrete ? "both indices valid"
                         : Discrete             ? "integrated index none"
                         : Integrated           ? "discrete index none"
                                                : "integrated and discrete index none");
    if (Discrete) {
      State += std::string(", the discrete entry ") + std::to_string(T.Discrete) +
               (Other ? " is OTHER_VENDOR" : " is not OTHER_VENDOR");
    }
    // The text is asked for to explain a clear bit. If all three conditions hold, the list alone
    // would give no cause, so the contradiction is spelled out.
    if (Mux && Integrated && Discrete && !Other) {
      State += ": all three hold, yet the flags word the worker re-read does not carry the bit";
    }
    return State;
  }

  // D.Part packs the number of a test with SSDT_PART_NOT. Want is true when the rule needed the
  // test to hold, and since the part failed, the text states the opposite of what was wanted. For
  // SsdtEntryRootPort, Want gives "has no root port", while the negated part names the port that
  // was found.
  std::string PartText(const TemplateDecision &D) const {
    bool Want = (D.Part & SSDT_PART_NOT) == 0;
    TABLE_DEVFN P = Port(D);
    switch (D.Part & SSDT_PART_TEST) {
    case SsdtEntryDiscrete:
      return Want
                 ? "the entry at the discrete index " + std::to_string(D.Entry) + " is of Kind 0 (integrated)"
                 : "the entry at the integrated index " + std::to_string(D.Entry) + " is of Kind " +
                       std::to_string(Kind(D)) + " (discrete)";
    case SsdtEntryBridged:
      return Entry(D) + " has bridge depth " + std::to_string(Depth(D)) + (Want ? "" : " (not 0)");
    case SsdtEntryRootPort:
      return Want ? Entry(D) + " has no root port (root-port device 0)"
                  : Entry(D) + " sits behind root port " + Pci(0, P.Device(), P.Function());
    // The cases from here on have one wording each and don't look at Want. A rule that uses one of
    // them with the other polarity needs a second text here.
    case SsdtEntryD3Cold:
      return Entry(D) + " has no D3_COLD flag (flags " + Hex(D.Flags, 8) + ")";
    case SsdtEntryOtherVendor:
      return Entry(D) + " is OTHER_VENDOR";
    case SsdtEntryDiscreteTurn:
      return "the integrated index " + std::to_string(D.Entry) +
             " is also the discrete index and names a discrete entry: the discrete tables take it";
    case SsdtStartD3Cold:
      return Flag("start flags", T.StartFlags, PLATFORM_FLAG_D3_COLD, "D3_COLD");
    // This bit is itself the result of three conditions, so naming it is not enough:
    // AuxTablesState adds which of them held.
    case SsdtFinalAuxTables:
      return Flag("final flags", T.FinalFlags, PLATFORM_FLAG_DISCRETE_AUX_TABLES, "DISCRETE_AUX_TABLES") +
             ": the worker sets it when MuxOptions bit 5 is set, both indices are valid and the discrete "
             "entry "
             "is not OTHER_VENDOR; here " +
             AuxTablesState(D);
    case SsdtDiscreteValid:
      return NoDiscrete();
    case SsdtDiscreteNone:
      return "there is a discrete entry (discrete index " + IndexText(T.Discrete) + ")";
    case SsdtIntegratedValid:
      return NoIntegrated();
    case SsdtIntegratedNone:
      return "there is an integrated entry (integrated index " + IndexText(T.Integrated) + ")";
    case SsdtDiscreteOtherVendor:
      return "the discrete entry " + std::to_string(T.Discrete) + " is OTHER_VENDOR";
    case SsdtOvtpSource:
      return "OvtpGpeSource (config byte 18) is 0xFF (none)";
    case SsdtCnevSource:
      return "CnevGpeSource (config byte 20) is 0xFF (none)";
    case SsdtScanHybrid:
      return "ScanFlags " + WithBits(T.ScanFlags, ScanFlagNames(), 2) +
             " has neither bit 0 SWITCHABLE nor bit 4 SWITCHABLE_ALT set when the worker reads it";
    case SsdtMuxTable:
      return "MuxOptions bit 4 is clear (" + Hex(T.MuxOptions, 2) + ")";
    case SsdtNoSsdts:
      return "config byte 16 bit 1 (NO_SSDTS) is set: no SSDT is installed";
    case SsdtTargetInvalid:
      return D.Rule->For == SsdtForDiscrete ? NoDiscrete() : NoIntegrated();
    // The walk ends at the first entry without VALID, so a target behind it is never looked at:
    // with End 1 and Entry 2 the text names both.
    case SsdtTargetUnreached:
      return "the walk ended at entry " + std::to_string(D.End) + ", which has no VALID flag, before " +
             Entry(D);
    case SsdtTargetAbsent:
      return std::string("the ") + (D.Rule->For == SsdtForDiscrete ? "discrete" : "integrated") + " index " +
             std::to_string(D.Entry) + " names an entry without PRESENT (flags " + Hex(D.Flags, 8) + ")";
    // The raw part number still gives the reader something to look up when a part has no text of
    // its own.
    default:
      return "part " + Hex(D.Part, 2) + " of its rule does not hold";
    }
  }

  // The table installed in its place: one looked at at the same point for the same entry.
  std::string Instead(const TemplateDecision &D) const {
    // D itself was not installed, so it cannot match. The first installed table with the same
    // point, target and layout is named; board tables have no such alternative and get an empty
    // string.
    for (const TemplateDecision &O : T.Tables) {
      if (O.Installed && O.Rule->When == D.Rule->When && O.Rule->For == D.Rule->For &&
          O.Rule->Layout == D.Rule->Layout && D.Rule->For != SsdtForBoard) {
        return ": " + OemTableIdText(O.Rule->OemTableId) + " instead";
      }
    }
    return "";
  }

  // The order matters, because a stopped boot or a full log also leaves the step without events.
  // The causes that explain more are tested first, and T.Step is consulted only when none of them
  // applies.
  std::string NotReached() const {
    if (!Source.StoppedAt.empty()) {
      return "not reached: the boot stopped at " + Source.StoppedAt;
    }
    if (Source.Dropped != 0) {
      return "no event kept: the driver's decision log was full (" + std::to_string(Source.Dropped) +
             " events dropped)";
    }
    if (Source.NoEvents) {
      return "no decision events: the image that booted records none (the DEBUG image prints them)";
    }
    return T.Step ? "no event for it: the SSDT step did not come to it"
                  : "not reached: the ready-to-boot worker did not come to its SSDT step";
  }

  // Argument is one 32-bit value whose packing depends on Source, so each case must decode it with
  // its own DecisionValue type. The wrong type would still yield numbers, only false ones.
  std::string WordSource(const TemplateDecision &D, const TemplateWord &W) const {
    uint32_t C = W.Argument;
    // The sources whose argument is an entry index hold it where EntryField does.
    auto Field = DecodeDecisionValue<DecisionValueEntryField>(C);
    std::string EntryText = "device-table entry " + std::to_string(Field.Entry);
    switch (W.Source) {
    case SsdtWordRootPortName: {
      auto Port = DecodeDecisionValue<DecisionValueEntryPort>(C);
      TABLE_DEVFN P{(uint8_t)Port.RootPortDevFn};
      return "GetAcpiDeviceName(" + Pci(0, P.Device(), P.Function()) + "), the root port of entry " +
             std::to_string(Port.Entry);
    }
    case SsdtWordGpeName: {
      // The last two characters of the name are printed as the hex digits of the number, so a name
      // ending in "1A" gives 0x1A. NameText returns four characters in either case, which keeps
      // substr(2) in range.
      std::string Name = NameText(W.Value);
      auto Gpe = DecodeDecisionValue<DecisionValueGpeSource>(C);
      return "GetGpeNumber(" + Hex(Gpe.Byte, 2) + ") = 0x" + Name.substr(2) + " (config byte " +
             std::to_string(Gpe.Offset) + ")";
    }
    // Each case of the inner switch returns, its default included, so control cannot run on into
    // the next source. The byte numbers come from offsetof and follow the structure if its layout
    // changes.
    case SsdtWordEntryField:
      switch (Field.Field) {
      case SsdtFieldD3ColdConfig:
        return EntryText + " D3ColdConfig (byte " +
               std::to_string(offsetof(DISPLAY_DEVICE_ENTRY, D3ColdConfig)) + ")";
      // The device is in the low five bits and the function in the top three, so 0x21 is device 1,
      // function 1.
      case SsdtFieldRootPortDevice:
        return EntryText + " RootPortDevFn bits 0..4";
      case SsdtFieldRootPortFunction:
        return EntryText + " RootPortDevFn bits 5..7";
      case SsdtFieldBus:
        return EntryText + " bus (flags bits 16..23, from the scan)";
      case SsdtFieldPowerDeviceId:
        return EntryText + " PowerDeviceId (byte " +
               std::to_string(offsetof(DISPLAY_DEVICE_ENTRY, PowerDeviceId)) + ")";
      case SsdtFieldPowerMode:
        return EntryText + " PowerMode (byte " + std::to_string(offsetof(DISPLAY_DEVICE_ENTRY, PowerMode)) +
               ")";
      default:
        return EntryText;
      }
    case SsdtWordSubsystemIds: {
      // Offset 0x2C of a PCI device's configuration header holds the subsystem vendor ID in the
      // low half and the subsystem ID in the high half.
      auto At = DecodeDecisionValue<DecisionValuePciAddress>(C);
      return "dword 0x2C of " + Pci(At.Bus, At.Device, At.Function);
    }
    case SsdtWordOtherVendor:
      return "0: " + EntryText + " is OTHER_VENDOR, so nothing is read";
    case SsdtWordPending:
      return "1: a buffer the callback is still to fill";
    case SsdtWordCapture: {
      // Indexed by Capture.Group, so the order must match the group numbers in the events; a
      // number past the last name prints "?".
      static const char *const Groups[] = {"RootPortRegisters", "SecondBridgeRegisters",
                                           "ThirdBridgeRegisters", "DeviceRegisters"};
      auto Capture = DecodeDecisionValue<DecisionValueCaptureWord>(C);
      return "capture slot " + std::to_string(Capture.Slot) + " " +
             (Capture.Group < 4 ? Groups[Capture.Group] : "?") + " dword " + std::to_string(Capture.Dword);
    }
    case SsdtWordPcd: {
      auto Pcd = DecodeDecisionValue<DecisionValuePcdWord>(C);
      // A FALSE that was read and a FALSE for want of the protocol look the same in the word, so
      // HasPcd tells them apart.
      return Pcd.HasPcd != 0
                 ? "PCD " + std::to_string(Pcd.Token) + " (GetBool)"
                 : "0: there is no PCD protocol, so PCD " + std::to_string(Pcd.Token) + " reads FALSE";
    }
    case SsdtWordConfigBytes: {
      auto [First, Last] = DecodeDecisionValue<DecisionValueConfigBytes>(C);
      constexpr unsigned Id = offsetof(DISPLAY_CONFIG_TABLE, MuxHardwareId);
      // First and Last are both inclusive. MuxHardwareId spans several bytes and is matched by
      // range, MuxRenameFlags by its offset alone, and other bytes are shown by number without a
      // name.
      std::string Field = First >= Id && First < Id + sizeof(DISPLAY_CONFIG_TABLE::MuxHardwareId)
                              ? "MuxHardwareId "
                          : First == offsetof(DISPLAY_CONFIG_TABLE, MuxRenameFlags) ? "MuxRenameFlags "
                                                                                    : "";
      return Field + (First == Last
                          ? "(config byte " + std::to_string(First) + ")"
                          : "(config bytes " + std::to_string(First) + ".." + std::to_string(Last) + ")");
    }
    case SsdtWordRomMethod: {
      auto Rom = DecodeDecisionValue<DecisionValueRomMethod>(C);
      // The three ScanFlags bits are reported as one state, "set" if at least one of them is.
      return "RomValid " + std::to_string(Rom.RomValid) + ", ScanFlags " + Hex(Rom.ScanFlags, 2) +
             " (bit 0, 1 or 4 " +
             Set((Rom.ScanFlags &
                  (SCAN_FLAG_SWITCHABLE | SCAN_FLAG_DISCRETE_ROM | SCAN_FLAG_SWITCHABLE_ALT)) != 0) +
             "), " + Flag("final flags", T.FinalFlags, PLATFORM_FLAG_DISCRETE_PRIMARY, "DISCRETE_PRIMARY");
    }
    case SsdtWordPowerResources:
      return "entry " + std::to_string(Field.Entry) + " D3_COLD " +
             Set((D.Flags & DISPLAY_DEVICE_D3_COLD) != 0) + ", " +
             Flag("start flags", T.StartFlags, PLATFORM_FLAG_D3_COLD, "D3_COLD");
    case SsdtWordKept:
      return "left from the discrete layout just installed";
    case SsdtWordNoRootPort:
      return "0: " + EntryText + " has no root port (root-port device 0)";
    case SsdtWordNoDiscrete:
      return "0: there is no discrete entry";
    default:
      return "source " + std::to_string(W.Source);
    }
  }

  // The value of these words is four characters, so Render adds them as text beside the hex
  // number.
  bool IsName(const TemplateWord &W) const {
    return W.Source == SsdtWordRootPortName || W.Source == SsdtWordGpeName || W.Source == SsdtWordKept;
  }

  ojson Render() const {
    ojson Out = ojson::array();
    for (const TemplateDecision &D : T.Tables) {
      ojson J;
      J["oemTableId"] = OemTableIdText(D.Rule->OemTableId);
      J["installed"] = D.Installed;
      if (!D.Installed) {
        // Part is worded only for a table that has an event. Without one it says nothing about the
        // rule, and the reason is why the event is missing.
        J["reason"] = D.Seen ? PartText(D) + Instead(D) : NotReached();
        Out.push_back(J);
        continue;
      }
      J["order"] = D.Order;
      ojson Words = ojson::array();
      for (const TemplateWord &W : D.Words) {
        const SSDT_WORD_NAME *Name = ContextWordName(D.Rule->Layout, W.Index);
        // ordered_json keeps keys in the order they are added, so the order of these statements is
        // the order in the report.
        ojson Word = {
            {"word", W.Index}, {"name", Name != nullptr ? Name->Name : "?"}, {"value", Hex(W.Value, 8)}};
        if (IsName(W)) {
          Word["text"] = NameText(W.Value);
        }
        Word["source"] = WordSource(D, W);
        Words.push_back(Word);
      }
      J["context"] = Words;
      // One entry stands for the context words that D.Words does not list.
      J["otherWords"] = "0";
      Out.push_back(J);
    }
    return Out;
  }
};

} // namespace

ojson TemplateDecisions(const DecisionFacts &Facts) {
  // The temporary Renderer lives until the end of this statement, and Render returns its result by
  // value.
  return Renderer{Facts, Facts.Templates}.Render();
}

} // namespace df
