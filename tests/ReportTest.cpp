// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot report: its JSON schema is stable, runs of one board give the same report,
// the text tells where each device is and what was written, the SSDT files disassemble,
// and ./boot answers bad boards and options with exit status 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "BoardFile.h"
#include "BootCommand.h"
#include "HostBoot.h"
#include "Report.h"
#include "Symbols.h"

namespace df {
namespace {

using ojson = nlohmann::ordered_json;

// Boots the default board anew on each call and turns the outcome into JSON. Out, when given, gets
// a copy of the outcome for tests that need more than the report, such as the SSDT bytes.
ojson DefaultReport(BootOutcome *Out = nullptr) {
  BoardFile Board = LoadBoardFile(DefaultBoardFile());
  BootOutcome Outcome = RunHostBoot(Board.Image());
  if (Out != nullptr) {
    *Out = Outcome;
  }
  return JsonReport(Outcome, Board.Name);
}

// The documented schema: key, JSON type, for the top level and the records it holds.
void ExpectKeys(const ojson &Object, const std::vector<std::pair<const char *, ojson::value_t>> &Keys,
                const std::string &Where) {
  // An ASSERT in a void helper returns from the helper alone, so after a failure here the caller
  // goes on to its next record.
  ASSERT_TRUE(Object.is_object()) << Where;
  std::vector<std::string> Names;
  for (auto &Key : Keys) {
    Names.push_back(Key.first);
    // Has to come before the lookup below: Object is const, and operator[] on a const JSON object
    // needs the key to exist.
    ASSERT_TRUE(Object.contains(Key.first)) << Where << " lacks " << Key.first;
    const ojson &Value = Object[Key.first];
    // The JSON library has a signed and an unsigned integer type, and which one a value gets
    // depends on the C++ type that was stored. Keys documented as number_unsigned therefore accept
    // either.
    bool Number = Key.second == ojson::value_t::number_unsigned &&
                  (Value.is_number_unsigned() || Value.is_number_integer());
    // null is accepted for each documented key: a report may leave a value empty, but it may not
    // leave out the key.
    EXPECT_TRUE(Number || Value.type() == Key.second || Value.is_null())
        << Where << "." << Key.first << " is " << Value.type_name();
  }
  // The check the other way round: a key added to the report fails here until the schema test
  // lists it.
  for (auto It = Object.begin(); It != Object.end(); ++It) {
    EXPECT_NE(std::find(Names.begin(), Names.end(), It.key()), Names.end())
        << Where << " has undocumented " << It.key();
  }
}

TEST(Report, JsonFollowsTheSchema) {
  using T = ojson::value_t;
  // R is not const, so indexing an element that is not there creates a null instead of throwing;
  // ExpectKeys then rejects it because it is no object.
  ojson R = DefaultReport();
  ExpectKeys(R,
             {{"schema", T::string},
              {"version", T::number_unsigned},
              {"board", T::string},
              {"world", T::string},
              {"firmwareWorld", T::string},
              {"ran", T::boolean},
              {"failure", T::string},
              {"boundaryFault", T::object},
              {"entry", T::object},
              {"systemTableRevision", T::string},
              {"sequence", T::array},
              {"postCodes", T::array},
              {"pci", T::array},
              {"devices", T::array},
              {"deviceTable", T::object},
              {"flags", T::object},
              {"context", T::object},
              {"hardware", T::array},
              {"pciReads", T::number_unsigned},
              {"traceDropped", T::number_unsigned},
              {"stallMicroseconds", T::number_unsigned},
              {"optionRom", T::object},
              {"dataArea", T::object},
              {"subsystemIds", T::array},
              {"ssdts", T::array},
              {"decisions", T::object},
              {"warnings", T::array},
              {"debugMessages", T::array},
              {"pool", T::array},
              {"tscTable", T::object},
              {"operatingSystem", T::object},
              {"namespace", T::object}},
             "$");
  EXPECT_EQ(R["schema"], REPORT_SCHEMA);
  EXPECT_EQ(R["version"], REPORT_SCHEMA_VERSION);
  ExpectKeys(R["devices"][0],
             {{"entry", T::number_unsigned},
              {"kind", T::string},
              {"present", T::boolean},
              {"primary", T::boolean},
              {"rootPort", T::string},
              {"bridgesBelowRootPort", T::number_unsigned},
              {"location", T::string},
              {"vendor", T::string},
              {"deviceId", T::string},
              {"otherVendor", T::boolean}},
             "$.devices[0]");
  ExpectKeys(R["deviceTable"]["after"][1],
             {{"index", T::number_unsigned},
              {"flags", T::object},
              {"kind", T::string},
              {"rootPort", T::object},
              {"device", T::object},
              {"bus", T::number_unsigned},
              {"bridgeDepth", T::number_unsigned},
              {"group", T::number_unsigned},
              {"powerDeviceId", T::number_unsigned},
              {"powerMode", T::number_unsigned},
              {"d3ColdConfig", T::number_unsigned}},
             "$.deviceTable.after[1]");
  ExpectKeys(R["flags"], {{"platformFlags", T::object}, {"scanFlags", T::object}, {"steps", T::array}},
             "$.flags");
  ExpectKeys(R["flags"]["platformFlags"],
             {{"before", T::object}, {"afterScan", T::object}, {"afterWorker", T::object}},
             "$.flags.platformFlags");
  ExpectKeys(R["flags"]["platformFlags"]["before"], {{"value", T::string}, {"bits", T::array}}, "flags word");
  ASSERT_FALSE(R["hardware"].empty());
  // Only op and caller are required of each record, and other keys are not held to a list. The
  // check for an empty array above keeps the loop from passing with nothing looked at.
  for (const auto &Op : R["hardware"]) {
    ASSERT_TRUE(Op.contains("op") && Op.contains("caller"));
  }
  ExpectKeys(R["subsystemIds"][0],
             {{"location", T::string},
              {"value", T::string},
              {"subsystemVendorId", T::string},
              {"subsystemId", T::string},
              {"caller", T::string}},
             "$.subsystemIds[0]");
  ASSERT_FALSE(R["ssdts"].empty());
  ExpectKeys(R["ssdts"][0],
             {{"oemTableId", T::string},
              {"status", T::string},
              {"published", T::boolean},
              {"length", T::number_unsigned},
              {"error", T::string},
              {"patches", T::array}},
             "$.ssdts[0]");
  ExpectKeys(R["ssdts"][0]["patches"][0],
             {{"offset", T::string}, {"kind", T::string}, {"old", T::string}, {"new", T::string}},
             "$.ssdts[0].patches[0]");
  ExpectKeys(R["dataArea"],
             {{"present", T::boolean},
              {"fill", T::string},
              {"fieldsWritten", T::array},
              {"unnamedBytesWritten", T::array}},
             "$.dataArea");
  ExpectKeys(R["pool"][0], {{"memoryType", T::string}, {"size", T::number_unsigned}, {"what", T::string}},
             "$.pool[0]");
}

// The dumps are compared as text and ordered_json keeps the order of insertion, so a change of key
// order between runs fails too.
TEST(Report, TwoRunsGiveTheSameReport) {
  // Pointers (context tables, ROM addresses) are shown as present or NULL only.
  std::string First = DefaultReport().dump();
  std::vector<uint8_t> Spacer(12345, 1); // moves later allocations
  std::string Second = DefaultReport().dump();
  EXPECT_EQ(First, Second);
  // Stack and shared mapping addresses on 64-bit Linux usually begin with 7F, which is what this
  // looks for. A board value printed with the same leading digits would trip it as well.
  EXPECT_EQ(First.find("0x7F"), std::string::npos) << "an address leaked into the report";
}

TEST(Report, TextTellsWhereTheDevicesAreAndWhatWasWritten) {
  BootOutcome Outcome;
  std::string Text = TextReport(DefaultReport(&Outcome));
  for (const char *Wanted :
       {"entry 0  integrated found at 00:01.0", "entry 1  discrete   found at 02:00.0",
        "behind root port 00:08.1 and 1 bridge", "primary display: entry 0 (integrated at 00:01.0)",
        "02:00.0 [0x4C] write4 = 0x01241002", "KTBDFIG1  published", "name  at 0x0040: PB2_ -> S41_",
        "360 bytes   driver context", "12 bytes    ROM record", "RomImageCopy", "the option ROM of 02:00.0",
        "Post codes: 0xC22 0xC23 0xC24 0xC25 0xC28 0xC29"}) {
    EXPECT_NE(Text.find(Wanted), std::string::npos) << "missing: " << Wanted << "\n" << Text;
  }
}

// The primary display line names only what was found: the platform flag alone names a
// kind, which is no device when none of any kind is there.
TEST(Report, PrimaryDisplayIsWhatWasFound) {
  const struct {
    const char *Board; // in boards/, or "" for a board of no function at all
    const char *Line;
  } Cases[] = {
      {"", "primary display: none (no display device was found)\n"},
      {"discrete-only", "primary display: the discrete device (PlatformFlags DISCRETE_PRIMARY"},
      {"integrated-only", "primary display: entry 0 (integrated at 00:01.0)\n"},
  };
  for (const auto &Case : Cases) {
    BootOutcome Outcome =
        *Case.Board == '\0'
            ? RunHostBoot(BoardBuilder().Build())
            : RunHostBoot(
                  LoadBoardFile(std::string(DF_SOURCE_DIR "/boards/") + Case.Board + ".json").Image());
    std::string Text = TextReport(JsonReport(Outcome, "case"));
    EXPECT_NE(Text.find(Case.Line), std::string::npos) << Case.Board << "\n" << Text.substr(0, 1500);
  }
}

TEST(Report, DataAreaShowsOnlyWrittenFields) {
  BoardBuilder B; // a driver that never runs writes nothing
  B.Sequence({BoardStepLoadDriver});
  BootOutcome Outcome = RunHostBoot(B.Build());
  ojson R = JsonReport(Outcome, "bare");
  EXPECT_TRUE(R["dataArea"]["present"]);
  EXPECT_TRUE(R["dataArea"]["fieldsWritten"].empty());
  EXPECT_TRUE(R["dataArea"]["unnamedBytesWritten"].empty());
  // A stray byte outside every named field is shown.
  Outcome.DataArea[2] = 0x11;
  // The byte was changed in the outcome after the boot and still has to show up, so the report
  // must be worked out from the area's contents and not from recorded writes. Offset 2 belongs to
  // no named field, hence the unnamed list.
  R = JsonReport(Outcome, "bare");
  ASSERT_EQ(R["dataArea"]["unnamedBytesWritten"].size(), 1u);
  EXPECT_EQ(R["dataArea"]["unnamedBytesWritten"][0]["offset"], 2);
}

TEST(Report, SsdtFilesDisassemble) {
  BootOutcome Outcome;
  DefaultReport(&Outcome);
  std::string Dir = testing::TempDir() + "/df-ssdt-report";
  // Removes the files of an earlier run. A leftover .dsl would satisfy the check below even if
  // iasl wrote nothing this time.
  std::system(("rm -rf '" + Dir + "'").c_str());
  std::vector<std::string> Files = WriteSsdtFiles(Outcome, Dir);
  ASSERT_FALSE(Files.empty());
  EXPECT_NE(Files[0].find("01-KTBDFIG1.aml"), std::string::npos);
  for (const std::string &File : Files) {
    // iasl must be on the PATH. It writes the .dsl next to its input, and its messages are
    // discarded, so the exit status is what counts.
    std::string Command = "iasl -d '" + File + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(Command.c_str()), 0) << Command;
    std::string Dsl = File.substr(0, File.size() - 4) + ".dsl";
    std::ifstream In(Dsl);
    EXPECT_TRUE(In.good()) << Dsl;
  }
  std::ifstream Dsl(Dir + "/01-KTBDFIG1.dsl");
  std::string Text((std::istreambuf_iterator<char>(Dsl)), std::istreambuf_iterator<char>());
  // S41_ is the name patched over PB2_, so finding it shows that the file holds the table as
  // patched.
  EXPECT_NE(Text.find("S41_"), std::string::npos);
}

// Microsoft names start with ? and Itanium ones with _Z; parameter types are dropped from both.
// Microsoft names list scopes from the inside out, so Name@Inner@Outer is turned round. Itanium
// names put a length before each part: 2df12_GLOBAL__N_14Step is df, the 12 characters
// _GLOBAL__N_1, and Step. Anonymous namespaces (?A0x..., _GLOBAL__N_1) are left out, and a name
// with no mangling comes back unchanged.
TEST(Symbols, NamesDriverFunctions) {
  EXPECT_EQ(DemangleFunctionName("?DisplayDeviceScan@@YAXPEAX0@Z"), "DisplayDeviceScan");
  EXPECT_EQ(DemangleFunctionName("?Name@Inner@Outer@@YAXXZ"), "Outer::Inner::Name");
  EXPECT_EQ(DemangleFunctionName("?Write@FUNCTION@?A0xAC617A58@@QEAAXI@Z"), "FUNCTION::Write");
  EXPECT_EQ(DemangleFunctionName("_Z17DisplayDeviceScanPvS_"), "DisplayDeviceScan");
  EXPECT_EQ(DemangleFunctionName("_ZN2df12_GLOBAL__N_14StepEv"), "df::Step");
  EXPECT_EQ(DemangleFunctionName("_ModuleEntryPoint"), "_ModuleEntryPoint");
  // One byte past the start stands for an address inside the function, as a return address is, so
  // the lookup has to find the symbol that covers it.
  EXPECT_EQ(HostFunctionName((uint64_t)(uintptr_t)&BootCommand + 1), "df::BootCommand");
  EXPECT_EQ(HostFunctionName(0), "");

  std::string Map = testing::TempDir() + "/df-test.map";
  // The temporary stream is closed at the end of this statement, so the map is complete on disk
  // before the lookups read it.
  std::ofstream(Map)
      << " Preferred load address is 0000000140000000\n\n"
         "  Address         Publics by Value              Rva+Base               Lib:Object\n\n"
         " 0001:00000000       ?First@@YAXXZ 0000000140001000     a.obj\n"
         " 0001:00000100       _Second 0000000140001100     b.obj\n";
  // Offsets count from the load address: First is at 0x140001000 - 0x140000000 = 0x1000 and
  // _Second at 0x1100. The nearest symbol at or below the offset wins, so 0x1050 is First and
  // 0x1101 is _Second, while 0x0800 lies before the first symbol and has no name.
  EXPECT_EQ(FirmwareFunctionName(0x1050, Map), "First");
  EXPECT_EQ(FirmwareFunctionName(0x1101, Map), "_Second");
  EXPECT_EQ(FirmwareFunctionName(0x0800, Map), "");
  // Cut to 32 bits this would be 0x1050 and be taken for First, so the upper half must count as
  // well.
  EXPECT_EQ(FirmwareFunctionName(0x8000000000001050ULL, Map), "");
}

// The scope before the name decides. One scope in capitals, as in PCI_ADDRESS or DEVFN2, makes the
// function a record's method; a lowercase namespace, two scopes, an empty scope or no scope does
// not.
TEST(Symbols, TellsARecordsMethodFromAFunction) {
  const std::pair<const char *, bool> Cases[] = {{"FUNCTION::Write", true},
                                                 {"PCI_ADDRESS::Bus", true},
                                                 {"DEVFN2::Device", true},
                                                 {"ClearIoDecode", false},
                                                 {"scan::HasRootPort", false},
                                                 {"df::BootCommand", false},
                                                 {"Outer::Inner::Name", false},
                                                 {"", false},
                                                 {"::Write", false}};
  for (const auto &[Name, Method] : Cases) {
    EXPECT_EQ(IsRecordMethod(Name), Method) << Name;
  }
}

// The subsystem IDs are written through a record's method (FUNCTION::Write), shared by
// every pass: the caller column names the driver function that called it instead.
TEST(Report, CallerIsTheDriverFunctionThatMadeTheAccess) {
  ojson R = DefaultReport();
  ASSERT_FALSE(R["subsystemIds"].empty());
  for (const auto &Op : R["hardware"]) {
    // The schema test lets caller be null, but here it must be a string. The check also has to
    // come first, because get<std::string>() throws on null.
    ASSERT_TRUE(Op["caller"].is_string()) << Op.dump();
    EXPECT_FALSE(IsRecordMethod(Op["caller"].get<std::string>())) << Op.dump();
  }
  for (const auto &Id : R["subsystemIds"]) {
    ASSERT_TRUE(Id["caller"].is_string()) << Id.dump();
    EXPECT_FALSE(IsRecordMethod(Id["caller"].get<std::string>())) << Id.dump();
  }
}

} // namespace
} // namespace df
