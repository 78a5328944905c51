// SPDX-License-Identifier: BSD-2-Clause-Patent
// Keeps the integration kit in kit/ true to the driver: every GUID its INF, DEC and FDF
// fragment name has the driver's value, the depex is the platform table protocol alone,
// the PCDs are DynamicEx ones under the driver's token numbers, and the template file
// lists every SSDT template once, under the OEM table ID the driver asks InstallSsdt for.
// Whether EDK2 builds the kit is KitBuildTest.cpp's question.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BoardSchema.h"
#include "DisplayPcds.h"
#include "Driver.h"
#include "Guids.h"

namespace {

const std::string KIT = std::string(DF_SOURCE_DIR) + "/kit/";

std::string ReadText(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::string Text((std::istreambuf_iterator<char>(In)), {});
  Text.erase(std::remove(Text.begin(), Text.end(), '\r'), Text.end());
  return Text;
}

std::vector<uint8_t> ReadBytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Result;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    Result.push_back(Line);
  }
  return Result;
}

std::string Trim(const std::string &Text) {
  size_t First = Text.find_first_not_of(" \t");
  size_t Last = Text.find_last_not_of(" \t");
  return First == std::string::npos ? "" : Text.substr(First, Last - First + 1);
}

std::string WithoutComment(const std::string &Line) {
  return Trim(Line.substr(0, Line.find('#')));
}

// The lines of one [Section] of an INF or DEC, comments and blank lines kept.
std::vector<std::string> SectionLines(const std::string &Text, const std::string &Header) {
  std::vector<std::string> Result;
  bool Inside = false;
  for (const std::string &Line : Lines(Text)) {
    std::string Code = WithoutComment(Line);
    if (!Code.empty() && Code[0] == '[') {
      Inside = Code == Header;
      continue;
    }
    if (Inside) {
      Result.push_back(Line);
    }
  }
  return Result;
}

