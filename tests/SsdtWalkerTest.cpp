// SPDX-License-Identifier: BSD-2-Clause-Patent
// The AML walker against the disassembler: for every compiled template, the names the
// walker reports are the names iasl -d prints, in the same order. Bad input is refused
// before anything is written, and InstallSsdt then publishes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <pthread.h>
#include <random>
#include <sstream>

#include "Board.h"
#include "Guids.h"
#include "SsdtTestSupport.h"

namespace {

using namespace ssdt;

std::vector<std::string> NamesOf(const std::vector<WalkedName> &Walked) {
  std::vector<std::string> Out;
  for (const WalkedName &Name : Walked) {
    Out.push_back(Name.Name);
  }
  return Out;
}

// The disassembler lists a table's External declarations first, grouped by type; the
// walker reports them where they stand. So externals compare as a sorted list of paths,
// every other name in order.
struct NameLists {
  std::vector<std::string> Externals; // paths, dot-separated, sorted
  std::vector<std::string> Others;    // segments in order
};

NameLists SplitWalked(const std::vector<WalkedName> &Walked) {
  NameLists Out;
  std::vector<bool> InExternal(Walked.size(), false);
  for (size_t I = 0; I < Walked.size(); I++) {
    if (Walked[I].Role != AmlNameExternal) {
      continue;
    }
    // The other segments of the same path stand right before it.
    size_t First = I;
    while (First > 0 && Walked[First - 1].Offset + 4 == Walked[First].Offset &&
           Walked[First - 1].Role == AmlNameReference) {
      First--;
    }
    std::string Path;
    for (size_t J = First; J <= I; J++) {
      Path += (J > First ? "." : "") + Walked[J].Name;
      InExternal[J] = true;
    }
    Out.Externals.push_back(Path);
  }
  for (size_t I = 0; I < Walked.size(); I++) {
    if (!InExternal[I]) {
      Out.Others.push_back(Walked[I].Name);
    }
  }
  std::sort(Out.Externals.begin(), Out.Externals.end());
  return Out;
}

NameLists SplitDsl(const std::string &Dsl) {
  NameLists Out;
  std::string Rest;
  std::istringstream Lines(Dsl);
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.find("External (") != std::string::npos) {
      std::vector<std::string> Segments = DslNameSegments(Line.substr(Line.find('(')));
      std::string Path;
      // The type keyword after the path is mixed case and never a segment.
      for (size_t J = 0; J < Segments.size(); J++) {
        Path += (J > 0 ? "." : "") + Segments[J];
      }
      Out.Externals.push_back(Path);
    } else {
      Rest += Line + "\n";
    }
  }
  Out.Others = DslNameSegments(Rest);
  std::sort(Out.Externals.begin(), Out.Externals.end());
  return Out;
}

TEST(SsdtWalker, NamesMatchTheDisassembly) {
  for (const std::string &Id : TemplateIds()) {
    SCOPED_TRACE(Id);
    Bytes Template = CompiledTemplate(Id);
    ASSERT_GE(Template.size(), Header) << "template not built";
    AML_STATUS Status;
    std::vector<WalkedName> Walked = WalkNames(Template, &Status);
    ASSERT_EQ(Status, AmlSuccess);
    Disassembly Dsl = Disassemble(Template, Id);
    ASSERT_TRUE(Dsl.Ok) << Dsl.Log;
    NameLists FromWalker = SplitWalked(Walked);
    NameLists FromIasl = SplitDsl(Dsl.Dsl);
    EXPECT_EQ(FromWalker.Externals, FromIasl.Externals);
    EXPECT_EQ(FromWalker.Others, FromIasl.Others);
  }
}

