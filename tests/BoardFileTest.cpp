// SPDX-License-Identifier: BSD-2-Clause-Patent
// Board files: what a file says reaches the board image, and every kind of bad input is
// refused with the file, the JSON path and what was expected, before anything boots.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "BoardFile.h"

namespace df {
namespace {

// Checks how board-file JSON becomes a board image, following accepted input down to single header
// fields, table bytes and PCI configuration bytes, which are read back through Board.Builder.
// Refused input has to surface as a BoardFileError, whose File, Path and Problem are compared with
// what the case expects. Tests on literal text go through Parse, which labels the text "test.json"
// so that errors carry a file name although no such file is opened. The last two tests go through
// LoadBoardFile with real paths instead. No state is shared between tests, so they can run in any
// order.
BoardFile Parse(const std::string &Text) {
  return ParseBoardText(Text, "test.json", DF_SOURCE_DIR "/boards");
}

// Path has to match in full, while Problem is only searched for inside the message, so wording
// around that fragment can change without touching the table.
struct BadCase {
  const char *What;
  const char *Text;
  const char *Path;    // expected JSON path ("" for none)
  const char *Problem; // a part of the message
};

// The contract has two halves: the text must not be accepted, and the error must point at the
// exact JSON element at fault.
TEST(BoardFile, RefusesBadInputWithPathAndExpectation) {
  // Paths keep keys as the file spells them: plain names follow a dot, while keys such as "0xFF"
  // or "$A13" are quoted in brackets. Some cases sit right at a boundary. Two config bytes at 0xFF
  // fail because the second would land at 0x100. Offset 0x205 is 517, which lies inside the eight
  // mux ID bytes that start at 511. A missing key is reported at the object that lacks it, not at
  // a path that does not exist.
  const BadCase Cases[] = {
      {"syntax error", "{\"platformFlags\": 1,}", "", "JSON syntax error at line 1"},
      {"syntax error on a later line", "{\n\"functions\": [\n{\"bus\": 0 \"device\": 1}]}", "", "line 3"},
      {"unknown top-level key", "{\"platformflags\": 1}", "$.platformflags", "unknown key \"platformflags\""},
      {"unknown nested key", "{\"deviceTable\": [{\"kind\": 0, \"device\": {\"device\": 1}, \"colour\": 1}]}",
       "$.deviceTable[0].colour", "unknown key"},
      {"repeated key", "{\"dataAreaFill\": 1, \"dataAreaFill\": 2}", "$.dataAreaFill", "appears twice"},
      {"byte of 300", "{\"configTable\": {\"OvtpGpeSource\": 300}}", "$.configTable.OvtpGpeSource",
       "from 0 to 255"},
      {"bus 256", "{\"functions\": [{\"bus\": 256, \"device\": 1, \"function\": 0, \"vendor\": 1}]}",
       "$.functions[0].bus", "from 0 to 255"},
      {"device 32", "{\"functions\": [{\"bus\": 0, \"device\": 32, \"function\": 0, \"vendor\": 1}]}",
       "$.functions[0].device", "from 0 to 31"},
      {"function 8", "{\"deviceTable\": [{\"kind\": 0, \"device\": {\"device\": 1, \"function\": 8}}]}",
       "$.deviceTable[0].device.function", "from 0 to 7"},
      {"negative number", "{\"dataAreaFill\": -1}", "$.dataAreaFill", "from 0 to 255"},
      {"number that is no number", "{\"dataAreaFill\": \"0xZZ\"}", "$.dataAreaFill", "0x-hex"},
      {"wrong type", "{\"functions\": {}}", "$.functions", "expected an array"},
      {"missing required field", "{\"functions\": [{\"bus\": 0, \"device\": 1, \"function\": 0}]}",
       "$.functions[0]", "missing required key \"vendor\""},
      {"missing device of an entry", "{\"deviceTable\": [{\"kind\": \"discrete\"}]}", "$.deviceTable[0]",
       "missing required key \"device\""},
      {"unknown kind", "{\"deviceTable\": [{\"kind\": \"hybrid\", \"device\": {\"device\": 1}}]}",
       "$.deviceTable[0].kind", "\"integrated\", \"discrete\""},
      {"unknown bit name", "{\"platformFlags\": [\"DISCRETE_ROM\", \"TURBO\"]}", "$.platformFlags[1]",
       "unknown bit name \"TURBO\""},
      {"bridge whose secondary bus is its own",
       "{\"bridges\": [{\"bus\": 1, \"device\": 0, \"function\": 0, \"secondary\": 1}]}",
       "$.bridges[0].secondary", "secondary bus above its own"},
      {"two bridges to one bus",
       "{\"bridges\": [{\"bus\": 0, \"device\": 8, \"function\": 1, \"secondary\": 1},"
       " {\"bus\": 0, \"device\": 8, \"function\": 2, \"secondary\": 1}]}",
       "$.bridges[1].secondary", "already the secondary bus"},
      {"function on a bus no bridge reaches",
       "{\"functions\": [{\"bus\": 4, \"device\": 0, \"function\": 0, \"vendor\": 1}]}", "$.functions[0].bus",
       "cannot be reached"},
      {"one function twice",
       "{\"functions\": [{\"bus\": 0, \"device\": 1, \"function\": 0, \"vendor\": 1}],"
       " \"bridges\": [{\"bus\": 0, \"device\": 1, \"function\": 0, \"secondary\": 1}]}",
       "$.bridges[0]", "already defined at $.functions[0]"},
      {"subordinate below secondary",
       "{\"bridges\": [{\"bus\": 0, \"device\": 8, \"function\": 1, \"secondary\": 3, \"subordinate\": 2}]}",
       "$.bridges[0].subordinate", "at least the secondary bus 3"},
      {"config byte outside the space",
       "{\"functions\": [{\"bus\": 0, \"device\": 1, \"function\": 0, \"vendor\": 1, \"config\": {\"0xFF\": "
       "[1, 2]}}]}",
       "$.functions[0].config[\"0xFF\"]", "configuration space"},
      {"unaligned config dword",
       "{\"functions\": [{\"bus\": 0, \"device\": 1, \"function\": 0, \"vendor\": 1, \"config32\": "
       "{\"0x2D\": 1}}]}",
       "$.functions[0].config32[\"0x2D\"]", "aligned to 4"},
      {"ROM file that does not exist",
       "{\"functions\": [{\"bus\": 0, \"device\": 1, \"function\": 0, \"vendor\": 1, \"rom\": {\"file\": "
       "\"no.rom\"}}]}",
       "$.functions[0].rom.file", "no.rom: No such file or directory"},
      {"ROM file that is a directory",
       "{\"functions\": [{\"bus\": 0, \"device\": 1, \"function\": 0, \"vendor\": 1, \"rom\": {\"file\": "
       "\".\"}}]}",
       "$.functions[0].rom.file", "Is a directory"},
      {"ROM file that never ends",
       "{\"functions\": [{\"bus\": 0, \"device\": 1, \"function\": 0, \"vendor\": 1, \"rom\": {\"file\": "
       "\"/dev/zero\"}}]}",
       "$.functions[0].rom.file", "/dev/zero: not a regular file"},
      {"sequence without the driver", "{\"sequence\": [\"installPciIo\"]}", "$.sequence",
       "never loads the driver"},
      {"step twice", "{\"sequence\": [\"loadDriver\", \"loadDriver\"]}", "$.sequence[1]", "appears twice"},
      {"unknown step", "{\"sequence\": [\"loadDriver\", \"reboot\"]}", "$.sequence[1]", "unknown boot step"},
      {"too many device entries", "{\"deviceTable\": [0,0,0,0,0,0,0,0,0]}", "$.deviceTable", "at most 8"},
      {"table described twice", "{\"powerSteps\": [], \"tables\": {\"$A13\": {\"size\": 32}}}",
       "$.tables[\"$A13\"]", "already described by \"powerSteps\""},
      {"bad ACPI name", "{\"acpiNames\": [{\"device\": 8, \"function\": 1, \"name\": \"gp0\"}]}",
       "$.acpiNames[0].name", "four-character ACPI name"},
      {"mux _HID of the wrong length", "{\"configTable\": {\"MuxHardwareId\": \"ABC\"}}",
       "$.configTable.MuxHardwareId", "expected 8 characters"},
      {"unknown config field", "{\"configTable\": {\"Optoins\": 1}}", "$.configTable.Optoins", "unknown key"},
      // The platform declares the kit's eight PCDs and no other (so no board outgrows the
      // model's room for 32).
      {"a PCD the kit does not declare", "{\"pcd\": {\"9\": 1, \"849\": 1}}", "$.pcd[\"849\"]",
       "expected a PCD token the kit declares"},
      // A lower bound is stated as a range as the upper one is: one rule for both ends.
      {"raw table of no bytes", "{\"tables\": {\"$A99\": {\"size\": 0}}}", "$.tables[\"$A99\"].size",
       "expected a number from 1 to 1048576 (0x100000) bytes, got the number 0"},
      {"configuration table shorter than its header", "{\"configTable\": {\"size\": 15}}",
       "$.configTable.size",
       "expected a number from 16 to 1048576 (0x100000) bytes (at least the table's header)"},
      {"generated ROM shorter than its header",
       "{\"functions\": [{\"bus\": 0, \"device\": 1, \"function\": 0, \"vendor\": 1, \"rom\": {\"units\": 1, "
       "\"size\": 95}}]}",
       "$.functions[0].rom.size", "expected a number from 96 to 16777216 (0x1000000) bytes"},
      {"mux _HID byte above ASCII",
       "{\"configTable\": {\"MuxHardwareId\": [65, 66, 67, 68, 48, 48, 48, \"0x80\"]}}",
       "$.configTable.MuxHardwareId", "got the byte 0x80 at byte 7 of an array of 8"},
      {"mux _HID given as a field and as bytes",
       "{\"configTable\": {\"MuxHardwareId\": \"ABCD0001\", \"bytes\": {\"0x205\": [1, 2]}}}",
       "$.configTable.bytes[\"0x205\"]",
       "the byte at offset 517 (0x205) is already written at $.configTable.MuxHardwareId"},
      {"negative number that is not zero", "{\"dataAreaFill\": -1}", "$.dataAreaFill", "got the number -1"},
      {"float zero", "{\"dataAreaFill\": -0.0}", "$.dataAreaFill", "got the number -0.0"},
  };
  for (const BadCase &Case : Cases) {
    std::string Text = Case.Text;
    try {
      Parse(Text);
      // Reached only when Parse returns normally. Without it, input that was wrongly accepted
      // would pass the case unnoticed.
      ADD_FAILURE() << Case.What << ": accepted";
    } catch (const BoardFileError &Error) {
      EXPECT_EQ(Error.File, "test.json") << Case.What;
      // Compared whole, so an error that names the enclosing object instead of the faulty member
      // fails here.
      EXPECT_EQ(Error.Path, Case.Path) << Case.What << ": " << Error.what();
      EXPECT_NE(Error.Problem.find(Case.Problem), std::string::npos) << Case.What << ": " << Error.what();
      // The File field alone is not enough: the text from what() must carry the name too, since
      // that is what a caller prints.
      EXPECT_NE(std::string(Error.what()).find("test.json"), std::string::npos) << Case.What;
    }
  }
}

TEST(BoardFile, SmallFileGetsTheDefaults) {
  // An empty object is the smallest valid board, so whatever is found below comes from defaults.
  BoardFile Board = Parse("{}");
  const BOARD_IMAGE &H = Board.Builder.Header();
  EXPECT_EQ(Board.Builder.PlatformFlags(), 0u);
  EXPECT_EQ(H.Protocols, BOARD_HAS_ALL);
  EXPECT_EQ(H.SystemTableRevision, EFI_2_70_SYSTEM_TABLE_REVISION);
  EXPECT_EQ(H.Step[0], BoardStepLoadDriver);
  // ASSERT rather than EXPECT, because the lines below go on to index into this table.
  ASSERT_TRUE(Board.Builder.HasTable(DISPLAY_CONFIG_TABLE_SIGNATURE));
  ASSERT_TRUE(Board.Builder.HasTable(DISPLAY_DEVICE_TABLE_SIGNATURE));
  std::vector<uint8_t> &Config = Board.Builder.Table(DISPLAY_CONFIG_TABLE_SIGNATURE);
  EXPECT_EQ(Config.size(), sizeof(DISPLAY_CONFIG_TABLE));
  EXPECT_EQ(Config[offsetof(DISPLAY_CONFIG_TABLE, OvtpGpeSource)], CONFIG_GPE_NONE);
  EXPECT_EQ(Config[offsetof(DISPLAY_CONFIG_TABLE, CnevGpeSource)], CONFIG_GPE_NONE);
  // Power steps have no default table, unlike the configuration and device tables above.
  EXPECT_FALSE(Board.Builder.HasTable(POWER_STEP_TABLE_SIGNATURE));
  // An explicit null differs from leaving the key out: the omitted key gives the default table,
  // null gives none.
  EXPECT_FALSE(Parse("{\"configTable\": null, \"deviceTable\": null}")
                   .Builder.HasTable(DISPLAY_CONFIG_TABLE_SIGNATURE));
}

TEST(BoardFile, FieldsReachTheImage) {
  // Values are chosen so that a field in the wrong place or byte order shows up: multi-byte
  // numbers have differing bytes, and numbers are written both as JSON integers and as hex
  // strings.
  BoardFile Board = Parse(R"({
    "platformFlags": ["DISCRETE_ROM", "BIT12"],
    "systemTableRevision": "2.0",
    "protocols": {"pcd": false},
    "sequence": ["installTrigger", "loadDriver"],
    "functions": [{"bus": 1, "device": 0, "function": 0, "vendor": "0x1002", "deviceId": "0x73FF",
                   "class": "0x0300", "config": {"0x40": [1, 2]}, "config32": {"0x2C": "0x12341002"},
                   "rom": {"units": 2}, "pciIo": false}],
    "bridges": [{"bus": 0, "device": 8, "function": 1, "secondary": 1}],
    "configTable": {"Options": ["NO_SSDTS"], "Feature3Bits": "0x11223344", "MuxHardwareId": "ABCD0001",
                    "bytes": {"600": 1}, "size": 640},
    "deviceTable": [{"kind": "discrete", "flags": ["VALID", "D3_COLD"], "group": 3,
                     "rootPort": {"device": 8, "function": 1}, "device": {"device": 0},
                     "powerDeviceId": 1, "powerMode": 2, "d3ColdConfig": "0x5A"}],
    "pciePortsEx": [{"device": 8, "function": 1}],
    "ssidInherit": {"mode": 1, "subsystemVendorId": "0x1043", "entries": [{"deviceId": 1, "revision": 2, "subsystemId": 3}]},
    "mmio": [{"address": "0xFE000000", "mailbox": [{"readsUntilReady": "never", "value": 5}]}],
    "pcd": {"0x34E": 7},
    "gpe": {"5": 23},
    "romRequests": [{"pciAddress": "0x100000", "flags": 0}]
  })");
  const BOARD_IMAGE &H = Board.Builder.Header();
  // A named flag and a raw "BIT12" may stand in one list, and both end up in the same mask.
  EXPECT_EQ(Board.Builder.PlatformFlags(), PLATFORM_FLAG_DISCRETE_ROM | BIT(12));
  EXPECT_EQ(H.SystemTableRevision, EFI_2_00_SYSTEM_TABLE_REVISION);
  // Turning one protocol off clears only its bit; those not mentioned stay present.
  EXPECT_EQ(H.Protocols, BOARD_HAS_ALL & ~BOARD_HAS_PCD);
  EXPECT_EQ(H.Step[0], BoardStepInstallTrigger);
  // Two steps were listed, so the end marker must follow at index 2 and no default step may be
  // left behind them.
  EXPECT_EQ(H.Step[2], BoardStepEnd);
  BOARD_PCI_FUNCTION &Gpu = Board.Builder.Function(1, 0, 0);
  // The array under "0x40" is laid out byte by byte, so its second element is at 0x41.
  EXPECT_EQ(Gpu.Config[0x41], 2);
  // config32 is stored little-endian: 0x12341002 at 0x2C becomes 02 10 34 12, which puts the top
  // byte at 0x2F.
  EXPECT_EQ(Gpu.Config[0x2F], 0x12);
  // The high byte of class 0x0300; the low byte goes to 0x0A.
  EXPECT_EQ(Gpu.Config[0x0B], 0x03);
  EXPECT_EQ(Gpu.Flags & BOARD_PCI_HAS_PCI_IO, 0);
  // Two units of 512 bytes each.
  EXPECT_EQ(Gpu.RomSizeReported, 1024u);
  BOARD_PCI_FUNCTION &Port = Board.Builder.Function(0, 8, 1);
  // Secondary bus number of the bridge. The next byte is the subordinate bus, which the JSON
  // leaves out; with no bridge below bus 1 it equals the secondary.
  EXPECT_EQ(Port.Config[0x19], 1);
  EXPECT_EQ(Port.Config[0x1A], 1);
  std::vector<uint8_t> &Config = Board.Builder.Table(DISPLAY_CONFIG_TABLE_SIGNATURE);
  // "size" sets the length of the whole table, header included, which is what makes offset 600
  // below a valid one.
  EXPECT_EQ(Config.size(), 640u);
  EXPECT_EQ(Config[16], CONFIG_OPTION_NO_SSDTS);
  // Feature3Bits starts at the odd offset 187 and is little-endian: 0x11223344 gives 0x44 at 187
  // and 0x11 at 190.
  EXPECT_EQ(Config[187], 0x44);
  EXPECT_EQ(Config[190], 0x11);
  EXPECT_EQ(std::string(Config.begin() + 511, Config.begin() + 519), "ABCD0001");
  EXPECT_EQ(Config[600], 1);
  DISPLAY_DEVICE_ENTRY E = Board.Builder.EntryAt(0);
  // The group number shares the flags word with the named bits, so group 3 is shifted into place
  // and combined with them.
  EXPECT_EQ(E.Flags, DISPLAY_DEVICE_VALID | DISPLAY_DEVICE_D3_COLD | (3u << DISPLAY_DEVICE_GROUP_SHIFT));
  EXPECT_EQ(E.Kind, DISPLAY_DEVICE_KIND_DISCRETE);
  EXPECT_EQ(E.RootPortDevFn.Raw, TableDevFn(8, 1));
  // "function" was omitted for this device and counts as 0.
  EXPECT_EQ(E.DeviceDevFn.Raw, TableDevFn(0, 0));
  EXPECT_EQ(E.D3ColdConfig, 0x5A);
  std::vector<uint8_t> &Ports = Board.Builder.Table(PCIE_PORT_TABLE_EX_SIGNATURE);
  // One header and one entry. It is an ASSERT because the offsets below are only in range if this
  // size is right.
  ASSERT_EQ(Ports.size(), PCIE_PORT_TABLE_HEADER_SIZE + sizeof(PCIE_PORT_ENTRY_EX));
  EXPECT_EQ(Ports[PCIE_PORT_TABLE_HEADER_SIZE + 3], 0x80); // the last entry
  EXPECT_EQ(Ports[PCIE_PORT_TABLE_HEADER_SIZE + 12], 8 << PCIE_PORT_EX_DEVICE_SHIFT);
  EXPECT_EQ(Ports[PCIE_PORT_TABLE_HEADER_SIZE + 13], 1);
  std::vector<uint8_t> &Inherit = Board.Builder.Table(SSID_INHERIT_TABLE_SIGNATURE);
  EXPECT_EQ(Inherit[6], 1);
  // Entries begin after 16 bytes. Inside one, the revision is the third byte, behind the two-byte
  // device ID.
  EXPECT_EQ(Inherit[16 + 2], 2);
  EXPECT_EQ(Inherit[16 + 5], 0xFF); // the list ends after the one entry
  // Low byte of the subsystem vendor ID 0x1043, which sits at a fixed offset behind the entry
  // list.
  EXPECT_EQ(Inherit[176], 0x43);
  // The JSON names no kind; the presence of "mailbox" selects it.
  EXPECT_EQ(H.Mmio[0].Kind, BoardMmioMailbox);
  // "never" is held as the largest read count rather than as a separate flag.
  EXPECT_EQ(H.Mmio[0].Phase[0].ReadsUntilReady, UINT32_MAX);
  EXPECT_EQ(H.Pcd[0].Token, 0x34Eu);
  EXPECT_EQ(H.GpeNumber[5], 23);
  // A GPE that the file does not mention keeps its own number, so 6 maps to 6 while 5 was
  // redirected to 23.
  EXPECT_EQ(H.GpeNumber[6], 6);
  EXPECT_EQ(H.RomRequest[0].PciAddress, 0x100000u);
  EXPECT_EQ(H.RomRequest[0].RequestFlags, 0);
}

// Values read as their own kind defines them: a system-table revision's minor is a decimal
// of two digits ("2.7" is 2.70, as UEFI names it; "2.3.1" is 2.31), the JSON integer -0 is
// 0, and a PCD takes the values of its type, no wider (EDK2's PCD driver takes no other).
TEST(BoardFile, ValuesAreReadAsTheirKindDefinesThem) {
  // The encoding is major << 16 | minor. A single minor digit counts as tens, and a third part
  // supplies the ones: "2.3.1" gives 3 * 10 + 1 = 31, while "2.07" gives 7. Plain numbers are
  // taken as already encoded: 131142 is 0x20046, or 2 << 16 | 70.
  const std::pair<const char *, uint32_t> Revisions[] = {
      {"\"2.70\"", 2u << 16 | 70}, {"\"2.7\"", 2u << 16 | 70},     {"\"2.07\"", 2u << 16 | 7},
      {"\"2.0\"", 2u << 16},       {"\"2.3.1\"", 2u << 16 | 31},   {"\"1.10\"", 1u << 16 | 10},
      {"131142", 131142},          {"\"0x20046\"", 2u << 16 | 70},
  };
  for (const auto &[Text, Revision] : Revisions) {
    EXPECT_EQ(
        Parse(std::string("{\"systemTableRevision\": ") + Text + "}").Builder.Header().SystemTableRevision,
        Revision)
        << Text;
  }
  // Near misses of the accepted forms: a minor with more than two digits, a missing part, a third
  // part of two digits, a fourth part, a sign, and a major of 65536 that no longer fits the upper
  // 16 bits.
  for (const char *Text : {"\"2.1000\"", "\"2.100\"", "\"2.\"", "\".7\"", "\"2.x\"", "\"0x2.70\"",
                           "\"2.3.10\"", "\"65536.0\"", "\"2.-1\"", "\"2.3.1.1\""}) {
    EXPECT_THROW(Parse(std::string("{\"systemTableRevision\": ") + Text + "}"), BoardFileError) << Text;
  }
  // Integer -0 is accepted here, whereas the float -0.0 is among the refused cases above.
  EXPECT_EQ(Parse("{\"dataAreaFill\": -0}").Builder.Header().DataAreaFill, 0);
  EXPECT_EQ(Parse("{\"gpe\": {\"5\": -0}}").Builder.Header().GpeNumber[5], 0);

  struct PcdCase {
    const char *Members;
    bool Taken;
  };
  // Pairs straddle the limit of each type: 1 and 2 for a BOOLEAN, 0xFFFFFFFF and 0x100000000 for a
  // UINT32. The 64-bit tokens take their full range, with the largest value also given as a
  // decimal string. Tokens themselves may be decimal or hex.
  const PcdCase Pcds[] = {
      {R"("3": 1)", true},
      {R"("3": 2)", false},
      {R"("9": "0xFFFFFFFF")", true},
      {R"("9": "0x100000000")", false},
      {R"("650": 4294967296)", false},
      {R"("10": "0x1FFFFFFFF")", false},
      {R"("845": "0xFFFFFFFFFFFFFFFF")", true},
      {R"("0x350": "18446744073709551615")", true},
  };
  for (const PcdCase &Case : Pcds) {
    std::string Text = std::string(R"({"pcd": {)") + Case.Members + "}}";
    if (Case.Taken) {
      EXPECT_NO_THROW(Parse(Text)) << Text;
      continue;
    }
    try {
      Parse(Text);
      ADD_FAILURE() << Text << ": accepted";
    } catch (const BoardFileError &Error) {
      // Members[1] is the first digit of the token, just after the quote. This works because the
      // refused cases use only token 3 as a BOOLEAN and 9, 650 and 10 as UINT32. A refused case
      // with another type, or another token starting with 3, needs a different way to pick the
      // name.
      std::string Type = Case.Members[1] == '3' ? "BOOLEAN" : "UINT32";
      EXPECT_NE(Error.Problem.find("the values of the PCD's type " + Type), std::string::npos)
          << Error.Problem;
    }
  }
}

// The driver copies MuxHardwareId into an AML string: ASCII only. A NUL still parses (the
// report warns that the ID cannot match), and so does every byte up to 0x7F.
TEST(BoardFile, MuxHardwareIdTakesTheBytesOfAnAmlString) {
  // The explicit length 8 keeps the NUL bytes, at which a string built from the bare literal would
  // end. The second literal is split because \x takes as many hex digits as follow, and "ABCDEF"
  // would be swallowed into the escape.
  const std::pair<const char *, std::string> Ids[] = {
      {"[65, 66, 0, 0, 0, 0, 0, 0]", std::string("AB\0\0\0\0\0\0", 8)},
      {"[1, 127, 65, 66, 67, 68, 69, 70]", "\x01\x7F"
                                           "ABCDEF"},
      {"\"MUXD0042\"", "MUXD0042"},
  };
  for (const auto &[Id, Bytes] : Ids) {
    // Copied into a vector on purpose: the BoardFile is a temporary that dies at the end of this
    // statement, so a reference to its table would dangle.
    std::vector<uint8_t> Config = Parse(std::string(R"({"configTable": {"MuxHardwareId": )") + Id + "}}")
                                      .Builder.Table(DISPLAY_CONFIG_TABLE_SIGNATURE);
    size_t At = offsetof(DISPLAY_CONFIG_TABLE, MuxHardwareId);
    EXPECT_EQ(std::string(Config.begin() + (long)At, Config.begin() + (long)At + 8), Bytes) << Id;
  }
  // Characters are counted as the table holds them, in bytes: this is 8 of them.
  try {
    Parse(R"({"configTable": {"MuxHardwareId": "\u00C4BCDEFG"}})");
    ADD_FAILURE() << "accepted";
  } catch (const BoardFileError &Error) {
    EXPECT_NE(Error.Problem.find("got the byte 0xC3 at byte 0"), std::string::npos) << Error.Problem;
  }
}

TEST(BoardFile, PowerStepsEndWithATerminator) {
  BoardFile Board = Parse(R"({"powerSteps": [{"powerDeviceId": 1, "pin": "0x42", "value": 1}]})");
  std::vector<uint8_t> &Steps = Board.Builder.Table(POWER_STEP_TABLE_SIGNATURE);
  // One step in the file gives two entries in the table, the second being the terminator.
  ASSERT_EQ(Steps.size(), offsetof(POWER_STEP_TABLE, Step) + 2 * sizeof(POWER_STEP_ENTRY));
  EXPECT_EQ(Steps[16], 1);
  EXPECT_EQ(Steps[16 + 3], 0x42);
  // Entries are 8 bytes long, so the one after the step at 16 starts at 24.
  EXPECT_EQ(Steps[24], POWER_DEVICE_END);
}

TEST(BoardFile, DefaultSubordinateBusCoversTheBusesBelow) {
  // The bridges form a chain from bus 0 through 1 and 2 to 3, with no "subordinate" given. Each
  // one must therefore cover bus 3, not merely its own secondary bus; the first has secondary 1
  // but subordinate 3.
  BoardFile Board = Parse(R"({"bridges": [
      {"bus": 0, "device": 8, "function": 1, "secondary": 1},
      {"bus": 1, "device": 0, "function": 0, "secondary": 2},
      {"bus": 2, "device": 0, "function": 0, "secondary": 3}]})");
  EXPECT_EQ(Board.Builder.Function(0, 8, 1).Config[0x1A], 3);
  EXPECT_EQ(Board.Builder.Function(1, 0, 0).Config[0x1A], 3);
  EXPECT_EQ(Board.Builder.Function(2, 0, 0).Config[0x1A], 3);
}