std::string GuidText(const EFI_GUID &Guid) {
  char Text[40];
  snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
           Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
           Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

// "{ 0x3724CF01, 0x00C2, 0x9762, { 0x11, ... } }" as a DEC writes it, in registry form.
std::string CFormatGuidText(const std::string &Text) {
  std::vector<unsigned long> Fields;
  std::regex Number("0x([0-9A-Fa-f]+)");
  for (std::sregex_iterator It(Text.begin(), Text.end(), Number), End; It != End; ++It) {
    Fields.push_back(std::stoul((*It)[1].str(), nullptr, 16));
  }
  if (Fields.size() != 11) {
    return "malformed: " + Text;
  }
  EFI_GUID Guid = {(UINT32)Fields[0], (UINT16)Fields[1], (UINT16)Fields[2], {}};
  for (int I = 0; I < 8; I++) {
    Guid.Data4[I] = (UINT8)Fields[3 + I];
  }
  return GuidText(Guid);
}

std::string Upper(std::string Text) {
  for (char &C : Text) {
    C = (char)toupper((unsigned char)C);
  }
  return Text;
}

// Every GUID the driver names, by its C name.
const std::map<std::string, const EFI_GUID *> DRIVER_GUIDS = {
    {"gPlatformTableProtocolGuid", &gPlatformTableProtocolGuid},
    {"gDisplayFeatureProtocolGuid", &gDisplayFeatureProtocolGuid},
    {"gDisplayScanTriggerProtocolGuid", &gDisplayScanTriggerProtocolGuid},
    {"gDisplayDataAreaProtocolGuid", &gDisplayDataAreaProtocolGuid},
    {"gDisplaySsdtFileGuid", &gDisplaySsdtFileGuid},
    {"gEfiPciIoProtocolGuid", &gEfiPciIoProtocolGuid},
    {"gEfiEventReadyToBootGuid", &gEfiEventReadyToBootGuid},
    {"gPcdProtocolGuid", &gPcdProtocolGuid},
    {"gEfiPcdProtocolGuid", &gEfiPcdProtocolGuid},
    {"gDebugPrintProtocolGuid", &gDebugPrintProtocolGuid},
    {"gTscFrequencyTableGuid", &gTscFrequencyTableGuid},
};

// C name -> registry-format value, from "gName = { ... }" lines of the DEC.
std::map<std::string, std::string> DecGuids() {
  std::map<std::string, std::string> Result;
  std::regex Declaration(R"(^\s*(g\w+)\s*=\s*(\{.*\})\s*$)");
  for (const std::string &Line : Lines(ReadText(KIT + "DisplayFeatureKit.dec"))) {
    std::smatch M;
    std::string Code = WithoutComment(Line);
    if (std::regex_match(Code, M, Declaration)) {
      Result[M[1]] = CFormatGuidText(M[2]);
    }
  }
  return Result;
}

// C name -> the "# {value}" comment line just before it, for the INF's GUID sections.
std::map<std::string, std::string> InfGuids(const std::string &Section) {
  std::map<std::string, std::string> Result;
  std::regex Value(R"(^\s*#\s*\{([0-9A-Fa-f-]{36})\}\s*$)");
  std::string Last;
  for (const std::string &Line : SectionLines(ReadText(KIT + "DisplayFeatureDxe.inf"), Section)) {
    std::smatch M;
    if (std::regex_match(Line, M, Value)) {
      Last = Upper(M[1]);
      continue;
    }
    std::string Code = WithoutComment(Line);
    if (!Code.empty()) {
      Result[Code] = Last;
      Last.clear();
    }
  }
  return Result;
}

// What the DEC, the INF and the contract say of a PCD, made from its size.
std::string PcdType(const DISPLAY_PCD &P) {
  return P.Size == sizeof(BOOLEAN) ? "BOOLEAN" : P.Size == sizeof(UINT32) ? "UINT32" : "UINT64";
}
std::string PcdGetter(const DISPLAY_PCD &P) {
  return P.Size == sizeof(BOOLEAN) ? "GetBoolEx" : P.Size == sizeof(UINT32) ? "Get32Ex" : "Get64Ex";
}
std::string PcdDefault(const DISPLAY_PCD &P) {
  return P.Size == sizeof(BOOLEAN) ? "FALSE" : "0x" + std::string(2 * P.Size, '0');
}

std::string InfDefine(const std::string &Name) {
  std::regex Define("^\\s*" + Name + "\\s*=\\s*(\\S+)\\s*$");
  for (const std::string &Line : SectionLines(ReadText(KIT + "DisplayFeatureDxe.inf"), "[Defines]")) {
    std::smatch M;
    std::string Code = WithoutComment(Line);
    if (std::regex_match(Code, M, Define)) {
      return M[1];
    }
  }
  return "";
}

struct FdfTemplateFile {
  std::string Guid;
  std::vector<std::string> RawFiles; // paths as written
};

FdfTemplateFile FdfTemplates() {
  FdfTemplateFile Result;
  std::string Text = ReadText(KIT + "DisplayFeature.fdf.inc");
  std::regex File(R"(FILE\s+FREEFORM\s*=\s*([0-9A-Fa-f-]{36})\s*\{([^}]*)\})");
  std::smatch M;
  if (std::regex_search(Text, M, File)) {
    Result.Guid = Upper(M[1]);
    std::string Body = M[2];
    std::regex Raw(R"(SECTION\s+RAW\s*=\s*(\S+))");
    for (std::sregex_iterator It(Body.begin(), Body.end(), Raw), End; It != End; ++It) {
      Result.RawFiles.push_back((*It)[1]);
    }
  }
  return Result;
}

std::string Stem(const std::string &Path) {
  return std::filesystem::path(Path).stem().string();
}

std::set<std::string> TemplateSources() {
  std::set<std::string> Names;
  for (const auto &Entry : std::filesystem::directory_iterator(std::string(DF_SOURCE_DIR) + "/ssdt")) {
    if (Entry.path().extension() == ".asl") {
      Names.insert(Entry.path().stem().string());
    }
  }
  return Names;
}

// The OEM table IDs the SSDT phase hands to InstallSsdt, read from its source.
// The OEM table IDs of the driver's rule table, eight characters each.
std::set<std::string> DriverTableIds() {
  std::set<std::string> Ids;
  for (const SSDT_RULE &Rule : SSDT_RULES) {
    Ids.insert(std::string(reinterpret_cast<const char *>(&Rule.OemTableId), 8));
  }
  return Ids;
}

TEST(Kit, EveryGuidCarriesTheDriversValue) {
  std::map<std::string, std::string> Dec = DecGuids();
  std::map<std::string, std::string> Inf = InfGuids("[Protocols]");
  for (const auto &Guid : InfGuids("[Guids]")) {
    Inf.insert(Guid);
  }
  // Each GUID the driver names is in the INF, with its value in the comment, and in the
  // DEC unless the platform's base package declares it.
  for (const auto &[Name, Value] : DRIVER_GUIDS) {
    SCOPED_TRACE(Name);
    ASSERT_EQ(Inf.count(Name), 1u) << "missing from the INF";
    EXPECT_EQ(Inf[Name], GuidText(*Value)) << "the INF's comment";
    if (Dec.count(Name)) {
      EXPECT_EQ(Dec[Name], GuidText(*Value)) << "the DEC's declaration";
    }
  }
  // Whatever else the INF names is the kit's own and declared, with that value, in the DEC.
  for (const auto &[Name, Value] : Inf) {
    SCOPED_TRACE(Name);
    if (DRIVER_GUIDS.count(Name) == 0) {
      ASSERT_EQ(Dec.count(Name), 1u) << "declared nowhere";
      EXPECT_EQ(Dec[Name], Value);
    }
  }
  for (const char *Own : {"gPlatformTableProtocolGuid", "gDisplayFeatureProtocolGuid",
                          "gDisplayScanTriggerProtocolGuid", "gDisplayDataAreaProtocolGuid",
                          "gDebugPrintProtocolGuid", "gDisplaySsdtFileGuid", "gTscFrequencyTableGuid"}) {
    EXPECT_EQ(Dec.count(Own), 1u) << Own << " is not a standard GUID: the kit's DEC must declare it";
  }
}

TEST(Kit, ModuleIsDispatchedOnThePlatformTableProtocolAlone) {
  std::vector<std::string> Expression;
  for (const std::string &Line : SectionLines(ReadText(KIT + "DisplayFeatureDxe.inf"), "[Depex]")) {
    std::istringstream Words(WithoutComment(Line));
    for (std::string Word; Words >> Word;) {
      Expression.push_back(Word);
    }
  }
  EXPECT_EQ(Expression, std::vector<std::string>{"gPlatformTableProtocolGuid"});

  // The same expression encoded: PUSH (0x02) the GUID, END (0x08).
  std::vector<uint8_t> Expected = {0x02};
  const uint8_t *Guid = (const uint8_t *)&gPlatformTableProtocolGuid;
  Expected.insert(Expected.end(), Guid, Guid + sizeof(EFI_GUID));
  Expected.push_back(0x08);
  EXPECT_EQ(ReadBytes(KIT + "DisplayFeatureDxe.depex"), Expected);

  // Two files of one volume cannot share a name: the driver's file is none of the GUIDs
  // it uses, the template file's least of all.
  std::string FileGuid = Upper(InfDefine("FILE_GUID"));
  EXPECT_EQ(FileGuid, "82EC4654-3F5F-4640-BF19-8C453A412331");
  for (const auto &[Name, Value] : DRIVER_GUIDS) {
    EXPECT_NE(FileGuid, GuidText(*Value)) << Name;
  }
  EXPECT_EQ(InfDefine("BASE_NAME"), "DisplayFeatureDxe");
  // The DEBUG image's entry line carries the version the INF gives (major << 16 | minor).
  EXPECT_EQ(InfDefine("VERSION_STRING"),
            std::to_string(DRIVER_VERSION >> 16) + "." + std::to_string(DRIVER_VERSION & 0xFFFF));
  EXPECT_EQ(InfDefine("MODULE_TYPE"), "DXE_DRIVER");

  // The fragment lists the INF with a rule of the kit's own, which the rules fragment
  // defines for that module type: EDK2's stock DXE_DRIVER rule is for source modules. Its
  // key string names the build's target, so EDK2 takes only that target's image.
  std::regex InfLine(R"(\n\s*INF\s+RuleOverride\s*=\s*(\w+)\s+\$\(TARGET\)_\*_X64\s+)"
                     R"(DisplayFeatureKit/DisplayFeatureDxe\.inf\s*\n)");
  std::smatch M;
  std::string Fragment = ReadText(KIT + "DisplayFeature.fdf.inc");
  ASSERT_TRUE(std::regex_search(Fragment, M, InfLine));
  std::string Rules = ReadText(KIT + "DisplayFeatureRules.fdf.inc");
  EXPECT_NE(Rules.find("[Rule.Common.DXE_DRIVER." + M[1].str() + "]"), std::string::npos) << M[1];
}

// The driver reads its PCDs with the Ex members in the kit's token space, by fixed
// numbers: the DEC must declare exactly those, DynamicEx only (a Dynamic declaration
// would let a platform give them local numbers the driver cannot know), and the INF
// must take them as PcdEx.
TEST(Kit, PcdsAreDynamicExUnderTheDriversTokenNumbers) {
  std::map<std::string, std::pair<std::string, UINTN>> Wanted;
  std::set<std::string> WantedNames;
  for (const DISPLAY_PCD &P : DISPLAY_PCDS) {
    Wanted["gDisplayFeatureTokenSpaceGuid." + std::string(P.Name)] = {PcdType(P), P.Token};
    WantedNames.insert("gDisplayFeatureTokenSpaceGuid." + std::string(P.Name));
  }

  const std::string Dec = ReadText(KIT + "DisplayFeatureKit.dec");
  std::map<std::string, std::pair<std::string, UINTN>> Declared;
  std::regex Declaration(R"(^(\w+\.\w+)\|[^|]+\|(\w+)\|0x([0-9A-Fa-f]+)$)");
  for (const std::string &Line : SectionLines(Dec, "[PcdsDynamicEx]")) {
    std::smatch M;
    std::string Code = WithoutComment(Line);
    if (!Code.empty()) {
      ASSERT_TRUE(std::regex_match(Code, M, Declaration)) << Code;
      Declared[M[1]] = {M[2], (UINTN)std::stoul(M[3].str(), nullptr, 16)};
    }
  }
  EXPECT_EQ(Declared, Wanted);

  std::set<std::string> Sections;
  for (const std::string &Text : {Dec, ReadText(KIT + "DisplayFeatureDxe.inf")}) {
    for (const std::string &Line : Lines(Text)) {
      std::string Code = WithoutComment(Line);
      if (Code.rfind("[Pcd", 0) == 0) {
        Sections.insert(Code);
      }
    }
  }
  EXPECT_EQ(Sections, (std::set<std::string>{"[PcdsDynamicEx]", "[PcdEx]"}));

  std::set<std::string> Taken;
  for (const std::string &Line : SectionLines(ReadText(KIT + "DisplayFeatureDxe.inf"), "[PcdEx]")) {
    std::string Code = WithoutComment(Line);
    if (!Code.empty()) {
      Taken.insert(Code);
    }
  }
  EXPECT_EQ(Taken, WantedNames);
}

// The texts that cannot be made from DISPLAY_PCDS hold to it: the INF's note of each
// PCD's token and read, the contract's table and DSC lines (which the EDK2 world's
// integration reads) and the board schema's description of "pcd".
TEST(Kit, EveryTextOfThePcdsHoldsToTheDriversList) {
  std::vector<std::string> InfNotes, ContractRows, DscLines;
  for (const DISPLAY_PCD &P : DISPLAY_PCDS) {
    InfNotes.push_back("gDisplayFeatureTokenSpaceGuid." + std::string(P.Name) + " token " +
                       std::to_string(P.Token) + ", " + PcdGetter(P));
    DscLines.push_back("gDisplayFeatureTokenSpaceGuid." + std::string(P.Name) + "|" + PcdDefault(P));
  }
  std::vector<std::string> Notes;
  std::regex InfLine(R"(^(\S+)\s+##[^#]*#\s*token (\d+), (\w+)$)");
  for (const std::string &Line : SectionLines(ReadText(KIT + "DisplayFeatureDxe.inf"), "[PcdEx]")) {
    std::smatch M;
    std::string Code = Trim(Line);
    if (std::regex_match(Code, M, InfLine)) {
      Notes.push_back(M[1].str() + " token " + M[2].str() + ", " + M[3].str());
    }
  }
  EXPECT_EQ(Notes, InfNotes);

  // The contract's table: one row a PCD, or one for a run of them ("845..848",
  // "`PcdDisplaySnapshot0`..`3`").
  const std::string Contract = ReadText(KIT + "CONTRACT.md");
  std::regex Row(R"(^\| (\d+)(?:\.\.(\d+))? \| `(\w+?)(\d*)`(?:\.\.`(\d+)`)? \| `(\w+)` \|.*)");
  std::vector<std::string> Rows, WantedRows;
  for (const std::string &Line : Lines(Contract)) {
    std::smatch M;
    if (!std::regex_match(Line, M, Row)) {
      continue;
    }
    unsigned First = std::stoul(M[1]), Last = M[2].matched ? std::stoul(M[2]) : First;
    for (unsigned Token = First; Token <= Last; Token++) {
      std::string Name = M[3].str() + (M[5].matched ? std::to_string(Token - First) : M[4].str());
      Rows.push_back(std::to_string(Token) + " " + Name + " " + M[6].str());
    }
  }
  for (const DISPLAY_PCD &P : DISPLAY_PCDS) {
    WantedRows.push_back(std::to_string(P.Token) + " " + P.Name + " " + PcdGetter(P));
  }
  EXPECT_EQ(Rows, WantedRows);

  std::vector<std::string> Dsc;
  for (const std::string &Line : SectionLines(Contract, "[PcdsDynamicExDefault]")) {
    std::string Code = Trim(Line);
    if (Code.rfind("gDisplayFeatureTokenSpaceGuid.", 0) == 0) {
      Dsc.push_back(Code);
    }
  }
  EXPECT_EQ(Dsc, DscLines);

  // The schema names the tokens as the board reader does, each run of them with its type.
  const std::string Schema = ReadText(std::string(DF_SOURCE_DIR) + "/boards/board.schema.json");
  std::smatch M;
  ASSERT_TRUE(std::regex_search(
      Schema, M, std::regex(R"re("description": "PCD values by token, each within its type: ([^"]*)")re")));
  std::string Told;
  std::vector<std::string> Typed, WantedTypes;
  std::regex Tokens(R"((\d+)(?:\.\.(\d+))?(?: and (\d+))? (BOOLEAN|UINT32|UINT64))");
  // What each is for stands in parentheses after it.
  std::string Description = std::regex_replace(M[1].str(), std::regex(R"(\([^)]*\))"), "");
  for (auto It = std::sregex_iterator(Description.begin(), Description.end(), Tokens);
       It != std::sregex_iterator(); ++It) {
    const std::smatch &T = *It;
    Told += (Told.empty() ? "" : ", ") + T[1].str() + (T[2].matched ? ".." + T[2].str() : "") +
            (T[3].matched ? ", " + T[3].str() : "");
    unsigned First = std::stoul(T[1]), Last = T[2].matched ? std::stoul(T[2]) : First;
    for (unsigned Token = First; Token <= Last; Token++) {
      Typed.push_back(std::to_string(Token) + " " + T[4].str());
    }
    if (T[3].matched) {
      Typed.push_back(T[3].str() + " " + T[4].str());
    }
  }
  EXPECT_EQ(Told, df::PcdTokenList()) << M[1];
  for (const DISPLAY_PCD &P : DISPLAY_PCDS) {
    WantedTypes.push_back(std::to_string(P.Token) + " " +
                          (P.Size == sizeof(BOOLEAN)  ? "BOOLEAN"
                           : P.Size == sizeof(UINT32) ? "UINT32"
                                                      : "UINT64"));
  }
  std::sort(Typed.begin(), Typed.end());
  std::sort(WantedTypes.begin(), WantedTypes.end());
  EXPECT_EQ(Typed, WantedTypes) << M[1];
}

TEST(Kit, TemplateFileHoldsEveryTemplateOnce) {
  FdfTemplateFile File = FdfTemplates();
  EXPECT_EQ(File.Guid, GuidText(gDisplaySsdtFileGuid));

  std::map<std::string, int> Listed;
  for (const std::string &Path : File.RawFiles) {
    EXPECT_EQ(std::filesystem::path(Path).extension(), ".aml") << Path;
    Listed[Stem(Path)]++;
  }
  std::set<std::string> Names;
  for (const auto &[Name, Count] : Listed) {
    EXPECT_EQ(Count, 1) << Name << " listed more than once";
    Names.insert(Name);
  }
  EXPECT_EQ(Names, TemplateSources()) << "the FDF's RAW sections against ssdt/*.asl";
  EXPECT_EQ(Names, DriverTableIds()) << "the FDF's RAW sections against the IDs the driver installs";

  // InstallSsdt finds a template by the OEM table ID in its header (bytes 16..23), not
  // by its file name: each compiled template must carry the ID it is listed under.
  for (const std::string &Name : Names) {
    std::vector<uint8_t> Aml = ReadBytes(std::string(DF_BINARY_DIR) + "/ssdt/" + Name + ".aml");
    ASSERT_GE(Aml.size(), 36u) << Name;
    EXPECT_EQ(std::string(Aml.begin() + 16, Aml.begin() + 24), Name);
  }
}

#ifdef DF_EFI_IMAGE
// The assembled kit holds every file the INF and the FDF fragment name, where they name it.
TEST(Kit, AssembledKitHoldsWhatItsFilesName) {
  const std::string Assembled = std::string(DF_BINARY_DIR) + "/kit/";
  std::regex Binary(R"(^\s*[A-Z0-9_]+\|([^|#\s]+))");
  for (const std::string &Line : SectionLines(ReadText(KIT + "DisplayFeatureDxe.inf"), "[Binaries.X64]")) {
    std::smatch M;
    if (std::regex_search(Line, M, Binary)) {
      EXPECT_TRUE(std::filesystem::exists(Assembled + M[1].str())) << M[1];
    }
  }
  EXPECT_EQ(ReadBytes(Assembled + "DisplayFeatureDxe.efi"), ReadBytes(DF_EFI_IMAGE));
  EXPECT_EQ(ReadBytes(Assembled + "DEBUG/DisplayFeatureDxe.efi"), ReadBytes(DF_EFI_DEBUG_IMAGE));
  const std::string Prefix = "DisplayFeatureKit/";
  for (const std::string &Path : FdfTemplates().RawFiles) {
    ASSERT_EQ(Path.rfind(Prefix, 0), 0u) << Path;
    EXPECT_TRUE(std::filesystem::exists(Assembled + Path.substr(Prefix.size()))) << Path;
  }
}
#endif

} // namespace