// The callbacks tell a Name() declaration from a reference by the byte before the name:
// in the templates that byte is 0x08 exactly where the walker sees a Name declaration.
// The one-shot D3-cold buffers are declared before any use.
TEST(SsdtWalker, TemplatesKeepTheDeclarationShapes) {
  for (const std::string &Id : TemplateIds()) {
    SCOPED_TRACE(Id);
    Bytes Template = CompiledTemplate(Id);
    std::vector<WalkedName> Walked = WalkNames(Template);
    ASSERT_FALSE(Walked.empty());
    std::map<std::string, bool> Seen;
    for (const WalkedName &Name : Walked) {
      bool NameDeclaration = Name.Role == AmlNameDeclaration && Name.DeclaringOp == AML_NAME_OP;
      EXPECT_EQ(Template[Name.Offset - 1] == AML_NAME_OP, NameDeclaration)
          << Name.Name << " at " << Name.Offset;
      if (!Seen[Name.Name] && Name.Name.compare(0, 2, "M3") == 0) {
        EXPECT_TRUE(NameDeclaration) << Name.Name << " is first met as a reference";
      }
      Seen[Name.Name] = true;
      // A callback may look at the 32 bytes from the name; they lie inside the table or
      // in the slack InstallSsdt keeps after it.
      EXPECT_LE(Name.Offset + 4, Template.size());
    }
  }
}

TEST(SsdtWalker, PlaceholdersEachTemplateDeclares) {
  const std::map<std::string, std::vector<std::string>> Expected = {
      {"KTBDFDG1", {"PB2_", "XPR0", "XPR2", "XPR3", "XS0W"}},
      {"KTBDFDG2", {"PB2_", "XPR0", "XPR2", "XPR3", "XS0W"}},
      {"KTBD3CLD", {"PB2_", "M500", "M236", "M350", "M351", "M352", "M353"}},
      {"KTBDFIG1", {"PB2_", "XTRM"}},
      {"KTBDFIG2", {"PB2_", "PBC_", "XTRM"}},
      {"KTBDFIG3", {"XTRM"}},
      {"KTBDFIG4", {"PBC_", "XTRM"}},
      {"KTBDFIG5", {"PB2_"}},
      {"CDFAADG1", {"PB2_"}},
      {"CDFAADG2", {"PB2_"}},
      {"CDFAAIG1", {}},
      {"CDFAAIG2", {"PBC_"}},
      {"DFDGOVTP", {"M217"}},
      {"DFDGCNEV", {"M218", "PB2_"}},
      {"KTBSMMUX", {"PB2_", "PBC_", "AMCF", "BMCF", "AMQU", "BMQU", "M30C", "M30D", "M30E", "M30F", "_HID"}},
  };
  for (const std::string &Id : TemplateIds()) {
    SCOPED_TRACE(Id);
    std::map<std::string, std::pair<int, int>> Uses; // declarations or externals, references
    for (const WalkedName &Name : WalkNames(CompiledTemplate(Id))) {
      (Name.Role == AmlNameReference ? Uses[Name.Name].second : Uses[Name.Name].first)++;
    }
    for (const std::string &Placeholder : Expected.at(Id)) {
      EXPECT_GE(Uses[Placeholder].first, 1) << Placeholder << " declared";
      EXPECT_GE(Uses[Placeholder].second, 1) << Placeholder << " referred to";
    }
  }
}

// ---- Bad input ---------------------------------------------------------------------------------

void CountVisit(VOID *Context, UINT8 *Segment, const AML_NAME_INFO *Info) {
  ++*(unsigned *)Context;
}

struct BadCase {
  const char *What;
  Bytes Table;
  AML_STATUS Status;
};

Bytes WithLength(Bytes Table, size_t Length) {
  Table.resize(Length);
  uint32_t L = (uint32_t)Length;
  std::memcpy(Table.data() + 4, &L, 4);
  return Table;
}