// Whatever the bytes, a board file is either read or refused; nothing else escapes.
TEST(BoardFile, TruncatedAndMangledFilesAreRefusedNotCrashed) {
  std::ifstream In(DF_SOURCE_DIR "/boards/default.json");
  std::stringstream Text;
  Text << In.rdbuf();
  std::string Board = Text.str();
  // An empty text would make the loop below run zero times and the test pass without checking
  // anything.
  ASSERT_FALSE(Board.empty());
  // Sampling every seventh offset keeps the number of parses down while still hitting keys,
  // numbers and punctuation. Cut 0 also covers the completely empty text.
  for (size_t Cut = 0; Cut < Board.size(); Cut += 7) {
    // Variant 0 truncates, 1 puts in a digit and 2 puts in a quote, which opens or closes a string
    // in the wrong place.
    for (int Variant = 0; Variant < 3; Variant++) {
      std::string Mangled = Board;
      if (Variant == 0) {
        Mangled.resize(Cut);
      } else if (Variant == 1) {
        Mangled[Cut] = '9';
      } else {
        Mangled[Cut] = '"';
      }
      try {
        // Either outcome is fine, as some changes leave valid JSON. Only BoardFileError is caught,
        // so an exception of another type still fails the test.
        Parse(Mangled);
      } catch (const BoardFileError &) {
      }
    }
  }
}

