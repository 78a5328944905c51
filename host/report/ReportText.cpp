// SPDX-License-Identifier: BSD-2-Clause-Patent
// The text form of the boot report, rendered from its JSON form only, so both say the
// same.
#include "Report.h"

#include "Explain.h"
#include "Meanings.h"
#include "Views.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace df {

using ojson = nlohmann::ordered_json;

// ---- Text -------------------------------------------------------------------------------------

namespace {

// Gives one JSON value as report text: null becomes "-", a string is returned bare, and anything
// else is dumped, so 5 gives "5" and true gives "true". Strings must not go through dump(), which
// would add quotes and escapes.
std::string Str(const ojson &J) {
  if (J.is_null()) {
    return "-";
  }
  if (J.is_string()) {
    return J.get<std::string>();
  }
  return J.dump();
}

// Expects null or an object with a string "value" and an array "bits" of names. For instance,
// value "0x5" with bits A and B gives "0x5 [A B]"; with an empty array the brackets are left out
// and only "0x5" remains.
std::string Bits(const ojson &F) {
  if (F.is_null()) {
    return "-";
  }
  std::string Out = F["value"].get<std::string>();
  std::string Names;
  for (const auto &Bit : F["bits"]) {
    Names += (Names.empty() ? "" : " ") + Bit.get<std::string>();
  }
  return Out + (Names.empty() ? "" : " [" + Names + "]");
}

// Fills Text with spaces up to Width and never cuts it. Text that is already Width or longer still
// gets one space, so the next column cannot run into it: at width 11, an 8-character text gets 3
// spaces and an 11-character one gets 1. The size test also keeps the unsigned subtraction from
// wrapping round.
std::string Pad(const std::string &Text, size_t Width) {
  return Text.size() >= Width ? Text + " " : Text + std::string(Width - Text.size(), ' ');
}

constexpr size_t MEANING_WIDTH = 100; // a meaning's lines wrap here

// A meaning (Markdown, from Meanings.h) as plain text, its lines wrapped and indented.
std::string MeaningLines(const char *Markdown, const std::string &Indent) {
  // Reading word by word with >> treats line breaks in the plain text like spaces, so the source's
  // own line layout is lost and the text is filled afresh.
  std::istringstream Words(PlainMeaning(Markdown));
  std::string Out, Line;
  for (std::string Word; Words >> Word;) {
    // The 1 counts the space before the word. With an indent of 6 and 88 characters on the line, a
    // 5-letter word makes exactly 100 and stays, while a 6-letter word makes 101 and starts a new
    // line. The empty-line test lets a word that is too long by itself stand alone, unsplit, and
    // avoids writing a blank line before it.
    if (!Line.empty() && Indent.size() + Line.size() + 1 + Word.size() > MEANING_WIDTH) {
      Out += Indent + Line + "\n";
      Line.clear();
    }
    Line += (Line.empty() ? "" : " ") + Word;
  }
  // The loop writes a line only when the next word does not fit, so the last one is still pending
  // here. Text without words gives an empty string, not an indented blank line.
  return Line.empty() ? Out : Out + Indent + Line + "\n";
}

// Exact match on a name in the "bits" array of the same object that Bits() prints. A null flags
// word counts as having no bits, so callers need no null test of their own.
bool HasBit(const ojson &Flags, const char *Name) {
  if (Flags.is_null()) {
    return false;
  }
  for (const auto &Bit : Flags["bits"]) {
    if (Bit == Name) {
      return true;
    }
  }
  return false;
}

// What the board's PlatformFlags ask for: one block for each row of the reference's
// table that a set flag has (the three SWITCHABLE bits share one).
std::string FlagMeanings(const ojson &Flags) {
  // A vector and not a map, so that the blocks come out in the order in which their first flag
  // appears in the word.
  std::vector<std::pair<std::string, const char *>> Rows;
  // Null flags are replaced by an empty array, which leaves no rows and an empty result. The
  // chosen array is a temporary that the range-for keeps alive until the loop ends.
  for (const auto &Bit : Flags.is_null() ? ojson::array() : Flags["bits"]) {
    // The returned pointer is kept in Rows after the argument string is gone, so it must point to
    // text that outlives the call and not into the name passed in.
    const char *Text = PlatformFlagMeaning(Bit.get<std::string>());
    if (Text == nullptr) {
      // A flag without a meaning is only left out of these blocks; its name still shows in the
      // PlatformFlags line that Bits() writes.
      continue;
    }
    // This compares pointers, not characters. Flags are merged only when PlatformFlagMeaning
    // returns the very same pointer for each of them; two equal copies of a text would give two
    // blocks.
    auto Same = std::find_if(Rows.begin(), Rows.end(), [&](const auto &R) { return R.second == Text; });
    if (Same != Rows.end()) {
      Same->first += " " + Bit.get<std::string>();
    } else {
      Rows.emplace_back(Bit.get<std::string>(), Text);
    }
  }
  std::string Out;
  for (const auto &[Names, Text] : Rows) {
    Out += "    " + Names + ":\n" + MeaningLines(Text, "      ");
  }
  return Out;
}

// Gives two lines, each with its own newline. The 11 spaces that open the second line put "kind"
// under "flags", given the two spaces the caller writes first and a one-digit index: 2 for the
// indent plus 9 for "entry 0: ". A change to either has to be made in both places.
std::string EntryLine(const ojson &E) {
  std::ostringstream Out;
  Out << "entry " << E["index"].get<int>() << ": flags " << Bits(E["flags"]) << "\n           kind "
      << Str(E["kind"]) << ", root port "
      << (E["rootPort"].is_null()
              ? std::string("none (device on bus 0)")
              : "device " + Str(E["rootPort"]["device"]) + " function " + Str(E["rootPort"]["function"]))
      << ", device " << Str(E["device"]["device"]) << " function " << Str(E["device"]["function"]) << ", bus "
      << Str(E["bus"]) << ", bridge depth " << Str(E["bridgeDepth"]) << ", group " << Str(E["group"])
      << ", power id " << Str(E["powerDeviceId"]) << " mode " << Str(E["powerMode"]) << ", D3-cold config "
      << Str(E["d3ColdConfig"]) << "\n";
  return Out.str();
}

} // namespace