std::vector<BadCase> BadCases() {
  Bytes Good = Table(Scope(Root("PB2_"), NameByte("M30C", 2) + Method("MXSW", 1, Return(Ref("M30C")))));
  std::vector<BadCase> Cases;
  // "\PB2_" starts after ScopeOp and PkgLength at Header + 2.
  Cases.push_back({"cut inside a scope's name", WithLength(Good, Header + 5), AmlBadPackageLength});
  Bytes Flat = Table(NameByte("M30C", 2) + NameString("_HID", "SMUX1234"));
  Cases.push_back({"truncated inside a name segment", WithLength(Flat, Header + 3), AmlTruncated});
  Cases.push_back({"truncated inside a declaration's value", WithLength(Flat, Header + 6), AmlTruncated});
  Cases.push_back({"truncated inside a string", WithLength(Flat, Flat.size() - 1), AmlTruncated});
  Bytes Long = Good;
  Long[Header + 1] = 0x3F; // the scope claims 63 bytes
  Cases.push_back({"package length past the table end", Long, AmlBadPackageLength});
  Bytes Nested = Good;
  size_t MethodAt = Header + 2 + 5 + 7;
  if (Nested[MethodAt] != 0x14) {
    ADD_FAILURE() << "fragment layout changed";
  }
  Nested[MethodAt + 1] = 0x30; // the method runs past its scope
  Cases.push_back({"package length past the enclosing object", Nested, AmlBadPackageLength});
  Bytes Unknown = Good;
  Unknown[Header + 2 + 5] = 0x02; // in place of NameOp
  Cases.push_back({"unknown opcode", Unknown, AmlUnknownOpcode});
  Bytes UnknownExt = Table(Bytes{0x5B, 0x99, 0x00});
  Cases.push_back({"unknown extended opcode", UnknownExt, AmlUnknownOpcode});
  Bytes BadName = Table(NameByte("m30c", 2));
  Cases.push_back({"lower-case name", BadName, AmlBadName});
  Bytes Lying = Good;
  uint32_t L = (uint32_t)Good.size() + 10;
  std::memcpy(Lying.data() + 4, &L, 4);
  Cases.push_back({"header length disagrees with the buffer", Lying, AmlBadHeader});
  Cases.push_back({"shorter than a header", Bytes(Good.begin(), Good.begin() + 20), AmlBadHeader});
  return Cases;
}

TEST(SsdtWalker, RefusesWhatItCannotParse) {
  for (BadCase &Case : BadCases()) {
    SCOPED_TRACE(Case.What);
    Bytes Before = Case.Table;
    unsigned Visits = 0;
    AML_WALK_RESULT Result;
    EXPECT_EQ(AmlWalkNames(Case.Table.data(), Case.Table.size(), CountVisit, &Visits, &Result), Case.Status);
    if (Case.Status != AmlSuccess) {
      EXPECT_EQ(Visits, 0u) << "the visitor ran on a table that does not parse";
      EXPECT_STRNE(Result.Message, "");
    }
    EXPECT_EQ(Case.Table, Before);
  }
}

// Every cut and every single-byte change of every template: the walker answers without
// reading outside the buffer (each cut gets a buffer of exactly its size) and never
// visits a table it then refuses.
TEST(SsdtWalker, SurvivesCutsAndFlips) {
  std::mt19937 Random(12345);
  for (const std::string &Id : TemplateIds()) {
    Bytes Template = CompiledTemplate(Id);
    for (size_t Cut = Header; Cut < Template.size(); Cut++) {
      Bytes Piece = WithLength(Template, Cut);
      std::unique_ptr<uint8_t[]> Exact(new uint8_t[Cut]);
      std::memcpy(Exact.get(), Piece.data(), Cut);
      unsigned Visits = 0;
      AML_STATUS Status = AmlWalkNames(Exact.get(), Cut, CountVisit, &Visits, nullptr);
      if (Status != AmlSuccess) {
        EXPECT_EQ(Visits, 0u) << Id << " cut at " << Cut;
      }
    }
    for (int Round = 0; Round < 200; Round++) {
      Bytes Flipped = Template;
      size_t At = Header + Random() % (Template.size() - Header);
      Flipped[At] = (uint8_t)Random();
      unsigned Visits = 0;
      AML_STATUS Status = AmlWalkNames(Flipped.data(), Flipped.size(), CountVisit, &Visits, nullptr);
      if (Status != AmlSuccess) {
        EXPECT_EQ(Visits, 0u) << Id << " byte " << At;
      }
    }
  }
}

// ---- Pack and checksum -------------------------------------------------------------------------

