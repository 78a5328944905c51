// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's PCDs as a binary module gets them: by token space and token number
// through PCD_PROTOCOL's Ex members, never by a platform build's local token numbers; the
// host world's PCD protocol answers them as EDK2's PcdDxe does and names every call
// PcdDxe would assert on; the kit's DEC declares exactly the PCDs the driver reads.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "BoardBuilder.h"
#include "BoardFile.h"
#include "HostBoot.h"

namespace df {
namespace {

const EFI_GUID OTHER_SPACE = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};

// ---- A PCD protocol that records what the driver asks ------------------------------------
// Its Ex members answer from the board, as the host world's do; its members by local token
// number fail the test.
struct ExCall {
  std::string Member;
  bool KitSpace;
  UINTN Token;
  bool operator<(const ExCall &O) const {
    return std::tie(Member, KitSpace, Token) < std::tie(O.Member, O.KitSpace, O.Token);
  }
};
std::set<ExCall> gExCalls;

bool IsKitSpace(const EFI_GUID *Guid) {
  return Guid != nullptr && GuidEqual(*Guid, gDisplayFeatureTokenSpaceGuid);
}
template <auto Member> auto EFIAPI RecordEx(const EFI_GUID *Guid, UINTN Token) {
  // The Ex getters follow one another in the protocol in this order.
  static const char *const NAMES[] = {"Get8Ex", "Get16Ex", "Get32Ex", "Get64Ex", "GetPtrEx", "GetBoolEx"};
  PCD_PROTOCOL Layout{};
  size_t Index = ((char *)&(Layout.*Member) - (char *)&Layout.Get8Ex) / sizeof(void *);
  gExCalls.insert({NAMES[Index], IsKitSpace(Guid), Token});
  return (gBoardPcdProtocol.*Member)(Guid, Token);
}
template <auto Member> auto EFIAPI LocalNumberRead(UINTN Token) {
  ADD_FAILURE() << "the driver read PCD " << Token << " by local token number";
  return decltype((gBoardPcdProtocol.*Member)(Token)){};
}

PCD_PROTOCOL RecordingPcd() {
  PCD_PROTOCOL Pcd = gBoardPcdProtocol;
  Pcd.Get8 = LocalNumberRead<&PCD_PROTOCOL::Get8>;
  Pcd.Get16 = LocalNumberRead<&PCD_PROTOCOL::Get16>;
  Pcd.Get32 = LocalNumberRead<&PCD_PROTOCOL::Get32>;
  Pcd.Get64 = LocalNumberRead<&PCD_PROTOCOL::Get64>;
  Pcd.GetBool = LocalNumberRead<&PCD_PROTOCOL::GetBool>;
  Pcd.GetSize = LocalNumberRead<&PCD_PROTOCOL::GetSize>;
  Pcd.Get8Ex = RecordEx<&PCD_PROTOCOL::Get8Ex>;
  Pcd.Get16Ex = RecordEx<&PCD_PROTOCOL::Get16Ex>;
  Pcd.Get32Ex = RecordEx<&PCD_PROTOCOL::Get32Ex>;
  Pcd.Get64Ex = RecordEx<&PCD_PROTOCOL::Get64Ex>;
  Pcd.GetPtrEx = RecordEx<&PCD_PROTOCOL::GetPtrEx>;
  Pcd.GetBoolEx = RecordEx<&PCD_PROTOCOL::GetBoolEx>;
  return Pcd;
}

// A shipped board that sets every PCD, booted with the recording protocol in place of the
// world's: each of the driver's PCDs is read through the Ex member of its size in the
// kit's token space and nothing else is asked, and the boot is the one the world's own
// protocol gives.
TEST(PcdEx, TheDriverReadsEachPcdByTokenSpaceWithTheMemberOfItsSize) {
  BoardFile Board = LoadBoardFile(std::string(DF_SOURCE_DIR "/boards/d3-cold.json"));
  BootOutcome Reference = RunHostBoot(Board.Image());
  ASSERT_TRUE(Reference.Ran) << Reference.Failure;

  std::vector<uint8_t> Image = Board.Image();
  ((BOARD_IMAGE *)Image.data())->Protocols &= ~BOARD_HAS_PCD;
  gExCalls.clear();
  PCD_PROTOCOL Recording = RecordingPcd();
  BootOutcome Outcome;
  {
    HostWorld World(Image);
    EFI_HANDLE Handle = nullptr;
    World.Core().PlatformInstall(&Handle, gPcdProtocolGuid, &Recording);
    World.RunSequence();
    Outcome = World.Outcome();
  }
  ASSERT_TRUE(Outcome.Ran) << Outcome.Failure;

  std::set<ExCall> Expected;
  for (const DISPLAY_PCD &Pcd : DISPLAY_PCDS) {
    const char *Member = Pcd.Size == sizeof(BOOLEAN) ? "GetBoolEx" : Pcd.Size == 4 ? "Get32Ex" : "Get64Ex";
    Expected.insert({Member, true, Pcd.Token});
  }
  EXPECT_EQ(gExCalls.size(), Expected.size());
  for (const ExCall &Call : gExCalls) {
    EXPECT_EQ(Expected.count(Call), 1u)
        << Call.Member << "(" << (Call.KitSpace ? "kit" : "other space") << ", " << Call.Token << ")";
  }
  // The same values reached the same places.
  Image = Reference.BoardAfter;
  ((BOARD_IMAGE *)Image.data())->Protocols &= ~BOARD_HAS_PCD;
  EXPECT_EQ(Outcome.BoardAfter, Image);
  EXPECT_EQ(Outcome.DataArea, Reference.DataArea);
  ASSERT_EQ(Outcome.Ssdts.size(), Reference.Ssdts.size());
  for (size_t I = 0; I < Outcome.Ssdts.size(); I++) {
    EXPECT_EQ(Outcome.Ssdts[I].Table, Reference.Ssdts[I].Table) << Outcome.Ssdts[I].OemTableId;
  }
}

// ---- The host world's PCD protocol ---------------------------------------------------------
BoardBuilder PcdBoard() {
  BoardBuilder B;
  B.Pcd(PCD_D3_COLD_VALUE, 0x100);                         // BOOLEAN: any nonzero value is TRUE
  B.Pcd(PCD_DISCRETE_SUBSYSTEM_ID, 0x1234567890ABCDEFULL); // UINT32: the low four bytes
  B.Pcd(PCD_SNAPSHOT_FIRST, 0x1122334455667788ULL);
  B.Pcd(11, 5); // a value of the board's that no PCD of the kit is
  return B;
}

TEST(PcdEx, TheHostWorldAnswersTheKitsPcdsAndNamesEveryOtherRead) {
  struct Case {
    const char *Name;
    std::function<uint64_t()> Read;
    uint64_t Value;
    const char *Misuse; // the start of the note, nullptr: none
  };
  const EFI_GUID *Kit = &gDisplayFeatureTokenSpaceGuid;
  PCD_PROTOCOL &P = gBoardPcdProtocol;
  const std::vector<Case> Cases = {
      {"BOOLEAN held", [&] { return P.GetBoolEx(Kit, PCD_D3_COLD_VALUE); }, 1, nullptr},
      {"UINT32 held, cut to its size", [&] { return P.Get32Ex(Kit, PCD_DISCRETE_SUBSYSTEM_ID); }, 0x90ABCDEF,
       nullptr},
      {"UINT64 held", [&] { return P.Get64Ex(Kit, PCD_SNAPSHOT_FIRST); }, 0x1122334455667788ULL, nullptr},
      {"declared, not held: the DEC's default", [&] { return P.Get32Ex(Kit, PCD_COMPANION_SUBSYSTEM_ID); }, 0,
       nullptr},
      {"declared, read as the size it has", [&] { return P.GetSizeEx(Kit, PCD_CONFIG_VALUE_650); }, 4,
       nullptr},
      {"a UINT32 read as UINT64", [&] { return P.Get64Ex(Kit, PCD_DISCRETE_SUBSYSTEM_ID); }, 0x90ABCDEF,
       "PCD Get64Ex of token 10: a 4-byte PCD read as 8 bytes"},
      {"a BOOLEAN read as UINT8: both one byte", [&] { return P.Get8Ex(Kit, PCD_D3_COLD_VALUE); }, 1,
       nullptr},
      {"a board value no PCD declares", [&] { return P.Get32Ex(Kit, 11); }, 0,
       "PCD Get32Ex of token 11 in gDisplayFeatureTokenSpaceGuid: the platform declares no such PCD"},
      {"another token space", [&] { return P.Get32Ex(&OTHER_SPACE, PCD_DISCRETE_SUBSYSTEM_ID); }, 0,
       "PCD Get32Ex of token 10 in token space 11223344-5566-7788-99AA-BBCCDDEEFF00: the platform has no "
       "PCD"},
      {"no token space", [&] { return P.Get64Ex(nullptr, PCD_SNAPSHOT_FIRST); }, 0,
       "PCD Get64Ex of token 845 in token space NULL"},
      {"the size of an undeclared PCD", [&] { return P.GetSizeEx(Kit, 651); }, 0,
       "PCD GetSizeEx of token 651"},
      {"a pointer into another space", [&] { return (uint64_t)(uintptr_t)P.GetPtrEx(&OTHER_SPACE, 3); }, 0,
       "PCD GetPtrEx of token 3 in token space"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    HostWorld World(PcdBoard().Build());
    ASSERT_TRUE(World.Valid());
    EXPECT_EQ(C.Read(), C.Value);
    if (C.Misuse == nullptr) {
      EXPECT_TRUE(World.Core().Misuse().empty()) << World.Core().Misuse().front();
      continue;
    }
    ASSERT_EQ(World.Core().Misuse().size(), 1u);
    EXPECT_EQ(World.Core().Misuse()[0].rfind(C.Misuse, 0), 0u) << World.Core().Misuse()[0];
    // The boot is a named failure, not a boot that read 0.
    BootOutcome Outcome = World.Outcome();
    EXPECT_FALSE(Outcome.Ran);
    EXPECT_EQ(Outcome.Failure, "misuse: " + World.Core().Misuse()[0]);
  }
}

TEST(PcdEx, AReadByLocalTokenNumberIsAMisuseInTheHostWorld) {
  HostWorld World(PcdBoard().Build());
  PCD_PROTOCOL *Pcd = (PCD_PROTOCOL *)World.Core().PlatformLocate(gPcdProtocolGuid);
  ASSERT_NE(Pcd, nullptr);
  EXPECT_EQ(Pcd->Get32(PCD_DISCRETE_SUBSYSTEM_ID), 0x90ABCDEFu); // answered, but noted
  ASSERT_EQ(World.Core().Misuse().size(), 1u);
  EXPECT_EQ(World.Core().Misuse()[0], "PCD read by local token number 10: the driver must name its PCDs by "
                                      "token space (the Ex members)");
  // The Ex members are the board's.
  EXPECT_EQ(Pcd->Get32Ex(&gDisplayFeatureTokenSpaceGuid, PCD_DISCRETE_SUBSYSTEM_ID), 0x90ABCDEFu);
  EXPECT_EQ(World.Core().Misuse().size(), 1u);
}

TEST(PcdEx, SettersAndTheTokenWalkAreThoseOfPcdDxe) {
  HostWorld World(PcdBoard().Build());
  PCD_PROTOCOL &P = gBoardPcdProtocol;
  const EFI_GUID *Kit = &gDisplayFeatureTokenSpaceGuid;

  // The walk: every declared token once, in the DEC's order, then 0 and EFI_NOT_FOUND.
  std::vector<UINTN> Walked;
  UINTN Token = 0;
  EFI_STATUS Status;
  while ((Status = P.GetNextToken(Kit, &Token)) == EFI_SUCCESS) {
    Walked.push_back(Token);
    ASSERT_LE(Walked.size(), DISPLAY_PCD_COUNT);
  }
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(Token, 0u);
  std::vector<UINTN> Declared;
  for (const DISPLAY_PCD &Pcd : DISPLAY_PCDS) {
    Declared.push_back(Pcd.Token);
  }
  EXPECT_EQ(Walked, Declared);
  EXPECT_EQ(Declared, (std::vector<UINTN>{3, 9, 10, 650, 845, 846, 847, 848}));
  Token = 0;
  EXPECT_EQ(P.GetNextToken(&OTHER_SPACE, &Token), EFI_NOT_FOUND);
  Token = 11; // not a token of the space: not found, and left as it was
  EXPECT_EQ(P.GetNextToken(Kit, &Token), EFI_NOT_FOUND);
  EXPECT_EQ(Token, 11u);
  EXPECT_TRUE(World.Core().Misuse().empty());

  // Setters: the size must be the PCD's; the value is then what every getter answers.
  struct SetCase {
    const char *Name;
    std::function<EFI_STATUS()> Set;
    EFI_STATUS Status;
    bool Misuse;
  };
  const std::vector<SetCase> Sets = {
      {"UINT32 as UINT32", [&] { return P.Set32Ex(Kit, PCD_COMPANION_SUBSYSTEM_ID, 0x0B021002); },
       EFI_SUCCESS, false},
      {"UINT64 as UINT64", [&] { return P.Set64Ex(Kit, PCD_SNAPSHOT_FIRST + 3, 0xAABBCCDDEEULL); },
       EFI_SUCCESS, false},
      {"BOOLEAN as BOOLEAN", [&] { return P.SetBoolEx(Kit, PCD_D3_COLD_VALUE, FALSE); }, EFI_SUCCESS, false},
      {"UINT32 as UINT64", [&] { return P.Set64Ex(Kit, PCD_CONFIG_VALUE_650, 1); }, EFI_INVALID_PARAMETER,
       false},
      {"BOOLEAN as UINT16", [&] { return P.Set16Ex(Kit, PCD_D3_COLD_VALUE, 1); }, EFI_INVALID_PARAMETER,
       false},
      {"a buffer",
       [&] {
         UINTN Size = 4;
         UINT32 Value = 1;
         return P.SetPtrEx(Kit, PCD_CONFIG_VALUE_650, &Size, &Value);
       },
       EFI_INVALID_PARAMETER, false},
      {"undeclared", [&] { return P.Set32Ex(Kit, 11, 1); }, EFI_NOT_FOUND, true},
      {"another space", [&] { return P.Set8Ex(&OTHER_SPACE, PCD_D3_COLD_VALUE, 1); }, EFI_NOT_FOUND, true},
  };
  size_t Misuses = 0;
  for (const SetCase &C : Sets) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(C.Set(), C.Status);
    Misuses += C.Misuse ? 1 : 0;
    EXPECT_EQ(World.Core().Misuse().size(), Misuses);
  }
  EXPECT_EQ(P.Get32Ex(Kit, PCD_COMPANION_SUBSYSTEM_ID), 0x0B021002u);
  EXPECT_EQ(P.Get64Ex(Kit, PCD_SNAPSHOT_FIRST + 3), 0xAABBCCDDEEULL);
  EXPECT_FALSE(P.GetBoolEx(Kit, PCD_D3_COLD_VALUE));
  EXPECT_EQ(P.Get32Ex(Kit, PCD_CONFIG_VALUE_650), 0u);
  EXPECT_EQ(*(UINT32 *)P.GetPtrEx(Kit, PCD_COMPANION_SUBSYSTEM_ID), 0x0B021002u);
  EXPECT_EQ(*(UINT32 *)P.GetPtrEx(Kit, PCD_CONFIG_VALUE_650), 0u);
  EXPECT_EQ(World.Core().Misuse().size(), Misuses);
}

// ---- The kit's DEC --------------------------------------------------------------------------
// Token space, token numbers and types as the DEC declares them: what a platform's DSC
// names and PcdDxe serves must be what the driver asks for.
TEST(PcdEx, TheKitsDecDeclaresExactlyTheDriversPcds) {
  std::ifstream In(DF_SOURCE_DIR "/kit/DisplayFeatureKit.dec");
  std::string Text((std::istreambuf_iterator<char>(In)), {});
  ASSERT_FALSE(Text.empty());

  std::smatch M;
  std::regex Space(R"(gDisplayFeatureTokenSpaceGuid\s*=\s*\{([^}]*\{[^}]*\})\s*\})");
  ASSERT_TRUE(std::regex_search(Text, M, Space));
  std::vector<unsigned long> Fields;
  std::string Value = M[1];
  std::regex Number("0x([0-9A-Fa-f]+)");
  for (std::sregex_iterator It(Value.begin(), Value.end(), Number), End; It != End; ++It) {
    Fields.push_back(std::stoul((*It)[1].str(), nullptr, 16));
  }
  ASSERT_EQ(Fields.size(), 11u);
  EFI_GUID Declared = {(UINT32)Fields[0], (UINT16)Fields[1], (UINT16)Fields[2], {}};
  for (int I = 0; I < 8; I++) {
    Declared.Data4[I] = (UINT8)Fields[3 + I];
  }
  EXPECT_TRUE(GuidEqual(Declared, gDisplayFeatureTokenSpaceGuid));

  std::set<std::pair<UINTN, UINTN>> Dec, Driver;
  std::regex Pcd(R"(^\s*gDisplayFeatureTokenSpaceGuid\.\w+\|[^|]*\|(\w+)\|(0x[0-9A-Fa-f]+)\s*(#.*)?$)");
  std::istringstream Lines(Text);
  for (std::string Line; std::getline(Lines, Line);) {
    if (std::regex_match(Line, M, Pcd)) {
      std::string Type = M[1];
      UINTN Size = Type == "BOOLEAN"  ? 1
                   : Type == "UINT8"  ? 1
                   : Type == "UINT16" ? 2
                   : Type == "UINT32" ? 4
                   : Type == "UINT64" ? 8
                                      : 0;
      EXPECT_NE(Size, 0u) << Line;
      EXPECT_TRUE(Dec.insert({std::stoul(M[2].str(), nullptr, 16), Size}).second)
          << "declared twice: " << Line;
    }
  }
  for (const DISPLAY_PCD &P : DISPLAY_PCDS) {
    Driver.insert({P.Token, P.Size});
  }
  EXPECT_EQ(Dec, Driver);
}

} // namespace
} // namespace df
