// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading a target's lspci and acpidump output for ./boot import (DumpImport.h).
#include "DumpImport.h"

#include "Bounds.h"
#include "FileRead.h"
#include "PciConfig.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

namespace df {

namespace {

// Turns the text of a target's lspci and acpidump into the ImportRead that ImportSystem builds a
// board from. ReadDumps drives it: FileText loads the lspci file within a size bound,
// ParseLspciDump makes functions of it, and then the ACPI tables are read, ordered, filtered and
// used for naming. The parser works in two passes: the first collects headings, text and bytes
// line by line, the second checks and decodes each function's configuration space. Malformed input
// throws ImportError, while content a board cannot hold goes to the gaps and parsing carries on.
constexpr size_t LSPCI_TEXT_MAX = 64 << 20; // 48 functions of 4 KiB, with -vv text, is under 1 MiB
constexpr size_t CONFIG_HEADER = 64;        // lspci -x
constexpr size_t CONFIG_SPACE = 256;        // lspci -xxx: what the board holds
constexpr size_t CONFIG_MAX = 4096;         // lspci -xxxx
constexpr size_t BYTES_PER_LINE = 16;
constexpr size_t LINE_MAX = 1024;
constexpr size_t CLASS_OFFSET = 0x09; // programming interface, sub-class, base class
constexpr size_t HEADER_TYPE_OFFSET = 0x0E;
constexpr uint8_t HEADER_TYPE_MASK = 0x7F;
constexpr uint8_t HEADER_TYPE_BRIDGE = 1;
constexpr size_t SUBORDINATE_BUS_OFFSET = PCI_BRIDGE_SECONDARY_BUS_OFFSET + 1;

std::string Hex4(unsigned Value) {
  char Text[8];
  std::snprintf(Text, sizeof(Text), "%04x", Value);
  return Text;
}

// An offset as lspci prints it: "10", "1f0".
std::string Due(size_t Offset) {
  // Two digits at least, since lspci pads its offsets that way. The largest value passed is a full
  // 4096-byte space, "1000", which fits the buffer.
  char Text[8];
  std::snprintf(Text, sizeof(Text), "%02zx", Offset);
  return Text;
}

// "[size=64K]" of an "Expansion ROM at" line: the bytes, or 0.
uint64_t RomBarSize(const std::string &Line) {
  // The unit letter is optional: "64K" gives 64 << 10 = 65536, while a plain "512" gets shift 0
  // and stays 512.
  static const std::regex Size(R"(Expansion ROM at .*\[size=([0-9]+)([KMG]?)\])");
  std::smatch M;
  if (!std::regex_search(Line, M, Size)) {
    return 0;
  }
  std::string Unit = M[2].str();
  const unsigned Shift = Unit == "K" ? 10 : Unit == "M" ? 20 : Unit == "G" ? 30 : 0;
  // strtoull sets ERANGE on overflow but never clears errno, so a value left by an earlier call
  // would otherwise make a good size look too large.
  errno = 0;
  uint64_t Value = std::strtoull(M[1].str().c_str(), nullptr, 10);
  // A size past 64 bits is as large as any: the board's ROM is bounded further on.
  return errno == ERANGE || Value > (UINT64_MAX >> Shift) ? UINT64_MAX : Value << Shift;
}

std::string FileText(const std::string &Path, const char *What) {
  std::vector<uint8_t> Bytes;
  std::string Why = ReadBoundedFile(Path, LSPCI_TEXT_MAX, What, &Bytes);
  if (!Why.empty()) {
    throw ImportError(Path + ": " + Why);
  }
  return std::string(Bytes.begin(), Bytes.end());
}

} // namespace

// Headings open a function, and the byte and text lines after one belong to the latest function.
// Fields are decoded only once all lines are in, because only then is it known how much
// configuration space each function has.
std::vector<ImportedFunction> ParseLspciDump(const std::string &Text, const std::string &Source,
                                             std::vector<ImportGap> *Gaps,
                                             std::vector<std::string> *Warnings) {
  // The segment prefix is optional, so "01:00.0 ..." and "0000:01:00.0 ..." both match with
  // segment 0. A byte row such as "00: 86 80" cannot match, since a space follows its colon.
  static const std::regex Heading(
      R"(^(?:([0-9a-fA-F]{4}):)?([0-9a-fA-F]{2}):([0-9a-fA-F]{2})\.([0-7]) (.*)$)");
  static const std::regex Ids(R"(\[([0-9a-fA-F]{4}):([0-9a-fA-F]{4})\])");
  static const std::regex Data(R"(^([0-9a-fA-F]{2,3}):((?: [0-9a-fA-F]{2}){1,16})\s*$)");
  std::vector<ImportedFunction> Out;
  // This vector and the three below run parallel to Out: each heading pushes one element to all of
  // them, and the second pass reads them by the same index.
  std::vector<std::string> Texts; // each function's heading text (-nn IDs)
  std::vector<size_t> Lines;      // each function's heading line
  std::vector<uint64_t> RomSizes;
  std::vector<bool> Skipped;
  std::istringstream In(Text);
  std::string Line;
  size_t Number = 0;
  auto At = [&](size_t N) { return Source + ", line " + std::to_string(N); };
  while (std::getline(In, Line)) {
    Number++;
    // getline strips only the newline, so a dump saved with CRLF endings would keep a carriage
    // return on every line.
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    // The matcher's depth grows with a line's length; lspci's lines are far shorter.
    if (Line.size() > LINE_MAX) {
      throw ImportError(At(Number) + ": " + std::to_string(Line.size()) +
                        " characters, longer than any line lspci prints (" + std::to_string(LINE_MAX) + ")");
    }
    std::smatch M;
    if (std::regex_match(Line, M, Heading)) {
      unsigned Domain = M[1].matched ? (unsigned)std::stoul(M[1].str(), nullptr, 16) : 0;
      ImportedFunction F;
      F.Bus = (uint8_t)std::stoul(M[2].str(), nullptr, 16);
      F.Device = (uint8_t)std::stoul(M[3].str(), nullptr, 16);
      F.Function = (uint8_t)std::stoul(M[4].str(), nullptr, 16);
      // Two hex digits reach 255, but a PCI device number has five bits. The function number needs
      // no check, as the pattern admits only 0 to 7.
      if (F.Device > 31) {
        throw ImportError(At(Number) + ": device " + std::to_string(F.Device) + " is past 31");
      }
      F.Path = Source + ": " + F.Location();
      for (size_t I = 0; I < Out.size(); I++) {
        // Only segment 0 is compared, because the same bus, device and function in another segment
        // is a different function and is dropped later.
        if (!Skipped[I] && Out[I].Bus == F.Bus && Out[I].Device == F.Device &&
            Out[I].Function == F.Function && Domain == 0) {
          throw ImportError(At(Number) + ": " + F.Location() + " is given twice (first at line " +
                            std::to_string(Lines[I]) + ")");
        }
      }
      Out.push_back(F);
      Texts.push_back(M[5].str());
      Lines.push_back(Number);
      RomSizes.push_back(0);
      // A function of another segment still enters Out, so that its text and bytes attach to it
      // rather than to the function before it. The second pass drops it.
      Skipped.push_back(Domain != 0);
      if (Domain != 0) {
        Gaps->push_back({F.Path, "PCI segment " + std::to_string(Domain) + ": the board has segment 0 only"});
      }
      continue;
    }
    if (std::regex_match(Line, M, Data)) {
      if (Out.empty()) {
        throw ImportError(At(Number) +
                          ": configuration bytes before any function's heading (\"BB:DD.F ...\")");
      }
      std::vector<uint8_t> &Config = Out.back().Config;
      size_t Offset = std::stoul(M[1].str(), nullptr, 16);
      // Rows must follow each other without a hole or repeat: after "00:" and "10:" the space
      // holds 32 bytes, so only "20:" is accepted. This keeps an index into Config equal to the
      // configuration offset.
      if (Offset != Config.size() || !RangeInside(Offset, BYTES_PER_LINE, CONFIG_MAX)) {
        throw ImportError(At(Number) + ": " + Out.back().Location() + " bytes at offset " + M[1].str() +
                          " where offset " + Due(Config.size()) + " was due");
      }
      std::istringstream Bytes(M[2].str());
      std::string Byte;
      while (Bytes >> Byte) {
        Config.push_back((uint8_t)std::stoul(Byte, nullptr, 16));
      }
      // Config held a multiple of 16 before this row, so any remainder comes from a short row.
      if (Config.size() % BYTES_PER_LINE != 0) {
        throw ImportError(At(Number) + ": " + Out.back().Location() + ": a line of fewer than 16 bytes");
      }
      continue;
    }
    if (!Line.empty() && (Line[0] == '\t' || Line[0] == ' ') && !Out.empty()) {
      // The maximum keeps a size already found, since every text line without one yields 0.
      RomSizes.back() = std::max(RomSizes.back(), RomBarSize(Line));
      continue; // -v / -vv text
    }
    if (!Line.empty()) {
      throw ImportError(At(Number) + ": neither a function's heading, its text nor its bytes: \"" +
                        Line.substr(0, 60) + "\"");
    }
  }
  if (Out.empty()) {
    throw ImportError(Source + ": no PCI function in it: not lspci's output (lspci -xxxx -nn -vv)");
  }
  std::vector<ImportedFunction> Kept;
  for (size_t I = 0; I < Out.size(); I++) {
    ImportedFunction &F = Out[I];
    if (Skipped[I]) {
      continue;
    }
    // This must come before the decoding below, whose fixed offsets all lie in the 64-byte header
    // and are read without further checks.
    if (!RangeInside(0, CONFIG_HEADER, F.Config.size())) {
      throw ImportError(At(Lines[I]) + ": " + F.Location() + " has " + std::to_string(F.Config.size()) +
                        " bytes of configuration space, less than its 64-byte header: take the dump with "
                        "lspci -xxx (or -xxxx) as root");
    }
    if (!RangeInside(0, CONFIG_SPACE, F.Config.size())) {
      Gaps->push_back({F.Path,
                       "only the 64-byte header is in the dump (lspci -x, or not root): the board has "
                       "the header only"});
    }
    F.Vendor = (uint16_t)Little(F.Config, PCI_VENDOR_ID_OFFSET, 2);
    F.DeviceId = (uint16_t)Little(F.Config, PCI_DEVICE_ID_OFFSET, 2);
    // Three little-endian bytes: 00 00 03 give 0x030000, whose top byte 0x03 is what IsDisplay
    // compares.
    F.Class = Little(F.Config, CLASS_OFFSET, 3);
    F.Revision = F.Config[PCI_REVISION_ID_OFFSET];
    // Bit 7 of the header type marks a multifunction device, so 0x81 must still count as a bridge.
    F.Bridge = (F.Config[HEADER_TYPE_OFFSET] & HEADER_TYPE_MASK) == HEADER_TYPE_BRIDGE;
    // These two bytes are bus numbers only in a type-1 header; in a type-0 header they are part of
    // a BAR. Use them only when Bridge is set.
    F.Secondary = F.Config[PCI_BRIDGE_SECONDARY_BUS_OFFSET];
    F.Subordinate = F.Config[SUBORDINATE_BUS_OFFSET];
    std::smatch M;
    // A class printed as "[0300]" has no colon and does not match. Without -nn the heading has no
    // IDs and the comparison is skipped.
    if (std::regex_search(Texts[I], M, Ids) && (std::stoul(M[1].str(), nullptr, 16) != F.Vendor ||
                                                std::stoul(M[2].str(), nullptr, 16) != F.DeviceId)) {
      Warnings->push_back(F.Path + ": the text says [" + M[1].str() + ":" + M[2].str() +
                          "] but configuration space holds " + Hex4(F.Vendor) + ":" + Hex4(F.DeviceId) +
                          "; the board keeps configuration space");
    }
    if (F.Vendor == PCI_VENDOR_NONE || F.Vendor == PCI_VENDOR_ZERO) {
      Gaps->push_back({F.Path, "left out: vendor ID 0x" + Hex4(F.Vendor) + " means no function answers"});
      continue;
    }
    if (F.IsDisplay() && RomSizes[I] != 0) {
      // The dump has the BAR's size, not the ROM's content: a generated image of that size.
      F.RomBarSize = RomSizes[I];
    }
    Kept.push_back(F);
  }
  // A function other than 0 needs its device's function 0: a dump without it is not whole.
  for (const ImportedFunction &F : Kept) {
    // The search covers Kept, so a function 0 left out above for its vendor ID does not count as
    // present.
    if (F.Function != 0 && std::none_of(Kept.begin(), Kept.end(), [&](const ImportedFunction &G) {
          return G.Bus == F.Bus && G.Device == F.Device && G.Function == 0;
        })) {
      throw ImportError(F.Path + ": function " + std::to_string(F.Function) + " without function 0 of its " +
                        "device: functions are missing from the dump");
    }
  }
  // KeepReachable walks the functions once and needs each bridge before the functions behind it,
  // which bus order provides.
  std::stable_sort(Kept.begin(), Kept.end(), [](const ImportedFunction &A, const ImportedFunction &B) {
    return std::make_tuple(A.Bus, A.Device, A.Function) < std::make_tuple(B.Bus, B.Device, B.Function);
  });
  return Kept;
}

// Either dump may be given alone. The lspci part runs first, so that Out already holds the
// functions when it is passed to NameFromTables.
ImportRead ReadDumps(const ImportOptions &Options) {
  ImportRead Out;
  if (!Options.Lspci.empty()) {
    std::string Text = FileText(Options.Lspci, "an lspci dump");
    Out.Functions = ParseLspciDump(Text, Options.Lspci, &Out.Gaps, &Out.Warnings);
    Out.Read.push_back(Options.Lspci + " (" + std::to_string(Out.Functions.size()) + " functions)");
    Out.Origin = Options.Lspci;
  }
  if (!Options.AcpiDump.empty()) {
    std::vector<AcpiTable> Tables;
    std::string Why = ReadAcpiTables(Options.AcpiDump, &Tables);
    std::vector<const AcpiTable *> Ordered;
    if (Why.empty()) {
      // What the board reader refuses is refused here, before anything is written.
      Why = NamespaceTables(Tables, &Ordered);
    }
    if (!Why.empty()) {
      throw ImportError(Options.AcpiDump + ": " + Why);
    }
    // Ordered holds pointers, while PlatformTables takes the tables themselves, so they are copied
    // in the order NamespaceTables chose.
    std::vector<AcpiTable> InOrder;
    for (const AcpiTable *T : Ordered) {
      InOrder.push_back(*T);
    }
    Out.Tables = PlatformTables(InOrder, Options.KeepDriverTables, &Out);
    Out.TablesFrom = Options.AcpiDump;
    NameFromTables(Out.Tables, &Out);
    // With both dumps the origin reads "FILE1 and FILE2"; with tables alone it is just the one
    // name. ImportSystem puts it in the board's description.
    Out.Origin += (Out.Origin.empty() ? "" : " and ") + Options.AcpiDump;
  }
  // A missing lspci dump is a warning, not an error: ImportSystem refuses an empty function list
  // only when an lspci dump was given.
  if (Options.Lspci.empty()) {
    Out.Warnings.push_back(
        "no lspci dump: the board has the ACPI tables and no PCI function, so no display "
        "entry and no ACPI name; each device the host bridge holds is listed as seen, for the "
        "acpiNames rows of the entries' root ports (give --lspci with lspci -xxxx -nn -vv of "
        "the same machine for its functions)");
  }
  return Out;
}

} // namespace df