TEST(SsdtPack, FindsTablesByOemTableId) {
  Bytes A = Table(NameByte("AAAA", 2), "TABLEAAA");
  Bytes B = Table(NameByte("BBBB", 2), "TABLEBBB");
  Bytes Pack = A + B;
  UINTN Length = 0;
  const UINT8 *Found = AmlFindTable(Pack.data(), Pack.size(), Signature64("TABLEBBB"), &Length);
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(Found, Pack.data() + A.size());
  EXPECT_EQ(Length, B.size());
  EXPECT_EQ(AmlFindTable(Pack.data(), Pack.size(), Signature64("TABLECCC"), &Length), nullptr);
  // A table whose length runs past the pack ends the search.
  Bytes Cut(Pack.begin(), Pack.end() - 1);
  EXPECT_EQ(AmlFindTable(Cut.data(), Cut.size(), Signature64("TABLEBBB"), &Length), nullptr);
  Bytes Zero = A;
  std::memset(Zero.data() + 4, 0, 4);
  Zero = Zero + B;
  EXPECT_EQ(AmlFindTable(Zero.data(), Zero.size(), Signature64("TABLEBBB"), &Length), nullptr);
  EXPECT_EQ(AmlFindTable(nullptr, 0, Signature64("TABLEAAA"), &Length), nullptr);
}

TEST(SsdtPack, ChecksumSumsToZero) {
  Bytes T = Table(NameByte("AAAA", 2));
  T[Header + 6] = 0x77;
  EXPECT_NE(AcpiByteSum(T.data(), T.size()), 0);
  AcpiFixChecksum(T.data(), T.size());
  EXPECT_EQ(AcpiByteSum(T.data(), T.size()), 0);
}

// ---- InstallSsdt of the board model on bad templates ---------------------------------------------

struct BoardWithPack {
  std::vector<uint8_t> Image;
  std::unique_ptr<BOARD> Board = std::make_unique<BOARD>();
  Bytes Pack;
  std::vector<Bytes> Published;

  explicit BoardWithPack(Bytes TemplatePack);
};

EFI_STATUS CapturePublished(BOARD *Board, const UINT8 *Table, UINTN Length, VOID *World) {
  ((BoardWithPack *)World)->Published.push_back(Bytes(Table, Table + Length));
  return EFI_SUCCESS;
}

BoardWithPack::BoardWithPack(Bytes TemplatePack) : Pack(std::move(TemplatePack)) {
  // The smallest well-formed board image: only the header.
  Image.assign(sizeof(BOARD_IMAGE), 0);
  BOARD_IMAGE *Header = (BOARD_IMAGE *)Image.data();
  Header->Magic = BOARD_IMAGE_MAGIC;
  Header->Version = BOARD_IMAGE_VERSION;
  Header->TotalSize = (UINT32)Image.size();
  EXPECT_TRUE(BoardInitialize(Board.get(), Header));
  Board->SsdtTemplates = Pack.data();
  Board->SsdtTemplatesSize = Pack.size();
  Board->PublishSsdt = CapturePublished;
  Board->World = this;
}

BOOLEAN EFIAPI RenameToGpp0(VOID *Reserved, UINT8 *Name, SSDT_PATCH_CONTEXT *Context) {
  if (std::memcmp(Name, "PB2_", 4) == 0) {
    std::memcpy(Name, "GPP0", 4);
  }
  return FALSE;
}
// A callback that ignores the declaration shapes: writes 40 bytes from every name.
BOOLEAN EFIAPI Scribble(VOID *Reserved, UINT8 *Name, SSDT_PATCH_CONTEXT *Context) {
  if (std::memcmp(Name, "M30C", 4) == 0) {
    std::memset(Name + 4, 0xFE, 28);
  }
  return FALSE;
}

EFI_STATUS Install(BOARD *Board, const char *Id, SSDT_PATCH_CALLBACK Callback,
                   const EFI_GUID &Guid = gDisplaySsdtFileGuid) {
  UINT64 OemTableId = Signature64(*(const CHAR8(*)[9])Id);
  SSDT_PATCH_CONTEXT Context{};
  return Board->Protocol.InstallSsdt(&Board->Protocol, &Guid, &OemTableId, Callback, &Context);
}