TEST(BoardFile, LoadNamesTheBoardAfterItsFile) {
  BoardFile Board = LoadBoardFile(DF_SOURCE_DIR "/boards/default.json");
  // The name is the file name without directory or extension.
  EXPECT_EQ(Board.Name, "default");
  EXPECT_FALSE(Board.Description.empty());
}

// A file that cannot be read is named with the system's reason, and nothing but a regular
// file of bounded size is read: a device or a pipe would never end, and a huge file would
// cost the parser far more memory than its size before a count check could refuse it.
TEST(BoardFile, FileErrorsNameThePathAndTheReason) {
  std::string Dir = ::testing::TempDir() + "/boardfile-errors";
  // Clears what an interrupted run may have left; mkfifo below fails if its path already exists.
  std::filesystem::remove_all(Dir);
  std::filesystem::create_directories(Dir);
  std::ofstream(Dir + "/empty.json").close();
  // Sparse: the size is what counts, not the bytes.
  std::ofstream(Dir + "/huge.json") << "{";
  // 9 MiB is 9437184 bytes, the figure the message is expected to state.
  std::filesystem::resize_file(Dir + "/huge.json", 9u << 20);
  std::ofstream(Dir + "/huge.rom").put(0x55);
  // One byte over the 16 MiB bound, to pin down the exact limit.
  std::filesystem::resize_file(Dir + "/huge.rom", (16u << 20) + 1);
  // The ROM is given by bare name and must be found beside the board file, or the error would be
  // about a missing file and not about size.
  std::ofstream(Dir + "/huge-rom.json")
      << "{\"functions\": [{\"bus\": 0, \"device\": 1, \"function\": 0, \"vendor\": 1, "
         "\"rom\": {\"file\": \"huge.rom\"}}]}";
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo((Dir + "/fifo.json").c_str(), 0600), 0);
  std::ofstream(Dir + "/secret.json") << "{}";
  std::filesystem::permissions(Dir + "/secret.json", std::filesystem::perms::none);
  bool Root = geteuid() == 0; // root reads any file

  // Skip defaults to false, so only cases that depend on who runs the test need to set it.
  struct FileCase {
    std::string File, Problem;
    bool Skip = false;
  };
  // The directory, the device and the pipe all exist, so they show that the kind of file is
  // checked, not just its presence.
  const FileCase Cases[] = {
      {Dir + "/missing.json", "missing.json: No such file or directory"},
      {Dir, "boardfile-errors: Is a directory"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {Dir + "/fifo.json", "fifo.json: not a regular file"},
      {Dir + "/empty.json", "the file is empty"},
      {Dir + "/huge.json", "9437184 bytes, over the 8 MiB bound of a board file"},
      {Dir + "/huge-rom.json", "huge.rom: 16777217 bytes, over the 16 MiB bound of an option-ROM file"},
      {Dir + "/secret.json", "secret.json: Permission denied", Root},
  };
  for (const FileCase &Case : Cases) {
    if (Case.Skip) {
      continue;
    }
    try {
      LoadBoardFile(Case.File);
      ADD_FAILURE() << Case.File << ": accepted";
    } catch (const BoardFileError &Error) {
      // File stays the board file that was asked for, even when the ROM it refers to is at fault;
      // the ROM's name appears in the message.
      EXPECT_EQ(Error.File, Case.File);
      EXPECT_NE(std::string(Error.what()).find(Case.Problem), std::string::npos) << Error.what();
    }
  }
  // Removing the unreadable file works because deletion depends on the directory's permissions,
  // not on those of the file.
  std::filesystem::remove_all(Dir);
}

} // namespace
} // namespace df