// What each firmware world is, for the report's first line.
static std::string FirmwareWorldText(const std::string &World) {
  if (World == "edk2" || World == "edk2-debug") {
    return std::string("OVMF built by EDK2 with the kit, ") +
           (World == "edk2" ? "RELEASE" : "DEBUG, assertions on") +
           "; dispatched by its DXE core, PCDs served by EDK2's PCD driver";
  }
  if (World == "dispatched") {
    return "dispatched by OVMF's DXE core from its firmware volume";
  }
  // Any other name ends here too, so a new firmware world needs its own branch above or it will be
  // described as the harness.
  return "loaded by the harness application";
}

// Writes the sections in a fixed order and only reads R. Because R is const, operator[] cannot add
// a missing key and must not be used on one: a key that may be absent is tested with contains()
// first, and one that may be null with is_null(). A get<T>() on a value of another type throws, so
// a change to a field's type in the JSON has to be followed here.
std::string TextReport(const ojson &R) {
  std::ostringstream Out;
  Out << "DisplayFeatureDxe boot report: board \"" << Str(R["board"]) << "\", " << Str(R["world"])
      << " world";
  if (R.contains("firmwareWorld") && !R["firmwareWorld"].is_null()) {
    Out << " (" << FirmwareWorldText(Str(R["firmwareWorld"])) << ")";
  }
  Out << "\n";
  if (R.contains("worldReason")) {
    Out << "World: " << Str(R["worldReason"]) << "\n";
  }
  // Where one branch of ?: builds a std::string, the literal in the other is wrapped in
  // std::string as well, here and further down, to give both branches one type.
  Out << "Boot: " << (R["ran"].get<bool>() ? "ran to the end" : "stopped early") << "; driver entry "
      << (R["entry"]["ran"].get<bool>() ? "returned " + Str(R["entry"]["status"]) : std::string("never ran"))
      << "; system table revision " << Str(R["systemTableRevision"]) << "\n";
  if (!R["failure"].is_null()) {
    Out << "FAILURE: " << Str(R["failure"]) << "\n";
  }
  std::string Steps;
  for (const auto &S : R["sequence"]) {
    Steps += (Steps.empty() ? "" : " -> ") + S.get<std::string>();
  }
  Out << "Sequence: " << Steps << "\n";
  Out << "Post codes:";
  for (const auto &C : R["postCodes"]) {
    Out << " " << C.get<std::string>();
  }
  // The newline ends the post code line, which has none of its own even when there are no codes.
  Out << "\n" << WarningsText(R);
  Out << "\n== PCI functions on the board\n";
  for (const auto &P : R["pci"]) {
    // substr(2) drops the first two characters, so an ID such as "0x8086" prints as 8086. It
    // throws std::out_of_range on text shorter than two characters, which includes the "-" that
    // Str() gives for null, so both IDs must be present here.
    Out << "  " << Str(P["location"]) << "  " << Str(P["vendor"]).substr(2) << ":"
        << Str(P["deviceId"]).substr(2) << "  class " << Str(P["class"]);
    if (P.contains("secondaryBus")) {
      Out << "  bridge to bus " << Str(P["secondaryBus"]);
    }
    if (P["romSize"].get<uint64_t>() != 0) {
      Out << "  option ROM " << Str(P["romSize"]) << " bytes";
    }
    if (!P["pciIo"].get<bool>()) {
      Out << "  (no PCI I/O)";
    }
    Out << "\n";
  }

  Out << "\n== PCI topology (which entry each function is)\n" << TopologyText(R);

  Out << "\n== Display devices (device table after the boot)\n";
  if (!R["deviceTable"]["present"].get<bool>()) {
    Out << "  the board has no device table\n";
  }
  // Collects the entries marked PRIMARY while the devices are listed. There may be more than one,
  // joined by commas; still being empty after the loop is what selects the fallback text below.
  std::string Primary;
  for (const auto &D : R["devices"]) {
    Out << "  entry " << Str(D["entry"]) << "  " << Pad(Str(D["kind"]), 11);
    if (D["present"].get<bool>()) {
      Out << "found at " << Str(D["location"]) << " (" << Str(D["vendor"]) << ":" << Str(D["deviceId"])
          << ")";
      if (!D["rootPort"].is_null()) {
        // The bridge count is read only for a device that has a root port. Zero bridges are not
        // mentioned, and one is written in the singular.
        int Bridges = D["bridgesBelowRootPort"].get<int>();
        Out << ", behind root port " << Str(D["rootPort"]);
        if (Bridges != 0) {
          Out << " and " << Bridges << (Bridges == 1 ? " bridge" : " bridges");
        }
      } else {
        Out << ", on bus 0 without a root port";
      }
      if (D["otherVendor"].get<bool>()) {
        Out << ", OTHER VENDOR";
      }
      if (D["primary"].get<bool>()) {
        Out << ", PRIMARY";
        Primary += (Primary.empty() ? "" : ", ") +
                   ("entry " + Str(D["entry"]) + " (" + Str(D["kind"]) + " at " + Str(D["location"]) + ")");
      }
    } else {
      Out << "not found" << (D["rootPort"].is_null() ? "" : " (root port " + Str(D["rootPort"]) + ")");
      // An entry can be marked PRIMARY although no device was found for it. It is still added to
      // Primary, so the fallback that looks at the platform flags is not used in that case.
      if (D["primary"].get<bool>()) {
        Out << ", marked PRIMARY";
        Primary += (Primary.empty() ? "" : ", ") + ("entry " + Str(D["entry"]) + " (not present)");
      }
    }
    Out << "\n";
  }
  if (Primary.empty()) {
    // Without a PRIMARY entry the platform flags word tells which kind is primary.
    // The flag names a kind; with no device of any kind found there is nothing it names.
    const ojson &Flags = R["flags"]["platformFlags"]["afterScan"];
    bool Discrete = false, AnyFound = false;
    for (const auto &Bit : Flags.is_null() ? ojson::array() : Flags["bits"]) {
      Discrete = Discrete || Bit == "DISCRETE_PRIMARY";
    }
    for (const auto &D : R["devices"]) {
      AnyFound = AnyFound || D["present"].get<bool>();
    }
    // The order of the tests matters. Null flags come first, since without a scan nothing can be
    // said. AnyFound comes before Discrete, so DISCRETE_PRIMARY with no device present gives "none
    // (no display device was found)" and does not name a discrete device that is not there.
    Primary = Flags.is_null() ? "unknown (the scan did not run)"
              : !AnyFound     ? "none (no display device was found)"
              : Discrete ? "the discrete device (PlatformFlags DISCRETE_PRIMARY; no entry is marked PRIMARY)"
                         : "none marked";
  }
  Out << "  primary display: " << Primary << "\n";

  Out << "\n== Device table before\n";
  for (const auto &E : R["deviceTable"]["before"]) {
    Out << "  " << EntryLine(E);
    // What d3ColdConfig does, where KTBD3CLD is asked for or the value is set.
    if (HasBit(E["flags"], "VALID") && (HasBit(E["flags"], "D3_COLD") || E["d3ColdConfig"] != 0)) {
      Out << "           D3-cold config " << Str(E["d3ColdConfig"]) << ":\n"
          << MeaningLines(D3ColdConfigMeaning(E["d3ColdConfig"].get<uint64_t>()), "             ");
    }
  }
  // Entries only; the D3-cold meanings are given once, under the table before the boot.
  Out << "== Device table after\n";
  for (const auto &E : R["deviceTable"]["after"]) {
    Out << "  " << EntryLine(E);
  }

  const ojson &F = R["flags"];
  Out << "\n== Flags\n";
  // Each key serves both as the JSON member and as the index into Label. Label.at() throws for a
  // key that has no label, so a snapshot added to the list must be added to the map as well.
  for (const char *Key : {"before", "afterScan", "afterWorker"}) {
    static const std::map<std::string, std::string> Label = {
        {"before", "before the boot"}, {"afterScan", "after the scan "}, {"afterWorker", "after the worker"}};
    Out << "  PlatformFlags " << Label.at(Key) << ": " << Bits(F["platformFlags"][Key]) << "\n";
    // Key is a plain char pointer, so it is turned into a std::string to compare text and not
    // addresses. Only the word from before the boot gets its meanings, which keeps them from being
    // repeated for each snapshot.
    if (std::string(Key) == "before") {
      Out << FlagMeanings(F["platformFlags"][Key]);
    }
  }
  for (const char *Key : {"afterScan", "afterWorker"}) {
    static const std::map<std::string, std::string> Label = {{"afterScan", "after the scan "},
                                                             {"afterWorker", "after the worker"}};
    Out << "  ScanFlags     " << Label.at(Key) << ": " << Bits(F["scanFlags"][Key]) << "\n";
  }
  Out << "  by step:\n";
  for (const auto &S : F["steps"]) {
    Out << "    " << Pad(Str(S["step"]), 15) << "PlatformFlags " << Bits(S["platformFlags"]) << ", ScanFlags "
        << Bits(S["scanFlags"]) << "\n";
  }

  const ojson &C = R["context"];
  Out << "\n== Driver context\n";
  // When nothing was published, none of the other context fields is read.
  if (!C["published"].get<bool>()) {
    Out << "  not published\n";
  } else {
    Out << "  revision " << Str(C["revision"]) << "; tables: platform protocol " << Str(C["platformTable"])
        << ", $A80 " << Str(C["configTable"]) << ", $A81 " << Str(C["deviceTable"]) << ", $A82 "
        << Str(C["ssidDeviceTable"]) << ", $A83 " << Str(C["ssidInheritTable"]) << "\n";
    for (const auto &S : C["slots"]) {
      Out << "  capture slot " << Str(S["slot"]) << ": "
          << (S["captured"].get<bool>()
                  ? "device " + Str(S["device"]) +
                        (S["rootPort"].is_null() ? "" : ", root port " + Str(S["rootPort"]))
                  : std::string("empty"))
          << "\n";
    }
    Out << "  SubsystemBase " << Str(C["subsystemBase"]) << ", InheritedSubsystemId "
        << Str(C["inheritedSubsystemId"]) << "\n";
  }

  Out << "\n== Hardware operations, in order (" << Str(R["pciReads"]) << " PCI reads not listed)\n";
  if (R["hardware"].empty()) {
    Out << "  none\n";
  }
  // The op name decides which fields of the record are read, since each kind of operation has its
  // own. An op that matches no branch leaves Line empty and prints as 52 spaces and the caller, so
  // a new kind of operation needs a branch here.
  for (const auto &H : R["hardware"]) {
    std::string Op = H["op"].get<std::string>(), Line;
    if (Op == "pciWrite") {
      Line = "PCI  " + Str(H["location"]) + " [" + Str(H["register"]) + "] write" + Str(H["width"]) + " = " +
             Str(H["value"]);
    } else if (Op == "pciAnd" || Op == "pciOr") {
      // Both kinds keep their operand under "mask", the OR as well; "result" is printed after the
      // arrow.
      Line = "PCI  " + Str(H["location"]) + " [" + Str(H["register"]) + "] " +
             (Op == "pciAnd" ? "AND " : "OR ") + Str(H["mask"]) + " -> " + Str(H["result"]);
    } else if (Op == "mmioRead" || Op == "mmioWrite") {
      Line = "MMIO " + Str(H["address"]) + (Op == "mmioRead" ? " read  -> " : " write = ") + Str(H["value"]) +
             (H["modelled"].get<bool>() ? "" : " (no such register on the board)");
    } else if (Op == "mmioAnd") {
      Line = "MMIO " + Str(H["address"]) + " AND " + Str(H["mask"]) + " -> " + Str(H["result"]);
    } else if (Op == "mmioAndThenOr") {
      Line = "MMIO " + Str(H["address"]) + " AND " + Str(H["mask"]) + " OR " + Str(H["or"]) + " -> " +
             Str(H["result"]);
    } else if (Op == "gpio") {
      Line = "GPIO pin " + Str(H["pin"]) + " = " + Str(H["value"]);
    } else if (Op == "stall") {
      Line = "STALL " + Str(H["microseconds"]) + " us";
    }
    // A line of 52 characters or more pushes the caller to the right but stays one space apart
    // from it.
    Out << "  " << Pad(Line, 52) << (H["caller"].is_null() ? "(caller unknown)" : Str(H["caller"])) << "\n";
  }
  if (R["traceDropped"].get<uint64_t>() != 0) {
    Out << "  (" << Str(R["traceDropped"]) << " later platform calls were not recorded)\n";
  }
  Out << "Stall time (virtual): " << Str(R["stallMicroseconds"]) << " us\n";

  const ojson &Rom = R["optionRom"];
  Out << "\n== Option ROM\n";
  // Null means that no ROM was captured, and then the line is left out. The reason line and the
  // record line below are written either way.
  if (!Rom["captured"].is_null()) {
    Out << "  captured: address " << Str(Rom["captured"]["romAddress"]) << ", size "
        << Str(Rom["captured"]["romSize"]) << " bytes, RomValid " << Str(Rom["captured"]["romValid"]) << "\n";
  }
  Out << WhyLine(R, "optionRom");
  Out << "  ROM record handed to the scan trigger: "
      << (Rom["record"].is_null()
              ? std::string("none")
              : "image " + Str(Rom["record"]["imageAddress"]) + ", " + Str(Rom["record"]["imageSize"]) +
                    " bytes, handle " + Str(Rom["record"]["handle"]))
      << "\n";
  for (const auto &H : Rom["hookRequests"]) {
    Out << "  hook request for " << (H.contains("location") ? Str(H["location"]) : "?") << ": "
        << Str(H["result"]) << ", image " << Str(H["image"]) << "\n";
  }

  const ojson &A = R["dataArea"];
  Out << "\n== Display data area\n";
  if (!A["present"].get<bool>()) {
    Out << "  no data area on this board\n";
  } else {
    // Fields count as written by comparison with the fill, so a byte written with the fill's own
    // value cannot show up in this list.
    Out << "  fields written (bytes that differ from the provider's fill " << Str(A["fill"]) << "):\n";
    if (A["fieldsWritten"].empty()) {
      Out << "  none\n";
    }
    for (const auto &Field : A["fieldsWritten"]) {
      Out << "  " << Pad(Str(Field["name"]), 38) << "@" << Pad(Str(Field["offset"]), 7);
      // Fields come in two shapes. One with "bytesWritten" is reported by its count and extent,
      // without its contents; the others show their value, followed by bit names and a PCI
      // location where the field has them.
      if (Field.contains("bytesWritten")) {
        Out << Str(Field["bytesWritten"]) << " bytes written, up to byte " << Str(Field["extent"])
            << (Field["romOf"].is_null() ? "" : "; the option ROM of " + Str(Field["romOf"]));
      } else {
        Out << Str(Field["value"]);
        // Bits() cannot be used here because "bits" may be absent from a field, and Bits() reads
        // it without a test.
        if (Field.contains("bits")) {
          std::string Names;
          for (const auto &B : Field["bits"]) {
            Names += (Names.empty() ? "" : " ") + B.get<std::string>();
          }
          Out << (Names.empty() ? "" : " [" + Names + "]");
        }
        if (Field.contains("pci") && !Field["pci"].is_null()) {
          Out << " (" << Str(Field["pci"]) << ")";
        }
      }
      Out << "\n";
      if (Field["name"] == "RootPort1Register68") {
        Out << MeaningLines(REGISTER68_MEANING, "    ");
      }
    }
    for (const auto &Stray : A["unnamedBytesWritten"]) {
      Out << "  UNNAMED BYTES written at " << Str(Stray["offset"]) << ", " << Str(Stray["length"])
          << " bytes: " << Str(Stray["bytes"]) << "\n";
    }
  }

  Out << "\n== Subsystem IDs written (PCI register 0x4C)\n";
  if (R["subsystemIds"].empty()) {
    // The pointer to Decisions is added only when the report holds decisions, so that it does not
    // send the reader to a section with nothing in it.
    Out << "  none"
        << (R.contains("decisions") && !R["decisions"].is_null() ? " (why: see each pass under Decisions)"
                                                                 : "")
        << "\n";
  }
  for (const auto &S : R["subsystemIds"]) {
    Out << "  " << Str(S["location"]) << " <- " << Str(S["value"]) << " (subsystem vendor "
        << Str(S["subsystemVendorId"]) << ", subsystem " << Str(S["subsystemId"]) << ")  " << Str(S["caller"])
        << "\n";
  }

  Out << "\n== SSDTs, in order of installation\n" << WhyLine(R, "templates");
  // The scope note applies to the tables as a group, so it is written once before the list and
  // left out when there are none.
  if (!R["ssdts"].empty()) {
    Out << MeaningLines(TEMPLATES_SCOPE_MEANING, "  ");
  }
  if (R["ssdts"].empty()) {
    Out << "  none\n";
  }
  // Numbers start at 1 and follow the order of the array. A table that was not published takes a
  // number too.
  int Index = 0;
  for (const auto &S : R["ssdts"]) {
    Out << "  " << ++Index << ". " << Str(S["oemTableId"]) << "  "
        << (S["published"].get<bool>() ? "published, " + Str(S["length"]) + " bytes"
                                       : "NOT published: " + Str(S["error"]))
        << " (" << Str(S["status"]) << ")\n";
    // A null result means that the table ID has no known purpose text, and the line is skipped.
    // The argument is a temporary that is gone before Purpose is used, so the text must not point
    // into it.
    if (const char *Purpose = TemplateMeaning(Str(S["oemTableId"]))) {
      Out << MeaningLines(Purpose, "       ");
    }
    for (const auto &P : S["patches"]) {
      // Only text patches are quoted, which makes spaces at their ends visible: a text patch
      // prints as "AB" -> "CD", any other kind as the bare old and new values.
      bool Text = P["kind"] == "text";
      Out << "       " << Pad(Str(P["kind"]), 6) << "at " << Str(P["offset"]) << ": " << (Text ? "\"" : "")
          << Str(P["old"]) << (Text ? "\" -> \"" : " -> ") << Str(P["new"]) << (Text ? "\"" : "") << "\n";
    }
    if (S["patches"].empty()) {
      Out << "       no changes\n";
    }
  }

  Out << DecisionsText(R);
  Out << "\n== Debug messages\n";
  if (R["debugMessages"].empty()) {
    Out << "  none\n";
  }
  for (const auto &M : R["debugMessages"]) {
    std::string Text = M.get<std::string>();
    // Each message gets its newline from the line below, so its own trailing ones are removed to
    // avoid blank lines. Line breaks inside a message stay. The empty test must come first, since
    // back() is not allowed on an empty string.
    while (!Text.empty() && Text.back() == '\n') {
      Text.pop_back();
    }
    Out << "  " << Text << "\n";
  }

  Out << "\n== Pool still allocated by the driver\n";
  if (R["pool"].empty()) {
    Out << "  none\n";
  }
  for (const auto &P : R["pool"]) {
    Out << "  " << Pad(Str(P["memoryType"]), 24) << Pad(Str(P["size"]) + " bytes", 12) << Str(P["what"])
        << "\n";
  }
  // The heading is left open on purpose; both branches below finish the line.
  Out << "\n== TSC frequency table: ";
  if (R["tscTable"].is_null()) {
    Out << "not installed\n";
  } else {
    Out << Str(R["tscTable"]["tscFrequency"]) << " Hz, P-state definition "
        << Str(R["tscTable"]["pstateDefinition"]) << ", current P-state "
        << Str(R["tscTable"]["currentPstate"]) << ", power features " << Str(R["tscTable"]["powerFeatures"])
        << "\n";
  }
  // Absent and null both mean that the section is left out; contains() has to come first because
  // the key may not exist.
  if (R.contains("namespace") && !R["namespace"].is_null()) {
    const ojson &N = R["namespace"];
    // Over q35 standing in, what does not load is a note, not a failure of the boot.
    bool StandIn = N.contains("standIn") && !N["standIn"].is_null();
    Out << "\n== ACPI namespace: "
        << (!N["ran"].get<bool>()     ? "NOT CHECKED"
            : N["passed"].get<bool>() ? "ACPICA loads every published table whole"
            : StandIn                 ? "NOTE: ACPICA does not load every published table whole"
                                      : "FAILED: ACPICA does not load every published table whole")
        << (N["namespace"] == "board"
                ? " (on the board's own tables)"
                : " (on q35's namespace, as QEMU builds it, standing in for the board's platform)")
        << "\n";
    if (!N["failure"].is_null()) {
      Out << "  FAILURE: " << Str(N["failure"]) << "\n";
    }
    if (StandIn) {
      Out << "  STAND-IN: " << Str(N["standIn"]["why"]) << "\n    fix: " << Str(N["standIn"]["fix"]) << "\n";
    }
    for (const auto &T : N["tables"]) {
      Out << "  loaded from " << Str(T) << "\n";
    }
    for (const auto &E : N["driver"]) {
      Out << "  DRIVER'S  " << (E["table"].is_null() ? std::string("-") : Str(E["table"])) << ": "
          << Str(E["message"]) << "\n";
      // "firstDeclared" and "consequence" may be missing from a record, whereas "fix" below is
      // read directly: it may be null but must be there.
      if (E.contains("firstDeclared") && !E["firstDeclared"].is_null()) {
        Out << "    declared first by " << Str(E["firstDeclared"]) << "\n";
      }
      if (E.contains("consequence") && !E["consequence"].is_null()) {
        Out << "    so " << Str(E["consequence"]) << "\n";
      }
      if (!E["fix"].is_null()) {
        Out << "    fix: " << Str(E["fix"]) << "\n";
      }
    }
    for (const auto &E : N["platform"]) {
      Out << "  platform's own " << (E["table"].is_null() ? std::string("(after the load)") : Str(E["table"]))
          << ": " << Str(E["message"]) << "\n";
    }
    if (N.contains("evaluation") && !N["evaluation"].is_null()) {
      const ojson &V = N["evaluation"];
      // "NOT RUN; " is only a prefix. The counts and the time are printed after it either way, so
      // they must be present even when the evaluation did not run.
      Out << "  evaluation: " << (V["ran"].get<bool>() ? "" : "NOT RUN; ") << Str(V["methodsRun"])
          << " methods run (" << Str(V["runs"]) << " runs with the argument sets), "
          << Str(V["namesEvaluated"]) << " names evaluated, " << V["failures"].size() << " failing, "
          << Str(V["seconds"]) << " s\n";
      if (!V["supplied"].empty()) {
        std::string Supplied;
        for (const auto &S : V["supplied"]) {
          Supplied += (Supplied.empty() ? "" : ", ") + Str(S);
        }
        Out << "    supplied by the check where the platform lacks them: " << Supplied << "\n";
      }
      if (!V["dataArea"].is_null()) {
        Out << "    data area: " << Str(V["dataArea"]) << "\n";
      }
      for (const auto &E : V["failures"]) {
        Out << "  FAILS WHEN RUN  " << (E["table"].is_null() ? std::string("-") : Str(E["table"])) << " "
            << (E.contains("method") ? Str(E["method"]) : std::string("-"))
            << (E.contains("arguments") && !Str(E["arguments"]).empty() ? " (" + Str(E["arguments"]) + ")"
                                                                        : "")
            << ": " << Str(E["message"]) << "\n";
        if (!E["fix"].is_null()) {
          Out << "    fix: " << Str(E["fix"]) << "\n";
        }
      }
    }
    // Only the number of lines is given here; the text itself is left to the JSON form.
    if (N.contains("platformLog") && !N["platformLog"].empty()) {
      Out << "  log: " << N["platformLog"].size()
          << " lines the platform's and the tables' methods printed (Debug output, notifications; in "
             "--json)\n";
    }
  }
  if (R.contains("operatingSystem") && !R["operatingSystem"].is_null()) {
    const ojson &Os = R["operatingSystem"];
    Out << "\n== Operating system: "
        << (Os["passed"].get<bool>() ? "Linux accepted the display tables" : "FAILED") << "\n";
    if (!Os["failure"].is_null()) {
      Out << "  FAILURE: " << Str(Os["failure"]) << "\n";
    }
    // This C is one check and hides the C above that refers to the driver context.
    for (const auto &C : Os["checks"]) {
      Out << "  " << (C["passed"].get<bool>() ? "ok      " : "FAILED  ") << Str(C["check"]) << ": "
          << Str(C["detail"]) << "\n";
    }
  }
  return Out.str();
}

// JsonReport's result selects the overload that takes JSON, so this does not call itself. Whatever
// the text is to show must therefore be put into the JSON first.
std::string TextReport(const BootOutcome &Outcome, const std::string &Board) {
  return TextReport(JsonReport(Outcome, Board));
}

} // namespace df