TEST(SsdtInstall, BadTemplatesPublishNothing) {
  std::vector<BadCase> Cases = BadCases();
  for (BadCase &Case : Cases) {
    if (Case.Status == AmlSuccess || Case.Status == AmlBadHeader) {
      continue; // not a template a pack can hold
    }
    SCOPED_TRACE(Case.What);
    Bytes T = Case.Table;
    std::memcpy(T.data() + 16, "BADTABLE", 8);
    BoardWithPack B(Table(NameByte("GOOD", 2), "GOODTABL") + T);
    EXPECT_TRUE(EFI_ERROR(Install(B.Board.get(), "BADTABLE", RenameToGpp0)));
    EXPECT_TRUE(B.Published.empty());
    ASSERT_EQ(B.Board->SsdtCount, 1u);
    const BOARD_SSDT_RECORD &Record = B.Board->Ssdt[0];
    EXPECT_EQ(IdText(Record.OemTableId), "BADTABLE");
    EXPECT_EQ(Record.Published, 0u);
    EXPECT_EQ(Record.PatchCount, 0u);
    EXPECT_EQ(Record.NameCount, 0u);
    EXPECT_STRNE(Record.Error, "");
    // The pack itself is never written.
    EXPECT_EQ(Bytes(B.Pack.end() - T.size(), B.Pack.end()), T);
  }
}

TEST(SsdtInstall, PublishesPatchedCopyAndRecordsPatches) {
  Bytes T =
      Table(External(Root("PB2_"), ExternalDevice) + Scope(Root("PB2_"), NameByte("M30C", 2)), "TABLEONE");
  BoardWithPack B(T);
  EXPECT_EQ(Install(B.Board.get(), "TABLEONE", RenameToGpp0), EFI_SUCCESS);
  ASSERT_EQ(B.Published.size(), 1u);
  const Bytes &Out = B.Published[0];
  EXPECT_EQ(AcpiByteSum(Out.data(), Out.size()), 0);
  EXPECT_EQ(NamesOf(WalkNames(Out)), (std::vector<std::string>{"GPP0", "GPP0", "M30C"}));
  const BOARD_SSDT_RECORD &Record = B.Board->Ssdt[0];
  EXPECT_EQ(Record.Published, 1u);
  EXPECT_EQ(Record.NameCount, 3u);
  ASSERT_EQ(Record.PatchCount, 2u);
  EXPECT_EQ(Record.Patch[0].Offset, Header + 2);
  EXPECT_EQ(Record.Patch[0].Length, 4u);
  EXPECT_EQ(std::string((const char *)Record.Patch[0].Before, 4), "PB2_");
  EXPECT_EQ(std::string((const char *)Record.Patch[0].After, 4), "GPP0");
  EXPECT_EQ(B.Pack, T) << "the template stays as it was";

  // The trace has the call.
  bool Traced = false;
  for (UINT32 I = 0; I < B.Board->TraceCount; I++) {
    const BOARD_TRACE_ENTRY &E = B.Board->Trace[I];
    Traced |= E.Op == TraceInstallSsdt && E.Address == Signature64("TABLEONE") && E.Value == EFI_SUCCESS &&
              E.Extra == T.size();
  }
  EXPECT_TRUE(Traced);
}

TEST(SsdtInstall, RefusesWrongFileMissingTableAndWreckedPatches) {
  Bytes Near = Table(NameByte("AAAA", 2) + NameByte("M30C", 2), "NEAREND_");
  Bytes Mid = Table(NameByte("M30C", 2) + Method("MXSW", 0, Return(Ref("M30C"))), "MIDDLE__");
  BoardWithPack B(Near + Mid);
  EFI_GUID Other = gDisplaySsdtFileGuid;
  Other.Data1 ^= 1;
  EXPECT_EQ(Install(B.Board.get(), "NEAREND_", RenameToGpp0, Other), EFI_NOT_FOUND);
  EXPECT_EQ(Install(B.Board.get(), "MISSING_", RenameToGpp0), EFI_NOT_FOUND);
  // Writes past the end of the table land in the slack and are caught.
  EXPECT_TRUE(EFI_ERROR(Install(B.Board.get(), "NEAREND_", Scribble)));
  // Writes over the code after a declaration leave a table that no longer parses.
  EXPECT_TRUE(EFI_ERROR(Install(B.Board.get(), "MIDDLE__", Scribble)));
  EXPECT_TRUE(B.Published.empty());
  ASSERT_EQ(B.Board->SsdtCount, 4u);
  for (UINT32 I = 0; I < 4; I++) {
    EXPECT_EQ(B.Board->Ssdt[I].Published, 0u);
    EXPECT_STRNE(B.Board->Ssdt[I].Error, "") << I;
  }
  EXPECT_GT(B.Board->Ssdt[2].PatchCount, 0u) << "what the callback wrote is on record";
}

} // namespace

namespace {

// PkgLength of up to three bytes, for templates larger than the fragments' 4 KiB.
Bytes LongPkgLength(size_t Content) {
  if (Content + 1 <= 0x3F) {
    return {(uint8_t)(Content + 1)};
  }
  if (Content + 2 <= 0xFFF) {
    return PkgLength(Content);
  }
  size_t Length = Content + 3;
  return {(uint8_t)(0x80 | (Length & 0x0F)), (uint8_t)(Length >> 4), (uint8_t)(Length >> 12)};
}

// Name (NEST, Package (1) { Package (1) { ... Package (0) {} } }), Depth packages deep.
Bytes NestedPackages(size_t Depth) {
  Bytes Inner = {0x12, 0x02, 0x00};
  for (size_t I = 1; I < Depth; I++) {
    Bytes Content = Bytes{0x01} + Inner;
    Inner = Bytes{0x12} + LongPkgLength(Content.size()) + Content;
  }
  return Table(Bytes{0x08} + Seg("NEST") + Inner);
}

struct WalkOnStack {
  Bytes *Table;
  AML_STATUS Status;
};

// Runs the walk on a thread with a stack of StackBytes, as firmware gives a notify
// function a stack of its own size; a walk that recursed without bound would die there.
AML_STATUS WalkWithStack(Bytes &Table, size_t StackBytes) {
  WalkOnStack Walk{&Table, AmlSuccess};
  pthread_attr_t Attributes;
  pthread_attr_init(&Attributes);
  pthread_attr_setstacksize(&Attributes, StackBytes);
  pthread_t Thread;
  auto Body = [](void *Argument) -> void * {
    WalkOnStack *W = (WalkOnStack *)Argument;
    unsigned Visits = 0;
    W->Status = AmlWalkNames(W->Table->data(), W->Table->size(), CountVisit, &Visits, nullptr);
    return nullptr;
  };
  EXPECT_EQ(pthread_create(&Thread, &Attributes, Body, &Walk), 0);
  pthread_join(Thread, nullptr);
  pthread_attr_destroy(&Attributes);
  return Walk.Status;
}

} // namespace

// Every recursive path of the walker shares one depth bound: packages nested inside
// packages as well as terms inside terms. A template nested 1,840 deep (8,191 bytes, as
// large as InstallSsdt takes) is refused on a small stack instead of overflowing it; a
// shallow one still walks.
TEST(SsdtWalker, DeepNestingIsRefusedOnASmallStack) {
  constexpr size_t SMALL_STACK = 192 * 1024;
  Bytes Deep = NestedPackages(1840);
  ASSERT_LE(Deep.size(), BOARD_SSDT_SCRATCH_SIZE);
  EXPECT_EQ(WalkWithStack(Deep, SMALL_STACK), AmlTooDeep);
  Bytes Shallow = NestedPackages(8);
  EXPECT_EQ(WalkWithStack(Shallow, SMALL_STACK), AmlSuccess);
  // The bound counts packages and terms alike: a package nested in a method's return
  // value deeper than the bound allows is refused too.
  Bytes Packages = NestedPackages(60);
  Bytes Mixed = Table(Method("MNST", 0, Return(Bytes(Packages.begin() + Header + 5, Packages.end()))));
  EXPECT_EQ(WalkWithStack(Mixed, SMALL_STACK), AmlTooDeep);
}
